#include "ovframework/Renderer/Gdi/GDIRenderer.h"

#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ObjectBase/Exception.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/ui/AppFixture.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace OV;

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kGreen = 0xFF00FF00u;

// A test image and its pixels.
struct Image
{
    ConstRCPtr<LBitmap> bitmap;
    LONG side = 0;
    std::uint32_t (*pixel)(LONG x, LONG y) = nullptr;
};

// The test images, a 10 x 10 and a 20 x 20 pattern, with what each shows.
Image SmallImage()
{
    return {LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str()), 10, sim::Pattern10};
}
Image LargeImage()
{
    return {LBitmap::LoadCached(sim::TestImagePath("pattern-20x20.png").c_str()), 20, sim::Pattern20};
}

// What the image tiled or centred on destination shows at (x, y), over white.
std::uint32_t Shows(const Image& image, LONG resizeType, const RectT<LONG>& destination, LONG x, LONG y)
{
    x -= destination.x;
    y -= destination.y;
    if (x < 0 || y < 0 || x >= destination.width || y >= destination.height)
    {
        return kWhite;
    }
    if (resizeType == LRenderer::kTile)
    {
        return image.pixel(x % image.side, y % image.side);
    }
    x -= (destination.width - image.side) / 2;
    y -= (destination.height - image.side) / 2;
    return x >= 0 && y >= 0 && x < image.side && y < image.side ? image.pixel(x, y) : kWhite;
}

