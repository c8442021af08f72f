/*
 * Checks the state stack and context stack that renderers share, by calling them and reading the
 * current context's state back. The RendererState tests run once per back end: the fixture makes a
 * renderer, initialises a context without a window and starts it, so that the push and pop calls
 * have a state to work on. The remaining tests cover creation by kind, the skipping of transparent
 * parts, and the inert renderer, which never has a current context. Error texts are compared in
 * full, including the line number inside them.
 */
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Renderer/D3D9Renderer.h"
#include "ovframework/Renderer/Renderer.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/RecordingRenderer.h"

#include <functional>
#include <ostream>
#include <gtest/gtest.h>

namespace
{
using namespace OV;

// The extent is minus twice the origin, so the default clip is centred on zero. The digits are
// those of 5e15 and 1e16 rounded to float precision, and the tests compare them exactly.
constexpr double kClipOrigin = -5000000136282112.0;
constexpr double kClipExtent = 10000000272564224.0;

// A back end with a window-less context current, so the state stack can be driven.
struct Backend
{
    const char* name;
    // A factory rather than a finished renderer: each test gets its own instance, and preparation
    // such as starting GDI+ waits until set-up.
    std::function<RCPtr<LRenderer>()> make;
};

// Listed by its name, not its bytes.
void PrintTo(const Backend& value, std::ostream* out)
{
    *out << value.name;
}

class RendererState : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        m_Renderer = GetParam().make();
        ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, 64, 48}, nullptr, true, &m_Context), 0);
        ASSERT_EQ(m_Renderer->RenderStart(m_Context), 0);
    }
    void TearDown() override
    {
        // RenderFinish throws for a context that is not the current one, so it is called only if
        // set-up got as far as starting one.
        if (m_Renderer->GetContextCount() > 0)
        {
            m_Renderer->RenderFinish(m_Context);
        }
    }

    // Read afresh on each call, so a test sees the state as the latest push or pop left it.
    const RenderState& State() const { return m_Context->GetState(); }

    RCPtr<LRenderer> m_Renderer;
    ConstRCPtr<LRenderContextInfo> m_Context;
};

TEST_P(RendererState, NewContextHasTheDefaultState)
{
    EXPECT_EQ(State().origin, (PointT<double>{0, 0}));
    EXPECT_EQ(State().clip, (RectT<double>{kClipOrigin, kClipOrigin, kClipExtent, kClipExtent}));
    EXPECT_EQ(State().opacity, 1.0f);
    EXPECT_FALSE(State().stencilActive);
    EXPECT_EQ(m_Context->GetSavedStateCount(), 0);
}

TEST_P(RendererState, PushTranslationNeedsASavedStateAndRoundsHalfAway)
{
    // Without a saved state the translation is ignored: the origin stays and nothing is saved.
    m_Renderer->PushTranslation({2.5, -2.5});
    EXPECT_EQ(State().origin, (PointT<double>{0, 0}));
    EXPECT_EQ(m_Context->GetSavedStateCount(), 0);

    m_Renderer->PushState();
    m_Renderer->SetClipRect({0, 0, 20, 20});
    // The push saves a state of its own, hence the count of 2. 2.5 becomes 3 and -2.5 becomes -3,
    // and the clip moves the opposite way to (-3, 3), so it covers the same place as before.
    m_Renderer->PushTranslation({2.5, -2.5});
    EXPECT_EQ(State().origin, (PointT<double>{3, -3}));
    EXPECT_EQ(State().clip, (RectT<double>{-3, 3, 20, 20}));
    EXPECT_EQ(m_Context->GetSavedStateCount(), 2);
}

TEST_P(RendererState, PushClipRelativeAndAbsolute)
{
    struct Case
    {
        // When false, the origin becomes the position of the bounds, (10, 20), instead of being
        // added to the current one, and the clip loses its fractions.
        bool relative;
        RectT<double> clip;
        PointT<double> origin;
        RectT<double> storedClip;
    };
    // Origin (4, 4) and current clip (0, 0, 100, 100) before each push of bounds (10, 20, 30, 40).
    const Case cases[] = {
        {false, {1.5, 2.5, 10.2, 10.2}, {10, 20}, {1, 2, 10, 10}},
        {true, {0, 0, 100, 100}, {14, 24}, {0, 0, 30, 40}},
        {true, {15, 25, 10, 100}, {14, 24}, {5, 5, 10, 35}},
    };
    // In the relative cases the origin is (4 + 10, 4 + 20) = (14, 24). The clip is cut to the
    // bounds and then shifted by their position: (15, 25, 10, 100) spans 25 to 125 vertically, the
    // bounds end at 60, so 35 rows remain and the result is (5, 5, 10, 35).
    for (const Case& c : cases)
    {
        m_Renderer->PushState();
        m_Renderer->Translate({4, 4});
        m_Renderer->SetClipRect({0, 0, 100, 100});
        m_Renderer->PushClip({10, 20, 30, 40}, c.clip, nullptr, c.relative);
        EXPECT_EQ(State().origin, c.origin) << c.relative;
        EXPECT_EQ(State().clip, c.storedClip) << c.relative;
        // Two pops, one for PushClip and one for PushState; one too few would leak this case's
        // origin into the next.
        m_Renderer->PopState();
        m_Renderer->PopState();
        EXPECT_EQ(State().origin, (PointT<double>{0, 0}));
    }
}

