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
#include "usb/q6m/Q6MDevice.h"
#include "usb/q6m/Q6MSettings.h"
#include "win32/ModuleLoader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Bounds --ppm and also sets the slack CheckPart allows on the number of buffer switches, so
// widening it loosens that check as well.
constexpr LONG kMaxPpm = 1000;
constexpr double kMaxSeconds = 3600;
// Each stream needs this long for its checks: it starts some 50 ms after IASIO::start, and the
// impulse, the tags and the device's counters have to come back.
constexpr double kMinStreamSeconds = 0.5;
constexpr ULONG kMaxLoopbackDelay = 4096;
// The recording is held in memory until the run is over. At 32 channels of 4 bytes and 48000 Hz
// this allows 174 whole seconds.
constexpr ULONGLONG kMaxWavBytes = 1ull << 30;
// Run installs the built module under this path and hands the same path, as a narrow string, to
// the host sequence. The two spellings have to stay the same, or the host would ask for a file
// that was not installed.
constexpr char16_t kWavebridgePath[] = u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";

// The initial values are the defaults, and ParseOptions only overwrites what the command line
// names. A negative UnplugAt means that the device stays plugged in for the whole run.
struct Options
{
    double Seconds = 10;
    ULONG Rate = 48000;
    LONG BufferFrames = 0; // 0: the driver's preferred size
    LONG Ppm = 0;
    bool Feedback = false;
    bool RealTime = false;
    std::string Wav;
    double UnplugAt = -1;
    // The simulated device's loop-back delay; the host expects the device's own (the default).
    ULONG LoopbackDelay = sim::Q6MSettings{}.LoopbackDelayFrames;
};

std::string RateList()
{
    std::string list;
    for (const ULONG rate : sim::kQ6MRates)
    {
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    }
    return list;
}

void Usage(std::ostream& out)
{
    out << "usage: q6m-demo [--seconds S] [--rate HZ] [--buffer FRAMES] [--ppm OFFSET] [--feedback]\n"
           "                [--realtime] [--wav FILE] [--unplug-at S] [--loopback-delay FRAMES]\n"
           "  (--option=value works as well)\n"
           "  --seconds S       simulated seconds to stream ("
        << kMinStreamSeconds << "-" << kMaxSeconds
        << ", decimals allowed, default 10)\n"
           "  --rate HZ         one of "
        << RateList()
        << " (default 48000)\n"
           "  --buffer FRAMES   ASIO buffer size, one the driver offers (default: its preferred size)\n"
           "  --ppm OFFSET      device clock offset in ppm (-"
        << kMaxPpm << " to " << kMaxPpm
        << ", default 0)\n"
           "  --feedback        the device variant with an explicit feedback endpoint\n"
           "  --realtime        run at wall-clock pace and report buffer-switch lateness\n"
           "  --wav FILE        write the recorded inputs as a 32-bit PCM WAV file\n"
           "  --unplug-at S     pull the device after S seconds and plug it back in (each side at\n"
           "                    least "
        << kMinStreamSeconds
        << " s, so that both are checked)\n"
           "  --loopback-delay FRAMES\n"
           "                    the simulated device's loop-back delay (default "
        << Options{}.LoopbackDelay
        << "); the host keeps expecting\n"
           "                    the default, so another value shows the round-trip check failing\n";
}

// Accepts the text only as a whole number from end to end: an empty string, trailing characters as
// in "48k", an overflow or a number outside low to high fails. On failure value keeps what it
// held.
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

bool ParseSeconds(const char* text, double low, double& value)
{
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // The lower bound is written as a negated comparison so that "nan", which strtod accepts, is
    // refused too: every ordered comparison with NaN is false. Infinity falls to the upper bound.
    if (errno != 0 || end == text || *end != '\0' || !(parsed >= low) || parsed > kMaxSeconds)
    {
        return false;
    }
    value = parsed;
    return true;
}

bool KnownRate(long rate)
{
    // The cast would turn a negative number into a large one; the caller has already limited the
    // rate to 1 through 1000000.
    return std::find(std::begin(sim::kQ6MRates), std::end(sim::kQ6MRates), static_cast<ULONG>(rate)) !=
           std::end(sim::kQ6MRates);
}

// What an option with a value takes, for its error.
std::string Range(const std::string& option)
{
    std::ostringstream range;
    if (option == "--seconds")
    {
        range << kMinStreamSeconds << " to " << kMaxSeconds << ", decimals allowed";
    }
    else if (option == "--unplug-at")
    {
        range << "seconds into the run, decimals allowed";
    }
    else if (option == "--buffer")
    {
        range << "frames, a size the driver offers";
    }
    else if (option == "--ppm")
    {
        range << "-" << kMaxPpm << " to " << kMaxPpm;
    }
    else if (option == "--loopback-delay")
    {
        range << "0 to " << kMaxLoopbackDelay << " frames";
    }
    else
    {
        range << "a file name";
    }
    return range.str();
}

