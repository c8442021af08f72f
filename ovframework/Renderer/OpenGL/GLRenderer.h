#pragma once

// The OpenGL back end of the renderer (kind 0): OpenGL 1.1 fixed-function drawing in window
// pixels, y down, one GL context per renderer made current only inside a frame. Cacheable
// shapes become display lists keyed by the shape's identity, bitmaps become one texture per
// loaded image, text goes through the font renderer; every cache is bounded and purged at most
// every 300000 ms of objects unused since the last pass. User-interface thread only.

#include "gl/wgl.h"
#include "ovframework/Renderer/FontRenderer/FontRenderer.h"
#include "ovframework/Renderer/OpenGL/GLDisplayList.h"
#include "ovframework/Renderer/OpenGL/GLTexture.h"
#include "ovframework/Renderer/PurgableObjectCache.h"
#include "ovframework/Renderer/Renderer.h"

#include <cstdint>

namespace OV
{
class LGLRenderer : public LRenderer
{
public:
    static constexpr int kDisplayListCacheSize = 256;
    static constexpr int kTextureCacheSize = 64;
    static constexpr DWORD kPurgeIntervalMs = 300000;
    // Longest message text, in characters, that the error boxes show.
    static constexpr int kMaxMessageLength = 179;

    using DisplayListCache = PurgableObjectCache<LGLDisplayList, int>;
    using TextureCache = PurgableObjectCache<LGLTexture, std::uintptr_t, GetBits<8, 4, std::uintptr_t>>;

    // Chooses the pixel format and creates the GL context; shows a message and throws the
    // runtime error of the failing step.
    LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, HWND window);
    ~LGLRenderer() override;

    OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                            LONG* descent) const override;
    RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const override;
    LONG GetRendererType() const override { return kOpenGL; }
    OVRESULT InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                   ConstRCPtr<LRenderContextInfo>* out) override;
    OVRESULT SetViewport(const RectT<LONG>& viewport) override;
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
    void SetClipRect(const RectT<double>& clip) override;
    void Translate(const PointT<double>& delta) override;

    // Whether the extension is a whole word of the device context's WGL extension list.
    bool IsWGLExtensionSupported(HDC dc, const char* name) const;
    // The format with its first "%d" replaced by code and its first "%s" by systemText, nothing
    // else interpreted, cut to kMaxMessageLength characters.
    static StringT<WCHAR, char> FormatErrorMessage(const StringT<WCHAR, char>& format, DWORD code,
                                                   const StringT<WCHAR, char>& systemText);

    HGLRC GetGLContext() const { return m_Context; }
    int GetPixelFormatIndex() const { return m_PixelFormatIndex; }
    const PIXELFORMATDESCRIPTOR& GetPixelFormatDescriptor() const { return m_Descriptor; }
    bool IsDoubleBuffered() const { return m_DoubleBuffered; }
    bool SwapsByCopy() const { return m_SwapCopies; }
    const DisplayListCache& GetPolylineCache() const { return m_PolylineCache; }
    const TextureCache& GetTextureCache() const { return m_TextureCache; }

private:
    enum class Shape
    {
        kSegments,
        kPolyline,
        kPolygon,
        kFill,
    };

    void CreateContext();
    void ChooseExtensionFormat(HDC hiddenDC);
    // Shows the step's message box and throws its runtime error.
    [[noreturn]] void Fail(const char16_t* messageKey, const char* function, int line) const;
    // The message box of a failed WGL call: the format's "%d" and "%s" filled by hand.
    void ShowSystemError(const char16_t* formatKey, DWORD error) const;
    void ApplyScissor(double x, double y, double width, double height);
    void CopyBackToFront(GLenum readBuffer, GLenum drawBuffer, GLenum type);
    void PurgeCaches();
    void SetDefaultGLState();
    void DrawShape(Shape shape, const PolylineT<float>& points, const ColorT<float>& color,
                   const PointT<float>& offset, const PointT<float>& scale, bool cacheable);
    void IssueShape(Shape shape, const PolylineT<float>& points);
    // Plays the cached list of a drawing and answers true, or starts compiling a fresh one into the
    // cache (`compiling` set when compiling began).
    static bool PlayCachedOrBeginCompile(DisplayListCache& cache, int handle, bool changed,
                                         RCPtr<LGLDisplayList>& compiling);
    void ApplyClipOfState();

    RCPtr<LFontRenderer> m_FontRenderer;
    HWND m_Window;
    bool m_DoubleBuffered = true;
    bool m_SwapCopies = true;
    DWORD m_LastPurge;
    DisplayListCache m_FillPolygonCache;
    DisplayListCache m_PolygonCache;
    DisplayListCache m_SegmentsCache;
    DisplayListCache m_PolylineCache;
    DisplayListCache m_ColorRectCache;
    TextureCache m_TextureCache;
    HGLRC m_Context = nullptr;
    PIXELFORMATDESCRIPTOR m_Descriptor{};
    int m_PixelFormatIndex = 0;
    HDC m_WindowDC = nullptr;
    StringT<WCHAR, char> m_Caption;
    StringT<WCHAR, char> m_UpdateDriver;
    bool m_MakeCurrentReported = false;
};
} // namespace OV
