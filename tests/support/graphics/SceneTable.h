#pragma once

// A table of small scenes drawn through any renderer: fills, clips, tiles, centring,
// stretching, alpha blending, lines, polylines, polygons, coloured-rectangle lists and text. Each
// back end renders the same table, so their pictures can be compared with each other and with
// the golden images kept beside the tests.

#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"

#include <string>
#include <vector>

namespace sim
{
struct SceneAssets
{
    OV::ConstRCPtr<OV::LBitmap> small; // pattern-10x10.png
    OV::ConstRCPtr<OV::LBitmap> large; // pattern-20x20.png
    OV::ConstRCPtr<OV::LFont> font;

    // Loads the test images; GDI+ must be running.
    static SceneAssets Load();
};

struct Scene
{
    const char* name;
    // Draws inside an open frame on a kSceneWidth x kSceneHeight context.
    void (*draw)(OV::LRenderer& renderer, const SceneAssets& assets);
};

constexpr LONG kSceneWidth = 64;
constexpr LONG kSceneHeight = 48;

const std::vector<Scene>& Scenes();

// 0xAARRGGBB pixels, top-down, kSceneWidth x kSceneHeight.
using ScenePicture = std::vector<std::uint32_t>;

// Pixels whose channels differ by more than tolerance.
int CountDifferences(const ScenePicture& a, const ScenePicture& b, int tolerance);
} // namespace sim
