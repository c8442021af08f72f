#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationInterface.h"
#include "ks/ks.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "paramlink/ParamlinkTestHooks.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "streamdriver/interface/ControlFilterInterface.h"
#include "tests/support/ControlFilterProperty.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ParamlinkProbe.h"
#include "tests/support/VariantValues.h"
#include "win32/ModuleLoader.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Engine = LRootModuleEngine;
using sim::Double;
using sim::Int;
namespace ci = ControlInterface;

// Everything the engine posted on "application", as the user-interface thread receives it.
class Recorder : public OV::LNotificationClient
{
public:
    struct Entry
    {
        std::u16string Id;
        OV::RCPtr<OV::LRefCountedObject> Payload;
    };

    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        m_Entries.push_back({notification->GetID(), notification->GetParameter()});
    }

    std::vector<int> States() const
    {
        std::vector<int> states;
        for (const Entry& e : m_Entries)
        {
            if (auto* holder = dynamic_cast<Engine::ConnectionStateHolder*>(e.Payload.Get()))
            {
                states.push_back(holder->GetValue());
            }
        }
        return states;
    }
    std::vector<unsigned> DeviceCounts() const
    {
        std::vector<unsigned> counts;
        for (const Entry& e : m_Entries)
        {
            if (auto* holder = dynamic_cast<Engine::DeviceCountHolder*>(e.Payload.Get()))
            {
                counts.push_back(holder->GetValue());
            }
        }
        return counts;
    }
    // The single values posted for one id, in order.
    std::vector<OV::Variant> Values(int id) const
    {
        std::vector<OV::Variant> values;
        for (const Entry& e : m_Entries)
        {
            auto* change = dynamic_cast<Engine::ParamChange*>(e.Payload.Get());
            if (change != nullptr && change->key.id == id)
            {
                values.push_back(change->value);
            }
        }
        return values;
    }
    std::vector<const Engine::ParamChangeList*> Lists() const
    {
        std::vector<const Engine::ParamChangeList*> lists;
        for (const Entry& e : m_Entries)
        {
            if (auto* list = dynamic_cast<Engine::ParamChangeList*>(e.Payload.Get()))
            {
                lists.push_back(list);
            }
        }
        return lists;
    }
    int Count(const std::u16string& id) const
    {
        int count = 0;
        for (const Entry& e : m_Entries)
        {
            count += e.Id == id ? 1 : 0;
        }
        return count;
    }
    void Clear() { m_Entries.clear(); }

private:
    std::vector<Entry> m_Entries;
};

// A device communication whose binding cannot be made at all.
class UnboundCommunication : public OV::LDeviceCommunicationInterfaceT<1>
{
public:
    OV::OVRESULT BindLibrary() override { return -1; }
};

class TestEngine : public Engine
{
public:
    explicit TestEngine(bool* destroyed = nullptr) : m_Destroyed(destroyed) {}
    ~TestEngine() override
    {
        if (m_Destroyed != nullptr)
        {
            *m_Destroyed = true;
        }
    }

    OV::RCPtr<OV::LDeviceCommunicationBase> CreateDeviceCommunication() override
    {
        if (RefuseBinding)
        {
            return OV::RCPtr<OV::LDeviceCommunicationBase>(new UnboundCommunication);
        }
        return Engine::CreateDeviceCommunication();
    }
    OV::RCPtr<OV::LRootModule> CreateRootModule(bool offline) override
    {
        Root = Engine::CreateRootModule(offline);
        return Root;
    }

    bool RefuseBinding = false;
    OV::RCPtr<OV::LRootModule> Root;

private:
    bool* m_Destroyed;
};

