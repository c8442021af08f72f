// The main job: an ASIO host on the simulated machine. Boots the machine, runs the install step,
// plugs the simulated Q6M in loop-back, loads the ASIO driver with LoadLibrary and reaches it
// through its class factory, walks the host sequence, plays a known signal, records the inputs and
// reports what the driver said next to what the host measured. Exit 0 when every check passes,
// 1 when one fails or the report cannot be written, 2 for bad arguments.

#include "Report.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/support/asio/HostSequence.h"
#include "usb/q6m/Q6MAudio.h"
#include "win32/ModuleLoader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr LONG kMaxPpm = 1000;
constexpr long kMaxSeconds = 3600;
constexpr ULONGLONG kMaxWavBytes = 1ull << 30;
constexpr char16_t kWavebridgePath[] = u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";

struct Options
{
    long Seconds = 10;
    ULONG Rate = 48000;
    LONG BufferFrames = 0; // 0: the driver's preferred size
    LONG Ppm = 0;
    bool Feedback = false;
    bool RealTime = false;
    std::string Wav;
    double UnplugAt = -1;
};

void Usage(std::ostream& out)
{
    out << "usage: q6m-demo [--seconds N] [--rate HZ] [--buffer FRAMES] [--ppm OFFSET] [--feedback]\n"
           "                [--realtime] [--wav FILE] [--unplug-at SECONDS]\n"
           "  --seconds N       simulated seconds to stream (1-"
        << kMaxSeconds
        << ", default 10)\n"
           "  --rate HZ         44100, 48000, 88200, 96000, 176400 or 192000 (default 48000)\n"
           "  --buffer FRAMES   ASIO buffer size, one the driver offers (default: its preferred size)\n"
           "  --ppm OFFSET      device clock offset in ppm (-"
        << kMaxPpm << " to " << kMaxPpm
        << ", default 0)\n"
           "  --feedback        the device variant with an explicit feedback endpoint\n"
           "  --realtime        run at wall-clock pace and report buffer-switch lateness\n"
           "  --wav FILE        write the recorded inputs as a 32-bit PCM WAV file\n"
           "  --unplug-at S     pull the device after S seconds and plug it back in\n";
}

bool ParseLong(const char* text, long low, long high, long& value)
{
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
    {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseSeconds(const char* text, double& value)
{
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(parsed > 0) || parsed > kMaxSeconds)
    {
        return false;
    }
    value = parsed;
    return true;
}

bool KnownRate(long rate)
{
    return std::find(std::begin(sim::kQ6MRates), std::end(sim::kQ6MRates), static_cast<ULONG>(rate)) !=
           std::end(sim::kQ6MRates);
}

// 0: parsed; 1: help printed; 2: bad arguments (said once on stderr).
int ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        bool ok = true;
        if (arg == "--help" || arg == "-h")
        {
            Usage(std::cout);
            return 1;
        }
        if (arg == "--realtime" || arg == "--feedback")
        {
            (arg == "--realtime" ? options.RealTime : options.Feedback) = true;
            continue;
        }
        const bool known = arg == "--seconds" || arg == "--rate" || arg == "--buffer" || arg == "--ppm" ||
                           arg == "--wav" || arg == "--unplug-at";
        if (!known)
        {
            std::cerr << "q6m-demo: unknown option '" << arg << "'\n";
            Usage(std::cerr);
            return 2;
        }
        if (value == nullptr)
        {
            std::cerr << "q6m-demo: " << arg << " needs a value\n";
            return 2;
        }
        ++i;
        if (arg == "--seconds")
        {
            ok = ParseLong(value, 1, kMaxSeconds, number);
            options.Seconds = number;
        }
        else if (arg == "--rate")
        {
            ok = ParseLong(value, 1, 1000000, number) && KnownRate(number);
            options.Rate = static_cast<ULONG>(number);
        }
        else if (arg == "--buffer")
        {
            ok = ParseLong(value, 1, 1 << 16, number);
            options.BufferFrames = static_cast<LONG>(number);
        }
        else if (arg == "--ppm")
        {
            ok = ParseLong(value, -kMaxPpm, kMaxPpm, number);
            options.Ppm = static_cast<LONG>(number);
        }
        else if (arg == "--wav")
        {
            ok = *value != '\0';
            options.Wav = value;
        }
        else
        {
            ok = ParseSeconds(value, options.UnplugAt);
        }
        if (!ok)
        {
            std::cerr << "q6m-demo: bad value '" << value << "' for " << arg << "\n";
            return 2;
        }
    }
    if (options.UnplugAt >= options.Seconds)
    {
        std::cerr << "q6m-demo: --unplug-at must come before the end (--seconds " << options.Seconds << ")\n";
        return 2;
    }
    const ULONGLONG wavBytes = static_cast<ULONGLONG>(options.Seconds) * options.Rate * 4 * 32;
    if (!options.Wav.empty() && wavBytes > kMaxWavBytes)
    {
        std::cerr << "q6m-demo: --wav keeps the inputs in memory; at most "
                  << kMaxWavBytes / (static_cast<ULONGLONG>(options.Rate) * 4 * 32) << " s at "
                  << options.Rate << " Hz\n";
        return 2;
    }
    return 0;
}

double CpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

std::string Frames(double frames, ULONG rate)
{
    return demo::Report::Format("%.0f frames = %.3f ms", frames, frames * 1000.0 / rate);
}

// The buffer size the driver offers: within its limits, on its granularity (-1: powers of two).
bool Offered(const asiohost::DriverDescription& d, LONG frames)
{
    if (frames < d.MinSize || frames > d.MaxSize)
    {
        return false;
    }
    if (d.Granularity == -1)
    {
        return (frames & (frames - 1)) == 0;
    }
    return d.Granularity <= 0 ? frames == d.PreferredSize : (frames - d.MinSize) % d.Granularity == 0;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
    {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void DescribeDriver(const asiohost::SequenceResult& r, demo::Report& report)
{
    const asiohost::DriverDescription& d = r.Description;
    report.Section("Driver (as the host sees it)");
    report.Line("name", d.Name);
    report.Line("version", std::to_string(d.Version));
    report.Line("channels (in / out)", std::to_string(d.Inputs) + " / " + std::to_string(d.Outputs));
    std::string names;
    for (std::size_t i = 0; i < d.InputNames.size(); ++i)
    {
        names += (i == 0 ? "" : ", ") + d.InputNames[i];
    }
    report.Line("input names", names);
    names.clear();
    for (std::size_t i = 0; i < d.OutputNames.size(); ++i)
    {
        names += (i == 0 ? "" : ", ") + d.OutputNames[i];
    }
    report.Line("output names", names);
    report.Line(
        "buffer sizes (min / max / preferred / granularity)",
        demo::Report::Format("%d / %d / %d / %d", d.MinSize, d.MaxSize, d.PreferredSize, d.Granularity));
    std::string clocks;
    for (const ASIOClockSource& clock : d.Clocks)
    {
        clocks += (clocks.empty() ? "" : ", ") +
                  std::string(clock.name, strnlen(clock.name, sizeof clock.name)) +
                  (clock.isCurrentSource == ASIOTrue ? " (current)" : "");
    }
    report.Line("clock sources", clocks);
}

struct RunFigures
{
    double SimSeconds = 0;
    double WallSeconds = 0;
    double CpuSeconds = 0;
};

void Stream(const Options& options, const asiohost::SequenceResult& r, asiohost::HostSequence& sequence,
            sim::DriverRig& rig, const RunFigures& figures, demo::Report& report)
{
    const asiohost::DriverDescription& d = r.Description;
    const asiohost::LoopbackResult& loop = sequence.Signal().Result();
    const ULONG rate = options.Rate;
    report.Section("Streaming (" + std::to_string(r.BufferFrames) + "-frame buffers at " +
                   std::to_string(rate) + " Hz, loop-back)");
    report.Line("device clock offset", demo::Report::Format("%+d ppm (set)%s", options.Ppm,
                                                            options.Feedback ? ", explicit feedback" : ""));
    report.Line("reported latency (in / out)",
                Frames(d.InputLatency, rate) + " / " + Frames(d.OutputLatency, rate));
    const double reported = static_cast<double>(d.InputLatency) + d.OutputLatency;
    report.Line("reported in + out", Frames(reported, rate));
    if (loop.RoundTripFrames >= 0)
    {
        const auto measured = static_cast<double>(loop.RoundTripFrames);
        report.Line("measured round trip (impulse)", Frames(measured, rate));
        report.Line("measured - reported",
                    demo::Report::Format("%+.0f frames = %+.3f ms", measured - reported,
                                         (measured - reported) * 1000.0 / rate));
    }
    report.Line("buffer switches", demo::Report::Format("%llu (about %llu expected)",
                                                        static_cast<unsigned long long>(r.Switches),
                                                        static_cast<unsigned long long>(r.ExpectedSwitches)));
    report.Line("repeated halves / position errors",
                std::to_string(r.Stats.RepeatedHalves) + " / " + std::to_string(r.Stats.PositionErrors));
    report.Line("time-stamp / time-info flag errors",
                std::to_string(r.Stats.TimeStampErrors) + " / " + std::to_string(r.Stats.FlagErrors));
    report.Line("input frames checked", std::to_string(loop.Frames));
    report.Line("impulses found", std::to_string(loop.Impulses));
    report.Line("simulated time",
                demo::Report::Format("%.3f s in %.3f s wall = %.1f x%s", figures.SimSeconds,
                                     figures.WallSeconds,
                                     figures.WallSeconds > 0 ? figures.SimSeconds / figures.WallSeconds : 0.0,
                                     options.RealTime ? " (realtime)" : ""));
    report.Line("CPU per simulated second",
                demo::Report::Format("%.1f ms", figures.SimSeconds > 0
                                                    ? figures.CpuSeconds * 1000.0 / figures.SimSeconds
                                                    : 0.0));
    if (options.RealTime)
    {
        const std::vector<double>& late = r.Stats.LatenessUs;
        report.Line("switch lateness p50 / p99 / max",
                    demo::Report::Format("%.0f / %.0f / %.0f us", Percentile(late, 0.5),
                                         Percentile(late, 0.99),
                                         late.empty() ? 0.0 : *std::max_element(late.begin(), late.end())));
    }

    const ULONGLONG expected = r.ExpectedSwitches;
    // The stream starts some 50 ms after IASIO::start; the device's clock may be off by up to kMaxPpm.
    const ULONGLONG slack =
        4 + expected * 2 * kMaxPpm / 1000000 + rate / 10 / static_cast<ULONG>(r.BufferFrames);
    report.Check("buffer switches for the whole run",
                 r.Switches + slack >= expected && r.Switches <= expected + slack,
                 std::to_string(r.Switches));
    report.Check("no half missed or repeated",
                 r.Stats.RepeatedHalves == 0 && r.Stats.PositionErrors == 0 && loop.GeneratorFaults == 0,
                 std::to_string(loop.GeneratorFaults) + " counter gaps");
    report.Check("sample positions and time stamps consistent",
                 r.Stats.TimeStampErrors == 0 && r.Stats.FlagErrors == 0 && r.Stats.TimeInfoCalls);
    report.Check("loop-back intact", loop.TaggedFrames > 0 && loop.LoopFaults == 0,
                 std::to_string(loop.LoopFaults) + " bad samples");
    report.Check("impulse found at one round trip", loop.RoundTripFrames >= 0 && loop.ImpulseFaults == 0,
                 std::to_string(loop.ImpulseFaults) + " off");
    report.Check("no device under/overruns", rig.HasDevice() && rig.Q6M().Audio().LoopbackUnderruns() == 0 &&
                                                 rig.Q6M().Audio().LoopbackOverruns() == 0 &&
                                                 rig.Q6M().Audio().InFramesLost() == 0);
}

int Run(const Options& options)
{
    demo::Report report;
    sim::MachineConfig config;
    config.RealTime = options.RealTime;
    sim::Machine& machine = sim::Machine::Boot(config);
    bool reportWritten = false;
    {
        sim::ProductInstall install;
        install.Apply();
        sim::ModuleLoader::Install(kWavebridgePath, sim::ProductInstall::BuiltModuleFile("Wavebridge"));
        sim::Q6MSettings settings;
        settings.RateOffsetPpm = options.Ppm;
        settings.InputMode = sim::Q6MInputMode::Loopback;
        settings.ExplicitFeedback = options.Feedback;
        sim::DriverRig rig(settings);
        report.Section("Machine");
        report.Check("kernel driver loaded and device started", NT_SUCCESS(rig.LoadStatus()) &&
                                                                    NT_SUCCESS(rig.StartStatus()) &&
                                                                    rig.WaitForControlFilter());

        asiohost::SequenceOptions sequenceOptions;
        sequenceOptions.LibraryPath = "C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";
        sequenceOptions.Rate = options.Rate;
        sequenceOptions.BufferFrames = options.BufferFrames;
        sequenceOptions.Milliseconds = static_cast<ULONG>(options.Seconds * 1000);
        sequenceOptions.Host.MeasureLateness = options.RealTime;
        sequenceOptions.RecordFrames =
            options.Wav.empty() ? 0 : static_cast<ULONGLONG>(options.Seconds) * options.Rate;
        if (options.UnplugAt > 0)
        {
            sequenceOptions.UnplugAtMs = static_cast<LONGLONG>(options.UnplugAt * 1000);
            sequenceOptions.Unplug = [&rig] { rig.Unplug(); };
            sequenceOptions.Replug = [&rig] { return NT_SUCCESS(rig.Plug()) && rig.WaitForControlFilter(); };
        }
        const bool terminal = isatty(STDERR_FILENO) != 0;
        if (terminal)
        {
            sequenceOptions.Progress = [&options](ULONG doneMs) {
                std::cerr << "\rstreaming " << doneMs / 1000.0 << " / " << options.Seconds
                          << " s simulated   " << std::flush;
            };
        }

        asiohost::HostSequence sequence(sequenceOptions);
        const double cpuStart = CpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        const LONGLONG simStart = machine.Now();
        // The host walks the sequence; a buffer size the driver does not offer is refused first.
        asiohost::SequenceResult r;
        if (options.BufferFrames > 0)
        {
            asiohost::AsioHost probe;
            if (SUCCEEDED(probe.Load(sequenceOptions.LibraryPath.c_str())) && probe.Init() &&
                !Offered(probe.Describe(), options.BufferFrames))
            {
                const asiohost::DriverDescription d = probe.Describe();
                std::cerr << "q6m-demo: the driver offers buffer sizes " << d.MinSize << " to " << d.MaxSize
                          << (d.Granularity == -1 ? " (powers of two)"
                                                  : " in steps of " + std::to_string(d.Granularity))
                          << ", not " << options.BufferFrames << "\n";
                probe.Unload();
                rig.Unload();
                sim::Machine::Shutdown();
                return 2;
            }
        }
        r = sequence.Run();
        if (terminal)
        {
            std::cerr << "\r" << std::string(48, ' ') << "\r" << std::flush;
        }
        RunFigures figures;
        figures.CpuSeconds = CpuSeconds() - cpuStart;
        figures.WallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        figures.SimSeconds = static_cast<double>(machine.Now() - simStart) / sim::kTicksPerSecond;

        report.Section("Host sequence");
        report.Check("driver created through its class factory", SUCCEEDED(r.LoadResult),
                     demo::Report::Format("0x%08X", static_cast<unsigned>(r.LoadResult)));
        report.Check("init", r.Initialised, r.InitError);
        if (r.Initialised)
        {
            report.Check("sample rate set", r.SetRate == ASE_OK && r.RateAfter == options.Rate,
                         demo::Report::Format("%.0f Hz", r.RateAfter));
            report.Check("buffers created for every channel and started",
                         r.Create == ASE_OK && r.Start == ASE_OK,
                         demo::Report::Format("createBuffers %d, start %d", r.Create, r.Start));
            DescribeDriver(r, report);
            Stream(options, r, sequence, rig, figures, report);
            if (options.UnplugAt > 0)
            {
                report.Section("Device loss");
                report.Line("unplugged at", demo::Report::Format("%.3f s", options.UnplugAt));
                report.Check("reset request reached the host", r.ResetRequests > 0,
                             std::to_string(r.ResetRequests) + " kAsioResetRequest");
                report.Check("host re-initialised and streams again", r.Restarts > 0 && r.StreamingAfterReset,
                             std::to_string(r.Stats.Switches) + " switches after the replug");
            }
            report.Section("Stop");
            report.Check("stop and disposeBuffers", r.Stop == ASE_OK && r.Dispose == ASE_OK);
        }
        report.Check("library may unload after the release", r.CanUnload == S_OK);
        if (!options.Wav.empty())
        {
            report.Check("recorded inputs written to " + options.Wav,
                         sequence.Signal().WriteWav(options.Wav));
        }
        const std::string leaks = rig.Unload();
        report.Section("Unload");
        report.Check("verifier clean at driver unload", leaks.empty(), leaks);
        const std::string handles = sim::DriverRig::OpenUserHandles();
        report.Check("no user handles left open", handles.empty(), handles);
    }
    sim::Machine::Shutdown();
    report.Print(std::cout);
    std::cout.flush();
    reportWritten = static_cast<bool>(std::cout);
    if (!reportWritten)
    {
        std::cerr << "q6m-demo: the report could not be written\n";
        return 1;
    }
    return report.Passed() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed != 0)
    {
        return parsed == 1 ? 0 : 2;
    }
    // With standard output closed the report has nowhere to go, and a file opened during the run
    // (the WAV file) could take its descriptor and receive it.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1)
    {
        std::cerr << "q6m-demo: standard output is closed; the report cannot be written\n";
        return 1;
    }
    return Run(options);
}
