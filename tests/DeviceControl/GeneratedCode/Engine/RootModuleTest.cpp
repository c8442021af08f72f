#include "DeviceControl/GeneratedCode/Engine/Inc/AudioStatus.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/Device.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/DriverStandardProperties.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/HardwareConfig.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/Versions.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/VariantValues.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using OV::ParamDescriptor;
using OV::ParamID;
using OV::Variant;

using sim::Int;
using sim::Double;
using sim::Int64;
using sim::Bool;

Variant Record(const Variant& value, const Variant& id, const Variant& data = Variant())
{
    const Variant items[3] = {value, id, data};
    Variant record;
    record.SetList(items, 3);
    return record;
}
Variant TwoElements(const Variant& first, const Variant& second)
{
    const Variant items[2] = {first, second};
    Variant record;
    record.SetList(items, 2);
    return record;
}
OV::ParamValues Values(std::vector<Variant> records)
{
    OV::ParamValues values;
    values.SetList(records.data(), static_cast<unsigned>(records.size()));
    return values;
}

// One event on the shared time line of the send callback and the device communication.
struct Event
{
    std::string what; // "send", "set", "get", "connect", "disconnect", "ranges", "request"
    int id = 0;
    Variant value;
    Variant data;
    int mode = 0;
};

// A device communication without Paramlink: writes, reads and requests are logged; connects
// answer what the test says. The push of -4 and the receiver are the real ones.
class FakeCommunication : public OV::LDeviceCommunicationBase
{
public:
    explicit FakeCommunication(std::vector<Event>& log) : m_Log(log) {}
    int GetInterfaceKind() const override { return 0; }
    OV::OVRESULT SetParamValue(ParamDescriptor* descriptor, Variant* value) override
    {
        if (descriptor->id == kConnectionStatePush)
        {
            return LDeviceCommunicationBase::SetParamValue(descriptor, value);
        }
        m_Log.push_back({"set", descriptor->id, *value, descriptor->data});
        return setAnswer;
    }
    OV::OVRESULT GetParamValue(ParamDescriptor* descriptor, Variant* value) override
    {
        m_Log.push_back({"get", descriptor->id});
        value->SetInt32(7);
        return 0;
    }
    OV::OVRESULT ConnectDevice(Variant* id) override
    {
        m_Log.push_back({"connect", 0, *id});
        return connectAnswer;
    }
    OV::OVRESULT DisconnectDevice() override
    {
        m_Log.push_back({"disconnect"});
        return 0;
    }
    OV::OVRESULT RequestParamRanges(OV::ParamRanges* ranges) override
    {
        OV::ParamRange range;
        ranges->GetRange(0, range);
        m_Log.push_back({"ranges", range.first, Int(range.count), Variant(), ranges->GetListCount()});
        return -1;
    }
    OV::OVRESULT RequestParamValue(ParamDescriptor* descriptor) override
    {
        m_Log.push_back({"request", descriptor->id});
        return -1;
    }
    void SetDeliveryEnabled(bool enabled) override
    {
        deliveryEnabled = enabled;
        LDeviceCommunicationBase::SetDeliveryEnabled(enabled);
    }

    OV::OVRESULT setAnswer = 0;
    OV::OVRESULT connectAnswer = 0;
    bool deliveryEnabled = false;

private:
    std::vector<Event>& m_Log;
};

// Modules that count OnDevicePresent, to follow it down the tree.
template <class Module> class Counting : public Module
{
public:
    template <class... Args> explicit Counting(int& count, Args... args) : Module(args...), m_Count(count) {}
    void OnDevicePresent() override
    {
        ++m_Count;
        Module::OnDevicePresent();
    }

private:
    int& m_Count;
};

