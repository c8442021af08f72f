#pragma once

// The inert back end: satisfies the whole renderer interface and draws nothing. No context is
// ever current in it, so the state operations find none and do nothing.

#include "ovframework/Renderer/RenderContextInfo.h"
#include "ovframework/Renderer/Renderer.h"

namespace OV
{
class LD3D9RenderContextInfo : public LRenderContextInfo
{
public:
    using LRenderContextInfo::LRenderContextInfo;

    PointT<LONG> GetMaxViewportSize() const override { return {0, 0}; }
};

class LD3D9Renderer : public LRenderer
{
public:
    LD3D9Renderer() = default;

    // Leaves the three outputs untouched, so fonts measured here stay unmeasured.
    OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                            LONG* descent) const override;
    RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const override;
    LONG GetRendererType() const override { return kDirect3D9; }
    OVRESULT InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                   ConstRCPtr<LRenderContextInfo>* out) override;
    // Neither checks nor pushes anything.
    OVRESULT RenderStart(const ConstRCPtr<LRenderContextInfo>& context) override;
    OVRESULT RenderFinish(const ConstRCPtr<LRenderContextInfo>& context) override;
    void DrawText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                  const PointT<LONG>& position, const ColorT<float>& color) override;
    void FrameRect(const RectT<LONG>& rect, const ColorT<float>& color, float penWidth) override;
    void FillRect(const RectT<LONG>& rect, const ColorT<float>& color, bool blend) override;
    void FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset,
                           bool cacheable) override;
    void DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                  float penWidth) override;
    void DrawLineSegments(const PolylineT<float>& points, const ColorT<float>& color,
                          const PointT<float>& offset, const PointT<float>& scale, bool cacheable) override;
    void DrawPolyline(const PolylineT<float>& points, const ColorT<float>& color, const PointT<float>& offset,
                      const PointT<float>& scale, bool cacheable) override;
    void DrawPolygon(const PolylineT<float>& points, const ColorT<float>& color, const PointT<float>& offset,
                     const PointT<float>& scale, bool cacheable) override;
    void FillPolygon(const PolylineT<float>& points, const ColorT<float>& color, const PointT<float>& offset,
                     const PointT<float>& scale, bool cacheable) override;
    OVRESULT DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<LONG>& destination,
                        LONG resizeType) override;
    OVRESULT DrawRenderContext(const ConstRCPtr<LRenderContextInfo>& source, const PointT<LONG>& destination,
                               const RectT<LONG>& sourceRect) override;
    OVRESULT ScrollRenderContext(const ConstRCPtr<LRenderContextInfo>& context,
                                 const PointT<LONG>& offset) override;
};
} // namespace OV
