/*
 * Checks how CallbackDelay finds, stores and uses a per-device delay, against the registry of a
 * simulated machine. The tests seed values through the kernel registry calls, run the object, then
 * read the registry back, so both the returned number and what stays stored are checked. The
 * fixture supplies the base key and a fake topology callback, from which the object derives its
 * key and value names. The current value needs a Refresh or a set before it is fetched, whereas
 * reading, writing and asking for latencies work without one.
 */
#include "streamdriver/hardware/CallbackDelay.h"

#include "kernel/ntddk.h"
#include "machine/Registry.h"
#include "tests/support/MachineFixture.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{

#define BASE_PATH                                                                                            \
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Quorith\\Audio\\Drivers\\{0B1C2D3E-4F50-6172-8394-"        \
    u"A5B6C7D8E9F0}"
constexpr PCWSTR kBasePath = BASE_PATH;
// The last component carries the ids from MakeIdentity as little-endian 32-bit hex: 0x1234 gives
// 34120000 and 0x5678 gives 78560000. Changing either id there means changing this literal too.
constexpr PCWSTR kDeviceKey = BASE_PATH u"\\010203043412000078560000DECAFBAD";
constexpr PCWSTR kTopologyName = u"1.2.3.4.5.6.7.8.9";
// The hardware id without its revision part, a dot, then the topology name. It is a value name
// directly under the base key, not a subkey path, despite the backslash in it.
constexpr PCWSTR kLegacyName = u"USB\\VID_1234&PID_5678.1.2.3.4.5.6.7.8.9";

// What the fake callback returns and how often it was asked. A test sets a failing status before
// the first use to act out a port whose address is unavailable.
struct Topology
{
    NTSTATUS status = STATUS_SUCCESS;
    int queries = 0;
};

NTSTATUS QueryTopology(PVOID context, PUSB_TOPOLOGY_ADDRESS address)
{
    auto* topology = static_cast<Topology*>(context);
    ++topology->queries;
    if (!NT_SUCCESS(topology->status))
    {
        return topology->status;
    }
    *address = {1, 2, 3, 0, 4, {5, 6, 7, 8, 9}, 0};
    return STATUS_SUCCESS;
}

class CallbackDelayTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        MakeBaseKey();
    }

    // The base key has to exist before a device key can be created, since ZwCreateKey adds only
    // the last component of a path. Tests that reboot the machine must call this again or do
    // without stored values.
    void MakeBaseKey()
    {
        sim::RegistryKeyPtr made;
        TheMachine().GetRegistry().Create(nullptr,
                                          u"Machine\\Software\\Wow6432Node\\Quorith\\Audio\\Drivers\\{"
                                          u"0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}",
                                          sim::RegistryView::Native, true, made);
    }

    // Lends the address of the fixture's topology as callback context, so the fixture must outlive
    // the object built from this. That holds for objects local to a test body.
    CallbackDelay::Identity MakeIdentity()
    {
        return {kBasePath, 0x1234, 0x5678, u"USB\\VID_1234&PID_5678&REV_0100", &QueryTopology, &m_Topology};
    }

    // Returns null on failure instead of asserting, which lets ReadDword treat a missing key as an
    // ordinary result. The caller closes the handle.
    static HANDLE Open(PCWSTR path, ACCESS_MASK access, bool create)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        HANDLE key = nullptr;
        const NTSTATUS status = create ? ZwCreateKey(&key, access, &attributes, 0, nullptr, 0, nullptr)
                                       : ZwOpenKey(&key, access, &attributes);
        return NT_SUCCESS(status) ? key : nullptr;
    }

    // Creates the key if needed and takes raw bytes with a free type, so that malformed values can
    // be stored. A failed ASSERT leaves only this helper; the calling test carries on.
    static void SetValue(PCWSTR path, PCWSTR valueName, ULONG type, std::vector<UCHAR> data)
    {
        HANDLE key = Open(path, KEY_SET_VALUE, true);
        ASSERT_NE(key, nullptr);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, valueName);
        ASSERT_EQ(ZwSetValueKey(key, &name, 0, type, data.data(), static_cast<ULONG>(data.size())),
                  STATUS_SUCCESS);
        ZwClose(key);
    }

    static void SetDword(PCWSTR path, PCWSTR valueName, ULONG value)
    {
        std::vector<UCHAR> data(sizeof value);
        std::memcpy(data.data(), &value, sizeof value);
        SetValue(path, valueName, REG_DWORD, data);
    }

    // The stored REG_DWORD, or nothing when the key or value is missing.
    static std::optional<ULONG> ReadDword(PCWSTR path, PCWSTR valueName)
    {
        HANDLE key = Open(path, KEY_READ, false);
        if (key == nullptr)
        {
            return std::nullopt;
        }
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, valueName);
        UCHAR buffer[256];
        ULONG length = 0;
        const NTSTATUS status =
            ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer, sizeof buffer, &length);
        ZwClose(key);
        if (!NT_SUCCESS(status))
        {
            return std::nullopt;
        }
        const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer);
        EXPECT_EQ(info->Type, static_cast<ULONG>(REG_DWORD));
        ULONG value = 0;
        // DataOffset counts from the start of the structure, which is also the start of the
        // buffer.
        std::memcpy(&value, buffer + info->DataOffset, sizeof value);
        return value;
    }

    Topology m_Topology;
};

