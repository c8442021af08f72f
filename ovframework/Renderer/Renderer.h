#pragma once

// The abstract renderer every pixel of the user interface is drawn through: 27 operations in
// slot order, the stack of current render contexts (nested frames) and the stack of saved
// render states of the current context. The back ends override the drawing operations, and
// SetClipRect, Translate, RenderStart and RenderFinish to apply them to their target; the
// state operations here always reach those through the virtual table. User-interface thread
// only.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/Renderer/RenderContextInfo.h"
#include "ovframework/Renderer/Stencil.h"
#include "ovframework/Utilities/Graphics/Color.h"
#include "ovframework/Utilities/Graphics/ColorRectList.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Polyline.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "win32/windows.h"

#include <vector>

namespace OV
{
class LBitmap;
class LFont;

class LRenderer : public LMeasurementRenderer
{
public:
    enum RendererKind : LONG
    {
        kOpenGL = 0,
        kGdiPlus = 1,
        kDirect3D9 = 2,
    };
    enum ResizeType : LONG
    {
        kStretch = 0,
        kTile = 1,
        kCenter = 2,
    };

    // Kind 0 OpenGL (for window), 1 GDI+, 2 Direct3D 9; anything else the "Domain Error" text.
    // The rectangle is accepted and not used.
    static RCPtr<LRenderer> Create(LONG kind, const RectT<LONG>& rect, HWND window);

    ~LRenderer() override;

    virtual LONG GetRendererType() const = 0;
    virtual OVRESULT InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                           ConstRCPtr<LRenderContextInfo>* out) = 0;
    virtual OVRESULT SetViewport(const RectT<LONG>& viewport);
    virtual OVRESULT SetStencil(const ConstRCPtr<LStencil>& stencil);
    virtual OVRESULT RenderStart(const ConstRCPtr<LRenderContextInfo>& context);
    virtual OVRESULT RenderFinish(const ConstRCPtr<LRenderContextInfo>& context);
    // position is the top-left corner of the text's line box.
    virtual void DrawText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                          const PointT<LONG>& position, const ColorT<float>& color) = 0;
    virtual void FrameRect(const RectT<LONG>& rect, const ColorT<float>& color, float penWidth) = 0;
    // blend false replaces the pixels instead of blending over them.
    virtual void FillRect(const RectT<LONG>& rect, const ColorT<float>& color, bool blend) = 0;
    virtual void FillAndFrameRect(const RectT<LONG>& rect, const ColorT<float>& fill,
                                  const ColorT<float>& frame, float penWidth);
    virtual void FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset,
                                   bool cacheable) = 0;
    virtual void DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                          float penWidth) = 0;
    // The polyline operations draw the points scaled by scale and moved by offset; cacheable
    // lets the back end keep the geometry until the polyline's changed flag is set.
    virtual void DrawLineSegments(const PolylineT<float>& points, const ColorT<float>& color,
                                  const PointT<float>& offset, const PointT<float>& scale,
                                  bool cacheable) = 0;
    virtual void DrawPolyline(const PolylineT<float>& points, const ColorT<float>& color,
                              const PointT<float>& offset, const PointT<float>& scale, bool cacheable) = 0;
    virtual void DrawPolygon(const PolylineT<float>& points, const ColorT<float>& color,
                             const PointT<float>& offset, const PointT<float>& scale, bool cacheable) = 0;
    virtual void FillPolygon(const PolylineT<float>& points, const ColorT<float>& color,
                             const PointT<float>& offset, const PointT<float>& scale, bool cacheable) = 0;
    // E_INVALIDARG for a null bitmap.
    virtual OVRESULT DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<LONG>& destination,
                                LONG resizeType) = 0;
    virtual OVRESULT DrawRenderContext(const ConstRCPtr<LRenderContextInfo>& source,
                                       const PointT<LONG>& destination, const RectT<LONG>& sourceRect) = 0;
    virtual OVRESULT ScrollRenderContext(const ConstRCPtr<LRenderContextInfo>& context,
                                         const PointT<LONG>& offset) = 0;
    virtual void PushTranslation(const PointT<double>& delta);
    virtual void PushClip(const RectT<double>& bounds, const RectT<double>& clip,
                          const ConstRCPtr<LStencil>& stencil, bool relative);
    virtual void PushState();
    virtual void PopState();
    virtual void SetClipRect(const RectT<double>& clip);
    virtual void Translate(const PointT<double>& delta);

    // The current context (top of the context stack), null outside a frame.
    LRenderContextInfo* GetCurrentContext() const;
    int GetContextCount() const { return static_cast<int>(m_Contexts.size()); }

private:
    std::vector<ConstRCPtr<LRenderContextInfo>> m_Contexts;
};

// What a CAutoClip pushes: flavor 0 a saved state, 1 a clip, 2 a translation.
struct ClipDescriptor
{
    LONG flavor = 0;
    RectT<double> origin{};
    RectT<double> clip{};
    ConstRCPtr<LStencil> stencil;
    bool relative = true;
    PointT<double> translation{};
};

// Pushes one renderer state for its scope and pops it at the end.
class CAutoClip
{
public:
    explicit CAutoClip(const ConstRCPtr<LRenderer>& renderer);
    CAutoClip(const ConstRCPtr<LRenderer>& renderer, const RectT<double>& origin, const RectT<double>& clip,
              const ConstRCPtr<LStencil>& stencil);
    CAutoClip(const ConstRCPtr<LRenderer>& renderer, const ClipDescriptor& descriptor);
    CAutoClip(const CAutoClip&) = delete;
    CAutoClip& operator=(const CAutoClip&) = delete;
    ~CAutoClip();

private:
    LRenderer* Renderer() const { return m_Renderer.GetMutable(); }

    ConstRCPtr<LRenderer> m_Renderer;
};
} // namespace OV
