// Throughput of every sample converter at the strides the engine uses: one side interleaved
// device frames of 4 or 8 channels, the other a client's packed per-channel buffer, one engine
// block of frames, every channel of the frame converted ("todevice": packed to interleaved,
// "fromdevice": the reverse). Each pass (a few to an iteration) times the converter, a plain
// strided copy of 32-bit samples at the same strides and memcpy of the same samples one after the
// other; the results are the medians of each (a loaded machine slows single passes, not the
// median), the converter's rate in samples per second and the ratios of the baselines' medians to
// the converter's. At the end, for each kernel set the processor runs (every case runs once per
// set), the cases below a goal are listed (500 M samples per second for every converter, half the
// strided copy's rate for a converter without gain, a third for one with gain), then the lowest
// and median ratios to the strided copy and the slowest rate, apart for converters with gain.

#include "streamdriver/hardware/SampleConverters.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kFrames = 512;
constexpr int kPassesPerIteration = 5;
constexpr LONGLONG kHalfGain = 0x80000000LL;

constexpr SampleFormatCode kCodes[] = {kSampleFormatLe16, kSampleFormatLe24, kSampleFormatLe32,
                                       kSampleFormatBe16, kSampleFormatBe24, kSampleFormatMarked24};

enum class Kind
{
    Write,
    Add,
    GainWrite,
    GainAdd,
};

const char* KindName(Kind kind)
{
    switch (kind)
    {
    case Kind::Write:
        return "write";
    case Kind::Add:
        return "add";
    case Kind::GainWrite:
        return "gainwrite";
    case Kind::GainAdd:
        return "gainadd";
    }
    return "";
}

enum class Direction
{
    ToDevice,
    FromDevice,
};

// Enough for every channel's packed buffer side by side or one interleaved buffer.
struct Buffers
{
    std::vector<uint8_t> source;
    std::vector<uint8_t> destination;

    explicit Buffers(uint32_t channels)
        : source(size_t(kFrames) * channels * 4 + 64), destination(size_t(kFrames) * channels * 4 + 64)
    {
        for (size_t i = 0; i < source.size(); ++i)
        {
            source[i] = uint8_t(i * 37 + 11);
        }
    }
};

// Where channel c starts and the stride, for a side that is interleaved or packed.
struct Side
{
    size_t offset;
    ULONG stride;
};

Side Layout(bool interleaved, ULONG bytes, uint32_t channels, uint32_t c)
{
    if (interleaved)
    {
        return {size_t(c) * bytes, bytes * channels};
    }
    return {size_t(c) * kFrames * bytes, bytes};
}

// The baseline: each sample moved on its own, at run-time strides, as a converter does.
__attribute__((noinline)) void StridedCopy(const uint8_t* source, size_t sourceStride, uint8_t* destination,
                                           size_t destinationStride, uint32_t frames)
{
    for (uint32_t k = 0; k < frames; ++k)
    {
        std::memcpy(destination + k * destinationStride, source + k * sourceStride, 4);
    }
}

using Clock = std::chrono::steady_clock;

