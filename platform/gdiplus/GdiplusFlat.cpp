/*
 * Produces the part of the Gdiplus flat API that needs no change on its way to the library. Each
 * Q6M_FORWARD entry yields a C declaration in lib and a Gdiplus function that calls it with the
 * same arguments and returns its Status as it came. No state is kept and no argument is checked
 * here, so null pointers, bad sizes and failures are left to the library to judge. Functions that
 * need extra work, such as GdipDeleteGraphics, are defined in GdiplusGaps.cpp and must not be
 * listed here as well, or the link fails on a duplicate definition.
 */
#include "gdiplus/GdiplusFlat.h"

// Plain forwards to libgdiplus. Its C symbols are declared in namespace lib; ours live in
// namespace Gdiplus with C++ linkage, so neither hides the other.

using namespace Gdiplus;

// Both params and args arrive in their own parentheses, which keeps their commas inside one macro
// argument and lets them be pasted straight after the name. For GdipGetImageWidth the body becomes
// return lib::GdipGetImageWidth(image, width); without lib:: the name would find the Gdiplus
// function itself and recurse without end. The definition of Gdiplus::name compiles only if
// GdiplusFlat.h declares the same parameter types. The C declaration has no such check, because C
// linkage puts no parameter types into the symbol: a type that differs from the library's would
// still link and pass wrong values.
#define Q6M_FORWARD(name, params, args)                                                                      \
    namespace lib                                                                                            \
    {                                                                                                        \
    extern "C" Status name params;                                                                           \
    }                                                                                                        \
    Status Gdiplus::name params                                                                              \
    {                                                                                                        \
        return lib::name args;                                                                               \
    }

// The args list must repeat the parameter names in parameter order. The compiler catches a missing
// name, but not two swapped ones of the same type: width, height and stride are all INT here, so
// exchanging them would build and pass the wrong sizes. A new entry also needs its declaration in
// GdiplusFlat.h. When scan0 is not null the library uses those pixels in place instead of copying
// them, so the caller's buffer must outlive the bitmap. GdipCreateFromHWND relies on the same
// behaviour, calling the lib function directly, to draw into a window's surface.
Q6M_FORWARD(GdipCreateBitmapFromScan0,
            (INT width, INT height, INT stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap),
            (width, height, stride, format, scan0, bitmap))
Q6M_FORWARD(GdipGetImageWidth, (GpImage * image, UINT* width), (image, width))
Q6M_FORWARD(GdipGetImageHeight, (GpImage * image, UINT* height), (image, height))
Q6M_FORWARD(GdipGetImagePixelFormat, (GpImage * image, PixelFormat* format), (image, format))
Q6M_FORWARD(GdipGetImageBounds, (GpImage * image, GpRectF* bounds, GpUnit* unit), (image, bounds, unit))
Q6M_FORWARD(GdipDisposeImage, (GpImage * image), (image))
Q6M_FORWARD(GdipCloneBitmapAreaI,
            (INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source, GpBitmap** clone),
            (x, y, width, height, format, source, clone))
Q6M_FORWARD(GdipBitmapGetPixel, (GpBitmap * bitmap, INT x, INT y, ARGB* colour), (bitmap, x, y, colour))
Q6M_FORWARD(GdipBitmapSetPixel, (GpBitmap * bitmap, INT x, INT y, ARGB colour), (bitmap, x, y, colour))
Q6M_FORWARD(GdipBitmapSetResolution, (GpBitmap * bitmap, REAL dpiX, REAL dpiY), (bitmap, dpiX, dpiY))
Q6M_FORWARD(GdipSaveImageToFile,
            (GpImage * image, const WCHAR* fileName, const CLSID* encoder,
             const EncoderParameters* parameters),
            (image, fileName, encoder, parameters))
Q6M_FORWARD(GdipGetImageGraphicsContext, (GpImage * image, GpGraphics** graphics), (image, graphics))
Q6M_FORWARD(GdipFlush, (GpGraphics * graphics, GpFlushIntention intention), (graphics, intention))
Q6M_FORWARD(GdipGraphicsClear, (GpGraphics * graphics, ARGB colour), (graphics, colour))
Q6M_FORWARD(GdipGetDpiX, (GpGraphics * graphics, REAL* dpi), (graphics, dpi))
Q6M_FORWARD(GdipSetSmoothingMode, (GpGraphics * graphics, SmoothingMode mode), (graphics, mode))
Q6M_FORWARD(GdipSetInterpolationMode, (GpGraphics * graphics, InterpolationMode mode), (graphics, mode))
Q6M_FORWARD(GdipSetPixelOffsetMode, (GpGraphics * graphics, PixelOffsetMode mode), (graphics, mode))
Q6M_FORWARD(GdipSetCompositingMode, (GpGraphics * graphics, CompositingMode mode), (graphics, mode))
Q6M_FORWARD(GdipSetClipRect,
            (GpGraphics * graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode),
            (graphics, x, y, width, height, mode))
Q6M_FORWARD(GdipResetWorldTransform, (GpGraphics * graphics), (graphics))
Q6M_FORWARD(GdipTranslateWorldTransform, (GpGraphics * graphics, REAL dx, REAL dy, GpMatrixOrder order),
            (graphics, dx, dy, order))
Q6M_FORWARD(GdipDrawImageI, (GpGraphics * graphics, GpImage* image, INT x, INT y), (graphics, image, x, y))
Q6M_FORWARD(GdipDrawImagePointRectI,
            (GpGraphics * graphics, GpImage* image, INT x, INT y, INT srcX, INT srcY, INT srcWidth,
             INT srcHeight, GpUnit unit),
            (graphics, image, x, y, srcX, srcY, srcWidth, srcHeight, unit))
