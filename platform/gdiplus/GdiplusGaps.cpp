/*
 * Wraps library calls that need preparation, extra bookkeeping or a different result before they
 * behave as callers of the Gdiplus API expect. Image input is turned into a host path, through an
 * anonymous file for streams and through PathMap for file names. Window graphics draw into a
 * bitmap laid over the window's pixels, and a locked map ties the two together from
 * GdipCreateFromHWND until GdipDeleteGraphics. Cached bitmaps and HBITMAPs are built from copies
 * of the source image. GdiplusStartup must succeed before the other functions are used, and it
 * starts the library once per process.
 */
#include "gdiplus/GdiplusFlat.h"
#include "win32/PathMap.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// The functions libgdiplus lacks or answers differently from GDI+, built on its own.

using namespace Gdiplus;

namespace lib
{
// C linkage makes these names refer to the library's own symbols, so a declaration repeated in
// GdiplusFlat.cpp means the same function and must keep the same types. Calls below need the lib::
// prefix where Gdiplus has a function of the same name, or a wrapper would call itself.
extern "C"
{
    Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
    Status GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap);
    Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                     GpBitmap** bitmap);
    Status GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap);
    Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
    Status GdipDeleteGraphics(GpGraphics* graphics);
    Status GdipDisposeImage(GpImage* image);
    Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL dpiX, REAL dpiY);
    Status GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
    Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection,
                                        GpFontFamily** family);
    Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family);
    Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source,
                                GpBitmap** clone);
    Status GdipGetImageWidth(GpImage* image, UINT* width);
    Status GdipGetImageHeight(GpImage* image, UINT* height);
    Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                              BitmapData* data);
    Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
    Status GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
    Status GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
    Status GdipResetWorldTransform(GpGraphics* graphics);
    Status GdipCreateMatrix(GpMatrix** matrix);
    Status GdipDeleteMatrix(GpMatrix* matrix);
    Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* elements);
    Status GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstX, INT dstY, INT dstWidth,
                                  INT dstHeight, INT srcX, INT srcY, INT srcWidth, INT srcHeight, GpUnit unit,
                                  const GpImageAttributes* attributes, DrawImageAbort abort, void* abortData);
}
} // namespace lib

// Owns copy, which GdipDeleteCachedBitmap disposes. The size is stored at creation, so drawing
// need not ask the library for it.
struct Gdiplus::GpCachedBitmap
{
    GpBitmap* copy;
    INT width;
    INT height;
};

namespace
{

// Graphics made over a window surface own the bitmap that wraps the surface.
std::mutex g_Lock;
// Guarded by g_Lock. Only graphics made by GdipCreateFromHWND have an entry; those made from an
// image do not, and their image stays with the caller.
std::map<GpGraphics*, GpBitmap*> g_SurfaceGraphics;

// Has to run before the library starts, since fontconfig reads the variable when it loads its
// configuration. The final 0 tells setenv not to overwrite, so a value already in the environment
// wins. Without Q6M_FONTCONFIG_FILE defined at build time, this does nothing.
void PinFonts()
{
#ifdef Q6M_FONTCONFIG_FILE
    // Text measures and draws the same everywhere: the fonts are the fixture's, not the host's.
    setenv("FONTCONFIG_FILE", Q6M_FONTCONFIG_FILE, 0);
#endif
}

} // namespace

namespace
{
// The library has one state for the whole process and its shutdown ends fontconfig (FcFini) for the
// whole process too: while pango's initialisation thread, which the library's first font starts,
// still runs, or while anything else holds fontconfig's data (a font family, cairo's and pango's
// caches), fontconfig aborts on its own assertion. So the library starts with the first startup and
// stays up until the process ends; tokens are only handed out. Never destroyed: a shutdown may come
// from a static object's destructor at exit.
struct Startups
{
    std::mutex lock;
    bool started = false;
    // Raised before it is handed out, so the first token is 1 and 0 is never given for a
    // successful startup until the counter wraps.
    ULONG_PTR lastToken = 0;
};

// The local static is initialised once even when several threads arrive together, so they all
// share one lock.
Startups& TheStartups()
{
    static Startups* startups = new Startups;
    return *startups;
}
} // namespace

