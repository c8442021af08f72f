// Boots the simulated machine, loads the kernel driver, plugs the simulated Q6M in loop-back and
// streams full-duplex audio through the driver as an ASIO session does; reports the driver's
// figures, the round trip it measured and what came back. Exit 0 when every check passes.

#include "DriverHost.h"
#include "HostSession.h"
#include "Report.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbDeviceIo.h"
#include "streamdriver/hardware/UsbStreamManager.h"
#include "usb/q6m/Q6MDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{

constexpr LONG kMaxPpm = 1000;
constexpr long kMaxSeconds = 3600;

struct Options
{
    long Seconds = 10;
    ULONG Rate = 48000;
    LONG Ppm = 0;
    ULONG BlockFrames = 256;
    bool Feedback = false;
    bool RealTime = false;
};

void Usage(std::ostream& out)
{
    out << "usage: q6m-demo [--seconds N] [--rate HZ] [--ppm OFFSET] [--block FRAMES] [--feedback] "
           "[--realtime]\n"
           "  --seconds N   simulated seconds to stream (1-"
        << kMaxSeconds
        << ", default 10)\n"
           "  --rate HZ     44100, 48000, 88200, 96000, 176400 or 192000 (default 48000)\n"
           "  --ppm OFFSET  device clock offset in ppm (-"
        << kMaxPpm << " to " << kMaxPpm
        << ", default 0)\n"
           "  --block N     session block size in frames (16-2048, default 256)\n"
           "  --feedback    the device variant with an explicit feedback endpoint\n"
           "  --realtime    run the machine at wall-clock pace instead of virtual time\n";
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

// 0: parsed; 1: help printed; 2: bad arguments.
int ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long value = 0;
        if (arg == "--help" || arg == "-h")
        {
            Usage(std::cout);
            return 1;
        }
        if (arg == "--realtime")
        {
            options.RealTime = true;
        }
        else if (arg == "--feedback")
        {
            options.Feedback = true;
        }
        else if (arg == "--block" && hasValue && ParseLong(argv[++i], 16, 2048, value))
        {
            options.BlockFrames = static_cast<ULONG>(value);
        }
        else if (arg == "--seconds" && hasValue && ParseLong(argv[++i], 1, kMaxSeconds, value))
        {
            options.Seconds = value;
        }
        else if (arg == "--rate" && hasValue && ParseLong(argv[++i], 1, 1000000, value))
        {
            bool known = false;
            for (ULONG rate : sim::kQ6MRates)
            {
                known = known || rate == static_cast<ULONG>(value);
            }
            if (!known)
            {
                std::cerr << "q6m-demo: unsupported rate " << value << "\n";
                return 2;
            }
            options.Rate = static_cast<ULONG>(value);
        }
        else if (arg == "--ppm" && hasValue && ParseLong(argv[++i], -kMaxPpm, kMaxPpm, value))
        {
            options.Ppm = static_cast<LONG>(value);
        }
        else
        {
            std::cerr << "q6m-demo: bad argument '" << arg << (hasValue ? std::string(" ") + argv[i] : "")
                      << "'\n";
            Usage(std::cerr);
            return 2;
        }
    }
    return 0;
}

std::string Hex4(unsigned value)
{
    return demo::Report::Format("0x%04X", value);
}