class RootModuleEngineTest : public sim::MachineFixture, protected sim::ParamlinkProbe
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        // The control panel is a 32-bit program: it reads the drivers' key in the 32-bit view.
        sim::Win32Process::Current().SetWordSizeBits(32);
        m_Install.Apply();
        m_Center = OV::GetApplicationNotificationCenter();
        m_Recorder = OV::RCPtr<Recorder>(new Recorder);
        for (const WCHAR* id : {u"NID_PARAM_MODULE_STATE_CHANGE", u"NID_DEVICE_CONNECTION_STATE_CHANGE",
                                u"NID_REMOTE_DEVICE_LIST_CHANGE"})
        {
            m_Recorder->Register(OV::RCPtr<OV::LNotificationDistributor>(m_Center), id);
        }
        m_Engine = OV::RCPtr<TestEngine>(new TestEngine(&m_Destroyed));
    }
    void TearDown() override
    {
        m_Engine = nullptr;
        EXPECT_TRUE(m_Destroyed);
        m_Recorder->UnregisterAll();
        m_Recorder = nullptr;
        m_Center = nullptr;
        OV::LNotificationCenterManager::ReleaseInstance();
        if (m_Rig)
        {
            EXPECT_EQ(m_Rig->Unload(), "");
            m_Rig.reset();
        }
        EXPECT_EQ(sim::DriverRig::OpenUserHandles(), "");
        MachineFixture::TearDown();
    }

    sim::DriverRig& Rig()
    {
        m_Rig = std::make_unique<sim::DriverRig>();
        EXPECT_TRUE(m_Rig->WaitForControlFilter());
        RunForMs(10);
        return *m_Rig;
    }
    // Runs the machine, then delivers on this (the user-interface) thread what was posted.
    void Settle(LONGLONG ms = 10)
    {
        RunForMs(ms);
        while (OV::LNotificationCenterManager::GetInstance()->ProcessAll(false))
        {
        }
    }

    // A device-control property of the running driver, read through its control filter.
    static ULONG DriverValue(ULONG property)
    {
        ULONG value = 0;
        sim::ReadControlFilterProperty(property, value);
        return value;
    }

    OV::OVRESULT Write(int id, const OV::Variant& value)
    {
        OV::ParamDescriptor descriptor(id);
        OV::Variant copy = value;
        return m_Engine->SetSpecialParamValue(&descriptor, &copy);
    }
    OV::Variant Read(int id)
    {
        OV::ParamDescriptor descriptor(id);
        OV::Variant value;
        m_Engine->GetSpecialParamValue(&descriptor, &value);
        return value;
    }
    // The remote device's id, made reachable.
    OV::Variant RemoteDevice()
    {
        Hook<ZUDI_Test_SetRemoteDevice_t>("ZUDI_Test_SetRemoteDevice")(1);
        OV::Array<OV::Variant> devices;
        EXPECT_EQ(m_Engine->GetDeviceList(&devices), 0);
        EXPECT_EQ(devices.GetCount(), 1);
        return devices.GetCount() > 0 ? devices.ElementAt(0) : OV::Variant();
    }
    void SetRemoteReachable(bool reachable)
    {
        Hook<ZUDI_Test_SetRemoteDevice_t>("ZUDI_Test_SetRemoteDevice")(reachable ? 1 : 0);
    }

    sim::ProductInstall m_Install;
    OV::RCPtr<OV::LNotificationCenter> m_Center;
    OV::RCPtr<Recorder> m_Recorder;
    OV::RCPtr<TestEngine> m_Engine;
    bool m_Destroyed = false;
    std::unique_ptr<sim::DriverRig> m_Rig;
};

