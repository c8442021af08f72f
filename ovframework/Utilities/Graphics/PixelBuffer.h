#pragma once

// Access to a block of pixels: size, row pitch in bytes and the address of a pixel, and the
// buffer-backed implementation in which glyph bitmaps and glyph atlases are held.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/include/OVResult.h"

#include <cstring>
#include <vector>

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

template <class T> class LPixelBuffer : public IPixelBuffer<T>, public virtual LRefCountedObject
{
public:
    // With pixels: height x stride bytes copied from them. Without: zero-filled, and a stride of
    // 0 becomes the row's bytes rounded up to a multiple of 16.
    LPixelBuffer(LONG width, LONG height, LONG stride, const void* pixels)
        : m_Width(width < 0 ? 0 : width), m_Height(height < 0 ? 0 : height), m_Stride(stride)
    {
        if (pixels == nullptr && m_Stride <= 0)
        {
            m_Stride = static_cast<LONG>((m_Width * sizeof(T) + 15) & ~static_cast<size_t>(15));
        }
        if (m_Stride < 0)
        {
            m_Stride = 0;
        }
        m_Bytes.assign(static_cast<size_t>(m_Height) * static_cast<size_t>(m_Stride), 0);
        if (pixels != nullptr && !m_Bytes.empty())
        {
            std::memcpy(m_Bytes.data(), pixels, m_Bytes.size());
        }
    }

    LONG GetWidth() const override { return m_Width; }
    LONG GetHeight() const override { return m_Height; }
    LONG GetStride() const override { return m_Stride; }
    const T* GetPixelAddress(LONG x, LONG y) const override
    {
        return reinterpret_cast<const T*>(m_Bytes.data() + Offset(x, y));
    }
    T* GetPixelAddress(LONG x, LONG y) override
    {
        return reinterpret_cast<T*>(m_Bytes.data() + Offset(x, y));
    }

    // Keeps the rows that remain, zero-fills added ones. E_FAIL when a non-zero height is left
    // without storage (a buffer of stride 0); the height is set either way.
    OVRESULT SetHeight(LONG rows)
    {
        if (rows < 0)
        {
            rows = 0;
        }
        m_Bytes.resize(static_cast<size_t>(rows) * static_cast<size_t>(m_Stride), 0);
        m_Height = rows;
        return rows != 0 && m_Bytes.empty() ? E_FAIL : 0;
    }

private:
    size_t Offset(LONG x, LONG y) const
    {
        return static_cast<size_t>(y) * static_cast<size_t>(m_Stride) + static_cast<size_t>(x) * sizeof(T);
    }

    LONG m_Width;
    LONG m_Height;
    LONG m_Stride;
    std::vector<unsigned char> m_Bytes;
};
} // namespace OV