class GDIRenderer : public sim::GdiplusFixture
{
protected:
    // A window of the size and the renderer's context for it.
    void Open(LONG width, LONG height)
    {
        m_Window = CreateWindow(width, height);
        m_Renderer = LRenderer::Create(LRenderer::kGdiPlus, {0, 0, width, height}, m_Window);
        ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, width, height}, m_Window, false, &m_Context), 0);
    }
    // Starts a frame redrawing the rectangle (the whole window when empty).
    void Start(RectT<LONG> update = {})
    {
        RectRegion& region = m_Context.GetMutable()->GetUpdateRegion();
        region.Clear();
        if (update.width == 0)
        {
            update = m_Context->GetViewport();
        }
        region.AddRect(
            RectRegion::Rect{update.x, update.y, update.x + update.width, update.y + update.height});
        m_Renderer->RenderStart(m_Context);
    }
    void Finish() { m_Renderer->RenderFinish(m_Context); }
    std::uint32_t Pixel(LONG x, LONG y) const { return WindowPixel(m_Window, x, y); }
    // Every pixel of the rectangle against expected(x - left, y - top).
    template <class F> void ExpectPixels(const RectT<LONG>& rect, F expected)
    {
        int wrong = 0;
        for (LONG y = rect.y; y < rect.y + rect.height; ++y)
        {
            for (LONG x = rect.x; x < rect.x + rect.width; ++x)
            {
                if (Pixel(x, y) != expected(x - rect.x, y - rect.y) && ++wrong <= 5)
                {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << Pixel(x, y)
                                  << " expected " << expected(x - rect.x, y - rect.y);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    void Fill(const RectT<LONG>& rect, std::uint32_t argb)
    {
        m_Renderer->FillRect(rect, ColorT<float>(argb), true);
    }
    // The pixels of the largest rendering the bitmap cache keeps.
    std::uint64_t LargestKept() const
    {
        const LGDIRenderer::BitmapCache& cache =
            static_cast<LGDIRenderer*>(m_Renderer.Get())->GetBitmapCache();
        std::uint64_t largest = 0;
        for (int i = 0; i < cache.GetCapacity(); ++i)
        {
            const LGDIRenderer::BitmapCache::Entry& entry = cache.GetEntry(i);
            largest = std::max(largest, entry.IsEmpty() ? 0 : entry.object->GetPixelCount());
        }
        return largest;
    }

    HWND m_Window = nullptr;
    RCPtr<LRenderer> m_Renderer;
    ConstRCPtr<LRenderContextInfo> m_Context;
};

TEST_F(GDIRenderer, SolidFillsAndClipEdgesAreExact)
{
    Open(40, 30);
    EXPECT_EQ(m_Renderer->GetRendererType(), 1);
    EXPECT_EQ(m_Context->GetMaxViewportSize(), (PointT<LONG>{4096, 4096}));
    Start();
    Fill({0, 0, 40, 30}, kWhite);
    // The clip rectangle is in the current coordinates, like the origin rectangle.
    m_Renderer->PushClip({5, 5, 20, 10}, {5, 5, 20, 10}, nullptr, true);
    Fill({-5, -5, 100, 100}, kRed);
    // Without blending the surface pixels themselves are set: no origin, no clip.
    m_Renderer->FillRect({30, 20, 3, 2}, ColorT<float>(kBlue), false);
    m_Renderer->PopState();
    Finish();

    ExpectPixels({5, 5, 20, 10}, [](LONG, LONG) { return kRed; });
    for (auto [x, y] : {std::pair{4, 5}, {25, 5}, {5, 4}, {5, 15}, {24, 15}, {0, 0}, {39, 29}})
    {
        EXPECT_EQ(Pixel(x, y), kWhite) << x << ", " << y;
    }
    ExpectPixels({30, 20, 3, 2}, [](LONG, LONG) { return kBlue; });
    EXPECT_EQ(Pixel(33, 20), kWhite);
}

TEST_F(GDIRenderer, BitmapsTileCentreAndStretch)
{
    Open(100, 60);
    ConstRCPtr<LBitmap> small = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    ConstRCPtr<LBitmap> large = LBitmap::LoadCached(sim::TestImagePath("pattern-20x20.png").c_str());
    ASSERT_TRUE(small && large);
    Start();
    Fill({0, 0, 100, 60}, kWhite);
    EXPECT_EQ(m_Renderer->DrawBitmap(small, {0, 0, 25, 25}, LRenderer::kTile), 0);  // nine copies, cut
    EXPECT_EQ(m_Renderer->DrawBitmap(small, {30, 0, 30, 30}, LRenderer::kTile), 0); // texture brush
    EXPECT_EQ(m_Renderer->DrawBitmap(large, {65, 0, 10, 10}, LRenderer::kCenter), 0);
    EXPECT_EQ(m_Renderer->DrawBitmap(small, {65, 20, 20, 20}, LRenderer::kStretch), 0);
    Finish();

    ExpectPixels({0, 0, 25, 25}, [](LONG x, LONG y) { return sim::Pattern10(x % 10, y % 10); });
    EXPECT_EQ(Pixel(25, 0), kWhite);
    ExpectPixels({30, 0, 30, 30}, [](LONG x, LONG y) { return sim::Pattern10(x % 10, y % 10); });
    ExpectPixels({65, 0, 10, 10}, [](LONG x, LONG y) { return sim::Pattern20(x + 5, y + 5); });
    // The cached copy is stretched with GDI+'s default (bilinear) filter, not the target's nearest
    // neighbour: inside the border each pixel lies between two source pixels (10 x + 5 where
    // nearest neighbour gives 20 (x / 2) + 10); the border fades into the background.
    ExpectPixels({66, 21, 18, 18}, [](LONG x, LONG y) {
        return 0xFF000040u | static_cast<std::uint32_t>(10 * (x + 1) + 5) << 16 |
               static_cast<std::uint32_t>(10 * (y + 1) + 5) << 8;
    });
}

// A destination larger than the window (a skin's part on a giant control) never shows whole:
// what shows of it is drawn as the whole would draw it, and nothing larger than the window is kept.
TEST_F(GDIRenderer, BitmapsLargerThanTheWindowDrawOnlyWhatShows)
{
    Open(60, 40);
    ConstRCPtr<LBitmap> small = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    ConstRCPtr<LBitmap> large = LBitmap::LoadCached(sim::TestImagePath("pattern-20x20.png").c_str());
    ASSERT_TRUE(small && large);
    const auto tiled = [](LONG x, LONG y) { return sim::Pattern10(x % 10, y % 10); };
    const struct Case
    {
        const char* name;
        const ConstRCPtr<LBitmap>* bitmap;
        RectT<LONG> destination;
        LONG resizeType;
        // Where the window shows the image, and its pixel there.
        RectT<LONG> checked;
        std::function<std::uint32_t(LONG, LONG)> expected;
    } cases[] = {
        {"tiled, a little past the largest viewport",
         &small,
         {-5000, -3000, 10000, 8000},
         LRenderer::kTile,
         {0, 0, 60, 40},
         tiled},
        // Larger than the window, not than the largest viewport: tiles and a centred bitmap are
        // copied pixel for pixel, so they too render only what shows.
        {"tiled, larger than the window", &small, {-3, -4, 500, 300}, LRenderer::kTile, {0, 0, 60, 40},
         [](LONG x, LONG y) { return sim::Pattern10((x + 3) % 10, (y + 4) % 10); }},
        {"centred, larger than the window", &large, {-210, -106, 430, 224}, LRenderer::kCenter, {0, 0, 15, 15},
         [](LONG x, LONG y) { return sim::Pattern20(x + 5, y + 4); }},
        {"tiled, nearly the whole int range",
         &small,
         {-1000000000, -1000000000, 2000000000, 2000000000},
         LRenderer::kTile,
         {0, 0, 60, 40},
         tiled},
        {"centred",
         &large,
         {-4000, -4000, 8010, 8010},
         LRenderer::kCenter,
         {0, 0, 15, 15},
         [](LONG x, LONG y) { return sim::Pattern20(x + 5, y + 5); }},
        // Each source pixel covers 1000 x 1000; (30, 20) is the centre of source pixel (1, 1).
        {"stretched",
         &small,
         {-1470, -1480, 10000, 10000},
         LRenderer::kStretch,
         {30, 20, 3, 3},
         [](LONG, LONG) { return sim::Pattern10(1, 1); }},
        // Each source pixel covers 400 x 400; (30, 20) is the centre of source pixel (5, 5).
        {"stretched, larger than the window",
         &small,
         {-2170, -2180, 4000, 4000},
         LRenderer::kStretch,
         {30, 20, 1, 1},
         [](LONG, LONG) { return sim::Pattern10(5, 5); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Start();
        Fill({0, 0, 60, 40}, kWhite);
        EXPECT_EQ(m_Renderer->DrawBitmap(*c.bitmap, c.destination, c.resizeType), 0);
        Finish();
        ExpectPixels(c.checked, [&](LONG x, LONG y) { return c.expected(c.checked.x + x, c.checked.y + y); });
        EXPECT_LE(LargestKept(), 60u * 40);
    }
}

// A still picture repaints from the cache whether the window holds its destination or shows only a
// part of it, the destination larger along one axis or both: ten paints render what shows once, and
// that rendering is what is kept, never one of a destination the window cannot hold (a part a little
// larger than the window was rendered anew at every paint).
TEST_F(GDIRenderer, StillRepaintsRenderWhatShowsOnce)
{
    const Image large = LargeImage();
    ASSERT_TRUE(large.bitmap);
    const struct Case
    {
        const char* name;
        RectT<LONG> destination;
        std::uint64_t shown;
    } cases[] = {
        {"held whole", {5, 6, 190, 140}, 190 * 140},
        {"larger both ways", {-5, -5, 210, 160}, 200 * 150},
        {"wider only", {-30, 20, 260, 100}, 200 * 100},
        {"taller only", {40, -10, 100, 180}, 100 * 150},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Context = nullptr;
        m_Renderer = nullptr;
        Open(200, 150);
        const std::uint64_t before = LGDIRenderer::GetPixelsRendered();
        for (int paint = 0; paint < 10; ++paint)
        {
            Start();
            Fill({0, 0, 200, 150}, kWhite);
            EXPECT_EQ(m_Renderer->DrawBitmap(large.bitmap, c.destination, LRenderer::kCenter), 0);
            Finish();
        }
        EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - before, c.shown) << "pixels rendered by ten paints";
        EXPECT_EQ(LargestKept(), c.shown) << "pixels of the largest rendering kept";
        ExpectPixels({0, 0, 200, 150},
                     [&](LONG x, LONG y) { return Shows(large, LRenderer::kCenter, c.destination, x, y); });
    }
}

// What shows of a destination larger than the window is rendered anew when it changes: a scrolled
// or clipped view, a moved or resized destination, another bitmap or resize type, a narrower window
// or one that now holds the destination whole each draw what now shows. A destination moved along
// the axis the window holds shows the same part of itself: that rendering is drawn where it now is.
TEST_F(GDIRenderer, WhatShowsIsRenderedAnewWhenItChanges)
{
    const Image small = SmallImage();
    const Image large = LargeImage();
    ASSERT_TRUE(small.bitmap && large.bitmap);
    // The first paint centres the large image on first in a 200 x 150 viewport of a 220 x 170
    // window; the second, after the row's changes, draws then.
    const struct Case
    {
        const char* name;
        RectT<LONG> first{-5, -5, 210, 160};
        RectT<LONG> then{-5, -5, 210, 160};
        const Image* image = nullptr; // the large one when null
        LONG resizeType = LRenderer::kCenter;
        PointT<double> scroll{};
        RectT<double> clip{}; // none when empty
        RectT<LONG> viewport{0, 0, 200, 150};
        std::uint64_t rendered = 200 * 150; // by the second paint
    } cases[] = {
        {.name = "view scrolled", .scroll = {-3, -2}},
        {.name = "view clipped", .clip = {20, 10, 100, 80}, .rendered = 100 * 80},
        {.name = "destination moved", .then = {-8, -6, 210, 160}},
        {.name = "destination resized", .then = {-5, -5, 220, 160}},
        {.name = "another bitmap", .image = &small},
        {.name = "another resize type", .resizeType = LRenderer::kTile},
        {.name = "window narrowed", .viewport = {0, 0, 180, 150}, .rendered = 180 * 150},
        {.name = "window widened to hold the destination whole",
         .viewport = {0, 0, 220, 170},
         .rendered = 210 * 160},
        {.name = "destination moved along the axis the window holds",
         .first = {20, -5, 150, 160},
         .then = {30, -5, 150, 160},
         .rendered = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Image& image = c.image != nullptr ? *c.image : large;
        m_Context = nullptr;
        m_Renderer = nullptr;
        Open(220, 170);
        m_Context.GetMutable()->SetViewport({0, 0, 200, 150});
        Start();
        EXPECT_EQ(m_Renderer->DrawBitmap(large.bitmap, c.first, LRenderer::kCenter), 0);
        Finish();

        m_Context.GetMutable()->SetViewport(c.viewport);
        const std::uint64_t before = LGDIRenderer::GetPixelsRendered();
        Start();
        Fill({0, 0, c.viewport.width, c.viewport.height}, kWhite);
        m_Renderer->Translate(c.scroll);
        if (c.clip.width > 0)
        {
            m_Renderer->SetClipRect(c.clip);
        }
        EXPECT_EQ(m_Renderer->DrawBitmap(image.bitmap, c.then, c.resizeType), 0);
        Finish();
        EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - before, c.rendered)
            << "pixels rendered by the second paint";
        ExpectPixels({0, 0, c.viewport.width, c.viewport.height}, [&](LONG x, LONG y) {
            const double atX = x - c.scroll.x;
            const double atY = y - c.scroll.y;
            const bool clipped = c.clip.width > 0 && (atX < c.clip.x || atX >= c.clip.Right() ||
                                                      atY < c.clip.y || atY >= c.clip.Bottom());
            return clipped
                       ? kWhite
                       : Shows(image, c.resizeType, c.then, static_cast<LONG>(atX), static_cast<LONG>(atY));
        });
    }
}

// A scroll over a destination larger than the window keeps what shows and nothing it passed: each
// step's part replaces the one before (a 600-frame scroll kept 218 parts, the whole pixel budget),
// and never another destination's: another image's part at the same size, the same destination's
// part in an off-screen context and a whole rendering stay, and so do the two parts that one frame
// draws through two clips, also when an off-screen frame comes between them. The part replaced
// last waits for the next frame to render into it, which a still paint does not, so it is freed
// then; still paints after the scroll render nothing.
TEST_F(GDIRenderer, AScrollKeepsOnlyThePartInView)
{
    const Image small = SmallImage();
    const Image large = LargeImage();
    ASSERT_TRUE(small.bitmap && large.bitmap);
    Open(120, 80);
    ConstRCPtr<LRenderContextInfo> offscreen;
    ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, 50, 40}, nullptr, true, &offscreen), 0);
    const RectT<LONG> still{-30, -20, 1200, 800};
    const auto clipped = [&](const Image& image, const RectT<LONG>& destination, const RectT<double>& clip) {
        m_Renderer->PushState();
        m_Renderer->SetClipRect(clip);
        EXPECT_EQ(m_Renderer->DrawBitmap(image.bitmap, destination, LRenderer::kTile), 0);
        m_Renderer->PopState();
    };
    // The left half shows the small image scrolled by step, drawn first, so what it renders
    // meets everything kept from the frame before. The right half shows the large one still,
    // drawn through two clips around an off-screen frame that shows the small image still, at the
    // scrolled destination's size, and a whole rendering of it.
    const auto paint = [&](LONG step) {
        Start();
        Fill({0, 0, 120, 80}, kWhite);
        clipped(small, {-7 * step, -5 * step, 1200, 800}, {0, 0, 60, 80});
        clipped(large, still, {60, 0, 60, 40});
        m_Renderer->RenderStart(offscreen);
        EXPECT_EQ(m_Renderer->DrawBitmap(small.bitmap, {-3, -2, 1200, 800}, LRenderer::kTile), 0);
        EXPECT_EQ(m_Renderer->DrawBitmap(small.bitmap, {0, 0, 30, 30}, LRenderer::kStretch), 0);
        m_Renderer->RenderFinish(offscreen);
        clipped(large, still, {60, 40, 60, 40});
        Finish();
    };
    constexpr std::uint64_t kScrolledPart = 60 * 80;
    constexpr std::uint64_t kKept = kScrolledPart + 2 * 60 * 40 + 50 * 40 + 30 * 30;
    constexpr LONG kSteps = 40;

    const std::uint64_t heldBefore = LGDIRenderer::GetPixelsHeld();
    const std::uint64_t renderedBefore = LGDIRenderer::GetPixelsRendered();
    for (LONG step = 0; step < kSteps; ++step)
    {
        paint(step);
    }
    EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - renderedBefore, kKept + (kSteps - 1) * kScrolledPart)
        << "pixels rendered by the scroll";
    const LGDIRenderer::BitmapCache& cache = static_cast<LGDIRenderer*>(m_Renderer.Get())->GetBitmapCache();
    int kept = 0;
    std::uint64_t keptPixels = 0;
    for (int i = 0; i < cache.GetCapacity(); ++i)
    {
        kept += cache.GetEntry(i).IsEmpty() ? 0 : 1;
        keptPixels += cache.GetEntry(i).IsEmpty() ? 0 : cache.GetEntry(i).object->GetPixelCount();
    }
    EXPECT_EQ(kept, 5) << "renderings kept";
    EXPECT_EQ(keptPixels, kKept);
    EXPECT_EQ(LGDIRenderer::GetPixelsHeld() - heldBefore, kKept + kScrolledPart)
        << "pixels of renderings alive, the part replaced last among them";

    const std::uint64_t stillBefore = LGDIRenderer::GetPixelsRendered();
    for (int i = 0; i < 10; ++i)
    {
        paint(kSteps - 1);
    }
    EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - stillBefore, 0u) << "pixels rendered by ten still paints";
    EXPECT_EQ(LGDIRenderer::GetPixelsHeld() - heldBefore, kKept) << "pixels of renderings alive";
    const RectT<LONG> scrolled{-7 * (kSteps - 1), -5 * (kSteps - 1), 1200, 800};
    ExpectPixels({0, 0, 120, 80}, [&](LONG x, LONG y) {
        return x < 60 ? Shows(small, LRenderer::kTile, scrolled, x, y)
                      : Shows(large, LRenderer::kTile, still, x, y);
    });
    offscreen = nullptr;
    m_Context = nullptr;
    m_Renderer = nullptr;
    EXPECT_EQ(LGDIRenderer::GetPixelsHeld(), heldBefore) << "pixels of renderings alive after the renderer";
}

