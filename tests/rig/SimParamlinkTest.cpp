#include "machine/Machine.h"
#include "machine/Registry.h"
#include "ovframework/Utilities/Storage/ParamValues.h"
#include "paramlink/ParamlinkTestHooks.h"
#include "paramlink/paramlink.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "streamdriver/interface/ControlFilterInterface.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ParamlinkProbe.h"
#include "tests/support/PropertyRequestCounter.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace
{

namespace ci = ControlInterface;

// What a subscriber received: every record of every list, in order.
struct Received
{
    std::mutex Lock;
    std::vector<std::pair<int, OV::Variant>> Records;
    int Lists = 0;

    static void Callback(void* context, OV::Variant*, OV::Variant* values)
    {
        auto* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> guard(self->Lock);
        ++self->Lists;
        const OV::ParamValues& list = static_cast<const OV::ParamValues&>(*values);
        for (int i = 0; i < list.GetListCount(); ++i)
        {
            OV::Variant value;
            OV::Variant data;
            int id = -1;
            list.GetParamValue(i, value, id, data);
            self->Records.emplace_back(id, value);
        }
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Records.clear();
        Lists = 0;
    }
    // The last value received for id (empty Variant of type -1 when none).
    bool Last(int id, OV::Variant& out)
    {
        std::lock_guard<std::mutex> guard(Lock);
        for (auto it = Records.rbegin(); it != Records.rend(); ++it)
        {
            if (it->first == id)
            {
                out = it->second;
                return true;
            }
        }
        return false;
    }
};

class SimParamlinkTest : public sim::MachineFixture, protected sim::ParamlinkProbe
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        m_Install.Apply();
        m_Module = LoadLibraryW(reinterpret_cast<LPCWSTR>(m_Install.ParamlinkPath().c_str()));
        ASSERT_NE(m_Module, nullptr);
    }
    void TearDown() override
    {
        if (m_Module != nullptr)
        {
            Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
            FreeLibrary(m_Module);
        }
        MachineFixture::TearDown();
    }

    template <class T> T Export(const char* name) { return reinterpret_cast<T>(GetProcAddress(m_Module, name)); }

    // A clock-source list as the library emits it: one [type code, source number] per source.
    static OV::Variant ClockSources(std::initializer_list<std::pair<int, int>> entries)
    {
        std::vector<OV::Variant> records;
        for (auto [type, number] : entries)
        {
            OV::Variant pair[2];
            pair[0].SetInt32(type);
            pair[1].SetInt32(number);
            records.emplace_back();
            records.back().SetList(pair, 2);
        }
        OV::Variant list;
        list.SetList(records.data(), static_cast<unsigned>(records.size()));
        return list;
    }

    // Asks for the twelve values, as the root module does.
    int RequestAll(OV::Variant& id)
    {
        OV::ParamRanges ranges;
        OV::Variant range[2];
        range[0].SetInt32(0);
        range[1].SetInt32(12);
        OV::Variant record;
        record.SetList(range, 2);
        ranges.SetList(&record, 1);
        return Export<ZUDI_RequestParamRanges_t>("ZUDI_RequestParamRanges")(&id, &ranges);
    }

    // The first local device id.
    bool FindLocal(OV::Variant& id)
    {
        OV::Variant list;
        return Export<ZUDI_FindDevices_t>("ZUDI_FindDevices")(nullptr, 0, &list) == 0 &&
               list.GetListElement(0, id) == 0;
    }

    // The rig's device found, connected to m_Received and its twelve values delivered.
    ::testing::AssertionResult ConnectLocal(sim::DriverRig& rig, OV::Variant& id)
    {
        if (!rig.WaitForControlFilter())
        {
            return ::testing::AssertionFailure() << "no control filter";
        }
        RunForMs(10);
        if (!FindLocal(id))
        {
            return ::testing::AssertionFailure() << "no local device";
        }
        if (Export<ZUDI_ConnectDevice_t>("ZUDI_ConnectDevice")(&id, &Received::Callback, &m_Received) != 0 ||
            RequestAll(id) != 0)
        {
            return ::testing::AssertionFailure() << "connection or request refused";
        }
        RunForMs(10);
        return ::testing::AssertionSuccess();
    }

    sim::ProductInstall m_Install;
    HMODULE m_Module = nullptr;
    // Outlives the library's release in TearDown, so a failed assertion leaves no callback dangling.
    Received m_Received;
};