TEST_P(RendererState, PopStateRestoresEveryFieldAndStencilsNest)
{
    ConstRCPtr<LStencil> stencil = LStencil::Create(8, 6);
    // Opacity is written straight into the current state, a different value per level, so each pop
    // can be seen to bring back its own.
    m_Context.GetMutable()->GetState().opacity = 0.25f;
    m_Renderer->PushClip({1, 1, 10, 10}, {0, 0, 10, 10}, stencil, true);
    EXPECT_EQ(State().stencil.Get(), stencil.Get());
    EXPECT_TRUE(State().stencilActive);
    m_Context.GetMutable()->GetState().opacity = 0.5f;

    m_Renderer->PushClip({1, 1, 5, 5}, {0, 0, 5, 5}, stencil, true);
    // Nesting yields a new stencil of the outer one's size, and the outer one stays available for
    // the pop below.
    EXPECT_NE(State().stencil.Get(), stencil.Get());
    EXPECT_EQ(State().stencil->GetWidth(), 8);
    EXPECT_EQ(State().stencil->GetRect(), (RectT<LONG>{0, 0, 8, 6}));

    m_Renderer->PopState();
    EXPECT_EQ(State().stencil.Get(), stencil.Get());
    EXPECT_EQ(State().origin, (PointT<double>{1, 1}));
    // The bounds (1, 1, 10, 10) and the clip (0, 0, 10, 10) overlap from 1 to 10, which is 9 wide
    // and, relative to the new origin, starts at 0.
    EXPECT_EQ(State().clip, (RectT<double>{0, 0, 9, 9}));
    EXPECT_EQ(State().opacity, 0.5f);

    m_Renderer->PopState();
    EXPECT_EQ(State().stencil.Get(), nullptr);
    EXPECT_FALSE(State().stencilActive);
    EXPECT_EQ(State().clip, (RectT<double>{kClipOrigin, kClipOrigin, kClipExtent, kClipExtent}));
    EXPECT_EQ(State().opacity, 0.25f);

    // A pop with nothing saved is harmless: the count stays at 0.
    m_Renderer->PopState();
    EXPECT_EQ(m_Context->GetSavedStateCount(), 0);
}

TEST_P(RendererState, ContextStackChecksItsOrder)
{
    ConstRCPtr<LRenderContextInfo> second;
    ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, 8, 8}, nullptr, true, &second), 0);
    try
    {
        m_Renderer->RenderStart(m_Context);
        // By default FAIL records the failure and returns instead of throwing, so the handler
        // below sees only the renderer's exception.
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Runtime Error : Render context reentered. : OV::LRenderer::RenderStart : "
                                   "Renderer\\Renderer : Line 238");
    }
    try
    {
        m_Renderer->RenderStart(nullptr);
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Runtime Error : Render context is NULL : OV::LRenderer::RenderStart : "
                                   "Renderer\\Renderer : Line 232");
    }
    m_Renderer->RenderStart(second);
    try
    {
        m_Renderer->RenderFinish(m_Context);
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(),
                     "Runtime Error : RenderFinish context does not match RenderStart context : "
                     "OV::LRenderer::RenderFinish : Renderer\\Renderer : Line 251");
    }
    // The three rejected calls left the stack alone: it holds the context from set-up and the
    // second one.
    EXPECT_EQ(m_Renderer->GetContextCount(), 2);
    EXPECT_EQ(m_Renderer->GetCurrentContext(), second.Get());
    // Finishing the inner context makes the outer one current again, which TearDown then finishes.
    m_Renderer->RenderFinish(second);
    EXPECT_EQ(m_Renderer->GetCurrentContext(), m_Context.Get());
}

TEST_P(RendererState, AutoClipFlavoursPushAndPop)
{
    ConstRCPtr<LRenderer> renderer(m_Renderer);
    {
        // Without a descriptor the guard only saves the state. Each guard in this block adds one
        // saved state and gives it back on destruction, in reverse order, so the count goes from 3
        // to 0 at the closing brace.
        CAutoClip saved(renderer);
        ClipDescriptor clip;
        clip.flavor = 1;
        clip.origin = {5, 5, 10, 10};
        clip.clip = {0, 0, 10, 10};
        CAutoClip clipped(renderer, clip);
        EXPECT_EQ(State().origin, (PointT<double>{5, 5}));
        ClipDescriptor move;
        move.flavor = 2;
        move.translation = {1.5, 0};
        CAutoClip moved(renderer, move);
        // 5 + 1.5 is stored as 7, the half being rounded away from zero.
        EXPECT_EQ(State().origin, (PointT<double>{7, 5}));
        EXPECT_EQ(m_Context->GetSavedStateCount(), 3);
    }
    EXPECT_EQ(m_Context->GetSavedStateCount(), 0);
    EXPECT_EQ(State().origin, (PointT<double>{0, 0}));

    ClipDescriptor bad;
    bad.flavor = 3;
    try
    {
        CAutoClip guard(renderer, bad);
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Runtime Error : Unknown PushClip flavor : OV::CAutoClip::CAutoClip : "
                                   "Renderer\\Renderer : Line 405");
    }
    // A constructor that throws gets no destructor call, so it must not leave a saved state
    // behind.
    EXPECT_EQ(m_Context->GetSavedStateCount(), 0);
}

