#include "ovframework/ControlBase/VisualPart.h"

#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/RecordingRenderer.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{
using namespace OV;

constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kTransparent = 0x00FFFFFFu;

ConstRCPtr<LColorizer> Solid(std::uint32_t argb)
{
    return LColorizer::Create(u"fill", LColorizer::kSolidFill, ColorT<float>(argb), {}, 0, 0, 0, 0);
}

RCPtr<LVisualPart> ColorPart(LONG width, LONG height, LONG resizeType, float alphaModifier)
{
    return new LVisualPart(u"fill", nullptr, width, height, resizeType, Solid(0xFF102030u), alphaModifier,
                           nullptr, nullptr);
}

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
        EXPECT_EQ(ColorPart(64, 64, c.resizeType, c.alphaModifier)->Draw(*renderer, c.size), 0);
        std::vector<std::string> calls = renderer->Texts();
        EXPECT_EQ(calls.empty() ? "" : calls.front(), c.fill);
        EXPECT_LE(calls.size(), 1u);
    }

    RCPtr<LVisualPart> invisible = ColorPart(4, 4, LVisualPartDescriptor::kStretch, 0.0f);
    EXPECT_EQ(invisible->GetColorAtPoint(PointT<LONG>{1, 1}) >> 24, 0u);
    EXPECT_EQ(ColorPart(4, 4, 0, 1.0f)->GetColorAtPoint(PointT<LONG>{3, 3}), 0xFF102030u);
    EXPECT_EQ(ColorPart(4, 4, 0, 1.0f)->GetColorAtPoint(PointT<LONG>{4, 0}), kTransparent);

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
        EXPECT_EQ(part->GetWidth(), 10);
        EXPECT_EQ(part->GetColorAtPoint(c.point, c.drawn), c.color);
    }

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
    ConstRCPtr<LVisualPartDescriptor> descriptor = LVisualPartDescriptor::CreateFromImage(
        u"pattern", {u"::Pattern 10x10.png", 2, 3, 4, 5}, LVisualPartDescriptor::kTile, nullptr, 1.0f, {});
    ConstRCPtr<LVisualPart> part = descriptor->GetVisualPart();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 4);
    EXPECT_EQ(part->GetHeight(), 5);
    EXPECT_EQ(part->GetColorAtPoint(PointT<LONG>{1, 1}), sim::Pattern10(3, 4));
    RCPtr<LRecordingRenderer> renderer = new LRecordingRenderer();
    part->Draw(*renderer, {30, 20});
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

    ConstRCPtr<LVisualPartDescriptor> missing = LVisualPartDescriptor::CreateFromImage(
        u"missing", {u"::missing.png", 0, 0, 2, 2}, 0, Solid(0xFF000000u), 1.0f, {});
    EXPECT_FALSE(missing->GetVisualPart());
}

TEST_F(VisualPart, DescriptorCachesItsPartWhileAnyoneHoldsIt)
{
    ConstRCPtr<LVisualPartDescriptor> descriptor =
        LVisualPartDescriptor::CreateFromColorizer(u"fill", Solid(0xFF000000u), 3, 4, 0, 1.0f, {});
    ConstRCPtr<LVisualPart> part = descriptor->GetVisualPart();
    EXPECT_EQ(descriptor->GetVisualPart().Get(), part.Get());
    EXPECT_EQ(descriptor->GetCachedVisualPart().Get(), static_cast<const LRefCountedObject*>(part.Get()));
    // The last look letting go frees the part and empties the cache.
    part = nullptr;
    EXPECT_FALSE(descriptor->GetCachedVisualPart());
    EXPECT_EQ(descriptor->GetReferenceCount(), 1);

    // A descriptor dropped while a look still holds its part goes with the part.
    part = descriptor->GetVisualPart();
    descriptor = nullptr;
    EXPECT_TRUE(part->GetColorizer());
    part = nullptr;
}
} // namespace
