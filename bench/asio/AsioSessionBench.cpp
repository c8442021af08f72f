// A whole ASIO host session through the ASIO driver, the kernel driver and the simulated Q6M in
// loop-back: simulated seconds per CPU second, and the buffer-switch thread's CPU time per switch
// (from the driver's wake to the host callback's return, with the half reported done), at 48 and
// 192 kHz with 64- and 256-frame buffers.

#include "machine/Machine.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/support/asio/HostSequence.h"
#include "win32/ModuleLoader.h"

#include <benchmark/benchmark.h>
#include <ctime>

namespace
{

constexpr ULONG kSeconds = 20;

double CpuSeconds(clockid_t clock)
{
    timespec now = {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The loop-back signal, timing the buffer-switch thread between two of its callbacks.
class TimedSignal final : public asiohost::HalfProcessor
{
public:
    explicit TimedSignal(ULONG rate) : m_Signal(rate, 4) {}
    void Process(ULONGLONG firstFrame, ULONG frames, const LONG* const* inputs, ULONG inputCount,
                 LONG* const* outputs, ULONG outputCount) override
    {
        // Thread CPU time leaves out the time this thread spends asleep between callbacks, so a
        // long wait for the next buffer adds nothing.
        const double now = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        // Adds the thread's work since the previous callback ended. The first callback has no
        // earlier reading, and a reading below m_Last is skipped so that the total never shrinks.
        // If the last callback ended at 1000 us, this one starts at 1010 and ends at 1030, the
        // switch adds 10 here and 20 below.
        if (m_Last > 0 && now >= m_Last)
        {
            m_Total += now - m_Last;
            ++m_Count;
        }
        m_Signal.Process(firstFrame, frames, inputs, inputCount, outputs, outputCount);
        m_Last = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        m_Total += m_Last - now;
    }
    // m_Count counts the gaps between callbacks, so a session with fewer than two callbacks
    // reports 0 instead of dividing by zero.
    double PerSwitchUs() const { return m_Count == 0 ? 0 : m_Total / m_Count * 1e6; }

private:
    asiohost::LoopbackSignal m_Signal;
    double m_Last = 0;
    double m_Total = 0;
    ULONGLONG m_Count = 0;
};

void AsioSession(benchmark::State& state)
{
    const auto rate = static_cast<ULONG>(state.range(0));
    const auto frames = static_cast<LONG>(state.range(1));
    double simSeconds = 0;
    double cpuSeconds = 0;
    double switchUs = 0;
    ULONGLONG faults = 0;
    for (auto _ : state)
    {
        sim::Machine::Boot();
        {
            sim::ProductInstall install;
            install.Apply();
            sim::ModuleLoader::Install(u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll",
                                       sim::ProductInstall::BuiltModuleFile("Wavebridge"));
            sim::Q6MSettings settings;
            settings.InputMode = sim::Q6MInputMode::Loopback;
            sim::DriverRig rig(settings);
            rig.WaitForControlFilter();
            asiohost::SequenceOptions options;
            options.LibraryPath = "C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";
            options.Rate = rate;
            options.BufferFrames = frames;
            options.Milliseconds = kSeconds * 1000;
            options.StepMs = 5000;
            asiohost::HostSequence sequence(options);
            TimedSignal timed(rate);
            sequence.Host().SetProcessor(&timed);
            // The process clock covers all threads, and it is read only around Run, which keeps
            // booting, installing and starting the rig out of the cost.
            const double start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const asiohost::SequenceResult r = sequence.Run();
            cpuSeconds += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
            simSeconds += r.StreamedMs / 1000.0;
            // Overwritten by each iteration, whereas the seconds and faults accumulate. The
            // registration below asks for one iteration, so the counters describe the same
            // session.
            switchUs = timed.PerSwitchUs();
            // A session that did not start counts as one fault, so a run that streamed nothing
            // cannot show a fault count of zero.
            faults += r.Stats.RepeatedHalves + r.Stats.PositionErrors + (r.Start == ASE_OK ? 0 : 1);
            rig.Unload();
        }
        // The inner block has ended by now, so the sequence, the rig and the install are destroyed
        // while the machine still exists.
        sim::Machine::Shutdown();
    }
    // For example, 20 streamed seconds that cost 2.5 CPU seconds give 8.
    state.counters["sim_s_per_cpu_s"] = cpuSeconds > 0 ? simSeconds / cpuSeconds : 0;
    state.counters["switch_cpu_us"] = switchUs;
    state.counters["faults"] = static_cast<double>(faults);
}

// The buffers last about 1.33, 5.33, 0.33 and 1.33 ms in this order, so the first and last cases
// switch equally often but differ in frames per switch.
BENCHMARK(AsioSession)
    ->ArgNames({"rate", "frames"})
    ->Args({48000, 64})
    ->Args({48000, 256})
    ->Args({192000, 64})
    ->Args({192000, 256})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