// 0: parsed; 1: help printed; 2: bad arguments (said once on stderr).
int ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // --option=value is the same as --option value.
        std::string inlineValue;
        // Only the first equals sign splits, so --wav=a=b.wav names the file a=b.wav. An argument
        // without the leading dashes is never split.
        const std::string::size_type equals = arg.find('=');
        const bool hasInline = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        if (hasInline)
        {
            inlineValue = arg.substr(equals + 1);
            arg.resize(equals);
        }
        long number = 0;
        bool ok = true;
        if (arg == "--help" || arg == "-h")
        {
            Usage(std::cout);
            // Help ends the parsing at once: arguments after it are not looked at, while a bad one
            // before it has already been refused.
            return 1;
        }
        if (arg == "--realtime" || arg == "--feedback")
        {
            if (hasInline)
            {
                std::cerr << "q6m-demo: " << arg << " takes no value\n";
                return 2;
            }
            (arg == "--realtime" ? options.RealTime : options.Feedback) = true;
            continue;
        }
        // Tested before a value is fetched, so that an unknown last argument is called unknown and
        // not short of a value. An option added here also needs a branch below, since the final
        // else takes whatever is left as --unplug-at.
        const bool known = arg == "--seconds" || arg == "--rate" || arg == "--buffer" || arg == "--ppm" ||
                           arg == "--wav" || arg == "--unplug-at" || arg == "--loopback-delay";
        if (!known)
        {
            std::cerr << "q6m-demo: unknown option '" << argv[i] << "'\n";
            Usage(std::cerr);
            return 2;
        }
        if (!hasInline && i + 1 >= argc)
        {
            std::cerr << "q6m-demo: " << arg << " needs a value\n";
            return 2;
        }
        // The next argument is taken as the value whatever it looks like: "--wav --realtime"
        // records to a file named --realtime and leaves the pace alone.
        const std::string text = hasInline ? inlineValue : argv[++i];
        const char* value = text.c_str();
        if (arg == "--seconds")
        {
            ok = ParseSeconds(value, kMinStreamSeconds, options.Seconds);
        }
        else if (arg == "--rate")
        {
            if (!ParseLong(value, 1, 1000000, number) || !KnownRate(number))
            {
                std::cerr << "q6m-demo: --rate must be one of " << RateList() << " (the device's rates), not '"
                          << value << "'\n";
                return 2;
            }
            options.Rate = static_cast<ULONG>(number);
        }
        else if (arg == "--buffer")
        {
            // Only a rough bound. The sizes the driver really offers are known once it is loaded,
            // so Run compares the number with them later.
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
        else if (arg == "--loopback-delay")
        {
            ok = ParseLong(value, 0, kMaxLoopbackDelay, number);
            options.LoopbackDelay = static_cast<ULONG>(number);
        }
        else
        {
            // ParseSeconds includes its lower bound, so zero is excluded here; Run takes a
            // positive UnplugAt to mean that an unplug was asked for.
            ok = ParseSeconds(value, 0, options.UnplugAt) && options.UnplugAt > 0;
        }
        if (!ok)
        {
            std::cerr << "q6m-demo: bad value '" << value << "' for " << arg << " (" << Range(arg) << ")\n";
            return 2;
        }
    }
    // Judged after the loop because the two options may come in either order. With --seconds 10,
    // an unplug at 9.7 leaves 0.3 s for the second stream and is refused, while 9.5 is just
    // enough.
    if (options.UnplugAt > 0 &&
        (options.UnplugAt < kMinStreamSeconds || options.Seconds - options.UnplugAt < kMinStreamSeconds))
    {
        std::cerr << "q6m-demo: --unplug-at " << options.UnplugAt << " leaves "
                  << std::min(options.UnplugAt, options.Seconds - options.UnplugAt)
                  << " s on one side of the unplug (--seconds " << options.Seconds << "); the streams before and"
                  << " after it need at least " << kMinStreamSeconds
                  << " s each to be checked: the stream starts some 50 ms after IASIO::start and its signal has"
                     " to come back\n";
        return 2;
    }
    // Four bytes a sample, 32 channels a frame. The frame count is rounded up the same way as the
    // recording length in Run, so the limit is applied to the amount that will be recorded.
    const auto wavBytes = static_cast<ULONGLONG>(std::ceil(options.Seconds * options.Rate)) * 4 * 32;
    if (!options.Wav.empty() && wavBytes > kMaxWavBytes)
    {
        std::cerr << "q6m-demo: --wav keeps the inputs in memory; at most "
                  << kMaxWavBytes / (static_cast<ULONGLONG>(options.Rate) * 4 * 32) << " s at "
                  << options.Rate << " Hz\n";
        return 2;
    }
    return 0;
}

// Counts the CPU time of the whole process, not of the calling thread, so work done on the
// machine's other threads is included. Only differences between two calls are used.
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
    // With a granularity of -1, 256 passes because 256 & 255 is 0, and 300 does not. With a
    // minimum of 64 and steps of 32, 160 passes because 96 is a multiple of 32. With a granularity
    // of zero only the preferred size is left.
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

// Works on its own copy, so the caller's values keep their order. Picks an existing value by
// nearest rank and does not interpolate: with ten values, 0.5 gives index 5 and 0.99 gives index
// 9. An empty list gives 0, which callers must tell apart from a real zero.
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
        // The length is bounded by the array, so a name that fills it without a terminator is not
        // read past its end.
        clocks += (clocks.empty() ? "" : ", ") +
                  std::string(clock.name, strnlen(clock.name, sizeof clock.name)) +
                  (clock.isCurrentSource == ASIOTrue ? " (current)" : "");
    }
    report.Line("clock sources", clocks);
}

// What the driver's reported latencies hold beyond the path the simulated device has, per rate:
// the rate's output offset (the packet size the latencies count in) and the converter delays of
// the latency table, which a digital loop-back does not have.
struct LatencyModel
{
    ULONG Rate;
    LONG Packet;
    LONG InputConverter;
    LONG OutputConverter;
};

