/*
 * Holds a window's device context for as long as the render context lives; without a window the
 * handle stays null and nothing is released.
 */
#include "ovframework/Renderer/RenderContextInfo.h"

namespace OV
{
LRenderContextInfo::LRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen)
    : m_Window(window), m_Offscreen(offscreen), m_Viewport(viewport)
{
    if (window != nullptr)
    {
        m_DeviceContext = GetDC(window);
    }
}

LRenderContextInfo::~LRenderContextInfo()
{
    if (m_DeviceContext != nullptr)
    {
        ReleaseDC(m_Window, m_DeviceContext);
    }
}
} // namespace OV
