// What the driver and the host hand each other around a buffer switch: one release of each half to
// the kernel driver, whichever thread of the host says the output is ready, and the time
// information's change flags, which a change made while the host is inside its callback must
// still reach it with.

#include "WavebridgeFixture.h"
#include "streamdriver/interface/ControlFilterInterface.h"
#include "tests/support/PropertyRequestCounter.h"

#include <atomic>
#include <ostream>

namespace
{

using asiohost::OutputReadyCaller;

struct OutputReadyCase
{
    const char* name;
    OutputReadyCaller caller;
};

// Listed by its name, not its bytes.
void PrintTo(const OutputReadyCase& value, std::ostream* out)
{
    *out << value.name;
}

class ReleasePerHalf : public asiotest::WavebridgeFixture,
                       public ::testing::WithParamInterface<OutputReadyCase>
{
};

// The kernel driver takes each release for the next half in turn: one release too many or too few
// leaves it out of step with the halves the host fills.
TEST_P(ReleasePerHalf, EachSwitchedHalfIsReleasedOnce)
{
    const OutputReadyCase& c = GetParam();
    sim::PropertyRequestCounter releases(Rig().Driver(), ControlInterface::KSPROPSETID_AsioClient,
                                         ControlInterface::KSPROPERTY_ASIOCLIENT_BUFFER_DONE,
                                         KSPROPERTY_TYPE_SET);
    asiohost::HostOptions options;
    options.CallOutputReady = c.caller;
    asiohost::LoopbackSignal signal(48000, 4);
    asiohost::AsioHost& host = StreamingHost(&signal, 256, options);
    RunForMs(1000);
    const ULONGLONG switches = host.Stats().Switches;
    ASSERT_GT(switches, 150u);
    EXPECT_EQ(host.OutputReadyCalls(), c.caller == OutputReadyCaller::None ? 0u : switches);
    EXPECT_EQ(releases.Count(), switches);
    EXPECT_EQ(host.Stats().RepeatedHalves, 0u);
    EXPECT_EQ(signal.Result().LoopFaults, 0u);
    EXPECT_EQ(signal.Result().GeneratorFaults, 0u);
    EXPECT_GT(signal.Result().TaggedFrames, 3u * 40000u);
    EXPECT_EQ(host.Stop(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(HostOutputReady, ReleasePerHalf,
                         ::testing::Values(OutputReadyCase{"NeverCalled", OutputReadyCaller::None},
                                           OutputReadyCase{"InsideTheCallback",
                                                           OutputReadyCaller::BufferSwitch},
                                           OutputReadyCase{"FromTheHostsWorker", OutputReadyCaller::Worker}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the host inside one switch's callback while another thread of the host makes a change
// through the driver, as a host's user-interface thread may at any moment.
class ChangeInsideSwitch final : public asiohost::HalfProcessor
{
public:
    using Change = ASIOError (*)(IASIO* driver);

    ChangeInsideSwitch(ULONG atSwitch, Change change)
        : m_At(atSwitch), m_Change(change), m_Inside(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_Done(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_Thread(CreateThread(nullptr, 0, &ChangeInsideSwitch::Changer, this, 0, nullptr))
    {
    }
    ~ChangeInsideSwitch()
    {
        m_Quit = true;
        SetEvent(m_Inside);
        WaitForSingleObject(m_Thread, INFINITE);
        for (HANDLE handle : {m_Thread, m_Inside, m_Done})
        {
            CloseHandle(handle);
        }
    }
    ChangeInsideSwitch(const ChangeInsideSwitch&) = delete;
    ChangeInsideSwitch& operator=(const ChangeInsideSwitch&) = delete;

    void SetDriver(IASIO* driver) { m_Driver = driver; }
    ASIOError Result() const { return m_Result; }

    void Process(ULONGLONG, ULONG, const LONG* const*, ULONG, LONG* const*, ULONG) override
    {
        if (++m_Switches == m_At)
        {
            SetEvent(m_Inside);
            WaitForSingleObject(m_Done, INFINITE);
        }
    }

private:
    static DWORD WINAPI Changer(LPVOID context)
    {
        auto* self = static_cast<ChangeInsideSwitch*>(context);
        WaitForSingleObject(self->m_Inside, INFINITE);
        if (!self->m_Quit)
        {
            self->m_Result = self->m_Change(self->m_Driver);
            SetEvent(self->m_Done);
        }
        return 0;
    }

    ULONG m_At;
    Change m_Change;
    IASIO* m_Driver = nullptr;
    ULONG m_Switches = 0;
    std::atomic<bool> m_Quit{false};
    std::atomic<ASIOError> m_Result{ASE_NotPresent};
    HANDLE m_Inside;
    HANDLE m_Done;
    HANDLE m_Thread;
};

struct ChangeCase
{
    const char* name;
    ChangeInsideSwitch::Change change;
    ULONGLONG rateFlags;
    ULONGLONG clockFlags;
};

using TimeInfoFlags = asiotest::WavebridgeFixture;

TEST_F(TimeInfoFlags, AChangeMadeWhileTheHostIsInsideItsCallbackShowsInTheNextOne)
{
    constexpr ULONG kAt = 20;
    const ChangeCase cases[] = {
        {"sample rate", [](IASIO* driver) { return driver->setSampleRate(96000); }, 1, 0},
        {"clock source", [](IASIO* driver) { return driver->setClockSource(0); }, 0, 1},
    };
    for (const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChangeInsideSwitch processor(kAt, c.change);
        // The preferred size: the host reads the clock sources before it may pick one.
        asiohost::AsioHost& host = StreamingHost(&processor);
        processor.SetDriver(host.Driver());
        RunForMs(500);
        ASSERT_GT(host.Stats().Switches, kAt + 1);
        EXPECT_EQ(processor.Result(), ASE_OK);
        EXPECT_EQ(host.Stats().RateChangedFlags, c.rateFlags);
        EXPECT_EQ(host.Stats().ClockChangedFlags, c.clockFlags);
        EXPECT_EQ(host.Stats().LastChangeSwitch, kAt + 1);
        EXPECT_EQ(host.Stop(), ASE_OK);
        ReleaseHost();
    }
}

} // namespace
