// The driver under hosts that call it as real hosts sometimes do: out of order, twice, with
// arguments it cannot take, and from inside its own callbacks. One row per call, from a state the
// row names; after it the row says what must hold: the answer, whether the session streams with a
// sample position that matches its buffer size, which channels report active, and that every
// buffer block is freed once the host disposes.

#include "WavebridgeFixture.h"
#include "win32/MMSystem.h"
#include "win32/Win32Process.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{

constexpr LONG kFrames = 512;
constexpr LONG kInputs = 8;
constexpr LONG kOutputs = 4;

// What the host does inside the buffer-switch callback at one chosen switch.
enum class Inside
{
    Nothing,
    Stop,
    Dispose,
    Start,
    Release,
    ReleaseAfterReset, // waits for the loss thread's reset request, then lets the driver go
};

// The host's side of one row. The published callbacks carry no context: they find it here.
struct Script
{
    IASIO* Driver = nullptr;
    LONG TimeInfoAnswer = 1; // what the host answers to kAsioSupportsTimeInfo
    std::atomic<ULONGLONG> Switches{0};
    std::atomic<ULONGLONG> LastPosition{0};
    std::atomic<bool> PositionMismatch{false};
    Inside Action = Inside::Nothing;
    ULONGLONG ActAt = 0;
    std::atomic<bool> Acted{false};
    LONG ActResult = 0;
    DWORD ActMs = 0; // machine time the call inside the callback took
    bool ReleaseOnReset = false; // lets the driver go inside kAsioResetRequest
    std::atomic<bool> ResetSeen{false};
};

Script* g_Script = nullptr;

void Act()
{
    Script& s = *g_Script;
    if (s.Action == Inside::Nothing || s.Switches != s.ActAt)
    {
        return;
    }
    const DWORD before = timeGetTime();
    switch (s.Action)
    {
    case Inside::Stop:
        s.ActResult = s.Driver->stop();
        break;
    case Inside::Dispose:
        s.ActResult = s.Driver->disposeBuffers();
        break;
    case Inside::Start:
        s.ActResult = s.Driver->start();
        break;
    case Inside::Release:
        s.ActResult = static_cast<LONG>(s.Driver->Release());
        s.Driver = nullptr;
        break;
    case Inside::ReleaseAfterReset:
        while (!s.ResetSeen)
        {
            Sleep(1);
        }
        Sleep(5);
        s.ActResult = static_cast<LONG>(s.Driver->Release());
        s.Driver = nullptr;
        break;
    case Inside::Nothing:
        break;
    }
    s.ActMs = timeGetTime() - before;
    s.Acted = true;
}

void Count(ULONGLONG position)
{
    const ULONGLONG n = ++g_Script->Switches;
    g_Script->LastPosition = position;
    if (position != n * kFrames)
    {
        g_Script->PositionMismatch = true;
    }
    Act();
}

void OnSwitch(LONG, ASIOBool)
{
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    g_Script->Driver->getSamplePosition(&position, &stamp);
    Count((static_cast<ULONGLONG>(position.hi) << 32) | position.lo);
}

ASIOTime* OnSwitchTimeInfo(ASIOTime* time, LONG, ASIOBool)
{
    const ASIOSamples& position = time->timeInfo.samplePosition;
    Count((static_cast<ULONGLONG>(position.hi) << 32) | position.lo);
    return nullptr;
}

LONG OnMessage(LONG selector, LONG, void*, double*)
{
    Script& s = *g_Script;
    s.ResetSeen = s.ResetSeen || selector == kAsioResetRequest;
    if (selector == kAsioResetRequest && s.ReleaseOnReset && s.Driver != nullptr)
    {
        s.Driver->Release();
        s.Driver = nullptr;
        s.Acted = true;
        return 1;
    }
    return selector == kAsioSupportsTimeInfo ? s.TimeInfoAnswer : 0;
}

ASIOSampleRate g_RateTold = 0;

void OnRate(ASIOSampleRate rate)
{
    g_RateTold = rate;
}

// The good request the states are built from: every channel at kFrames.
std::vector<ASIOBufferInfo> AllChannels(ASIOBool inputFlag = ASIOTrue)
{
    std::vector<ASIOBufferInfo> infos;
    for (LONG c = 0; c < kInputs; ++c)
    {
        infos.push_back({inputFlag, c, {}});
    }
    for (LONG c = 0; c < kOutputs; ++c)
    {
        infos.push_back({ASIOFalse, c, {}});
    }
    return infos;
}

