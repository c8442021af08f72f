/*
 * Prepares what a GDI+ drawing benchmark needs: a booted machine, a visible popup window, a
 * renderer with its context, and a bitmap loaded from the simulated drive. The constructor builds
 * these in order of dependence, and the destructor releases them before shutting the machine down.
 */
#include "bench/ovframework/GdiplusStage.h"

#include "machine/Machine.h"
#include "tests/support/ui/GdiplusStartup.h"
#include "win32/PathMap.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench
{
namespace
{
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}
} // namespace

GdiplusStage::GdiplusStage(LONG width, LONG height)
{
    sim::Machine::Boot();
    sim::StartGdiplus();
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &PlainProc;
    windowClass.lpszClassName = u"BenchWindow";
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, u"BenchWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                             nullptr, nullptr);
    renderer = OV::LRenderer::Create(OV::LRenderer::kGdiPlus, {0, 0, width, height}, window);
    renderer->InitRenderContextInfo({0, 0, width, height}, window, false, &context);
    // Marks the full window area as needing an update, so the context's region covers whatever is
    // drawn within it.
    context.GetMutable()->GetUpdateRegion().AddRect(OV::RectRegion::Rect{0, 0, width, height});
    // The imaging library reads files only through the machine's drive: a copy goes there.
    const char* root = std::getenv("Q6M_SOURCE_DIR");
    // Without Q6M_SOURCE_DIR the path is relative to the working directory, which must then be the
    // source root.
    const std::string source = std::string(root != nullptr ? root : ".") +
                               "/tests/ovframework/Utilities/Graphics/data/pattern-20x20.png";
    const std::u16string path = u"C:\\BenchImages\\pattern-20x20.png";
    std::string host;
    if (sim::PathMap::ToHost(path, host))
    {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ignored);
        // Overwriting replaces a copy left at that path. Errors are dropped here, so a failed copy
        // shows only in what the load below yields.
        std::filesystem::copy_file(source, host, std::filesystem::copy_options::overwrite_existing, ignored);
    }
    image = OV::LBitmap::LoadCached(path.c_str());
}

GdiplusStage::~GdiplusStage()
{
    // Cleared by hand because members are destroyed only after this body, when the machine would
    // already be shut down.
    image = nullptr;
    context = nullptr;
    renderer = nullptr;
    sim::Machine::Shutdown();
}
} // namespace bench
