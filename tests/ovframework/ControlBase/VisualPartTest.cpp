/*
 * Checks which size, colour and draw calls a visual part derives from its bitmap or colorizer, and
 * how long the descriptor that makes a part keeps it. Parts are constructed directly or fetched
 * through a descriptor's GetVisualPart, which is where bitmaps are made and where a part can be
 * refused. Drawing goes to a recording renderer whose calls are compared as text, or, for large
 * fills, to a GDI+ renderer on a window whose pixels are read back. Two static pixel counters span
 * the parts, so tests compare differences or insist on starting from zero.
 */
#include "ovframework/ControlBase/VisualPart.h"

#include "ovframework/Renderer/Renderer.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "win32/DebugOutput.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using namespace OV;

constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
// What a lookup answers where there is nothing to see: alpha 0 over white channels. Comparisons
// with it are exact, so a clear pixel stored as 0x00000000 has to come back as this value.
constexpr std::uint32_t kTransparent = 0x00FFFFFFu;

ConstRCPtr<LColorizer> Solid(std::uint32_t argb)
{
    return LColorizer::Create(u"fill", LColorizer::kSolidFill, ColorT<float>(argb), {}, 0, 0, 0, 0);
}

// A gradient from a colour to another; of one colour when they are the same.
ConstRCPtr<LColorizer> Gradient(std::uint32_t from, std::uint32_t to)
{
    return LColorizer::Create(u"ramp", LColorizer::kLinearGradient, ColorT<float>(from), ColorT<float>(to), 0,
                              0, 1, 1);
}

// The part gets no bitmap, so its colour comes from the solid colorizer alone and its size from
// the arguments.
RCPtr<LVisualPart> ColorPart(LONG width, LONG height, LONG resizeType, float alphaModifier)
{
    return new LVisualPart(u"fill", nullptr, width, height, resizeType, Solid(0xFF102030u), alphaModifier,
                           nullptr, nullptr);
}

// Gives the message of a thrown std::exception, or a fixed text when the action returns, so one
// comparison covers both the right message and an unexpected success. Anything thrown that is not
// a std::exception passes through to the caller.
std::string ExceptionText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "nothing thrown";
}

class VisualPart : public sim::GdiplusFixture
{
protected:
    // 10 x 10, transparent but for red at (3, 2) and green at (2, 3).
    static ConstRCPtr<LBitmap> SparseBitmap()
    {
        ConstRCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({10, 10}, ColorT<float>(0u));
        // The bitmap is handed out as const, so the two pixels are written through GetMutable.
        // GetPixelAddress takes x before y: red lies in column 3, row 2.
        ConstRCPtr<LBitmapData> data = bitmap->GetBitmapData();
        *data.GetMutable()->GetPixelAddress(3, 2) = static_cast<LONG>(kRed);
        *data.GetMutable()->GetPixelAddress(2, 3) = static_cast<LONG>(kGreen);
        return bitmap;
    }
};