Status Gdiplus::GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                               GdiplusStartupOutput* output)
{
    if (token == nullptr || input == nullptr)
    {
        return InvalidParameter;
    }
    Startups& startups = TheStartups();
    // Held across the library's own startup, so a second thread calling at the same time waits and
    // then finds started already set.
    const std::lock_guard<std::mutex> hold(startups.lock);
    if (!startups.started)
    {
        PinFonts();
        ULONG_PTR libraryToken = 0;
        const Status status = lib::GdiplusStartup(&libraryToken, input, output);
        // A failure leaves started false and the token unwritten, so a later call tries the
        // library again.
        if (status != Ok)
        {
            return status;
        }
        startups.started = true;
    }
    *token = ++startups.lastToken;
    return Ok;
}

// Since the token is ignored, objects made before this call stay usable, and a later
// GdiplusStartup just hands out the next token.
void Gdiplus::GdiplusShutdown(ULONG_PTR)
{
    // The library stays up (see Startups).
}

Status Gdiplus::GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap)
{
    if (stream == nullptr || bitmap == nullptr)
    {
        return InvalidParameter;
    }
    std::vector<BYTE> bytes;
    BYTE chunk[4096];
    for (;;)
    {
        ULONG read = 0;
        if (FAILED(stream->Read(chunk, sizeof chunk, &read)))
        {
            return Win32Error;
        }
        bytes.insert(bytes.end(), chunk, chunk + read);
        // A read that does not fill the chunk counts as the end. A stream of 10000 bytes arrives
        // as 4096, 4096 and 1808; one of exactly 8192 needs a third read that returns 0.
        if (read < sizeof chunk)
        {
            break;
        }
    }
    // libgdiplus decodes from a path: hand it an anonymous memory file.
    const int fd = memfd_create("gdiplus-stream", MFD_CLOEXEC);
    if (fd < 0)
    {
        return Win32Error;
    }
    size_t written = 0;
    // One write may take only part of the data, so the loop goes on from what was accepted.
    while (written < bytes.size())
    {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
        {
            close(fd);
            return Win32Error;
        }
        written += static_cast<size_t>(n);
    }
    // Opening this path gives a new file position at 0, so the descriptor need not be rewound
    // after writing. The path is plain ASCII, so widening it byte by byte yields valid UTF-16.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::u16string widePath(path.begin(), path.end());
    const Status status = lib::GdipCreateBitmapFromFile(widePath.c_str(), bitmap);
    // Closed only after decoding, because the path resolves through the open descriptor.
    close(fd);
    return status;
}

namespace
{
// libgdiplus opens files itself: hand it the host file behind a Windows path of the machine.
bool HostFileName(const WCHAR* fileName, std::u16string& host)
{
    // The null test comes first in the condition, so Utf16Length does not see a null name. On
    // failure host is left as it was.
    std::string mapped;
    if (fileName == nullptr ||
        !sim::PathMap::ToHost(std::u16string_view(fileName, sim::Utf16Length(fileName)), mapped))
    {
        return false;
    }
    host = sim::Utf8ToUtf16(mapped);
    return true;
}
} // namespace

Status Gdiplus::GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap)
{
    std::u16string host;
    if (bitmap == nullptr)
    {
        return InvalidParameter;
    }
    // A null file name is refused by HostFileName too, so it returns Win32Error and not
    // InvalidParameter.
    if (!HostFileName(fileName, host))
    {
        return Win32Error;
    }
    return lib::GdipCreateBitmapFromFile(host.c_str(), bitmap);
}

Status Gdiplus::GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap)
{
    Status status = lib::GdipCreateBitmapFromGraphics(width, height, target, bitmap);
    REAL dpi = 0;
    // The horizontal DPI sets both axes. If it cannot be read, the bitmap is still returned with
    // the resolution the library gave it.
    if (status == Ok && lib::GdipGetDpiX(target, &dpi) == Ok)
    {
        status = lib::GdipBitmapSetResolution(*bitmap, dpi, dpi);
    }
    return status;
}

