#pragma once

// A point or a size: x and y, or width and height.

namespace OV
{
template <class T> struct PointT
{
    T x{};
    T y{};

    bool operator==(const PointT&) const = default;
};
} // namespace OV
