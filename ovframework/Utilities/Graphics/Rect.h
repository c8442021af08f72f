#pragma once

// A rectangle as x, y, width and height.

namespace OV
{
template <class T> struct RectT
{
    T x{};
    T y{};
    T width{};
    T height{};

    bool operator==(const RectT&) const = default;
};
} // namespace OV
