// Builds what an arbitrary skin document describes: the first top-level control of its first
// skin becomes the main control of an application's window, after the start-up that registers
// the framework's control types, and the window paints once. The same document is read first as
// the string tables (in English), so its labels, tooltips and hot keys are built and painted
// too. Image and mask file names resolve in a folder of a few small pictures
// (skinfuzz::ImageFolder), so image parts are cut, tinted and drawn. Nothing may crash, read out
// of bounds or take more than linear time (the run's per-input limit), and every control must be
// placed at finite coordinates.

#include "fuzz/SkinInput.h"
#include "gdiplus/gdiplusflat.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/Renderer/Renderer.h"
#include "tests/support/ui/TestApplication.h"
#include "win32/UserHarness.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The font and imaging libraries under the drawing stand-ins keep caches for the life of the
// process: their leaks only are not reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libgdiplus.so\nleak:libcairo.so\nleak:libpango\nleak:libglib\n";
}

namespace
{
using skinfuzz::Text;

constexpr LONG kEnglish = 9;

void Prepare()
{
    static const bool prepared = [] {
        // The windows stay in memory, a display or not.
        setenv("Q6M_NO_X11", "1", 0);
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
        return true;
    }();
    (void)prepared;
}

bool IsPlaced(const OV::LControl& control)
{
    return std::isfinite(control.GetX()) && std::isfinite(control.GetY()) && std::isfinite(control.GetWidth()) &&
           std::isfinite(control.GetHeight());
}

void CheckPlaced(const OV::LControl& top)
{
    OV::RCPtrArray<OV::LControl, 4, 0> all;
    top.CollectDescendants(all);
    bool placed = IsPlaced(top);
    const OV::RCPtr<OV::LControl>* controls = all.GetData();
    for (int i = 0; i < all.GetCount(); ++i)
    {
        placed = placed && IsPlaced(*controls[i]);
    }
    if (!placed)
    {
        __builtin_trap();
    }
}

void BuildAndPaint(uitest::TestApplication& app, const Text& name)
{
    // With a skin to show, start-up and the window must succeed, or nothing here is tested.
    if (app.RunApplicationStartup() < 0 || app.CreateMainWindow(OV::LRenderer::kGdiPlus) < 0)
    {
        __builtin_trap();
    }
    OV::RCPtr<OV::LRootWindow> window = app.GetRootWindow(0);
    if (!window)
    {
        return;
    }
    if (!window->GetMainControl())
    {
        window->CreateMainControl(name);
    }
    sim::PumpUntilIdle();
    if (const OV::ConstRCPtr<OV::LControl>& top = window->GetMainControl())
    {
        CheckPlaced(*top);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    Prepare();
    OV::RCPtr<OV::LControlFactory> factory = skinfuzz::CreateFactory();
    if (size == 0)
    {
        return 0;
    }
    factory->SetResourceBase(skinfuzz::ImageFolder());
    // The skin reader passes over string-table elements and the string-table reader over skin
    // elements, so one document carries both.
    skinfuzz::ReadStringTables(*factory, data, size, kEnglish);
    skinfuzz::ReadSkin(*factory, data, size);
    OV::ConstRCPtr<OV::LControlDescriptor> root = factory->GetRootDescriptor(0);
    if (!root || root->GetChildCount() == 0)
    {
        return 0;
    }
    OV::RCPtr<uitest::TestApplication> app =
        uitest::TestApplication::Create(factory, factory->GetFrameworkStringTable());
    app->mainControlName = root->GetChild(0)->GetName();
    app->mainWindowRect = {0, 0, 320, 240};
    try
    {
        BuildAndPaint(*app, app->mainControlName);
    }
    catch (...)
    {
        // The factory and the controls report a skin they cannot use by throwing, as the
        // program's start-up expects.
    }
    std::vector<HWND> windows;
    for (int i = app->GetRootWindowCount() - 1; i >= 0; --i)
    {
        if (OV::OSWindow* window = app->WindowAt(i))
        {
            windows.push_back(window->GetWindowHandle());
        }
    }
    for (HWND window : windows)
    {
        DestroyWindow(window);
    }
    app->Shutdown();
    return 0;
}
