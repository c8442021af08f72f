/*
 * Turns each renderer call into a line of text instead of pixels. An override formats its
 * arguments and opens a Scope, which adds an entry to m_Calls only if m_Depth was zero and lowers
 * the depth again when the override returns. Overrides that change state then forward to the base
 * while the Scope is still alive, so origin and clip go on being tracked but the base's own
 * virtual calls stay out of the log. Font measures are worked out from the font size alone and are
 * not logged.
 */
#include "tests/support/graphics/RecordingRenderer.h"

#include "ovframework/Renderer/Font.h"

#include <cmath>
#include <cstdio>

namespace OV
{
namespace
{
// Uses %g, which keeps six significant digits and drops trailing zeros: 10.0 and the integer 10
// both read "10", while 1234567 reads "1.23457e+06". Values that differ only beyond the sixth
// digit give the same text.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

template <class T> std::string Text(const PointT<T>& point)
{
    return "(" + Number(point.x) + ", " + Number(point.y) + ")";
}

template <class T> std::string Text(const RectT<T>& rect)
{
    return "(" + Number(rect.x) + ", " + Number(rect.y) + ", " + Number(rect.width) + ", " +
           Number(rect.height) + ")";
}

std::string Text(const ColorT<float>& color)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", color.ToARGB());
    return text;
}

std::string Text(const PolylineT<float>& points)
{
    std::string text = "[";
    for (const PointT<float>& point : points.GetPoints().Items())
    {
        // The text starts as "[", so a length of 1 means no point has been added yet and no space
        // is needed. Two points with pen width 2 read "[(4, 40) (20, 8)] w2".
        text += (text.size() > 1 ? " " : "") + Text(point);
    }
    return text + "] w" + Number(points.GetPenWidth());
}

std::string Text(const StringT<WCHAR, char>& text)
{
    return std::string("\"") + text.ToUTF8().GetString() + "\"";
}

std::string Text(const ConstRCPtr<LFont>& font)
{
    if (!font)
    {
        return "null";
    }
    return Text(font->GetName()) + " " + Number(font->GetSize()) + " " + Number(font->GetStyle());
}

std::string Flag(bool value)
{
    return value ? "1" : "0";
}

LONG FontHeight(const ConstRCPtr<LFont>& font)
{
    // Rounds up, so size 10 gives 13.33 and then 14. The font must not be null here, unlike in
    // Text.
    return static_cast<LONG>(std::ceil(font->GetSize() * 4.0f / 3.0f));
}
} // namespace

std::string RecordedCall::Text() const
{
    // Without arguments there is no trailing space, so a logged PushState compares equal to plain
    // "PushState".
    return arguments.empty() ? operation : operation + " " + arguments;
}

// Returns copies, which stay usable after ClearCalls empties the log.
std::vector<std::string> LRecordingRenderer::Texts(const std::string& name) const
{
    std::vector<std::string> texts;
    for (const RecordedCall& call : m_Calls)
    {
        if (name.empty() || call.operation == name)
        {
            texts.push_back(call.Text());
        }
    }
    return texts;
}

LRecordingRenderer::Scope::Scope(LRecordingRenderer& renderer, const char* operation, std::string arguments)
    : m_Renderer(renderer)
{
    // The test sees the depth from before this call, and the increment happens whether or not the
    // call is logged, to match the destructor. PushClip from a test finds 0 and is logged; a
    // SetClipRect made inside it finds 1 and only raises the depth to 2.
    if (m_Renderer.m_Depth++ == 0)
    {
        RecordedCall call{operation, std::move(arguments)};
        // The state is copied before the override forwards to the base, so an entry for
        // PushTranslation holds the origin before the shift. With no current context the defaults
        // stay: not in a frame, opacity 1.
        if (const LRenderContextInfo* context = m_Renderer.GetCurrentContext())
        {
            call.inFrame = true;
            call.origin = context->GetState().origin;
            call.clip = context->GetState().clip;
            call.opacity = context->GetState().opacity;
        }
        m_Renderer.m_Calls.push_back(std::move(call));
    }
}

OVRESULT LRecordingRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                                            LONG* descent) const
{
    // Integer division rounds the ascent, and the descent takes the rest, so the two sizes always
    // add up to the height. Size 10 gives height 14, ascent -10 and descent 4. All three pointers
    // are written and must be valid.
    LONG h = FontHeight(font);
    *height = h;
    *ascent = -(h * 3 / 4);
    *descent = h - h * 3 / 4;
    return 0;
}