Status Gdiplus::GdipCreateFromHWND(HWND window, GpGraphics** graphics)
{
    if (graphics == nullptr)
    {
        return InvalidParameter;
    }
    const sim::SurfaceView surface = sim::WindowSurface(window);
    // An empty surface is refused here, before its pixels are wrapped.
    if (surface.pixels == nullptr || surface.width <= 0 || surface.height <= 0)
    {
        return InvalidParameter;
    }
    GpBitmap* bitmap = nullptr;
    // The bitmap uses the surface's memory without a copy, at 4 bytes per pixel with no row
    // padding, so drawing lands in the window's pixels directly.
    Status status = lib::GdipCreateBitmapFromScan0(surface.width, surface.height, surface.width * 4,
                                                   PixelFormat32bppPARGB,
                                                   reinterpret_cast<BYTE*>(surface.pixels), &bitmap);
    if (status != Ok)
    {
        return status;
    }
    const auto dpi = static_cast<REAL>(sim::DisplaySettings::Current().dpi);
    // Set before the graphics is made, so that it starts from a bitmap already at the display's
    // DPI.
    lib::GdipBitmapSetResolution(bitmap, dpi, dpi);
    status = lib::GdipGetImageGraphicsContext(bitmap, graphics);
    if (status != Ok)
    {
        lib::GdipDisposeImage(bitmap);
        return status;
    }
    std::lock_guard guard(g_Lock);
    // From here the map owns the bitmap. The caller sees only the graphics and must release it
    // through GdipDeleteGraphics.
    g_SurfaceGraphics[*graphics] = bitmap;
    return Ok;
}

Status Gdiplus::GdipDeleteGraphics(GpGraphics* graphics)
{
    GpBitmap* surface = nullptr;
    {
        // The entry goes before the library frees the graphics. Once freed, its address could be
        // reused by another thread's new window graphics, and a later erase would drop that newer
        // entry.
        std::lock_guard guard(g_Lock);
        auto it = g_SurfaceGraphics.find(graphics);
        if (it != g_SurfaceGraphics.end())
        {
            surface = it->second;
            g_SurfaceGraphics.erase(it);
        }
    }
    const Status status = lib::GdipDeleteGraphics(graphics);
    // Disposed after the graphics, which draws into this bitmap. For graphics not made from a
    // window, surface is still null.
    if (surface != nullptr)
    {
        lib::GdipDisposeImage(surface);
    }
    return status;
}

Status Gdiplus::GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* result, ARGB)
{
    UINT width = 0;
    UINT height = 0;
    if (bitmap == nullptr || result == nullptr || lib::GdipGetImageWidth(bitmap, &width) != Ok ||
        lib::GdipGetImageHeight(bitmap, &height) != Ok)
    {
        return InvalidParameter;
    }
    const GpRect rect = {0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    BitmapData data = {};
    // libgdiplus hands out straight alpha even when asked for premultiplied: premultiply here.
    const Status status =
        Gdiplus::GdipBitmapLockBits(bitmap, &rect, ImageLockModeRead, PixelFormat32bppARGB, &data);
    if (status != Ok)
    {
        return status;
    }
    std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * height);
    for (UINT y = 0; y < height; ++y)
    {
        // Stride counts bytes and may be negative for bottom-up rows, so the offset is computed in
        // signed bytes before the cast to pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride);
        for (UINT x = 0; x < width; ++x)
        {
            const std::uint32_t pixel = row[x];
            const std::uint32_t alpha = pixel >> 24;
            std::uint32_t premultiplied = alpha << 24;
            for (int shift = 0; shift < 24; shift += 8)
            {
                // Scales each colour by alpha/255, with 127 added to round to nearest. For
                // 0x80FF4000 alpha is 128: red 255 becomes 128, green 64 becomes 32 and blue stays
                // 0, giving 0x80802000. Alpha 255 leaves colours unchanged and alpha 0 clears
                // them.
                premultiplied |= ((((pixel >> shift) & 0xFF) * alpha + 127) / 255) << shift;
            }
            pixels[static_cast<size_t>(y) * width + x] = premultiplied;
        }
    }
    // The pixels vector now holds everything needed, so the lock ends before the surface bitmap is
    // created from it.
    Gdiplus::GdipBitmapUnlockBits(bitmap, &data);
    *result = sim::CreateSurfaceBitmap(static_cast<LONG>(width), static_cast<LONG>(height), pixels.data());
    return Ok;
}

