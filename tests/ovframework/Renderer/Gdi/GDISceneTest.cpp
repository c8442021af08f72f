#include "ovframework/Renderer/Gdi/GDIRenderer.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/SceneTable.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace
{
using namespace OV;

class GDIScenes : public sim::GdiplusFixture
{
protected:
    sim::ScenePicture Render(const sim::Scene& scene, const sim::SceneAssets& assets)
    {
        HWND window = CreateWindow(sim::kSceneWidth, sim::kSceneHeight);
        RCPtr<LRenderer> renderer = LRenderer::Create(LRenderer::kGdiPlus, {}, window);
        ConstRCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo({0, 0, sim::kSceneWidth, sim::kSceneHeight}, window, false, &context);
        context.GetMutable()->GetUpdateRegion().AddRect(
            RectRegion::Rect{0, 0, sim::kSceneWidth, sim::kSceneHeight});
        renderer->RenderStart(context);
        scene.draw(*renderer, assets);
        renderer->RenderFinish(context);
        sim::SurfaceView surface = sim::WindowSurface(window);
        return sim::ScenePicture(surface.pixels, surface.pixels + sim::kSceneWidth * sim::kSceneHeight);
    }
};

// Every scene is rendered and kept under scenes/ in the working folder for the other back ends
// to compare with; three are compared with their golden images (Q6M_UPDATE_GOLDEN=1 rewrites
// them).
TEST_F(GDIScenes, RenderTheTableAndMatchTheGoldenImages)
{
    const std::set<std::string> golden = {"fills", "tiles", "stretch"};
    const char* root = std::getenv("Q6M_SOURCE_DIR");
    const std::string goldenFolder =
        std::string(root != nullptr ? root : ".") + "/tests/ovframework/Renderer/Gdi/golden/";
    const bool update = std::getenv("Q6M_UPDATE_GOLDEN") != nullptr;
    std::filesystem::create_directories("scenes");

    sim::SceneAssets assets = sim::SceneAssets::Load();
    ASSERT_TRUE(assets.small && assets.large);
    for (const sim::Scene& scene : sim::Scenes())
    {
        sim::ScenePicture picture = Render(scene, assets);
        EXPECT_TRUE(sim::SavePicture(picture, std::string("scenes/gdi-") + scene.name + ".png"))
            << scene.name;
        // Every scene draws something over its white background.
        EXPECT_GT(sim::CountDifferences(picture, sim::ScenePicture(picture.size(), 0xFFFFFFFFu), 0), 20)
            << scene.name;
        if (golden.count(scene.name) == 0)
        {
            continue;
        }
        const std::string goldenPath = goldenFolder + scene.name + ".png";
        if (update)
        {
            ASSERT_TRUE(sim::SavePicture(picture, goldenPath));
        }
        sim::ScenePicture expected;
        ASSERT_TRUE(sim::LoadPicture(goldenPath, expected)) << goldenPath;
        EXPECT_LE(sim::CountDifferences(picture, expected, 2), 10) << scene.name;
    }
}
} // namespace
