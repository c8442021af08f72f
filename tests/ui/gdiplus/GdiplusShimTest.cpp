#include "tests/ui/UiFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace sim
{
namespace
{

using namespace Gdiplus;

class GdiplusShimTest : public UiFixture
{
protected:
    // An image embedded in the test program, as the program's own images are.
    static std::vector<char> Resource(LPCWSTR name)
    {
        HRSRC resource = FindResourceW(nullptr, name, u"GDIPLUS");
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
        return {bytes, bytes + SizeofResource(nullptr, resource)};
    }

    static ARGB Pixel(GpBitmap* bitmap, INT x, INT y)
    {
        ARGB colour = 0;
        EXPECT_EQ(GdipBitmapGetPixel(bitmap, x, y, &colour), Ok);
        return colour;
    }
};

TEST_F(GdiplusShimTest, PngDecodesFromAStreamOnMovableMemory)
{
    const std::vector<char> png = Resource(u"PATTERN_PNG");
    ASSERT_FALSE(png.empty());
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, png.size());
    std::memcpy(GlobalLock(memory), png.data(), png.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);
    STATSTG stat = {};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, png.size());

    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromStream(stream, &bitmap), Ok);
    stream->Release(); // frees the memory too
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(Pixel(bitmap, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(bitmap, 2, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(bitmap, 2, 1), 0xFF000000u);
    EXPECT_EQ(Pixel(bitmap, 0, 1) >> 24, 128u);
    GdipDisposeImage(bitmap);

    // Bytes that are no image fail with a status, as GDI+ does.
    HGLOBAL junk = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_EQ(CreateStreamOnHGlobal(junk, TRUE, &stream), S_OK);
    EXPECT_NE(GdipCreateBitmapFromStream(stream, &bitmap), Ok);
    stream->Release();
}

TEST_F(GdiplusShimTest, LockBitsRoundTripsStraightAlpha)
{
    Bitmap bitmap(2, 1, PixelFormat32bppARGB);
    ASSERT_EQ(bitmap.GetLastStatus(), Ok);
    const Rect all = {0, 0, 2, 1};
    const ARGB written[] = {0x80FF0000, 0x01FFFFFF};
    BitmapData data = {};
    ASSERT_EQ(bitmap.LockBits(&all, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
    std::memcpy(data.Scan0, written, sizeof written);
    bitmap.UnlockBits(&data);
    {
        // Drawing onto the bitmap makes the library hold it premultiplied inside.
        Graphics graphics(&bitmap);
        ASSERT_EQ(graphics.GetLastStatus(), Ok);
    }
    ASSERT_EQ(bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    ARGB read[2] = {};
    std::memcpy(read, data.Scan0, sizeof read);
    bitmap.UnlockBits(&data);
    EXPECT_EQ(read[0], written[0]);
    EXPECT_EQ(read[1], written[1]);
    ARGB pixel = 0;
    bitmap.GetPixel(1, 0, &pixel);
    EXPECT_EQ(pixel, 0x01FFFFFFu);
}

TEST_F(GdiplusShimTest, GraphicsOverAWindowDrawIntoItsSurfaceAtTheDisplayDpi)
{
    DisplaySettings::Current().dpi = 160;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.lpszClassName = u"Canvas";
    RegisterClassW(&windowClass);
    HWND window =
        CreateWindowExW(0, u"Canvas", u"", WS_POPUP, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
    GpGraphics* graphics = nullptr;
    ASSERT_EQ(GdipCreateFromHWND(window, &graphics), Ok);
    REAL dpi = 0;
    GdipGetDpiX(graphics, &dpi);
    EXPECT_EQ(dpi, 160.0f);
    GdipGraphicsClear(graphics, 0xFF000000);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFF20C040, &brush);
    GdipFillRectangleI(graphics, brush, 5, 2, 4, 3);
    GdipDeleteBrush(brush);
    GdipFlush(graphics, FlushIntentionSync);
    GdipDeleteGraphics(graphics);

    const SurfaceView surface = WindowSurface(window);
    ASSERT_EQ(surface.width, 20);
    auto at = [&](int x, int y) { return surface.pixels[y * surface.width + x]; };
    EXPECT_EQ(at(5, 2), 0xFF20C040u);
    EXPECT_EQ(at(8, 4), 0xFF20C040u);
    EXPECT_EQ(at(4, 2), 0xFF000000u);
    EXPECT_EQ(at(9, 4), 0xFF000000u);
    EXPECT_EQ(at(5, 5), 0xFF000000u);
}

TEST_F(GdiplusShimTest, CachedBitmapDrawsOneToOneAtTheTranslatedPosition)
{
    Bitmap source(2, 2, PixelFormat32bppARGB);
    source.SetPixel(0, 0, 0xFFFF0000);
    source.SetPixel(1, 0, 0xFF00FF00);
    source.SetPixel(0, 1, 0xFF0000FF);
    source.SetPixel(1, 1, 0xFFFFFFFF);
    Bitmap target(8, 8, PixelFormat32bppARGB);
    Graphics graphics(&target);
    GpCachedBitmap* cached = nullptr;
    ASSERT_EQ(GdipCreateCachedBitmap(source.GetNativeBitmap(), graphics.GetNativeGraphics(), &cached), Ok);
    // A later change of the source does not reach the cached copy.
    source.SetPixel(0, 0, 0xFF000000);
    GdipTranslateWorldTransform(graphics.GetNativeGraphics(), 3.4f, 2.0f, MatrixOrderAppend);
    ASSERT_EQ(GdipDrawCachedBitmap(graphics.GetNativeGraphics(), cached, 1, 1), Ok);
    GdipDeleteCachedBitmap(cached);
    GdipFlush(graphics.GetNativeGraphics(), FlushIntentionSync);

    ARGB pixel = 0;
    const struct
    {
        INT x, y;
        ARGB colour;
    } expected[] = {{4, 3, 0xFFFF0000}, {5, 3, 0xFF00FF00}, {4, 4, 0xFF0000FF}, {5, 4, 0xFFFFFFFF},
                    {3, 3, 0},          {6, 3, 0},          {4, 5, 0}};
    for (const auto& e : expected)
    {
        target.GetPixel(e.x, e.y, &pixel);
        EXPECT_EQ(pixel, e.colour) << e.x << "," << e.y;
    }
}

TEST_F(GdiplusShimTest, HbitmapCopyFeedsALayeredWindow)
{
    Bitmap source(4, 2, PixelFormat32bppARGB);
    source.SetPixel(0, 0, 0x80FF0000);
    source.SetPixel(3, 1, 0xFF00FF00);
    HBITMAP handle = nullptr;
    ASSERT_EQ(source.GetHBITMAP(0xFF000000, &handle), Ok);
    BITMAP info = {};
    ASSERT_EQ(GetObjectW(handle, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmBitsPixel, 32);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.lpszClassName = u"Splash";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(WS_EX_LAYERED, u"Splash", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, handle);
    POINT position = {30, 40};
    SIZE size = {4, 2};
    POINT origin = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(window, screen, &position, &size, memory, &origin, 0, &blend, ULW_ALPHA));
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    EXPECT_TRUE(DeleteObject(handle));

    RECT rect = {};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.right, 34);
    const SurfaceView surface = WindowSurface(window);
    EXPECT_EQ(surface.pixels[0], 0x80800000u); // premultiplied
    EXPECT_EQ(surface.pixels[7], 0xFF00FF00u);
}

// Each startup holds GDI+ up until its own shutdown: a program that starts and shuts it down
// while the fixture holds it leaves PNG saving working, a shutdown that repeats a token or names
// none changes nothing, and a startup after a shutdown works as the first did.
TEST_F(GdiplusShimTest, EachStartupHoldsTheLibraryUntilItsOwnShutdown)
{
    const std::string path =
        std::string(::testing::TempDir()) + "startup-" + std::to_string(getpid()) + ".png";
    const auto savesPng = [&path] {
        static const CLSID kPngEncoder = {
            0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
        Bitmap bitmap(2, 2, PixelFormat32bppARGB);
        const std::u16string widePath(path.begin(), path.end());
        return GdipSaveImageToFile(bitmap.GetNativeImage(), widePath.c_str(), &kPngEncoder, nullptr) == Ok;
    };
    const GdiplusStartupInput input;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ULONG_PTR token = 0;
        ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
        EXPECT_NE(token, 0u);
        EXPECT_TRUE(savesPng());
        GdiplusShutdown(token);
        EXPECT_TRUE(savesPng());
        GdiplusShutdown(token);
        GdiplusShutdown(0);
        EXPECT_TRUE(savesPng());
    }
    ULONG_PTR token = 0;
    EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
    EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
    std::remove(path.c_str());
}

// What a program does that holds fontconfig across the process's last shutdown (see below); ends
// the process, 0 when a startup after the shutdown still makes fonts.
[[noreturn]] void ShutDownWhileFontconfigIsHeld()
{
    using Reference = void* (*)(void*);
    using Release = void (*)(void*);
    const GdiplusStartupInput input;
    ULONG_PTR token = 0;
    GdiplusStartup(&token, &input, nullptr);
    GpFontFamily* family = nullptr;
    GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family);
    GdipDeleteFontFamily(family);
    // The library brings fontconfig into the process.
    const auto reference = reinterpret_cast<Reference>(dlsym(RTLD_DEFAULT, "FcConfigReference"));
    const auto release = reinterpret_cast<Release>(dlsym(RTLD_DEFAULT, "FcConfigDestroy"));
    if (reference == nullptr || release == nullptr)
    {
        std::exit(2);
    }
    void* held = reference(nullptr);
    GdiplusShutdown(token);
    release(held);
    GdiplusStartup(&token, &input, nullptr);
    family = nullptr;
    const bool familyMade = GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family) == Ok;
    GdipDeleteFontFamily(family);
    GdiplusShutdown(token);
    std::exit(familyMade ? 0 : 3);
}

// The process's last shutdown leaves fontconfig alone: another part of the process may still use it
// (pango's initialisation thread, started by the first font family, or cairo's font caches), and
// ending it then aborts on fontconfig's own assertion. Here the test is that other user, in a
// process of its own so that no other startup holds the library.
TEST(GdiplusLibrary, TheLastShutdownLeavesFontconfigToItsOtherUsers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ShutDownWhileFontconfigIsHeld(), ::testing::ExitedWithCode(0), "");
}

TEST_F(GdiplusShimTest, UnknownFamilyFallsBackToTheFixtureSansSerif)
{
    GpFontFamily* family = nullptr;
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"No Such Family", nullptr, &family), Ok);
    UINT16 em = 0;
    GdipGetEmHeight(family, FontStyleRegular, &em);
    EXPECT_EQ(em, 2048); // DejaVu Sans
    GdipDeleteFontFamily(family);
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family), Ok);
    GdipDeleteFontFamily(family);
}

} // namespace
} // namespace sim
