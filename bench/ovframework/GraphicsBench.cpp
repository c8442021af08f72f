// The GDI+ renderer on a simulated window. StretchedBitmap compares a stretched DrawBitmap
// served from the cache of device-ready renderings with the same draw rendered anew (a new view
// of the image each time, so every call misses the cache): the "vs_cached" counter of the anew
// case is its time over the cached time. DenseFrame draws one full 800 x 600 frame of a dense
// control panel: 200 looks of four bitmap parts each (stretched edges, a tiled centre, a centred
// icon) and 50 texts, from RenderStart to the copy into the window, the baseline for the
// panel's 8 ms repaint goal. StretchedScroll scrolls a stretched image ten times the window's size
// by a step a frame: its counters say what the bitmap cache keeps after 600 frames and how much
// the process grew over them.

#include "bench/ovframework/GdiplusStage.h"
#include "bench/ovframework/ProcessUsage.h"
#include "ovframework/Renderer/Gdi/GDIRenderer.h"
#include "ovframework/Renderer/Renderer.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace
{
using namespace OV;
using Clock = std::chrono::steady_clock;

using Stage = bench::GdiplusStage;

double g_CachedNs = 0.0;

// The mean time in nanoseconds of draw, run once per iteration inside one frame of a 200 x 200
// window (and once before the clock starts when warm); 0 when the test image is missing.
template <typename Draw> double TimeDraws(benchmark::State& state, bool warm, Draw draw)
{
    Stage stage(200, 200);
    if (!stage.image)
    {
        state.SkipWithError("test image not found (set Q6M_SOURCE_DIR)");
        return 0.0;
    }
    stage.renderer->RenderStart(stage.context);
    if (warm)
    {
        draw(stage);
    }
    auto start = Clock::now();
    for (auto _ : state)
    {
        draw(stage);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    stage.renderer->RenderFinish(stage.context);
    return ns;
}

// A draw's time over the cached draw's of as many pixels.
void CompareWithCached(benchmark::State& state, double ns)
{
    if (ns > 0.0 && g_CachedNs > 0.0)
    {
        state.counters["vs_cached"] = ns / g_CachedNs;
    }
}

void StretchedBitmapCached(benchmark::State& state)
{
    g_CachedNs = TimeDraws(state, true, [](Stage& stage) {
        stage.renderer->DrawBitmap(stage.image, {0, 0, 150, 120}, LRenderer::kStretch);
    });
}
BENCHMARK(StretchedBitmapCached);

void StretchedBitmapRenderedAnew(benchmark::State& state)
{
    CompareWithCached(state, TimeDraws(state, false, [](Stage& stage) {
                          ConstRCPtr<LBitmap> view = stage.image->CreateSubBitmap(0, 0, 0, 0);
                          stage.renderer->DrawBitmap(view, {0, 0, 150, 120}, LRenderer::kStretch);
                      }));
}
BENCHMARK(StretchedBitmapRenderedAnew);

// A still destination a little wider than the window: what shows of it, as many pixels as the
// cached draw's, is kept like a whole rendering, so its "vs_cached" is near 1.
void StretchedPartLargerThanTheWindow(benchmark::State& state)
{
    CompareWithCached(state, TimeDraws(state, false, [](Stage& stage) {
                          stage.renderer->DrawBitmap(stage.image, {-5, 0, 210, 90}, LRenderer::kStretch);
                      }));
}
BENCHMARK(StretchedPartLargerThanTheWindow);

// 600 frames of a 480 x 320 window showing a 4800 x 3200 stretched image, scrolled by (7, 4) a
// frame: each renders what shows anew. "parts_kept" and "kept_Mpixels" are the renderings the
// bitmap cache holds after the scroll, "grew_MiB" how much the resident memory grew over it.
void StretchedScroll(benchmark::State& state)
{
    Stage stage(480, 320);
    if (!stage.image)
    {
        state.SkipWithError("test image not found (set Q6M_SOURCE_DIR)");
        return;
    }
    const double before = bench::ResidentKiB();
    LONG step = 0;
    for (auto _ : state)
    {
        stage.renderer->RenderStart(stage.context);
        stage.renderer->DrawBitmap(stage.image, {-7 * step, -4 * step, 4800, 3200}, LRenderer::kStretch);
        stage.renderer->RenderFinish(stage.context);
        ++step;
    }
    const double grew = bench::ResidentKiB() - before;
    const LGDIRenderer::BitmapCache& cache =
        static_cast<LGDIRenderer*>(stage.renderer.Get())->GetBitmapCache();
    double parts = 0.0;
    double pixels = 0.0;
    for (int i = 0; i < cache.GetCapacity(); ++i)
    {
        if (!cache.GetEntry(i).IsEmpty())
        {
            parts += 1.0;
            pixels += static_cast<double>(cache.GetEntry(i).object->GetPixelCount());
        }
    }
    state.counters["parts_kept"] = parts;
    state.counters["kept_Mpixels"] = pixels / 1e6;
    state.counters["grew_MiB"] = grew / 1024.0;
}
BENCHMARK(StretchedScroll)->Iterations(600)->Unit(benchmark::kMillisecond);

void DenseFrame(benchmark::State& state)
{
    Stage stage(800, 600);
    if (!stage.image)
    {
        state.SkipWithError("test image not found (set Q6M_SOURCE_DIR)");
        return;
    }
    ConstRCPtr<LBitmap> corner = stage.image->CreateSubBitmap(0, 0, 6, 6);
    ConstRCPtr<LBitmap> edge = stage.image->CreateSubBitmap(6, 0, 8, 6);
    ConstRCPtr<LBitmap> centre = stage.image->CreateSubBitmap(6, 6, 8, 8);
    ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 9.0f, 0);
    const ColorT<float> ink(0xFF202020u);
    for (auto _ : state)
    {
        stage.renderer->RenderStart(stage.context);
        stage.renderer->FillRect({0, 0, 800, 600}, ColorT<float>(0xFFE0E0E0u), true);
        for (int look = 0; look < 200; ++look)
        {
            // 20 columns of 40 x 30 pixel controls.
            const LONG x = (look % 20) * 40;
            const LONG y = (look / 20) * 30 + 150;
            stage.renderer->PushClip({double(x), double(y), 38.0, 28.0}, {0.0, 0.0, 38.0, 28.0}, nullptr,
                                     true);
            stage.renderer->DrawBitmap(corner, {0, 0, 6, 6}, LRenderer::kStretch);
            stage.renderer->DrawBitmap(edge, {6, 0, 26, 6}, LRenderer::kStretch);
            stage.renderer->DrawBitmap(centre, {0, 6, 38, 22}, LRenderer::kTile);
            stage.renderer->DrawBitmap(stage.image, {9, 4, 20, 20}, LRenderer::kCenter);
            stage.renderer->PopState();
        }
        for (int text = 0; text < 50; ++text)
        {
            stage.renderer->DrawText(u"Sample rate 48000 Hz", font,
                                     {(text % 5) * 160 + 4, (text / 5) * 14 + 4}, ink);
        }
        stage.renderer->RenderFinish(stage.context);
    }
}
BENCHMARK(DenseFrame)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