double Median(std::vector<double>& values)
{
    if (values.empty())
    {
        return 0;
    }
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

constexpr ConverterKernels kKernelSets[] = {ConverterKernels::kScalar, ConverterKernels::kAvx2,
                                            ConverterKernels::kAvx512};

const char* KernelsName(ConverterKernels kernels)
{
    switch (kernels)
    {
    case ConverterKernels::kScalar:
        return "scalar";
    case ConverterKernels::kAvx2:
        return "avx2";
    case ConverterKernels::kAvx512:
        return "avx512";
    }
    return "";
}

struct Outcome
{
    double SamplesPerSecond;
    double VsStridedCopy;
    bool WithGain;
};

// By kernel set, then case name.
std::map<ConverterKernels, std::map<std::string, Outcome>>& Outcomes()
{
    static std::map<ConverterKernels, std::map<std::string, Outcome>> outcomes;
    return outcomes;
}

constexpr double kGoalSamplesPerSecond = 500e6;
constexpr double kGoalGainless = 0.5;
constexpr double kGoalGain = 1.0 / 3.0;

void PrintBelowGoals(ConverterKernels kernels, const std::map<std::string, Outcome>& outcomes)
{
    // The selectors hand out the widest set the processor runs.
    const bool widest = kernels == ConverterKernels::kAvx512 ||
                        !ConverterKernelsAvailable(ConverterKernels(int(kernels) + 1));
    std::printf("\nKernel set %s%s\n", KernelsName(kernels), widest ? " (the one the driver uses here)" : "");
    size_t below = 0;
    for (const auto& [name, outcome] : outcomes)
    {
        const double goal = outcome.WithGain ? kGoalGain : kGoalGainless;
        if (outcome.SamplesPerSecond < kGoalSamplesPerSecond || outcome.VsStridedCopy < goal)
        {
            if (below++ == 0)
            {
                std::printf("Below a goal (500 M samples/s; vs_strided_copy %.2f without gain, %.2f with):\n",
                            kGoalGainless, kGoalGain);
            }
            std::printf("  %-64s %8.0f M/s  vs_strided_copy %.3f\n", name.c_str(),
                        outcome.SamplesPerSecond / 1e6, outcome.VsStridedCopy);
        }
    }
    std::printf("%zu of %zu cases below a goal\n", below, outcomes.size());
    for (bool withGain : {false, true})
    {
        std::vector<double> ratios;
        std::vector<double> rates;
        for (const auto& [name, outcome] : outcomes)
        {
            if (outcome.WithGain == withGain)
            {
                ratios.push_back(outcome.VsStridedCopy);
                rates.push_back(outcome.SamplesPerSecond);
            }
        }
        if (!ratios.empty())
        {
            const double lowestRatio = *std::min_element(ratios.begin(), ratios.end());
            const double lowestRate = *std::min_element(rates.begin(), rates.end());
            std::printf("%s: vs_strided_copy min %.3f median %.3f; slowest %.0f M samples/s\n",
                        withGain ? "with gain" : "without gain", lowestRatio, Median(ratios),
                        lowestRate / 1e6);
        }
    }
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void RunConverter(benchmark::State& state, ConverterKernels kernels, const std::string& name,
                  SampleFormatCode source, SampleFormatCode destination, Kind kind, uint32_t channels,
                  Direction direction)
{
    Buffers buffers(channels);
    Buffers baseline(channels);
    const ULONG sourceBytes = BytesPerSample(source);
    const ULONG destinationBytes = BytesPerSample(destination);
    const bool add = kind == Kind::Add || kind == Kind::GainAdd;
    const bool withGain = kind == Kind::GainWrite || kind == Kind::GainAdd;
    const SampleConverter plain = SelectConverterFor(kernels, source, destination, add);
    const GainSampleConverter gained = SelectGainConverterFor(kernels, source, destination, add);
    std::vector<double> converterSeconds;
    std::vector<double> copySeconds;
    std::vector<double> memcpySeconds;
    for (auto _ : state)
    {
        // A few passes per iteration: a case whose first iteration is stretched past the minimum
        // time by a preemption ends after it, and its median must not be that one pass.
        double iterationSeconds = 0;
        for (int pass = 0; pass < kPassesPerIteration; ++pass)
        {
            const auto start = Clock::now();
            for (uint32_t c = 0; c < channels; ++c)
            {
                const Side from = Layout(direction == Direction::FromDevice, sourceBytes, channels, c);
                const Side to = Layout(direction == Direction::ToDevice, destinationBytes, channels, c);
                if (withGain)
                {
                    gained(buffers.source.data() + from.offset, from.stride,
                           buffers.destination.data() + to.offset, to.stride, kFrames, kHalfGain);
                }
                else
                {
                    plain(buffers.source.data() + from.offset, from.stride,
                          buffers.destination.data() + to.offset, to.stride, kFrames);
                }
            }
            benchmark::ClobberMemory();
            const auto converted = Clock::now();
            for (uint32_t c = 0; c < channels; ++c)
            {
                const Side from = Layout(direction == Direction::FromDevice, 4, channels, c);
                const Side to = Layout(direction == Direction::ToDevice, 4, channels, c);
                StridedCopy(baseline.source.data() + from.offset, from.stride,
                            baseline.destination.data() + to.offset, to.stride, kFrames);
            }
            benchmark::ClobberMemory();
            const auto copied = Clock::now();
            std::memcpy(baseline.destination.data(), baseline.source.data(), size_t(kFrames) * channels * 4);
            benchmark::ClobberMemory();
            const auto end = Clock::now();

            const double seconds = Seconds(start, converted);
            iterationSeconds += seconds;
            converterSeconds.push_back(seconds);
            copySeconds.push_back(Seconds(converted, copied));
            memcpySeconds.push_back(Seconds(copied, end));
        }
        state.SetIterationTime(iterationSeconds);
    }
    const double converter = Median(converterSeconds);
    const double samplesPerSecond = double(kFrames) * channels / converter;
    const double vsCopy = Median(copySeconds) / converter;
    state.counters["samples_per_s"] = samplesPerSecond;
    state.counters["vs_strided_copy"] = vsCopy;
    state.counters["vs_memcpy"] = Median(memcpySeconds) / converter;
    // The framework runs a case again with more iterations until its time suffices: the last
    // run's figures stand.
    Outcomes()[kernels][name] = {samplesPerSecond, vsCopy, withGain};
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* directionNames[2] = {"todevice", "fromdevice"};
    for (uint32_t channels : {4u, 8u})
    {
        for (Direction direction : {Direction::ToDevice, Direction::FromDevice})
        {
            for (Kind kind : {Kind::Write, Kind::Add, Kind::GainWrite, Kind::GainAdd})
            {
                for (SampleFormatCode source : kCodes)
                {
                    for (SampleFormatCode destination : kCodes)
                    {
                        char name[112];
                        std::snprintf(name, sizeof name, "Convert/%uch/%s/%s/%08X/%08X", channels,
                                      directionNames[int(direction)], KindName(kind), source, destination);
                        // Every set the processor runs, one after the other, so sets compare
                        // under the same load.
                        for (ConverterKernels kernels : kKernelSets)
                        {
                            if (!ConverterKernelsAvailable(kernels))
                            {
                                continue;
                            }
                            benchmark::RegisterBenchmark(
                                (std::string(name) + "/" + KernelsName(kernels)).c_str(),
                                [=, name = std::string(name)](benchmark::State& state) {
                                    RunConverter(state, kernels, name, source, destination, kind, channels,
                                                 direction);
                                })
                                ->UseManualTime()
                                ->MinTime(0.05);
                        }
                    }
                }
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [kernels, outcomes] : Outcomes())
    {
        PrintBelowGoals(kernels, outcomes);
    }
    benchmark::Shutdown();
    return 0;
}
