/*
 * Exercises the device communication interface end to end: a simulated driver rig supplies the
 * device, Paramlink.dll is loaded through the registry, and a recording receiver stores what is
 * delivered. Tests bind the library first, then find and connect a device, and enable delivery
 * when lists should reach the receiver. RunForMs lets the worker run before its results are
 * checked. Some cases leave out the rig or the binding on purpose, to pin down what the interface
 * answers by itself. Where a driver is unloaded, the interface is released first.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationInterface.h"
#include "paramlink/ParamlinkTestHooks.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ParamlinkProbe.h"
#include "win32/ModuleLoader.h"
#include "win32/Win32Process.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using Comm = OV::LDeviceCommunicationInterfaceT<1>;

// Records every list it receives: the ids of its records, in order.
class RecordingReceiver : public DeviceCommunicationReceiver
{
public:
    // Unpacks the list record by record. The id order goes into m_Lists as one entry per call,
    // while m_Last keeps only the newest value of each id, so a later list replaces an earlier
    // value.
    void OnParamValuesReceived(OV::ParamValues* values) override
    {
        std::vector<int> ids;
        for (int i = 0; i < values->GetListCount(); ++i)
        {
            OV::Variant value;
            OV::Variant data;
            int id = -1;
            values->GetParamValue(i, value, id, data);
            ids.push_back(id);
            m_Last[id] = value;
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Lists.push_back(ids);
    }
    OV::OVRESULT UnsupportedRequest(int, int, int) override { return E_FAIL; }

    // Returns a copy, so a test can walk the result without holding the lock the callback needs.
    std::vector<std::vector<int>> Lists()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Lists;
    }
    // An id that was never delivered yields a default-constructed Variant, because the map lookup
    // inserts one.
    OV::Variant Last(int id) { return m_Last[id]; }

private:
    std::mutex m_Lock;
    std::vector<std::vector<int>> m_Lists;
    std::map<int, OV::Variant> m_Last;
};

// Each test starts with the product installed and an interface that has a receiver but no binding.
// Calling BindLibrary is left to the test, so the unbound answers can be checked too.
class DeviceCommunicationTest : public sim::MachineFixture, protected sim::ParamlinkProbe
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        // The control panel is a 32-bit program: it reads the drivers' key in the 32-bit view.
        sim::Win32Process::Current().SetWordSizeBits(32);
        m_Install.Apply();
        m_Comm = OV::RCPtr<Comm>(new Comm);
        m_Comm->SetReceiver(&m_Receiver);
    }
    // The library lets go of the control filter before the driver unloads.
    void TearDown() override
    {
        m_Comm = nullptr;
        m_Rig.reset();
        MachineFixture::TearDown();
    }
    // Built on request, so tests that never call it run without a local device. Call it once per
    // test: a second call would construct the new rig before destroying the old one.
    sim::DriverRig& Rig()
    {
        m_Rig = std::make_unique<sim::DriverRig>();
        return *m_Rig;
    }

    sim::ProductInstall m_Install;
    // Declared before m_Comm, which is given its address: members are destroyed in reverse order,
    // so the receiver outlives the interface.
    RecordingReceiver m_Receiver;
    OV::RCPtr<Comm> m_Comm;
    std::unique_ptr<sim::DriverRig> m_Rig;
};

// The library from the registry, the device found, connected, its reports delivered on the worker.
TEST_F(DeviceCommunicationTest, BindsFromTheRegistryConnectsAndDelivers)
{
    sim::DriverRig& rig = Rig();
    ASSERT_TRUE(rig.WaitForControlFilter());
    ASSERT_EQ(m_Comm->BindLibrary(), 0);
    // A repeated bind answers 1 and must not load the library again, hence the load count of 1
    // below.
    EXPECT_EQ(m_Comm->BindLibrary(), 1);
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"Paramlink.dll"), 1);
    OV::Array<OV::Variant> devices;
    ASSERT_EQ(m_Comm->FindDevices(OV::Array<GUID>(), devices), 0);
    ASSERT_EQ(devices.GetCount(), 1);
    m_Comm->SetDeliveryEnabled(true);
    ASSERT_GE(m_Comm->ConnectDevice(&devices.ElementAt(0)), 0);
    // The request only returns a status here; the value itself arrives through the receiver and is
    // read after the worker has run.
    OV::ParamDescriptor status(-8);
    EXPECT_EQ(m_Comm->RequestParamValue(&status), 0);
    RunForMs(10);
    EXPECT_TRUE(m_Comm->IsDeviceConnected(true, 500));
    OV::Variant id;
    EXPECT_EQ(m_Comm->GetConnectedDeviceId(&id), 0);
    EXPECT_EQ(id, devices.ElementAt(0));
    EXPECT_TRUE(m_Receiver.Last(-2).GetBool());
    EXPECT_STREQ(m_Receiver.Last(-8).GetString(), "OK");

    rig.Unplug();
    RunForMs(10);
    // The same id held true above, so an empty value here comes from a newer record sent after the
    // unplug, not from a record that never arrived.
    EXPECT_EQ(m_Receiver.Last(-2).GetType(), OV::Variant::kEmpty);
    EXPECT_EQ(m_Comm->GetConnectedDeviceId(&id), -3);
    // Dropping the interface must release its library reference and its handles before the driver
    // unloads; the three checks below depend on this order.
    m_Comm = nullptr;
    EXPECT_EQ(sim::ModuleLoader::LoadCount(u"Paramlink.dll"), 0);
    EXPECT_EQ(rig.Unload(), "");
    EXPECT_EQ(sim::DriverRig::OpenUserHandles(), "");
}

// Lists reported while delivery is off wait, and arrive oldest first once it is on again; a
// queue far beyond its 256 slots loses none. Malformed lists reach the receiver as they came.
TEST_F(DeviceCommunicationTest, QueuedListsWaitForDeliveryInOrder)
{
    sim::DriverRig& rig = Rig();
    ASSERT_TRUE(rig.WaitForControlFilter());
    ASSERT_EQ(m_Comm->BindLibrary(), 0);
    OV::Array<OV::Variant> devices;
    ASSERT_EQ(m_Comm->FindDevices(OV::Array<GUID>(), devices), 0);
    ASSERT_GE(m_Comm->ConnectDevice(&devices.ElementAt(0)), 0);
    auto report = Hook<ZUDI_Test_Report_t>("ZUDI_Test_Report");
    const unsigned char garbage[] = {0, 0, 0, 0, 1, 0, 0, 0};
    // Each list carries a single record whose id is 1000 + i, so the id alone tells which report
    // it was. Report 150 is replaced by the malformed bytes.
    for (int i = 0; i < 300; ++i)
    {
        OV::ParamValues list;
        OV::Variant value;
        value.SetInt32(i);
        list.SetValue(OV::ParamDescriptor(1000 + i), value);
        unsigned bytes = 0;
        const void* data = list.GetData(&bytes);
        report(i == 150 ? garbage : data, i == 150 ? sizeof garbage : bytes);
    }
    RunForMs(10);
    EXPECT_TRUE(m_Receiver.Lists().empty());
    // A lower bound, since connecting may queue lists of its own besides the 300 reported here.
    EXPECT_GE(m_Comm->QueuedCount(), 300);

    m_Comm->SetDeliveryEnabled(true);
    // This empty report adds no id of 1000 or above, so it does not disturb the count below.
    report(nullptr, 0);
    RunForMs(10);
    std::vector<int> ids;
    for (const auto& list : m_Receiver.Lists())
    {
        if (!list.empty() && list.front() >= 1000)
        {
            ids.push_back(list.front());
        }
    }
    // Of ids 1000 to 1299 only 1150 was replaced, leaving 299. With strictly rising ids, this
    // count rules out losses, duplicates and reordering.
    ASSERT_EQ(ids.size(), 299u);
    for (size_t i = 1; i < ids.size(); ++i)
    {
        EXPECT_LT(ids[i - 1], ids[i]);
    }
    m_Comm = nullptr;
    EXPECT_EQ(rig.Unload(), "");
}

// Runs without a binding or a rig. The receiver has the record as soon as SetParamValue returns,
// so no RunForMs is needed.
TEST_F(DeviceCommunicationTest, ConnectionStatePushComesBackAsAMinusFourRecord)
{
    OV::ParamDescriptor push(-4);
    OV::Variant value;
    // Puts 2 in the high half and 5 in the low half, 8589934597 in all, so a value cut to 32 bits
    // would fail the comparison.
    value.SetInt64((static_cast<std::int64_t>(2) << 32) | 5);
    EXPECT_EQ(m_Comm->SetParamValue(&push, &value), 0);
    ASSERT_EQ(m_Receiver.Lists().size(), 1u);
    OV::Variant state = m_Receiver.Last(-4);
    OV::Variant first;
    OV::Variant second;
    state.GetListElement(0, first);
    state.GetListElement(1, second);
    EXPECT_EQ(first.GetInt64(), (static_cast<std::int64_t>(2) << 32) | 5);
    EXPECT_TRUE(second.GetBool());
    // The push is answered through the receiver, so without one the same call fails.
    m_Comm->SetReceiver(nullptr);
    EXPECT_EQ(m_Comm->SetParamValue(&push, &value), E_FAIL);
}

// Without a binding the pseudo-parameters are answered here; with a binding whose library did not
// load, everything answers -1.
TEST_F(DeviceCommunicationTest, PseudoParametersWithoutAndWithAFailedBinding)
{
    // One row per id: the result expected without a binding, and the text to compare, or null when
    // there is none to check.
    struct Case
    {
        int id;
        OV::OVRESULT unbound;
        const char* text;
    };
    const Case cases[] = {{-2, 0, nullptr}, {-9, 0, "Orvane"}, {-10, 0, "Pexlo Q6M"}, {-8, -1, nullptr},
                          {4, E_FAIL, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        OV::ParamDescriptor descriptor(c.id);
        OV::Variant value;
        EXPECT_EQ(m_Comm->GetParamValue(&descriptor, &value), c.unbound);
        if (c.text != nullptr)
        {
            EXPECT_STREQ(value.GetString(), c.text);
        }
    }
    OV::ParamDescriptor present(-2);
    OV::Variant value;
    m_Comm->GetParamValue(&present, &value);
    EXPECT_TRUE(value.GetBool());

    m_Install.Remove();
    sim::ModuleLoader::SetMainModulePath(u"C:\\Nowhere\\Panel.exe");
    // Binding still answers 0 although no library loads; the failure shows only in the calls that
    // follow.
    ASSERT_EQ(m_Comm->BindLibrary(), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        OV::ParamDescriptor descriptor(c.id);
        // Even -2, -9 and -10, which succeeded while unbound, now fail.
        EXPECT_EQ(m_Comm->GetParamValue(&descriptor, &value), -1);
    }
    OV::Array<OV::Variant> devices;
    EXPECT_EQ(m_Comm->FindDevices(OV::Array<GUID>(), devices), E_FAIL);
    EXPECT_FALSE(m_Comm->IsDeviceConnected(true, 500));
}

// Remote searches: a waiting search without change polls every 250 ms and answers 1; a device
// that appears answers 0 with the new list; Paramlink's failures pass as the Part says.
TEST_F(DeviceCommunicationTest, RemoteSearches)
{
    ASSERT_EQ(m_Comm->BindLibrary(), 0);
    OV::Array<OV::Variant> devices;
    ASSERT_EQ(m_Comm->FindRemoteDevices(OV::Array<GUID>(), devices), 0);
    // Drops the search made above from the log, so the count below covers only the waiting call.
    Hook<ZUDI_Test_ClearLog_t>("ZUDI_Test_ClearLog")();
    const LONGLONG start = NowMs();
    EXPECT_EQ(m_Comm->WaitForRemoteDeviceChange(OV::Array<GUID>(), devices, 1500, 0, 1, 1, 0, 0), 1);
    EXPECT_EQ(NowMs() - start, 1500);
    // 1500 ms at 250 ms steps gives 6 intervals, and a search at both ends makes 7.
    EXPECT_EQ(Count(CallLog(), "FindRemoteDevices(0,0,0,1,1,0,0)"), 7);

    Hook<ZUDI_Test_SetRemoteDevice_t>("ZUDI_Test_SetRemoteDevice")(1);
    EXPECT_EQ(m_Comm->WaitForRemoteDeviceChange(OV::Array<GUID>(), devices, 1500, 0, 1, 1, 0, 0), 0);
    EXPECT_EQ(devices.GetCount(), 1);
    DeviceInfo info{};
    EXPECT_EQ(m_Comm->GetDeviceInfo(&devices.ElementAt(0), &info), 0);
    EXPECT_EQ(info.Bytes[DeviceInfo::kRemoteFlagOffset], 1);

    auto force = Hook<ZUDI_Test_ForceResult_t>("ZUDI_Test_ForceResult");
    // The direct search passes -9 through unchanged, while the waiting search turns the same
    // failure into E_FAIL.
    force("FindRemoteDevices", -9);
    EXPECT_EQ(m_Comm->FindRemoteDevices(OV::Array<GUID>(), devices), -9);
    EXPECT_EQ(m_Comm->WaitForRemoteDeviceChange(OV::Array<GUID>(), devices, 0, 0, 1, 1, 0, 0), E_FAIL);
    force("FindDevices", -5);
    EXPECT_EQ(m_Comm->FindDevices(OV::Array<GUID>(), devices), E_FAIL);
    // The array held one device after the successful wait, so a count of 0 shows that no stale
    // entry survives the failures.
    EXPECT_EQ(devices.GetCount(), 0);
    force(nullptr, 0);
}

} // namespace
