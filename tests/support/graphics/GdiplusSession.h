#pragma once

// GDI+ for tests that draw: a fresh machine per test, GDI+ started once per process, a plain
// window whose client surface can be read back, and the test images beside the sources.

#include "gdiplus/gdiplusflat.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ui/GdiplusStartup.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <cstdint>
#include <string>

namespace sim
{
class GdiplusFixture : public MachineFixture
{
protected:
    void SetUp() override;

    // A visible pop-up window with a client area of width x height at the screen's origin.
    HWND CreateWindow(LONG width, LONG height);
    // The window's client pixel as 0xAARRGGBB (premultiplied).
    static std::uint32_t WindowPixel(HWND window, LONG x, LONG y);
};

// A file of tests/ovframework/Utilities/Graphics/data, as a host path.
std::u16string TestImagePath(const char* name);
// The pixels of the test images: pattern-10x10.png and pattern-20x20.png.
std::uint32_t Pattern10(LONG x, LONG y);
std::uint32_t Pattern20(LONG x, LONG y);
} // namespace sim
