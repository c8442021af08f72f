// Full-duplex streaming through the whole audio road on the simulated Q6M (device object, stream
// manager, engine, engine client, the simulated bus and device), 8 inputs and 4 outputs.
// "Duplex": a capture-like ring client takes all 8 inputs and a render-pin-like client writes the 4
// outputs. "sim_s_per_cpu_s" is simulated seconds per second of process CPU time; "bytes_per_sim_s"
// the audio bytes moved per simulated second (device IN and OUT, and the same again between engine
// and clients); "bytes_per_cpu_s" those bytes per CPU second, "memcpy_per_s" memcpy's rate over the
// bytes the road moves in 10 ms (its buffers hold a few milliseconds each, so the copy works in the
// same cache level as the road), measured in the same run, and "vs_memcpy" their ratio. "faults"
// counts generator samples the capture client found wrong (it checks the four generator inputs;
// the other four carry the render client's loop-back) and the render client's late or refused
// blocks. "Duplex/<rate>/unchecked" is the same road with the capture client's check left out: the
// road's own cost beside the checked figure. "copied_per_sim_s" and "cleared_per_sim_s" are the audio
// bytes the driver's path copies (conversions included) and clears per simulated second, and
// "moved_vs_data" their sum over "bytes_per_sim_s": 1 would be every byte written exactly once.
// "Scale/...": CPU microseconds per simulated second ("cpu_us_per_sim_s") of the duplex road against
// the rate, the inputs the ring client takes and the number of ring clients; a table of them is
// printed at the end.
// "Hour": one simulated hour with the device clock off by 300 ppm (implicit or explicit feedback),
// the device looping its outputs back to a session that checks every frame; the counters are the
// faults seen (all 0 when the road holds), the loop-back delay and the safety margin at the end.

#include "streamdriver/hardware/StreamCopyTally.h"
#include "tests/streamdriver/hardware/StreamingRig.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace
{

using namespace streaming;

constexpr ULONG kBlock = 128;
constexpr LONGLONG kChunkMs = 1000;
constexpr LONGLONG kHourMs = 3600 * 1000;
// Bytes per frame moved: 8 inputs and 4 outputs of 4-byte samples, once on the device side and once
// between the engine and the clients.
constexpr double kBytesPerFrame = 2.0 * 4 * (kInChannels + kOutChannels);

double CpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// memcpy's rate in bytes per second over a buffer of `bytes`, the fastest of several rounds.
double MemcpyRate(size_t bytes)
{
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes);
    const int copies = int(std::max<size_t>(1, (size_t(64) << 20) / bytes));
    double best = 0;
    for (int round = 0; round < 5; ++round)
    {
        const double start = CpuSeconds();
        for (int i = 0; i < copies; ++i)
        {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::ClobberMemory();
        }
        const double seconds = CpuSeconds() - start;
        best = std::max(best, double(copies) * double(bytes) / seconds);
    }
    return best;
}

// The device as the road meets it; nothing here reads the OUT samples it received, so its sink only
// counts them.
sim::Q6MSettings RoadSettings()
{
    sim::Q6MSettings settings;
    settings.OutSinkFrames = 0;
    return settings;
}

// A fresh machine for as long as it lives.
struct BootedMachine
{
    BootedMachine() : Machine(sim::Machine::Boot()) {}
    ~BootedMachine() { sim::Machine::Shutdown(); }
    sim::Machine& Machine;
};

// The device streaming to a ring client (all 8 inputs) and an output client (4 outputs), on its own
// machine. Measured: a capture-like stream that only counts and a render-pin-like stream. Proving:
// the capture checks the generator channels and a session checks the loop-back of its own output.
// In both modes the capture client checks the generator inputs (4-7) of every frame.
struct Duplex
{
    Duplex(ULONG rate, bool proving, const sim::Q6MSettings& settings = RoadSettings())
        : Machine(Booted.Machine), Rig(settings), Capture(kBlock, kInChannels, 0, kOutChannels),
          Session(Rig.Client(), kBlock), Pin(kBlock)
    {
        Ok = Rig.StartStatus == STATUS_SUCCESS && Rig.SetRate(rate) == rate;
        LONG answer = -1;
        Rig.AddCapture(Capture, kInChannels, 0, &answer);
        Ok = Ok && answer == 0;
        if (proving)
        {
            Rig.AddSession(Session, &answer);
        }
        else
        {
            Rig.AddRender(Pin, kBlock, &answer);
        }
        Ok = Ok && answer == 0;
    }

    ULONGLONG Faults() const
    {
        return Capture.Fault.Count + Session.Fault.Count + Session.LoopFaults + Session.Late + Session.NoRoom +
               Session.OtherWriteErrors + Pin.Late + Pin.Refused;
    }