// The whole road on the simulated machine: the engine finds the started Q6M and connects, mirrors
// its values, writes a buffer size and a sample rate that reach the kernel driver, follows the
// device out and back in, and refuses writes while it is gone.
TEST_F(RootModuleEngineTest, EndToEndOnTheDriver)
{
    sim::DriverRig& rig = Rig();
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    EXPECT_FALSE(m_Engine->IsLibraryMissing());
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::Connected);
    EXPECT_FALSE(m_Engine->IsThreadRunPending());
    Settle();
    EXPECT_EQ(m_Recorder->States(), std::vector<int>{Engine::Connected});
    ASSERT_EQ(m_Recorder->Lists().size(), 1u);

    EXPECT_NE(Read(OV::ParamIDs::Latencies).GetType(), OV::Variant::kEmpty);

    // Every parameter mirrors the device once its reports are in.
    OV::Array<OV::ParamValue> values;
    const OV::ParamRange all{0, 12};
    ASSERT_EQ(m_Engine->ReadSpecialParamValues(&all, &values, -1), 0);
    ASSERT_EQ(values.GetCount(), 12);
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(values.ElementAt(static_cast<unsigned>(i)).id, i);
        EXPECT_NE(values.ElementAt(static_cast<unsigned>(i)).value.GetType(), OV::Variant::kEmpty);
    }
    const ULONG driverRate = DriverValue(ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE);
    const ULONG driverSize = DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE);
    EXPECT_EQ(values.ElementAt(OV::ParamIDs::SampleRate).value.GetDouble(), static_cast<double>(driverRate));
    EXPECT_EQ(values.ElementAt(OV::ParamIDs::BufferSize).value.GetInt32(), static_cast<int>(driverSize));
    // The device's own size differs from the model's default: its report came back as one value.
    ASSERT_NE(driverSize, 256u);
    ASSERT_EQ(m_Recorder->Values(OV::ParamIDs::BufferSize).size(), 1u);
    EXPECT_EQ(m_Recorder->Values(OV::ParamIDs::BufferSize)[0].GetInt32(), static_cast<int>(driverSize));
    EXPECT_TRUE(Read(OV::ParamIDs::DevicePresent).GetBool());

    // Writes change the driver; each is echoed once, at once.
    const int newSize = driverSize == 128 ? 256 : 128;
    const double newRate = driverRate == 96000 ? 48000.0 : 96000.0;
    m_Recorder->Clear();
    ASSERT_EQ(Write(OV::ParamIDs::BufferSize, Int(newSize)), 0);
    ASSERT_EQ(Write(OV::ParamIDs::SampleRate, Double(newRate)), 0);
    Settle(0);
    ASSERT_EQ(m_Recorder->Values(OV::ParamIDs::BufferSize).size(), 1u);
    EXPECT_EQ(m_Recorder->Values(OV::ParamIDs::BufferSize)[0].GetInt32(), newSize);
    ASSERT_EQ(m_Recorder->Values(OV::ParamIDs::SampleRate).size(), 1u);
    EXPECT_EQ(m_Recorder->Values(OV::ParamIDs::SampleRate)[0].GetDouble(), newRate);
    Settle();
    EXPECT_EQ(DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE), static_cast<ULONG>(newSize));
    EXPECT_EQ(DriverValue(ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE), static_cast<ULONG>(newRate));
    EXPECT_EQ(Read(OV::ParamIDs::SampleRate).GetDouble(), newRate);
    // The device confirming what the cache holds already publishes nothing more.
    EXPECT_EQ(m_Recorder->Values(OV::ParamIDs::SampleRate).size(), 1u);

    // Unplugged: the state goes, writes are refused and publish nothing.
    const std::u16string firstPath = LastPath();
    m_Recorder->Clear();
    rig.Unplug();
    Settle();
    EXPECT_EQ(m_Recorder->States(), std::vector<int>{Engine::Disconnected});
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::Disconnected);
    m_Recorder->Clear();
    EXPECT_EQ(Write(OV::ParamIDs::BufferSize, Int(512)), E_FAIL);
    Settle();
    EXPECT_TRUE(m_Recorder->Values(OV::ParamIDs::BufferSize).empty());

    // Replugged: connected again under a new path, and writable.
    ASSERT_EQ(rig.Replug(), STATUS_SUCCESS);
    ASSERT_TRUE(rig.WaitForControlFilter());
    Settle();
    EXPECT_EQ(m_Recorder->States(), std::vector<int>{Engine::Connected});
    EXPECT_NE(LastPath(), firstPath);
    EXPECT_EQ(LastPath(), sim::DriverRig::ControlFilterPath());
    EXPECT_EQ(Write(OV::ParamIDs::BufferSize, Int(512)), 0);
    Settle();
    EXPECT_EQ(DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE), 512u);
}