// The base as the recording renderer uses it, and each back end that makes a context current
// (the inert renderer never does).
INSTANTIATE_TEST_SUITE_P(Backends, RendererState,
                         ::testing::Values(Backend{"Base",
                                                   [] { return RCPtr<LRenderer>(new LRecordingRenderer()); }},
                                           Backend{"Gdi",
                                                   [] {
                                                       sim::StartGdiplus();
                                                       return LRenderer::Create(LRenderer::kGdiPlus, {},
                                                                                nullptr);
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Renderer, CreateByKind)
{
    // The negative size does not keep the renderer from being created.
    RCPtr<LRenderer> inert = LRenderer::Create(2, {0, 0, -5, -5}, nullptr);
    ASSERT_TRUE(inert);
    EXPECT_EQ(inert->GetRendererType(), 2);
    // Unknown kinds on either side of the valid ones raise a domain_error instead of answering
    // null.
    for (LONG kind : {3, -1})
    {
        try
        {
            LRenderer::Create(kind, {}, nullptr);
            FAIL() << kind;
        }
        catch (const std::domain_error& error)
        {
            EXPECT_STREQ(error.what(),
                         "Domain Error : OV::LRenderer::Create : Renderer\\Renderer : Line 129");
        }
    }
}

TEST(Renderer, FillAndFrameRectSkipsTransparentParts)
{
    struct Counting : LRecordingRenderer
    {
        void FillRect(const RectT<LONG>&, const ColorT<float>&, bool blend) override
        {
            // An unblended fill would add 100, so a total of 1 proves both that there was one fill
            // and that it blended.
            fills += blend ? 1 : 100;
        }
        void FrameRect(const RectT<LONG>&, const ColorT<float>&, float) override { ++frames; }
        int fills = 0;
        int frames = 0;
    };
    RCPtr<Counting> renderer(new Counting());
    // The top byte is the alpha: 0 makes this white fully transparent, while 0xFF makes the red
    // opaque.
    const ColorT<float> clear(0x00FFFFFFu);
    const ColorT<float> red(0xFFFF0000u);
    renderer->FillAndFrameRect({1, 2, 3, 4}, red, clear, 2.0f);
    EXPECT_EQ(renderer->fills, 1);
    EXPECT_EQ(renderer->frames, 0);
    renderer->FillAndFrameRect({1, 2, 3, 4}, clear, red, 2.0f);
    EXPECT_EQ(renderer->fills, 1);
    EXPECT_EQ(renderer->frames, 1);
}

TEST(D3D9Renderer, AnswersEverythingAndDrawsNothing)
{
    RCPtr<LRenderer> renderer(new LD3D9Renderer());
    // The inert renderer accepts the null context and, further down, the repeated start, both of
    // which the other back ends answer with an exception.
    EXPECT_EQ(renderer->RenderStart(nullptr), 0);
    ConstRCPtr<LRenderContextInfo> context;
    ASSERT_EQ(renderer->InitRenderContextInfo({0, 0, 10, 10}, nullptr, false, &context), 0);
    EXPECT_EQ(context->GetMaxViewportSize(), (PointT<LONG>{0, 0}));
    EXPECT_EQ(renderer->RenderStart(context), 0);
    EXPECT_EQ(renderer->RenderStart(context), 0);
    EXPECT_EQ(renderer->GetContextCount(), 0);

    // No current context: the state operations find nothing to change.
    renderer->PushState();
    renderer->PushClip({1, 1, 2, 2}, {0, 0, 2, 2}, nullptr, true);
    renderer->PopState();
    EXPECT_EQ(context->GetSavedStateCount(), 0);

    // The starting values are arbitrary but not 0, so they show that the call reports success
    // without writing its outputs.
    LONG height = -1;
    LONG ascent = 7;
    LONG descent = 7;
    EXPECT_EQ(renderer->GetFontMetrics(nullptr, &height, &ascent, &descent), 0);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(ascent, 7);
    EXPECT_EQ(renderer->MeasureText(u"text", nullptr), (RectT<float>{0, 0, 0, 0}));
    EXPECT_EQ(renderer->DrawRenderContext(context, {}, {}), E_NOTIMPL);
    EXPECT_EQ(renderer->ScrollRenderContext(context, {}), E_NOTIMPL);
    EXPECT_EQ(renderer->RenderFinish(context), 0);
}
} // namespace