enum class State
{
    Loaded,      // created, init not called
    Initialised, // init answered true
    Buffers,     // every channel created at kFrames
    Running,     // and started, some switches made
};

struct Session
{
    IASIO* Driver;
    Script& Host;
    ASIOCallbacks& Callbacks;
    std::function<void(LONGLONG)> RunForMs;

    LONG Create(std::vector<ASIOBufferInfo> infos, LONG frames, ASIOCallbacks* callbacks)
    {
        return Driver->createBuffers(infos.data(), static_cast<LONG>(infos.size()), frames, callbacks);
    }
    // Lets the host act inside the next switch but four; answers what its call answered.
    LONG Inside(::Inside action)
    {
        Host.Action = action;
        Host.ActAt = Host.Switches + 4;
        RunForMs(200);
        return Host.Acted ? Host.ActResult : std::numeric_limits<LONG>::min();
    }
};

struct HostileCase
{
    const char* name;
    State state;
    std::function<LONG(Session&)> call;
    LONG expected;
    // After the call: a good create (from no buffers) and a start, then whether switches come with
    // positions one buffer apart, and whether the channels of the good create report active.
    bool createAfter;
    bool startAfter;
    bool streams;
    bool active;
};

// Listed by its name, not its bytes.
void PrintTo(const HostileCase& value, std::ostream* out)
{
    *out << value.name;
}

const HostileCase kCases[] = {
    // A refused call changes nothing: the session streams on at its size and keeps its channels.
    {"RefusedSizeBetweenCreateAndStart", State::Buffers,
     [](Session& s) { return s.Create(AllChannels(), 100, &s.Callbacks); }, ASE_InvalidMode, false, true, true,
     true},
    {"RefusedSizeWhileRunning", State::Running,
     [](Session& s) { return s.Create(AllChannels(), 1024, &s.Callbacks); }, ASE_InvalidMode, false, false, true,
     true},
    {"SizeTheDeviceDoesNotOffer", State::Initialised,
     [](Session& s) { return s.Create(AllChannels(), 100, &s.Callbacks); }, ASE_InvalidParameter, true, true, true,
     true},
    {"SizesNoAllocationHolds", State::Initialised,
     [](Session& s) -> LONG {
         for (const LONG frames : {0, -1, 65537, std::numeric_limits<LONG>::max()})
         {
             if (s.Create(AllChannels(), frames, &s.Callbacks) != ASE_InvalidParameter)
             {
                 return frames;
             }
         }
         return ASE_InvalidParameter;
     },
     ASE_InvalidParameter, true, true, true, true},
    // Buffers that exist are kept: the host may be streaming on them.
    {"SecondCreateWithoutDispose", State::Buffers,
     [](Session& s) { return s.Create(AllChannels(), kFrames, &s.Callbacks); }, ASE_InvalidMode, false, true, true,
     true},
    {"SecondCreateWithIsInputSeven", State::Buffers,
     [](Session& s) { return s.Create(AllChannels(7), kFrames, &s.Callbacks); }, ASE_InvalidMode, false, true, true,
     true},
    {"ChannelOutOfRange", State::Initialised,
     [](Session& s) -> LONG {
         for (const ASIOBufferInfo bad : {ASIOBufferInfo{ASIOTrue, kInputs, {}}, ASIOBufferInfo{ASIOFalse, -1, {}},
                                          ASIOBufferInfo{ASIOFalse, kOutputs, {}}})
         {
             std::vector<ASIOBufferInfo> infos = AllChannels();
             infos.push_back(bad);
             if (s.Create(infos, kFrames, &s.Callbacks) != ASE_InvalidParameter)
             {
                 return bad.channelNum;
             }
         }
         return ASE_InvalidParameter;
     },
     ASE_InvalidParameter, true, true, true, true},
    {"ChannelActivatedTwice", State::Initialised,
     [](Session& s) {
         return s.Create({{ASIOTrue, 1, {}}, {ASIOTrue, 1, {}}}, kFrames, &s.Callbacks);
     },
     ASE_InvalidParameter, true, true, true, true},
    // Callback records the switch thread could not call are refused; a missing record already is
    // at start.
    {"NullBufferSwitch", State::Initialised,
     [](Session& s) {
         s.Host.TimeInfoAnswer = 0;
         ASIOCallbacks callbacks = s.Callbacks;
         callbacks.bufferSwitch = nullptr;
         return s.Create(AllChannels(), kFrames, &callbacks);
     },
     ASE_InvalidParameter, true, true, true, true},
    {"NullBufferSwitchTimeInfo", State::Initialised,
     [](Session& s) {
         ASIOCallbacks callbacks = s.Callbacks;
         callbacks.bufferSwitchTimeInfo = nullptr;
         return s.Create(AllChannels(), kFrames, &callbacks);
     },
     ASE_InvalidParameter, true, true, true, true},
    {"NullCallbacksRecord", State::Initialised,
     [](Session& s) {
         const LONG created = s.Create(AllChannels(), kFrames, nullptr);
         return created == ASE_OK ? s.Driver->start() : created;
     },
     ASE_NotPresent, false, false, false, true},
    // Inside the callback: the driver does not wait for its own thread.
    {"StopInsideTheCallback", State::Running, [](Session& s) { return s.Inside(Inside::Stop); }, ASE_OK, false,
     true, true, true},
    {"DisposeInsideTheCallback", State::Running, [](Session& s) { return s.Inside(Inside::Dispose); }, ASE_OK, true,
     true, true, true},
    {"StartInsideTheCallback", State::Running, [](Session& s) { return s.Inside(Inside::Start); }, ASE_InvalidMode,
     false, false, true, true},
    {"DisposeWhileRunning", State::Running, [](Session& s) { return s.Driver->disposeBuffers(); }, ASE_OK, true,
     true, true, true},
    {"StartTwice", State::Running,
     [](Session& s) {
         s.Host.Switches = 0;
         return s.Driver->start();
     },
     ASE_OK, false, false, true, true},
    // init once it succeeded changes nothing; calls before it are refused.
    {"InitWhileRunning", State::Running, [](Session& s) { return s.Driver->init(nullptr); }, ASIOTrue, false, false,
     true, true},
    {"InitTwice", State::Initialised, [](Session& s) { return s.Driver->init(nullptr); }, ASIOTrue, true, true, true,
     true},
    {"CreateBeforeInit", State::Loaded, [](Session& s) { return s.Create(AllChannels(), kFrames, &s.Callbacks); },
     ASE_InvalidMode, false, false, false, false},
    {"StartBeforeInit", State::Loaded, [](Session& s) { return s.Driver->start(); }, ASE_InvalidMode, false, false,
     false, false},
};

