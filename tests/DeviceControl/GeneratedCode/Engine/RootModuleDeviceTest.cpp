/*
 * Runs the root module against the simulated driver and compares three views of the same setting:
 * what the root holds in its cache, what it sends through its callback, and what the driver itself
 * reports. The fixture starts the driver, finds the one device and binds the root to a recorder of
 * sent values. The test then writes through the root and lets the machine run, so that the
 * device's reports arrive before the results are read.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationInterface.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "streamdriver/interface/ControlFilterInterface.h"
#include "tests/support/ControlFilterProperty.h"
#include "tests/support/MachineFixture.h"
#include "win32/Win32Process.h"

#include <memory>
#include <mutex>
#include <vector>

namespace
{

namespace ci = ControlInterface;
using OV::ParamDescriptor;
using OV::Variant;

// Every value the root sends, by id, in order (the delivery worker sends too).
class Sent
{
public:
    // Static, so it can be passed as a plain function pointer; the recorder comes back through
    // self. Only element 0 is kept, so the counts in the test rely on the root sending one value
    // per call.
    static int Callback(void* self, OV::IArray<OV::ParamValue>* values, int)
    {
        auto* sent = static_cast<Sent*>(self);
        std::lock_guard<std::mutex> guard(sent->m_Lock);
        sent->m_Values.emplace_back(values->ElementAt(0).id, values->ElementAt(0).value);
        return 0;
    }
    // Returns copies made under the lock, so the caller can examine them while more values arrive.
    // An id that was never sent gives an empty vector.
    std::vector<Variant> Of(int id)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        std::vector<Variant> found;
        for (const auto& [sentId, value] : m_Values)
        {
            if (sentId == id)
            {
                found.push_back(value);
            }
        }
        return found;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Values.clear();
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<int, Variant>> m_Values;
};

// The root module on the stand-in Paramlink and the real driver, as the control panel runs it
// (first id 0, a 32-bit program).
class RootModuleDeviceTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        sim::Win32Process::Current().SetWordSizeBits(32);
        m_Install.Apply();
        m_Rig = std::make_unique<sim::DriverRig>();
        // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs, with
        // whichever members were set by then.
        ASSERT_TRUE(m_Rig->WaitForControlFilter());
        m_Communication = new OV::LDeviceCommunicationInterfaceT<1>;
        ASSERT_EQ(m_Communication->BindLibrary(), 0);
        ASSERT_EQ(m_Communication->FindDevices(OV::Array<GUID>(), m_Devices), 0);
        ASSERT_EQ(m_Devices.GetCount(), 1);
        m_Root = OV::LRootModule::Create(false);
        // The root gets a bare pointer to m_Sent. As the last member, m_Sent is destroyed first,
        // so TearDown has to release the root before the members go.
        ASSERT_EQ(m_Root->Bind(&Sent::Callback, &m_Sent, OV::LParamCache::Create(12), m_Communication, 0), 0);
    }
    // Paramlink lets go of the control filter before the driver unloads.
    void TearDown() override
    {
        m_Root = nullptr;
        m_Communication = nullptr;
        // Null when SetUp stopped before the driver was started.
        if (m_Rig)
        {
            EXPECT_EQ(m_Rig->Unload(), "");
        }
        m_Rig.reset();
        MachineFixture::TearDown();
    }

    Variant Cached(int id)
    {
        ParamDescriptor descriptor(id);
        return m_Root->GetCachedParamValue(&descriptor);
    }
    // The setter takes a non-const pointer, so it is handed a copy and the caller's value stays as
    // it was.
    OV::OVRESULT Write(int id, const Variant& value)
    {
        ParamDescriptor descriptor(id);
        Variant copy = value;
        return m_Root->SetSpecialParamValue(&descriptor, &copy);
    }
    // Asks the driver through its control filter and not through the root, so a stale cache cannot
    // hide a write that never arrived. A failed read fails the test and returns 0.
    ULONG DriverValue(ULONG property)
    {
        ULONG value = 0;
        EXPECT_TRUE(sim::ReadControlFilterProperty(property, value));
        return value;
    }

    sim::ProductInstall m_Install;
    std::unique_ptr<sim::DriverRig> m_Rig;
    OV::RCPtr<OV::LDeviceCommunicationInterfaceT<1>> m_Communication;
    OV::Array<Variant> m_Devices;
    OV::RCPtr<OV::LRootModule> m_Root;
    Sent m_Sent;
};

// Connected, the device's values replace the defaults; a user's rate and buffer size reach the
// driver, each published once (the echo; the device's matching report adds nothing); a size the
// driver refuses is published, then corrected by the device's report; unplug and replug come
// back as -2.
TEST_F(RootModuleDeviceTest, ValuesRoundTripThroughTheDriver)
{
    ASSERT_GE(m_Root->Connect(&m_Devices.ElementAt(0)), 0);
    RunForMs(10);
    const ULONG driverRate = DriverValue(ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE);
    EXPECT_EQ(Cached(OV::ParamIDs::SampleRate).GetDouble(), static_cast<double>(driverRate));
    EXPECT_EQ(Cached(OV::ParamIDs::BufferSize).GetInt32(),
              static_cast<int>(DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE)));
    // Calling back() on an empty vector is undefined, hence the ASSERT first.
    ASSERT_FALSE(m_Sent.Of(-2).empty());
    EXPECT_TRUE(m_Sent.Of(-2).back().GetBool());
    EXPECT_STREQ(m_Sent.Of(OV::ParamIDs::StatusText).back().GetString(), "OK");

    m_Sent.Clear();
    // Picks a rate the driver does not have yet, so the write is a real change: 96000 becomes
    // 48000, anything else becomes 96000.
    const double newRate = driverRate == 96000 ? 48000.0 : 96000.0;
    Variant rate;
    rate.SetDouble(newRate);
    EXPECT_EQ(Write(OV::ParamIDs::SampleRate, rate), 0);
    // Checked before the machine runs again, so this one value was published during the write
    // itself.
    EXPECT_EQ(m_Sent.Of(OV::ParamIDs::SampleRate).size(), 1u);
    Variant size;
    size.SetInt32(128);
    EXPECT_EQ(Write(OV::ParamIDs::BufferSize, size), 0);
    RunForMs(10);
    EXPECT_EQ(DriverValue(ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE), static_cast<ULONG>(newRate));
    EXPECT_EQ(DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE), 128u);
    EXPECT_EQ(m_Sent.Of(OV::ParamIDs::SampleRate).size(), 1u);
    EXPECT_EQ(m_Sent.Of(OV::ParamIDs::BufferSize).size(), 1u);
    EXPECT_EQ(Cached(OV::ParamIDs::SampleRate).GetDouble(), newRate);

    m_Sent.Clear();
    size.SetInt32(1);
    // The write returns an error, yet 1 has already been published; once the machine runs, the
    // device's report brings 128 back, giving the sequence 1, 128.
    EXPECT_LT(Write(OV::ParamIDs::BufferSize, size), 0);
    RunForMs(10);
    const std::vector<Variant> sizes = m_Sent.Of(OV::ParamIDs::BufferSize);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].GetInt32(), 1);
    EXPECT_EQ(sizes[1].GetInt32(), 128);
    EXPECT_EQ(Cached(OV::ParamIDs::BufferSize).GetInt32(), 128);

    m_Sent.Clear();
    m_Rig->Unplug();
    RunForMs(10);
    ASSERT_FALSE(m_Sent.Of(-2).empty());
    // Loss of the device is sent as an empty variant, not as false.
    EXPECT_EQ(m_Sent.Of(-2).back().GetType(), Variant::kEmpty);
    ASSERT_EQ(m_Rig->Replug(), STATUS_SUCCESS);
    RunForMs(10);
    // The list was not cleared after the unplug, so back() is needed to get the newest value.
    EXPECT_TRUE(m_Sent.Of(-2).back().GetBool());
}

} // namespace
