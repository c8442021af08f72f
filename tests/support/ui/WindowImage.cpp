/*
 * Holds pictures as rows of 32-bit ARGB words without padding, fills them from a window's surface
 * or an image file, and compares two of them. Matches drives the comparison: it counts differing
 * pixels, and on too many it builds a difference picture and saves the evidence through Save. Load
 * and Save start GDI+ themselves, so callers need no set-up for it.
 */
#include "tests/support/ui/WindowImage.h"

#include "gdiplus/gdiplusflat.h"
#include "tests/support/ui/GdiplusStartup.h"
#include "win32/ObjIdl.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim
{
namespace
{

// Takes the largest difference of the four bytes, not their sum: 0xFF102030 against 0xFF122A30
// differs by 2 in red and 10 in green, so the answer is 10. The bytes are made signed before
// subtracting, since an unsigned difference would wrap.
int ChannelDistance(std::uint32_t a, std::uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        largest = std::max(
            largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    return largest;
}

// Quarters each colour byte, rounding down, and drops the source alpha for full opacity:
// 0x80FF4008 becomes 0xFF3F1002.
std::uint32_t Dimmed(std::uint32_t pixel)
{
    std::uint32_t result = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8)
    {
        result |= (((pixel >> shift) & 0xFF) / 4) << shift;
    }
    return result;
}

} // namespace

// Negative sizes become 0. The pixel count is computed from the clamped members, so m_Width and
// m_Height must stay declared before m_Pixels.
WindowImage::WindowImage(LONG width, LONG height, std::uint32_t fill)
    : m_Width(std::max<LONG>(0, width)), m_Height(std::max<LONG>(0, height)),
      m_Pixels(static_cast<size_t>(m_Width) * m_Height, fill)
{
}

WindowImage WindowImage::Capture(HWND window)
{
    const SurfaceView surface = WindowSurface(window);
    if (surface.pixels == nullptr)
    {
        return {};
    }
    WindowImage image(surface.width, surface.height);
    // The view points at the window's own pixels; copying them keeps the picture unchanged by
    // later drawing.
    std::copy_n(surface.pixels, image.m_Pixels.size(), image.m_Pixels.begin());
    return image;
}

std::optional<WindowImage> WindowImage::Load(const std::string& path)
{
    StartGdiplus();
    // The picture is a host file (goldens live in the source tree), not one of the machine's
    // drive: it reaches the imaging library as a stream of its bytes.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also yields no bytes, so this covers both a missing and an
    // empty file.
    if (bytes.empty())
    {
        return std::nullopt;
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (memory == nullptr)
    {
        return std::nullopt;
    }
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(GlobalLock(memory)));
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    // TRUE hands the memory to the stream, which frees it on its last release. When creation fails
    // the memory is still owned here and must be freed by hand.
    if (CreateStreamOnHGlobal(memory, TRUE, &stream) != S_OK)
    {
        GlobalFree(memory);
        return std::nullopt;
    }
    Gdiplus::Bitmap bitmap(stream);
    stream->Release();
    if (bitmap.GetLastStatus() != Gdiplus::Ok)
    {
        return std::nullopt;
    }
    WindowImage image(static_cast<LONG>(bitmap.GetWidth()), static_cast<LONG>(bitmap.GetHeight()));
    for (LONG y = 0; y < image.m_Height; ++y)
    {
        for (LONG x = 0; x < image.m_Width; ++x)
        {
            // GetPixel answers ARGB whatever pixel format the file was decoded to, so the loop
            // needs no case for each format.
            Gdiplus::ARGB argb = 0;
            bitmap.GetPixel(x, y, &argb);
            image.At(x, y) = argb;
        }
    }
    return image;
}

bool WindowImage::Save(const std::string& path) const
{
    if (m_Pixels.empty())
    {
        return false;
    }
    StartGdiplus();
    // The PNG encoder's class id.
    static const CLSID kPngEncoder = {
        0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    // The bitmap works directly on the buffer it is given and wants it writable, while this method
    // is const. The copy is declared first so that it outlives the bitmap.
    std::vector<std::uint32_t> copy = m_Pixels;
    Gdiplus::Bitmap bitmap(m_Width, m_Height, m_Width * 4, Gdiplus::PixelFormat32bppARGB,
                           reinterpret_cast<BYTE*>(copy.data()));
    const std::u16string widePath = Utf8ToUtf16(path);
    return Gdiplus::GdipSaveImageToFile(bitmap.GetNativeImage(), widePath.c_str(), &kPngEncoder, nullptr) ==
           Gdiplus::Ok;
}

int WindowImage::CountDifferences(const WindowImage& actual, const WindowImage& expected, int tolerance)
{
    if (actual.m_Width != expected.m_Width || actual.m_Height != expected.m_Height)
    {
        // Pixels cannot be paired across sizes, so the larger count is reported: 4x3 against 5x2
        // gives 12.
        return static_cast<int>(std::max(actual.m_Pixels.size(), expected.m_Pixels.size()));
    }
    int count = 0;
    for (size_t i = 0; i < actual.m_Pixels.size(); ++i)
    {
        // The comparison adds 0 or 1. A distance equal to the tolerance still passes: with
        // tolerance 2, a distance of 2 is not counted and 3 is.
        count += ChannelDistance(actual.m_Pixels[i], expected.m_Pixels[i]) > tolerance;
    }
    return count;
}

::testing::AssertionResult WindowImage::Matches(const WindowImage& actual, const WindowImage& expected,
                                                int tolerance, int maxDiffering, const std::string& name)
{
    const int differing = CountDifferences(actual, expected, tolerance);
    if (differing <= maxDiffering)
    {
        return ::testing::AssertionSuccess();
    }
    const char* configured = std::getenv("Q6M_IMAGE_FAILURES");
    const std::filesystem::path folder =
        configured != nullptr && *configured != '\0' ? configured : "image-failures";
    std::error_code error;
    // The error code overload keeps a failure from throwing; it is not read, because a folder that
    // cannot be used shows up as a failed Save below.
    std::filesystem::create_directories(folder, error);
    const std::string actualPath = (folder / (name + "-actual.png")).string();
    const std::string diffPath = (folder / (name + "-diff.png")).string();
    const bool sameSize = actual.m_Width == expected.m_Width && actual.m_Height == expected.m_Height;
    bool written = actual.Save(actualPath);
    if (sameSize)
    {
        WindowImage diff(expected.m_Width, expected.m_Height);
        for (size_t i = 0; i < diff.m_Pixels.size(); ++i)
        {
            // This is the same test as in CountDifferences, so the number of red pixels equals the
            // number reported.
            diff.m_Pixels[i] = ChannelDistance(actual.m_Pixels[i], expected.m_Pixels[i]) > tolerance
                                   ? 0xFFFF0000u
                                   : Dimmed(expected.m_Pixels[i]);
        }
        // Save stands before written, so the difference picture is attempted even when the actual
        // one could not be saved.
        written = diff.Save(diffPath) && written;
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << name << ": " << differing << " pixels differ by more than " << tolerance << " (at most "
           << maxDiffering << " allowed)";
    if (!sameSize)
    {
        result << "; size " << actual.m_Width << "x" << actual.m_Height << ", expected " << expected.m_Width
               << "x" << expected.m_Height;
    }
    result << (written ? "; pictures in " : "; could not write the pictures to ") << folder.string();
    return result;
}

} // namespace sim
