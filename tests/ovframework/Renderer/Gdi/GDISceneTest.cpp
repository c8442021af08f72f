/*
 * Draws each scene of the shared table through the GDI+ renderer into a window and compares the
 * captured window with that scene's PNG. Render builds a new window, renderer and context for each
 * scene, so only the loaded assets carry over from one scene to the next.
 */
#include "ovframework/Renderer/Gdi/GDIRenderer.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/SceneTable.h"
#include "tests/support/ui/Golden.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;

class GDIScenes : public sim::GdiplusFixture
{
protected:
    sim::WindowImage Render(const sim::Scene& scene, const sim::SceneAssets& assets)
    {
        HWND window = CreateWindow(sim::kSceneWidth, sim::kSceneHeight);
        RCPtr<LRenderer> renderer = LRenderer::Create(LRenderer::kGdiPlus, {}, window);
        ConstRCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo({0, 0, sim::kSceneWidth, sim::kSceneHeight}, window, false, &context);
        // The update region must cover the whole scene before RenderStart receives the context.
        context.GetMutable()->GetUpdateRegion().AddRect(
            RectRegion::Rect{0, 0, sim::kSceneWidth, sim::kSceneHeight});
        renderer->RenderStart(context);
        scene.draw(*renderer, assets);
        renderer->RenderFinish(context);
        return sim::WindowImage::Capture(window);
    }
};

// Every scene of the table against its golden image, so a shape drawn a pixel off fails.
TEST_F(GDIScenes, RenderTheTableAsTheGoldenImages)
{
    sim::SceneAssets assets = sim::SceneAssets::Load();
    // Stops here when an asset is missing, before a scene can draw with it.
    ASSERT_TRUE(assets.small && assets.large && assets.font);
    for (const sim::Scene& scene : sim::Scenes())
    {
        const sim::WindowImage picture = Render(scene, assets);
        // EXPECT, not ASSERT, so one mismatch does not hide the scenes after it.
        EXPECT_TRUE(sim::MatchesGolden(picture, std::string("tests/ovframework/Renderer/Gdi/golden/") +
                                                    scene.name + ".png"));
    }
}
} // namespace
