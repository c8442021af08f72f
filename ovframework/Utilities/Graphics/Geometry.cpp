#include "ovframework/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <cmath>

namespace OV
{
std::int32_t RoundToInt(double value)
{
    // Written so that NaN fails the first test.
    if (!(value >= -2147483648.0))
    {
        return INT32_MIN;
    }
    if (value > 2147483647.0)
    {
        return INT32_MAX;
    }
    // The half step stays within (-2^31 - 1, 2^31), so truncation is always representable.
    return static_cast<std::int32_t>(value < 0 ? value - 0.5 : value + 0.5);
}

PointT<std::int32_t> RoundToIntPoint(const PointT<double>& point)
{
    return {RoundToInt(point.x), RoundToInt(point.y)};
}

PointT<std::int32_t> RoundToIntSize(const PointT<double>& size)
{
    return RoundToIntPoint(size);
}

RectT<std::int32_t> RoundToIntRect(const RectT<double>& rect)
{
    return {RoundToInt(rect.x), RoundToInt(rect.y), RoundToInt(rect.width), RoundToInt(rect.height)};
}

PointT<std::int32_t> RoundPointToLong(const PointT<float>& point)
{
    return {RoundToInt(static_cast<double>(point.x)), RoundToInt(static_cast<double>(point.y))};
}

PointT<float> ClampPointToFloat(const PointT<double>& point)
{
    constexpr double kLimit = 8388608.0;
    return {static_cast<float>(std::clamp(point.x, -kLimit, kLimit)),
            static_cast<float>(std::clamp(point.y, -kLimit, kLimit))};
}

namespace
{
constexpr double kDoubleLimit = 4503599627370496.0;
} // namespace

double ClampToDouble(double value)
{
    if (!(value >= -kDoubleLimit))
    {
        return -kDoubleLimit;
    }
    return value > kDoubleLimit ? kDoubleLimit : value;
}

double ClampToDouble(std::int64_t value)
{
    constexpr std::int64_t kLimit = 4503599627370496;
    return static_cast<double>(std::clamp(value, -kLimit, kLimit));
}

RectT<double> ClampRectToDouble(const RectT<std::int32_t>& rect)
{
    return {ClampToDouble(static_cast<std::int64_t>(rect.x)), ClampToDouble(static_cast<std::int64_t>(rect.y)),
            ClampToDouble(static_cast<std::int64_t>(rect.width)),
            ClampToDouble(static_cast<std::int64_t>(rect.height))};
}

double RoundHalfAwayFromZero(double value)
{
    // NaN and values this large have no fraction left to round (and would not fit the integer).
    if (!(std::fabs(value) < kDoubleLimit))
    {
        return value;
    }
    // A negative zero counts as negative.
    const bool negative = std::signbit(value);
    return static_cast<double>(static_cast<std::int64_t>(negative ? value - 0.5 : value + 0.5));
}

void RoundEdges(RectT<double>& rect)
{
    // Layout multiplies skin factors along a chain of controls: edges that left the range of
    // whole doubles (or are no number at all) are limited first, so a placement stays finite.
    const double right = RoundHalfAwayFromZero(ClampToDouble(rect.x + rect.width));
    const double bottom = RoundHalfAwayFromZero(ClampToDouble(rect.y + rect.height));
    rect.x = RoundHalfAwayFromZero(ClampToDouble(rect.x));
    rect.y = RoundHalfAwayFromZero(ClampToDouble(rect.y));
    rect.width = right - rect.x;
    rect.height = bottom - rect.y;
}
} // namespace OV
