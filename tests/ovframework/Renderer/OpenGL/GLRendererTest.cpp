#include "ovframework/Renderer/OpenGL/GLRenderer.h"

#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/Renderer/OpenGL/GLRenderContextInfo.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "tests/support/graphics/GLFixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using namespace OV;

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
const ColorT<float> kOpaqueBlue(0xFF0000FFu);

class GLRendererTest : public sim::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        m_Window = CreateWindow(kWidth, kHeight);
        RCPtr<LRenderer> renderer = LRenderer::Create(LRenderer::kOpenGL, {0, 0, kWidth, kHeight}, m_Window);
        m_Renderer = static_cast<LGLRenderer*>(renderer.Get());
        // The first window's renderer measures the fonts.
        App().measurement = renderer;
        ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, m_Window, false, &m_Context), 0);
    }
    void TearDown() override
    {
        m_Context = nullptr;
        m_Renderer = nullptr;
        GLFixture::TearDown();
    }

    // One frame clipped to the window on a blue background, presented to the window.
    void Frame(const std::function<void()>& draw)
    {
        ASSERT_EQ(m_Renderer->RenderStart(m_Context), 0);
        m_Renderer->SetClipRect({0, 0, kWidth, kHeight});
        m_Renderer->FillRect({0, 0, kWidth, kHeight}, kOpaqueBlue, true);
        draw();
        ASSERT_EQ(m_Renderer->RenderFinish(m_Context), 0);
    }
    std::uint32_t Pixel(LONG x, LONG y) { return WindowPixel(m_Window, x, y); }
    GLint ScissorBox(int i)
    {
        GLint box[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        return box[i];
    }

    HWND m_Window = nullptr;
    RCPtr<LGLRenderer> m_Renderer;
    ConstRCPtr<LRenderContextInfo> m_Context;
};

TEST_F(GLRendererTest, FramesPresentTheirDrawingAndLeaveNoContextCurrent)
{
    EXPECT_EQ(m_Renderer->GetRendererType(), 0);
    LONG height = 0;
    LONG ascent = 0;
    LONG descent = 0;
    EXPECT_EQ(
        m_Renderer->GetFontMetrics(LFont::GetFont(u"DejaVu Sans", 12.0f, 0), &height, &ascent, &descent), 0);
    EXPECT_EQ(height, 19);
    EXPECT_EQ(ascent, -15);
    EXPECT_EQ(descent, 4);

    Frame([&] {
        m_Renderer->FillRect({10, 10, 20, 10}, ColorT<float>(0xFFFF0000u), true);
        // Without blending the pixels become transparent black, whatever the colour.
        m_Renderer->FillRect({40, 30, 8, 8}, ColorT<float>(0xFFFFFFFFu), false);
        m_Renderer->DrawText(u"", LFont::GetFont(u"Fixture Flat", 12.0f, 0), {1, 1},
                             ColorT<float>(0xFFFFFFFFu));
        EXPECT_EQ(m_Context->GetState().origin, (PointT<double>{}));
    });
    EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(29, 19), 0xFFFF0000u);
    EXPECT_EQ(Pixel(30, 19), kBlue);
    EXPECT_EQ(Pixel(40, 30), 0u);
    EXPECT_EQ(Pixel(47, 37), 0u);
    EXPECT_EQ(Pixel(48, 38), kBlue);
    EXPECT_EQ(Pixel(0, 0), kBlue);
    EXPECT_FALSE(wglMakeCurrent(nullptr, nullptr) == FALSE);

    // Text: the glyphs of "AB" in white below the line top at (4, 4).
    Frame([&] {
        m_Renderer->DrawText(u"AB", LFont::GetFont(u"Fixture Flat", 12.0f, 0), {4, 4},
                             ColorT<float>(0xFFFFFFFFu));
    });
    // A spans x 4-2 .. 4+6 and rows 4 .. 16 (the baseline 12 px below the line's top); B starts one
    // advance (9 px) on and rises 10 px.
    EXPECT_EQ(Pixel(2, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(9, 15), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(1, 10), kBlue);
    EXPECT_EQ(Pixel(5, 16), kBlue);
    EXPECT_EQ(Pixel(13, 6), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(20, 15), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(17, 5), kBlue);
    EXPECT_EQ(Pixel(21, 10), kBlue);
}

