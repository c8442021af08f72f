#pragma once

// A window's render context for the OpenGL renderer: the base's device context carries the
// pixel format and the current GL context; a second device context of the window presents.

#include "gl/wgl.h"
#include "ovframework/Renderer/RenderContextInfo.h"

namespace OV
{
class LGLRenderContextInfo : public LRenderContextInfo
{
public:
    LGLRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen);
    ~LGLRenderContextInfo() override;

    PointT<LONG> GetMaxViewportSize() const override { return m_MaxViewportSize; }
    void SetMaxViewportSize(const PointT<LONG>& size) { m_MaxViewportSize = size; }

    // Presents the back buffer; nothing for an off-screen context.
    void SwapBuffers();

private:
    PointT<LONG> m_MaxViewportSize{};
    HDC m_PresentDC = nullptr;
};
} // namespace OV
