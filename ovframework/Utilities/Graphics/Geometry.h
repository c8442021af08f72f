#pragma once

// The one step from double geometry to whole pixels: every coordinate is rounded half away
// from zero and saturated to the signed 32-bit range, NaN going to the minimum. Integer inputs
// become doubles limited to +-2^52, where doubles still hold every whole number.

#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"

#include <cstdint>

namespace OV
{
std::int32_t RoundToInt(double value);

PointT<std::int32_t> RoundToIntPoint(const PointT<double>& point);
// The same rule for a size held as a point.
PointT<std::int32_t> RoundToIntSize(const PointT<double>& size);
RectT<std::int32_t> RoundToIntRect(const RectT<double>& rect);
PointT<std::int32_t> RoundPointToLong(const PointT<float>& point);
// Limits each coordinate to +-2^23, where floats still hold every whole number.
PointT<float> ClampPointToFloat(const PointT<double>& point);

// Limits to +-2^52; NaN goes to the minimum.
double ClampToDouble(double value);
double ClampToDouble(std::int64_t value);
RectT<double> ClampRectToDouble(const RectT<std::int32_t>& rect);
// Half away from zero, staying a double; values beyond 2^52 are whole already and stay.
double RoundHalfAwayFromZero(double value);
// Limits the far edges, then the near edges, to +-2^52 (NaN to the minimum) and rounds them, and
// takes the extents between them: the result is always finite.
void RoundEdges(RectT<double>& rect);
} // namespace OV