// Each frame of a scroll renders what shows into the pixels of the part it replaced: over ten
// frames or forty, in a small window or one of four times its pixels, the scroll makes two parts,
// the first and the one the second frame renders into while the first still shows, and renders a
// part a frame. A tiled image changes everywhere from one part to the next; where a centred one
// leaves the window white, the part whose pixels the last frame took showed the image. A still frame
// after the scroll frees the part that waited to be rendered into.
TEST_F(GDIRenderer, AScrollRendersEachFrameIntoThePartItReplaced)
{
    const Image large = LargeImage();
    ASSERT_TRUE(large.bitmap);
    const struct Case
    {
        const char* name;
        LONG width;
        LONG height;
        LONG resizeType;
        LONG frames;
    } cases[] = {
        {"tiled, 10 frames", 60, 40, LRenderer::kTile, 10},
        {"tiled, 40 frames", 60, 40, LRenderer::kTile, 40},
        {"tiled, 10 frames, four times the pixels", 120, 80, LRenderer::kTile, 10},
        {"tiled, 40 frames, four times the pixels", 120, 80, LRenderer::kTile, 40},
        {"centred, 10 frames", 120, 80, LRenderer::kCenter, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Context = nullptr;
        m_Renderer = nullptr;
        Open(c.width, c.height);
        const std::uint64_t part =
            std::uint64_t{static_cast<std::uint32_t>(c.width)} * static_cast<std::uint32_t>(c.height);
        // The centred image lies at 590 to 610 across the destination, level with the window's
        // middle: the window shows some of it two frames before the last and none of it at the last.
        const auto at = [&](LONG step) { return RectT<LONG>{-7 * step, c.height / 2 - 400, 1200, 800}; };
        constexpr LONG kLast = 88;
        const std::uint64_t madeBefore = LGDIRenderer::GetPixelsMade();
        const std::uint64_t renderedBefore = LGDIRenderer::GetPixelsRendered();
        const std::uint64_t heldBefore = LGDIRenderer::GetPixelsHeld();
        for (LONG step = kLast + 1 - c.frames; step <= kLast; ++step)
        {
            Start();
            Fill({0, 0, c.width, c.height}, kWhite);
            EXPECT_EQ(m_Renderer->DrawBitmap(large.bitmap, at(step), c.resizeType), 0);
            Finish();
        }
        EXPECT_EQ(LGDIRenderer::GetPixelsMade() - madeBefore, 2 * part)
            << "pixels of the renderings made: more is a part made for a frame rather than rendered into "
               "the one it replaced";
        EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - renderedBefore,
                  static_cast<std::uint64_t>(c.frames) * part)
            << "pixels rendered";
        EXPECT_EQ(LGDIRenderer::GetPixelsHeld() - heldBefore, 2 * part) << "pixels held after the scroll";
        ExpectPixels({0, 0, c.width, c.height},
                     [&](LONG x, LONG y) { return Shows(large, c.resizeType, at(kLast), x, y); });

        Start();
        EXPECT_EQ(m_Renderer->DrawBitmap(large.bitmap, at(kLast), c.resizeType), 0);
        Finish();
        EXPECT_EQ(LGDIRenderer::GetPixelsHeld() - heldBefore, part) << "pixels held after a still frame";
        EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - renderedBefore,
                  static_cast<std::uint64_t>(c.frames) * part)
            << "pixels rendered with the still frame";
    }
}

