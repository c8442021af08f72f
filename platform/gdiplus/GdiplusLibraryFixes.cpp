/*
 * Wraps six GDI+ flat calls and hands the work on to the library's functions of the same names in
 * `lib`. Bitmap locks keep the library's full record in a shared map from lock to unlock, so each
 * successful lock must be followed by an unlock with the same bitmap and `Scan0`. Image drawing
 * may first build a temporary bitmap that is already stretched, reading and writing pixels through
 * the wrapped lock calls. Drawing and measuring text share one helper that swaps in a temporary
 * font for the length of the call. When a temporary bitmap or font is not needed or cannot be
 * made, the call goes on with the caller's own.
 */
#include "gdiplus/GdiplusFlat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// What libgdiplus does its own way. Its lock record is larger than GDI+'s BitmapData (it
// appends fields of its own and reads them back on unlock), so locks go through a full-size
// record kept here. It stretches images bilinearly whatever the interpolation mode, and turns
// point sizes into pixels at the display's resolution instead of the graphics'; here a
// nearest-neighbour stretch is done by hand, and text on a graphics of another resolution is set
// in a font scaled to it.

using namespace Gdiplus;

namespace lib
{
// C linkage leaves the namespace out of the symbol, so these declarations bind to the library's
// exports while the functions defined in Gdiplus stay separate. The `lib::` prefix matters at each
// call: an unqualified call inside a wrapper would find the wrapper itself and recurse.
extern "C"
{
    Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstX, REAL dstY, REAL dstWidth,
                                 REAL dstHeight, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight,
                                 GpUnit unit, const GpImageAttributes* attributes, DrawImageAbort abort,
                                 void* abortData);
    Status GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode);
    Status GdipGetImageType(GpImage* image, INT* type);
    Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                     GpBitmap** bitmap);
    Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                              BitmapData* data);
    Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
    Status GdipDisposeImage(GpImage* image);
    Status GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
    Status GdipGetFamily(const GpFont* font, GpFontFamily** family);
    Status GdipGetFontStyle(const GpFont* font, INT* style);
    Status GdipGetFontUnit(const GpFont* font, Unit* unit);
    Status GdipGetFontSize(const GpFont* font, REAL* size);
    Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font);
    Status GdipDeleteFont(GpFont* font);
    Status GdipDeleteFontFamily(GpFontFamily* family);
    Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                          const GpRectF* layout, const GpStringFormat* format, const GpBrush* brush);
    Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                             const GpRectF* layout, const GpStringFormat* format, GpRectF* bounds,
                             INT* codepointsFitted, INT* linesFilled);
    Status GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                      const GpRectF* layout, const GpStringFormat* format, INT regionCount,
                                      GpRegion** regions);
}
} // namespace lib