RectT<float> LRecordingRenderer::MeasureText(const StringT<WCHAR, char>& text,
                                             const ConstRCPtr<LFont>& font) const
{
    // Returns before the font is touched, so an empty text may come with a null font.
    if (text.IsEmpty())
    {
        return {};
    }
    LONG h = FontHeight(font);
    float charWidth = std::ceil(font->GetSize() * 0.6f);
    // The top equals the ascent from GetFontMetrics, so the box is placed relative to the
    // baseline. Three characters at size 12 give y -12, width 3 * 8 = 24 and height 16.
    return {0.0f, static_cast<float>(-(h * 3 / 4)), charWidth * static_cast<float>(text.GetLength()),
            static_cast<float>(h)};
}

OVRESULT LRecordingRenderer::InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                                   ConstRCPtr<LRenderContextInfo>* out)
{
    // The window handle is left out of the text, so an expected line can be written without
    // knowing it.
    Scope scope(*this, "InitRenderContextInfo", OV::Text(viewport) + " " + Flag(offscreen));
    *out = new LRecordingRenderContextInfo(viewport, window, offscreen);
    return 0;
}

OVRESULT LRecordingRenderer::SetViewport(const RectT<LONG>& viewport)
{
    // The Scope has to be a named local. A temporary would end at the semicolon, and calls the
    // base makes on this object would then be logged as if they came from outside.
    Scope scope(*this, "SetViewport", OV::Text(viewport));
    return LRenderer::SetViewport(viewport);
}

OVRESULT LRecordingRenderer::SetStencil(const ConstRCPtr<LStencil>& stencil)
{
    Scope scope(*this, "SetStencil",
                stencil ? Number(stencil->GetWidth()) + "x" + Number(stencil->GetHeight()) : "null");
    return LRenderer::SetStencil(stencil);
}

OVRESULT LRecordingRenderer::RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
{
    // A null context and an on-screen one both log as plain "RenderStart"; only an offscreen one
    // adds a word.
    Scope scope(*this, "RenderStart", context && context->IsOffscreen() ? "offscreen" : "");
    return LRenderer::RenderStart(context);
}

OVRESULT LRecordingRenderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
{
    Scope scope(*this, "RenderFinish", context && context->IsOffscreen() ? "offscreen" : "");
    return LRenderer::RenderFinish(context);
}

void LRecordingRenderer::DrawText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                                  const PointT<LONG>& position, const ColorT<float>& color)
{
    // Gives lines such as DrawText "kHz" "DejaVu Sans" 10 0 (4, 6) 0xff000000: text, font name,
    // size, style, position, colour.
    Scope scope(*this, "DrawText",
                OV::Text(text) + " " + OV::Text(font) + " " + OV::Text(position) + " " + OV::Text(color));
}

void LRecordingRenderer::FrameRect(const RectT<LONG>& rect, const ColorT<float>& color, float penWidth)
{
    Scope scope(*this, "FrameRect", OV::Text(rect) + " " + OV::Text(color) + " " + Number(penWidth));
}

void LRecordingRenderer::FillRect(const RectT<LONG>& rect, const ColorT<float>& color, bool blend)
{
    Scope scope(*this, "FillRect", OV::Text(rect) + " " + OV::Text(color) + " " + Flag(blend));
}

void LRecordingRenderer::FillAndFrameRect(const RectT<LONG>& rect, const ColorT<float>& fill,
                                          const ColorT<float>& frame, float penWidth)
{
    Scope scope(*this, "FillAndFrameRect",
                OV::Text(rect) + " " + OV::Text(fill) + " " + OV::Text(frame) + " " + Number(penWidth));
    // Whichever drawing overrides the base uses here run at depth 1 or more, so the test sees one
    // entry for the whole call.
    LRenderer::FillAndFrameRect(rect, fill, frame, penWidth);
}

void LRecordingRenderer::FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset,
                                           bool cacheable)
{
    std::string rects;
    for (int i = 0; i < list.GetCount(); ++i)
    {
        char color[16];
        std::snprintf(color, sizeof(color), "0x%08x", list.GetColors().ElementAt(static_cast<unsigned>(i)));
        // The list holds colours as plain integers, hence the formatting by hand. There is no
        // space between a rectangle and its colour, only between entries: "(0, 0, 10,
        // 10)0xffff0000 (5, 5, 10, 10)0xff00ff00".
        rects += (i > 0 ? " " : "") + OV::Text(list.GetRects().ElementAt(static_cast<unsigned>(i))) + color;
    }
    Scope scope(*this, "FillColorRectList",
                "[" + rects + "] scale " + OV::Text(list.GetScale()) + " " + OV::Text(offset) + " " +
                    Flag(cacheable));
}