class CountingDevice : public Counting<OV::LDevice>
{
public:
    CountingDevice(int& count, std::vector<int>& leaves) : Counting(count), m_Leaves(leaves) { CreateSubModules(); }
    OV::RCPtr<OV::IVersions> GetVersions() override { return m_Versions; }
    OV::RCPtr<OV::IDriverStandardProperties> GetDriverStandardProperties() override { return m_Properties; }
    OV::RCPtr<OV::IAudioStatus> GetAudioStatus() override { return m_Status; }
    OV::RCPtr<OV::IHardwareConfig> GetHardwareConfig() override { return m_Config; }
    void CreateSubModules() override
    {
        m_Versions = new Counting<OV::LVersions>(m_Leaves[0]);
        m_Properties = new Counting<OV::LDriverStandardProperties>(m_Leaves[1]);
        m_Status = new Counting<OV::LAudioStatus>(m_Leaves[2]);
        m_Config = new Counting<OV::LHardwareConfig>(m_Leaves[3]);
    }

private:
    std::vector<int>& m_Leaves;
    OV::RCPtr<OV::IVersions> m_Versions;
    OV::RCPtr<OV::IDriverStandardProperties> m_Properties;
    OV::RCPtr<OV::IAudioStatus> m_Status;
    OV::RCPtr<OV::IHardwareConfig> m_Config;
};

class CountingRoot : public Counting<OV::LRootModule>
{
public:
    CountingRoot(int& count, int& deviceCount, std::vector<int>& leaves)
        : Counting(count, false), m_DeviceCount(deviceCount), m_Leaves(leaves)
    {
    }
    void CreateDeviceModule() override
    {
        m_Device = new CountingDevice(m_DeviceCount, m_Leaves);
    }
    OV::RCPtr<OV::IDevice> GetDeviceModule() override { return m_Device; }
    bool IsUncachedParam(ParamID id) const override { return id == uncached; }

    ParamID uncached = INT32_MIN;

private:
    int& m_DeviceCount;
    std::vector<int>& m_Leaves;
    OV::RCPtr<OV::IDevice> m_Device;
};

class RootModuleTest : public sim::MachineFixture
{
protected:
    static constexpr ParamID kFirst = 100;

    void SetUp() override
    {
        MachineFixture::SetUp();
        m_Root = new CountingRoot(m_RootPresent, m_DevicePresent, m_LeafPresent);
        m_Root->CreateDeviceModule();
        ASSERT_EQ(m_Root->Bind(&Send, this, m_Cache, m_Communication, kFirst), 0);
        m_Log.clear();
    }
    void TearDown() override
    {
        m_Root = nullptr;
        MachineFixture::TearDown();
    }

    static int Send(void* self, OV::IArray<OV::ParamValue>* values, int mode)
    {
        auto* test = static_cast<RootModuleTest*>(self);
        EXPECT_EQ(values->GetCount(), 1);
        const OV::ParamValue& value = values->ElementAt(0);
        test->m_Log.push_back({"send", value.id, value.value, value.data, mode});
        return 0;
    }

    std::vector<Event> Sends() const
    {
        std::vector<Event> sends;
        for (const Event& event : m_Log)
        {
            if (event.what == "send")
            {
                sends.push_back(event);
            }
        }
        return sends;
    }
    Variant Cached(ParamID id)
    {
        ParamDescriptor descriptor(id);
        return m_Root->GetCachedParamValue(&descriptor);
    }
    void Receive(std::vector<Variant> records)
    {
        OV::ParamValues values = Values(std::move(records));
        m_Root->OnParamValuesReceived(&values);
    }
    OV::OVRESULT Write(ParamID id, const Variant& value)
    {
        ParamDescriptor descriptor(id);
        Variant copy = value;
        return m_Root->SetSpecialParamValue(&descriptor, &copy);
    }

    std::vector<Event> m_Log;
    int m_RootPresent = 0;
    int m_DevicePresent = 0;
    std::vector<int> m_LeafPresent = std::vector<int>(4, 0);
    OV::RCPtr<FakeCommunication> m_Communication{new FakeCommunication(m_Log)};
    OV::RCPtr<OV::LParamCache> m_Cache = OV::LParamCache::Create(12);
    OV::RCPtr<CountingRoot> m_Root;
};

// Bind makes the root the receiver with delivery on; defaults fill the cache without a send.
TEST_F(RootModuleTest, BindAttachesTheReceiver)
{
    EXPECT_EQ(m_Communication->GetReceiver(), static_cast<DeviceCommunicationReceiver*>(m_Root.Get()));
    EXPECT_TRUE(m_Communication->deliveryEnabled);
    EXPECT_EQ(Cached(kFirst + OV::ParamIDs::SampleRate), Double(44100.0));
    EXPECT_EQ(m_Root->GetParamCache().Get(), m_Cache.Get());
    EXPECT_EQ(m_Root->GetDeviceCommunication().Get(), m_Communication.Get());
    EXPECT_EQ(m_Root->Disconnect(), 0);
    EXPECT_FALSE(m_Communication->deliveryEnabled);
    EXPECT_EQ(m_Communication->GetReceiver(), static_cast<DeviceCommunicationReceiver*>(m_Root.Get()));
}