Q6M_FORWARD(GdipDrawRectangleI, (GpGraphics * graphics, GpPen* pen, INT x, INT y, INT width, INT height),
            (graphics, pen, x, y, width, height))
Q6M_FORWARD(GdipFillRectangleI, (GpGraphics * graphics, GpBrush* brush, INT x, INT y, INT width, INT height),
            (graphics, brush, x, y, width, height))
Q6M_FORWARD(GdipFillRectangle,
            (GpGraphics * graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height),
            (graphics, brush, x, y, width, height))
Q6M_FORWARD(GdipDrawLine, (GpGraphics * graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2),
            (graphics, pen, x1, y1, x2, y2))
Q6M_FORWARD(GdipCreatePen1, (ARGB colour, REAL width, GpUnit unit, GpPen** pen), (colour, width, unit, pen))
Q6M_FORWARD(GdipDeletePen, (GpPen * pen), (pen))
Q6M_FORWARD(GdipCreateSolidFill, (ARGB colour, GpSolidFill** brush), (colour, brush))
Q6M_FORWARD(GdipCreateTextureIA,
            (GpImage * image, const GpImageAttributes* attributes, REAL x, REAL y, REAL width, REAL height,
             GpTexture** texture),
            (image, attributes, x, y, width, height, texture))
Q6M_FORWARD(GdipDeleteBrush, (GpBrush * brush), (brush))
Q6M_FORWARD(GdipCreatePath, (GpFillMode mode, GpPath** path), (mode, path))
Q6M_FORWARD(GdipDeletePath, (GpPath * path), (path))
Q6M_FORWARD(GdipStartPathFigure, (GpPath * path), (path))
Q6M_FORWARD(GdipAddPathLine, (GpPath * path, REAL x1, REAL y1, REAL x2, REAL y2), (path, x1, y1, x2, y2))
Q6M_FORWARD(GdipAddPathLine2, (GpPath * path, const GpPointF* points, INT count), (path, points, count))
Q6M_FORWARD(GdipAddPathPolygon, (GpPath * path, const GpPointF* points, INT count), (path, points, count))
Q6M_FORWARD(GdipClonePath, (GpPath * path, GpPath** clone), (path, clone))
Q6M_FORWARD(GdipTransformPath, (GpPath * path, GpMatrix* matrix), (path, matrix))
Q6M_FORWARD(GdipDrawPath, (GpGraphics * graphics, GpPen* pen, GpPath* path), (graphics, pen, path))
Q6M_FORWARD(GdipFillPath, (GpGraphics * graphics, GpBrush* brush, GpPath* path), (graphics, brush, path))
Q6M_FORWARD(GdipCreateMatrix, (GpMatrix * *matrix), (matrix))
Q6M_FORWARD(GdipScaleMatrix, (GpMatrix * matrix, REAL scaleX, REAL scaleY, GpMatrixOrder order),
            (matrix, scaleX, scaleY, order))
Q6M_FORWARD(GdipDeleteMatrix, (GpMatrix * matrix), (matrix))
Q6M_FORWARD(GdipCreateRegion, (GpRegion * *region), (region))
Q6M_FORWARD(GdipGetRegionBounds, (GpRegion * region, GpGraphics* graphics, GpRectF* bounds),
            (region, graphics, bounds))
Q6M_FORWARD(GdipDeleteRegion, (GpRegion * region), (region))
Q6M_FORWARD(GdipGetGenericFontFamilySansSerif, (GpFontFamily * *family), (family))
Q6M_FORWARD(GdipCreateFont, (const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font),
            (family, emSize, style, unit, font))
Q6M_FORWARD(GdipGetFontHeightGivenDPI, (const GpFont* font, REAL dpi, REAL* height), (font, dpi, height))
Q6M_FORWARD(GdipGetFontSize, (GpFont * font, REAL* size), (font, size))
Q6M_FORWARD(GdipGetCellAscent, (const GpFontFamily* family, INT style, UINT16* ascent),
            (family, style, ascent))
Q6M_FORWARD(GdipGetCellDescent, (const GpFontFamily* family, INT style, UINT16* descent),
            (family, style, descent))
Q6M_FORWARD(GdipGetEmHeight, (const GpFontFamily* family, INT style, UINT16* height), (family, style, height))
Q6M_FORWARD(GdipDeleteFont, (GpFont * font), (font))
Q6M_FORWARD(GdipDeleteFontFamily, (GpFontFamily * family), (family))
Q6M_FORWARD(GdipCreateStringFormat, (INT flags, LANGID language, GpStringFormat** format),
            (flags, language, format))
Q6M_FORWARD(GdipSetStringFormatMeasurableCharacterRanges,
            (GpStringFormat * format, INT count, const CharacterRange* ranges), (format, count, ranges))
Q6M_FORWARD(GdipSetStringFormatTrimming, (GpStringFormat * format, StringTrimming trimming),
            (format, trimming))
Q6M_FORWARD(GdipSetStringFormatFlags, (GpStringFormat * format, INT flags), (format, flags))
Q6M_FORWARD(GdipGetStringFormatMeasurableCharacterRangeCount, (const GpStringFormat* format, INT* count),
            (format, count))
Q6M_FORWARD(GdipDeleteStringFormat, (GpStringFormat * format), (format))
