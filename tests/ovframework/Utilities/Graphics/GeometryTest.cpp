/*
 * Checks the rounding and limiting that turn floating-point points, sizes and rectangles into
 * integers, floats or bounded doubles. Halves round away from zero throughout. The integer
 * conversions saturate at the int32 limits, while rounding a point in place must leave huge
 * values, infinities and NaN alone. Most tests are tables of a value and its expected result, with
 * a trace that names the failing value.
 */
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{
using namespace OV;

TEST(Geometry, RoundsHalfAwayFromZeroAndSaturates)
{
    struct Case
    {
        double value;
        std::int32_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The .4 values beside each limit round back onto it, while 1e10 and -1e10 are far outside and
    // saturate. NaN has no nearest integer and is expected to give the lowest one.
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {-0.4, 0},
        {0.0, 0},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        {1e10, 2147483647},
        {-2147483648.0, INT32_MIN},
        {-2147483648.4, INT32_MIN},
        {-1e10, INT32_MIN},
        {nan, INT32_MIN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RoundToIntPoint({c.value, -c.value}).x, c.expected);
        // The height goes through the same table as x, so both conversions must treat limits and
        // NaN alike.
        EXPECT_EQ(RoundToIntRect({0, 0, 0, c.value}).height, c.expected);
    }
    EXPECT_EQ(RoundToIntRect({1.5, -1.5, 2.4, 1e12}), (RectT<std::int32_t>{2, -2, 2, 2147483647}));
    EXPECT_EQ(RoundToIntSize({0.5, -0.5}), (PointT<std::int32_t>{1, -1}));
}

TEST(Geometry, PointsRoundEveryValueTheyCanHold)
{
    // Values without a fraction left to round, infinities and NaN stay as they are.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double value;
        double expected;
    } cases[] = {{2.5, 3.0}, {-2.5, -3.0}, {0.49, 0.0}, {1e300, 1e300}, {-1e19, -1e19}, {inf, inf}, {-inf, -inf}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // The second coordinate carries the opposite sign, so each row also checks that rounding
        // is symmetric about zero.
        PointT<double> wide{c.value, -c.value};
        wide.Round();
        EXPECT_EQ(wide, (PointT<double>{c.expected, -c.expected}));
        // Converting a finite double beyond the float range is undefined, so 1e300 skips the float
        // half. Infinities convert exactly and stay in.
        if (std::fabs(c.value) < 1e38 || std::isinf(c.value))
        {
            PointT<float> narrow{static_cast<float>(c.value), 0.0f};
            narrow.Round();
            EXPECT_EQ(static_cast<float>(c.expected), narrow.x);
        }
    }
    PointT<double> undefined{nan, 1.5};
    undefined.Round();
    // NaN is unequal to itself, so it needs isnan, and the other coordinate must still round.
    EXPECT_TRUE(std::isnan(undefined.x));
    EXPECT_EQ(2.0, undefined.y);
    // Both values lie outside int32, so rounding by way of an int32 would change them.
    PointT<float> large{3e9f, -1e30f};
    large.Round();
    EXPECT_EQ((PointT<float>{3e9f, -1e30f}), large);
}

TEST(Geometry, FloatPointsWidenThenRound)
{
    // The first value is 2^31, one more than int32 can hold, so it saturates, while -2^31 fits
    // exactly.
    EXPECT_EQ(RoundPointToLong({2147483648.0f, -2147483648.0f}),
              (PointT<std::int32_t>{2147483647, INT32_MIN}));
    EXPECT_EQ(RoundPointToLong({-1.5f, 0.49f}), (PointT<std::int32_t>{-2, 0}));
}

TEST(Geometry, ClampPointToFloatLimitsToTwoToTheTwentyThree)
{
    // The limit is 2^23 = 8388608, from which floats have no fraction bits left, and 1e7 lies
    // above it.
    EXPECT_EQ(ClampPointToFloat({1e7, -1e7}), (PointT<float>{8388608.0f, -8388608.0f}));
    EXPECT_EQ(ClampPointToFloat({0.1, 2.5}), (PointT<float>{0.1f, 2.5f}));
}

TEST(Geometry, DoublesLimitToTwoToTheFiftyTwoAndRoundEdges)
{
    const double limit = 4503599627370496.0;
    EXPECT_EQ(ClampToDouble(1e300), limit);
    EXPECT_EQ(ClampToDouble(-1e300), -limit);
    // NaN must end at the lower limit here too, so that no NaN passes through.
    EXPECT_EQ(ClampToDouble(std::numeric_limits<double>::quiet_NaN()), -limit);
    EXPECT_EQ(ClampToDouble(std::int64_t{1} << 60), limit);
    EXPECT_EQ(ClampToDouble(std::int64_t{-7}), -7.0);
    EXPECT_EQ(ClampRectToDouble({INT32_MIN, 2, INT32_MAX, -3}),
              (RectT<double>{-2147483648.0, 2.0, 2147483647.0, -3.0}));

    struct Case
    {
        double value;
        double expected;
    };
    // Rounding alone does not limit: 1e17 is above 2^52 and comes back unchanged. Zero compares
    // equal to -0.0, so the sign of a zero result is not checked.
    const Case cases[] = {{50.5, 51}, {-50.5, -51}, {-0.0, 0}, {-2.5, -3},
                          {1e17, 1e17}, {-1e300, -1e300}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RoundHalfAwayFromZero(c.value), c.expected);
    }

    // Far edges round on their own: 0.5 + 10 = 10.5 gives 11, so the width grows to 10.
    RectT<double> rect{0.5, -0.5, 10.0, 2.2};
    RoundEdges(rect);
    // Vertically the top -0.5 gives -1 and the bottom -0.5 + 2.2 = 1.7 gives 2, so the height is
    // 3, where rounding 2.2 by itself would give 2.
    EXPECT_EQ(rect, (RectT<double>{1.0, -1.0, 10.0, 3.0}));
    // Edges out of range are limited, so every rectangle comes out finite.
    const double inf = std::numeric_limits<double>::infinity();
    RectT<double> wild{inf, std::numeric_limits<double>::quiet_NaN(), -inf, 1e300};
    RoundEdges(wild);
    // The far edges are inf - inf and NaN + 1e300, both NaN, so both limit to -2^52. The width is
    // then -limit - limit, and the height is 0 because top and bottom meet.
    EXPECT_EQ(wild, (RectT<double>{limit, -limit, -2 * limit, 0}));
}
} // namespace