// Device reports: a change is cached and sent once; a repeat, an empty value, sends nothing; ids
// no module owns (beyond the range, pseudo-ids, device-direct, malformed records) are sent as
// they came with empty data and not cached; the records behind a malformed one still count.
TEST_F(RootModuleTest, DeviceReportsUpdateTheCacheAndSendEachChangeOnce)
{
    const Variant key = Int(3);
    Receive({Record(Double(48000.0), Int(kFirst + 4)),
             Record(Double(48000.0), Int(kFirst + 4)),
             Record(Variant(), Int(kFirst + 2)),
             Record(Int(9), Int(kFirst + 12), key),
             Record(Int(9), Double(kFirst + 2.0)), // an id that is not an int32
             Int(5),                               // not a record at all
             TwoElements(Int(1), Int(kFirst + 2)),
             Record(Int(2), Int(-244)),
             Record(Int(3), Int(-8)),
             Record(Int(128), Int(kFirst + 2))});
    const std::vector<Event> sends = Sends();
    struct Expected
    {
        int id;
        Variant value;
    };
    const Expected expected[] = {{kFirst + 4, Double(48000.0)},
                                 {kFirst + 12, Int(9)},
                                 {-1, Variant()},
                                 {-1, Variant()},
                                 {-1, Variant()},
                                 {-244, Int(2)},
                                 {-8, Int(3)},
                                 {kFirst + 2, Int(128)}};
    ASSERT_EQ(sends.size(), std::size(expected));
    for (size_t i = 0; i < sends.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(sends[i].id, expected[i].id);
        EXPECT_EQ(sends[i].value, expected[i].value);
        EXPECT_EQ(sends[i].value.GetType(), expected[i].value.GetType());
        EXPECT_EQ(sends[i].data.GetType(), Variant::kEmpty);
        EXPECT_EQ(sends[i].mode, 0);
    }
    EXPECT_EQ(Cached(kFirst + 4), Double(48000.0));
    EXPECT_EQ(Cached(kFirst + 2), Int(128));
    EXPECT_EQ(m_Cache->OnParamValueChanged(0, nullptr), E_NOTIMPL);
    // Nothing from the device goes back to it.
    EXPECT_EQ(sends.size(), m_Log.size());

    m_Log.clear();
    Receive({Record(Double(48000.0), Int(kFirst + 4))});
    EXPECT_TRUE(m_Log.empty());
    m_Root->OnParamValuesReceived(nullptr);
    OV::ParamValues notAList;
    notAList.SetInt32(4);
    m_Root->OnParamValuesReceived(&notAList);
    EXPECT_TRUE(m_Log.empty());
}

// A record whose length runs past the end is the last one: it is sent as malformed and the walk
// stops there.
TEST_F(RootModuleTest, TruncatedListEndsAtTheBrokenRecord)
{
    OV::ParamValues values = Values({Record(Int(512), Int(kFirst + 2)), Record(Int(1), Int(kFirst + 6))});
    unsigned size = 0;
    const auto* bytes = static_cast<const unsigned char*>(values.GetData(&size));
    std::vector<unsigned char> cut(bytes, bytes + size - 3);
    OV::ParamValues truncated;
    truncated.Set(Variant::kList, cut.data(), static_cast<unsigned>(cut.size()));
    m_Root->OnParamValuesReceived(&truncated);
    const std::vector<Event> sends = Sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].id, kFirst + 2);
    EXPECT_EQ(sends[1].id, -1);
    EXPECT_EQ(Cached(kFirst + 6), Int(0));
}

