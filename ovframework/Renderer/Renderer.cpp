/*
 * Creates the back end for a renderer kind and keeps the drawing state that back ends share.
 * RenderStart and RenderFinish maintain a stack of contexts, and the state calls act on the top
 * one or do nothing when there is none. The live state and the saved states belong to the context,
 * so a nested frame leaves the outer frame's origin and clip alone. A push copies the live state
 * before changing it, and PopState returns to that copy through the virtual calls. CAutoClip ties
 * a push and its pop to a C++ scope.
 */
#include "ovframework/Renderer/Renderer.h"

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Renderer/D3D9Renderer.h"
#include "ovframework/Renderer/FontRenderer/FreetypeFontRenderer.h"
#include "ovframework/Renderer/Gdi/GDIRenderer.h"
#include "ovframework/Renderer/OpenGL/GLGlyphRenderer.h"
#include "ovframework/Renderer/OpenGL/GLRenderer.h"

#include <algorithm>
#include <stdexcept>

namespace OV
{
RCPtr<LRenderer> LRenderer::Create(LONG kind, const RectT<LONG>&, HWND window)
{
    switch (kind)
    {
    case kOpenGL: {
        // One glyph renderer serves as both glyph processors of the font renderer.
        RCPtr<LGLGlyphRenderer> glyphs(new LGLGlyphRenderer());
        RCPtr<LFontRenderer> fonts(new LFreetypeFontRenderer(glyphs, glyphs));
        return RCPtr<LRenderer>(new LGLRenderer(fonts, window));
    }
    case kGdiPlus:
        return RCPtr<LRenderer>(new LGDIRenderer());
    case kDirect3D9:
        return RCPtr<LRenderer>(new LD3D9Renderer());
    default:
        ThrowException<std::domain_error>("OV::LRenderer::Create", "Renderer\\Renderer", 129);
    }
}

LRenderer::~LRenderer() = default;

LRenderContextInfo* LRenderer::GetCurrentContext() const
{
    return m_Contexts.empty() ? nullptr : m_Contexts.back().GetMutable();
}

OVRESULT LRenderer::SetViewport(const RectT<LONG>& viewport)
{
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        context->SetViewport(viewport);
    }
    return 0;
}

OVRESULT LRenderer::SetStencil(const ConstRCPtr<LStencil>& stencil)
{
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        context->GetState().stencil = stencil;
    }
    return 0;
}

OVRESULT LRenderer::RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
{
    if (!context)
    {
        ThrowException<std::runtime_error>("Render context is NULL", "OV::LRenderer::RenderStart",
                                           "Renderer\\Renderer", 232);
    }
    // A context has one live state and one stack of saved states, so a second frame on it would
    // mix its pushes with those of the frame still open.
    if (std::any_of(m_Contexts.begin(), m_Contexts.end(),
                    [&context](const ConstRCPtr<LRenderContextInfo>& held) { return held == context; }))
    {
        ThrowException<std::runtime_error>("Render context reentered.", "OV::LRenderer::RenderStart",
                                           "Renderer\\Renderer", 238);
    }
    m_Contexts.push_back(context);
    return 0;
}

OVRESULT LRenderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
{
    // Frames close in reverse order: after starting A and then B, finishing A throws until B is
    // finished.
    if (m_Contexts.empty() || !(m_Contexts.back() == context))
    {
        ThrowException<std::runtime_error>("RenderFinish context does not match RenderStart context",
                                           "OV::LRenderer::RenderFinish", "Renderer\\Renderer", 251);
    }
    m_Contexts.pop_back();
    return 0;
}

void LRenderer::FillAndFrameRect(const RectT<LONG>& rect, const ColorT<float>& fill,
                                 const ColorT<float>& frame, float penWidth)
{
    // The fill comes first so that the frame ends up on top of it.
    if (fill.a > 0.0f)
    {
        FillRect(rect, fill, true);
    }
    if (frame.a > 0.0f)
    {
        FrameRect(rect, frame, penWidth);
    }
}

void LRenderer::PushTranslation(const PointT<double>& delta)
{
    LRenderContextInfo* context = GetCurrentContext();
    // Without a saved state there is nothing to return to, and nothing moves.
    if (context == nullptr || context->GetSavedStates().empty())
    {
        return;
    }
    context->GetSavedStates().push_back(context->GetState());
    PointT<double> rounded = delta;
    rounded.Round();
    Translate(rounded);
    // The clip is relative to the origin, so it shifts the opposite way to stay on the same
    // pixels: origin 10, clip 0 and a move of 5 give origin 15 and clip -5.
    context->GetState().clip.x -= rounded.x;
    context->GetState().clip.y -= rounded.y;
}