TEST_F(GLRendererTest, ClipsWithTheScissorBoxCountedFromTheBottom)
{
    Frame([&] {
        struct Case
        {
            RectT<double> clip;
            GLint box[4];
        };
        const Case cases[] = {
            {{5, 6, 20, 10}, {5, kHeight - 16, 20, 10}},
            {{-10, 0, 30, 20}, {0, kHeight - 20, 20, 20}},
            {{5.5, 6.4, 20.2, 9.5}, {6, kHeight - 16, 20, 10}},
            {{5, 6, 0, 10}, {kWidth, 0, 1, 1}},
            {{5, 6, 20, 0}, {kWidth, 0, 1, 1}},
        };
        for (const Case& c : cases)
        {
            m_Renderer->SetClipRect(c.clip);
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(ScissorBox(i), c.box[i]) << c.clip.x << " " << i;
            }
        }
        // With no area left nothing is drawn; the next clip draws again, moved by the origin.
        m_Renderer->FillRect({0, 0, 10, 10}, ColorT<float>(0xFFFF0000u), true);
        m_Renderer->Translate({20, 20});
        m_Renderer->SetClipRect({0, 0, 4, 4});
        m_Renderer->FillRect({0, 0, 10, 10}, ColorT<float>(0xFF00FF00u), true);
        m_Renderer->Translate({-20, -20});
        m_Renderer->SetClipRect({0, 0, kWidth, kHeight});
    });
    EXPECT_EQ(Pixel(5, 5), kBlue);
    EXPECT_EQ(Pixel(20, 20), 0xFF00FF00u);
    EXPECT_EQ(Pixel(23, 23), 0xFF00FF00u);
    EXPECT_EQ(Pixel(24, 24), kBlue);
}

TEST_F(GLRendererTest, BitmapsStretchTileWholeTilesAndCentre)
{
    ConstRCPtr<LBitmap> small = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    ConstRCPtr<LBitmap> large = LBitmap::LoadCached(sim::TestImagePath("pattern-20x20.png").c_str());
    ConstRCPtr<LBitmap> tile = large->CreateSubBitmap(0, 0, 16, 16);
    ConstRCPtr<LBitmap> empty = small->CreateSubBitmap(12, 0, 4, 4);
    ASSERT_TRUE(small && large && tile);
    Frame([&] {
        // A 16 x 16 tile into 40 x 20: 3 x 2 whole tiles reaching x + 48 and y + 32.
        EXPECT_EQ(m_Renderer->DrawBitmap(tile, {0, 0, 40, 20}, LRenderer::kTile), 0);
        EXPECT_EQ(m_Renderer->DrawBitmap(empty, {0, 0, 40, 20}, LRenderer::kTile), 0);
        // Centred: 10 in 15 at (2, 2) from (48, 0); 20 in 15 at (-2, -2) from (48, 32).
        EXPECT_EQ(m_Renderer->DrawBitmap(small, {48, 0, 15, 15}, LRenderer::kCenter), 0);
        EXPECT_EQ(m_Renderer->DrawBitmap(large, {48, 32, 15, 15}, LRenderer::kCenter), 0);
        // An invalid type at the bitmap's own size draws it 1:1.
        EXPECT_EQ(m_Renderer->DrawBitmap(tile, {0, 34, 16, 16}, 7), 0);
        try
        {
            m_Renderer->DrawBitmap(tile, {0, 0, 20, 20}, 7);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::logic_error& error)
        {
            EXPECT_STREQ(error.what(),
                         "Logic Error : Invalid ResizeType passed to DrawBitmap! : "
                         "OV::LGLRenderer::DrawBitmap : Renderer\\OpenGL\\GLRenderer : Line 1154");
        }
        try
        {
            m_Renderer->DrawBitmap(ConstRCPtr<LBitmap>(), {0, 0, 20, 20}, 0);
            ADD_FAILURE() << "no exception";
        }
        catch (const FailedResultException& error)
        {
            EXPECT_STREQ(error.what(), "Failed Result : OVRESULT = 80070057 : OV::LGLRenderer::DrawBitmap : "
                                       "Renderer\\OpenGL\\GLRenderer : Line 1104");
        }
    });
    for (auto [x, y] : {std::pair<LONG, LONG>{0, 0}, {15, 15}, {16, 3}, {35, 19}, {44, 28}})
    {
        EXPECT_EQ(Pixel(x, y), sim::Pattern20(x % 16, y % 16)) << x << "," << y;
    }
    EXPECT_EQ(Pixel(50, 2), sim::Pattern10(0, 0));
    EXPECT_EQ(Pixel(59, 11), sim::Pattern10(9, 9));
    EXPECT_EQ(Pixel(49, 1), kBlue);
    EXPECT_EQ(Pixel(48, 32), sim::Pattern20(2, 2));
    EXPECT_EQ(Pixel(5, 40), sim::Pattern20(5, 6));

    // All views of one image share its texture.
    int textures = 0;
    for (int i = 0; i < m_Renderer->GetTextureCache().GetCapacity(); ++i)
    {
        textures += m_Renderer->GetTextureCache().GetEntry(i).object ? 1 : 0;
    }
    EXPECT_EQ(textures, 2);
}