TEST_F(VisualPart, ColourPartsFillByResizeType)
{
    struct Case
    {
        const char* name;
        LONG resizeType;
        float alphaModifier;
        PointT<float> size;
        const char* fill;
    };
    // Worked through: 10.5 by 9.49 rounds to 11 by 9. A 64 x 64 part centred in 100 x 50 starts at
    // (100 - 64) / 2 = 18 and (50 - 64) / 2 = -7, so it overhangs the area instead of shrinking.
    // Alpha 255 times 0.5 is 127.5, which rounds to 128, or 0x80. An empty fill text means that no
    // call is expected.
    const Case cases[] = {
        {"stretch fills the size",
         LVisualPartDescriptor::kStretch,
         1.0f,
         {100, 50},
         "FillRect (0, 0, 100, 50) 0xff102030 1"},
        {"size rounded half away",
         LVisualPartDescriptor::kTile,
         1.0f,
         {10.5f, 9.49f},
         "FillRect (0, 0, 11, 9) 0xff102030 1"},
        {"center keeps the part size",
         LVisualPartDescriptor::kCenter,
         1.0f,
         {100, 50},
         "FillRect (18, -7, 64, 64) 0xff102030 1"},
        {"alpha modifier scales alpha",
         LVisualPartDescriptor::kStretch,
         0.5f,
         {4, 4},
         "FillRect (0, 0, 4, 4) 0x80102030 1"},
        {"alpha modifier 0 draws nothing", LVisualPartDescriptor::kStretch, 0.0f, {4, 4}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LRecordingRenderer> renderer = new LRecordingRenderer();
        // Draw reports 0 for the invisible part as well: drawing nothing counts as success.
        EXPECT_EQ(ColorPart(64, 64, c.resizeType, c.alphaModifier)->Draw(*renderer, c.size), 0);
        std::vector<std::string> calls = renderer->Texts();
        EXPECT_EQ(calls.empty() ? "" : calls.front(), c.fill);
        EXPECT_LE(calls.size(), 1u);
    }

    // Just the alpha byte is compared, as the colour channels of an invisible pixel do not matter
    // here.
    RCPtr<LVisualPart> invisible = ColorPart(4, 4, LVisualPartDescriptor::kStretch, 0.0f);
    EXPECT_EQ(invisible->GetColorAtPoint(PointT<LONG>{1, 1}) >> 24, 0u);
    // The part's area is half open: in a 4 x 4 part (3, 3) is the last pixel inside and (4, 0) is
    // already outside.
    EXPECT_EQ(ColorPart(4, 4, 0, 1.0f)->GetColorAtPoint(PointT<LONG>{3, 3}), 0xFF102030u);
    EXPECT_EQ(ColorPart(4, 4, 0, 1.0f)->GetColorAtPoint(PointT<LONG>{4, 0}), kTransparent);

    // With neither bitmap nor colorizer the part can still be constructed; it throws once it is
    // drawn or asked for a colour. The whole message is compared, including the position it names,
    // so that text must stay exactly as it is.
    RCPtr<LVisualPart> empty = new LVisualPart(u"none", nullptr, 4, 4, 0, nullptr, 1.0f, nullptr, nullptr);
    RCPtr<LRecordingRenderer> renderer = new LRecordingRenderer();
    EXPECT_EQ(ExceptionText([&] {
                  empty->Draw(*renderer, {4, 4});
              }),
              "Runtime Error : OV::LVisualPart::Draw : ControlBase\\VisualPart : Line 218");
    EXPECT_EQ(ExceptionText([&] {
                  empty->GetColorAtPoint(PointT<LONG>{0, 0});
              }),
              "Runtime Error : OV::LVisualPart::GetColorAtPoint : ControlBase\\VisualPart : Line 91");
}

TEST_F(VisualPart, ColourAtAPointFollowsTheDrawnSize)
{
    struct Case
    {
        const char* name;
        LONG resizeType;
        PointT<float> point;
        PointT<float> drawn;
        std::uint32_t color;
    };
    // The bitmap is 10 x 10 with red at (3, 2). Tiled, (13, 12) leaves the remainders (3, 2).
    // Centred in 20 x 20 the part starts at (5, 5), so (8, 7) is again (3, 2). Stretched to twice
    // its size, (6.9, 4.9) halves to (3.45, 2.45) and is cut to (3, 2). Shrunk to 5 x 5, a drawn
    // pixel covers a 2 x 2 block: (1, 1) covers columns and rows 2 to 3. Points outside the drawn
    // size are clear even when tiling, so -1 does not wrap round.
    const Case cases[] = {
        {"own size looks up directly", LVisualPartDescriptor::kStretch, {3, 2}, {10, 10}, kRed},
        {"outside the drawn size", LVisualPartDescriptor::kStretch, {20, 2}, {20, 20}, kTransparent},
        {"negative point", LVisualPartDescriptor::kTile, {-1, 2}, {20, 20}, kTransparent},
        {"tiled repeats", LVisualPartDescriptor::kTile, {13, 12}, {25, 25}, kRed},
        {"centred", LVisualPartDescriptor::kCenter, {8, 7}, {20, 20}, kRed},
        {"stretched larger truncates", LVisualPartDescriptor::kStretch, {6.9f, 4.9f}, {20, 20}, kRed},
        // Column by column: (2, 2) is clear, (2, 3) green comes before (3, 2) red.
        {"shrunk takes the first opaque pixel", LVisualPartDescriptor::kStretch, {1, 1}, {5, 5}, kGreen},
        {"shrunk block all clear", LVisualPartDescriptor::kStretch, {3, 3}, {5, 5}, kTransparent},
    };
    ConstRCPtr<LBitmap> bitmap = SparseBitmap();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LVisualPart> part =
            new LVisualPart(u"image", bitmap, 0, 0, c.resizeType, nullptr, 1.0f, nullptr, nullptr);
        // Width and height were passed as 0, so the part took them from its bitmap.
        EXPECT_EQ(part->GetWidth(), 10);
        EXPECT_EQ(part->GetColorAtPoint(c.point, c.drawn), c.color);
    }

    // 7 is not a resize type the lookup handles. Construction accepts it, and the lookup throws
    // instead of falling back to one of the others.
    RCPtr<LVisualPart> odd = new LVisualPart(u"image", bitmap, 0, 0, 7, nullptr, 1.0f, nullptr, nullptr);
    EXPECT_EQ(ExceptionText([&] {
                  odd->GetColorAtPoint(PointT<float>{1, 1}, PointT<float>{5, 5});
              }),
              "Runtime Error : OV::LVisualPart::GetColorAtPoint : ControlBase\\VisualPart : Line 165");
    // A tiled part without pixels has nothing to repeat.
    RCPtr<LVisualPart> flat = ColorPart(0, 0, LVisualPartDescriptor::kTile, 1.0f);
    EXPECT_EQ(flat->GetColorAtPoint(PointT<float>{1, 1}, PointT<float>{5, 5}), kTransparent);
}

