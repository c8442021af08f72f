#include "ovframework/Renderer/D3D9Renderer.h"

namespace OV
{
OVRESULT LD3D9Renderer::GetFontMetrics(const ConstRCPtr<LFont>&, LONG*, LONG*, LONG*) const
{
    return 0;
}

RectT<float> LD3D9Renderer::MeasureText(const StringT<WCHAR, char>&, const ConstRCPtr<LFont>&) const
{
    return {0.0f, 0.0f, 0.0f, 0.0f};
}

OVRESULT LD3D9Renderer::InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                              ConstRCPtr<LRenderContextInfo>* out)
{
    *out = new LD3D9RenderContextInfo(viewport, window, offscreen);
    return 0;
}

OVRESULT LD3D9Renderer::RenderStart(const ConstRCPtr<LRenderContextInfo>&)
{
    return 0;
}

OVRESULT LD3D9Renderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>&)
{
    return 0;
}

void LD3D9Renderer::DrawText(const StringT<WCHAR, char>&, const ConstRCPtr<LFont>&, const PointT<LONG>&,
                             const ColorT<float>&)
{
}

void LD3D9Renderer::FrameRect(const RectT<LONG>&, const ColorT<float>&, float) {}

void LD3D9Renderer::FillRect(const RectT<LONG>&, const ColorT<float>&, bool) {}

void LD3D9Renderer::FillColorRectList(const ColorRectListT<float>&, const PointT<double>&, bool) {}

void LD3D9Renderer::DrawLine(const PointT<float>&, const PointT<float>&, const ColorT<float>&, float) {}

void LD3D9Renderer::DrawLineSegments(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&,
                                     const PointT<float>&, bool)
{
}

void LD3D9Renderer::DrawPolyline(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&,
                                 const PointT<float>&, bool)
{
}

void LD3D9Renderer::DrawPolygon(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&,
                                const PointT<float>&, bool)
{
}

void LD3D9Renderer::FillPolygon(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&,
                                const PointT<float>&, bool)
{
}

OVRESULT LD3D9Renderer::DrawBitmap(const ConstRCPtr<LBitmap>&, const RectT<LONG>&, LONG)
{
    return 0;
}

OVRESULT LD3D9Renderer::DrawRenderContext(const ConstRCPtr<LRenderContextInfo>&, const PointT<LONG>&,
                                          const RectT<LONG>&)
{
    return E_NOTIMPL;
}

OVRESULT LD3D9Renderer::ScrollRenderContext(const ConstRCPtr<LRenderContextInfo>&, const PointT<LONG>&)
{
    return E_NOTIMPL;
}
} // namespace OV