// The parts of a view that does not move stay while other parts of it are drawn: a frame that
// draws its destination through two clips renders only the clip whose part is new (the other clip's
// part was freed and rendered again, 4 400 pixels instead of 2 000), and parts drawn in turn, one a
// frame, are rendered once. A part goes once a frame has drawn its destination without it and it
// no longer shows: a part drawn over it covers it, or the destination moved.
TEST_F(GDIRenderer, PartsOfAStillViewStayWhileOtherPartsOfItAreDrawn)
{
    const Image small = SmallImage();
    ASSERT_TRUE(small.bitmap);
    const RectT<double> left{0, 0, 60, 40};
    const RectT<double> narrower{0, 0, 50, 40};
    const RectT<double> right{60, 0, 60, 40};
    const RectT<double> whole{0, 0, 120, 80};
    struct Frame
    {
        LONG scroll;
        std::vector<RectT<double>> clips;
        std::uint64_t rendered;
    };
    const struct Case
    {
        const char* name;
        std::vector<Frame> frames;
        std::uint64_t held;
    } cases[] = {
        {"two clips, one with a new part", {{0, {left, right}, 4800}, {0, {narrower, right}, 2000}}, 6800},
        {"parts in turn",
         {{0, {left}, 2400}, {0, {right}, 2400}, {0, {left}, 0}, {0, {right}, 0}, {0, {left}, 0}},
         4800},
        {"covered by a whole repaint",
         {{0, {left}, 2400}, {0, {right}, 2400}, {0, {whole}, 9600}, {0, {whole}, 0}},
         9600},
        {"the destination moved",
         {{0, {left}, 2400}, {0, {right}, 2400}, {7, {whole}, 9600}, {7, {whole}, 0}},
         9600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Context = nullptr;
        m_Renderer = nullptr;
        Open(120, 80);
        Start();
        Fill({0, 0, 120, 80}, kWhite);
        Finish();
        const std::uint64_t heldBefore = LGDIRenderer::GetPixelsHeld();
        RectT<LONG> destination;
        for (size_t i = 0; i < c.frames.size(); ++i)
        {
            const Frame& frame = c.frames[i];
            destination = {-frame.scroll, -10, 1200, 800};
            const std::uint64_t before = LGDIRenderer::GetPixelsRendered();
            Start();
            for (const RectT<double>& clip : frame.clips)
            {
                m_Renderer->PushState();
                m_Renderer->SetClipRect(clip);
                EXPECT_EQ(m_Renderer->DrawBitmap(small.bitmap, destination, LRenderer::kTile), 0);
                m_Renderer->PopState();
            }
            Finish();
            EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - before, frame.rendered)
                << "pixels rendered by frame " << i;
        }
        EXPECT_EQ(LGDIRenderer::GetPixelsHeld() - heldBefore, c.held) << "pixels held";
        ExpectPixels({0, 0, 120, 80}, [&](LONG x, LONG y) {
            for (const Frame& frame : c.frames)
            {
                for (const RectT<double>& clip : frame.clips)
                {
                    if (x >= clip.x && x < clip.Right() && y >= clip.y && y < clip.Bottom())
                    {
                        return Shows(small, LRenderer::kTile, destination, x, y);
                    }
                }
            }
            return kWhite;
        });
    }
}