// A key the cache refuses (an empty list, a path with an empty level) changes nothing, the cached
// list included, so nothing is published either: the views never see a value the model does not
// hold.
TEST_F(RootModuleTest, RefusedKeysAreNeitherCachedNorPublished)
{
    Variant emptyList;
    emptyList.SetList(static_cast<const Variant*>(nullptr), 0);
    const Variant emptyLevel[2] = {Int(1), Variant()};
    Variant badPath;
    badPath.SetList(emptyLevel, 2);
    const Variant clockSources = Cached(kFirst + 7);
    Receive({Record(Int(5), Int(kFirst + 7), emptyList), Record(Int(6), Int(kFirst + 7), badPath)});
    EXPECT_TRUE(m_Log.empty());
    EXPECT_EQ(Cached(kFirst + 7), clockSources);
    ParamDescriptor keyed(kFirst + 7);
    keyed.data = badPath;
    Variant value = Int(6);
    EXPECT_EQ(m_Root->SetSpecialParamValue(&keyed, &value), 0);
    EXPECT_TRUE(Sends().empty());
}

// A device list of keyed entries for one parameter, in no particular order: the cache holds each
// key once, in key order, with its last value, and each change is published once. Each entry is one
// insert into the growing list, which is walked and encoded again for each insert: caching four
// times the entries reads about sixteen times the records, never sixty-four (walking the list from
// its start for every record it holds took minutes for a thousand entries, under the root lock).
TEST_F(RootModuleTest, ALongKeyedListIsCachedInKeyOrder)
{
    const ParamID clockSources = kFirst + OV::ParamIDs::ClockSourceList;
    const ParamDescriptor slot(OV::ParamIDs::ClockSourceList);
    const Variant initial = Cached(clockSources);
    // Records read to cache a list of entries keys, into the slot as it was at the start.
    auto cacheList = [&](int entries) {
        m_Cache->SetParamValue(&slot, &initial, false);
        m_Log.clear();
        std::vector<Variant> records;
        for (int i = 0; i < entries; ++i)
        {
            // 7919 is prime, so this visits every key once, in scattered order.
            const int key = i * 7919 % entries;
            records.push_back(Record(Int(key * 2), Int(clockSources), Int(key)));
        }
        records.push_back(Record(Int(0), Int(clockSources), Int(0)));
        records.push_back(Record(Int(-1), Int(clockSources), Int(entries - 1)));
        const std::uint64_t before = Variant::GetRecordSteps();
        Receive(records);
        return Variant::GetRecordSteps() - before;
    };
    constexpr int kEntries = 100;
    const std::uint64_t steps = cacheList(kEntries);
    const std::uint64_t stepsForFourTimes = cacheList(4 * kEntries);
    EXPECT_LT(static_cast<double>(stepsForFourTimes) / static_cast<double>(steps), 20.0)
        << steps << " record steps, then " << stepsForFourTimes;

    EXPECT_EQ(Sends().size(), static_cast<size_t>(4 * kEntries + 1)) << "a repeated entry was published";
    // The cache's records carry the slot index as their id.
    std::vector<Variant> expected;
    for (int key = 0; key < 4 * kEntries; ++key)
    {
        const int value = key == 4 * kEntries - 1 ? -1 : key * 2;
        expected.push_back(Record(Int(value), Int(OV::ParamIDs::ClockSourceList), Int(key)));
    }
    EXPECT_EQ(Cached(clockSources), Values(expected));
    ParamDescriptor entry(clockSources);
    entry.data = Int(2 * kEntries);
    EXPECT_EQ(m_Root->GetCachedParamValue(&entry), Int(4 * kEntries));
}

// A true -2 runs OnDevicePresent once on every module, before the value is sent; a false or
// empty one only sends.
TEST_F(RootModuleTest, DevicePresentRunsDownTheTree)
{
    Receive({Record(Bool(true), Int(-2))});
    EXPECT_EQ(m_RootPresent, 1);
    EXPECT_EQ(m_DevicePresent, 1);
    EXPECT_EQ(m_LeafPresent, std::vector<int>(4, 1));
    ASSERT_EQ(Sends().size(), 1u);
    EXPECT_EQ(Sends()[0].id, -2);
    Receive({Record(Bool(false), Int(-2)), Record(Variant(), Int(-2))});
    EXPECT_EQ(m_RootPresent, 1);
    EXPECT_EQ(m_LeafPresent, std::vector<int>(4, 1));
    EXPECT_EQ(Sends().size(), 3u);
}

