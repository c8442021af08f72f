// Text through the OpenGL renderer on a simulated window: a 40-character label drawn with a warm
// atlas (every glyph held) against its first, cold drawing on a new font (every glyph loaded and
// rendered by FreeType, copied into a new atlas and uploaded). The cold case's "vs_warm" counter
// is its time over the warm time; the goal is at least 10, judged on Mesa's llvmpipe (the default
// here, with its default threads and with LP_NUM_THREADS=0, rasterising in the calling thread).
// GALLIUM_DRIVER=softpipe runs the tests' reference rasteriser instead, where a warm label's cost
// is mostly softpipe drawing 40 quads. Both cases draw once before timing, so neither counts the
// rasteriser compiling its shaders.

#include "machine/Machine.h"
#include "ovframework/Renderer/Renderer.h"
#include "tests/support/ui/TestApplication.h"
#include "win32/windows.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

namespace
{
using namespace OV;
using Clock = std::chrono::steady_clock;

constexpr const char16_t* kLabel = u"Preferred Buffer Size: 512 Samples (48k)";
static_assert(std::char_traits<char16_t>::length(kLabel) == 40);

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A machine, a window, its OpenGL renderer and context, inside one open frame.
struct Stage
{
    Stage()
    {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        sim::Machine::Boot();
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &PlainProc;
        windowClass.lpszClassName = u"BenchWindow";
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, u"BenchWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 40, nullptr,
                                 nullptr, nullptr, nullptr);
        app = uitest::TestApplication::Create();
        renderer = LRenderer::Create(LRenderer::kOpenGL, {0, 0, 400, 40}, window);
        app->measurementRenderer = renderer;
        renderer->InitRenderContextInfo({0, 0, 400, 40}, window, false, &context);
        renderer->RenderStart(context);
        renderer->SetClipRect({0, 0, 400, 40});
    }
    ~Stage()
    {
        renderer->RenderFinish(context);
        context = nullptr;
        app->measurementRenderer = nullptr;
        renderer = nullptr;
        app = nullptr;
        sim::Machine::Shutdown();
    }

    // One drawing of the label, finished on the GL side.
    double Draw(const ConstRCPtr<LFont>& font)
    {
        auto start = Clock::now();
        renderer->DrawText(kLabel, font, {4, 4}, ColorT<float>(0xFF202020u));
        glFinish();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    HWND window = nullptr;
    RCPtr<uitest::TestApplication> app;
    RCPtr<LRenderer> renderer;
    ConstRCPtr<LRenderContextInfo> context;
};

double g_WarmSeconds = 0.0;

void LabelWarmAtlas(benchmark::State& state)
{
    Stage stage;
    ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 9.0f, 0);
    stage.Draw(font);
    double total = 0.0;
    for (auto _ : state)
    {
        const double seconds = stage.Draw(font);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    g_WarmSeconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(LabelWarmAtlas)->UseManualTime();

void LabelColdAtlas(benchmark::State& state)
{
    Stage stage;
    stage.Draw(LFont::GetFont(u"DejaVu Sans", 8.0f, 0));
    double total = 0.0;
    int serial = 0;
    for (auto _ : state)
    {
        // A size never drawn before: a new font, a new atlas, a new FreeType size.
        ConstRCPtr<LFont> font =
            LFont::GetFont(u"DejaVu Sans", 9.0f + 0.001f * static_cast<float>(++serial), 0);
        font->GetAscent();
        const double seconds = stage.Draw(font);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    if (g_WarmSeconds > 0.0)
    {
        state.counters["vs_warm"] = total / static_cast<double>(state.iterations()) / g_WarmSeconds;
    }
}
BENCHMARK(LabelColdAtlas)->UseManualTime();
} // namespace

BENCHMARK_MAIN();