// Made before the unit is plugged in, the engine connects to the unit the installation knows and
// stays unconnected, refusing writes, until the unit arrives; then it is connected, mirrors the
// device and its writes reach the driver.
TEST_F(RootModuleEngineTest, ConnectsToAKnownUnitBeforeItArrives)
{
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    Settle();
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::Disconnected);
    EXPECT_TRUE(m_Recorder->States().empty());
    EXPECT_EQ(Write(OV::ParamIDs::BufferSize, Int(512)), E_FAIL);

    Rig();
    Settle();
    EXPECT_EQ(m_Recorder->States(), std::vector<int>{Engine::Connected});
    EXPECT_EQ(Read(OV::ParamIDs::SampleRate).GetDouble(),
              static_cast<double>(DriverValue(ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE)));
    EXPECT_EQ(Read(OV::ParamIDs::BufferSize).GetInt32(),
              static_cast<int>(DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE)));
    EXPECT_EQ(Write(OV::ParamIDs::BufferSize, Int(128)), 0);
    Settle();
    EXPECT_EQ(DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE), 128u);
}

// Another client (a host on its own control-filter handle) changes the rate and the buffer size in
// the driver: the engine publishes both, and the latencies that follow, without asking.
TEST_F(RootModuleEngineTest, PublishesWhatOtherClientsChangeInTheDriver)
{
    Rig();
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    Settle();
    const ULONG newRate = DriverValue(ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE) == 96000 ? 48000 : 96000;
    const ULONG newSize = DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE) == 512 ? 128 : 512;
    m_Recorder->Clear();
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(sim::DriverRig::ControlFilterPath().c_str()),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (auto [property, value] : {std::pair{ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, newRate},
                                   std::pair{ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, newSize}})
    {
        KSPROPERTY request = {};
        request.Set = ci::KSPROPSETID_DeviceControl;
        request.Id = property;
        request.Flags = KSPROPERTY_TYPE_SET;
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &request, sizeof request, &value, sizeof value,
                                    &returned, nullptr));
    }
    CloseHandle(file);
    Settle();
    const std::vector<OV::Variant> rates = m_Recorder->Values(OV::ParamIDs::SampleRate);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].GetDouble(), static_cast<double>(newRate));
    const std::vector<OV::Variant> sizes = m_Recorder->Values(OV::ParamIDs::BufferSize);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].GetInt32(), static_cast<int>(newSize));
    EXPECT_FALSE(m_Recorder->Values(OV::ParamIDs::Latencies).empty());
    EXPECT_EQ(Read(OV::ParamIDs::SampleRate).GetDouble(), static_cast<double>(newRate));
    EXPECT_EQ(Read(OV::ParamIDs::BufferSize).GetInt32(), static_cast<int>(newSize));
}

