#pragma once

// The CPU a connected setup costs per simulated second, against a bare machine over the same span.

#include "machine/Machine.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace bench
{

// Each iteration connects (connect() answers what keeps the setup up; destroying it tears the
// setup down), has run advance the machine the span, then runs the span on a freshly booted machine.
template <class Connect, class Run>
void MeasureIdleCost(benchmark::State& state, LONGLONG seconds, Connect connect, Run run)
{
    using Clock = std::chrono::steady_clock;
    double idle = 0;
    double bare = 0;
    for (auto _ : state)
    {
        {
            const auto connected = connect();
            const auto start = Clock::now();
            run(seconds * 1000);
            idle += std::chrono::duration<double>(Clock::now() - start).count();
        }
        sim::Machine::Boot();
        const auto start = Clock::now();
        sim::Machine::Current().RunForMs(seconds * 1000);
        bare += std::chrono::duration<double>(Clock::now() - start).count();
        sim::Machine::Shutdown();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["us_per_sim_s"] = idle / runs / static_cast<double>(seconds) * 1e6;
    state.counters["bare_us_per_sim_s"] = bare / runs / static_cast<double>(seconds) * 1e6;
}

} // namespace bench
