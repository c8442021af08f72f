#pragma once

// A picture of a window's client area for UI tests: captured from the surface, kept as PNG,
// compared with a per-channel tolerance and a bound on the differing pixels. A failed comparison
// leaves the actual picture and a difference picture on disk for viewing.

#include "win32/WinUser.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

class WindowImage
{
public:
    WindowImage() = default;
    WindowImage(LONG width, LONG height, std::uint32_t fill = 0);

    // A copy of the window's client surface (0xAARRGGBB words, top-down); empty for no window.
    static WindowImage Capture(HWND window);
    // PNG through GDI+ (straight alpha); nullopt when the file is missing or no image.
    static std::optional<WindowImage> Load(const std::string& path);
    bool Save(const std::string& path) const;

    LONG Width() const { return m_Width; }
    LONG Height() const { return m_Height; }
    std::uint32_t& At(LONG x, LONG y) { return m_Pixels[static_cast<size_t>(y) * m_Width + x]; }
    std::uint32_t At(LONG x, LONG y) const { return m_Pixels[static_cast<size_t>(y) * m_Width + x]; }
    const std::vector<std::uint32_t>& Pixels() const { return m_Pixels; }

    // Pixels with any channel (alpha included) off by more than tolerance; every pixel of the
    // larger picture when the sizes differ.
    static int CountDifferences(const WindowImage& actual, const WindowImage& expected, int tolerance);
    // Passes when at most maxDiffering pixels differ beyond tolerance. Otherwise writes
    // <name>-actual.png and <name>-diff.png (differing pixels opaque red over the expected picture
    // at a quarter of its intensity) into the folder Q6M_IMAGE_FAILURES names, else
    // "image-failures" in the working folder, and says where.
    static ::testing::AssertionResult Matches(const WindowImage& actual, const WindowImage& expected,
                                              int tolerance, int maxDiffering, const std::string& name);

private:
    LONG m_Width = 0;
    LONG m_Height = 0;
    std::vector<std::uint32_t> m_Pixels;
};

} // namespace sim
