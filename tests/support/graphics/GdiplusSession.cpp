/*
 * Gives drawing tests a window to read pixels from and images to load. The fixture sets up the
 * machine, then GDI+; windows it creates are read back through their surface. Test images are
 * copied from the source tree to the machine's drive, and the pattern functions compute the
 * colours expected of them.
 */
#include "tests/support/graphics/GdiplusSession.h"

#include "win32/PathMap.h"
#include "win32/TextConvert.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

// The font, imaging and GL libraries keep caches for the life of the process (and the GLU
// tesselator is never deleted): their leaks only are not reported.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name and matches each line as part of a module or
    // function name, so libpango covers its sibling libraries too.
    return "leak:libfontconfig.so\nleak:libgdiplus.so\nleak:libcairo.so\nleak:libpango\nleak:libglib\nleak:"
           "libOSMesa\n"
           "leak:libGLU\n";
}

namespace sim
{
namespace
{
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}
} // namespace

void GdiplusFixture::SetUp()
{
    // The machine must exist before GDI+ is started on it.
    MachineFixture::SetUp();
    StartGdiplus();
}

HWND GdiplusFixture::CreateWindow(LONG width, LONG height)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &PlainProc;
    windowClass.lpszClassName = u"GraphicsTestWindow";
    // The result is not checked: a repeated registration fails, but the class already registered
    // serves.
    RegisterClassW(&windowClass);
    // A pop-up without border or caption has a client area of the full size asked for.
    HWND window = CreateWindowExW(0, u"GraphicsTestWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                  nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
    return window;
}

std::uint32_t GdiplusFixture::WindowPixel(HWND window, LONG x, LONG y)
{
    SurfaceView surface = WindowSurface(window);
    // A point outside fails the test and returns 0 without reading the surface.
    if (x < 0 || y < 0 || x >= surface.width || y >= surface.height)
    {
        ADD_FAILURE() << "pixel outside the window: " << x << ", " << y;
        return 0;
    }
    return surface
        .pixels[static_cast<size_t>(y) * static_cast<size_t>(surface.width) + static_cast<size_t>(x)];
}

std::u16string TestImagePath(const char* name)
{
    // Without the variable, the path is taken from the working directory.
    const char* root = std::getenv("Q6M_SOURCE_DIR");
    const std::string source =
        std::string(root != nullptr ? root : ".") + "/tests/ovframework/Utilities/Graphics/data/" + name;
    const std::u16string path = u"C:\\TestImages\\" + Utf8ToUtf16(name);
    // The machine's drive holds a copy: files reach the imaging library only through it.
    std::string host;
    if (PathMap::ToHost(path, host))
    {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ignored);
        // Copy errors are dropped and the path is returned regardless, so a missing image shows
        // only when it is opened.
        std::filesystem::copy_file(source, host, std::filesystem::copy_options::overwrite_existing, ignored);
    }
    return path;
}

std::uint32_t Pattern10(LONG x, LONG y)
{
    // Column to red, row to green: (3, 2) gives 70 and 50, so 0xFF463240.
    return 0xFF000000u | static_cast<std::uint32_t>(x * 20 + 10) << 16 |
           static_cast<std::uint32_t>(y * 20 + 10) << 8 | 0x40u;
}

std::uint32_t Pattern20(LONG x, LONG y)
{
    // Smaller steps keep 20 columns within a byte, up to 233; (1, 2) gives 0xFF111DC0.
    return 0xFF000000u | static_cast<std::uint32_t>(x * 12 + 5) << 16 |
           static_cast<std::uint32_t>(y * 12 + 5) << 8 | 0xC0u;
}
} // namespace sim
