// The control panel's main window as the program makes it (its own skin and string tables, its
// views and controls, the GDI+ renderer, the engine without a device) on a simulated window.
// FullRepaint draws the whole window at once (RedrawAll and its paint) in each skin; ValueUpdate
// routes one reported value through the main control, as the engine's notification does, and
// paints what it changed: the streaming state (the caption above the rate), and RateUpdate a
// reported rate (the rate list with its current entry moved, then the rate) redrawn in the
// sample-rate combo box. FullRepaintOpenGL is FullRepaint with the OpenGL renderer, timed after a
// first repaint (which compiles the rasteriser's shaders). It runs on Mesa's llvmpipe, the JIT
// rasteriser nearest to a real driver, unless GALLIUM_DRIVER names another (the tests keep
// softpipe, the reference rasteriser); LP_NUM_THREADS sets llvmpipe's rasterising threads, 0
// rasterising in the calling thread. Goals: a full repaint under 4 ms at
// each skin's size (8 ms with OpenGL, on llvmpipe with its default threads and with
// LP_NUM_THREADS=0), a value update under 0.5 ms.

#include "Panel/Application.h"
#include "Panel/UI/Common/MainControl.h"
#include "machine/Machine.h"
#include "mfc/afxwin.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/support/ui/GdiplusStartup.h"
#include "win32/UserHarness.h"
#include "win32/Win32Process.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;

struct PanelStage
{
    explicit PanelStage(int skin, int rendererKind = LRenderer::kGdiPlus)
    {
        setenv("Q6M_NO_X11", "1", 0);
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        sim::Machine::Boot();
        sim::Win32Process::Current().SetWordSizeBits(32);
        sim::StartGdiplus();
        winApp = std::make_unique<CWinApp>(u"Pexlo Q6M");
        AfxWinInit(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW);
        RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"Pexlo Q6M"));
        factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409);
        app = LApplication::Create(factory, factory->GetStringTable(Text(u"Framework")),
                                   StringT<char, WCHAR>());
        app->RunApplicationStartup();
        app->SetSkin(skin);
        // As the program's start-up: the window, its main control, shown.
        if (app->CreateMainWindow(rendererKind) >= 0 && app->GetMainOSWindow() != nullptr &&
            app->GetRootWindow(0) && app->GetRootWindow(0)->CreateMainControl(app->GetMainControlName()) >= 0)
        {
            window = app->GetMainOSWindow()->GetWindowHandle();
            ShowWindow(window, SW_SHOW);
            root = app->GetRootWindow(0);
            main = RCPtr<LMainControl>(dynamic_cast<LMainControl*>(root->GetMainControl().GetMutable()));
        }
    }
    ~PanelStage()
    {
        main = nullptr;
        root = nullptr;
        if (window != nullptr)
        {
            DestroyWindow(window);
        }
        app->Shutdown();
        app = nullptr;
        AfxWinTerm();
        winApp.reset();
        LNotificationCenterManager::ReleaseInstance();
        sim::Machine::Shutdown();
    }
    bool Ready(benchmark::State& state) const
    {
        if (!main)
        {
            state.SkipWithError("the control panel's main window was not made");
            return false;
        }
        RECT client = {};
        GetClientRect(window, &client);
        state.counters["width"] = client.right;
        state.counters["height"] = client.bottom;
        return true;
    }

    std::unique_ptr<CWinApp> winApp;
    RCPtr<LApplication> app;
    HWND window = nullptr;
    RCPtr<LRootWindow> root;
    RCPtr<LMainControl> main;
};

void FullRepaint(benchmark::State& state)
{
    PanelStage stage(static_cast<int>(state.range(0)));
    if (!stage.Ready(state))
    {
        return;
    }
    for (auto _ : state)
    {
        stage.root->RedrawAll();
    }
}
BENCHMARK(FullRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void FullRepaintOpenGL(benchmark::State& state)
{
    PanelStage stage(static_cast<int>(state.range(0)), LRenderer::kOpenGL);
    if (!stage.Ready(state))
    {
        return;
    }
    stage.root->RedrawAll();
    for (auto _ : state)
    {
        stage.root->RedrawAll();
    }
}
BENCHMARK(FullRepaintOpenGL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ValueUpdate(benchmark::State& state)
{
    PanelStage stage(static_cast<int>(state.range(0)));
    if (!stage.Ready(state))
    {
        return;
    }
    stage.root->RedrawAll();
    bool streaming = false;
    for (auto _ : state)
    {
        streaming = !streaming;
        Variant value;
        value.SetBool(streaming);
        stage.main->DispatchParamValue(ParamDescriptor(ParamIDs::Streaming), value);
        UpdateWindow(stage.window);
    }
}
BENCHMARK(ValueUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The device's rate list [current index, no locked index, rates...] with the current entry at index.
Variant RateList(int index)
{
    Variant items[6];
    items[0].SetInt32(index);
    items[1].SetInt32(-1);
    const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0};
    for (int i = 0; i < 4; ++i)
    {
        items[i + 2].SetDouble(rates[i]);
    }
    Variant list;
    list.SetList(items, 6);
    return list;
}

void RateUpdate(benchmark::State& state)
{
    PanelStage stage(static_cast<int>(state.range(0)));
    if (!stage.Ready(state))
    {
        return;
    }
    const Variant lists[2] = {RateList(0), RateList(3)};
    Variant rates[2];
    rates[0].SetDouble(44100.0);
    rates[1].SetDouble(96000.0);
    stage.main->DispatchParamValue(ParamDescriptor(ParamIDs::SampleRateList), lists[0]);
    stage.main->DispatchParamValue(ParamDescriptor(ParamIDs::SampleRate), rates[0]);
    // A rate that never reaches the combo box would leave nothing to time.
    RCPtrArray<LControl, 4, 0> combo;
    stage.main->FindDescendants(Text(u"comboBoxSampleRate"), combo);
    if (combo.GetCount() != 1 || !(combo.ElementAt(0)->GetText() == Text(u"44100")))
    {
        state.SkipWithError("the reported rate did not reach the sample-rate combo box");
        return;
    }
    stage.root->RedrawAll();
    int next = 0;
    for (auto _ : state)
    {
        next = 1 - next;
        stage.main->DispatchParamValue(ParamDescriptor(ParamIDs::SampleRateList), lists[next]);
        stage.main->DispatchParamValue(ParamDescriptor(ParamIDs::SampleRate), rates[next]);
        UpdateWindow(stage.window);
    }
}
BENCHMARK(RateUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
