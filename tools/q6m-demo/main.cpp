// Boots the simulated machine, plugs the simulated Q6M in loop-back, streams full-duplex audio
// and a MIDI round trip through it and reports what came back. Exit 0 when every check passes.

#include "IsoClient.h"
#include "Report.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "usb/UsbClient.h"
#include "usb/UsbHostController.h"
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

constexpr ULONG kRing = 8;            // URBs in flight per direction (milliseconds)
constexpr ULONG kStartLeadFrames = 4; // first URB this far ahead of the current frame
constexpr LONG kMaxPpm = 1000;
constexpr long kMaxSeconds = 3600;

struct Options
{
    long Seconds = 10;
    ULONG Rate = 48000;
    LONG Ppm = 0;
    bool RealTime = false;
};

void Usage(std::ostream& out)
{
    out << "usage: q6m-demo [--seconds N] [--rate HZ] [--ppm OFFSET] [--realtime]\n"
           "  --seconds N   simulated seconds to stream (1-"
        << kMaxSeconds
        << ", default 10)\n"
           "  --rate HZ     44100, 48000, 88200, 96000, 176400 or 192000 (default 48000)\n"
           "  --ppm OFFSET  device clock offset in ppm (-"
        << kMaxPpm << " to " << kMaxPpm
        << ", default 0)\n"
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

void Identify(sim::UsbClient& client, bool highSpeed, demo::Report& report)
{
    report.Section("Device");
    std::vector<BYTE> d;
    const NTSTATUS status = client.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, d);
    if (!report.Check("device descriptor read", NT_SUCCESS(status) && d.size() == 18))
    {
        return;
    }
    report.Line("vendor id", Hex4(d[8] | d[9] << 8));
    report.Line("product id", Hex4(d[10] | d[11] << 8));
    report.Line("firmware (bcdDevice)", Hex4(d[12] | d[13] << 8));
    report.Line("manufacturer", client.GetString(d[14]));
    report.Line("product", client.GetString(d[15]));
    report.Line("serial", client.GetString(d[16]));
    report.Line("speed", highSpeed ? "high speed (480 Mbit/s)" : "full speed (12 Mbit/s)");
}

bool SetRate(sim::UsbClient& client, ULONG rate, demo::Report& report)
{
    constexpr UCHAR kCur = 0x01;
    constexpr USHORT kSamplingFrequency = 0x0100;
    const USHORT clock = static_cast<USHORT>(sim::kQ6MInternalClockId << 8);
    BYTE value[4] = {static_cast<BYTE>(rate), static_cast<BYTE>(rate >> 8), static_cast<BYTE>(rate >> 16),
                     static_cast<BYTE>(rate >> 24)};
    ULONG length = 4;
    const NTSTATUS set = client.ClassRequest(false, kCur, kSamplingFrequency, clock, value, length);
    BYTE answer[4] = {};
    length = 4;
    const NTSTATUS get = client.ClassRequest(true, kCur, kSamplingFrequency, clock, answer, length);
    const ULONG readBack =
        length == 4 ? answer[0] | answer[1] << 8 | answer[2] << 16 | static_cast<ULONG>(answer[3]) << 24 : 0;
    return report.Check("sample rate set and read back",
                        NT_SUCCESS(set) && NT_SUCCESS(get) && readBack == rate,
                        demo::Report::Format("%lu Hz", static_cast<unsigned long>(readBack)));
}

// A note on, a note off and a short SysEx on cable 0, through the device's MIDI loop-back.
void MidiRoundTrip(sim::UsbClient& client, demo::Report& report)
{
    static constexpr BYTE kEvents[] = {
        0x09, 0x90, 0x3C, 0x64, // note on
        0x08, 0x80, 0x3C, 0x00, // note off
        0x04, 0xF0, 0x7D, 0x01, // SysEx start
        0x06, 0x02, 0xF7, 0x00, // SysEx end with two bytes
    };
    report.Section("MIDI loop-back");
    const USBD_PIPE_HANDLE outPipe = client.Pipe(sim::kQ6MMidiOutEndpoint);
    const USBD_PIPE_HANDLE inPipe = client.Pipe(sim::kQ6MMidiInEndpoint);
    if (!report.Check("MIDI pipes open", outPipe != nullptr && inPipe != nullptr))
    {
        return;
    }
    sim::UsbTransfer& out = client.NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), sizeof(kEvents));
    std::memcpy(out.Buffer.data(), kEvents, sizeof(kEvents));
    sim::UsbClient::BuildBulk(out, outPipe, false, sizeof(kEvents));
    const LONGLONG sentAt = sim::Machine::Current().Now();
    const NTSTATUS sent = client.SendAndRun(out);

    // The device answers with whole events as they are ready; collect until all came back.
    const ULONG inBytes = client.MaxPacket(sim::kQ6MMidiInEndpoint);
    sim::UsbTransfer& in = client.NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), inBytes);
    std::vector<BYTE> received;
    LONGLONG lastAt = sentAt;
    for (int reads = 0; NT_SUCCESS(sent) && received.size() < sizeof(kEvents) && reads < 8; ++reads)
    {
        sim::UsbClient::BuildBulk(in, inPipe, true, inBytes);
        if (!NT_SUCCESS(client.SendAndRun(in)))
        {
            break;
        }
        const ULONG got = std::min<ULONG>(in.Urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, inBytes);
        received.insert(received.end(), in.Buffer.begin(), in.Buffer.begin() + got);
        lastAt = in.CompletedAt;
    }
    const bool same =
        received.size() == sizeof(kEvents) && std::memcmp(received.data(), kEvents, sizeof(kEvents)) == 0;
    report.Line("events sent / received",
                demo::Report::Format("%zu / %zu", sizeof(kEvents) / 4, received.size() / 4));
    report.Line("round trip", demo::Report::Format("%.3f ms simulated",
                                                   static_cast<double>(lastAt - sentAt) / sim::kTicksPerMs));
    report.Check("MIDI events came back unchanged", same);
}

