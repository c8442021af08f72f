#pragma once

// The framework's colour: four float channels, nominally 0..1, converted from and to the
// packed 0xAARRGGBB form of skins, bitmaps and renderers.

#include <cstdint>

namespace OV
{
template <class T> struct ColorT
{
    T r{};
    T g{};
    T b{};
    T a{};

    ColorT() = default;
    ColorT(T red, T green, T blue, T alpha) : r(red), g(green), b(blue), a(alpha) {}
    explicit ColorT(std::uint32_t argb) { FromARGB(argb); }

    // Bit for bit on all four channels.
    bool operator==(const ColorT&) const = default;

    void FromARGB(std::uint32_t argb);
    // "0x" is optional; 2 hex digits set alpha, 6 red, green and blue, 8 all four; any other
    // length or a null text leaves the colour as it is.
    void FromText(const char* text);
    // Each channel times 255, rounded half away from zero, clamped to 0..255.
    std::uint32_t ToARGB() const;
};

extern template struct ColorT<float>;
} // namespace OV
