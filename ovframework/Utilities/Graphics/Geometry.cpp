#include "ovframework/Utilities/Graphics/Geometry.h"

#include <algorithm>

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
} // namespace OV
