#pragma once

// The GDI+ render context: two surfaces of the viewport's size. A frame draws into the front
// surface; at its end a window context copies exactly the update region's rectangles to the
// window. The back surface serves scrolling an off-screen context.

#include "ovframework/Renderer/Gdi/GDIRendererOffscreenSurface.h"
#include "ovframework/Renderer/RenderContextInfo.h"

namespace OV
{
class LGDIRenderContextInfo : public LRenderContextInfo
{
public:
    LGDIRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen);

    PointT<LONG> GetMaxViewportSize() const override { return {4096, 4096}; }

    // Frame start: the surfaces are made anew when their size differs from the viewport or the
    // frame redraws the whole viewport; otherwise their content stays.
    void PrepareSurfaces();
    // Frame end: the front surface's update rectangles go to the window.
    void Present();
    void SwapSurfaces();

    const ConstRCPtr<LGDIRendererOffscreenSurface>& GetFrontSurface() const { return m_Front; }
    const ConstRCPtr<LGDIRendererOffscreenSurface>& GetBackSurface() const { return m_Back; }
    Gdiplus::Graphics* GetTarget() const { return m_Front->GetGraphics(); }

private:
    void ResizeSurfaces();

    ConstRCPtr<LGDIRendererOffscreenSurface> m_Front;
    ConstRCPtr<LGDIRendererOffscreenSurface> m_Back;
};
} // namespace OV