// Each rendering the bitmap cache keeps is of its destination's size, or of what shows of a larger
// one, up to the window's: together they hold at most two of the largest viewport's pixels, the
// least recently drawn going first (stretched parts of controls as large as a viewport, one after
// the other, took 64 MB each), and one drawn again after it went is rendered anew to the same pixels.
TEST_F(GDIRenderer, CachedRenderingsHoldAtMostTwoViewportsOfPixels)
{
    Open(4096, 2048);
    ConstRCPtr<LBitmap> small = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    ASSERT_TRUE(small);
    const auto& cache = static_cast<LGDIRenderer*>(m_Renderer.Get())->GetBitmapCache();
    const auto held = [&] {
        std::uint64_t pixels = 0;
        for (int i = 0; i < cache.GetCapacity(); ++i)
        {
            const LGDIRenderer::BitmapCache::Entry& entry = cache.GetEntry(i);
            const bool part = entry.id.part.width > 0;
            const LONG width = part ? entry.id.part.width : entry.id.width;
            const LONG height = part ? entry.id.part.height : entry.id.height;
            pixels += entry.IsEmpty() ? 0 : std::uint64_t{static_cast<std::uint32_t>(width)} *
                                                static_cast<std::uint32_t>(height);
        }
        return pixels;
    };
    const auto cached = [&](LONG width) {
        for (int i = 0; i < cache.GetCapacity(); ++i)
        {
            if (!cache.GetEntry(i).IsEmpty() && cache.GetEntry(i).id.width == width)
            {
                return true;
            }
        }
        return false;
    };
    // Stretched, five destinations of 4096 x 2048 or a little less: four fit.
    const auto draw = [&](LONG width, LONG height = 2048) {
        Start({0, 0, 60, 40});
        Fill({0, 0, 60, 40}, kWhite);
        EXPECT_EQ(m_Renderer->DrawBitmap(small, {-3, -4, width, height}, LRenderer::kStretch), 0);
        Finish();
        std::vector<std::uint32_t> pixels;
        for (LONG y = 0; y < 40; ++y)
        {
            for (LONG x = 0; x < 60; ++x)
            {
                pixels.push_back(Pixel(x, y));
            }
        }
        EXPECT_LE(held(), LGDIRenderer::kCachedPixels);
        return pixels;
    };
    const std::vector<std::uint32_t> first = draw(4096);
    for (LONG width = 4095; width > 4091; --width)
    {
        draw(width);
    }
    EXPECT_FALSE(cached(4096));
    EXPECT_TRUE(cached(4092));
    EXPECT_TRUE(draw(4096) == first);
    EXPECT_TRUE(cached(4096));
    EXPECT_FALSE(cached(4095));

    // What shows of two destinations larger than the window, the whole window each, counts as
    // much as a whole rendering of its size: each takes the place of the least recently drawn.
    draw(4100, 2056);
    draw(4101, 2056);
    EXPECT_FALSE(cached(4093));
    EXPECT_TRUE(cached(4092));
    EXPECT_TRUE(cached(4100));
}