TEST_F(VisualPart, BitmapPartsDrawThroughTheRenderer)
{
    // The image is a piece of the file: 4 wide and 5 high, starting at (2, 3).
    ConstRCPtr<LVisualPartDescriptor> descriptor = LVisualPartDescriptor::CreateFromImage(
        u"pattern", {u"::Pattern 10x10.png", 2, 3, 4, 5}, LVisualPartDescriptor::kTile, nullptr, 1.0f, {});
    ConstRCPtr<LVisualPart> part = descriptor->GetVisualPart();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 4);
    EXPECT_EQ(part->GetHeight(), 5);
    // Points count from the piece's corner, so (1, 1) in the part is (2 + 1, 3 + 1) = (3, 4) in
    // the file.
    EXPECT_EQ(part->GetColorAtPoint(PointT<LONG>{1, 1}), sim::Pattern10(3, 4));
    RCPtr<LRecordingRenderer> renderer = new LRecordingRenderer();
    part->Draw(*renderer, {30, 20});
    // A 4 x 5 part tiled over 30 x 20 still makes a single call with the full target rectangle;
    // the repeating is left to the renderer.
    ASSERT_EQ(renderer->GetCalls().size(), 1u);
    EXPECT_EQ(renderer->GetCalls()[0].operation, "DrawBitmap");
    EXPECT_NE(renderer->GetCalls()[0].arguments.find("(0, 0, 30, 20) 1"), std::string::npos);

    // A solid colorizer over an image tints it; one without an image stays a fill.
    ConstRCPtr<LVisualPartDescriptor> tinted = LVisualPartDescriptor::CreateFromImage(
        u"tinted", {u"::Pattern 10x10.png", 0, 0, 2, 2}, 0, Solid(0xFF000000u), 1.0f, {});
    EXPECT_TRUE(tinted->GetVisualPart()->GetBitmap());
    ConstRCPtr<LVisualPartDescriptor> fill =
        LVisualPartDescriptor::CreateFromColorizer(u"fill", Solid(0xFF000000u), 3, 4, 0, 1.0f, {});
    EXPECT_FALSE(fill->GetVisualPart()->GetBitmap());
    EXPECT_EQ(fill->GetVisualPart()->GetHeight(), 4);

    // An image that cannot be found gives a null part, not an exception, and the colorizer does
    // not step in as a fill.
    ConstRCPtr<LVisualPartDescriptor> missing = LVisualPartDescriptor::CreateFromImage(
        u"missing", {u"::missing.png", 0, 0, 2, 2}, 0, Solid(0xFF000000u), 1.0f, {});
    EXPECT_FALSE(missing->GetVisualPart());
}