// Without a usable Paramlink the engine still starts: one list of the twelve defaults, in id
// order, no connection, every write refused. A library that does not load leaves the root online
// (the binding object exists); a binding that cannot be made at all starts the root offline.
TEST_F(RootModuleEngineTest, WithoutParamlinkPublishesTheDefaultsAndRefusesWrites)
{
    struct Case
    {
        const char* name;
        bool refuseBinding;
    };
    const Case cases[] = {{"library missing", false}, {"no binding", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Install.Remove();
        sim::ModuleLoader::SetMainModulePath(u"C:\\Nowhere\\Panel.exe");
        m_Engine = OV::RCPtr<TestEngine>(new TestEngine);
        m_Engine->RefuseBinding = c.refuseBinding;
        m_Recorder->Clear();
        ASSERT_EQ(m_Engine->Initialize(0), 0);
        Settle();
        EXPECT_EQ(m_Engine->IsLibraryMissing(), c.refuseBinding);
        EXPECT_EQ(m_Engine->Root->IsOffline(), c.refuseBinding);
        EXPECT_EQ(m_Engine->GetConnectionState(), Engine::Disconnected);
        EXPECT_TRUE(m_Recorder->States().empty());
        ASSERT_EQ(m_Recorder->Count(u"NID_PARAM_MODULE_STATE_CHANGE"), 1);
        ASSERT_EQ(m_Recorder->Lists().size(), 1u);
        const Engine::ParamChangeList& list = *m_Recorder->Lists()[0];
        ASSERT_EQ(list.GetListCount(), 12);
        for (int i = 0; i < 12; ++i)
        {
            OV::Variant value;
            OV::Variant data;
            int id = -1;
            ASSERT_EQ(list.GetParamValue(i, value, id, data), 0);
            EXPECT_EQ(id, i);
            EXPECT_EQ(value, Read(i));
        }
        EXPECT_EQ(Write(OV::ParamIDs::SampleRate, Double(48000.0)), E_FAIL);
        EXPECT_EQ(Read(OV::ParamIDs::SampleRate).GetDouble(), 44100.0);
        EXPECT_EQ(Read(OV::ParamIDs::BufferSize).GetInt32(), 256);
    }
}

// Paramlink failing the local search or the connect at start: the engine starts unconnected, with
// no current device, no thread and every write refused.
TEST_F(RootModuleEngineTest, FailedSearchOrConnectAtStartLeavesTheEngineUnconnected)
{
    Rig();
    // A load of the test's own, so that the forced result is set before the engine binds.
    HMODULE library = LoadLibraryW(reinterpret_cast<LPCWSTR>(m_Install.ParamlinkPath().c_str()));
    ASSERT_NE(library, nullptr);
    for (const char* failing : {"FindDevices", "ConnectDevice"})
    {
        SCOPED_TRACE(failing);
        m_Engine = OV::RCPtr<TestEngine>(new TestEngine);
        Hook<ZUDI_Test_ForceResult_t>("ZUDI_Test_ForceResult")(failing, -5);
        ClearLog();
        ASSERT_EQ(m_Engine->Initialize(0), 0);
        Hook<ZUDI_Test_ForceResult_t>("ZUDI_Test_ForceResult")(nullptr, 0);
        EXPECT_EQ(Count(CallLog(), "ConnectDevice("), std::string(failing) == "ConnectDevice" ? 1 : 0);
        EXPECT_EQ(m_Engine->GetConnectionState(), Engine::Disconnected);
        OV::Variant current;
        m_Engine->GetConnectedDeviceId(&current);
        EXPECT_EQ(current.GetType(), OV::Variant::kEmpty);
        EXPECT_FALSE(m_Engine->IsThreadRunPending());
        EXPECT_EQ(Write(OV::ParamIDs::BufferSize, Int(512)), E_FAIL);
        Settle();
        EXPECT_TRUE(m_Recorder->States().empty());
        m_Engine = nullptr;
    }
    // The engines' bindings were not the last: the test's load releases the library.
    Hook<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
    FreeLibrary(library);
    m_Engine = OV::RCPtr<TestEngine>(new TestEngine(&m_Destroyed));
}

// The root module hands over one value at a time, so a device report of three changes posts three
// single values; a list of three given directly posts one list, of one or two one value each.
TEST_F(RootModuleEngineTest, PublishesSingleValuesAndListsBeyondTwo)
{
    Rig();
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    Settle();
    m_Recorder->Clear();
    OV::ParamValue records[3];
    const int ids[3] = {OV::ParamIDs::VersionValue0, OV::ParamIDs::ClockStatus,
                        OV::ParamIDs::HardwareConfigValue0};
    for (int i = 0; i < 3; ++i)
    {
        records[i].id = ids[i];
        records[i].value.SetInt32(7000 + i);
    }
    OV::ParamValues report;
    report.SetValues(records, 3);
    unsigned bytes = 0;
    const void* data = report.GetData(&bytes);
    Hook<ZUDI_Test_Report_t>("ZUDI_Test_Report")(data, bytes);
    Settle();
    EXPECT_TRUE(m_Recorder->Lists().empty());
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(m_Recorder->Values(ids[i]).size(), 1u);
        EXPECT_EQ(m_Recorder->Values(ids[i])[0].GetInt32(), 7000 + i);
    }

    struct Case
    {
        unsigned count;
        size_t lists;
        int singles;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        m_Recorder->Clear();
        OV::Array<OV::ParamValue> values;
        for (unsigned i = 0; i < c.count; ++i)
        {
            values.PushBack(records[i]);
        }
        m_Engine->PublishParamChanges(&values);
        Settle(0);
        EXPECT_EQ(m_Recorder->Lists().size(), c.lists);
        EXPECT_EQ(m_Recorder->Count(u"NID_PARAM_MODULE_STATE_CHANGE"), static_cast<int>(c.lists) + c.singles);
        if (c.lists == 1)
        {
            EXPECT_EQ(m_Recorder->Lists()[0]->GetListCount(), 3);
        }
    }
}