// The device as the driver runs it: found once started, values read through the control filter,
// a rate and a buffer size changed in the driver, reports in order, LastPath per plug.
TEST_F(SimParamlinkTest, ServesTheDeviceThroughTheDriver)
{
    sim::DriverRig rig;
    ASSERT_TRUE(rig.WaitForControlFilter());
    RunForMs(10);
    OV::Variant id;
    ASSERT_TRUE(FindLocal(id));
    EXPECT_EQ(LastPath(), sim::DriverRig::ControlFilterPath());

    Received received;
    ASSERT_EQ(Export<ZUDI_ConnectDevice_t>("ZUDI_ConnectDevice")(&id, &Received::Callback, &received), 0);
    EXPECT_EQ(Export<ZUDI_IsDeviceConnected_t>("ZUDI_IsDeviceConnected")(&id, 1, 500), 0);
    EXPECT_EQ(RequestAll(id), 0);
    RunForMs(10);
    OV::Variant value;
    ASSERT_TRUE(received.Last(-2, value));
    EXPECT_TRUE(value.GetBool());
    ASSERT_TRUE(received.Last(4, value));
    const double initialRate = value.GetDouble();
    EXPECT_GT(initialRate, 0.0);
    // The Q6M's one clock, internal (type code 0), as source 0.
    ASSERT_TRUE(received.Last(7, value));
    EXPECT_EQ(value, ClockSources({{0, 0}}));

    // A rate and a buffer size written through the library reach the driver's own records.
    const double newRate = initialRate == 96000.0 ? 48000.0 : 96000.0;
    OV::ParamDescriptor rateParam(4);
    OV::Variant rate;
    rate.SetDouble(newRate);
    EXPECT_EQ(Export<ZUDI_SetParamValue_t>("ZUDI_SetParamValue")(&id, &rateParam, &rate), 0);
    OV::ParamDescriptor sizeParam(2);
    OV::Variant size;
    size.SetInt32(128);
    EXPECT_EQ(Export<ZUDI_SetParamValue_t>("ZUDI_SetParamValue")(&id, &sizeParam, &size), 0);
    RunForMs(10);
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(sim::DriverRig::ControlFilterPath().c_str()),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    KSPROPERTY property = {};
    property.Set = ci::KSPROPSETID_DeviceControl;
    property.Id = ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE;
    property.Flags = KSPROPERTY_TYPE_GET;
    ULONG driverRate = 0;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &property, sizeof property, &driverRate,
                                sizeof driverRate, &returned, nullptr));
    EXPECT_EQ(driverRate, static_cast<ULONG>(newRate));
    property.Id = ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE;
    ULONG driverSize = 0;
    ASSERT_TRUE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &property, sizeof property, &driverSize,
                                sizeof driverSize, &returned, nullptr));
    EXPECT_EQ(driverSize, 128u);
    CloseHandle(file);
    ASSERT_TRUE(received.Last(4, value));
    EXPECT_EQ(value.GetDouble(), newRate);
    ASSERT_TRUE(received.Last(2, value));
    EXPECT_EQ(value.GetInt32(), 128);

    // A size the driver refuses answers negative and reports the unchanged value.
    size.SetInt32(1);
    EXPECT_LT(Export<ZUDI_SetParamValue_t>("ZUDI_SetParamValue")(&id, &sizeParam, &size), 0);
    RunForMs(10);
    ASSERT_TRUE(received.Last(2, value));
    EXPECT_EQ(value.GetInt32(), 128);

    // Unplugged: gone; replugged: present again under a new path.
    const std::u16string firstPath = LastPath();
    rig.Unplug();
    RunForMs(10);
    ASSERT_TRUE(received.Last(-2, value));
    EXPECT_EQ(value.GetType(), OV::Variant::kEmpty);
    EXPECT_NE(Export<ZUDI_IsDeviceConnected_t>("ZUDI_IsDeviceConnected")(&id, 1, 500), 0);
    ASSERT_EQ(rig.Replug(), STATUS_SUCCESS);
    RunForMs(10);
    ASSERT_TRUE(received.Last(-2, value));
    EXPECT_TRUE(value.GetBool());
    EXPECT_EQ(Export<ZUDI_IsDeviceConnected_t>("ZUDI_IsDeviceConnected")(&id, 1, 500), 0);
    EXPECT_NE(LastPath(), firstPath);
    EXPECT_EQ(LastPath(), sim::DriverRig::ControlFilterPath());

    // After disconnecting nothing more arrives.
    EXPECT_EQ(Export<ZUDI_DisconnectDevice_t>("ZUDI_DisconnectDevice")(&id), 0);
    const int lists = received.Lists;
    Export<ZUDI_Test_Report_t>("ZUDI_Test_Report")(nullptr, 0);
    RunForMs(10);
    EXPECT_EQ(received.Lists, lists);

    Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
    EXPECT_EQ(rig.Unload(), "");
    EXPECT_EQ(sim::DriverRig::OpenUserHandles(), "");
}