// A user write while connected: cached and sent at once, then the device is told (and told again
// when the value did not change); the device's answer is the write's.
TEST_F(RootModuleTest, UserWriteEchoesThenTellsTheDevice)
{
    EXPECT_EQ(Write(kFirst + OV::ParamIDs::BufferSize, Int(512)), 0);
    ASSERT_EQ(m_Log.size(), 2u);
    EXPECT_EQ(m_Log[0].what, "send");
    EXPECT_EQ(m_Log[0].id, kFirst + 2);
    EXPECT_EQ(m_Log[0].value, Int(512));
    EXPECT_EQ(m_Log[1].what, "set");
    EXPECT_EQ(m_Log[1].id, kFirst + 2);
    EXPECT_EQ(Cached(kFirst + 2), Int(512));

    m_Log.clear();
    m_Communication->setAnswer = -3;
    EXPECT_EQ(Write(kFirst + OV::ParamIDs::BufferSize, Int(512)), -3);
    ASSERT_EQ(m_Log.size(), 1u);
    EXPECT_EQ(m_Log[0].what, "set");

    // A keyed write reaches one entry of a list-valued slot.
    m_Log.clear();
    m_Communication->setAnswer = 0;
    ParamDescriptor keyed(kFirst + OV::ParamIDs::ClockSourceList);
    keyed.data = Int(1);
    Variant entry = Int(77);
    EXPECT_EQ(m_Root->SetSpecialParamValue(&keyed, &entry), 0);
    ASSERT_EQ(Sends().size(), 1u);
    EXPECT_EQ(Sends()[0].data, Int(1));
    Variant read;
    EXPECT_EQ(m_Root->GetSpecialParamValue(&keyed, &read), 0);
    EXPECT_EQ(read, Int(77));
}

// An uncached parameter's device values are sent with mode 2 and never cached; the user's writes
// of it still reach the device, and publish nothing.
TEST_F(RootModuleTest, UncachedParametersBypassTheCache)
{
    m_Root->uncached = kFirst + OV::ParamIDs::Streaming;
    Receive({Record(Bool(true), Int(kFirst + OV::ParamIDs::Streaming))});
    ASSERT_EQ(m_Log.size(), 1u);
    EXPECT_EQ(m_Log[0].mode, 2);
    EXPECT_EQ(Cached(kFirst + OV::ParamIDs::Streaming), Bool(false));
    m_Log.clear();
    m_Communication->setAnswer = -3;
    EXPECT_EQ(Write(kFirst + OV::ParamIDs::Streaming, Bool(true)), -3);
    ASSERT_EQ(m_Log.size(), 1u);
    EXPECT_EQ(m_Log[0].what, "set");
}

// Writes nothing owns: E_FAIL connected, -1 offline; -4 comes back through the receive path as
// [value, present] and answers 0.
TEST_F(RootModuleTest, UnownedUserWritesAndTheConnectionStatePush)
{
    for (const ParamID id : {kFirst + 12, kFirst - 1, -8, -244, -2})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(Write(id, Int(1)), E_FAIL);
    }
    EXPECT_TRUE(m_Log.empty());

    EXPECT_EQ(Write(-4, Int64(5)), 0);
    ASSERT_EQ(m_Log.size(), 1u);
    EXPECT_EQ(m_Log[0].what, "send");
    EXPECT_EQ(m_Log[0].id, -4);
    Variant first;
    Variant present;
    m_Log[0].value.GetListElement(0, first);
    m_Log[0].value.GetListElement(1, present);
    EXPECT_EQ(first.GetInt64(), 5);
    EXPECT_TRUE(present.GetBool());

    ParamDescriptor null(0);
    EXPECT_EQ(m_Root->SetSpecialParamValue(nullptr, &first), E_INVALIDARG);
    EXPECT_EQ(m_Root->SetSpecialParamValue(&null, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_Root->GetSpecialParamValue(&null, nullptr), E_INVALIDARG);
}

