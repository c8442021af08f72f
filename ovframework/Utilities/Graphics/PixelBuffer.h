#pragma once

// Access to a block of pixels: size, row pitch in bytes and the address of a pixel.

#include "common/WinTypes.h"

namespace OV
{
template <class T> class IPixelBuffer
{
public:
    virtual ~IPixelBuffer() = default;

    virtual LONG GetWidth() const = 0;
    virtual LONG GetHeight() const = 0;
    // Bytes from one row to the next.
    virtual LONG GetStride() const = 0;
    virtual const T* GetPixelAddress(LONG x, LONG y) const = 0;
    virtual T* GetPixelAddress(LONG x, LONG y) = 0;
};
} // namespace OV