// A skin's parts on a giant control: only the tiles that show are sent (of the 4 * 10^16 in the
// destination), placed as the whole destination's; a centred or stretched image whose edges lie
// at the ends of the int range stays out of the window.
TEST_F(GLRendererTest, BitmapsReachingAcrossTheIntRangeDrawWhatShows)
{
    ConstRCPtr<LBitmap> small = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    ASSERT_TRUE(small);
    Frame([&] {
        EXPECT_EQ(m_Renderer->DrawBitmap(small, {-1000000003, -1000000004, 2000000000, 2000000000},
                                         LRenderer::kTile),
                  0);
        EXPECT_EQ(
            m_Renderer->DrawBitmap(small, {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, LRenderer::kCenter),
            0);
        EXPECT_EQ(m_Renderer->DrawBitmap(small, {INT32_MAX - 5, 0, 100, 10}, LRenderer::kStretch), 0);
    });
    for (auto [x, y] : {std::pair<LONG, LONG>{0, 0}, {7, 6}, {33, 21}, {63, 47}})
    {
        EXPECT_EQ(Pixel(x, y), sim::Pattern10((x + 3) % 10, (y + 4) % 10)) << x << "," << y;
    }
}

// Opaque drawing skips blending, and one-to-one drawing filters by nearest texel; whatever leaves a
// fragment below alpha 1 must still blend: red over the blue background then keeps some blue in
// the pixel. The opaque bitmap is drawn one to one before it is stretched and moved off whole
// pixels, where its texture must filter linearly again.
TEST_F(GLRendererTest, DrawingThatIsNotOpaqueEverywhereStillBlends)
{
    const ColorT<float> red(0xFFFF0000u);
    const ColorT<float> halfRed(0x80FF0000u);
    ConstRCPtr<LBitmap> opaque = LBitmap::CreateFilledBitmap({4, 4}, red);
    ConstRCPtr<LBitmap> translucent = LBitmap::CreateFilledBitmap({4, 4}, halfRed);
    struct Case
    {
        const char* what;
        std::function<void()> draw;
        LONG x;
        LONG y;
        bool blended;
    };
    const Case cases[] = {
        {"opaque bitmap 1:1", [&] { m_Renderer->DrawBitmap(opaque, {8, 8, 4, 4}, LRenderer::kStretch); }, 8, 8,
         false},
        {"translucent bitmap 1:1",
         [&] { m_Renderer->DrawBitmap(translucent, {8, 8, 4, 4}, LRenderer::kTile); }, 8, 8, true},
        // Stretched, and off whole pixels, the edge samples the texture's transparent border.
        {"opaque bitmap stretched", [&] { m_Renderer->DrawBitmap(opaque, {8, 8, 8, 8}, LRenderer::kStretch); },
         8, 8, true},
        {"opaque bitmap off whole pixels",
         [&] {
             m_Renderer->Translate({0.25, 0.25});
             m_Renderer->DrawBitmap(opaque, {8, 8, 4, 4}, LRenderer::kCenter);
             m_Renderer->Translate({-0.25, -0.25});
         },
         8, 8, true},
        {"translucent fill", [&] { m_Renderer->FillRect({8, 8, 4, 4}, halfRed, true); }, 8, 8, true},
    };
    for (const Case& c : cases)
    {
        Frame(c.draw);
        const std::uint32_t pixel = Pixel(c.x, c.y);
        EXPECT_EQ((pixel & 0xFFu) != 0, c.blended) << c.what << ": " << std::hex << pixel;
        EXPECT_NE(pixel & 0x00FF0000u, 0u) << c.what;
    }
}

TEST_F(GLRendererTest, ShapesCompileOnceUntilChangedAndPolygonsDrawOnlyTheirEdges)
{
    PolylineT<float> triangle;
    for (PointT<float> p : {PointT<float>{10.5f, 10.5f}, {30.5f, 10.5f}, {30.5f, 30.5f}})
    {
        triangle.AddPoint(p);
    }
    PolylineT<float> line;
    line.AddPoint({2.5f, 40.5f});
    line.AddPoint({20.5f, 40.5f});
    // Held references: the first list stays alive, so a new list can never reuse its address.
    auto listOf = [&](const PolylineT<float>& shape) -> RCPtr<LGLDisplayList> {
        for (int i = 0; i < m_Renderer->GetPolylineCache().GetCapacity(); ++i)
        {
            const auto& entry = m_Renderer->GetPolylineCache().GetEntry(i);
            if (entry.handedOut && entry.id == shape.GetHandle())
            {
                return entry.object;
            }
        }
        return {};
    };
    const ColorT<float> white(0xFFFFFFFFu);
    Frame([&] {
        m_Renderer->DrawPolygon(triangle, white, {}, {1, 1}, true);
        m_Renderer->DrawPolyline(line, white, {}, {1, 1}, true);
    });
    const RCPtr<LGLDisplayList> first = listOf(line);
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_NE(Pixel(20, 10), kBlue) << "first edge";
    EXPECT_NE(Pixel(30, 20), kBlue) << "second edge";
    EXPECT_EQ(Pixel(20, 20), kBlue) << "the closing edge is not drawn";
    EXPECT_NE(Pixel(10, 40), kBlue);

    // Drawn again at another offset: the same list; changed: a new one.
    Frame([&] { m_Renderer->DrawPolyline(line, white, {0, -10}, {1, 1}, true); });
    EXPECT_EQ(listOf(line).Get(), first.Get());
    EXPECT_NE(Pixel(10, 30), kBlue);
    line.SetChanged();
    Frame([&] { m_Renderer->DrawPolyline(line, white, {}, {1, 1}, true); });
    EXPECT_NE(listOf(line).Get(), nullptr);
    EXPECT_NE(listOf(line).Get(), first.Get());
}

TEST_F(GLRendererTest, CachesArePurgedOnlyMoreThanFiveMinutesAfterTheLastPass)
{
    PolylineT<float> line;
    line.AddPoint({2.5f, 40.5f});
    line.AddPoint({20.5f, 40.5f});
    PolylineT<float> other = line;
    auto held = [&](const PolylineT<float>& shape) {
        for (int i = 0; i < m_Renderer->GetPolylineCache().GetCapacity(); ++i)
        {
            const auto& entry = m_Renderer->GetPolylineCache().GetEntry(i);
            if (entry.id == shape.GetHandle() && entry.object)
            {
                return true;
            }
        }
        return false;
    };
    const ColorT<float> white(0xFFFFFFFFu);
    Frame([&] { m_Renderer->DrawPolyline(line, white, {}, {1, 1}, true); });
    App().milliseconds = 300000;
    Frame([] {});
    EXPECT_TRUE(held(line));
    // A pass keeps what was looked up since the previous one (here, since construction).
    App().milliseconds = 300001;
    Frame([&] { m_Renderer->DrawPolyline(other, white, {}, {1, 1}, true); });
    EXPECT_TRUE(held(line));
    App().milliseconds = 600001;
    Frame([&] { m_Renderer->DrawPolyline(other, white, {}, {1, 1}, true); });
    EXPECT_TRUE(held(line)) << "exactly 300000 ms after the pass";
    App().milliseconds = 600002;
    Frame([&] { m_Renderer->DrawPolyline(other, white, {}, {1, 1}, true); });
    EXPECT_FALSE(held(line));
    EXPECT_TRUE(held(other));
}

TEST_F(GLRendererTest, AFailingMakeCurrentIsReportedOnceAndRenderContextsAreNoSources)
{
    HWND other = CreateWindow(16, 16);
    ConstRCPtr<LRenderContextInfo> unformatted(new LGLRenderContextInfo({0, 0, 16, 16}, other, false));
    const size_t boxes = sim::MessageBoxes::Log().size();
    for (int frame = 0; frame < 2; ++frame)
    {
        EXPECT_EQ(m_Renderer->RenderStart(unformatted), E_FAIL);
        EXPECT_EQ(m_Renderer->RenderFinish(unformatted), 0);
    }
    const auto& log = sim::MessageBoxes::Log();
    ASSERT_EQ(log.size(), boxes + 1);
    EXPECT_EQ(log.back().caption, u"OpenGL Error");
    EXPECT_EQ(log.back().type, static_cast<UINT>(MB_OK));
    const std::u16string start = u"wglMakeCurrent failed with error 2000: ";
    EXPECT_EQ(log.back().text.substr(0, start.size()), start);

    Frame([&] {
        EXPECT_EQ(m_Renderer->DrawRenderContext(m_Context, {0, 0}, {0, 0, 4, 4}), E_INVALIDARG);
        EXPECT_EQ(m_Renderer->DrawRenderContext(ConstRCPtr<LRenderContextInfo>(), {0, 0}, {0, 0, 4, 4}),
                  E_INVALIDARG);
        EXPECT_EQ(m_Renderer->ScrollRenderContext(m_Context, {1, 1}), E_INVALIDARG);
    });
}
} // namespace
