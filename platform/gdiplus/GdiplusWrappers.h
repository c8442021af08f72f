#pragma once

// The GDI+ wrapper classes over the flat interface. A failed call keeps its status on the object
// (GetLastStatus) and is otherwise ignored. Each wrapper owns its native object.

#include "gdiplus/GdiplusFlat.h"

namespace Gdiplus
{

class Graphics;

class Image
{
public:
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    UINT GetWidth();
    UINT GetHeight();
    PixelFormat GetPixelFormat();
    Status GetLastStatus() const { return m_LastResult; }
    GpImage* GetNativeImage() const { return m_Native; }
    // Keeps the status of a flat call made on the native object.
    Status SetStatus(Status status) const
    {
        if (status != Ok)
        {
            m_LastResult = status;
        }
        return status;
    }

protected:
    Image() = default;
    GpImage* m_Native = nullptr;
    mutable Status m_LastResult = Ok;
};

class Bitmap : public Image
{
public:
    explicit Bitmap(const WCHAR* fileName);
    explicit Bitmap(IStream* stream);
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
    Bitmap(INT width, INT height, Graphics* target);

    static Bitmap* FromFile(const WCHAR* fileName) { return new Bitmap(fileName); }
    static Bitmap* FromStream(IStream* stream) { return new Bitmap(stream); }

    GpBitmap* GetNativeBitmap() const { return static_cast<GpBitmap*>(m_Native); }
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
    Status UnlockBits(BitmapData* data);
    Status GetPixel(INT x, INT y, ARGB* colour);
    Status SetPixel(INT x, INT y, ARGB colour);
    Status SetResolution(REAL dpiX, REAL dpiY);
    Status GetHBITMAP(ARGB background, HBITMAP* result);
    // A copy of an area in the given format; null when GDI+ refused (status kept here).
    Bitmap* Clone(INT x, INT y, INT width, INT height, PixelFormat format);

private:
    explicit Bitmap(GpBitmap* native) { m_Native = native; }
};

class Graphics
{
public:
    explicit Graphics(HWND window);
    explicit Graphics(Image* image);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    static Graphics* FromHWND(HWND window) { return new Graphics(window); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }

    GpGraphics* GetNativeGraphics() const { return m_Native; }
    Status GetLastStatus() const { return m_LastResult; }
    Status SetStatus(Status status) const
    {
        if (status != Ok)
        {
            m_LastResult = status;
        }
        return status;
    }

    Status Clear(ARGB colour);
    Status Flush(FlushIntention intention = FlushIntentionFlush);
    REAL GetDpiX();
    Status DrawImage(Image* image, INT x, INT y);
    Status DrawImage(Image* image, INT x, INT y, INT srcX, INT srcY, INT srcWidth, INT srcHeight, Unit unit);
    Status FillRectangle(GpBrush* brush, INT x, INT y, INT width, INT height);

private:
    GpGraphics* m_Native = nullptr;
    mutable Status m_LastResult = Ok;
};

} // namespace Gdiplus