namespace
{
// libgdiplus's lock record: GDI+'s fields, then its own.
struct LibraryLock
{
    // The library is given the address of this field and goes on writing past its end, so `rest`
    // has to follow it directly.
    BitmapData data;
    // Room for the library's own fields. It must be at least as large as what the library appends,
    // or a lock would write beyond the record.
    BYTE rest[256];
};

// Guards `g_Locks` only. It is held for the map operation and not during the library's calls.
std::mutex g_LockGuard;
// Records of the locks now open. The pixel address is part of the key, so two locks on one bitmap
// with different `Scan0` values keep separate records.
std::map<std::pair<GpBitmap*, void*>, LibraryLock> g_Locks;

constexpr INT kImageTypeBitmap = 1;
// The resolution libgdiplus converts point sizes at when no display tells it another.
constexpr REAL kLibraryDpi = 96.0f;

// A copy of the source rectangle scaled to the destination size by picking the nearest pixel;
// null when the image is no bitmap or cannot be read.
GpBitmap* NearestScaled(GpImage* image, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight, INT width,
                        INT height)
{
    INT type = 0;
    // The type test comes before the cast below, which is valid only for a bitmap. Refusing sizes
    // of zero or less keeps the divisions in the loops defined and the scale positive.
    if (lib::GdipGetImageType(image, &type) != Ok || type != kImageTypeBitmap || width <= 0 || height <= 0 ||
        srcWidth <= 0 || srcHeight <= 0)
    {
        return nullptr;
    }
    auto* source = static_cast<GpBitmap*>(image);
    // The origin is rounded down and the size up, so fractional input locks whole pixels: srcX 2.5
    // with srcWidth 3.2 gives X 2 and Width 4.
    const GpRect area{static_cast<INT>(std::floor(srcX)), static_cast<INT>(std::floor(srcY)),
                      static_cast<INT>(std::ceil(srcWidth)), static_cast<INT>(std::ceil(srcHeight))};
    BitmapData data{};
    // This has to be the wrapped lock: `data` is a plain BitmapData with no room for the fields
    // the library appends.
    if (Gdiplus::GdipBitmapLockBits(source, &area, ImageLockModeRead, PixelFormat32bppARGB, &data) != Ok)
    {
        return nullptr;
    }
    GpBitmap* scaled = nullptr;
    // Stride 0 with no buffer makes the library allocate the pixels itself. If this fails the
    // function returns null and the caller falls back to the library's stretch.
    if (lib::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &scaled) == Ok)
    {
        BitmapData out{};
        const GpRect whole{0, 0, width, height};
        if (Gdiplus::GdipBitmapLockBits(scaled, &whole, ImageLockModeWrite, PixelFormat32bppARGB, &out) == Ok)
        {
            for (INT y = 0; y < height; ++y)
            {
                // Samples at the centre of the destination row. Stretching 2 rows to 4 gives 0.25,
                // 0.75, 1.25 and 1.75, so source rows 0, 0, 1, 1. The `min` keeps a product
                // rounded up in float from passing the last locked row.
                const auto sy =
                    std::min<INT>(static_cast<INT>((y + 0.5f) * srcHeight / height), area.Height - 1);
                // Stride counts bytes, so the row offset is added to a BYTE pointer before the
                // cast to 32-bit pixels. The signed offset also works for a negative stride.
                const auto* from = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(sy) * data.Stride);
                auto* to = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(out.Scan0) +
                                                            static_cast<ptrdiff_t>(y) * out.Stride);
                for (INT x = 0; x < width; ++x)
                {
                    // The same centre rule across the row. Shrinking 4 pixels to 2 gives positions
                    // 1.0 and 3.0, so source pixels 1 and 3 are taken and the others dropped, with
                    // no blending.
                    to[x] =
                        from[std::min<INT>(static_cast<INT>((x + 0.5f) * srcWidth / width), area.Width - 1)];
                }
            }
            Gdiplus::GdipBitmapUnlockBits(scaled, &out);
        }
    }
    // Reached whether or not the copy was made, so the source image does not stay locked.
    Gdiplus::GdipBitmapUnlockBits(source, &data);
    return scaled;
}

// The font set at the graphics' resolution, or null when the font already is (pixel-sized
// fonts, or a graphics at the library's resolution).
GpFont* FontForGraphics(GpGraphics* graphics, const GpFont* font)
{
    // The caller owns the returned font and must delete it. Null also covers a null font and any
    // failed query, so the caller then goes on with the original font.
    REAL dpi = 0;
    Unit unit = UnitPixel;
    // World and display units are left alone as well as pixels. The remaining units are physical
    // lengths, whose pixel size depends on the resolution.
    if (font == nullptr || lib::GdipGetDpiX(graphics, &dpi) != Ok || dpi <= 0 || dpi == kLibraryDpi ||
        lib::GdipGetFontUnit(font, &unit) != Ok || unit == UnitPixel || unit == UnitWorld ||
        unit == UnitDisplay)
    {
        return nullptr;
    }
    GpFontFamily* family = nullptr;
    INT style = 0;
    REAL size = 0;
    GpFont* scaled = nullptr;
    if (lib::GdipGetFamily(font, &family) == Ok && lib::GdipGetFontStyle(font, &style) == Ok &&
        lib::GdipGetFontSize(font, &size) == Ok)
    {
        // The unit stays and only the size grows. For 12 points at 192 dpi the new size is 12 *
        // 192 / 96 = 24 points, which the library turns into 24 * 96 / 72 = 32 pixels, the same as
        // 12 points at 192 dpi.
        lib::GdipCreateFont(family, size * dpi / kLibraryDpi, style, unit, &scaled);
    }
    // The family may have been obtained even if the style or size query failed, so it is released
    // outside the branch above.
    if (family != nullptr)
    {
        lib::GdipDeleteFontFamily(family);
    }
    return scaled;
}

// Runs a text call with the font for the graphics' resolution.
template <class F> Status WithGraphicsFont(GpGraphics* graphics, const GpFont* font, F call)
{
    GpFont* scaled = FontForGraphics(graphics, font);
    Status status = call(scaled != nullptr ? scaled : font);
    // Only the temporary font is deleted, never the caller's. It is gone once this returns, so
    // `call` must not keep the pointer it was given.
    if (scaled != nullptr)
    {
        lib::GdipDeleteFont(scaled);
    }
    return status;
}
} // namespace