// Whatever size a skin gives a part, the bitmap made for it is bounded: a fill (a gradient
// colorizer of one colour alone) by 4096 pixels on either axis, while the part keeps the skin's
// size, and a tinted image or mask by its file. A fill answers its colour all over and is asked
// once where a drawn pixel covers much of it, and it draws what the whole fill would, also where
// it is drawn larger than its bitmap. Sizes a part refuses are refused as before.
TEST_F(VisualPart, PartBitmapsAreBoundedWhateverSizeTheSkinGives)
{
    // Chooses what the make lambda below builds, and with it whether a bitmap is needed and what
    // bounds it.
    enum Kind
    {
        kFill,
        kRamp,
        kSolidAlone,
        kTintedImage,
        kTintedMask,
        kImageAndMask,
    };
    constexpr std::uint32_t kColour = 0xFF102030u;
    constexpr std::uint64_t kBound = 4096;
    constexpr LONG kMax = INT_MAX;
    constexpr LONG kMin = INT_MIN;
    const char* const badSize =
        "Runtime Error : OV::LBitmap::CreateColorizedBitmap : Utilities\\Graphics\\Bitmap : Line 298";
    const char* const ramp =
        "Domain Error : OV::LBitmap::CreateGradientFilledBitmap : Utilities\\Graphics\\Bitmap : Line 362";
    const char* const masked =
        "Domain Error : OV::LBitmap::ApplyColorizer : Utilities\\Graphics\\Bitmap : Line 444";
    // Each axis of a fill's bitmap is capped by itself: 4097 x 3 asks for 4096 * 3 = 12288 pixels
    // while the part still reports 4097. Negative sizes and the two-colour gradient throw before a
    // pixel is asked for, hence 0. The 10 x 10 file limits the image cases to 100 pixels, and an
    // image with a mask has asked for those 100 by the time it throws.
    const struct Case
    {
        const char* name;
        Kind kind;
        LONG width;
        LONG height;
        // Asked of GDI+ for the part.
        std::uint64_t pixels;
        // The part's size, or what it throws.
        PointT<LONG> size;
        const char* thrown;
    } cases[] = {
        {"a small fill", kFill, 64, 32, 64 * 32, {64, 32}, nullptr},
        {"a fill at the bound", kFill, 4096, 4096, kBound * kBound, {4096, 4096}, nullptr},
        {"a fill one past it", kFill, 4097, 3, kBound * 3, {4097, 3}, nullptr},
        {"a fill 20 000 pixels square", kFill, 20000, 20000, kBound * kBound, {20000, 20000}, nullptr},
        {"a fill at the end of the int range", kFill, kMax, kMax, kBound * kBound, {kMax, kMax}, nullptr},
        {"a fill a pixel tall", kFill, kMax, 1, kBound, {kMax, 1}, nullptr},
        {"a fill a pixel wide", kFill, 1, kMax, kBound, {1, kMax}, nullptr},
        {"a fill of negative width", kFill, -5, 10, 0, {}, badSize},
        {"a fill at the negative end", kFill, kMin, kMin, 0, {}, badSize},
        {"a gradient of two colours", kRamp, kMax, kMax, 0, {}, ramp},
        {"a solid colour alone makes no bitmap", kSolidAlone, kMax, kMax, 0, {kMax, kMax}, nullptr},
        {"a tinted image beyond its file", kTintedImage, kMax, kMax, 100, {10, 10}, nullptr},
        {"a tinted image of negative size is its whole file", kTintedImage, kMin, -1, 100, {10, 10}, nullptr},
        {"a tinted mask beyond its file", kTintedMask, kMax, kMax, 100, {10, 10}, nullptr},
        {"an image with a mask", kImageAndMask, kMax, kMax, 100, {}, masked},
    };
    const auto make = [&](Kind kind, LONG width, LONG height, LONG resizeType, std::uint32_t colour) {
        const PartImage image{u"::Pattern 10x10.png", 0, 0, width, height};
        switch (kind)
        {
        case kFill:
            return LVisualPartDescriptor::CreateFromColorizer(u"fill", Gradient(colour, colour), width,
                                                              height, resizeType, 1.0f, {});
        // The gradient runs from the colour to 0, so its ends differ and the one-colour shortcut
        // cannot apply.
        case kRamp:
            return LVisualPartDescriptor::CreateFromColorizer(u"ramp", Gradient(colour, 0u), width, height,
                                                              resizeType, 1.0f, {});
        case kSolidAlone:
            return LVisualPartDescriptor::CreateFromColorizer(u"solid", Solid(colour), width, height,
                                                              resizeType, 1.0f, {});
        case kTintedMask:
            return LVisualPartDescriptor::CreateFromColorizer(u"mask", Solid(colour), width, height,
                                                              resizeType, 1.0f, image);
        // Serves both kTintedImage and kImageAndMask. They differ in the last argument: an empty
        // PartImage for no mask, or the same image used as its own mask.
        default:
            return LVisualPartDescriptor::CreateFromImage(u"image", image, resizeType, Solid(colour), 1.0f,
                                                          kind == kImageAndMask ? image : PartImage{});
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConstRCPtr<LVisualPartDescriptor> descriptor = make(c.kind, c.width, c.height, 0, kColour);
        ASSERT_TRUE(descriptor);
        // Read after the descriptor exists, so the difference below counts what making the part
        // asked for and nothing from earlier cases.
        const std::uint64_t before = LBitmap::GetPixelsRequested();
        ConstRCPtr<LVisualPart> part;
        EXPECT_EQ(ExceptionText([&] { part = descriptor->GetVisualPart(); }),
                  c.thrown != nullptr ? c.thrown : "nothing thrown");
        EXPECT_EQ(LBitmap::GetPixelsRequested() - before, c.pixels);
        // The part stays null when GetVisualPart threw, which the comparison above has already
        // judged.
        if (!part)
        {
            continue;
        }
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((PointT<LONG>{part->GetWidth(), part->GetHeight()}), c.size);
        if (c.kind == kFill || c.kind == kSolidAlone)
        {
            // The far corner lies well beyond a capped bitmap, for instance at INT_MAX - 1, so the
            // answer cannot be read from a pixel at that place. One row further down is outside
            // the part.
            EXPECT_EQ(part->GetColorAtPoint(PointT<LONG>{c.size.x - 1, c.size.y - 1}), kColour);
            EXPECT_EQ(part->GetColorAtPoint(PointT<LONG>{c.size.x - 1, c.size.y}), kTransparent);
            EXPECT_EQ(part->GetColorAtPoint(PointT<float>{0, 0}, PointT<float>{1, 1}), kColour);
            // Drawn at 1 x 1, one pixel stands for the whole part. A clear fill is the hard case:
            // no opaque pixel would end a search early, and at INT_MAX on both axes a scan would
            // never finish in practice.
            ConstRCPtr<LVisualPart> clear = make(c.kind, c.width, c.height, 0, 0u)->GetVisualPart();
            EXPECT_EQ(clear->GetColorAtPoint(PointT<float>{0, 0}, PointT<float>{1, 1}), kTransparent);
        }
    }

    // Drawn at a size, a window at the drawn origin shows the fill over the rectangle it covers.
    const struct Drawing
    {
        const char* name;
        LONG width;
        LONG height;
        LONG resizeType;
        PointT<LONG> drawn;
        // Given as x, y, width and height. For the 10000 x 6 part centred in 8000 x 20, x starts
        // at -1000 and spans the full width, while y starts at (20 - 6) / 2 = 7, so rows 7 to 12
        // are covered.
        RectT<LONG> covered;
    } drawings[] = {
        {"stretched into less than its bitmap",
         kMax,
         kMax,
         LVisualPartDescriptor::kStretch,
         {40, 20},
         {0, 0, 40, 20}},
        {"long and stretched", kMax, 20, LVisualPartDescriptor::kStretch, {40, 20}, {0, 0, 40, 20}},
        {"tiled", 1, kMax, LVisualPartDescriptor::kTile, {40, 20}, {0, 0, 40, 20}},
        {"stretched beyond its bitmap",
         30000,
         9,
         LVisualPartDescriptor::kStretch,
         {20000, 5},
         {0, 0, 20000, 5}},
        {"centred beyond its bitmap", 10000, 6, LVisualPartDescriptor::kCenter, {8000, 20}, {0, 7, 8000, 6}},
        {"centred and larger than drawn",
         kMax,
         kMax,
         LVisualPartDescriptor::kCenter,
         {8000, 20},
         {0, 0, 8000, 20}},
    };
    // A little larger than the 40 x 20 drawings, so paint that spills past their right or bottom
    // edge shows up. Of the wider drawings just the left 48 columns are looked at.
    constexpr LONG kWindowWidth = 48;
    constexpr LONG kWindowHeight = 24;
    HWND window = CreateWindow(kWindowWidth, kWindowHeight);
    RCPtr<LRenderer> renderer =
        LRenderer::Create(LRenderer::kGdiPlus, {0, 0, kWindowWidth, kWindowHeight}, window);
    ConstRCPtr<LRenderContextInfo> context;
    ASSERT_EQ(renderer->InitRenderContextInfo({0, 0, kWindowWidth, kWindowHeight}, window, false, &context),
              0);
    for (const Drawing& d : drawings)
    {
        SCOPED_TRACE(d.name);
        ConstRCPtr<LVisualPart> part = make(kFill, d.width, d.height, d.resizeType, kColour)->GetVisualPart();
        RectRegion& region = context.GetMutable()->GetUpdateRegion();
        // The context is reused for each drawing, so its update region is set afresh to the whole
        // window before RenderStart.
        region.Clear();
        region.AddRect(RectRegion::Rect{0, 0, kWindowWidth, kWindowHeight});
        ASSERT_EQ(renderer->RenderStart(context), 0);
        // White paints over the previous drawing, so an uncovered pixel has a known value.
        renderer->FillRect({0, 0, kWindowWidth, kWindowHeight}, ColorT<float>(0xFFFFFFFFu), true);
        const RectT<double> drawn{0, 0, static_cast<double>(d.drawn.x), static_cast<double>(d.drawn.y)};
        // Confines the part to the drawn size. A centred part larger than that would otherwise be
        // free to paint beyond it. PopState takes the clip off again before the frame is finished.
        renderer->PushClip(drawn, drawn, nullptr, true);
        EXPECT_EQ(part->Draw(*renderer, {static_cast<float>(d.drawn.x), static_cast<float>(d.drawn.y)}), 0);
        renderer->PopState();
        ASSERT_EQ(renderer->RenderFinish(context), 0);
        int wrong = 0;
        for (LONG y = 0; y < kWindowHeight; ++y)
        {
            for (LONG x = 0; x < kWindowWidth; ++x)
            {
                const bool covered = x >= d.covered.x && x < d.covered.x + d.covered.width &&
                                     y >= d.covered.y && y < d.covered.y + d.covered.height;
                const std::uint32_t expected = covered ? kColour : 0xFFFFFFFFu;
                // The count goes up on a mismatch alone, and the first three are reported, so a
                // drawing that is wrong throughout does not print up to 48 * 24 = 1152 failures.
                if (WindowPixel(window, x, y) != expected && ++wrong <= 3)
                {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex
                                  << WindowPixel(window, x, y) << " expected " << expected;
                }
            }
        }
    }
}

// Bounded each, the bitmaps parts make of their own are bounded together too: a part that would
// take them past the limit is not made, as a part without its image is not, and is reported once;
// it is made when parts have gone. Parts that make no bitmap are made whatever the others hold.
TEST_F(VisualPart, PartsAliveHoldBoundedPixelsTogether)
{
    const auto fill = [](const char16_t* name, LONG size) {
        return LVisualPartDescriptor::CreateFromColorizer(name, Gradient(0xFF102030u, 0xFF102030u), size,
                                                          size, 0, 1.0f, {});
    };
    // The sums below hold only from an empty start; a part still alive from elsewhere would use up
    // some of the room.
    ASSERT_EQ(LVisualPart::GetPixelsHeld(), 0u);
    // Drops earlier debug output, so the text searched below comes from this test.
    sim::DebugOutput::Clear();
    // Each the bound's 4096 x 4096: four fit.
    std::vector<ConstRCPtr<LVisualPartDescriptor>> large;
    std::vector<ConstRCPtr<LVisualPart>> held;
    // Each 20000 x 20000 fill is capped to 4096 * 4096 = 16777216 pixels. Four make 67108864,
    // exactly the limit, which is still allowed; the fifth comes back null.
    for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"})
    {
        large.push_back(fill(name, 20000));
        held.push_back(large.back()->GetVisualPart());
    }
    EXPECT_TRUE(held[3]);
    EXPECT_FALSE(held[4]);
    EXPECT_EQ(LVisualPart::GetPixelsHeld(), LVisualPart::kMaxPixelsHeld);
    // This part would need a mere 100 pixels, but with the total at the limit even that is
    // refused.
    ConstRCPtr<LVisualPartDescriptor> tinted = LVisualPartDescriptor::CreateFromImage(
        u"tinted", {u"::Pattern 10x10.png", 0, 0, 10, 10}, 0, Solid(0xFF000000u), 1.0f, {});
    EXPECT_FALSE(tinted->GetVisualPart());
    // Asks for the refused part a second time, so that a repeated report would show in the text.
    EXPECT_FALSE(large[4]->GetVisualPart());
    const std::string text = sim::DebugOutput::Text();
    const std::string refusal =
        "part \"e\" is not made: the bitmaps of the parts alive hold 67108864 pixels, "
        "and its own would take them past 67108864";
    ASSERT_NE(text.find(refusal), std::string::npos) << text;
    // The first and the last match are the same place, so the refusal was written once although it
    // happened twice.
    EXPECT_EQ(text.find(refusal), text.rfind(refusal));
    EXPECT_NE(text.find("part \"tinted\" is not made"), std::string::npos);
    // A solid colour makes no bitmap, so the full total does not stand in its way.
    EXPECT_TRUE(
        LVisualPartDescriptor::CreateFromColorizer(u"colour", Solid(0xFF000000u), 20000, 20000, 0, 1.0f, {})
            ->GetVisualPart());

    // The pixels are given back with the part, although its descriptor in large is still alive.
    // 50331648 remain held.
    held[0] = nullptr;
    EXPECT_EQ(LVisualPart::GetPixelsHeld(), LVisualPart::kMaxPixelsHeld - 4096 * 4096);
    // A refusal is not remembered: the same descriptor makes its part now that there is room. That
    // fills the total again, so the tinted part is refused once more.
    held[4] = large[4]->GetVisualPart();
    EXPECT_TRUE(held[4]);
    EXPECT_FALSE(tinted->GetVisualPart());
    held.clear();
    // The part is a temporary and is gone at the end of this statement, which is why the total is
    // back to 0 on the next.
    EXPECT_TRUE(tinted->GetVisualPart());
    EXPECT_EQ(LVisualPart::GetPixelsHeld(), 0u);
}

TEST_F(VisualPart, DescriptorCachesItsPartWhileAnyoneHoldsIt)
{
    ConstRCPtr<LVisualPartDescriptor> descriptor =
        LVisualPartDescriptor::CreateFromColorizer(u"fill", Solid(0xFF000000u), 3, 4, 0, 1.0f, {});
    ConstRCPtr<LVisualPart> part = descriptor->GetVisualPart();
    // Compares addresses: while the part is held, the descriptor hands out the same object instead
    // of making another.
    EXPECT_EQ(descriptor->GetVisualPart().Get(), part.Get());
    EXPECT_EQ(descriptor->GetCachedVisualPart().Get(), static_cast<const LRefCountedObject*>(part.Get()));
    // The last look letting go frees the part and empties the cache.
    part = nullptr;
    // The cache alone does not keep the part alive. If it did, an unused part would go on holding
    // its pixels.
    EXPECT_FALSE(descriptor->GetCachedVisualPart());
    // The one reference left is the test's own, so the part has let go of its descriptor.
    EXPECT_EQ(descriptor->GetReferenceCount(), 1);

    // A descriptor dropped while a look still holds its part goes with the part.
    part = descriptor->GetVisualPart();
    // Drops the test's reference while the part lives. The part must keep what it needs from the
    // descriptor, so its colorizer can still be reached; releasing the part afterwards lets both
    // go.
    descriptor = nullptr;
    EXPECT_TRUE(part->GetColorizer());
    part = nullptr;
}
} // namespace