// The graphics is only checked for null; the copy is 32bppARGB whatever it draws to. The caller
// owns the result and frees it with GdipDeleteCachedBitmap.
Status Gdiplus::GdipCreateCachedBitmap(GpBitmap* bitmap, GpGraphics* graphics, GpCachedBitmap** cached)
{
    UINT width = 0;
    UINT height = 0;
    if (bitmap == nullptr || graphics == nullptr || cached == nullptr ||
        lib::GdipGetImageWidth(bitmap, &width) != Ok || lib::GdipGetImageHeight(bitmap, &height) != Ok)
    {
        return InvalidParameter;
    }
    GpBitmap* copy = nullptr;
    const Status status = lib::GdipCloneBitmapAreaI(0, 0, static_cast<INT>(width), static_cast<INT>(height),
                                                    PixelFormat32bppARGB, bitmap, &copy);
    if (status != Ok)
    {
        return status;
    }
    *cached = new GpCachedBitmap{copy, static_cast<INT>(width), static_cast<INT>(height)};
    return Ok;
}

Status Gdiplus::GdipDrawCachedBitmap(GpGraphics* graphics, GpCachedBitmap* cached, INT x, INT y)
{
    if (graphics == nullptr || cached == nullptr)
    {
        return InvalidParameter;
    }
    // Only the translation of the world transform applies, rounded to whole pixels.
    GpMatrix* saved = nullptr;
    lib::GdipCreateMatrix(&saved);
    lib::GdipGetWorldTransform(graphics, saved);
    // Starts as the identity, so a failed read below means no shift. Items 4 and 5 are the
    // horizontal and vertical translation.
    REAL elements[6] = {1, 0, 0, 1, 0, 0};
    lib::GdipGetMatrixElements(saved, elements);
    // A cast alone would cut toward zero, so half a pixel is added away from zero first: 2.5
    // becomes 3 and -3.6 becomes -4. With x at 10, a translation of -3.6 draws at 6.
    const INT dx = static_cast<INT>(elements[4] < 0 ? elements[4] - 0.5f : elements[4] + 0.5f);
    const INT dy = static_cast<INT>(elements[5] < 0 ? elements[5] - 0.5f : elements[5] + 0.5f);
    // The shift is already in the target position, so leaving the transform on would apply it
    // twice and bring back any scaling.
    lib::GdipResetWorldTransform(graphics);
    const Status status =
        lib::GdipDrawImageRectRectI(graphics, cached->copy, x + dx, y + dy, cached->width, cached->height, 0,
                                    0, cached->width, cached->height, UnitPixel, nullptr, nullptr, nullptr);
    // Restored whether or not the draw succeeded, so the caller's transform survives the call.
    lib::GdipSetWorldTransform(graphics, saved);
    lib::GdipDeleteMatrix(saved);
    return status;
}

Status Gdiplus::GdipDeleteCachedBitmap(GpCachedBitmap* cached)
{
    if (cached == nullptr)
    {
        return InvalidParameter;
    }
    // The copy must go first, as its only pointer lives in the struct being deleted.
    lib::GdipDisposeImage(cached->copy);
    delete cached;
    return Ok;
}

Status Gdiplus::GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection,
                                             GpFontFamily** family)
{
    const Status status = lib::GdipCreateFontFamilyFromName(name, collection, family);
    // Only an unknown name falls back. Other failures pass through unchanged, and the caller
    // deletes the substitute family like any other.
    if (status == FontFamilyNotFound && family != nullptr)
    {
        return lib::GdipGetGenericFontFamilySansSerif(family);
    }
    return status;
}
