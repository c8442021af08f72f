// The driver's own threads (buffer switch, device loss, Paramlink's callback) against the host's
// calls around device loss and teardown, with the machine interleaving threads by seed: each
// scenario runs under many seeds and must end without a crash, a hang, a leaked block or handle,
// or a verifier finding. A seed that once found a race stays in the list of its scenario.

#include "WavebridgeFixture.h"
#include "asio/asio.h"
#include "machine/Scheduler.h"
#include "win32/Win32Process.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

constexpr LONG kFrames = 256;

// Counts the switches; at one chosen switch runs the host's action inside the callback.
class ActingProcessor final : public asiohost::HalfProcessor
{
public:
    void Process(ULONGLONG, ULONG, const LONG* const*, ULONG, LONG* const*, ULONG) override
    {
        if (++m_Switches == ActAt && Action)
        {
            Action();
        }
    }
    ULONG Switches() const { return m_Switches; }

    ULONG ActAt = 0;
    std::function<void()> Action;

private:
    std::atomic<ULONG> m_Switches{0};
};

class InterleavedTeardown;

struct Scenario
{
    const char* name;
    void (*run)(InterleavedTeardown& t);
};

class InterleavedTeardown : public asiotest::WavebridgeFixture,
                            public ::testing::WithParamInterface<std::tuple<Scenario, ULONGLONG>>
{
public:
    void SetUp() override
    {
        WavebridgeFixture::SetUp();
        m_HeapBefore = sim::HeapBlocksInUse();
        TheMachine().GetScheduler().InterleaveBySeed(std::get<1>(GetParam()));
    }

    asiohost::AsioHost& Streaming()
    {
        asiohost::AsioHost& host = StreamingHost(&Processor, kFrames);
        // The kernel stream starts some 50 ms after start.
        RunForMs(100);
        EXPECT_GT(Processor.Switches(), 0u);
        return host;
    }
    // The device gone for good from the driver's point of view: unplugged and its loss handled.
    void Replug()
    {
        ASSERT_EQ(Rig().Plug(), STATUS_SUCCESS);
        ASSERT_TRUE(Rig().WaitForControlFilter());
    }
    void Run(LONGLONG ms) { RunForMs(ms); }
    void Release() { ReleaseHost(); }
    void CheckNothingLeft()
    {
        ReleaseHost();
        RunForMs(50);
        EXPECT_EQ(sim::HeapBlocksInUse(), m_HeapBefore) << "blocks of the process heap left";
    }
    using WavebridgeFixture::LoadedHost;
    using WavebridgeFixture::Rig;

    ActingProcessor Processor;

private:
    LONG m_HeapBefore = 0;
};

const Scenario kScenarios[] = {
    // The loss thread stops the stream and closes the devices while the host lets the driver go.
    {"UnplugDuringRelease",
     [](InterleavedTeardown& t) {
         t.Streaming();
         t.Rig().Unplug();
         t.Release();
         t.Run(200);
     }},
    // The host's stop and dispose against the loss thread's stop.
    {"UnplugDuringStop",
     [](InterleavedTeardown& t) {
         asiohost::AsioHost& host = t.Streaming();
         t.Rig().Unplug();
         host.Stop();
         host.DisposeBuffers();
         t.Run(200);
     }},
    // The device comes back (Paramlink reports it and the driver reopens it and asks for a reset)
    // while the host releases the driver.
    {"ParamlinkReportDuringRelease",
     [](InterleavedTeardown& t) {
         asiohost::AsioHost& host = t.Streaming();
         t.Rig().Unplug();
         t.Run(100);
         host.DisposeBuffers();
         t.Replug();
         t.Release();
         t.Run(200);
     }},
    // Buffers disposed from inside the host's own callback.
    {"DisposeInsideTheCallback",
     [](InterleavedTeardown& t) {
         asiohost::AsioHost& host = t.Streaming();
         IASIO* driver = host.Driver();
         t.Processor.ActAt = t.Processor.Switches() + 3;
         t.Processor.Action = [driver] { driver->disposeBuffers(); };
         t.Run(100);
         EXPECT_EQ(host.Stop(), ASE_OK);
     }},
    // The host lets its last reference go inside the buffer-switch callback.
    {"ReleaseInsideTheCallback",
     [](InterleavedTeardown& t) {
         asiohost::AsioHost& host = t.Streaming();
         IASIO* driver = host.Driver();
         driver->AddRef();
         host.ReleaseDriver();
         t.Processor.ActAt = t.Processor.Switches() + 3;
         t.Processor.Action = [driver] { driver->Release(); };
         t.Run(100);
     }},
    // A new driver's discovery while Paramlink reports the device arriving.
    {"DiscoveryAgainstReopen",
     [](InterleavedTeardown& t) {
         t.Streaming();
         t.Rig().Unplug();
         t.Run(100);
         t.Release();
         ASSERT_EQ(t.Rig().Plug(), STATUS_SUCCESS);
         asiohost::AsioHost& host = t.LoadedHost();
         t.Run(200);
         if (host.Init())
         {
             LONG inputs = 0;
             LONG outputs = 0;
             EXPECT_EQ(host.Driver()->getChannels(&inputs, &outputs), ASE_OK);
             EXPECT_LE(inputs, 8) << "a device counted twice";
             EXPECT_LE(outputs, 4);
         }
     }},
};

// Listed by its name, not its bytes.
void PrintTo(const Scenario& value, std::ostream* out)
{
    *out << value.name;
}

TEST_P(InterleavedTeardown, EndsWithoutCrashHangOrLeak)
{
    std::get<0>(GetParam()).run(*this);
    CheckNothingLeft();
}

// A few dozen seeds in every run; the long label runs a thousand (Q6M_INTERLEAVE_SEEDS).
ULONGLONG SeedCount()
{
    const char* text = std::getenv("Q6M_INTERLEAVE_SEEDS");
    const ULONGLONG count = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    return count != 0 ? count : 24;
}

// Seeds that found a race: 14 the loss thread running on in a driver being destroyed, 30 the same
// thread leaving its own handle to nobody who waited for it.
const std::tuple<Scenario, ULONGLONG> kFound[] = {{kScenarios[0], 14}, {kScenarios[0], 30}};

INSTANTIATE_TEST_SUITE_P(Found, InterleavedTeardown, ::testing::ValuesIn(kFound),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Seeds, InterleavedTeardown,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::Range<ULONGLONG>(1, SeedCount() + 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