class HostileHost : public asiotest::WavebridgeFixture, public ::testing::WithParamInterface<HostileCase>
{
protected:
    void TearDown() override
    {
        g_Script = nullptr;
        WavebridgeFixture::TearDown();
    }

    // Streams every channel past its first switches, with the script holding the only reference
    // to the driver: what the script does to it is what the host does.
    void StreamHeldOnlyByTheScript(asiohost::AsioHost*& loaded)
    {
        g_Script = &m_Script;
        asiohost::AsioHost& host = LoadedHost();
        loaded = &host;
        IASIO* d = host.Driver();
        d->AddRef();
        host.ReleaseDriver();
        m_Script.Driver = d;
        ASSERT_EQ(d->init(nullptr), ASIOTrue);
        std::vector<ASIOBufferInfo> infos = AllChannels();
        ASSERT_EQ(d->createBuffers(infos.data(), static_cast<LONG>(infos.size()), kFrames, &m_Callbacks), ASE_OK);
        ASSERT_EQ(d->start(), ASE_OK);
        RunForMs(200);
        ASSERT_GT(m_Script.Switches, 10u);
    }

    Script m_Script;
    ASIOCallbacks m_Callbacks = {&OnSwitch, &OnRate, &OnMessage, &OnSwitchTimeInfo};
};

bool AllActive(IASIO* driver, bool expected)
{
    for (const auto& [input, count] : {std::pair{true, kInputs}, {false, kOutputs}})
    {
        for (LONG c = 0; c < count; ++c)
        {
            ASIOChannelInfo info = {};
            info.channel = c;
            info.isInput = input ? ASIOTrue : ASIOFalse;
            if (driver->getChannelInfo(&info) != ASE_OK || (info.isActive == ASIOTrue) != expected)
            {
                return false;
            }
        }
    }
    return true;
}