// Connect: the previous connection closed, then the device's whole range and its status text
// asked for; a failed connect goes offline, where writes only change the cache and publish,
// and reads of ids >= 0 come from the cache; negative ids are read from the device either way.
TEST_F(RootModuleTest, ConnectAndOffline)
{
    Variant device = Int(42);
    EXPECT_EQ(m_Root->Connect(&device), 0);
    EXPECT_FALSE(m_Root->IsOffline());
    ASSERT_EQ(m_Log.size(), 4u);
    EXPECT_EQ(m_Log[0].what, "disconnect");
    EXPECT_EQ(m_Log[1].what, "connect");
    EXPECT_EQ(m_Log[1].value, device);
    EXPECT_EQ(m_Log[2].what, "ranges");
    EXPECT_EQ(m_Log[2].id, kFirst);
    EXPECT_EQ(m_Log[2].value, Int(12));
    EXPECT_EQ(m_Log[2].mode, 1); // one range
    EXPECT_EQ(m_Log[3].what, "request");
    EXPECT_EQ(m_Log[3].id, -8);

    m_Log.clear();
    m_Communication->connectAnswer = -6;
    EXPECT_EQ(m_Root->Connect(&device), -6);
    EXPECT_TRUE(m_Root->IsOffline());
    EXPECT_EQ(m_Log.size(), 2u);

    m_Log.clear();
    EXPECT_EQ(Write(kFirst + OV::ParamIDs::ClockSource, Int(1)), 0);
    EXPECT_EQ(Write(kFirst + 12, Int(1)), -1);
    EXPECT_EQ(Write(-244, Int(1)), -1);
    ASSERT_EQ(m_Log.size(), 1u);
    EXPECT_EQ(m_Log[0].what, "send");
    EXPECT_EQ(Cached(kFirst + OV::ParamIDs::ClockSource), Int(1));

    Variant out;
    ParamDescriptor clock(kFirst + OV::ParamIDs::ClockSource);
    EXPECT_EQ(m_Root->GetSpecialParamValue(&clock, &out), 0);
    EXPECT_EQ(out, Int(1));
    ParamDescriptor outside(kFirst + 12);
    EXPECT_EQ(m_Root->GetSpecialParamValue(&outside, &out), 0);
    EXPECT_EQ(out.GetType(), Variant::kEmpty);
    ParamDescriptor latencies(OV::ParamIDs::Latencies);
    EXPECT_EQ(m_Root->GetSpecialParamValue(&latencies, &out), 0);
    EXPECT_EQ(out, Int(7));
    EXPECT_EQ(m_Log.back().what, "get");

    // Connected again: reads go through the owners; an unowned id answers E_FAIL and empty.
    m_Communication->connectAnswer = 0;
    ASSERT_EQ(m_Root->Connect(&device), 0);
    EXPECT_EQ(m_Root->GetSpecialParamValue(&clock, &out), 0);
    EXPECT_EQ(out, Int(1));
    out = Int(3);
    EXPECT_EQ(m_Root->GetSpecialParamValue(&outside, &out), E_FAIL);
    EXPECT_EQ(out.GetType(), Variant::kEmpty);
}

// Released, the root stops delivery, disconnects and leaves the device communication (which
// may live on) without a receiver, so a later push cannot reach a freed module.
TEST_F(RootModuleTest, DestructionDetachesFromTheDeviceCommunication)
{
    m_Root = nullptr;
    EXPECT_FALSE(m_Communication->deliveryEnabled);
    EXPECT_EQ(m_Communication->GetReceiver(), nullptr);
    ASSERT_FALSE(m_Log.empty());
    EXPECT_EQ(m_Log.back().what, "disconnect");
    EXPECT_FALSE(m_Communication->PushConnectionState(1, 0));
}

// A root without a bound device communication or cache refuses the binding and answers its
// reads and writes without them.
TEST_F(RootModuleTest, UnboundRootAnswersWithoutItsParts)
{
    OV::RCPtr<OV::LRootModule> root = OV::LRootModule::Create(true);
    EXPECT_EQ(root->Bind(&Send, this, nullptr, m_Communication, 0), E_INVALIDARG);
    EXPECT_EQ(root->Bind(&Send, this, m_Cache, nullptr, 0), E_INVALIDARG);
    Variant device = Int(1);
    EXPECT_EQ(root->Connect(&device), E_FAIL);
    EXPECT_TRUE(root->IsOffline());
    ParamDescriptor descriptor(OV::ParamIDs::SampleRate);
    Variant value = Double(48000.0);
    EXPECT_EQ(root->SetSpecialParamValue(&descriptor, &value), -1);
    EXPECT_EQ(root->GetParamValue(&descriptor).GetType(), Variant::kEmpty);
    EXPECT_EQ(root->SendParamValue(&descriptor, &value, 0), E_FAIL);
    EXPECT_EQ(root->UnsupportedRequest(1, 2, 3), E_FAIL);
    EXPECT_FALSE(root->IsDeviceQueryParam(0));
    EXPECT_FALSE(root->IsUncachedParam(0));
}

} // namespace
