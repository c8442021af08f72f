/*
 * Keeps two equally sized GDI+ surfaces in step with the viewport and copies the finished front
 * one to the window. PrepareSurfaces has to run before a frame draws, since it may resize the
 * surfaces, and Present after the drawing.
 */
#include "ovframework/Renderer/Gdi/GDIRenderContextInfo.h"

#include "ovframework/Utilities/Storage/Array.h"

#include <utility>

namespace OV
{
LGDIRenderContextInfo::LGDIRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen)
    : LRenderContextInfo(viewport, window, offscreen)
{
    m_Front = LGDIRendererOffscreenSurface::Create(window, {viewport.width, viewport.height});
    m_Back = LGDIRendererOffscreenSurface::Create(window, {viewport.width, viewport.height});
}

void LGDIRenderContextInfo::ResizeSurfaces()
{
    const RectT<LONG>& viewport = GetViewport();
    m_Front.GetMutable()->Resize({viewport.width, viewport.height});
    m_Back.GetMutable()->Resize({viewport.width, viewport.height});
}

void LGDIRenderContextInfo::PrepareSurfaces()
{
    const RectT<LONG>& viewport = GetViewport();
    // Checking the front surface is enough, because both are created and resized together.
    if (m_Front->GetSize() != PointT<LONG>{viewport.width, viewport.height})
    {
        ResizeSurfaces();
        return;
    }
    Array<RectT<LONG>> rects;
    GetUpdateRegion().GetRects(rects);
    // An update region of exactly the viewport is a full redraw, so no old pixels need to survive.
    if (rects.GetCount() == 1 && rects.ElementAt(0) == viewport)
    {
        ResizeSurfaces();
    }
}

void LGDIRenderContextInfo::Present()
{
    // Pending drawing must reach the surface before it is copied.
    m_Front->GetGraphics()->Flush(Gdiplus::FlushIntentionSync);
    if (IsOffscreen())
    {
        return;
    }
    Gdiplus::Graphics window(GetWindow());
    Array<RectT<LONG>> rects;
    GetUpdateRegion().GetRects(rects);
    for (int i = rects.GetCount() - 1; i >= 0; --i)
    {
        const RectT<LONG>& rect = rects.ElementAt(static_cast<unsigned>(i));
        m_Front->DrawTo(&window, {rect.x, rect.y}, rect);
    }
}

void LGDIRenderContextInfo::SwapSurfaces()
{
    std::swap(m_Front, m_Back);
}
} // namespace OV
