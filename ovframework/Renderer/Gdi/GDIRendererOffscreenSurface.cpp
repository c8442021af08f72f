/*
 * Keeps a bitmap and the graphics drawing into it as a pair that is made and freed together.
 * Create sizes a surface before handing it out, and each later Resize starts from new pixels, so
 * earlier contents are lost and pointers taken from the getters before it dangle.
 */
#include "ovframework/Renderer/Gdi/GDIRendererOffscreenSurface.h"

#include <algorithm>

namespace OV
{
ConstRCPtr<LGDIRendererOffscreenSurface> LGDIRendererOffscreenSurface::Create(HWND window,
                                                                              const PointT<LONG>& size)
{
    RCPtr<LGDIRendererOffscreenSurface> surface(new LGDIRendererOffscreenSurface(window));
    surface->Resize(size);
    return surface;
}

LGDIRendererOffscreenSurface::~LGDIRendererOffscreenSurface()
{
    Delete();
}

void LGDIRendererOffscreenSurface::Delete()
{
    // The graphics goes before the bitmap it draws into; the nulls let Resize and the destructor
    // both call this without a double free.
    delete m_Graphics;
    m_Graphics = nullptr;
    delete m_Bitmap;
    m_Bitmap = nullptr;
}

OVRESULT LGDIRendererOffscreenSurface::Resize(const PointT<LONG>& size)
{
    Delete();
    // GDI+ makes no empty bitmaps: a size of 0 x 50 becomes 1 x 50, which GetSize then reports.
    LONG width = std::max<LONG>(size.x, 1);
    LONG height = std::max<LONG>(size.y, 1);
    Gdiplus::Graphics windowGraphics(m_Window);
    if (windowGraphics.GetLastStatus() == Gdiplus::Ok)
    {
        m_Bitmap = new Gdiplus::Bitmap(width, height, &windowGraphics);
    }
    else
    {
        // No window to match (an off-screen context): a plain 32-bit ARGB bitmap.
        m_Bitmap = new Gdiplus::Bitmap(width, height, Gdiplus::PixelFormat32bppARGB);
    }
    m_Graphics = Gdiplus::Graphics::FromImage(m_Bitmap);
    return 0;
}

PointT<LONG> LGDIRendererOffscreenSurface::GetSize() const
{
    if (m_Bitmap == nullptr)
    {
        return {0, 0};
    }
    // Zeroed so that a failed bounds query yields (0, 0).
    Gdiplus::RectF bounds{};
    Gdiplus::Unit unit = Gdiplus::UnitPixel;
    m_Bitmap->SetStatus(Gdiplus::GdipGetImageBounds(m_Bitmap->GetNativeImage(), &bounds, &unit));
    return {static_cast<LONG>(bounds.Width), static_cast<LONG>(bounds.Height)};
}

Gdiplus::Status LGDIRendererOffscreenSurface::DrawTo(Gdiplus::Graphics* target, const PointT<LONG>& point,
                                                     const RectT<LONG>& source) const
{
    if (m_Bitmap == nullptr)
    {
        return Gdiplus::InvalidParameter;
    }
    // The source is in this bitmap's pixels, the point in the target's world coordinates.
    return target->DrawImage(m_Bitmap, point.x, point.y, source.x, source.y, source.width, source.height,
                             Gdiplus::UnitPixel);
}
} // namespace OV
