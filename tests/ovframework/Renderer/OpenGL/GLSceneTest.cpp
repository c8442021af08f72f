#include "ovframework/Renderer/OpenGL/GLRenderer.h"
#include "tests/support/graphics/GLFixture.h"
#include "tests/support/graphics/SceneTable.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace OV;

// The ink of a picture on white: left, top, right, bottom of the pixels that are not white.
std::array<LONG, 4> InkBounds(const sim::ScenePicture& picture)
{
    std::array<LONG, 4> bounds{sim::kSceneWidth, sim::kSceneHeight, -1, -1};
    for (LONG y = 0; y < sim::kSceneHeight; ++y)
    {
        for (LONG x = 0; x < sim::kSceneWidth; ++x)
        {
            if ((picture[static_cast<size_t>(y * sim::kSceneWidth + x)] & 0xFFFFFF) != 0xFFFFFF)
            {
                bounds = {std::min(bounds[0], x), std::min(bounds[1], y), std::max(bounds[2], x),
                          std::max(bounds[3], y)};
            }
        }
    }
    return bounds;
}

// Windows are opaque: only the colour channels count.
sim::ScenePicture Colours(sim::ScenePicture picture)
{
    for (std::uint32_t& pixel : picture)
    {
        pixel |= 0xFF000000u;
    }
    return picture;
}

// The picture with everything outside areas white; all of it without areas.
sim::ScenePicture Within(const sim::ScenePicture& picture, const std::vector<RectT<LONG>>& areas)
{
    if (areas.empty())
    {
        return picture;
    }
    sim::ScenePicture kept(picture.size(), 0xFFFFFFFFu);
    for (const RectT<LONG>& area : areas)
    {
        for (LONG y = area.y; y < area.y + area.height; ++y)
        {
            for (LONG x = area.x; x < area.x + area.width; ++x)
            {
                const auto i = static_cast<size_t>(y * sim::kSceneWidth + x);
                kept[i] = picture[i];
            }
        }
    }
    return kept;
}

class GLScenes : public sim::GLFixture
{
protected:
    sim::ScenePicture Render(LONG kind, HWND window, const sim::Scene& scene, const sim::SceneAssets& assets)
    {
        RCPtr<LRenderer>& renderer = kind == LRenderer::kOpenGL ? m_GL : m_Gdi;
        ConstRCPtr<LRenderContextInfo>& context = kind == LRenderer::kOpenGL ? m_GLContext : m_GdiContext;
        if (!renderer)
        {
            renderer = LRenderer::Create(kind, {}, window);
            renderer->InitRenderContextInfo({0, 0, sim::kSceneWidth, sim::kSceneHeight}, window, false,
                                            &context);
            if (kind == LRenderer::kOpenGL)
            {
                // The fonts are measured by the renderer that draws them.
                App().measurement = renderer;
            }
        }
        context.GetMutable()->GetUpdateRegion().AddRect(
            RectRegion::Rect{0, 0, sim::kSceneWidth, sim::kSceneHeight});
        renderer->RenderStart(context);
        // The window's paint clips to what it repaints.
        renderer->SetClipRect({0, 0, sim::kSceneWidth, sim::kSceneHeight});
        scene.draw(*renderer, assets);
        renderer->RenderFinish(context);
        sim::SurfaceView surface = sim::WindowSurface(window);
        return Colours(
            sim::ScenePicture(surface.pixels, surface.pixels + sim::kSceneWidth * sim::kSceneHeight));
    }
    void TearDown() override
    {
        m_GLContext = nullptr;
        m_GdiContext = nullptr;
        m_GL = nullptr;
        m_Gdi = nullptr;
        GLFixture::TearDown();
    }

    RCPtr<LRenderer> m_GL;
    RCPtr<LRenderer> m_Gdi;
    ConstRCPtr<LRenderContextInfo> m_GLContext;
    ConstRCPtr<LRenderContextInfo> m_GdiContext;
};

TEST_F(GLScenes, AgreeWithTheGdiplusRenderer)
{
    struct Rule
    {
        // A per-channel tolerance and how many pixels may pass it; below 0, the ink of each area
        // is compared instead, its bounds within 2 pixels.
        int tolerance;
        int maxDiffering;
        // Compared inside these only (all of the picture without any): tiles and centred bitmaps
        // reach past their destination here, where only a clip would cut them.
        std::vector<RectT<LONG>> areas;
    };
    constexpr int kInk = -1;
    // Fills, clips and bitmaps drawn 1:1 agree exactly; blends within a tolerance; stretched
    // bitmaps are filtered (GDI+ repeats pixels), and their outermost pixels take in the unused
    // part of the texture, so only their inner parts are compared. Lines are placed alike but GL centres a
    // line on the pixel edge its coordinates name, so it covers two rows at half strength. The star of the
    // polygon scene crosses itself, which the tesselator leaves unfilled: not compared.
    const std::map<std::string, Rule> rules = {
        {"fills", {0, 0, {{4, 4, 20, 12}, {30, 6, 8, 30}, {11, 25, 14, 14}}}},
        {"clips", {0, 0, {}}},
        {"tiles", {0, 0, {{2, 2, 25, 25}, {30, 2, 30, 40}}}},
        {"centre", {0, 0, {{4, 4, 10, 10}, {20, 4, 30, 30}}}},
        {"rectlists", {1, 0, {}}},
        {"alpha", {2, 0, {}}},
        {"stretch", {40, 0, {{3, 3, 18, 18}, {27, 3, 34, 8}, {27, 17, 28, 28}}}},
        {"lines", {kInk, 0, {{0, 0, 64, 8}, {0, 8, 9, 40}, {9, 8, 55, 40}}}},
        {"polylines", {kInk, 0, {{0, 0, 64, 34}, {0, 34, 64, 14}}}},
        {"polygons", {kInk, 0, {{0, 0, 33, 33}, {0, 33, 33, 15}}}},
        {"text", {kInk, 0, {{0, 0, 64, 24}, {0, 24, 64, 24}}}},
    };
    HWND glWindow = CreateWindow(sim::kSceneWidth, sim::kSceneHeight);
    HWND gdiWindow = CreateWindow(sim::kSceneWidth, sim::kSceneHeight);
    sim::SceneAssets assets = sim::SceneAssets::Load();
    ASSERT_TRUE(assets.small && assets.large);
    for (const sim::Scene& scene : sim::Scenes())
    {
        SCOPED_TRACE(scene.name);
        const sim::ScenePicture gl = Render(LRenderer::kOpenGL, glWindow, scene, assets);
        const sim::ScenePicture gdi = Render(LRenderer::kGdiPlus, gdiWindow, scene, assets);
        const Rule& rule = rules.at(scene.name);
        if (rule.tolerance >= 0)
        {
            EXPECT_LE(sim::CountDifferences(Within(gl, rule.areas), Within(gdi, rule.areas), rule.tolerance),
                      rule.maxDiffering);
            continue;
        }
        for (const RectT<LONG>& area : rule.areas)
        {
            const std::array<LONG, 4> glInk = InkBounds(Within(gl, {area}));
            const std::array<LONG, 4> gdiInk = InkBounds(Within(gdi, {area}));
            for (size_t i = 0; i < 4; ++i)
            {
                EXPECT_NEAR(glInk[i], gdiInk[i], 2) << "area at " << area.x << "," << area.y << " edge " << i;
            }
        }
    }
}
} // namespace
