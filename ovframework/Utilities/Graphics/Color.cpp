/*
 * Converts colours between float channels, packed 32-bit values and hex text. Text is first
 * gathered into a packed value, which FromARGB then spreads over the channels; PackChannel limits
 * and rounds each channel on the way back.
 */
#include "ovframework/Utilities/Graphics/Color.h"

#include <cstring>

namespace OV
{
namespace
{
constexpr float kByteScale = 1.0f / 255.0f;

std::uint32_t PackChannel(float channel)
{
    float scaled = channel * 255.0f;
    // NaN fails both tests and packs as 0.
    if (!(scaled > 0.0f))
    {
        return 0;
    }
    if (scaled >= 255.0f)
    {
        return 255;
    }
    // Adding 0.5 before truncation rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<std::uint32_t>(scaled + 0.5f);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}
} // namespace

template <class T> void ColorT<T>::FromARGB(std::uint32_t argb)
{
    a = static_cast<T>((argb >> 24) & 0xFF) * T(kByteScale);
    r = static_cast<T>((argb >> 16) & 0xFF) * T(kByteScale);
    g = static_cast<T>((argb >> 8) & 0xFF) * T(kByteScale);
    b = static_cast<T>(argb & 0xFF) * T(kByteScale);
}

template <class T> void ColorT<T>::FromText(const char* text)
{
    if (text == nullptr)
    {
        return;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        text += 2;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 8 && HexDigit(text[i]) >= 0; ++i)
    {
        value = value << 4 | static_cast<std::uint32_t>(HexDigit(text[i]));
    }
    // The length counts the text after any "0x" prefix, so "0x80" takes the first case and sets
    // alpha to 128 / 255.
    switch (std::strlen(text))
    {
    case 2:
        a = static_cast<T>(value & 0xFF) * T(kByteScale);
        break;
    case 6: {
        // Six digits leave the top byte 0, which FromARGB would store as alpha, so the old alpha
        // is saved and put back.
        T alpha = a;
        FromARGB(value);
        a = alpha;
        break;
    }
    case 8:
        FromARGB(value);
        break;
    default:
        break;
    }
}

template <class T> std::uint32_t ColorT<T>::ToARGB() const
{
    return PackChannel(static_cast<float>(a)) << 24 | PackChannel(static_cast<float>(r)) << 16 |
           PackChannel(static_cast<float>(g)) << 8 | PackChannel(static_cast<float>(b));
}

// The member bodies are visible only here, so other files link against this float instantiation.
template struct ColorT<float>;
} // namespace OV