// A write request posted on "application" is carried out like a view's write; any other payload
// is ignored.
TEST_F(RootModuleEngineTest, ChangeRequestNotificationWrites)
{
    Rig();
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    Settle();
    const int newSize = Read(OV::ParamIDs::BufferSize).GetInt32() == 128 ? 256 : 128;
    m_Center->PostNotification(u"NID_PARAM_MODULE_CHANGE_REQ",
                               OV::RCPtr<OV::LRefCountedObject>(new OV::LHolder<int>(5)));
    m_Center->PostNotification(u"NID_PARAM_MODULE_CHANGE_REQ",
                               OV::RCPtr<OV::LRefCountedObject>(new Engine::ParamChange(
                                   OV::ParamDescriptor(OV::ParamIDs::BufferSize), Int(newSize))));
    Settle();
    EXPECT_EQ(DriverValue(ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE), static_cast<ULONG>(newSize));
}

// Requests are throttled to one per interval while connected, and each sends every descriptor
// collected so far (an equal one replaces its entry); nothing goes out unless connected.
TEST_F(RootModuleEngineTest, AddParamDescriptorThrottlesAndResendsAllPending)
{
    Rig();
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    Settle(100);
    EXPECT_EQ(m_Engine->GetRequestInterval(), 67);
    ClearLog();
    OV::ParamDescriptor rate(OV::ParamIDs::SampleRate);
    OV::ParamDescriptor size(OV::ParamIDs::BufferSize);
    EXPECT_EQ(m_Engine->AddParamDescriptor(&rate), 0);
    RunForMs(30);
    EXPECT_EQ(m_Engine->AddParamDescriptor(&size), 1);
    RunForMs(37);
    EXPECT_EQ(m_Engine->AddParamDescriptor(&rate), 1);
    RunForMs(1);
    EXPECT_EQ(m_Engine->AddParamDescriptor(&size), 0);
    const std::string log = CallLog();
    EXPECT_EQ(Count(log, "RequestParamValues("), 2) << log;
    EXPECT_EQ(Count(log, "RequestParamValues(4)"), 1) << log;
    EXPECT_EQ(Count(log, "RequestParamValues(2,4)"), 1) << log;

    m_Engine->SetRequestInterval(-1);
    EXPECT_EQ(m_Engine->AddParamDescriptor(&size), 0);
    m_Engine->Disconnect();
    RunForMs(100);
    ClearLog();
    EXPECT_EQ(m_Engine->AddParamDescriptor(&rate), 1);
    EXPECT_EQ(Count(CallLog(), "RequestParamValues("), 0);
}