void LRecordingRenderer::DrawLine(const PointT<float>& from, const PointT<float>& to,
                                  const ColorT<float>& color, float penWidth)
{
    Scope scope(*this, "DrawLine",
                OV::Text(from) + " " + OV::Text(to) + " " + OV::Text(color) + " " + Number(penWidth));
}

// Defines one logging override per polyline method; #name makes the logged operation the same as
// the method name. Points are logged as passed in, with offset and scale given separately and not
// applied.
#define Q6M_RECORD_POLYLINE(name)                                                                            \
    void LRecordingRenderer::name(const PolylineT<float>& points, const ColorT<float>& color,                \
                                  const PointT<float>& offset, const PointT<float>& scale, bool cacheable)   \
    {                                                                                                        \
        Scope scope(*this, #name,                                                                            \
                    OV::Text(points) + " " + OV::Text(color) + " " + OV::Text(offset) + " " +                \
                        OV::Text(scale) + " " + Flag(cacheable));                                            \
    }
Q6M_RECORD_POLYLINE(DrawLineSegments)
Q6M_RECORD_POLYLINE(DrawPolyline)
Q6M_RECORD_POLYLINE(DrawPolygon)
Q6M_RECORD_POLYLINE(FillPolygon)
#undef Q6M_RECORD_POLYLINE

OVRESULT LRecordingRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<LONG>& destination,
                                        LONG resizeType)
{
    char address[32];
    // The address tells a test which bitmap was drawn. It changes between runs, so expected text
    // has to be built from the same pointer.
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(bitmap.Get()));
    Scope scope(*this, "DrawBitmap",
                std::string(bitmap ? address : "null") + " " + OV::Text(destination) + " " +
                    Number(resizeType));
    // A null bitmap is still logged, as "null", before the call fails.
    return bitmap ? 0 : E_INVALIDARG;
}

OVRESULT LRecordingRenderer::DrawRenderContext(const ConstRCPtr<LRenderContextInfo>& source,
                                               const PointT<LONG>& destination, const RectT<LONG>& sourceRect)
{
    Scope scope(*this, "DrawRenderContext", OV::Text(destination) + " " + OV::Text(sourceRect));
    // The source must be an offscreen context. The call is logged before this check, so a refused
    // call appears in the log too, and the source itself is not named there.
    return source && source->IsOffscreen() ? 0 : E_INVALIDARG;
}

OVRESULT LRecordingRenderer::ScrollRenderContext(const ConstRCPtr<LRenderContextInfo>& context,
                                                 const PointT<LONG>& offset)
{
    Scope scope(*this, "ScrollRenderContext", OV::Text(offset));
    return context && context->IsOffscreen() ? 0 : E_INVALIDARG;
}

void LRecordingRenderer::PushTranslation(const PointT<double>& delta)
{
    Scope scope(*this, "PushTranslation", OV::Text(delta));
    LRenderer::PushTranslation(delta);
}

void LRecordingRenderer::PushClip(const RectT<double>& bounds, const RectT<double>& clip,
                                  const ConstRCPtr<LStencil>& stencil, bool relative)
{
    // Both rectangles are logged as passed, before the base works out the new clip. Of the stencil
    // only its presence is recorded.
    Scope scope(*this, "PushClip",
                OV::Text(bounds) + " " + OV::Text(clip) + " " + (stencil ? "stencil" : "null") + " " +
                    Flag(relative));
    LRenderer::PushClip(bounds, clip, stencil, relative);
}

void LRecordingRenderer::PushState()
{
    Scope scope(*this, "PushState", "");
    LRenderer::PushState();
}

void LRecordingRenderer::PopState()
{
    // Logged before the base pops, so the entry carries the inner state that is about to be
    // dropped.
    Scope scope(*this, "PopState", "");
    LRenderer::PopState();
}

void LRecordingRenderer::SetClipRect(const RectT<double>& clip)
{
    // The new clip is in the arguments, while the entry's clip field still holds the one being
    // replaced.
    Scope scope(*this, "SetClipRect", OV::Text(clip));
    LRenderer::SetClipRect(clip);
}

void LRecordingRenderer::Translate(const PointT<double>& delta)
{
    Scope scope(*this, "Translate", OV::Text(delta));
    LRenderer::Translate(delta);
}
} // namespace OV
