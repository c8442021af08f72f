/*
 * Checks colours against 32-bit ARGB values and hex text, the handles and changed marks of point
 * and rectangle lists, and the union, intersection and snapping of rectangles. Each test builds
 * its own objects and shares no state with the others. Results are compared exactly, floats
 * included, so a small change in rounding shows up as a failure.
 */
#include "ovframework/Utilities/Graphics/Color.h"

#include "ovframework/Utilities/Graphics/ColorRectList.h"
#include "ovframework/Utilities/Graphics/Polyline.h"
#include "ovframework/Utilities/Graphics/Rect.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;

// The digit count, without an 0x prefix, picks the channels: two set alpha, six set red, green and
// blue, eight set all four. Other lengths leave the colour as it was.
TEST(Color, TextsSetTheChannelsTheirLengthNames)
{
    struct Case
    {
        const char* text;
        std::uint32_t expected;
    };
    // Each starts from 0x40102030.
    const Case cases[] = {
        {"0xFF0000FF", 0xFF0000FF}, {"0X00ffffff", 0x00FFFFFF}, {"80", 0x80102030},
        {"0x123456", 0x40123456},   {"1234567", 0x40102030},    {"0x", 0x40102030},
        {"0xGG0000", 0x40000000},   {"FF00FF00FF", 0x40102030},
    };
    for (const Case& c : cases)
    {
        ColorT<float> color(0x40102030u);
        color.FromText(c.text);
        EXPECT_EQ(color.ToARGB(), c.expected) << c.text;
    }
    ColorT<float> color(0x40102030u);
    color.FromText(nullptr);
    EXPECT_EQ(color.ToARGB(), 0x40102030u);

    ColorT<float> blue;
    blue.FromText("0xFF0000FF");
    EXPECT_EQ(blue, ColorT<float>(0.0f, 0.0f, 1.0f, 1.0f));
    ColorT<float> alphaOnly;
    alphaOnly.FromText("80");
    EXPECT_EQ(alphaOnly.a, 128.0f * (1.0f / 255.0f));
}

TEST(Color, ToARGBRoundsHalfUpAndClamps)
{
    // Out of range channels limit to FF and 00, and 0.5 * 255 = 127.5 rounds up to 128, which is
    // 0x80.
    EXPECT_EQ(ColorT<float>(1.2f, -0.1f, 0.5f, 1.0f).ToARGB(), 0xFFFF0080u);
    EXPECT_EQ(ColorT<float>(0.0f, 0.0f, 0.0f, 0.0f).ToARGB(), 0u);
    EXPECT_EQ(ColorT<float>(0xA1B2C3D4u).ToARGB(), 0xA1B2C3D4u);
}

TEST(GeometryLists, HandlesAreDistinctAndEditsMarkChanged)
{
    PolylineT<float> line;
    PolylineT<float> other;
    EXPECT_NE(line.GetHandle(), other.GetHandle());
    EXPECT_EQ(line.GetHandle() % 16, 0);
    line.ClearChanged();
    line.AddPoint({1.0f, 2.0f});
    EXPECT_TRUE(line.IsChanged());
    PolylineT<float> copy(line);
    EXPECT_NE(copy.GetHandle(), line.GetHandle());
    EXPECT_EQ(copy.GetCount(), 1);

    ColorRectListT<float> list;
    list.ClearChanged();
    list.AddRect({0.0f, 0.0f, 2.0f, 2.0f}, 0xFF00FF00u);
    EXPECT_TRUE(list.IsChanged());
    EXPECT_EQ(list.GetScale(), (PointT<float>{1.0f, 1.0f}));
}

TEST(Rect, UnionIntersectAndSnap)
{
    RectT<float> out;
    EXPECT_TRUE(RectT<float>::Union(out, {0, 0, 1, 1}, {2, 3, 1, 1}));
    EXPECT_EQ(out, (RectT<float>{0, 0, 3, 4}));
    EXPECT_FALSE(RectT<float>::Union(out, {5, 5, 0, 0}, {5, 5, 0, 0}));
    EXPECT_EQ(out.width, 0.0f);

    RectT<double> cut;
    // The overlap is written even when there is none: left is 6 and right is 4, so the width comes
    // out as -2.
    EXPECT_FALSE(IntersectRect<double>(cut, {0, 0, 4, 4}, {6, 1, 2, 2}));
    EXPECT_EQ(cut, (RectT<double>{6, 1, -2, 2}));

    // The negative width is folded first: 2.5 - 1.5 = 1 becomes the left edge and 2.5 the right,
    // which snaps to 2. The top lies a hair under 4 and must not drop to 3.
    RectT<double> snap{2.5, 4.0 - 4e-16, -1.5, 3.2};
    snap.SnapToPixels();
    EXPECT_EQ(snap, (RectT<double>{1, 4, 1, 3}));

    PointT<double> point{2.5, -2.5};
    point.Round();
    EXPECT_EQ(point, (PointT<double>{3, -3}));
}
} // namespace
