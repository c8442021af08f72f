// A scroll over a stretched image larger than the window with the GDI+ renderer, at the panel's
// 480 x 320, at 1920 x 1080 and at 3840 x 2160: each frame shows another part of the image, which
// the renderer renders anew. Each benchmark is one scroll, an iteration one frame, from
// RenderStart to the copy into the window. Counters: the process CPU time a frame (mean and
// median), the minor page faults a frame, and what the scroll left held: the bytes the allocator
// has handed out and the resident memory, each against before the first frame, and the bytes
// handed out after one more frame that shows the last step still.

#include "bench/ovframework/GdiplusStage.h"
#include "bench/ovframework/ProcessUsage.h"
#include "ovframework/Renderer/Renderer.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace
{
using namespace OV;

using Stage = bench::GdiplusStage;
using bench::AllocatedMiB;
using bench::MinorFaults;
using bench::ProcessCpuMs;
using bench::ResidentKiB;

// A window of width x height showing an image stretched to scale times its size, scrolled by
// (7, 4) a frame; the frames stay inside the image, so each shows a whole window of it.
void Scroll(benchmark::State& state)
{
    const auto width = static_cast<LONG>(state.range(0));
    const auto height = static_cast<LONG>(state.range(1));
    const auto scale = static_cast<LONG>(state.range(2));
    Stage stage(width, height);
    if (!stage.image)
    {
        state.SkipWithError("test image not found (set Q6M_SOURCE_DIR)");
        return;
    }
    std::vector<double> frameMs;
    frameMs.reserve(static_cast<size_t>(state.max_iterations));
    const double allocatedBefore = AllocatedMiB();
    const double residentBefore = ResidentKiB() / 1024.0;
    const double faultsBefore = MinorFaults();
    LONG step = 0;
    for (auto _ : state)
    {
        const double start = ProcessCpuMs();
        stage.renderer->RenderStart(stage.context);
        stage.renderer->DrawBitmap(stage.image, {-7 * step, -4 * step, scale * width, scale * height},
                                   LRenderer::kStretch);
        stage.renderer->RenderFinish(stage.context);
        frameMs.push_back(ProcessCpuMs() - start);
        ++step;
    }
    const double frames = static_cast<double>(frameMs.size());
    state.counters["faults_a_frame"] = (MinorFaults() - faultsBefore) / frames;
    state.counters["held_MiB"] = AllocatedMiB() - allocatedBefore;
    state.counters["resident_MiB"] = ResidentKiB() / 1024.0 - residentBefore;
    // Once the scroll has stopped: a still frame of the last step.
    stage.renderer->RenderStart(stage.context);
    stage.renderer->DrawBitmap(stage.image, {-7 * (step - 1), -4 * (step - 1), scale * width, scale * height},
                               LRenderer::kStretch);
    stage.renderer->RenderFinish(stage.context);
    state.counters["held_still_MiB"] = AllocatedMiB() - allocatedBefore;
    double sum = 0.0;
    for (const double ms : frameMs)
    {
        sum += ms;
    }
    std::sort(frameMs.begin(), frameMs.end());
    state.counters["cpu_ms_mean"] = sum / frames;
    state.counters["cpu_ms_median"] = frameMs[frameMs.size() / 2];
}
// Each scroll keeps inside the image: 600 x 7 < 4800 - 480, 240 x 7 < 5760 - 1920 and
// 80 x 7 < 11520 - 3840.
BENCHMARK(Scroll)
    ->ArgNames({"width", "height", "scale"})
    ->Args({480, 320, 10})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Scroll)
    ->ArgNames({"width", "height", "scale"})
    ->Args({1920, 1080, 3})
    ->Iterations(240)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Scroll)
    ->ArgNames({"width", "height", "scale"})
    ->Args({3840, 2160, 3})
    ->Iterations(80)
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