Status Gdiplus::GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                                   BitmapData* data)
{
    if (data == nullptr)
    {
        return InvalidParameter;
    }
    LibraryLock lock{};
    Status status = lib::GdipBitmapLockBits(bitmap, rect, flags, format, &lock.data);
    if (status == Ok)
    {
        *data = lock.data;
        std::lock_guard<std::mutex> guard(g_LockGuard);
        // Recorded only after success, under the address the library chose. The whole record is
        // stored because the caller's structure holds just the GDI+ fields.
        g_Locks[{bitmap, data->Scan0}] = lock;
    }
    return status;
}

Status Gdiplus::GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data)
{
    if (data == nullptr)
    {
        return InvalidParameter;
    }
    LibraryLock lock{};
    {
        std::lock_guard<std::mutex> guard(g_LockGuard);
        // The caller must hand back the `Scan0` it got from the lock. Its other fields are not
        // read, since the library receives the stored record.
        auto found = g_Locks.find({bitmap, data->Scan0});
        if (found == g_Locks.end())
        {
            return WrongState;
        }
        lock = found->second;
        // Removed before the library is called, so a second unlock of the same lock finds nothing
        // and gets WrongState.
        g_Locks.erase(found);
    }
    return lib::GdipBitmapUnlockBits(bitmap, &lock.data);
}

Status Gdiplus::GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstX, REAL dstY,
                                      REAL dstWidth, REAL dstHeight, REAL srcX, REAL srcY, REAL srcWidth,
                                      REAL srcHeight, GpUnit unit, const GpImageAttributes* attributes,
                                      DrawImageAbort abort, void* abortData)
{
    InterpolationMode mode = InterpolationModeDefault;
    const bool scaling = dstWidth != srcWidth || dstHeight != srcHeight;
    // The hand-made stretch covers only pixel units without attributes. An unscaled draw needs no
    // interpolation and goes straight to the library.
    if (scaling && unit == UnitPixel && attributes == nullptr &&
        lib::GdipGetInterpolationMode(graphics, &mode) == Ok && mode == InterpolationModeNearestNeighbor)
    {
        // The scaled bitmap needs whole pixels: 10.5 becomes 11. A size of 0.4 becomes 0, which
        // NearestScaled refuses, so the draw falls through to the library.
        const auto width = static_cast<INT>(std::lround(dstWidth));
        const auto height = static_cast<INT>(std::lround(dstHeight));
        if (GpBitmap* scaled = NearestScaled(image, srcX, srcY, srcWidth, srcHeight, width, height))
        {
            const auto w = static_cast<REAL>(width);
            const auto h = static_cast<REAL>(height);
            // Source and destination have the same rounded size, so the library has no stretch of
            // its own to do between them.
            Status status = lib::GdipDrawImageRectRect(graphics, scaled, dstX, dstY, w, h, 0, 0, w, h,
                                                       UnitPixel, nullptr, abort, abortData);
            lib::GdipDisposeImage(scaled);
            return status;
        }
    }
    return lib::GdipDrawImageRectRect(graphics, image, dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth,
                                      srcHeight, unit, attributes, abort, abortData);
}

Status Gdiplus::GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                               const GpRectF* layout, const GpStringFormat* format, const GpBrush* brush)
{
    return WithGraphicsFont(graphics, font, [&](const GpFont* used) {
        return lib::GdipDrawString(graphics, text, length, used, layout, format, brush);
    });
}

Status Gdiplus::GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                  const GpRectF* layout, const GpStringFormat* format, GpRectF* bounds,
                                  INT* codepointsFitted, INT* linesFilled)
{
    // Uses the same font choice as GdipDrawString, so measured bounds agree with the text as it is
    // drawn on this graphics.
    return WithGraphicsFont(graphics, font, [&](const GpFont* used) {
        return lib::GdipMeasureString(graphics, text, length, used, layout, format, bounds, codepointsFitted,
                                      linesFilled);
    });
}

Status Gdiplus::GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, INT length,
                                           const GpFont* font, const GpRectF* layout,
                                           const GpStringFormat* format, INT regionCount, GpRegion** regions)
{
    // The regions must match the glyphs that GdipDrawString places, so this call takes the scaled
    // font too.
    return WithGraphicsFont(graphics, font, [&](const GpFont* used) {
        return lib::GdipMeasureCharacterRanges(graphics, text, length, used, layout, format, regionCount,
                                               regions);
    });
}