TEST_P(HostileHost, RefusedOrAcceptedTheSessionStaysWhole)
{
    const HostileCase& c = GetParam();
    g_Script = &m_Script;
    asiohost::AsioHost& host = LoadedHost();
    IASIO* driver = host.Driver();
    m_Script.Driver = driver;
    const LONG heapBefore = sim::HeapBlocksInUse();
    Session session{driver, m_Script, m_Callbacks, [this](LONGLONG ms) { RunForMs(ms); }};
    if (c.state != State::Loaded)
    {
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    }
    if (c.state == State::Buffers || c.state == State::Running)
    {
        ASSERT_EQ(session.Create(AllChannels(), kFrames, &m_Callbacks), ASE_OK);
    }
    if (c.state == State::Running)
    {
        ASSERT_EQ(driver->start(), ASE_OK);
        RunForMs(200);
        ASSERT_GT(m_Script.Switches, 10u);
    }

    EXPECT_EQ(c.call(session), c.expected);
    if (m_Script.Acted && m_Script.Action != Inside::Start)
    {
        EXPECT_EQ(m_Script.ActMs, 0u) << "the call inside the callback waited";
        RunForMs(100);
        EXPECT_EQ(m_Script.Switches, m_Script.ActAt) << "switches after the host stopped inside";
    }

    if (c.createAfter)
    {
        ASSERT_EQ(session.Create(AllChannels(), kFrames, &m_Callbacks), ASE_OK);
    }
    if (c.startAfter)
    {
        m_Script.Switches = 0;
        m_Script.PositionMismatch = false;
        ASSERT_EQ(driver->start(), ASE_OK);
    }
    const ULONGLONG before = m_Script.Switches;
    RunForMs(200);
    if (c.streams)
    {
        EXPECT_GT(m_Script.Switches, before + 10);
        EXPECT_FALSE(m_Script.PositionMismatch)
            << "position " << m_Script.LastPosition << " after " << m_Script.Switches << " switches of " << kFrames;
    }
    else
    {
        EXPECT_EQ(m_Script.Switches, before);
    }
    EXPECT_TRUE(AllActive(driver, c.active));

    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(sim::HeapBlocksInUse(), heapBefore) << "buffer blocks left after dispose";
    EXPECT_EQ(host.Unload(), S_OK);
    EXPECT_EQ(sim::TimerPeriodRequests(), 0) << "a buffer-switch thread still runs";
}