// A unit the installation knows is listed, and can be connected, before it is plugged in: its
// subscriber hears it absent, then its arrival with the device's values, then its departure, and it
// stays listed throughout. A unit the installation does not know is listed from its first arrival.
TEST_F(SimParamlinkTest, AKnownUnitIsListedAndConnectedWhileAbsent)
{
    auto connect = Export<ZUDI_ConnectDevice_t>("ZUDI_ConnectDevice");
    auto connected = Export<ZUDI_IsDeviceConnected_t>("ZUDI_IsDeviceConnected");
    for (bool known : {true, false})
    {
        SCOPED_TRACE(known ? "known" : "unknown");
        if (!known)
        {
            sim::Machine::Current().GetRegistry().Delete(nullptr,
                                                         std::u16string(u"\\Registry\\Machine\\") +
                                                             sim::ProductInstall::kDriversKey + u"\\" +
                                                             sim::ProductInstall::kFirstUnitKey,
                                                         sim::RegistryView::Wow32, true);
        }
        OV::Variant id;
        EXPECT_EQ(FindLocal(id), known);
        sim::DriverRig rig(sim::Q6MSettings{}, false);
        OV::Variant value;
        if (known)
        {
            ASSERT_EQ(connect(&id, &Received::Callback, &m_Received), 0);
            EXPECT_NE(connected(&id, 1, 500), 0);
            RunForMs(10);
            ASSERT_TRUE(m_Received.Last(-2, value));
            EXPECT_EQ(value.GetType(), OV::Variant::kEmpty);
        }
        ASSERT_EQ(rig.Plug(), STATUS_SUCCESS);
        ASSERT_TRUE(rig.WaitForControlFilter());
        RunForMs(10);
        if (!known)
        {
            ASSERT_TRUE(FindLocal(id));
            ASSERT_EQ(connect(&id, &Received::Callback, &m_Received), 0);
            EXPECT_EQ(RequestAll(id), 0);
            RunForMs(10);
        }
        ASSERT_TRUE(m_Received.Last(-2, value));
        EXPECT_TRUE(value.GetBool());
        EXPECT_EQ(connected(&id, 1, 500), 0);
        ASSERT_TRUE(m_Received.Last(4, value));
        EXPECT_EQ(value.GetDouble(), static_cast<double>(rig.Q6M().Rate()));
        EXPECT_EQ(LastPath(), sim::DriverRig::ControlFilterPath());

        rig.Unplug();
        RunForMs(10);
        ASSERT_TRUE(m_Received.Last(-2, value));
        EXPECT_EQ(value.GetType(), OV::Variant::kEmpty);
        EXPECT_NE(connected(&id, 1, 500), 0);
        OV::Variant listed;
        ASSERT_TRUE(FindLocal(listed));
        EXPECT_EQ(listed, id);

        Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
        m_Received.Clear();
        EXPECT_EQ(rig.Unload(), "");
    }
}