std::string Narrow(PCWSTR text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
    {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

std::string Ms(double frames, ULONG rate)
{
    return demo::Report::Format("%.0f frames = %.3f ms", frames, frames * 1000.0 / rate);
}

void Identify(UsbAudioDevice& device, demo::Report& report)
{
    report.Section("Device (as the driver sees it)");
    report.Line("product", Narrow(device.GetProductNameW()));
    report.Line("hardware id", Narrow(device.GetHardwareId()));
    report.Line("vendor / product id", Hex4(device.GetVendorId()) + " / " + Hex4(device.GetProductId()));
    ULONG major = 0, minor = 0, sub = 0, reserved = 0;
    device.GetFirmwareVersion(&major, &minor, &sub, &reserved);
    report.Line("firmware", demo::Report::Format("%lu.%lu.%lu", static_cast<unsigned long>(major),
                                                 static_cast<unsigned long>(minor),
                                                 static_cast<unsigned long>(sub)));
    report.Line("speed", device.IsHighSpeed() ? "high speed (480 Mbit/s)" : "full speed (12 Mbit/s)");
    ULONG outputs = 0, inputs = 0, midiOut = 0, midiIn = 0;
    device.GetAudioChannelCounts(&outputs, &inputs);
    device.GetMidiPortCounts(&midiOut, &midiIn);
    report.Line("audio channels (out / in)", demo::Report::Format("%lu / %lu", static_cast<unsigned long>(outputs),
                                                                  static_cast<unsigned long>(inputs)));
    report.Line("MIDI ports (out / in)", demo::Report::Format("%lu / %lu", static_cast<unsigned long>(midiOut),
                                                              static_cast<unsigned long>(midiIn)));
}

bool SetRate(AudioEngineClient& client, UsbAudioDevice& device, ULONG rate, demo::Report& report)
{
    AudioFormatRecord record = {};
    client.GetFormat(&record);
    ULONG index = 0;
    while (index < record.RateCount && record.Rates[index] != rate)
    {
        ++index;
    }
    ULONG formatId = client.GetFormatId();
    if (index < record.RateCount)
    {
        client.SetSampleRateIndex(&formatId, index);
        sim::Machine::Current().RunUntilIdle();
    }
    const ULONG now = device.GetCurrentSampleRate();
    return report.Check("sample rate set through the driver", now == rate,
                        demo::Report::Format("%lu Hz", static_cast<unsigned long>(now)));
}

void Stream(demo::DriverHost& host, DeviceContext& context, const Options& options, demo::Report& report)
{
    UsbAudioDevice& device = *context.GetDevice();
    AudioEngineClient& client = *context.GetAudioClient();
    UsbStreamManager& manager = *device.GetStreamManager();
    sim::Machine& machine = sim::Machine::Current();
    if (!SetRate(client, device, options.Rate, report))
    {
        return;
    }
    ULONG outputs = 0, inputs = 0;
    device.GetAudioChannelCounts(&outputs, &inputs);

    report.Section("Streaming (session of " + std::to_string(options.BlockFrames) + "-frame blocks, loop-back)");
    demo::HostSession session(&client, options.BlockFrames, outputs, inputs);
    const LONGLONG simStart = machine.Now();
    const auto wallStart = std::chrono::steady_clock::now();
    const LONG started = session.Start();
    if (!report.Check("session started", started == 0, demo::Report::Format("answer 0x%08X", static_cast<ULONG>(started))))
    {
        return;
    }
    machine.RunForMs(options.Seconds * 1000);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double simSeconds = static_cast<double>(machine.Now() - simStart) / sim::kTicksPerSecond;

    UsbDeviceIo& io = *manager.GetDeviceIo();
    const ULONG callbackDelay = device.GetCallbackDelay();
    const ULONG measuredRate = io.MeasuredRate();
    const ULONGLONG inFrames = manager.GetInputFrameCount();
    ULONG inputLatency = 0, outputLatency = 0;
    device.GetLatencies(options.Rate, options.BlockFrames, &inputLatency, &outputLatency);
    session.Stop();
    // The last stream's stop reaches the manager through a work item.
    machine.RunForMs(200);
    const bool stopped = !manager.IsStreaming() && !io.IsStreaming();

    const demo::SessionStats& s = session.Stats();
    report.Line("rate (nominal)", demo::Report::Format("%lu Hz", static_cast<unsigned long>(options.Rate)));
    report.Line("device clock offset", demo::Report::Format("%+ld ppm (set)%s", static_cast<long>(options.Ppm),
                                                            options.Feedback ? ", explicit feedback" : ""));
    report.Line("measured device rate (driver)",
                demo::Report::Format("%lu Hz", static_cast<unsigned long>(measuredRate)));
    report.Line("callback delay / safety margin",
                demo::Report::Format("%lu ms / %ld ms", static_cast<unsigned long>(callbackDelay),
                                     static_cast<long>(io.SafetyMargin())));
    report.Line("IN frames delivered (driver)", std::to_string(inFrames));
    report.Line("session blocks", std::to_string(s.Blocks));
    report.Line("session frames in / out", std::to_string(s.FramesIn) + " / " + std::to_string(s.FramesOut));
    report.Line("late / no-room output blocks", std::to_string(s.Late) + " / " + std::to_string(s.NoRoom));
    report.Line("reported latency (in / out)",
                Ms(inputLatency, options.Rate) + " / " + Ms(outputLatency, options.Rate));
    if (s.RoundTripFrames >= 0)
    {
        report.Line("measured round trip", Ms(static_cast<double>(s.RoundTripFrames), options.Rate) +
                                               " (output frame -> same frame on input)");
    }
    report.Line("simulated time", demo::Report::Format("%.3f s in %.3f s wall = %.1f x%s", simSeconds, wallSeconds,
                                                       wallSeconds > 0 ? simSeconds / wallSeconds : 0.0,
                                                       options.RealTime ? " (realtime)" : ""));

    const double expectedFrames = options.Seconds * static_cast<double>(options.Rate);
    report.Check("input streamed for the whole run", s.FramesIn + 2.0 * options.BlockFrames + options.Rate / 10 >=
                                                         expectedFrames);
    report.Check("generator channels intact", s.FramesIn > 0 && s.GeneratorFaults == 0,
                 std::to_string(s.GeneratorFaults) + " bad samples");
    report.Check("loop-back found", s.RoundTripFrames >= 0);
    report.Check("loop-back intact", s.RoundTripFrames >= 0 && s.LoopFaults == 0,
                 std::to_string(s.LoopFaults) + " bad frames");
    report.Check("no late, refused or dropped blocks", s.Late == 0 && s.NoRoom == 0 && s.WriteErrors == 0 &&
                                                           s.Flags == 0);
    report.Check("no device under/overruns", host.Q6M().Audio().LoopbackUnderruns() == 0 &&
                                                 host.Q6M().Audio().LoopbackOverruns() == 0 &&
                                                 host.Q6M().Audio().InFramesLost() == 0);
    // Whole hertz, from about a second of IN frame counts unless the device reports feedback.
    report.Check("streaming stopped with the session", stopped);
    report.Check("measured rate matches the device clock",
                 std::abs(static_cast<double>(measuredRate) - options.Rate * (1.0 + options.Ppm / 1e6)) <= 2.0);
}

int Run(const Options& options)
{
    demo::Report report;
    sim::MachineConfig config;
    config.RealTime = options.RealTime;
    sim::Machine::Boot(config);
    {
        sim::Q6MSettings settings;
        settings.RateOffsetPpm = options.Ppm;
        settings.InputMode = sim::Q6MInputMode::Loopback;
        settings.ExplicitFeedback = options.Feedback;
        demo::DriverHost host(settings);
        report.Section("Driver");
        report.Check("driver loaded (DriverEntry)", NT_SUCCESS(host.LoadStatus()));
        report.Check("device added and started (PnP)", NT_SUCCESS(host.StartStatus()),
                     demo::Report::Format("0x%08X", static_cast<ULONG>(host.StartStatus())));
        DeviceContext* context = host.Context();
        if (context != nullptr && NT_SUCCESS(host.StartStatus()))
        {
            Identify(*context->GetDevice(), report);
            Stream(host, *context, options, report);
        }
        const std::string leaks = host.Unload();
        report.Section("Unload");
        report.Check("verifier clean at driver unload", leaks.empty(), leaks);
    }
    sim::Machine::Shutdown();
    report.Print(std::cout);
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
    return Run(options);
}
