#pragma once

// The GDI+ flat functions the system calls, in namespace Gdiplus so that they never interpose the
// library's own C symbols. Most forward to libgdiplus; the rest fill its gaps: bitmaps from an
// IStream, graphics over a window's surface, cached bitmaps, HBITMAPs for the gdi32 stand-in,
// surface resolution from the display's DPI, a sans-serif fallback for unknown families.

#include "gdiplus/GdiplusTypes.h"

namespace Gdiplus
{

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
// Changes nothing: the library stays up from the first startup until the process ends.
void GdiplusShutdown(ULONG_PTR token);

Status GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap);
// Decodes the bytes from the stream's position to its end; the stream may go afterwards.
Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap);
// The bitmap takes the resolution of the graphics.
Status GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
Status GdipGetImageBounds(GpImage* image, GpRectF* bounds, GpUnit* unit);
Status GdipDisposeImage(GpImage* image);
Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source,
                            GpBitmap** clone);
Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* colour);
Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB colour);
Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL dpiX, REAL dpiY);
// 32bppARGB locks hand out straight (not premultiplied) alpha both ways.
Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                          BitmapData* data);
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
// A gdi32 stand-in bitmap holding a premultiplied copy (the background colour is not used).
Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* result, ARGB background);
Status GdipSaveImageToFile(GpImage* image, const WCHAR* fileName, const CLSID* encoder,
                           const EncoderParameters* parameters);

// Graphics over the window's client surface (premultiplied BGRA), at the display's DPI. Valid
// until the surface is resized.
Status GdipCreateFromHWND(HWND window, GpGraphics** graphics);
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
Status GdipFlush(GpGraphics* graphics, GpFlushIntention intention);
Status GdipGraphicsClear(GpGraphics* graphics, ARGB colour);
Status GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
Status GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
Status GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode);
Status GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode);
Status GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
Status GdipResetWorldTransform(GpGraphics* graphics);
Status GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, GpMatrixOrder order);

Status GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y);
Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstX, REAL dstY, REAL dstWidth,
                             REAL dstHeight, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight, GpUnit unit,
                             const GpImageAttributes* attributes, DrawImageAbort abort, void* abortData);
Status GdipDrawImagePointRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT srcX, INT srcY,
                               INT srcWidth, INT srcHeight, GpUnit unit);
// A kept 32bpp copy drawn 1:1 at the integer translated position; scaling is ignored.
Status GdipCreateCachedBitmap(GpBitmap* bitmap, GpGraphics* graphics, GpCachedBitmap** cached);
Status GdipDrawCachedBitmap(GpGraphics* graphics, GpCachedBitmap* cached, INT x, INT y);
Status GdipDeleteCachedBitmap(GpCachedBitmap* cached);

Status GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height);
Status GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);
Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
Status GdipCreatePen1(ARGB colour, REAL width, GpUnit unit, GpPen** pen);
Status GdipDeletePen(GpPen* pen);
Status GdipCreateSolidFill(ARGB colour, GpSolidFill** brush);
Status GdipCreateTextureIA(GpImage* image, const GpImageAttributes* attributes, REAL x, REAL y, REAL width,
                           REAL height, GpTexture** texture);
Status GdipDeleteBrush(GpBrush* brush);

Status GdipCreatePath(GpFillMode mode, GpPath** path);
Status GdipDeletePath(GpPath* path);
Status GdipStartPathFigure(GpPath* path);
Status GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
Status GdipAddPathLine2(GpPath* path, const GpPointF* points, INT count);
Status GdipAddPathPolygon(GpPath* path, const GpPointF* points, INT count);
Status GdipClonePath(GpPath* path, GpPath** clone);
Status GdipTransformPath(GpPath* path, GpMatrix* matrix);
Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
Status GdipCreateMatrix(GpMatrix** matrix);
Status GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, GpMatrixOrder order);
Status GdipDeleteMatrix(GpMatrix* matrix);
Status GdipCreateRegion(GpRegion** region);
Status GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* bounds);
Status GdipDeleteRegion(GpRegion* region);

// An unknown family falls back to the generic sans-serif family, as GDI+'s Font class does.
Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family);
Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family);
Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font);
Status GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);
Status GdipGetFontSize(GpFont* font, REAL* size);
Status GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent);
Status GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent);
Status GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* height);
Status GdipDeleteFont(GpFont* font);
Status GdipDeleteFontFamily(GpFontFamily* family);
Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                      const GpRectF* layout, const GpStringFormat* format, const GpBrush* brush);
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                         const GpRectF* layout, const GpStringFormat* format, GpRectF* bounds,
                         INT* codepointsFitted, INT* linesFilled);
Status GdipCreateStringFormat(INT flags, LANGID language, GpStringFormat** format);
Status GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, INT count,
                                                    const CharacterRange* ranges);
Status GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming);
Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
Status GdipGetStringFormatMeasurableCharacterRangeCount(const GpStringFormat* format, INT* count);
Status GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                  const GpRectF* layout, const GpStringFormat* format, INT regionCount,
                                  GpRegion** regions);
Status GdipDeleteStringFormat(GpStringFormat* format);

} // namespace Gdiplus
