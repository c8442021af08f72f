/*
 * Takes a second device context when there is a window, swaps buffers through it and releases it
 * on destruction; without a window it holds none and SwapBuffers does nothing.
 */
#include "ovframework/Renderer/OpenGL/GLRenderContextInfo.h"

namespace OV
{
LGLRenderContextInfo::LGLRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen)
    : LRenderContextInfo(viewport, window, offscreen)
{
    if (window != nullptr)
    {
        m_PresentDC = GetDC(window);
    }
}

LGLRenderContextInfo::~LGLRenderContextInfo()
{
    if (m_PresentDC != nullptr)
    {
        ReleaseDC(GetWindow(), m_PresentDC);
    }
}

void LGLRenderContextInfo::SwapBuffers()
{
    if (!IsOffscreen() && m_PresentDC != nullptr)
    {
        wglSwapLayerBuffers(m_PresentDC, WGL_SWAP_MAIN_PLANE);
    }
}
} // namespace OV