// Arguments the driver has no form for: a rate that is no 32-bit number of hertz (not a number,
// negative, too large, also where its low 32 bits would name a rate the device has) is refused
// without a request to the driver, with the unchanged rate reported back; a range that runs past
// the largest id asks only for the ids it wraps to, none of which the device has.
TEST_F(SimParamlinkTest, RefusesWhatTheDriverCannotTake)
{
    sim::DriverRig rig;
    OV::Variant id;
    ASSERT_TRUE(ConnectLocal(rig, id));
    OV::Variant initial;
    ASSERT_TRUE(m_Received.Last(4, initial));

    OV::ParamDescriptor rateParam(4);
    constexpr double kWrap = 4294967296.0;
    {
        // The driver refuses a rate it has no entry for too: only its request count tells who
        // refused. Counted while the driver is loaded.
        const sim::PropertyRequestCounter rateRequests(rig.Driver(), ci::KSPROPSETID_DeviceControl,
                                                       ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE,
                                                       KSPROPERTY_TYPE_SET);
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), -96000.0, 96000.0 * 65536.0,
                           kWrap + 96000.0, 96000.0 - kWrap - 0.5})
        {
            SCOPED_TRACE(bad);
            m_Received.Clear();
            OV::Variant rate;
            rate.SetDouble(bad);
            const ULONGLONG sent = rateRequests.Count();
            EXPECT_LT(Export<ZUDI_SetParamValue_t>("ZUDI_SetParamValue")(&id, &rateParam, &rate), 0);
            EXPECT_EQ(rateRequests.Count(), sent) << "sent to the driver";
            RunForMs(10);
            OV::Variant reported;
            ASSERT_TRUE(m_Received.Last(4, reported));
            EXPECT_EQ(reported, initial);
        }
    }

    m_Received.Clear();
    OV::ParamRanges ranges;
    const OV::ParamRange pastTheEnd{std::numeric_limits<std::int32_t>::max() - 1, 12};
    ranges.SetRanges(&pastTheEnd, 1);
    EXPECT_EQ(Export<ZUDI_RequestParamRanges_t>("ZUDI_RequestParamRanges")(&id, &ranges), 0);
    RunForMs(10);
    EXPECT_TRUE(m_Received.Records.empty());

    Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
    EXPECT_EQ(rig.Unload(), "");
}

