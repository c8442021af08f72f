// What the driver tells the host on its own: a buffer size written through Paramlink (as the
// control panel would) reaching the streaming host as kAsioBufferSizeChange (or a reset request),
// a kernel stream that cannot restart reaching it as a reset request, and the host's
// input-monitor requests reaching Paramlink as its three device parameters.

#include "WavebridgeFixture.h"
#include "ovframework/Utilities/Storage/ParamDescriptor.h"
#include "ovframework/Utilities/Storage/Variant.h"
#include "paramlink/ParamlinkTestHooks.h"
#include "paramlink/paramlink.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Paramlink as a second client in the host's process: the library the driver uses, loaded again.
class ParamlinkClient
{
public:
    explicit ParamlinkClient(const std::u16string& path)
        : m_Module(LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str())))
    {
        OV::Variant list;
        m_Found = m_Module != nullptr &&
                  Export<ZUDI_FindDevices_t>("ZUDI_FindDevices")(nullptr, 0, &list) == 0 &&
                  list.GetListElement(0, m_Device) == 0;
    }
    // Ends the library's instance: only once the driver has let it go.
    ~ParamlinkClient()
    {
        if (m_Module != nullptr)
        {
            Export<ZUDI_ReleaseAll_t>("ZUDI_ReleaseAll")();
            FreeLibrary(m_Module);
        }
    }
    ParamlinkClient(const ParamlinkClient&) = delete;
    ParamlinkClient& operator=(const ParamlinkClient&) = delete;

    bool Found() const { return m_Found; }
    int Set(int id, const OV::Variant& value)
    {
        OV::ParamDescriptor descriptor(id);
        OV::Variant copy = value;
        return Export<ZUDI_SetParamValue_t>("ZUDI_SetParamValue")(&m_Device, &descriptor, &copy);
    }
    bool Get(int id, OV::Variant& value)
    {
        OV::ParamDescriptor descriptor(id);
        return Export<ZUDI_GetParamValue_t>("ZUDI_GetParamValue")(&m_Device, &descriptor, &value) == 0;
    }
    // How often the calls since the last clear wrote id.
    int Writes(int id)
    {
        char log[8192] = {};
        Export<ZUDI_Test_CallLog_t>("ZUDI_Test_CallLog")(log, sizeof log);
        const std::string needle = "SetParamValue(" + std::to_string(id) + ")";
        int count = 0;
        for (const char* at = std::strstr(log, needle.c_str()); at != nullptr;
             at = std::strstr(at + needle.size(), needle.c_str()))
        {
            ++count;
        }
        return count;
    }
    void ClearLog() { Export<ZUDI_Test_ClearLog_t>("ZUDI_Test_ClearLog")(); }

private:
    template <class T> T Export(const char* name)
    {
        return reinterpret_cast<T>(GetProcAddress(m_Module, name));
    }

    HMODULE m_Module;
    OV::Variant m_Device;
    bool m_Found = false;
};

class HostMessages : public asiotest::WavebridgeFixture
{
protected:
    void TearDown() override
    {
        ReleaseHost();
        m_Paramlink.reset();
        WavebridgeFixture::TearDown();
    }

    ParamlinkClient& Paramlink()
    {
        if (m_Paramlink == nullptr)
        {
            m_Paramlink = std::make_unique<ParamlinkClient>(Install().ParamlinkPath());
            EXPECT_TRUE(m_Paramlink->Found());
        }
        return *m_Paramlink;
    }

private:
    std::unique_ptr<ParamlinkClient> m_Paramlink;
};

constexpr int kBufferSizeParameter = 2;
constexpr int kMonitorFlag0 = -240;
constexpr int kMonitorFlag1 = -241;
constexpr int kMonitorLevels = -242;

struct SizeChangeCase
{
    const char* name;
    bool hostTakesSizeChange;
    bool resetExpected;
};

// Listed by its name, not its bytes.
void PrintTo(const SizeChangeCase& value, std::ostream* out)
{
    *out << value.name;
}

class BufferSizeChange : public HostMessages, public ::testing::WithParamInterface<SizeChangeCase>
{
};

TEST_P(BufferSizeChange, FromTheParameterModelReachesTheStreamingHostOnce)
{
    asiohost::HostOptions options;
    options.BufferSizeChange = GetParam().hostTakesSizeChange;
    asiohost::LoopbackSignal signal(48000, 4);
    asiohost::AsioHost& host = StreamingHost(&signal, 256, options);
    // The kernel driver's default size outlives the machine within one test process.
    const LONG original = host.Describe().PreferredSize;
    const LONG changed = original == 128 ? 256 : 128;
    RunForMs(500);
    ASSERT_GT(host.Stats().Switches, 50u);
    host.ClearMessages();

    OV::Variant size;
    size.SetInt32(changed);
    ASSERT_EQ(Paramlink().Set(kBufferSizeParameter, size), 0);
    RunForMs(500);
    std::vector<asiohost::HostMessage> expected = {{kAsioBufferSizeChange, changed}};
    if (GetParam().resetExpected)
    {
        expected.push_back({kAsioResetRequest, 0});
    }
    const std::vector<asiohost::HostMessage> messages = host.Messages();
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(messages[i].Selector, expected[i].Selector) << i;
        EXPECT_EQ(messages[i].Value, expected[i].Value) << i;
    }
    // The running stream keeps its periods until the host acts; the driver now offers 128.
    EXPECT_EQ(host.Stats().RepeatedHalves, 0u);
    EXPECT_EQ(signal.Result().LoopFaults, 0u);
    LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(host.Driver()->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, changed);

    // The same size again changes nothing and says nothing.
    host.ClearMessages();
    EXPECT_EQ(Paramlink().Set(kBufferSizeParameter, size), 0);
    RunForMs(200);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(host.Stop(), ASE_OK);
    size.SetInt32(original);
    EXPECT_EQ(Paramlink().Set(kBufferSizeParameter, size), 0);
}

