/*
 * Holds the named drawing routines of the scene table and the pixel comparison for their results.
 * A caller loads the assets once, passes them with a renderer to each scene's draw function, and
 * can then hand two finished pictures to CountDifferences. Each scene first fills the whole canvas
 * with white, so its picture does not depend on what was there before.
 */
#include "tests/support/graphics/SceneTable.h"

#include "tests/support/graphics/GdiplusSession.h"

#include <cstdlib>
#include <algorithm>

namespace sim
{
namespace
{
using namespace OV;

ColorT<float> Argb(std::uint32_t argb)
{
    return ColorT<float>(argb);
}

// The pen width is stored in the polyline because the polyline draw calls have no parameter for
// it.
PolylineT<float> Points(std::initializer_list<PointT<float>> points, float width = 1.0f)
{
    PolylineT<float> line;
    for (const PointT<float>& point : points)
    {
        line.AddPoint(point);
    }
    line.SetPenWidth(width);
    return line;
}

void Background(LRenderer& renderer)
{
    renderer.FillRect({0, 0, kSceneWidth, kSceneHeight}, Argb(0xFFFFFFFF), true);
}

// Scene::draw is a plain function pointer, so these lambdas cannot capture anything: whatever a
// scene needs must come through SceneAssets.
const std::vector<Scene> kScenes = {
    {"fills",
     [](LRenderer& r, const SceneAssets&) {
         Background(r);
         r.FillRect({4, 4, 20, 12}, Argb(0xFFFF0000), true);
         r.FillRect({30, 6, 8, 30}, Argb(0xFF00A000), true);
         r.FillAndFrameRect({10, 24, 16, 16}, Argb(0xFF0000FF), Argb(0xFF000000), 1.0f);
     }},
    {"clips",
     [](LRenderer& r, const SceneAssets&) {
         Background(r);
         r.PushClip({8, 8, 40, 30}, {4, 4, 20, 20}, nullptr, true);
         // Far larger than the clip on every side, so the clip alone decides what shows.
         r.FillRect({-10, -10, 100, 100}, Argb(0xFF2060C0), true);
         r.PushTranslation({10.0, 10.0});
         r.FillRect({0, 0, 30, 30}, Argb(0xFFE0A000), true);
         // Two pops for two pushes: first the translation, then the clip. A missing one would
         // leave state behind on the renderer.
         r.PopState();
         r.PopState();
     }},
    {"tiles",
     [](LRenderer& r, const SceneAssets& a) {
         Background(r);
         // With a 10 x 10 pattern, 25 pixels hold two whole tiles and a cut one of 5; the 30 x 40
         // area below holds whole tiles only.
         r.DrawBitmap(a.small, {2, 2, 25, 25}, LRenderer::kTile);
         r.DrawBitmap(a.small, {30, 2, 30, 40}, LRenderer::kTile);
     }},
    {"centre",
     [](LRenderer& r, const SceneAssets& a) {
         Background(r);
         // Covers both cases of centring: a picture larger than its destination, then one smaller
         // than it.
         r.DrawBitmap(a.large, {4, 4, 10, 10}, LRenderer::kCenter);
         r.DrawBitmap(a.small, {20, 4, 30, 30}, LRenderer::kCenter);
     }},
    {"stretch",
     [](LRenderer& r, const SceneAssets& a) {
         Background(r);
         r.DrawBitmap(a.small, {2, 2, 20, 20}, LRenderer::kStretch);
         r.DrawBitmap(a.large, {26, 2, 36, 10}, LRenderer::kStretch);
         r.DrawBitmap(a.large->CreateSubBitmap(5, 5, 10, 10), {26, 16, 30, 30}, LRenderer::kStretch);
     }},
    {"alpha",
     [](LRenderer& r, const SceneAssets&) {
         Background(r);
         r.FillRect({4, 4, 30, 30}, Argb(0xFF0000FF), true);
         // Half-transparent red lies partly on blue, at x 20 to 34 and y 14 to 34, and partly on
         // white. The green bar that follows crosses both, so the order of the fills matters.
         r.FillRect({20, 14, 30, 30}, Argb(0x80FF0000), true);
         r.FillRect({10, 30, 40, 10}, Argb(0x4000A000), true);
     }},
    {"lines",
     [](LRenderer& r, const SceneAssets&) {
         Background(r);
         r.DrawLine({4, 4}, {60, 4}, Argb(0xFF000000), 1.0f);
         r.DrawLine({4, 10}, {4, 44}, Argb(0xFFFF0000), 3.0f);
         r.FrameRect({10, 10, 40, 30}, Argb(0xFF0000FF), 1.0f);
         // An odd number of points: taken in pairs, the fifth, (50, 50), has no partner.
         r.DrawLineSegments(Points({{14, 14}, {40, 14}, {14, 20}, {40, 20}, {50, 50}}), Argb(0xFF008000),
                            {0, 0}, {1, 1}, false);
     }},
    {"polylines",
     [](LRenderer& r, const SceneAssets&) {
         Background(r);
         r.DrawPolyline(Points({{4, 40}, {20, 8}, {36, 40}, {52, 8}}, 2.0f), Argb(0xFF800080), {0, 0}, {1, 1},
                        false);
         // The one call in the table that passes cacheable as true, together with an offset and a
         // scale that differs between the axes.
         r.DrawPolyline(Points({{2, 2}, {10, 2}, {10, 6}}), Argb(0xFF000000), {4, 36}, {2, 1}, true);
     }},
    {"polygons",
     [](LRenderer& r, const SceneAssets&) {
         Background(r);
         r.FillPolygon(Points({{4, 4}, {30, 4}, {30, 30}, {4, 30}}), Argb(0xFF00C0C0), {0, 0}, {1, 1}, false);
         // A five-pointed star whose edges cross, so the fill rule decides whether its middle is
         // filled.
         r.FillPolygon(Points({{10, 0}, {16, 18}, {0, 7}, {20, 7}, {4, 18}}), Argb(0xFFC00000), {34, 4},
                       {1, 1}, false);
         r.DrawPolygon(Points({{0, 0}, {10, 0}, {5, 8}}), Argb(0xFF000000), {8, 34}, {1.5f, 1}, false);
     }},
    {"rectlists",
     [](LRenderer& r, const SceneAssets&) {
         Background(r);
         ColorRectListT<float> list;
         list.AddRect({0, 0, 10, 10}, 0xFFFF0000);
         list.AddRect({5, 5, 10, 10}, 0xFF00FF00);
         // Half-transparent and overlapping the second rectangle at x 12 to 15, so the list's
         // order shows in the picture.
         list.AddRect({12, 0, 4, 20}, 0x800000FF);
         list.SetScale({2.0f, 1.5f});
         r.FillColorRectList(list, {4.0, 6.0}, false);
     }},
    {"text",
     [](LRenderer& r, const SceneAssets& a) {
         Background(r);
         r.DrawText(u"Q6M", a.font, {4, 6}, Argb(0xFF000000));
         r.DrawText(u"kHz", a.font, {30, 26}, Argb(0xFF2040A0));
     }},
};
} // namespace

SceneAssets SceneAssets::Load()
{
    SceneAssets assets;
    assets.small = LBitmap::LoadCached(TestImagePath("pattern-10x10.png").c_str());
    assets.large = LBitmap::LoadCached(TestImagePath("pattern-20x20.png").c_str());
    assets.font = LFont::GetFont(u"DejaVu Sans", 10.0f, 0);
    return assets;
}

// The table is filled during static initialisation, so call this only once main has started.
const std::vector<Scene>& Scenes()
{
    return kScenes;
}

int CountDifferences(const ScenePicture& a, const ScenePicture& b, int tolerance)
{
    if (a.size() != b.size())
    {
        // Pictures of different sizes count as wholly different: an empty one against 64 x 48
        // gives 3072.
        return static_cast<int>(std::max(a.size(), b.size()));
    }
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        for (int shift = 0; shift < 32; shift += 8)
        {
            // Each channel becomes an int before the subtraction, since an unsigned 0x10 - 0x20
            // would wrap round.
            int difference =
                static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF);
            if (std::abs(difference) > tolerance)
            {
                ++count;
                // A pixel counts once, however many of its four channels differ.
                break;
            }
        }
    }
    return count;
}
} // namespace sim