std::vector<UCHAR> Bytes(std::initializer_list<UCHAR> bytes)
{
    return bytes;
}

TEST_F(CallbackDelayTest, StoredValueIsTrustedOnlyWhenSane)
{
    struct Case
    {
        const char* name;
        bool store;
        ULONG type;
        std::vector<UCHAR> data;
        ULONG expected;
    };
    // The bytes are little-endian, so {32, 0, 0, 0} is 32, the largest value accepted, and 33
    // falls back to the default of 3. Zero is a valid setting, distinct from a missing value. Both
    // type and exact size count: 7 stored as REG_BINARY, or in two or eight bytes, also yields 3.
    const Case cases[] = {
        {"missing", false, REG_DWORD, {}, 3},
        {"valid", true, REG_DWORD, Bytes({7, 0, 0, 0}), 7},
        {"zero", true, REG_DWORD, Bytes({0, 0, 0, 0}), 0},
        {"largest sane", true, REG_DWORD, Bytes({32, 0, 0, 0}), 32},
        {"out of range", true, REG_DWORD, Bytes({33, 0, 0, 0}), 3},
        {"huge", true, REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 3},
        {"wrong type", true, REG_BINARY, Bytes({7, 0, 0, 0}), 3},
        {"too short", true, REG_DWORD, Bytes({7, 0}), 3},
        {"too long", true, REG_DWORD, Bytes({7, 0, 0, 0, 0, 0, 0, 0}), 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops the previous case's stored value along with the base key, hence the call that
        // follows.
        Reboot();
        MakeBaseKey();
        if (c.store)
        {
            SetValue(kDeviceKey, kTopologyName, c.type, c.data);
        }
        CallbackDelay delay(MakeIdentity());
        EXPECT_EQ(delay.ReadCallbackDelay(), c.expected);
        if (!c.store)
        {
            EXPECT_FALSE(ReadDword(kDeviceKey, kTopologyName)) << "reading writes nothing";
        }
    }
}

TEST_F(CallbackDelayTest, LegacyValueIsMigratedOnce)
{
    SetDword(kBasePath, kLegacyName, 5);
    {
        CallbackDelay delay(MakeIdentity());
        EXPECT_EQ(delay.ReadCallbackDelay(), 5u);
    }
    EXPECT_EQ(ReadDword(kDeviceKey, kTopologyName), 5u);
    EXPECT_FALSE(ReadDword(kBasePath, kLegacyName)) << "deleted once the device's value holds it";
    // Puts a different number back under the old name. A fresh object still reads 5 and leaves the
    // 9 in place, showing that migration happens only while the device has no value of its own.
    SetDword(kBasePath, kLegacyName, 9);
    CallbackDelay delay(MakeIdentity());
    EXPECT_EQ(delay.ReadCallbackDelay(), 5u) << "the device's own value wins";
    EXPECT_EQ(ReadDword(kBasePath, kLegacyName), 9u);
}

TEST_F(CallbackDelayTest, MalformedLegacyValueIsLeftAlone)
{
    // 99 is above the limit of 32, so it is neither moved nor deleted and the read gives the
    // default.
    SetValue(kBasePath, kLegacyName, REG_DWORD, Bytes({99, 0, 0, 0}));
    CallbackDelay delay(MakeIdentity());
    EXPECT_EQ(delay.ReadCallbackDelay(), 3u);
    EXPECT_FALSE(ReadDword(kDeviceKey, kTopologyName));
    EXPECT_EQ(ReadDword(kBasePath, kLegacyName), 99u);
}

TEST_F(CallbackDelayTest, WriteBackIsReadAtTheNextStart)
{
    CallbackDelay delay(MakeIdentity());
    delay.Refresh();
    EXPECT_EQ(delay.GetCallbackDelay(), 3u);
    EXPECT_EQ(delay.WriteCallbackDelay(delay.GetCallbackDelay()), STATUS_SUCCESS);
    EXPECT_EQ(ReadDword(kDeviceKey, kTopologyName), 3u) << "a fresh installation stores the default";
    // Changes only the value in memory; the write stores it, and the Refresh after that proves it
    // comes back from the registry.
    delay.SetCallbackDelay(6);
    EXPECT_EQ(delay.WriteCallbackDelay(delay.GetCallbackDelay()), STATUS_SUCCESS);
    delay.Refresh();
    EXPECT_EQ(delay.GetCallbackDelay(), 6u);
    EXPECT_EQ(m_Topology.queries, 1) << "the port's address is asked for once";
}

TEST_F(CallbackDelayTest, IdsLearntAfterConstructionNameTheKey)
{
    CallbackDelay::Identity identity = MakeIdentity();
    // Starts with no ids at all; SetDeviceIdentity must supply them before the key path is asked
    // for. The id given there has no revision part, yet the path is the same as for the full
    // identity.
    identity.VendorId = 0;
    identity.ProductId = 0;
    identity.HardwareId = nullptr;
    CallbackDelay delay(identity);
    delay.SetDeviceIdentity(0x1234, 0x5678, u"USB\\VID_1234&PID_5678");
    EXPECT_EQ(std::u16string(delay.GetKeyPath()), std::u16string(kDeviceKey));
    EXPECT_EQ(delay.WriteCallbackDelay(6), STATUS_SUCCESS);
    EXPECT_EQ(ReadDword(kDeviceKey, kTopologyName), 6u);
}

TEST_F(CallbackDelayTest, WithoutTopologyTheValueIsCalledCallbackDelay)
{
    // The legacy name contains the topology, so with the query failing the 5 stored next cannot be
    // found. Reads and writes then share one fixed value name under the same device key.
    m_Topology.status = STATUS_NOT_SUPPORTED;
    SetDword(kBasePath, kLegacyName, 5);
    CallbackDelay delay(MakeIdentity());
    EXPECT_EQ(delay.ReadCallbackDelay(), 3u) << "no legacy name without the topology";
    EXPECT_EQ(delay.WriteCallbackDelay(4), STATUS_SUCCESS);
    EXPECT_EQ(ReadDword(kDeviceKey, u"CallbackDelay"), 4u);
    EXPECT_EQ(delay.ReadCallbackDelay(), 4u);
}

TEST_F(CallbackDelayTest, WriteFailsWithoutTheBaseKey)
{
    // Leaves the base key missing on purpose. The write must report failure rather than create the
    // parents, and reading still gives the default.
    Reboot();
    CallbackDelay delay(MakeIdentity());
    EXPECT_FALSE(NT_SUCCESS(delay.WriteCallbackDelay(4)));
    EXPECT_EQ(delay.ReadCallbackDelay(), 3u);
}

TEST_F(CallbackDelayTest, CurrentValueBeforeAnyStartIsABrokenInvariant)
{
    CallbackDelay delay(MakeIdentity());
    // No Refresh or set has happened, so there is no current value to return and the fetch stops
    // the machine.
    const sim::BugCheck check = ExpectBugCheck([&] { delay.GetCallbackDelay(); });
    EXPECT_EQ(check.Code, 0x6Fu);
}

TEST_F(CallbackDelayTest, LatenciesFromDelayPacketSizeAndRateTable)
{
    struct Case
    {
        const char* name;
        ULONG delay;
        ULONG rate;
        ULONG framesPerPacket;
        ULONG input;
        ULONG output;
    };
    // Input exceeds output by one packet for each step of delay above 1. At 48000 with delay 3 and
    // 50 frames per packet that is 2 * 50, so 627 becomes 727; delays 1 and 0 both add nothing.
    // With zero frames per packet the gap is still 68, or 34 a packet, so a packet size is worked
    // out without the argument.
    const Case cases[] = {
        {"44100", 3, 44100, 46, 714, 622},
        {"48000", 3, 48000, 50, 727, 627},
        {"96000", 3, 96000, 99, 867, 669},
        {"192000", 3, 192000, 195, 1153, 763},
        {"rate outside the table", 3, 32000, 46, 673, 581},
        {"no format rates", 3, 32000, 0, 631, 563},
        {"delay 1", 1, 48000, 50, 627, 627},
        {"delay 0", 0, 48000, 50, 627, 627},
    };
    CallbackDelay delay(MakeIdentity());
    ULONG input = 0;
    ULONG output = 0;
    // Must come before Refresh: it shows that latencies fall back to the default of 3 where
    // GetCallbackDelay would bug check.
    delay.GetLatencies(44100, 512, 46, &input, &output);
    EXPECT_EQ(input, 714u) << "before any start the default is used, without a bug check";
    delay.Refresh();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        delay.SetCallbackDelay(c.delay);
        delay.GetLatencies(c.rate, 512, c.framesPerPacket, &input, &output);
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(output, c.output);
    }
}

} // namespace