// One row per rate. ExpectDifference leaves the converter and half-packet shares at zero for a
// rate that has no row, so a new device rate needs one here too.
constexpr LatencyModel kLatencyModels[] = {
    {44100, 46, 41, 41}, {48000, 50, 40, 40},     {88200, 91, 12, 12},
    {96000, 99, 9, 9},   {176400, 180, -42, -42}, {192000, 195, -41, -41},
};

// reported in + out = 2 buffers + (callback delay - 1) packets + 2 x one and a half packets + the
// converters; the measured round trip = 2 buffers + the engine's write lead of (callback delay + 1)
// packets, one millisecond of frames short of it, + the device's loop-back. The callback delay
// drops out of the difference. The write lead also follows the drift between the IN and OUT
// packets, which moves the round trip by a frame either way when the device's clock is off.
constexpr LONG kDriftFrames = 1;

struct ExpectedDifference
{
    LONG Converters = 0;
    LONG HalfPackets = 0;
    LONG Millisecond = 0;
    LONG Loopback = 0;
    // At 48000 Hz the table gives 80 for the converters and 50 for the half packets, and the
    // millisecond adds 48: 178 frames, less the loop-back delay. At 192000 Hz the sum is -82 + 194
    // + 192 = 304 before the loop-back.
    LONG Total() const { return Converters + HalfPackets + Millisecond - Loopback; }
};

ExpectedDifference ExpectDifference(ULONG rate, ULONG loopbackDelay)
{
    ExpectedDifference e;
    for (const LatencyModel& m : kLatencyModels)
    {
        if (m.Rate == rate)
        {
            e.Converters = m.InputConverter + m.OutputConverter;
            // Halved before it is doubled, so an odd packet size loses a frame: 195 gives 97 and
            // then 194. Writing m.Packet instead would move the expectation by one frame at 88200,
            // 96000 and 192000 Hz.
            e.HalfPackets = 2 * (m.Packet / 2);
        }
    }
    // Whole frames only: 44 at 44100 Hz, 88 at 88200 Hz.
    e.Millisecond = static_cast<LONG>(rate / 1000);
    e.Loopback = static_cast<LONG>(loopbackDelay);
    return e;
}

// The device's own counters while it streams: IN frames it produced (its clock) and OUT frames
// the driver sent it (what the driver's rate control followed), over the longest stretch one
// device streamed.
class ClockProbe
{
public:
    // Called from the progress callback and from End. Two looks set a stretch up: the first only
    // notes the device, the second becomes m_First, and from the third on the stretch has a length
    // that can beat the best one so far.
    void Sample(sim::DriverRig& rig, LONGLONG now)
    {
        if (!rig.HasDevice())
        {
            m_Device = nullptr;
            return;
        }
        const sim::Q6MAudio& audio = rig.Q6M().Audio();
        const Point point = {now, audio.InFramesProduced(), audio.OutSink().TotalFrames()};
        // Before the device has produced its first IN frame there is no stream to measure, and
        // such a look would stretch the time without adding frames.
        if (point.In == 0)
        {
            return;
        }
        // A stream's first look may fall into its start: the stretch begins at the second.
        if (m_Device != &rig.Q6M() || point.In < m_Last.In)
        {
            m_Device = &rig.Q6M();
            m_Started = false;
            m_Last = point;
            return;
        }
        if (!m_Started)
        {
            m_Started = true;
            m_First = point;
        }
        m_Last = point;
        // Only a strictly longer stretch replaces the best one. While the current stretch is
        // itself the best, this moves its end forward with every look.
        if (m_Last.Time - m_First.Time > m_BestLast.Time - m_BestFirst.Time)
        {
            m_BestFirst = m_First;
            m_BestLast = m_Last;
        }
    }

    // The device is about to go: its stretch ends here.
    void End(sim::DriverRig& rig, LONGLONG now)
    {
        Sample(rig, now);
        // Forgetting the device makes the next look start afresh even if a replugged device
        // happens to live at the same address.
        m_Device = nullptr;
    }

    // Zero until some stretch has two different times. InRate and OutRate divide by it, so
    // ReportRun looks at this figure before it asks for them.
    double Seconds() const { return static_cast<double>(m_BestLast.Time - m_BestFirst.Time) / sim::kTicksPerSecond; }
    double InRate() const { return static_cast<double>(m_BestLast.In - m_BestFirst.In) / Seconds(); }
    double OutRate() const { return static_cast<double>(m_BestLast.Out - m_BestFirst.Out) / Seconds(); }

private:
    struct Point
    {
        LONGLONG Time = 0;
        ULONGLONG In = 0;
        ULONGLONG Out = 0;
    };

    // Kept for comparison only and never dereferenced, so it may outlive the device it names.
    const void* m_Device = nullptr;
    bool m_Started = false;
    Point m_First, m_Last, m_BestFirst, m_BestLast;
};

// What the device counted of the loop-back's health; taken before an unplug and at the end.
struct DeviceCounts
{
    bool Present = false;
    ULONGLONG Underruns = 0;
    ULONGLONG Overruns = 0;
    ULONGLONG InFramesLost = 0;
};

DeviceCounts CountsOf(sim::DriverRig& rig)
{
    // Without a device Present stays false, and CheckPart fails its under/overrun check on that
    // instead of passing on zero counts.
    DeviceCounts c;
    if (rig.HasDevice())
    {
        const sim::Q6MAudio& audio = rig.Q6M().Audio();
        c = {true, audio.LoopbackUnderruns(), audio.LoopbackOverruns(), audio.InFramesLost()};
    }
    return c;
}

