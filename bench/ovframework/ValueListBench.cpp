// Value-list encoding and decoding of a 12-parameter list, and copy-on-write string copies,
// each against a plain std::vector<uint8_t> copy of the same bytes measured in the same run.
// The "vs_vector_copy" counter is the operation's time divided by that copy's time.
// ReadEveryListElement reads each element of an n-element list by index (one walk to the
// element per read) against the same reads each preceded by a whole-list count, the walk it
// replaced, measured in the same run: "vs_count_then_walk" below 1 is the saving.

#include "ovframework/Utilities/Storage/ParamValues.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/Utilities/Storage/Variant.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Nanoseconds per copy of a vector holding bytes.
double VectorCopyNs(const void* bytes, unsigned size)
{
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    std::vector<std::uint8_t> source(begin, begin + size);
    constexpr int kCopies = 200000;
    auto start = Clock::now();
    for (int i = 0; i < kCopies; ++i)
    {
        std::vector<std::uint8_t> copy(source);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCopies;
}

// Twelve parameter values as the device-control library reports them: [value, id, data].
std::vector<OV::Variant> TwelveParameters()
{
    std::vector<OV::Variant> records(12);
    for (int i = 0; i < 12; ++i)
    {
        OV::Variant value;
        switch (i % 4)
        {
        case 0:
            value.SetDouble(44100.0 * (i + 1));
            break;
        case 1:
            value.SetInt32(512 * i);
            break;
        case 2:
            value.SetString("Internal clock");
            break;
        default:
            value.SetBool(i % 2 == 0);
            break;
        }
        OV::ParamValue::ToVariant(OV::ParamDescriptor(1000 + i), value, records[static_cast<size_t>(i)]);
    }
    return records;
}

template <class Body>
void RunAgainstVectorCopy(benchmark::State& state, const void* bytes, unsigned size, Body body)
{
    double baseline = VectorCopyNs(bytes, size);
    std::int64_t iterations = 0;
    auto start = Clock::now();
    for (auto _ : state)
    {
        body();
        ++iterations;
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                static_cast<double>(iterations == 0 ? 1 : iterations);
    state.counters["bytes"] = size;
    state.counters["vs_vector_copy"] = ns / baseline;
}

void EncodeTwelveParameters(benchmark::State& state)
{
    std::vector<OV::Variant> records = TwelveParameters();
    OV::Variant list;
    list.SetList(records.data(), 12);
    RunAgainstVectorCopy(state, list.GetData(nullptr), list.GetLength(), [&] {
        list.SetList(records.data(), 12);
        benchmark::DoNotOptimize(list.GetData(nullptr));
    });
}

void DecodeTwelveParameters(benchmark::State& state)
{
    std::vector<OV::Variant> records = TwelveParameters();
    OV::ParamValues list;
    list.SetList(records.data(), 12);
    OV::Variant value;
    OV::Variant data;
    int id = 0;
    RunAgainstVectorCopy(state, list.GetData(nullptr), list.GetLength(), [&] {
        for (int i = 0; i < 12; ++i)
        {
            list.GetParamValue(i, value, id, data);
            benchmark::DoNotOptimize(id);
        }
    });
}

void ReadEveryListElement(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<OV::Variant> elements(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        elements[static_cast<size_t>(i)].SetInt32(i);
    }
    OV::Variant list;
    list.SetList(elements.data(), static_cast<unsigned>(count));
    OV::Variant element;
    auto readAll = [&](bool countFirst) {
        for (int i = 0; i < count; ++i)
        {
            if (countFirst && i >= list.GetListCount())
            {
                break;
            }
            list.GetListElement(i, element);
            benchmark::DoNotOptimize(element.GetInt32());
        }
    };
    constexpr int kBaselineRounds = 20000;
    auto baselineStart = Clock::now();
    for (int round = 0; round < kBaselineRounds; ++round)
    {
        readAll(true);
    }
    double baseline =
        std::chrono::duration<double, std::nano>(Clock::now() - baselineStart).count() / kBaselineRounds;
    std::int64_t iterations = 0;
    auto start = Clock::now();
    for (auto _ : state)
    {
        readAll(false);
        ++iterations;
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                static_cast<double>(iterations == 0 ? 1 : iterations);
    state.counters["vs_count_then_walk"] = ns / baseline;
}

void CopyString(benchmark::State& state)
{
    std::u16string text(static_cast<size_t>(state.range(0)), u'x');
    OV::StringT<WCHAR, char> source(text.c_str());
    RunAgainstVectorCopy(state, source.GetString(), static_cast<unsigned>(source.GetBufferSize()), [&] {
        OV::StringT<WCHAR, char> copy(source);
        benchmark::DoNotOptimize(copy.GetString());
    });
}
} // namespace

BENCHMARK(EncodeTwelveParameters);
BENCHMARK(DecodeTwelveParameters);
BENCHMARK(ReadEveryListElement)->Arg(12)->Arg(48);
BENCHMARK(CopyString)->Arg(7)->Arg(63)->Arg(1021);

BENCHMARK_MAIN();