// One bitmap drawn to one size tiled, stretched and centred is three pictures: each is drawn as it
// is drawn alone, in either order (the cache took the first for all three).
TEST_F(GDIRenderer, OneBitmapAtOneSizeIsDrawnAsEachResizeTypeAsks)
{
    ConstRCPtr<LBitmap> small = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    ASSERT_TRUE(small);
    const LONG types[] = {LRenderer::kTile, LRenderer::kStretch, LRenderer::kCenter};
    // The window's pixels after drawing the types in order, type i at (30 i, 0), 24 x 24.
    const auto draw = [&](const std::vector<LONG>& order) {
        m_Context = nullptr;
        m_Renderer = nullptr;
        Open(90, 24);
        Start();
        Fill({0, 0, 90, 24}, kWhite);
        for (LONG type : order)
        {
            EXPECT_EQ(m_Renderer->DrawBitmap(small, {30 * type, 0, 24, 24}, type), 0);
        }
        Finish();
        std::vector<std::uint32_t> pixels;
        for (LONG y = 0; y < 24; ++y)
        {
            for (LONG x = 0; x < 90; ++x)
            {
                pixels.push_back(Pixel(x, y));
            }
        }
        return pixels;
    };
    std::vector<std::uint32_t> alone(90 * 24, kWhite);
    for (LONG type : types)
    {
        const std::vector<std::uint32_t> pixels = draw({type});
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            if (static_cast<LONG>(i % 90) / 30 == type)
            {
                alone[i] = pixels[i];
            }
        }
    }
    for (const std::vector<LONG>& order : {std::vector<LONG>(std::begin(types), std::end(types)),
                                           std::vector<LONG>(std::rbegin(types), std::rend(types))})
    {
        SCOPED_TRACE(order.front());
        const std::vector<std::uint32_t> together = draw(order);
        int wrong = 0;
        for (size_t i = 0; i < together.size(); ++i)
        {
            if (together[i] != alone[i] && ++wrong <= 3)
            {
                ADD_FAILURE() << "pixel " << i % 90 << ", " << i / 90 << ": " << std::hex << together[i]
                              << " alone " << alone[i];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Skins built and painted in a window of the application.
using GDIRendererPaint = uitest::AppFixture;

// A stretch larger than the window renders only what shows: a first paint costs the window's
// pixels per panel, whatever the panels' size (forty panels nearly 4096 pixels square rendered a
// stretch of each panel's size and thrashed the cache: 14 s under the sanitizers), and a repaint
// nothing.
TEST_F(GDIRendererPaint, StretchesLargerThanTheWindowCostWhatShows)
{
    // Top controls of square panels stacked in the window, each a pixel smaller than the one
    // before, the image stretched over each; no two stacks share a size, so none draws another's
    // renderings.
    const struct Stack
    {
        const char* name;
        int panels;
        int size;
    } stacks[] = {{"few", 3, 4000}, {"more", 12, 3900}, {"smaller", 3, 1000}};
    std::string controls;
    for (const Stack& stack : stacks)
    {
        controls += R"(<SubControl Class="Framework.Panel" Name=")" + std::string(stack.name) +
                    R"(" XSizeAbs="300" YSizeAbs="200"><Skin Name="top" LookList="plain"/>)";
        for (int i = 0; i < stack.panels; ++i)
        {
            const std::string size = std::to_string(stack.size - i);
            controls += R"(<SubControl Class="Framework.Panel" Name="p)" + std::to_string(i) + R"(" XSizeAbs=")" +
                        size + R"(" YSizeAbs=")" + size + R"("><Skin Name="s)" + std::to_string(i) +
                        R"(" LookList="stretched"/></SubControl>)";
        }
        controls += "</SubControl>";
    }
    const std::string skin =
        R"(<R><Parts><Part Name="image" ResizeType="Stretch" ImageFile="Pattern 10x10.png" ImageLocX="0"
        ImageLocY="0" Width="10" Height="10"/></Parts><Looks><Look Name="plain"/><Look Name="image">
        <ClientPart Name="image" OffsetLeft="0" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/></Look></Looks>
        <LookLists><LookList Name="plain" NumLooks="1"><Look Name="plain" Index="0"/></LookList>
        <LookList Name="stretched" NumLooks="1"><Look Name="image" Index="0"/></LookList></LookLists>
        <Skins><Skin Name="S">)" +
        controls + "</Skin></Skins></R>";
    sim::StartGdiplus();
    RCPtr<LControlFactory> factory = LControlFactory::Create(StringT<WCHAR, char>(u"App"));
    factory->SetResourceBase(StringT<WCHAR, char>(u"::"));
    ASSERT_EQ(0, factory->ParseXml(skin.c_str(), skin.size()));
    MakeApp(factory).mainControlName = StringT<WCHAR, char>(stacks[0].name);
    App().mainWindowRect = {0, 0, 300, 200};
    ASSERT_EQ(0, App().RunApplicationStartup());
    ASSERT_EQ(0, App().CreateMainWindow(LRenderer::kGdiPlus));
    RCPtr<LRootWindow> root = App().GetRootWindow(0);
    ASSERT_TRUE(root);
    std::uint64_t rendered[std::size(stacks)] = {};
    for (size_t i = 0; i < std::size(stacks); ++i)
    {
        // The pump paints the new controls once; a repaint draws what that paint kept.
        const std::uint64_t before = LGDIRenderer::GetPixelsRendered();
        ASSERT_EQ(0, root->CreateMainControl(StringT<WCHAR, char>(stacks[i].name)));
        sim::PumpUntilIdle();
        rendered[i] = LGDIRenderer::GetPixelsRendered() - before;
        EXPECT_EQ(0, root->RedrawAll());
        EXPECT_EQ(LGDIRenderer::GetPixelsRendered() - before, rendered[i]) << stacks[i].name << " repainted";
    }
    // What shows of each panel is the window's client area, a little less than 300 x 200.
    const std::uint64_t shown = rendered[0] / 3;
    EXPECT_EQ(rendered[0], 3 * shown);
    EXPECT_GT(shown, 0u);
    EXPECT_LE(shown, 300u * 200);
    EXPECT_EQ(rendered[1], 4 * rendered[0]);
    EXPECT_EQ(rendered[2], rendered[0]);
}

