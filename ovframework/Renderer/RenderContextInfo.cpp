#include "ovframework/Renderer/RenderContextInfo.h"

namespace OV
{
LRenderContextInfo::LRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen)
    : m_Window(window), m_Offscreen(offscreen), m_Viewport(viewport)
{
}

LRenderContextInfo::~LRenderContextInfo() = default;
} // namespace OV