    BootedMachine Booted;
    sim::Machine& Machine;
    StreamingRig Rig;
    GeneratorConsumer Capture;
    LoopbackSession Session;
    RenderPin Pin;
    bool Ok = false;
};

void RunDuplex(benchmark::State& state, ULONG rate, bool checked)
{
    Duplex duplex(rate, false);
    duplex.Capture.Checking = checked;
    if (!duplex.Ok)
    {
        state.SkipWithError("streaming did not start");
        return;
    }
    duplex.Machine.RunForMs(kChunkMs); // past start-up
    const StreamCopyTally before = g_StreamCopyTally;
    double cpuSeconds = 0;
    for (auto _ : state)
    {
        const double start = CpuSeconds();
        duplex.Machine.RunForMs(kChunkMs);
        const double seconds = CpuSeconds() - start;
        state.SetIterationTime(seconds);
        cpuSeconds += seconds;
    }
    const double simSeconds = double(state.iterations()) * kChunkMs / 1000.0;
    const double bytesPerSimSecond = kBytesPerFrame * rate;
    const double memcpyRate = MemcpyRate(size_t(bytesPerSimSecond / 100));
    state.counters["sim_s_per_cpu_s"] = simSeconds / cpuSeconds;
    state.counters["bytes_per_sim_s"] = bytesPerSimSecond;
    state.counters["bytes_per_cpu_s"] = bytesPerSimSecond * simSeconds / cpuSeconds;
    state.counters["memcpy_per_s"] = memcpyRate;
    state.counters["vs_memcpy"] = bytesPerSimSecond * simSeconds / cpuSeconds / memcpyRate;
    state.counters["faults"] = double(duplex.Faults());
    const double copied = double(g_StreamCopyTally.CopiedBytes - before.CopiedBytes) / simSeconds;
    const double cleared = double(g_StreamCopyTally.ClearedBytes - before.ClearedBytes) / simSeconds;
    state.counters["copied_per_sim_s"] = copied;
    state.counters["cleared_per_sim_s"] = cleared;
    state.counters["moved_vs_data"] = (copied + cleared) / bytesPerSimSecond;
}

// The duplex road with `clients` ring clients of `inputs` inputs each (the generator inputs when
// four or fewer) and the render client.
struct ScaledRoad
{
    ScaledRoad(ULONG rate, ULONG inputs, ULONG clients)
        : Machine(Booted.Machine), Rig(RoadSettings()), Pin(kBlock)
    {
        Ok = Rig.StartStatus == STATUS_SUCCESS && Rig.SetRate(rate) == rate;
        const ULONG first = inputs <= kInChannels - kOutChannels ? kInChannels - inputs : 0;
        for (ULONG i = 0; i < clients; ++i)
        {
            Captures.push_back(std::make_unique<GeneratorConsumer>(kBlock, inputs, first,
                                                                   first == 0 ? kOutChannels : 0));
            LONG answer = -1;
            Rig.AddCapture(*Captures.back(), inputs, first, &answer);
            Ok = Ok && answer == 0;
        }
        LONG answer = -1;
        Rig.AddRender(Pin, kBlock, &answer);
        Ok = Ok && answer == 0;
    }

    ULONGLONG Faults() const
    {
        ULONGLONG faults = Pin.Late + Pin.Refused;
        for (const auto& capture : Captures)
        {
            faults += capture->Fault.Count;
        }
        return faults;
    }

    BootedMachine Booted;
    sim::Machine& Machine;
    StreamingRig Rig;
    std::vector<std::unique_ptr<GeneratorConsumer>> Captures;
    RenderPin Pin;
    bool Ok = false;
};

struct ScaleRow
{
    const char* Axis;
    ULONG Value;
    double CpuMicrosecondsPerSimSecond;
};

std::vector<ScaleRow>& ScaleRows()
{
    static std::vector<ScaleRow> rows;
    return rows;
}

void RunScale(benchmark::State& state, const char* axis, ULONG value, ULONG rate, ULONG inputs, ULONG clients)
{
    ScaledRoad road(rate, inputs, clients);
    if (!road.Ok)
    {
        state.SkipWithError("streaming did not start");
        return;
    }
    road.Machine.RunForMs(kChunkMs);
    double cpuSeconds = 0;
    for (auto _ : state)
    {
        const double start = CpuSeconds();
        road.Machine.RunForMs(kChunkMs);
        const double seconds = CpuSeconds() - start;
        state.SetIterationTime(seconds);
        cpuSeconds += seconds;
    }
    const double cost = cpuSeconds * 1e6 / (double(state.iterations()) * kChunkMs / 1000.0);
    state.counters["cpu_us_per_sim_s"] = cost;
    state.counters["faults"] = double(road.Faults());
    // The framework calls this again with more iterations until the time suffices: the last
    // call's figure stands.
    auto& rows = ScaleRows();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ScaleRow& r) { return r.Axis == axis && r.Value == value; });
    if (row == rows.end())
    {
        rows.push_back({axis, value, cost});
    }
    else
    {
        row->CpuMicrosecondsPerSimSecond = cost;
    }
}