INSTANTIATE_TEST_SUITE_P(Calls, HostileHost, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using HostileQueries = HostileHost;

// Answers that need no session: out-arguments the host leaves null, selectors and rates the
// driver does not know. None may crash or write where it was not asked to.
TEST_F(HostileQueries, NullArgumentsUnknownSelectorsAndRatesAreAnsweredSafely)
{
    asiohost::AsioHost& host = LoadedHost();
    IASIO* d = host.Driver();
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASIOSampleRate before = 0;
    ASSERT_EQ(d->getSampleRate(&before), ASE_OK);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        std::function<LONG()> call;
        LONG expected;
    } cases[] = {
        {"getChannels(null, null)", [&] { return d->getChannels(nullptr, nullptr); }, ASE_OK},
        {"getLatencies(null, null)", [&] { return d->getLatencies(nullptr, nullptr); }, ASE_OK},
        {"getBufferSize(null x4)", [&] { return d->getBufferSize(nullptr, nullptr, nullptr, nullptr); }, ASE_OK},
        {"getSampleRate(null)", [&] { return d->getSampleRate(nullptr); }, ASE_OK},
        {"getSamplePosition(null, null)", [&] { return d->getSamplePosition(nullptr, nullptr); }, ASE_OK},
        {"getChannelInfo(null)", [&] { return d->getChannelInfo(nullptr); }, ASE_InvalidParameter},
        {"getClockSources(null, null)", [&] { return d->getClockSources(nullptr, nullptr); }, ASE_OK},
        {"future(SetInputMonitor, null)", [&] { return d->future(kAsioSetInputMonitor, nullptr); }, ASE_SUCCESS},
        {"future(-1)", [&] { return d->future(-1, nullptr); }, ASE_NotPresent},
        {"future(0x7fffffff)", [&] { return d->future(0x7fffffff, nullptr); }, ASE_NotPresent},
        {"future(kAsioGetInputMeter)", [&] { return d->future(kAsioGetInputMeter, nullptr); }, ASE_NotPresent},
        {"canSampleRate(0)", [&] { return d->canSampleRate(0); }, ASE_NoClock},
        {"canSampleRate(-1)", [&] { return d->canSampleRate(-1); }, ASE_NoClock},
        {"canSampleRate(NaN)", [&] { return d->canSampleRate(nan); }, ASE_NoClock},
        {"canSampleRate(1e12)", [&] { return d->canSampleRate(1e12); }, ASE_NoClock},
        {"setSampleRate(NaN)", [&] { return d->setSampleRate(nan); }, ASE_NoClock},
        {"setSampleRate(1e12)", [&] { return d->setSampleRate(1e12); }, ASE_NoClock},
        {"setClockSource(-1)", [&] { return d->setClockSource(-1); }, ASE_NotPresent},
        {"outputReady before start", [&] { return d->outputReady(); }, ASE_OK},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
    ASIOSampleRate rate = 0;
    ASSERT_EQ(d->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, before) << "a refused rate changed the device";
}

// The device runs at whole rates. A fractional rate is taken by its whole part, as the device is
// set, and the host is told the rate the device runs at, not the one it asked for.
TEST_F(HostileQueries, AFractionalRateRunsAndIsReportedAsItsWholePart)
{
    g_Script = &m_Script;
    asiohost::AsioHost& host = LoadedHost();
    IASIO* d = host.Driver();
    m_Script.Driver = d;
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASIOSampleRate before = 0;
    ASSERT_EQ(d->getSampleRate(&before), ASE_OK);
    std::vector<ASIOBufferInfo> infos = AllChannels();
    ASSERT_EQ(d->createBuffers(infos.data(), static_cast<LONG>(infos.size()), kFrames, &m_Callbacks), ASE_OK);
    g_RateTold = 0;
    EXPECT_EQ(d->canSampleRate(96000.7), ASE_OK);
    EXPECT_EQ(d->setSampleRate(96000.7), ASE_OK);
    EXPECT_EQ(g_RateTold, 96000.0);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(d->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 96000.0);
    EXPECT_EQ(d->disposeBuffers(), ASE_OK);
    EXPECT_EQ(d->setSampleRate(before), ASE_OK);
}

using HostileLoss = HostileHost;

// A host that lets the driver go at once when an unplug makes the driver's loss thread ask it for a
// reset: the driver ends on that thread, and nothing of it runs or stays behind.
TEST_F(HostileLoss, ReleasedInsideTheResetRequestOfAnUnplug)
{
    asiohost::AsioHost* host = nullptr;
    ASSERT_NO_FATAL_FAILURE(StreamHeldOnlyByTheScript(host));
    m_Script.ReleaseOnReset = true;
    Rig().Unplug();
    RunForMs(200);
    EXPECT_TRUE(m_Script.Acted) << "no reset request reached the host";
    const ULONGLONG switches = m_Script.Switches;
    RunForMs(100);
    EXPECT_EQ(m_Script.Switches, switches);
    EXPECT_EQ(host->Unload(), S_OK) << "the driver object outlived its last reference";
    EXPECT_EQ(sim::TimerPeriodRequests(), 0) << "a buffer-switch thread still runs";
}

// The host lets the driver go inside a buffer switch that is still running when the loss thread,
// after its reset request, stops the stream: neither thread may wait for the other for good.
TEST_F(HostileLoss, ReleasedInsideASwitchWhileTheLossThreadStopsTheStream)
{
    asiohost::AsioHost* host = nullptr;
    ASSERT_NO_FATAL_FAILURE(StreamHeldOnlyByTheScript(host));
    m_Script.Action = Inside::ReleaseAfterReset;
    m_Script.ActAt = m_Script.Switches + 2;
    RunForMs(100);
    Rig().Unplug();
    RunForMs(2000);
    EXPECT_TRUE(m_Script.Acted) << "the host's release inside the switch never returned";
    EXPECT_EQ(host->Unload(), S_OK) << "the driver object outlived its last reference";
    EXPECT_EQ(sim::TimerPeriodRequests(), 0) << "a buffer-switch thread still runs";
}

} // namespace