TEST_F(GDIRenderer, DrawBitmapArgumentsAndTypes)
{
    Open(30, 30);
    ConstRCPtr<LBitmap> small = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    try
    {
        m_Renderer->DrawBitmap(small, {0, 0, 10, 10}, 0);
        ADD_FAILURE() << "drawn outside a frame";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(),
                     "Runtime Error : OV::LGDIRenderer::DrawBitmap : Renderer\\Gdi\\GDIRenderer : Line 568");
    }
    Start();
    EXPECT_EQ(m_Renderer->DrawBitmap(nullptr, {0, 0, 10, 10}, 0), E_INVALIDARG);
    // The same size needs no resizing, whatever the type.
    EXPECT_EQ(m_Renderer->DrawBitmap(small, {0, 0, 10, 10}, 5), 0);
    try
    {
        m_Renderer->DrawBitmap(small, {0, 0, 12, 10}, 5);
        ADD_FAILURE() << "type 5 accepted";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "Invalid Argument : Invalid ResizeType passed to DrawBitmap. : "
                                   "OV::LGDIRenderer::DrawBitmap : Renderer\\Gdi\\GDIRenderer : Line 559");
    }
    // A source without pixels ends at once.
    ConstRCPtr<LBitmap> empty = small->CreateSubBitmap(12, 0, 4, 4);
    EXPECT_EQ(m_Renderer->DrawBitmap(empty, {10, 10, 20, 20}, LRenderer::kTile), 0);
    Finish();
    ExpectPixels({0, 0, 10, 10}, [](LONG x, LONG y) { return sim::Pattern10(x, y); });
}

TEST_F(GDIRenderer, PartialFramesKeepTheRestOfTheWindow)
{
    Open(30, 20);
    Start();
    Fill({0, 0, 30, 20}, kBlue);
    Finish();
    Start({10, 5, 6, 4});
    Fill({0, 0, 30, 20}, kGreen);
    Finish();
    Start({10, 5, 6, 4});
    Fill({12, 6, 1, 1}, kRed);
    Finish();

    ExpectPixels({10, 5, 6, 4}, [](LONG x, LONG y) { return x == 2 && y == 1 ? kRed : kGreen; });
    EXPECT_EQ(Pixel(9, 5), kBlue);
    EXPECT_EQ(Pixel(16, 8), kBlue);
    EXPECT_EQ(Pixel(0, 0), kBlue);
}

TEST_F(GDIRenderer, OffscreenContextsAreDrawnAndScrolledButNeverShown)
{
    Open(30, 20);
    ConstRCPtr<LRenderContextInfo> cache;
    ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, 10, 10}, nullptr, true, &cache), 0);
    ConstRCPtr<LRenderContextInfo> empty;
    ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, 0, 0}, nullptr, true, &empty), 0);
    EXPECT_EQ(static_cast<const LGDIRenderContextInfo*>(empty.Get())->GetFrontSurface()->GetSize(),
              (PointT<LONG>{1, 1}));
    EXPECT_EQ(m_Renderer->DrawRenderContext(cache, {0, 0}, {0, 0, 10, 10}), E_FAIL);

    Start();
    Fill({0, 0, 30, 20}, kWhite);
    m_Renderer->RenderStart(cache);
    Fill({0, 0, 10, 10}, kRed);
    m_Renderer->RenderFinish(cache);
    EXPECT_EQ(m_Renderer->ScrollRenderContext(cache, {5, 0}), 0);
    EXPECT_EQ(m_Renderer->DrawRenderContext(cache, {2, 3}, {0, 0, 10, 10}), 0);
    EXPECT_EQ(m_Renderer->DrawRenderContext(m_Context, {0, 0}, {0, 0, 5, 5}), E_INVALIDARG);
    EXPECT_EQ(m_Renderer->ScrollRenderContext(m_Context, {1, 1}), E_INVALIDARG);
    Finish();

    // The scrolled-out part is transparent and lets the white through.
    ExpectPixels({2, 3, 10, 10}, [](LONG x, LONG) { return x < 5 ? kWhite : kRed; });
    EXPECT_EQ(Pixel(12, 3), kWhite);
}

TEST_F(GDIRenderer, FrameCallsOutsideAFrameAreRefused)
{
    Open(10, 10);
    try
    {
        Finish();
        ADD_FAILURE() << "finished without a frame";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("does not match"), std::string::npos);
    }
    // Drawing outside a frame does nothing.
    Fill({0, 0, 10, 10}, kRed);
    m_Renderer->DrawText(u"x", LFont::GetFont(u"DejaVu Sans", 9.0f, 0), {0, 0}, ColorT<float>(kRed));
}

