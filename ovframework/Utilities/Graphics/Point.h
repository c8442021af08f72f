#pragma once

// A point or a size: x and y, or width and height.

#include <limits>

namespace OV
{
template <class T> struct PointT
{
    T x{};
    T y{};

    bool operator==(const PointT&) const = default;

    // Each coordinate to a whole number, half away from zero (floating types only).
    void Round()
    {
        x = RoundHalfAway(x);
        y = RoundHalfAway(y);
    }

private:
    static T RoundHalfAway(T value)
    {
        // From 2^(mantissa bits) on every value is whole; these, the infinities and NaN stay as
        // they are, since converting them to an integer is undefined.
        constexpr T kWhole = static_cast<T>(1LL << (std::numeric_limits<T>::digits - 1));
        if (!(value > -kWhole && value < kWhole))
        {
            return value;
        }
        // Truncation towards zero after the half step, done in the value's own type.
        T shifted = value >= T(0) ? value + T(0.5) : value - T(0.5);
        return static_cast<T>(static_cast<long long>(shifted));
    }
};
} // namespace OV
