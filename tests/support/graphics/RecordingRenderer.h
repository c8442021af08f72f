#pragma once

// A renderer for tests that draws nothing and logs every call made from outside, with the
// current context's origin, clip and opacity at the time of the call, so drawing sequences can
// be asserted without pixels. Calls the base makes through the virtual table while serving an
// outside call (SetClipRect and Translate inside PushClip, ...) are not logged. Fonts measure
// with simple fixed metrics: height = ceil(size * 4 / 3), ascent = -(height * 3 / 4), and each
// character of a text is ceil(size * 0.6) wide.

#include "ovframework/Renderer/Renderer.h"

#include <string>
#include <vector>

namespace OV
{
struct RecordedCall
{
    std::string operation;
    // The arguments as text, e.g. "(0, 0, 10, 10) 0xff0000ff 1" for a FillRect.
    std::string arguments;
    bool inFrame = false;
    PointT<double> origin{};
    RectT<double> clip{};
    float opacity = 1.0f;

    // "operation arguments" (the state left out).
    std::string Text() const;
};

class LRecordingRenderContextInfo : public LRenderContextInfo
{
public:
    using LRenderContextInfo::LRenderContextInfo;

    PointT<LONG> GetMaxViewportSize() const override { return {4096, 4096}; }
};

class LRecordingRenderer : public LRenderer
{
public:
    const std::vector<RecordedCall>& GetCalls() const { return m_Calls; }
    void ClearCalls() { m_Calls.clear(); }
    // Text() of every call whose operation is name, in order; all calls for an empty name.
    std::vector<std::string> Texts(const std::string& name = {}) const;

    OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                            LONG* descent) const override;
    RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const override;
    LONG GetRendererType() const override { return -1; }
    OVRESULT InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                   ConstRCPtr<LRenderContextInfo>* out) override;
    OVRESULT SetViewport(const RectT<LONG>& viewport) override;
    OVRESULT SetStencil(const ConstRCPtr<LStencil>& stencil) override;
    OVRESULT RenderStart(const ConstRCPtr<LRenderContextInfo>& context) override;
    OVRESULT RenderFinish(const ConstRCPtr<LRenderContextInfo>& context) override;
    void DrawText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                  const PointT<LONG>& position, const ColorT<float>& color) override;
    void FrameRect(const RectT<LONG>& rect, const ColorT<float>& color, float penWidth) override;
    void FillRect(const RectT<LONG>& rect, const ColorT<float>& color, bool blend) override;
    void FillAndFrameRect(const RectT<LONG>& rect, const ColorT<float>& fill, const ColorT<float>& frame,
                          float penWidth) override;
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
    void PushTranslation(const PointT<double>& delta) override;
    void PushClip(const RectT<double>& bounds, const RectT<double>& clip, const ConstRCPtr<LStencil>& stencil,
                  bool relative) override;
    void PushState() override;
    void PopState() override;
    void SetClipRect(const RectT<double>& clip) override;
    void Translate(const PointT<double>& delta) override;

private:
    // Logs the call when it comes from outside; nested calls made while serving it are not.
    class Scope
    {
    public:
        Scope(LRecordingRenderer& renderer, const char* operation, std::string arguments);
        ~Scope() { --m_Renderer.m_Depth; }

    private:
        LRecordingRenderer& m_Renderer;
    };

    std::vector<RecordedCall> m_Calls;
    int m_Depth = 0;
};
} // namespace OV