INSTANTIATE_TEST_SUITE_P(HostAnswers, BufferSizeChange,
                         ::testing::Values(SizeChangeCase{"Supported", true, false},
                                           SizeChangeCase{"NotSupported", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes a buffer size through Paramlink from inside chosen switches, before the driver polls.
class SizeWriter final : public asiohost::HalfProcessor
{
public:
    SizeWriter(ParamlinkClient& paramlink, ULONG firstSwitch, std::vector<LONG> sizes)
        : m_Paramlink(paramlink), m_First(firstSwitch), m_Sizes(std::move(sizes))
    {
    }
    void Process(ULONGLONG, ULONG, const LONG* const*, ULONG, LONG* const*, ULONG) override
    {
        const ULONG n = m_Switches++;
        if (n >= m_First && n - m_First < m_Sizes.size())
        {
            OV::Variant size;
            size.SetInt32(m_Sizes[n - m_First]);
            m_Paramlink.Set(kBufferSizeParameter, size);
        }
    }

private:
    ParamlinkClient& m_Paramlink;
    ULONG m_First;
    std::vector<LONG> m_Sizes;
    ULONG m_Switches = 0;
};

TEST_F(HostMessages, TheSameStatusInTwoSwitchesInARowSaysItOnce)
{
    // Two changes in consecutive switches: the second status read equals the first and is not
    // reported again; a change after a quiet switch is.
    SizeWriter writer(Paramlink(), 20, {128, 192, 0, 256});
    asiohost::AsioHost& host = StreamingHost(&writer, 256);
    RunForMs(500);
    std::vector<LONG> sizes;
    for (const asiohost::HostMessage& m : host.Messages())
    {
        if (m.Selector == kAsioBufferSizeChange)
        {
            sizes.push_back(m.Value);
        }
    }
    EXPECT_EQ(sizes, (std::vector<LONG>{128, 256}));
    EXPECT_EQ(host.Stop(), ASE_OK);
    OV::Variant size;
    size.SetInt32(256);
    Paramlink().Set(kBufferSizeParameter, size);
}

TEST_F(HostMessages, AStreamThatCannotRestartAsksTheHostForAResetAndStreamsAgainAfterIt)
{
    asiohost::LoopbackSignal signal(48000, 4);
    asiohost::AsioHost& host = StreamingHost(&signal, 256);
    RunForMs(500);
    ASSERT_GT(host.Stats().Switches, 50u);
    host.ClearMessages();
    // A stall stops the kernel stream, and every restart fails inside its submission.
    Rig().Host().CompleteIsoInsideCall(1000000);
    Rig().Q6M().StallEndpoint(0x82);
    RunForMs(1000);
    const std::vector<asiohost::HostMessage> messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Selector, kAsioResetRequest);

    // The host's reset, once the device behaves: buffers made anew (a restart on the old ones
    // would first play what the host wrote before the stop) and a new start.
    Rig().Host().CompleteIsoInsideCall(0);
    ASSERT_EQ(host.Stop(), ASE_OK);
    ASSERT_EQ(host.DisposeBuffers(), ASE_OK);
    signal.Resync(48000);
    ASSERT_EQ(host.CreateAllBuffers(256), ASE_OK);
    ASSERT_EQ(host.Start(), ASE_OK);
    RunForMs(500);
    EXPECT_GT(host.Stats().Switches, 50u);
    EXPECT_GT(signal.Result().TaggedFrames, 0u);
    EXPECT_EQ(signal.Result().LoopFaults, 0u);
    EXPECT_EQ(host.Stop(), ASE_OK);
}

struct Levels
{
    double Left;
    double Right;
    LONG Channel;
};

bool ReadLevels(ParamlinkClient& paramlink, Levels& levels)
{
    OV::Variant value;
    unsigned size = 0;
    if (!paramlink.Get(kMonitorLevels, value))
    {
        return false;
    }
    const void* data = value.GetData(&size);
    if (data == nullptr || size != 24)
    {
        return false;
    }
    std::memcpy(&levels.Left, data, 8);
    std::memcpy(&levels.Right, static_cast<const char*>(data) + 8, 8);
    std::memcpy(&levels.Channel, static_cast<const char*>(data) + 16, 4);
    return true;
}

bool Flag(ParamlinkClient& paramlink, int id)
{
    OV::Variant value;
    return paramlink.Get(id, value) && value.GetBool();
}

using InputMonitor = HostMessages;

TEST_F(InputMonitor, HostRequestsReachTheDeviceParameters)
{
    // A second driver object keeps Paramlink bound once the monitored one is released.
    asiohost::AsioHost keeper;
    ASSERT_EQ(keeper.Load(asiotest::kLibraryPath), S_OK);
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init());
    ParamlinkClient& paramlink = Paramlink();
    EXPECT_FALSE(Flag(paramlink, kMonitorFlag0)) << "discovery sends the flags off";
    EXPECT_FALSE(Flag(paramlink, kMonitorFlag1));
    // Inputs 5 and 2 activated, in that order: monitor input 1 is the device's input 2.
    ASIOBufferInfo infos[] = {{ASIOTrue, 5, {}}, {ASIOTrue, 2, {}}, {ASIOFalse, 0, {}}};
    ASIOCallbacks callbacks = {[](LONG, ASIOBool) {}, [](ASIOSampleRate) {},
                               [](LONG, LONG, void*, double*) -> LONG { return 0; },
                               [](ASIOTime*, LONG, ASIOBool) -> ASIOTime* { return nullptr; }};
    ASSERT_EQ(host.Driver()->createBuffers(infos, 3, host.Describe().PreferredSize, &callbacks), ASE_OK);
    paramlink.ClearLog();

    const double kOff = -200.0;
    const double kSilent = -std::numeric_limits<double>::infinity();
    const double kHalfPower = 20.0 * std::log10(std::cos(0.25 * 3.14159265358979323846));
    const struct
    {
        const char* name;
        ASIOInputMonitor monitor;
        Levels expected;
    } cases[] = {
        {"centre at unity", {1, 0, 0x20000000, ASIOTrue, 0x3FFFFFFF}, {kHalfPower, kHalfPower, 2}},
        {"off", {1, 0, 0x20000000, ASIOFalse, 0x3FFFFFFF}, {kOff, kOff, 2}},
        // A zero factor is minus infinity dB, not the off state's level.
        {"left at half gain", {0, 0, 0x10000000, ASIOTrue, 0}, {20.0 * std::log10(0.5), kSilent, 5}},
        {"gain 0", {1, 0, 0, ASIOTrue, 0x3FFFFFFF}, {kSilent, kSilent, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASIOInputMonitor monitor = c.monitor;
        EXPECT_EQ(host.Driver()->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
        Levels levels = {};
        ASSERT_TRUE(ReadLevels(paramlink, levels));
        for (const auto& [sent, expected] : {std::pair{levels.Left, c.expected.Left}, {levels.Right, c.expected.Right}})
        {
            if (std::isinf(expected))
            {
                EXPECT_EQ(std::memcmp(&sent, &expected, sizeof sent), 0) << sent;
            }
            else
            {
                EXPECT_NEAR(sent, expected, 1e-6);
            }
        }
        EXPECT_EQ(levels.Channel, c.expected.Channel);
        EXPECT_TRUE(Flag(paramlink, kMonitorFlag0));
        EXPECT_TRUE(Flag(paramlink, kMonitorFlag1));
    }
    // The flags went once, the levels every time.
    EXPECT_EQ(paramlink.Writes(kMonitorFlag0), 1);
    EXPECT_EQ(paramlink.Writes(kMonitorFlag1), 1);
    EXPECT_EQ(paramlink.Writes(kMonitorLevels), 4);

    // A negative gain or pan gives no level at all: refused, and nothing reaches the device.
    for (const auto& [gain, pan] : {std::pair{-0x20000000, 0x3FFFFFFF}, {0x20000000, -0x3FFFFFFF}})
    {
        ASIOInputMonitor monitor = {1, 0, gain, ASIOTrue, pan};
        EXPECT_EQ(host.Driver()->future(kAsioSetInputMonitor, &monitor), ASE_InvalidParameter) << gain << " " << pan;
    }
    Levels last = {};
    ASSERT_TRUE(ReadLevels(paramlink, last));
    EXPECT_EQ(last.Left, kSilent) << "the last accepted levels stay";
    EXPECT_EQ(paramlink.Writes(kMonitorLevels), 4);

    // "All inputs" and entries past the active list name no channel: no levels are sent.
    for (const LONG input : {-1, 80, 1 << 30})
    {
        ASIOInputMonitor monitor = {input, 0, 0x20000000, ASIOTrue, 0};
        EXPECT_EQ(host.Driver()->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
    }
    EXPECT_EQ(paramlink.Writes(kMonitorLevels), 4);

    // Releasing the driver turns monitoring off.
    host.ReleaseDriver();
    EXPECT_FALSE(Flag(paramlink, kMonitorFlag0));
    EXPECT_FALSE(Flag(paramlink, kMonitorFlag1));
}

} // namespace