void LRenderer::PushClip(const RectT<double>& bounds, const RectT<double>& clip,
                         const ConstRCPtr<LStencil>& stencil, bool relative)
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr)
    {
        return;
    }
    PointT<double> translation{bounds.x, bounds.y};
    // Absolute bounds become a move from the current origin: bounds at 50 with the origin at 30
    // translate by 20.
    if (!relative)
    {
        translation.x -= context->GetState().origin.x;
        translation.y -= context->GetState().origin.y;
    }
    translation.Round();
    context->GetSavedStates().push_back(context->GetState());

    RectT<double> newClip = clip;
    // A relative clip can only narrow the current one: bounds from 20 to 120 and a clip from 10 to
    // 60, inside a wider current clip, leave 20 to 60, stored as 0 to 40 after the move by 20
    // below. An absolute clip replaces the current one.
    if (relative)
    {
        IntersectRect(newClip, newClip, bounds);
        IntersectRect(newClip, newClip, context->GetState().clip);
    }
    newClip.SnapToPixels();
    // The clip goes first: a back end applies it under the transform of the old origin.
    SetClipRect(newClip);
    Translate(translation);
    if (relative)
    {
        context->GetState().clip.x -= translation.x;
        context->GetState().clip.y -= translation.y;
    }

    // A null stencil leaves the current one in force. The base SetStencil does not touch
    // stencilActive, so the first stencil sets the flag here.
    if (stencil)
    {
        if (context->GetState().stencilActive)
        {
            SetStencil(LStencil::CreateSameSize(stencil));
        }
        else
        {
            SetStencil(stencil);
            context->GetState().stencilActive = true;
        }
    }
}

void LRenderer::PushState()
{
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        context->GetSavedStates().push_back(context->GetState());
    }
}

void LRenderer::PopState()
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr || context->GetSavedStates().empty())
    {
        return;
    }
    RenderState saved = std::move(context->GetSavedStates().back());
    context->GetSavedStates().pop_back();

    // Translate adds to the origin, so going back takes a difference: from 35 to a saved 10 is
    // -25. It precedes SetClipRect because the saved clip is relative to the saved origin.
    const PointT<double>& origin = context->GetState().origin;
    Translate({saved.origin.x - origin.x, saved.origin.y - origin.y});
    context->GetState().opacity = saved.opacity;
    SetClipRect(saved.clip);
    SetStencil(saved.stencil);
    context->GetState().stencilActive = saved.stencilActive;
}

void LRenderer::SetClipRect(const RectT<double>& clip)
{
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        context->GetState().clip = clip;
    }
}

void LRenderer::Translate(const PointT<double>& delta)
{
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        context->GetState().origin.x += delta.x;
        context->GetState().origin.y += delta.y;
    }
}

CAutoClip::CAutoClip(const ConstRCPtr<LRenderer>& renderer) : m_Renderer(renderer)
{
    Renderer()->PushState();
}

CAutoClip::CAutoClip(const ConstRCPtr<LRenderer>& renderer, const RectT<double>& origin,
                     const RectT<double>& clip, const ConstRCPtr<LStencil>& stencil)
    : m_Renderer(renderer)
{
    Renderer()->PushClip(origin, clip, stencil, true);
}

CAutoClip::CAutoClip(const ConstRCPtr<LRenderer>& renderer, const ClipDescriptor& descriptor)
    : m_Renderer(renderer)
{
    switch (descriptor.flavor)
    {
    case 0:
        Renderer()->PushState();
        break;
    case 1:
        Renderer()->PushClip(descriptor.origin, descriptor.clip, descriptor.stencil, descriptor.relative);
        break;
    case 2:
        Renderer()->PushTranslation(descriptor.translation);
        break;
    // Nothing was pushed here, and nothing is popped: an exception leaving the constructor means
    // the destructor does not run.
    default:
        m_Renderer = nullptr;
        ThrowException<std::runtime_error>("Unknown PushClip flavor", "OV::CAutoClip::CAutoClip",
                                           "Renderer\\Renderer", 405);
    }
}

// Pops the newest state of whichever context is current at that moment, so guards must end in
// reverse order and before RenderFinish closes their frame.
CAutoClip::~CAutoClip()
{
    Renderer()->PopState();
}
} // namespace OV