void Stream(sim::UsbClient& client, sim::UsbHostController& host, sim::Q6MDevice& device,
            const Options& options, demo::Report& report)
{
    report.Section("Audio streaming (loop-back)");
    if (!report.Check("streaming interfaces selected",
                      NT_SUCCESS(client.SelectInterface(sim::kQ6MOutInterface, 1)) &&
                          NT_SUCCESS(client.SelectInterface(sim::kQ6MInInterface, 1)) &&
                          client.Pipe(sim::kQ6MAudioOutEndpoint) != nullptr &&
                          client.Pipe(sim::kQ6MAudioInEndpoint) != nullptr))
    {
        return;
    }
    // bInterval 1: every microframe at high speed, every frame at full speed.
    const ULONG packetsPerMs = device.IsHighSpeed() ? 8 : 1;
    demo::IsoClient stream(client, options.Rate, packetsPerMs, kRing);
    sim::Machine& machine = sim::Machine::Current();

    const LONGLONG simStart = machine.Now();
    const auto wallStart = std::chrono::steady_clock::now();
    stream.Start(client.FrameNumber() + kStartLeadFrames);
    machine.RunForMs(options.Seconds * 1000);
    stream.Stop();
    machine.RunForMs(2 * kRing);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double simSeconds = static_cast<double>(machine.Now() - simStart) / sim::kTicksPerSecond;

    const demo::StreamStats& s = stream.Stats();
    const double streamedMs = s.InUrbs;
    const double measuredRate =
        streamedMs > 0 ? static_cast<double>(s.FramesReceived) * 1000.0 / streamedMs : 0.0;
    const double measuredPpm = (measuredRate / options.Rate - 1.0) * 1e6;
    // One frame over the whole run is the resolution of a frame count.
    const double tolerancePpm =
        s.FramesReceived > 0 ? 1e6 / static_cast<double>(s.FramesReceived) + 1.0 : 0.0;

    report.Line("rate (nominal)", demo::Report::Format("%lu Hz", static_cast<unsigned long>(options.Rate)));
    report.Line("device clock offset",
                demo::Report::Format("%+ld ppm (set)", static_cast<long>(options.Ppm)));
    report.Line("URBs completed (out/in)",
                demo::Report::Format("%lu / %lu", static_cast<unsigned long>(s.OutUrbs),
                                     static_cast<unsigned long>(s.InUrbs)));
    report.Line("frames sent / received",
                demo::Report::Format("%llu / %llu", static_cast<unsigned long long>(s.FramesSent),
                                     static_cast<unsigned long long>(s.FramesReceived)));
    report.Line("lost / late URBs",
                demo::Report::Format("%lu / %lu", static_cast<unsigned long>(s.FailedUrbs + s.SkippedFrames),
                                     static_cast<unsigned long>(s.LateUrbs)));
    if (s.SignalFound)
    {
        report.Line("round-trip latency",
                    demo::Report::Format("%lld frames = %.3f ms (stream positions)",
                                         static_cast<long long>(s.LatencyFrames),
                                         static_cast<double>(s.LatencyFrames) * 1000.0 / options.Rate));
        if (s.HostRoundTrip > 0)
        {
            report.Line("host round trip",
                        demo::Report::Format("%.3f ms (OUT buffer filled -> echo captured)",
                                             static_cast<double>(s.HostRoundTrip) / sim::kTicksPerMs));
        }
    }
    report.Line("measured device rate",
                demo::Report::Format("%.3f Hz (%+.1f ppm)", measuredRate, measuredPpm));
    report.Line("simulated time",
                demo::Report::Format("%.3f s in %.3f s wall = %.1f x%s", simSeconds, wallSeconds,
                                     wallSeconds > 0 ? simSeconds / wallSeconds : 0.0,
                                     options.RealTime ? " (realtime)" : ""));

    const ULONG expectedUrbs = static_cast<ULONG>(options.Seconds * 1000);
    report.Check("every URB completed in time", s.FailedUrbs == 0 && s.SkippedFrames == 0 &&
                                                    s.LateUrbs == 0 && s.OutUrbs >= expectedUrbs &&
                                                    s.InUrbs >= expectedUrbs);
    report.Check("loop-back signal found", s.SignalFound);
    report.Check("loop-back signal intact", s.SignalFound && s.SignalErrors == 0,
                 demo::Report::Format("%llu bad frames", static_cast<unsigned long long>(s.SignalErrors)));
    report.Check("no IN frames lost", s.CounterGaps == 0 && device.Audio().InFramesLost() == 0,
                 demo::Report::Format("%llu gaps", static_cast<unsigned long long>(s.CounterGaps)));
    report.Check("no loop-back under/overruns", device.Audio().LoopbackUnderruns() == 0 &&
                                                    device.Audio().LoopbackOverruns() == 0 &&
                                                    device.Audio().MalformedOutPackets() == 0);
    report.Check("measured rate matches device clock", std::abs(measuredPpm - options.Ppm) <= tolerancePpm,
                 demo::Report::Format("within %.1f ppm", tolerancePpm));
    report.Check("no requests left pending", host.PendingRequests() == 0);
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
        sim::Q6MDevice device(settings);
        sim::UsbHostController host;
        sim::UsbClient client(host.Plug(device));

        Identify(client, device.IsHighSpeed(), report);
        if (report.Check("configuration selected", NT_SUCCESS(client.SelectConfiguration())) &&
            SetRate(client, options.Rate, report))
        {
            MidiRoundTrip(client, report);
            Stream(client, host, device, options, report);
        }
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
