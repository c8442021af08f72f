/*
 * Checks that int32 rectangles saturate when edges are summed, when they are moved and when two
 * are combined. One table holds single rectangles with their expected right and bottom edges, the
 * other holds pairs with their intersection and bounds. Sums that stay in range must come out as
 * ordinary arithmetic.
 */
#include "ovframework/Utilities/Graphics/Rect.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>

namespace
{
using namespace OV;
using Rect = RectT<std::int32_t>;

// Integer rectangles come from skins and callers with any value in any field: every edge sum
// and extent stays at the int32 limits instead of wrapping.
TEST(Rect, IntegerEdgesAndExtentsSaturateAtTheLimits)
{
    // In the last row both sums start at one limit and add the other: INT_MIN + INT_MAX = -1 is in
    // range and must not saturate.
    const struct EdgeCase
    {
        const char* name;
        Rect rect;
        std::int32_t right;
        std::int32_t bottom;
    } edges[] = {
        {"ordinary", {-5, 5, 10, -10}, 5, -5},
        {"just below the limits", {INT_MAX - 5, INT_MIN + 5, 5, -5}, INT_MAX, INT_MIN},
        {"past the top", {INT_MAX - 1, INT_MAX, 5, INT_MAX}, INT_MAX, INT_MAX},
        {"past the bottom", {INT_MIN + 1, INT_MIN, -5, INT_MIN}, INT_MIN, INT_MIN},
        {"from one limit across the range", {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, -1, -1},
    };
    for (const EdgeCase& c : edges)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rect.Right(), c.right);
        EXPECT_EQ(c.rect.Bottom(), c.bottom);
    }
    // Only the position saturates, and the size stays 3 by 4 even though the far edges are then
    // past the limit.
    EXPECT_EQ((Rect{INT_MAX - 2, INT_MIN + 2, 3, 4}.Offset(5, -5)), (Rect{INT_MAX, INT_MIN, 3, 4}));
    EXPECT_EQ((Rect{1, 2, 3, 4}.Offset(-1, -2)), (Rect{0, 0, 3, 4}));

    const struct CombineCase
    {
        const char* name;
        Rect a;
        Rect b;
        // Written even when the two do not meet, as the larger left and top with the possibly
        // negative distance to the smaller right and bottom. For the negative sizes, left 10 and
        // right 5 give -5.
        Rect intersection;
        bool meets;
        // Extents saturate too: in the whole range row the edges run from INT_MIN to INT_MAX - 1,
        // a distance int32 cannot hold, so INT_MAX is expected.
        Rect bounds;
    } combined[] = {
        {"a part near the top inside a huge one",
         {INT_MAX - 10, 0, 100, 4},
         {0, 0, INT_MAX, INT_MAX},
         {INT_MAX - 10, 0, 10, 4},
         true,
         {0, 0, INT_MAX, INT_MAX}},
        {"a rectangle past the top and a small image",
         {INT_MAX, INT_MAX, 5, 5},
         {0, 0, 10, 10},
         {INT_MAX, INT_MAX, 10 - INT_MAX, 10 - INT_MAX},
         false,
         {0, 0, INT_MAX, INT_MAX}},
        {"both edges at opposite limits",
         {INT_MAX, 0, 1, 1},
         {0, 0, INT_MIN, 1},
         {INT_MAX, 0, INT_MIN, 1},
         false,
         {0, 0, INT_MAX, 1}},
        {"the whole range on both axes",
         {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
         {-1, -1, INT_MAX, INT_MAX},
         {-1, -1, 0, 0},
         false,
         {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
        {"negative sizes", {10, 10, -5, -5}, {0, 0, 20, 20}, {10, 10, -5, -5}, false, {0, 0, 20, 20}},
        {"an image cut at its right edge",
         {8, 6, INT_MAX, INT_MAX},
         {0, 0, 10, 10},
         {8, 6, 2, 4},
         true,
         {0, 0, INT_MAX, INT_MAX}},
    };
    for (const CombineCase& c : combined)
    {
        SCOPED_TRACE(c.name);
        Rect out;
        EXPECT_EQ(IntersectRect(out, c.a, c.b), c.meets);
        // Compared before the union below, which writes into the same rectangle.
        EXPECT_EQ(out, c.intersection);
        Rect::Union(out, c.a, c.b);
        EXPECT_EQ(out, c.bounds);
    }
}
} // namespace