// The 1-minute load average against the processors; 0 when it cannot be read.
double LoadAverage()
{
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r"))
    {
        if (std::fscanf(file, "%lf", &load) != 1)
        {
            load = 0;
        }
        std::fclose(file);
    }
    return load;
}

// What a wait for the wall clock costs on this host by itself: 1-ms absolute sleeps in a bare loop
// on the booting thread, at the machine's scheduling. The paced machine waits about as often (its
// device's frames are a millisecond apart), so this is the floor under its CPU and its lateness.
struct BareWaits
{
    sim::PacingStats::Spans Late;
    double CpuUsPerWait = 0;
};

// At one millisecond each, the measurement adds about a second to a realtime run.
constexpr int kBareWaits = 1000;

LONGLONG TicksBetween(const timespec& from, const timespec& to)
{
    const LONGLONG seconds = static_cast<LONGLONG>(to.tv_sec) - from.tv_sec;
    // Ticks are 100 ns. The nanosecond part may be negative and is added before the division: from
    // 1.9999999 s to 2.0000001 s is one second less 999,999,800 ns, which is 200 ns or 2 ticks.
    return (seconds * 1000000000 + (to.tv_nsec - from.tv_nsec)) / 100;
}

BareWaits MeasureBareWaits()
{
    BareWaits bare;
    timespec cpuStart = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    timespec due = {};
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (int i = 0; i < kBareWaits; ++i)
    {
        // The deadline moves on from the last deadline, not from the time of waking, so one late
        // wake-up does not push back those that follow.
        due.tv_nsec += 1000000;
        if (due.tv_nsec >= 1000000000)
        {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        // The call returns its error instead of setting errno. As the deadline is absolute, a wait
        // broken by a signal can simply be started again without growing longer.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR)
        {
        }
        timespec woke = {};
        clock_gettime(CLOCK_MONOTONIC, &woke);
        bare.Late.Record(TicksBetween(due, woke));
    }
    timespec cpuEnd = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    // Ten ticks make a microsecond: 50,000 ticks of thread CPU over 1000 waits come to 5 us a
    // wait. The clock reading and the recording in the loop are part of the figure.
    bare.CpuUsPerWait = static_cast<double>(TicksBetween(cpuStart, cpuEnd)) / 10.0 / kBareWaits;
    return bare;
}

// "p50 / p99 / max us" of a span histogram.
std::string Spread(const sim::PacingStats::Spans& spans)
{
    return demo::Report::Format("%.0f / %.0f / %.0f us", spans.PercentileUs(0.5), spans.PercentileUs(0.99),
                                spans.MaxUs());
}

// Filled in by Run and by the callbacks it hands to the host sequence, then read by the report
// functions. The callbacks hold a reference to it, so it has to live until the sequence has run.
struct RunFigures
{
    double SimSeconds = 0;
    double WallSeconds = 0;
    double CpuSeconds = 0;
    double LoadBefore = 0;
    double LoadAfter = 0;
    sim::PacingStats Pacing;
    BareWaits Bare;
    bool HostPriority = false;
    bool LockedMemory = false;
    ClockProbe Clock;
    DeviceCounts BeforeUnplug;
    DeviceCounts AtEnd;
};

std::string PartTitle(const asiohost::StreamPart& part, std::size_t index, std::size_t count)
{
    // Times are in streamed seconds, so a part's title can be set against the --unplug-at value.
    const std::string span = demo::Report::Format("%.3f - %.3f s streamed", part.StartMs / 1000.0, part.EndMs / 1000.0);
    if (count == 1)
    {
        return "Stream (the whole run, " + span + ")";
    }
    const std::string what = index == 0 ? "before the unplug" : index + 1 == count ? "after the replug" : "between replugs";
    return demo::Report::Format("Stream %zu of %zu, %s (", index + 1, count, what.c_str()) + span + ")";
}

// Every figure and check of one stream: the part before an unplug is judged like the part after.
void CheckPart(const Options& options, const asiohost::SequenceResult& r, const asiohost::StreamPart& part,
               const DeviceCounts& device, demo::Report& report)
{
    const asiohost::LoopbackResult& loop = part.Loop;
    const asiohost::SwitchStats& stats = part.Stats;
    const ULONG rate = options.Rate;
    report.Line("reported latency (in / out)",
                Frames(part.InputLatency, rate) + " / " + Frames(part.OutputLatency, rate));
    // Added as doubles, because this figure is only printed; the check further down works out its
    // own difference in whole frames.
    const double reported = static_cast<double>(part.InputLatency) + part.OutputLatency;
    report.Line("reported in + out", Frames(reported, rate));
    // Uses the default delay and not options.LoopbackDelay. Passing the option would move the
    // expectation along with the simulated device, and the round-trip check could no longer show
    // the change.
    const ExpectedDifference expected = ExpectDifference(rate, Options{}.LoopbackDelay);
    // A negative round trip means that none was measured. The two lines are then left out, and the
    // checks below report the failure.
    if (loop.RoundTripFrames >= 0)
    {
        const auto measured = static_cast<double>(loop.RoundTripFrames);
        report.Line("measured round trip (impulse)", Frames(measured, rate));
        report.Line("reported - measured", demo::Report::Format("%+.0f frames = %+.3f ms", reported - measured,
                                                                (reported - measured) * 1000.0 / rate));
    }
    report.Line("expected reported - measured",
                demo::Report::Format("%+d frames: converter delays %+d, half-packet safety offsets %+d, the "
                                     "write lead's millisecond %+d, less the device's loop-back %d",
                                     expected.Total(), expected.Converters, expected.HalfPackets,
                                     expected.Millisecond, expected.Loopback));
    report.Line("buffer switches", demo::Report::Format("%llu (about %llu expected)",
                                                        static_cast<unsigned long long>(stats.Switches),
                                                        static_cast<unsigned long long>(part.ExpectedSwitches)));
    report.Line("repeated halves / position errors",
                std::to_string(stats.RepeatedHalves) + " / " + std::to_string(stats.PositionErrors));
    report.Line("time-stamp / time-info flag errors",
                std::to_string(stats.TimeStampErrors) + " / " + std::to_string(stats.FlagErrors));
    report.Line("input frames checked / tagged", std::to_string(loop.Frames) + " / " + std::to_string(loop.TaggedFrames));
    report.Line("impulses found", std::to_string(loop.Impulses));

    const ULONGLONG expectedSwitches = part.ExpectedSwitches;
    // The stream starts some 50 ms after IASIO::start; the device's clock may be off by up to kMaxPpm.
    const ULONGLONG slack =
        4 + expectedSwitches * 2 * kMaxPpm / 1000000 + rate / 10 / static_cast<ULONG>(r.BufferFrames);
    // For 10 s at 48000 Hz in 256-frame buffers 1875 switches are expected and the slack is 4 + 3
    // + 18 = 25, so 1850 to 1900 pass. Slack is added on the left and not subtracted on the right,
    // because the counts are unsigned and a short stream could wrap below zero.
    report.Check("buffer switches", stats.Switches + slack >= expectedSwitches && stats.Switches <= expectedSwitches + slack,
                 std::to_string(stats.Switches));
    // Three independent signs of a lost or doubled block: the half the driver asked for, the
    // position it reported, and the device's counter in the recorded input. The detail names only
    // the counter gaps; the other two counts are in the lines above.
    report.Check("no half missed or repeated",
                 stats.RepeatedHalves == 0 && stats.PositionErrors == 0 && loop.GeneratorFaults == 0,
                 std::to_string(loop.GeneratorFaults) + " counter gaps");
    report.Check("sample positions and time stamps consistent",
                 stats.TimeStampErrors == 0 && stats.FlagErrors == 0 && stats.TimeInfoCalls);
    // At least one tagged frame is required, since a silent input would have no bad samples
    // either.
    report.Check("loop-back intact", loop.TaggedFrames > 0 && loop.LoopFaults == 0,
                 std::to_string(loop.LoopFaults) + " bad samples");
    report.Check("impulse found at one round trip", loop.RoundTripFrames >= 0 && loop.ImpulseFaults == 0,
                 std::to_string(loop.ImpulseFaults) + " off");
    // Worked out even without a round trip, when it means nothing; the check and its detail both
    // test RoundTripFrames before they use it.
    const LONGLONG difference = part.InputLatency + part.OutputLatency - loop.RoundTripFrames;
    report.Check("round trip = reported latencies less the expected difference",
                 loop.RoundTripFrames >= 0 && std::abs(difference - expected.Total()) <= kDriftFrames,
                 loop.RoundTripFrames < 0 ? std::string("no round trip measured")
                                          : demo::Report::Format("%+lld frames, %+d expected (a frame either way for drift)",
                                                                 static_cast<long long>(difference), expected.Total()));
    // Every count has to be zero: a single frame lost or made up in the device would shift the
    // loop-back against the output. A missing device fails as well.
    report.Check("no device under/overruns",
                 device.Present && device.Underruns == 0 && device.Overruns == 0 && device.InFramesLost == 0,
                 device.Present ? demo::Report::Format("%llu / %llu, %llu IN frames lost",
                                                       static_cast<unsigned long long>(device.Underruns),
                                                       static_cast<unsigned long long>(device.Overruns),
                                                       static_cast<unsigned long long>(device.InFramesLost))
                                : std::string("no device"));
}

// Lateness says how far the wall clock was past each switch's machine time; judged against the
// buffer period, unless the machine was too busy for the figure to speak of the driver. Set-up
// runs outside the machine's waits, so each stream starts behind the wall clock and catches up at
// once: its switches up to the first on time are the host's, not the driver's, and are left out.
void JudgeLateness(const Options& options, const asiohost::SequenceResult& r, const RunFigures& figures,
                   demo::Report& report)
{
    // The deadline a switch is held to: 256 frames at 48000 Hz give 5333 us.
    const double periodUs = r.BufferFrames * 1e6 / options.Rate;
    std::vector<double> late;
    std::size_t catchUp = 0;
    for (const asiohost::StreamPart& part : r.Parts)
    {
        const std::vector<double>& all = part.Stats.LatenessUs;
        // Only the run of late switches at the head of each part is dropped; a late one after the
        // first on time stays in. If no switch of a part was on time, the iterator is the end, and
        // the whole part counts as catching up.
        const auto onTime = std::find_if(all.begin(), all.end(), [periodUs](double us) { return us <= periodUs; });
        catchUp += static_cast<std::size_t>(onTime - all.begin());
        late.insert(late.end(), onTime, all.end());
    }
    // Percentile gives 0 for an empty list, which would look perfectly on time, so the verdict
    // below tests for emptiness separately.
    const double p99 = Percentile(late, 0.99);
    report.Line("switch lateness p50 / p99 / max",
                demo::Report::Format("%.0f / %.0f / %.0f us over %zu switches, buffer period %.0f us",
                                     Percentile(late, 0.5), p99,
                                     late.empty() ? 0.0 : *std::max_element(late.begin(), late.end()), late.size(),
                                     periodUs));
    report.Line("left out (catching up after set-up)", std::to_string(catchUp) + " switches");
    report.Line("host scheduling of the machine's threads",
                std::string(figures.HostPriority ? "real-time priority"
                                                 : "ordinary (the host refused a real-time priority)") +
                    (figures.LockedMemory ? ", memory locked" : ", memory not locked (refused)"));
    // The host's share: a switch is at least as late as the wake-up that ran its event; the
    // machine's own is the work it did from that wake-up on.
    const sim::PacingStats::Spans& wakeUps = figures.Pacing.WakeUps();
    const sim::PacingStats::Spans& work = figures.Pacing.Work();
    // Set against wall time and not simulated time, as these are waits for the wall clock.
    const double waitsPerSecond =
        figures.WallSeconds > 0 ? static_cast<double>(wakeUps.Count()) / figures.WallSeconds : 0.0;
    report.Line("machine waits for the wall clock",
                demo::Report::Format("%llu, %.0f per second",
                                     static_cast<unsigned long long>(wakeUps.Count()), waitsPerSecond));
    report.Line("host wake-up lateness p50 / p99 / max",
                Spread(wakeUps));
    report.Line("machine work from a wake-up to its next wait p50 / p99 / max",
                Spread(work));
    report.Line("the host alone: a bare 1-ms wait, CPU / late p50 / p99 / max",
                demo::Report::Format("%.1f us / ", figures.Bare.CpuUsPerWait) + Spread(figures.Bare.Late) +
                    demo::Report::Format(" over %d waits", kBareWaits));
    // Spreads the CPU time of the whole run over its waits, so it can be read next to the bare
    // wait's cost above it. The difference is roughly what the simulation adds to each wait.
    const double cpuPerWaitUs =
        wakeUps.Count() > 0 ? figures.CpuSeconds * 1e6 / static_cast<double>(wakeUps.Count()) : 0.0;
    report.Line("CPU per wait", demo::Report::Format("%.1f us", cpuPerWaitUs));
    // The higher of the two readings counts, because a load that built up or died away during the
    // run may show in only one of them.
    const double load = std::max(figures.LoadBefore, figures.LoadAfter);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    report.Line("machine load (1-minute average)", demo::Report::Format("%.1f before, %.1f after, on %ld cores",
                                                                       figures.LoadBefore, figures.LoadAfter, cores));
    const std::string name = "buffer switches on time (p99 lateness within one buffer period)";
    const std::string detail =
        late.empty() ? std::string("no switch on time") : demo::Report::Format("p99 %.0f us", p99);
    const bool onTime = !late.empty() && p99 <= periodUs;
    // Only a failure is set aside for load; a good result on a busy machine still counts. The test
    // on cores covers sysconf returning -1, which would otherwise make any load look like too
    // much.
    if (!onTime && cores > 0 && load >= static_cast<double>(cores))
    {
        report.NotJudged(name, detail + demo::Report::Format("; the machine was too loaded (load %.1f on %ld cores) "
                                                             "for the figure to speak of the driver",
                                                             load, cores));
        return;
    }
    report.Check(name, onTime, detail);
}

void ReportRun(const Options& options, const asiohost::SequenceResult& r, const RunFigures& figures,
               demo::Report& report)
{
    report.Section("Run (every stream together)");
    report.Line("device clock offset", demo::Report::Format("%+d ppm (set)%s", options.Ppm,
                                                            options.Feedback ? ", explicit feedback endpoint"
                                                                             : ", implicit feedback"));
    const double seconds = figures.Clock.Seconds();
    // Also keeps out a stretch of zero length, for which the rates would be a division by zero.
    // Below a quarter of a second the two clock lines are left out without failing anything.
    if (seconds >= kMinStreamSeconds / 2)
    {
        const double in = figures.Clock.InRate();
        const double out = figures.Clock.OutRate();
        // The ratio to the nominal rate less one, in millionths: 48004.8 Hz at a rate of 48000 is
        // +100 ppm, to be compared with the offset set above.
        report.Line("device clock (IN frames per simulated second)",
                    demo::Report::Format("%.2f Hz = %+.1f ppm over %.2f s", in, (in / options.Rate - 1) * 1e6, seconds));
        report.Line(options.Feedback ? "OUT frames the driver sent (explicit feedback)"
                                     : "OUT frames the driver sent (following the IN packets)",
                    demo::Report::Format("%.2f Hz = %+.1f ppm", out, (out / options.Rate - 1) * 1e6));
    }
    report.Line("buffer switches", demo::Report::Format("%llu in %zu stream%s (about %llu expected)",
                                                        static_cast<unsigned long long>(r.Switches), r.Parts.size(),
                                                        r.Parts.size() == 1 ? "" : "s",
                                                        static_cast<unsigned long long>(r.ExpectedSwitches)));
    report.Line("simulated time",
                demo::Report::Format("%.3f s in %.3f s wall = %.1f x%s", figures.SimSeconds, figures.WallSeconds,
                                     figures.WallSeconds > 0 ? figures.SimSeconds / figures.WallSeconds : 0.0,
                                     options.RealTime ? " (realtime)" : ""));
    report.Line("CPU per simulated second",
                demo::Report::Format("%.1f ms", figures.SimSeconds > 0
                                                    ? figures.CpuSeconds * 1000.0 / figures.SimSeconds
                                                    : 0.0));
    if (options.RealTime)
    {
        JudgeLateness(options, r, figures, report);
    }
}

// Takes the run in a fixed order: WAV file, machine, installed module, device, host sequence,
// figures, checks, unload, shutdown and finally the printed report. Failed checks are collected
// and do not stop the run, so one report shows them together. Returns 2 when an argument turns out
// unusable, 1 for a failed check or an unwritable report, and 0 otherwise.
int Run(const Options& options)
{
    // Opened before anything streams, so that a path that cannot be written is known at once.
    std::FILE* wav = nullptr;
    if (!options.Wav.empty())
    {
        wav = std::fopen(options.Wav.c_str(), "wb");
        if (wav == nullptr)
        {
            std::cerr << "q6m-demo: cannot write --wav " << options.Wav << ": " << std::strerror(errno) << "\n";
            return 2;
        }
    }
    // Declared outside the block below, so that it outlives the rig and the machine and can be
    // printed after both are gone.
    demo::Report report;
    sim::MachineConfig config;
    config.RealTime = options.RealTime;
    // As a Windows audio thread runs above ordinary work, where the host allows it.
    config.RealTimePriority = options.RealTime;
    sim::Machine& machine = sim::Machine::Boot(config);
    {
        // The block that opens here ends the lives of the rig, the callbacks and the sequence
        // before the shutdown that follows it.
        sim::ProductInstall install;
        install.Apply();
        // Puts the built module behind the Windows path. It has to happen before the host sequence
        // loads the library by that path.
        sim::ModuleLoader::Install(kWavebridgePath, sim::ProductInstall::BuiltModuleFile("Wavebridge"));
        sim::Q6MSettings settings;
        settings.RateOffsetPpm = options.Ppm;
        settings.InputMode = sim::Q6MInputMode::Loopback;
        settings.ExplicitFeedback = options.Feedback;
        settings.LoopbackDelayFrames = options.LoopbackDelay;
        sim::DriverRig rig(settings);
        report.Section("Machine");
        // The wait for the control filter is reached only when both statuses are good. A failure
        // is recorded but does not end the run, so the host sequence below still adds its own
        // findings.
        report.Check("kernel driver loaded and device started", NT_SUCCESS(rig.LoadStatus()) &&
                                                                    NT_SUCCESS(rig.StartStatus()) &&
                                                                    rig.WaitForControlFilter());

        RunFigures figures;
        asiohost::SequenceOptions sequenceOptions;
        sequenceOptions.LibraryPath = "C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";
        sequenceOptions.Rate = options.Rate;
        sequenceOptions.BufferFrames = options.BufferFrames;
        // Rounded and not cut, since a decimal number of seconds times 1000 can land just below
        // the whole millisecond it stands for.
        sequenceOptions.Milliseconds = static_cast<ULONG>(std::lround(options.Seconds * 1000));
        sequenceOptions.Host.MeasureLateness = options.RealTime;
        // Zero frames are asked for when there is no file to write, so a run without --wav is free
        // of the memory limit in ParseOptions.
        sequenceOptions.RecordFrames =
            wav == nullptr ? 0 : static_cast<ULONGLONG>(std::ceil(options.Seconds * options.Rate));
        if (options.UnplugAt > 0)
        {
            sequenceOptions.UnplugAtMs = std::llround(options.UnplugAt * 1000);
            // The counters are read and the clock stretch closed while the device is still there;
            // after rig.Unplug, CountsOf would find no device and the first stream would fail its
            // check.
            sequenceOptions.Unplug = [&rig, &figures, &machine] {
                figures.BeforeUnplug = CountsOf(rig);
                figures.Clock.End(rig, machine.Now());
                rig.Unplug();
            };
            sequenceOptions.Replug = [&rig] { return NT_SUCCESS(rig.Plug()) && rig.WaitForControlFilter(); };
        }
        // The progress line rewrites itself with carriage returns, which would only litter a log
        // file or a pipe.
        const bool terminal = isatty(STDERR_FILENO) != 0;
        sequenceOptions.Progress = [&options, &figures, &rig, &machine, terminal](ULONG doneMs) {
            // Sampled whether or not progress is shown, because these calls are what gives
            // ClockProbe its stretches.
            figures.Clock.Sample(rig, machine.Now());
            if (terminal)
            {
                std::cerr << "\rstreaming " << doneMs / 1000.0 << " / " << options.Seconds << " s simulated   "
                          << std::flush;
            }
        };

        asiohost::HostSequence sequence(sequenceOptions);
        // The load and the three clocks are read after the device is set up but before the
        // buffer-size probe, so the probe's cost falls inside the measured span while booting and
        // installing do not.
        figures.LoadBefore = LoadAverage();
        const double cpuStart = CpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        const LONGLONG simStart = machine.Now();
        // The host walks the sequence; a buffer size the driver does not offer is refused first.
        if (options.BufferFrames > 0)
        {
            // A host of its own, used just to ask for the sizes. If loading or init fails here,
            // nothing is refused: the sequence below meets the same driver and reports what went
            // wrong as a check.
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
                if (wav != nullptr)
                {
                    // The file was created before the machine booted and is still empty, so it is
                    // removed and not left behind as a broken recording.
                    std::fclose(wav);
                    std::remove(options.Wav.c_str());
                }
                return 2;
            }
        }
        const asiohost::SequenceResult r = sequence.Run();
        if (terminal)
        {
            // Blanks the progress line with 48 spaces and returns to its start, so the next output
            // on the terminal does not run into the old text.
            std::cerr << "\r" << std::string(48, ' ') << "\r" << std::flush;
        }
        // Read straight after the run, while the rig still has its device; these counts judge the
        // last stream.
        figures.AtEnd = CountsOf(rig);
        figures.CpuSeconds = CpuSeconds() - cpuStart;
        figures.WallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // Taken from the machine's own clock in ticks, so it covers simulated time spent on set-up
        // and restarts as well as the streamed seconds.
        figures.SimSeconds = static_cast<double>(machine.Now() - simStart) / sim::kTicksPerSecond;
        figures.LoadAfter = LoadAverage();
        figures.Pacing = machine.GetScheduler().Pacing();
        figures.HostPriority = machine.GetScheduler().HasHostPriority();
        figures.LockedMemory = machine.GetScheduler().HasLockedMemory();
        if (options.RealTime)
        {
            // After the run's figures are taken: the machine stands still meanwhile.
            figures.Bare = MeasureBareWaits();
        }

        report.Section("Host sequence");
        report.Check("driver created through its class factory", SUCCEEDED(r.LoadResult),
                     SUCCEEDED(r.LoadResult) ? std::string()
                                             : demo::Report::Format("0x%08X", static_cast<unsigned>(r.LoadResult)));
        report.Check("init", r.Initialised, r.InitError);
        // Without a successful init there is no description and no stream to judge, so those
        // sections are left out. The unload checks further down run either way.
        if (r.Initialised)
        {
            // Both the return code and the rate read back afterwards have to agree, as a driver
            // could accept the call and keep its old rate.
            report.Check("sample rate set", r.SetRate == ASE_OK && r.RateAfter == options.Rate,
                         demo::Report::Format("%.0f Hz", r.RateAfter));
            report.Check("buffers created for every channel and started",
                         r.Create == ASE_OK && r.Start == ASE_OK,
                         demo::Report::Format("createBuffers %d, start %d", r.Create, r.Start));
            DescribeDriver(r, report);
            report.Section("Streaming (" + std::to_string(r.BufferFrames) + "-frame buffers at " +
                           std::to_string(options.Rate) + " Hz, loop-back)");
            report.Line("streams", options.UnplugAt > 0
                                       ? "one before the unplug and one after the replug, each checked on its own"
                                       : "one, the whole run");
            for (std::size_t i = 0; i < r.Parts.size(); ++i)
            {
                report.Section(PartTitle(r.Parts[i], i, r.Parts.size()));
                // The last part ran until the end of the sequence, so it gets the closing counts;
                // an earlier part gets those saved just before the unplug. A run without an unplug
                // has its single part as the last.
                const bool last = i + 1 == r.Parts.size();
                CheckPart(options, r, r.Parts[i], last ? figures.AtEnd : figures.BeforeUnplug, report);
            }
            ReportRun(options, r, figures, report);
            if (options.UnplugAt > 0)
            {
                report.Section("Device loss");
                report.Line("unplugged at", demo::Report::Format("%.3f s streamed", options.UnplugAt));
                report.Check("reset request reached the host", r.ResetRequests > 0,
                             std::to_string(r.ResetRequests) + " kAsioResetRequest");
                // Asks for exactly two parts: one would mean that streaming never resumed, and
                // more would mean that it broke off again.
                report.Check("host re-initialised and streams again",
                             r.Restarts > 0 && r.StreamingAfterReset && r.Parts.size() == 2,
                             std::to_string(r.Stats.Switches) + " switches after the replug");
            }
            report.Section("Stop");
            report.Check("stop and disposeBuffers", r.Stop == ASE_OK && r.Dispose == ASE_OK);
        }
        report.Check("library may unload after the release", r.CanUnload == S_OK);
        if (wav != nullptr)
        {
            // Written only now, after the streaming, so that file output does not weigh on the
            // measured figures.
            const bool written = sequence.Signal().WriteWav(wav);
            // Saved at once, because fclose may overwrite the reason for a failed write.
            const int error = errno;
            // Closed in a statement of its own, so that the file is closed even when writing
            // failed. Buffered data may reach the disk only here, so the result of the close
            // counts too.
            const bool closed = std::fclose(wav) == 0;
            report.Check("recorded inputs written to " + options.Wav, written && closed,
                         written && closed ? std::string() : std::strerror(error));
        }
        // The text doubles as the verdict: empty when nothing leaked, otherwise the detail printed
        // with the failed check. The device figures were taken earlier, so the rig is no longer
        // needed.
        const std::string leaks = rig.Unload();
        report.Section("Unload");
        report.Check("verifier clean at driver unload", leaks.empty(), leaks);
        // Asked after the unload, when the host and the driver have had their chance to close what
        // they opened.
        const std::string handles = sim::DriverRig::OpenUserHandles();
        report.Check("no user handles left open", handles.empty(), handles);
    }
    sim::Machine::Shutdown();
    report.Print(std::cout);
    // Flushed before the stream is tested, since a full disk or a closed pipe may show only when
    // the buffer is really written.
    std::cout.flush();
    if (!std::cout)
    {
        std::cerr << "q6m-demo: the report could not be written\n";
        return 1;
    }
    // A check set aside as not judged does not count against the run here.
    return report.Passed() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed != 0)
    {
        // Help is a success for the caller's shell, so the parser's 1 becomes 0 and only bad
        // arguments give 2.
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
