/*
 * Checks a tree of parameter modules: a root holds one device module, whose four leaves own twelve
 * consecutive ids. Each test binds a new root to a cache and to a communication that only records,
 * then looks at numbering, defaults, error texts or the path of a write. A write to a leaf's own
 * id can be read back through that leaf, while a device-direct one ends in the recorder. The
 * recorder is shared within a test, so its list is cleared before a new write is judged.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/AudioStatus.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/Device.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/DriverStandardProperties.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/HardwareConfig.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/Versions.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/VariantValues.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using OV::ParamDescriptor;
using OV::ParamID;
using OV::Variant;

// A device communication without Paramlink that records the writes it is asked to pass on.
class WriteRecorder : public OV::LDeviceCommunicationBase
{
public:
    int GetInterfaceKind() const override { return 0; }
    OV::OVRESULT SetParamValue(ParamDescriptor* descriptor, Variant* value) override
    {
        writes.emplace_back(descriptor->id, *value);
        return answer;
    }
    std::vector<std::pair<int, Variant>> writes;
    // Differs from 0, 1 and -1, the answers expected of a leaf, so a leaf that handed the device's
    // answer through would be noticed.
    OV::OVRESULT answer = -5;
};

int NoSend(void*, OV::IArray<OV::ParamValue>*, int)
{
    return 0;
}

class ParameterModulesTest : public sim::MachineFixture
{
protected:
    // A bound root whose tree starts at first.
    OV::RCPtr<OV::LRootModule> BoundRoot(ParamID first)
    {
        OV::RCPtr<OV::LRootModule> root = OV::LRootModule::Create(false);
        // The 12 slots fit the ids from first to first + 11. This is an EXPECT because a fatal
        // ASSERT returns no value and does not compile in a function that must return one.
        EXPECT_EQ(root->Bind(&NoSend, nullptr, OV::LParamCache::Create(12), m_Communication, first), 0);
        return root;
    }

    OV::RCPtr<WriteRecorder> m_Communication{new WriteRecorder};
};

// Runs action and returns the text of the std::logic_error it throws. An exception of another type
// passes through and fails the test.
std::string ThrownText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::logic_error& error)
    {
        return error.what();
    }
    return "(nothing thrown)";
}

// The tree numbered from 0 and from 100: each module's first id, and every id around the range
// routed to the module that owns it (or to nothing).
TEST_F(ParameterModulesTest, NumbersTheTreeAndRoutesEveryId)
{
    for (const ParamID first : {0, 100})
    {
        SCOPED_TRACE(first);
        OV::RCPtr<OV::LRootModule> root = BoundRoot(first);
        OV::RCPtr<OV::IDevice> device = root->GetDeviceModule();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetParent(), root.Get());
        EXPECT_EQ(device->GetFirstParamID(), first);
        const OV::LParameterizedModule* versions = device->GetVersions().Get();
        const OV::LParameterizedModule* properties = device->GetDriverStandardProperties().Get();
        const OV::LParameterizedModule* status = device->GetAudioStatus().Get();
        const OV::LParameterizedModule* config = device->GetHardwareConfig().Get();
        // The leaves own 2, 7, 2 and 1 ids in this order, each starting where the one before ends:
        // from 100 they begin at 100, 102, 109 and 111.
        EXPECT_EQ(versions->GetFirstParamID(), first);
        EXPECT_EQ(properties->GetFirstParamID(), first + 2);
        EXPECT_EQ(status->GetFirstParamID(), first + 9);
        EXPECT_EQ(config->GetFirstParamID(), first + 11);
        for (const OV::LParameterizedModule* leaf : {versions, properties, status, config})
        {
            EXPECT_EQ(leaf->GetParent(), device.Get());
        }
        // A const getter answers the very module of its non-const partner.
        EXPECT_EQ(device->GetConstAudioStatus().Get(), status);
        EXPECT_EQ(root->GetConstDeviceModule().Get(), device.Get());

        // Entry i is the owner of id first - 1 + i, with nullptr just before and just after the
        // tree. From 100, entry 0 stands for 99, entry 10 for 109, owned by status, and entry 13
        // for 112.
        const std::vector<const OV::LParameterizedModule*> owners = {
            nullptr,    versions,   versions,   properties, properties, properties, properties, properties,
            properties, properties, status,     status,     config,     nullptr};
        for (size_t i = 0; i < owners.size(); ++i)
        {
            const ParamID id = first - 1 + static_cast<ParamID>(i);
            SCOPED_TRACE(id);
            EXPECT_EQ(root->GetModuleForParam(id).Get(), owners[i]);
            EXPECT_EQ(device->GetModuleForParam(id).Get(), owners[i]);
            EXPECT_EQ(root->GetConstModuleForParam(id).Get(), owners[i]);
        }
        // Ids far from the range, including both ends of int32, where arithmetic with first could
        // overflow and wrap into the range.
        for (const ParamID id : {-2, -244, INT32_MIN, INT32_MAX})
        {
            EXPECT_FALSE(root->GetModuleForParam(id));
        }
    }
}

using sim::Int;
using sim::Bool;
using sim::Double;
using sim::List;

// The defaults of all twelve parameters, with their exact types, as the owners give them and as
// Bind leaves them in the cache.
TEST_F(ParameterModulesTest, DefaultsOfEveryParameter)
{
    const ParamID first = 100;
    OV::RCPtr<OV::LRootModule> root = BoundRoot(first);
    // Indexed by id minus first: 0 and 1 belong to versions, 2 to 8 to the driver properties, 9
    // and 10 to status, 11 to the hardware config.
    const Variant defaults[12] = {
        Variant(),
        Variant(),
        Int(256),
        List({Int(64), Int(4096), Int(32)}),
        Double(44100.0),
        List({Int(0), Bool(false), Double(44100.0)}),
        Int(0),
        List({List({Int(0), Int(0x73706466)})}),
        Bool(true),
        Bool(false),
        Bool(false),
        Int(0),
    };
    for (ParamID i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        // Routing has to pick the owner first, since a module throws when asked for the default of
        // an id it does not own.
        const Variant value = root->GetModuleForParam(first + i)->GetParamValueDefault(first + i);
        EXPECT_EQ(value.GetType(), defaults[i].GetType());
        EXPECT_EQ(value, defaults[i]);
        ParamDescriptor descriptor(first + i);
        EXPECT_EQ(root->GetCachedParamValue(&descriptor), defaults[i]);
    }
}

// The programming errors: wrong first ids, ids a module does not own, the root's own writes and
// reads of ids that are not device-direct. Each with its text; the stored first id has changed
// when the check throws.
TEST_F(ParameterModulesTest, ProgrammingErrorsThrowWithTheirTexts)
{
    OV::RCPtr<OV::LRootModule> root = BoundRoot(0);
    OV::RCPtr<OV::IDevice> device = root->GetDeviceModule();
    OV::RCPtr<OV::IAudioStatus> status = device->GetAudioStatus();

    // Status belongs at 9, after two version ids and seven property ids, so 10 does not match.
    EXPECT_EQ(ThrownText([&] { status->SetFirstParamID(device.Get(), 10, 0); }),
              "Logic Error : Invalid FirstParamID : OV::LAudioStatus::SetFirstParamID : "
              "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\AudioStatus : Line 77");
    EXPECT_EQ(status->GetFirstParamID(), 10);
    // The new start is passed down to the leaves, and versions, the first of them, gets 5 although
    // the root's tree starts at 0; hence the text names versions and not the device.
    EXPECT_EQ(ThrownText([&] { device->SetFirstParamID(root.Get(), 5, 0); }),
              "Logic Error : Invalid FirstParamID : OV::LVersions::SetFirstParamID : "
              "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\Versions : Line 77");
    // A device module alone is its own top: its numbering always matches.
    OV::RCPtr<OV::LDevice> alone = OV::LDevice::Create();
    alone->SetFirstParamID(nullptr, 40, 0);
    EXPECT_EQ(alone->GetHardwareConfig()->GetFirstParamID(), 51);
    // Undoes the failed renumberings, which left wrong first ids behind; the cases below count on
    // a tree numbered from 0.
    device->SetFirstParamID(root.Get(), 0, 0);

    struct Case
    {
        std::function<void()> action;
        const char* text;
    };
    // The tree's last id is 11, so 12 has no owner; 4 is valid, but belongs to the driver
    // properties.
    ParamDescriptor outside(12);
    ParamDescriptor sampleRate(4);
    Variant value = Int(1);
    // The first six ask a leaf for an id outside its own range, such as 4 from status, which owns
    // 9 and 10. The last two use the valid id 4 on the root and the device, which own no
    // parameters themselves and answer with the base class's error.
    const Case cases[] = {
        {[&] { status->GetParamValueDefault(4); },
         "Logic Error : OV::LAudioStatus::GetParamValueDefault : "
         "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\AudioStatus : Line 229"},
        {[&] { device->GetHardwareConfig()->GetParamValueDefault(12); },
         "Logic Error : OV::LHardwareConfig::GetParamValueDefault : "
         "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\HardwareConfig : Line 214"},
        {[&] { device->GetDriverStandardProperties()->GetParamValueDefault(9); },
         "Logic Error : OV::LDriverStandardProperties::GetParamValueDefault : "
         "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\DriverStandardProperties : Line 325"},
        {[&] { device->GetVersions()->GetParamValueLocal(&sampleRate); },
         "Logic Error : OV::LVersions::GetParamValueLocal : "
         "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\Versions : Line 101"},
        {[&] { device->GetHardwareConfig()->GetParamValueLocal(&outside); },
         "Logic Error : OV::LHardwareConfig::GetParamValueLocal : "
         "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\HardwareConfig : Line 96"},
        {[&] { device->GetDriverStandardProperties()->GetParamValueLocal(&outside); },
         "Logic Error : OV::LDriverStandardProperties::GetParamValueLocal : "
         "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\DriverStandardProperties : Line 126"},
        {[&] { root->SetParamValueLocal(&sampleRate, &value, false); },
         "Logic Error : LParameterizedModule::SetParamValueLocal : "
         "DeviceControl\\GeneratedCode\\Engine\\Inc\\RootModuleInterface : Line 109"},
        {[&] { device->GetParamValueLocal(&sampleRate); },
         "Logic Error : LParameterizedModule::GetParamValueLocal : "
         "DeviceControl\\GeneratedCode\\Engine\\Inc\\RootModuleInterface : Line 123"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ThrownText(c.action), c.text);
    }
}

// A leaf's write by id: its own ids reach the root, others answer -1 without effect; a
// device-direct id goes to the device only when it does not come from the device, and answers 1
// whatever the device said.
TEST_F(ParameterModulesTest, LeafWritesByIdKind)
{
    OV::RCPtr<OV::LRootModule> root = BoundRoot(0);
    OV::RCPtr<OV::IDriverStandardProperties> properties = root->GetDeviceModule()->GetDriverStandardProperties();
    Variant value = Int(512);
    ParamDescriptor bufferSize(OV::ParamIDs::BufferSize);
    // Marked as coming from the device, so the recorder must stay empty: passing the write on
    // would echo it back.
    EXPECT_EQ(properties->SetParamValueLocal(&bufferSize, &value, true), 0);
    EXPECT_EQ(properties->GetParamValueLocal(&bufferSize), value);
    EXPECT_TRUE(m_Communication->writes.empty());

    struct Case
    {
        ParamID id;
        bool fromDevice;
        int answer;
        bool sent;
    };
    // -200 is tried both ways, and only the write that does not come from the device is recorded.
    // -256 is still device-direct, while -257 just below it and -128 are refused.
    const Case cases[] = {{OV::ParamIDs::Streaming, false, -1, false},
                          {-200, true, 1, false},
                          {-200, false, 1, true},
                          {-256, false, 1, true},
                          {-257, false, -1, false},
                          {-128, false, -1, false},
                          {OV::ParamIDs::StatusText, false, -1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        m_Communication->writes.clear();
        ParamDescriptor descriptor(c.id);
        EXPECT_EQ(properties->SetParamValueLocal(&descriptor, &value, c.fromDevice), c.answer);
        // ASSERT, because writes[0] below must not be read from an empty list.
        ASSERT_EQ(m_Communication->writes.size(), c.sent ? 1u : 0u);
        if (c.sent)
        {
            EXPECT_EQ(m_Communication->writes[0].first, c.id);
            EXPECT_EQ(m_Communication->writes[0].second, value);
        }
    }
    // A mirror tree without a root module has no device to tell.
    OV::RCPtr<OV::LVersions> mirror = OV::LVersions::Create();
    mirror->SetFirstParamID(nullptr, 0, 0);
    ParamDescriptor direct(-200);
    m_Communication->writes.clear();
    // The answer is still 1 with nobody to send to: it tells the kind of the id, not that a write
    // was delivered.
    EXPECT_EQ(mirror->SetParamValueLocal(&direct, &value, false), 1);
    EXPECT_TRUE(m_Communication->writes.empty());
    ParamDescriptor own(0);
    // Id 0 is the mirror's own, yet without a root there is no cache behind it, so the write is
    // refused and the read gives an empty value.
    EXPECT_EQ(mirror->SetParamValueLocal(&own, &value, false), -1);
    EXPECT_EQ(mirror->GetParamValueLocal(&own).GetType(), Variant::kEmpty);
}

} // namespace