void PrintScaleTable()
{
    if (ScaleRows().empty())
    {
        return;
    }
    std::printf("\nCPU microseconds per simulated second, a render client of 4 outputs throughout;\n"
                "rate_hz: 1 ring client of 8 inputs; inputs: 1 ring client at 192 kHz; ring_clients: 8 inputs\n"
                "each at 192 kHz\n");
    const char* axis = "";
    for (const ScaleRow& row : ScaleRows())
    {
        if (std::strcmp(axis, row.Axis) != 0)
        {
            axis = row.Axis;
            std::printf("%s:\n", axis);
        }
        std::printf("  %8u  %10.0f\n", row.Value, row.CpuMicrosecondsPerSimSecond);
    }
}

void RunHour(benchmark::State& state, ULONG rate, LONG ppm, bool explicitFeedback)
{
    for (auto _ : state)
    {
        sim::Q6MSettings settings = RoadSettings();
        settings.RateOffsetPpm = ppm;
        settings.ExplicitFeedback = explicitFeedback;
        Duplex duplex(rate, true, settings);
        if (!duplex.Ok)
        {
            state.SkipWithError("streaming did not start");
            return;
        }
        const double start = CpuSeconds();
        duplex.Machine.RunForMs(kHourMs);
        state.SetIterationTime(CpuSeconds() - start);
        const sim::Q6MAudio& audio = duplex.Rig.Q6M().Audio();
        state.counters["loop_faults"] = double(duplex.Session.LoopFaults);
        state.counters["late"] = double(duplex.Session.Late);
        state.counters["no_room"] = double(duplex.Session.NoRoom);
        state.counters["generator_faults"] = double(duplex.Capture.Fault.Count);
        state.counters["flags"] = double(duplex.Capture.Flags | duplex.Session.Flags);
        state.counters["loop_underruns"] = double(audio.LoopbackUnderruns());
        state.counters["loop_overruns"] = double(audio.LoopbackOverruns());
        state.counters["delay"] = double(duplex.Session.Delay());
        state.counters["margin_ms"] = double(duplex.Rig.Io()->SafetyMargin());
        if (duplex.Faults() != 0)
        {
            std::fprintf(stderr, "%u Hz %+d ppm %s feedback: %s\n", rate, static_cast<int>(ppm),
                         explicitFeedback ? "explicit" : "implicit",
                         duplex.Session.Fault.Count != 0 ? duplex.Session.Fault.First : duplex.Capture.Fault.First);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (bool checked : {true, false})
    {
        for (ULONG rate : {48000u, 192000u})
        {
            char name[64];
            std::snprintf(name, sizeof name, "Duplex/%u%s", rate, checked ? "" : "/unchecked");
            benchmark::RegisterBenchmark(name, [=](benchmark::State& state) { RunDuplex(state, rate, checked); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0);
        }
    }
    auto scale = [](const char* axis, ULONG value, ULONG rate, ULONG inputs, ULONG clients) {
        char name[96];
        std::snprintf(name, sizeof name, "Scale/%s/%u", axis, value);
        benchmark::RegisterBenchmark(name,
                                     [=](benchmark::State& state) {
                                         RunScale(state, axis, value, rate, inputs, clients);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    };
    for (ULONG rate : sim::kQ6MRates)
    {
        scale("rate_hz", rate, rate, kInChannels, 1);
    }
    for (ULONG inputs : {1u, 2u, 4u, 8u})
    {
        scale("inputs", inputs, 192000, inputs, 1);
    }
    for (ULONG clients : {1u, 2u, 4u, 8u})
    {
        scale("ring_clients", clients, 192000, kInChannels, clients);
    }
    for (bool explicitFeedback : {false, true})
    {
        for (LONG ppm : {300, -300})
        {
            for (ULONG rate : {48000u, 192000u})
            {
                char name[64];
                std::snprintf(name, sizeof name, "Hour/%u/%+dppm/%s", rate, static_cast<int>(ppm),
                              explicitFeedback ? "explicit" : "implicit");
                benchmark::RegisterBenchmark(
                    name, [=](benchmark::State& state) { RunHour(state, rate, ppm, explicitFeedback); })
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond)
                    ->Iterations(1);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintScaleTable();
    benchmark::Shutdown();
    return 0;
}
