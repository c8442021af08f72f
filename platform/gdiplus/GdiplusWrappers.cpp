/*
 * Implements the Image, Bitmap and Graphics methods by passing the held native pointer to a flat
 * call and sending its status through SetStatus. SetStatus stores failures only, so a later
 * success does not clear an earlier error. Constructors cannot return a status and store it
 * directly, so callers should check GetLastStatus before using a new object.
 */
#include "gdiplus/GdiplusWrappers.h"

namespace Gdiplus
{

Image::~Image()
{
    if (m_Native != nullptr)
    {
        GdipDisposeImage(m_Native);
    }
}

UINT Image::GetWidth()
{
    // Starts at 0, which is what the caller gets if the call fails without writing a width.
    UINT width = 0;
    SetStatus(GdipGetImageWidth(m_Native, &width));
    return width;
}

UINT Image::GetHeight()
{
    UINT height = 0;
    SetStatus(GdipGetImageHeight(m_Native, &height));
    return height;
}

PixelFormat Image::GetPixelFormat()
{
    PixelFormat format = 0;
    SetStatus(GdipGetImagePixelFormat(m_Native, &format));
    return format;
}

namespace
{

// Runs a creation call and stores its status. On failure it returns null whatever the call wrote
// to its output, so the destructor has nothing to release.
template <class Create> GpImage* Make(Status& status, Create create)
{
    GpBitmap* native = nullptr;
    status = create(&native);
    return status == Ok ? native : nullptr;
}

} // namespace

Bitmap::Bitmap(const WCHAR* fileName)
{
    m_Native = Make(m_LastResult, [&](GpBitmap** out) { return GdipCreateBitmapFromFile(fileName, out); });
}

Bitmap::Bitmap(IStream* stream)
{
    m_Native = Make(m_LastResult, [&](GpBitmap** out) { return GdipCreateBitmapFromStream(stream, out); });
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format)
{
    // Stride 0 and a null buffer leave the allocation of the pixels to GDI+.
    m_Native = Make(m_LastResult, [&](GpBitmap** out) {
        return GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, out);
    });
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0)
{
    // The bitmap works on the caller's buffer when one is given, so that memory must outlive the
    // bitmap.
    m_Native = Make(m_LastResult, [&](GpBitmap** out) {
        return GdipCreateBitmapFromScan0(width, height, stride, format, scan0, out);
    });
}

Bitmap::Bitmap(INT width, INT height, Graphics* target)
{
    // `target` must not be null, as its native pointer is read before any status can be set.
    m_Native = Make(m_LastResult, [&](GpBitmap** out) {
        return GdipCreateBitmapFromGraphics(width, height, target->GetNativeGraphics(), out);
    });
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data)
{
    return SetStatus(GdipBitmapLockBits(GetNativeBitmap(), rect, flags, format, data));
}

Status Bitmap::UnlockBits(BitmapData* data)
{
    return SetStatus(GdipBitmapUnlockBits(GetNativeBitmap(), data));
}

Status Bitmap::GetPixel(INT x, INT y, ARGB* colour)
{
    return SetStatus(GdipBitmapGetPixel(GetNativeBitmap(), x, y, colour));
}

Status Bitmap::SetPixel(INT x, INT y, ARGB colour)
{
    return SetStatus(GdipBitmapSetPixel(GetNativeBitmap(), x, y, colour));
}

Status Bitmap::SetResolution(REAL dpiX, REAL dpiY)
{
    return SetStatus(GdipBitmapSetResolution(GetNativeBitmap(), dpiX, dpiY));
}

Status Bitmap::GetHBITMAP(ARGB background, HBITMAP* result)
{
    // The caller owns the resulting HBITMAP. The flat call takes the background last, unlike this
    // method.
    return SetStatus(GdipCreateHBITMAPFromBitmap(GetNativeBitmap(), result, background));
}

Bitmap* Bitmap::Clone(INT x, INT y, INT width, INT height, PixelFormat format)
{
    GpBitmap* clone = nullptr;
    if (SetStatus(GdipCloneBitmapAreaI(x, y, width, height, format, GetNativeBitmap(), &clone)) != Ok)
    {
        return nullptr;
    }
    // The private constructor takes over `clone`. The caller owns the returned Bitmap and must
    // delete it.
    return new Bitmap(clone);
}

Graphics::Graphics(HWND window)
{
    m_LastResult = GdipCreateFromHWND(window, &m_Native);
}

Graphics::Graphics(Image* image)
{
    // A null image is answered with InvalidParameter here because reading its native pointer would
    // dereference it.
    m_LastResult =
        image == nullptr ? InvalidParameter : GdipGetImageGraphicsContext(image->GetNativeImage(), &m_Native);
}

Graphics::~Graphics()
{
    if (m_Native != nullptr)
    {
        GdipDeleteGraphics(m_Native);
    }
}

Status Graphics::Clear(ARGB colour)
{
    return SetStatus(GdipGraphicsClear(m_Native, colour));
}

Status Graphics::Flush(FlushIntention intention)
{
    return SetStatus(GdipFlush(m_Native, intention));
}

REAL Graphics::GetDpiX()
{
    // A failed query can leave this at 0, so check the result before dividing by it.
    REAL dpi = 0;
    SetStatus(GdipGetDpiX(m_Native, &dpi));
    return dpi;
}

Status Graphics::DrawImage(Image* image, INT x, INT y)
{
    // `image` must not be null. A failure is kept on the graphics, not on the image.
    return SetStatus(GdipDrawImageI(m_Native, image->GetNativeImage(), x, y));
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT srcX, INT srcY, INT srcWidth, INT srcHeight,
                           Unit unit)
{
    return SetStatus(GdipDrawImagePointRectI(m_Native, image->GetNativeImage(), x, y, srcX, srcY, srcWidth,
                                             srcHeight, unit));
}

Status Graphics::FillRectangle(GpBrush* brush, INT x, INT y, INT width, INT height)
{
    return SetStatus(GdipFillRectangleI(m_Native, brush, x, y, width, height));
}

} // namespace Gdiplus