// A subscriber that lets go from inside its own callback (disconnects, or releases the whole
// library) is not waited for by itself, and hears nothing afterwards; a later call starts afresh.
TEST_F(SimParamlinkTest, LettingGoFromInsideACallback)
{
    struct Subscriber
    {
        ZUDI_DisconnectDevice_t Disconnect;
        ZUDI_ReleaseAll_t ReleaseAll;
        bool Release;
        OV::Variant Id;
        int Calls = 0;

        static void Callback(void* context, OV::Variant*, OV::Variant*)
        {
            auto* self = static_cast<Subscriber*>(context);
            if (++self->Calls == 1)
            {
                if (self->Release)
                {
                    self->ReleaseAll();
                }
                else
                {
                    self->Disconnect(&self->Id);
                }
            }
        }
    };
    sim::DriverRig rig;
    ASSERT_TRUE(rig.WaitForControlFilter());
    for (bool release : {false, true})
    {
        SCOPED_TRACE(release ? "ReleaseAll" : "DisconnectDevice");
        Subscriber subscriber{Export<ZUDI_DisconnectDevice_t>("ZUDI_DisconnectDevice"),
                              Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll"), release};
        ASSERT_TRUE(FindLocal(subscriber.Id));
        ASSERT_EQ(Export<ZUDI_ConnectDevice_t>("ZUDI_ConnectDevice")(&subscriber.Id, &Subscriber::Callback,
                                                                     &subscriber),
                  0);
        EXPECT_EQ(RequestAll(subscriber.Id), 0);
        RunForMs(10);
        EXPECT_EQ(subscriber.Calls, 1);
        EXPECT_EQ(RequestAll(subscriber.Id), 0);
        RunForMs(10);
        EXPECT_EQ(subscriber.Calls, 1);
        EXPECT_NE(Export<ZUDI_IsDeviceConnected_t>("ZUDI_IsDeviceConnected")(&subscriber.Id, 1, 500), 0);
    }
    Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
    EXPECT_EQ(rig.Unload(), "");
}

// Another client of the driver (a host on its own control-filter handle) changes the rate and the
// buffer size: the library follows the driver's device-control event and reports the new values,
// with the rate list and the latencies that follow them, without being asked; loaded into a 32-bit
// process as into a 64-bit one (the event record differs).
TEST_F(SimParamlinkTest, ReportsWhatOtherClientsChangeInTheDriver)
{
    for (unsigned bits : {64u, 32u})
    {
        SCOPED_TRACE(bits);
        sim::Win32Process::Current().SetWordSizeBits(bits);
        sim::DriverRig rig;
        OV::Variant id;
        ASSERT_TRUE(ConnectLocal(rig, id));
        OV::Variant value;
        ASSERT_TRUE(m_Received.Last(4, value));
        const double newRate = value.GetDouble() == 96000.0 ? 48000.0 : 96000.0;
        ASSERT_TRUE(m_Received.Last(2, value));
        const ULONG newSize = value.GetInt32() == 512 ? 128 : 512;
        OV::ParamDescriptor latenciesParam(-244);
        OV::Variant latencies;
        ASSERT_EQ(Export<ZUDI_GetParamValue_t>("ZUDI_GetParamValue")(&id, &latenciesParam, &latencies), 0);

        HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(sim::DriverRig::ControlFilterPath().c_str()),
                                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const auto set = [file](ULONG property, ULONG value) {
            KSPROPERTY request = {};
            request.Set = ci::KSPROPSETID_DeviceControl;
            request.Id = property;
            request.Flags = KSPROPERTY_TYPE_SET;
            DWORD returned = 0;
            return DeviceIoControl(file, IOCTL_KS_PROPERTY, &request, sizeof request, &value, sizeof value,
                                   &returned, nullptr) != FALSE;
        };
        const int before = m_Received.Lists;
        EXPECT_TRUE(set(ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, static_cast<ULONG>(newRate)));
        EXPECT_TRUE(set(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, newSize));
        CloseHandle(file);
        RunForMs(10);
        EXPECT_GT(m_Received.Lists, before);
        ASSERT_TRUE(m_Received.Last(4, value));
        EXPECT_EQ(value.GetDouble(), newRate);
        ASSERT_TRUE(m_Received.Last(2, value));
        EXPECT_EQ(value.GetInt32(), static_cast<int>(newSize));
        ASSERT_TRUE(m_Received.Last(5, value));
        OV::Variant current;
        OV::Variant rate;
        ASSERT_EQ(value.GetListElement(0, current), 0);
        ASSERT_EQ(value.GetListElement(2 + current.GetInt32(), rate), 0);
        EXPECT_EQ(rate.GetDouble(), newRate);
        ASSERT_TRUE(m_Received.Last(-244, value));
        EXPECT_NE(value, latencies);

        Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
        m_Received.Clear();
        EXPECT_EQ(rig.Unload(), "");
    }
}

TEST_F(SimParamlinkTest, RemoteDeviceIsFoundAndServedOnlyWhileItAnswers)
{
    auto findRemote = Export<ZUDI_FindRemoteDevices_t>("ZUDI_FindRemoteDevices");
    OV::Variant list;
    ASSERT_EQ(findRemote(nullptr, 0, &list, 1, 0, 1, 1, 0, 0), 0);
    EXPECT_EQ(list.GetListCount(), 0);
    Export<ZUDI_Test_SetRemoteDevice_t>("ZUDI_Test_SetRemoteDevice")(1);
    ASSERT_EQ(findRemote(nullptr, 0, &list, 1, 0, 1, 1, 0, 0), 0);
    ASSERT_EQ(list.GetListCount(), 1);
    OV::Variant id;
    list.GetListElement(0, id);
    DeviceInfo info{};
    ASSERT_EQ(Export<ZUDI_GetDeviceInfo_t>("ZUDI_GetDeviceInfo")(&id, &info, 0), 0);
    EXPECT_EQ(info.Bytes[DeviceInfo::kRemoteFlagOffset], 1);
    OV::Variant local;
    EXPECT_TRUE(!FindLocal(local) || local != id);

    // Connecting needs the peer to answer; once connected, its going and coming is reported.
    auto setReachable = Export<ZUDI_Test_SetRemoteDevice_t>("ZUDI_Test_SetRemoteDevice");
    auto connect = Export<ZUDI_ConnectDevice_t>("ZUDI_ConnectDevice");
    auto connected = Export<ZUDI_IsDeviceConnected_t>("ZUDI_IsDeviceConnected");
    setReachable(0);
    EXPECT_LT(connect(&id, &Received::Callback, &m_Received), 0);
    EXPECT_NE(connected(&id, 1, 500), 0);
    RunForMs(10);
    EXPECT_EQ(m_Received.Lists, 0);
    setReachable(1);
    ASSERT_EQ(connect(&id, &Received::Callback, &m_Received), 0);
    EXPECT_EQ(connected(&id, 1, 500), 0);
    setReachable(0);
    EXPECT_NE(connected(&id, 1, 500), 0);
    RunForMs(10);
    std::vector<int> present;
    for (const auto& [paramId, value] : m_Received.Records)
    {
        EXPECT_EQ(paramId, -2);
        present.push_back(value.GetType());
    }
    EXPECT_EQ(present, (std::vector<int>{OV::Variant::kBool, OV::Variant::kEmpty}));

    // Its two clocks, internal and S/PDIF, type code first; the second can be chosen, a third
    // cannot and the unchanged choice comes back.
    setReachable(1);
    ASSERT_EQ(RequestAll(id), 0);
    RunForMs(10);
    OV::Variant value;
    ASSERT_TRUE(m_Received.Last(7, value));
    EXPECT_EQ(value, ClockSources({{0, 0}, {0x73706466, 1}}));
    auto setValue = Export<ZUDI_SetParamValue_t>("ZUDI_SetParamValue");
    OV::ParamDescriptor clockSource(6);
    OV::Variant choice;
    for (auto [index, result, reported] : {std::tuple{1, 0, 1}, std::tuple{2, -5, 1}, std::tuple{-1, -5, 1}})
    {
        SCOPED_TRACE(index);
        choice.SetInt32(index);
        EXPECT_EQ(setValue(&id, &clockSource, &choice), result);
        RunForMs(10);
        ASSERT_TRUE(m_Received.Last(6, value));
        EXPECT_EQ(value.GetInt32(), reported);
    }

    char log[512] = {};
    Export<ZUDI_Test_CallLog_t>("ZUDI_Test_CallLog")(log, sizeof log);
    EXPECT_NE(std::string(log).find("FindRemoteDevices(0,1,0,1,1,0,0)"), std::string::npos);
    Export<ZUDI_Test_ForceResult_t>("ZUDI_Test_ForceResult")("FindRemoteDevices", -9);
    EXPECT_EQ(findRemote(nullptr, 0, &list, 1, 0, 1, 1, 0, 0), -9);
}

} // namespace
