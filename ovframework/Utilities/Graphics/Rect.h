#pragma once

// A rectangle as x, y, width and height. With integer fields every sum and difference of edges
// saturates at the type's limits: skins and callers may put any value in any field, negative
// extents included, and an edge past the range stays at its end.

#include <cmath>
#include <limits>
#include <type_traits>

namespace OV
{
namespace RectDetail
{
template <class T> T Add(T a, T b)
{
    if constexpr (std::is_integral_v<T>)
    {
        T sum{};
        if (__builtin_add_overflow(a, b, &sum))
        {
            return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        }
        return sum;
    }
    else
    {
        return a + b;
    }
}

template <class T> T Subtract(T a, T b)
{
    if constexpr (std::is_integral_v<T>)
    {
        T difference{};
        if (__builtin_sub_overflow(a, b, &difference))
        {
            return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        }
        return difference;
    }
    else
    {
        return a - b;
    }
}
} // namespace RectDetail

template <class T> struct RectT
{
    T x{};
    T y{};
    T width{};
    T height{};

    bool operator==(const RectT&) const = default;

    T Right() const { return RectDetail::Add(x, width); }
    T Bottom() const { return RectDetail::Add(y, height); }

    // The same extents with x and y moved by dx and dy.
    RectT Offset(T dx, T dy) const { return {RectDetail::Add(x, dx), RectDetail::Add(y, dy), width, height}; }

    // out = the bounding rectangle of a and b (a's edge on a tie); true when both extents
    // exceed 2^-23. out may be a or b.
    static bool Union(RectT& out, const RectT& a, const RectT& b)
    {
        T left = b.x < a.x ? b.x : a.x;
        T top = b.y < a.y ? b.y : a.y;
        T right = b.Right() > a.Right() ? b.Right() : a.Right();
        T bottom = b.Bottom() > a.Bottom() ? b.Bottom() : a.Bottom();
        out = {left, top, RectDetail::Subtract(right, left), RectDetail::Subtract(bottom, top)};
        return out.width > T(1.1920929e-7) && out.height > T(1.1920929e-7);
    }

    // Makes the extents non-negative, then floors each edge, a value within a relative 2^-52
    // below a whole number counting as that number, and recomputes the extents.
    void SnapToPixels() requires std::is_floating_point_v<T>
    {
        if (width < 0)
        {
            x += width;
            width = -width;
        }
        if (height < 0)
        {
            y += height;
            height = -height;
        }
        T left = SnapDown(x);
        T top = SnapDown(y);
        T right = SnapDown(x + width);
        T bottom = SnapDown(y + height);
        *this = {left, top, right - left, bottom - top};
    }

private:
    static T SnapDown(T value)
    {
        T floored = std::floor(value);
        if (value != floored && floored + 1 - value <= std::fabs(value) * T(0x1p-52))
        {
            return floored + 1;
        }
        return floored;
    }
};

// out = (larger x, larger y, smaller right - that x, smaller bottom - that y): extents come out
// negative for rectangles that do not meet. True when both extents are at least one unit
// (integers) or exceed 2^-52 (doubles). out may be a or b.
template <class T> bool IntersectRect(RectT<T>& out, const RectT<T>& a, const RectT<T>& b)
{
    T left = a.x > b.x ? a.x : b.x;
    T top = a.y > b.y ? a.y : b.y;
    T right = a.Right() < b.Right() ? a.Right() : b.Right();
    T bottom = a.Bottom() < b.Bottom() ? a.Bottom() : b.Bottom();
    out = {left, top, RectDetail::Subtract(right, left), RectDetail::Subtract(bottom, top)};
    if constexpr (std::is_integral_v<T>)
    {
        return out.width >= 1 && out.height >= 1;
    }
    else
    {
        return out.width > T(0x1p-52) && out.height > T(0x1p-52);
    }
}
} // namespace OV