TEST_F(RootModuleEngineTest, ReadSpecialParamValuesPlacesAndGrows)
{
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    struct Case
    {
        const char* name;
        int before;
        OV::ParamRange range;
        int offset;
        int count;
    };
    const Case cases[] = {{"negative offset clears", 6, {0, 3}, -1, 3},
                          {"grows an empty list", 0, {0, 3}, 5, 8},
                          {"keeps a longer list", 10, {2, 3}, 1, 10},
                          {"empty range grows to the offset", 4, {0, 0}, 9, 9},
                          {"negative count grows to offset + count", 4, {0, -2}, 9, 7},
                          {"offset + count below the size keeps it", 4, {0, -8}, 9, 4},
                          {"offset beyond int32", 0, {0, 3}, 0x7FFFFFFE, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OV::Array<OV::ParamValue> out;
        out.SetCount(static_cast<unsigned>(c.before));
        m_Engine->ReadSpecialParamValues(&c.range, &out, c.offset);
        ASSERT_EQ(out.GetCount(), c.count);
        for (int k = 0; k < c.range.count && c.count > 0; ++k)
        {
            const OV::ParamValue& entry = out.ElementAt(static_cast<unsigned>(std::max(c.offset, 0) + k));
            EXPECT_EQ(entry.id, c.range.first + k);
            EXPECT_EQ(entry.value, Read(c.range.first + k));
        }
    }
}

// Discovery with no remote device ever reachable: eight waiting passes of 1500 ms (seven searches
// each), then a one-shot search and a pause; no list change is posted. Enabling twice searches
// once; off and on again answers the first result without a search.
TEST_F(RootModuleEngineTest, DiscoveryPassesAndEnabling)
{
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    ClearLog();
    const LONGLONG start = NowMs();
    const OV::OVRESULT first = m_Engine->SetDiscoveryEnabled(true);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(m_Engine->SetDiscoveryEnabled(true), 0);
    EXPECT_TRUE(m_Engine->IsThreadRunPending());
    RunForMs(12100 - (NowMs() - start));
    std::string log = CallLog();
    EXPECT_EQ(Count(log, "FindRemoteDevices(0,0,0,1,1,0,0)"), 1 + 8 * 7);
    EXPECT_EQ(Count(log, "FindRemoteDevices(0,1,0,1,1,0,0)"), 1);
    RunForMs(1300);
    EXPECT_EQ(Count(CallLog(), "FindRemoteDevices("), 1 + 8 * 7 + 1);
    Settle(200);
    EXPECT_GT(Count(CallLog(), "FindRemoteDevices("), 1 + 8 * 7 + 1);
    EXPECT_EQ(m_Recorder->Count(u"NID_REMOTE_DEVICE_LIST_CHANGE"), 0);

    ASSERT_EQ(m_Engine->SetDiscoveryEnabled(false), 0);
    EXPECT_TRUE(m_Engine->StopThread());
    ClearLog();
    EXPECT_EQ(m_Engine->SetDiscoveryEnabled(true), first);
    EXPECT_EQ(Count(CallLog(), "FindRemoteDevices("), 0);
    EXPECT_TRUE(m_Engine->IsThreadRunPending());

    // Released between the trigger and the start of the run: the run is still stopped and the
    // engine freed (TearDown checks it).
    m_Engine = nullptr;
    EXPECT_TRUE(m_Destroyed);

    // A failed first search disables discovery for good, with that result each time.
    m_Engine = OV::RCPtr<TestEngine>(new TestEngine);
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    Hook<ZUDI_Test_ForceResult_t>("ZUDI_Test_ForceResult")("FindRemoteDevices", -9);
    EXPECT_EQ(m_Engine->SetDiscoveryEnabled(true), E_FAIL);
    Hook<ZUDI_Test_ForceResult_t>("ZUDI_Test_ForceResult")(nullptr, 0);
    EXPECT_EQ(m_Engine->SetDiscoveryEnabled(true), E_FAIL);
    EXPECT_FALSE(m_Engine->IsThreadRunPending());
}

// A remote device that becomes reachable during a waiting pass is seen within one poll and posted
// once with its count; a stop asked for inside a waiting pass ends the run with that pass.
TEST_F(RootModuleEngineTest, DiscoveryFindsARemoteDeviceAndStopsBetweenPasses)
{
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    ASSERT_GE(m_Engine->SetDiscoveryEnabled(true), 0);
    Settle(700);
    SetRemoteReachable(true);
    Settle(250);
    EXPECT_EQ(m_Recorder->DeviceCounts(), std::vector<unsigned>{1});
    OV::Array<OV::Variant> devices;
    ASSERT_EQ(m_Engine->GetDeviceList(&devices), 0);
    ASSERT_EQ(devices.GetCount(), 1);
    EXPECT_TRUE(m_Engine->IsRemoteDevice(&devices.ElementAt(0)));
    Settle(3000);
    EXPECT_EQ(m_Recorder->DeviceCounts(), std::vector<unsigned>{1});

    SetRemoteReachable(false);
    Settle(250);
    EXPECT_EQ(m_Recorder->DeviceCounts(), (std::vector<unsigned>{1, 0}));

    RunForMs(400);
    const LONGLONG start = NowMs();
    EXPECT_TRUE(m_Engine->StopThread());
    EXPECT_LE(NowMs() - start, 1500);
    EXPECT_FALSE(m_Engine->IsThreadRunPending());
}

// The connection states of a remote device: a failed connect that keeps trying is pending and
// retried by the thread; with auto-reconnect a lost device is remembered and taken back. Writes
// are refused in every state but Connected.
TEST_F(RootModuleEngineTest, RemoteDeviceConnectRetryAndReconnect)
{
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    OV::Variant remote = RemoteDevice();
    // A remote device that does not answer cannot be connected to.
    SetRemoteReachable(false);
    EXPECT_LT(m_Engine->Connect(&remote, true), 0);
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::ConnectPending);
    EXPECT_TRUE(m_Engine->IsThreadRunPending());
    EXPECT_EQ(Write(OV::ParamIDs::ClockSource, Int(1)), E_FAIL);
    Settle(3000);
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::ConnectPending);
    SetRemoteReachable(true);
    Settle(1600);
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::Connected);
    EXPECT_EQ(m_Recorder->States(), (std::vector<int>{Engine::ConnectPending, Engine::Connected}));

    m_Recorder->Clear();
    // Lost with auto-reconnect on: remembered, and the reconnects fail until it answers again.
    m_Engine->SetAutoReconnect(true);
    SetRemoteReachable(false);
    Settle(4800);
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::RemoteDeviceKnown);
    EXPECT_EQ(m_Recorder->States(), std::vector<int>{Engine::RemoteDeviceKnown});
    EXPECT_EQ(Write(OV::ParamIDs::ClockSource, Int(1)), E_FAIL);
    SetRemoteReachable(true);
    Settle(1600);
    EXPECT_EQ(m_Engine->GetConnectionState(), Engine::Connected);
    EXPECT_EQ(m_Recorder->States(), (std::vector<int>{Engine::RemoteDeviceKnown, Engine::Connected}));
    OV::Variant current;
    m_Engine->GetConnectedDeviceId(&current);
    EXPECT_EQ(current, remote);

    // Without auto-reconnect the lost device is simply gone; the run goes on only while a remote
    // device is connected.
    m_Recorder->Clear();
    m_Engine->SetAutoReconnect(false);
    SetRemoteReachable(false);
    Settle(1600);
    EXPECT_EQ(m_Recorder->States(), std::vector<int>{Engine::Disconnected});
    EXPECT_EQ(m_Engine->Disconnect(), 0);
    Settle(1600);
    EXPECT_FALSE(m_Engine->IsThreadRunPending());
}

// The application letting go while the thread runs stops the thread and frees the engine.
TEST_F(RootModuleEngineTest, LastReleaseStopsTheRunningThread)
{
    ASSERT_EQ(m_Engine->Initialize(0), 0);
    ASSERT_GE(m_Engine->SetDiscoveryEnabled(true), 0);
    RunForMs(700);
    ASSERT_TRUE(m_Engine->IsThreadRunPending());
    EXPECT_GT(m_Engine->GetInternalReferenceCount(), 0);
    m_Engine = nullptr;
    EXPECT_TRUE(m_Destroyed);
}

} // namespace