TEST_F(GDIRenderer, UnusedCachedRenderingsArePurgedEveryFiveMinutes)
{
    Open(60, 30);
    ConstRCPtr<LBitmap> a = LBitmap::LoadCached(sim::TestImagePath("pattern-10x10.png").c_str());
    ConstRCPtr<LBitmap> b = LBitmap::LoadCached(sim::TestImagePath("pattern-20x20.png").c_str());
    auto* gdi = static_cast<LGDIRenderer*>(m_Renderer.Get());
    auto holds = [gdi](const ConstRCPtr<LBitmap>& bitmap) {
        const LGDIRenderer::BitmapCache& cache = gdi->GetBitmapCache();
        for (int i = 0; i < cache.GetCapacity(); ++i)
        {
            if (cache.GetEntry(i).id.bitmap.Get() == bitmap.Get())
            {
                return !cache.GetEntry(i).IsEmpty();
            }
        }
        return false;
    };
    auto frame = [&](std::initializer_list<const ConstRCPtr<LBitmap>*> bitmaps) {
        Start();
        for (const ConstRCPtr<LBitmap>* bitmap : bitmaps)
        {
            m_Renderer->DrawBitmap(*bitmap, {0, 0, 30, 30}, LRenderer::kStretch);
        }
        Finish();
    };

    frame({&a, &b});
    RunForMs(300001);
    frame({}); // the first pass only sets its mark
    EXPECT_TRUE(holds(a) && holds(b));
    RunForMs(100000);
    frame({&b});
    RunForMs(200001);
    frame({});
    EXPECT_FALSE(holds(a));
    EXPECT_TRUE(holds(b));
}

TEST_F(GDIRenderer, TextInkStaysInItsMeasuredBoxAtAnyDpi)
{
    struct Ink
    {
        LONG left = 1000;
        LONG top = 1000;
        LONG right = -1;
        LONG bottom = -1;
    };
    auto render = [this](int dpi, RectT<float>& measured) {
        m_Renderer = nullptr;
        m_Context = nullptr;
        sim::DisplaySettings::Current().dpi = dpi;
        Open(120, 50);
        ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 12.0f, 0);
        measured = m_Renderer->MeasureText(u"Hamburg", font);
        Start();
        Fill({0, 0, 120, 50}, kWhite);
        m_Renderer->DrawText(u"Hamburg", font, {10, 20}, ColorT<float>(0xFF000000u));
        Finish();
        Ink ink;
        for (LONG y = 0; y < 50; ++y)
        {
            for (LONG x = 0; x < 120; ++x)
            {
                if (Pixel(x, y) != kWhite)
                {
                    ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                           std::max(ink.bottom, y + 1)};
                }
            }
        }
        return ink;
    };
    RectT<float> measured96;
    RectT<float> measured120;
    Ink at96 = render(96, measured96);
    Ink at120 = render(120, measured120);
    ASSERT_GT(at96.right, at96.left);
    // The line box starts one pixel above the position.
    EXPECT_GE(at96.left, 10 - 2);
    EXPECT_LE(at96.right, 10 + static_cast<LONG>(measured96.width) + 2);
    EXPECT_GE(at96.top, 19 - 2);
    EXPECT_LE(at96.bottom, 19 + static_cast<LONG>(measured96.height) + 2);
    EXPECT_NEAR(at120.right - at120.left, at96.right - at96.left, 1);
    EXPECT_NEAR(at120.bottom - at120.top, at96.bottom - at96.top, 1);
    EXPECT_NEAR(measured120.width, measured96.width, 1.0f);
}

TEST_F(GDIRenderer, MeasuresTrailingBlanksAndFallsBackToSansSerif)
{
    Open(10, 10);
    ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 10.0f, 0);
    EXPECT_EQ(m_Renderer->MeasureText(u"", font), (RectT<float>{0, 0, 0, 0}));
    RectT<float> blank = m_Renderer->MeasureText(u" ", font);
    EXPECT_GT(blank.width, 3.0f);
    EXPECT_LT(blank.y, 0.0f);
    EXPECT_EQ(m_Renderer->MeasureText(u"ab ", font).width > m_Renderer->MeasureText(u"ab", font).width, true);

    ConstRCPtr<LFont> missing = LFont::GetFont(u"No Such Family", 10.0f, 0);
    ConstRCPtr<LFont> sans = LFont::GetFont(u"DejaVu Sans", 10.0f, 0);
    EXPECT_EQ(m_Renderer->MeasureText(u"Width", missing).width,
              m_Renderer->MeasureText(u"Width", sans).width);

    LONG height = 0;
    LONG ascent = 0;
    LONG descent = 0;
    EXPECT_EQ(m_Renderer->GetFontMetrics(font, &height, &ascent, &descent), 0);
    EXPECT_GT(height, 0);
    EXPECT_LT(ascent, 0);
    EXPECT_GT(descent, 0);
}

// A request past the largest font size, up to infinity, is that size: measured in whole pixels,
// as any other font.
TEST_F(GDIRenderer, FontsPastTheLargestSizeAreMeasuredAtIt)
{
    Open(10, 10);
    ConstRCPtr<LFont> largest = LFont::GetFont(u"DejaVu Sans", LFont::kMaxSize, 0);
    LONG height = 0;
    LONG ascent = 0;
    LONG descent = 0;
    ASSERT_EQ(m_Renderer->GetFontMetrics(largest, &height, &ascent, &descent), 0);
    // An em of 4096 pixels, and a line a little taller.
    EXPECT_GE(height, 4096);
    EXPECT_LT(height, 8192);
    EXPECT_LT(ascent, -2048);
    EXPECT_GT(descent, 0);
    for (float size : {3e9f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(size);
        ConstRCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", size, 0);
        EXPECT_EQ(font.Get(), largest.Get());
        LONG h = 0;
        LONG a = 0;
        LONG d = 0;
        EXPECT_EQ(m_Renderer->GetFontMetrics(font, &h, &a, &d), 0);
        EXPECT_EQ(h, height);
        EXPECT_EQ(a, ascent);
        EXPECT_EQ(d, descent);
        EXPECT_EQ(m_Renderer->MeasureText(u"W", font).height, static_cast<float>(height));
    }
}
} // namespace
