#pragma once

// Byte buffers whose capacity is a multiple of a granularity and that reallocate only when
// too small or larger than needed by more than a slack. Used by one thread at a time.

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Utilities/Storage/Allocator.h"
#include "ovframework/include/OVResult.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace OV
{
class IBuffer
{
public:
    virtual size_t GetSize() const = 0;
    // Sets the size, discarding the contents when the block changes; answers the size.
    virtual size_t Allocate(size_t bytes) = 0;
    // Sets the size, keeping the contents; answers the size.
    virtual size_t Resize(size_t bytes) = 0;
    // A negative count runs to the end. E_INVALIDARG for a range outside the size.
    virtual OVRESULT FillBytes(std::uint8_t value, size_t offset, std::ptrdiff_t count) = 0;
    // offset in bytes, count in 16-bit words.
    virtual OVRESULT FillWords(std::uint16_t value, size_t offset, std::ptrdiff_t count) = 0;
    virtual size_t GetCapacity() const = 0;
    // Null when no block is allocated.
    virtual void* GetData() const = 0;
    // Resize for a size that keeps growing, as appends do: a block too small grows to at least
    // twice its capacity and a surplus stays, so a run of growths copies each byte a bounded
    // number of times. Answers the size.
    virtual size_t Grow(size_t bytes) = 0;

protected:
    virtual ~IBuffer() = default;
};

template <size_t Granularity, size_t Slack, int Alignment, class TPtr, IAllocator* (*GetAllocator)()>
class BufferT : public virtual IBuffer
{
    static_assert(Granularity > 0);

public:
    // When size < capacity a block of exactly capacity bytes is allocated first.
    explicit BufferT(size_t size = 0, size_t capacity = 0, bool zeroFill = false)
    {
        if (size < capacity)
        {
            SetBlock(GetAllocator()->Allocate(capacity), capacity);
        }
        BufferT::Resize(size);
        if (zeroFill && m_Size > 0)
        {
            std::memset(m_Block, 0, m_Size);
        }
    }

    BufferT(const BufferT&) = delete;
    BufferT& operator=(const BufferT&) = delete;

    ~BufferT() override
    {
        if (m_Block != nullptr)
        {
            GetAllocator()->Free(m_Block);
        }
    }

    size_t GetSize() const override { return m_Size; }
    size_t GetCapacity() const override { return m_Capacity; }
    void* GetData() const override { return m_Block; }
    TPtr GetTypedData() const { return m_Data; }

    size_t Allocate(size_t bytes) override
    {
        if (bytes == 0)
        {
            FreeBlock();
            return 0;
        }
        size_t capacity = RoundUp(bytes);
        if (capacity != m_Capacity || m_Block == nullptr)
        {
            void* block = GetAllocator()->Allocate(capacity);
            if (block == nullptr)
            {
                throw Exception<std::bad_alloc>();
            }
            FreeBlock();
            SetBlock(block, capacity);
        }
        m_Size = bytes;
        return m_Size;
    }

    size_t Resize(size_t bytes) override
    {
        if (m_Block == nullptr)
        {
            return Allocate(bytes);
        }
        const size_t threshold = std::max(Slack, Granularity - 1);
        if (m_Capacity < bytes || m_Capacity - bytes > threshold)
        {
            if (bytes == 0)
            {
                // A zero-byte reallocation is not portable; free instead.
                FreeBlock();
                return 0;
            }
            ReallocateBlock(RoundUp(bytes));
        }
        m_Size = bytes;
        return m_Size;
    }

    size_t Grow(size_t bytes) override
    {
        if (m_Block == nullptr)
        {
            return Allocate(bytes);
        }
        if (m_Capacity < bytes)
        {
            const size_t doubled = m_Capacity <= SIZE_MAX / 2 ? 2 * m_Capacity : bytes;
            ReallocateBlock(RoundUp(std::max(bytes, doubled)));
        }
        m_Size = bytes;
        return m_Size;
    }

    OVRESULT FillBytes(std::uint8_t value, size_t offset, std::ptrdiff_t count) override
    {
        size_t bytes = 0;
        if (!RangeInSize(offset, count, 1, bytes))
        {
            return E_INVALIDARG;
        }
        if (bytes > 0)
        {
            std::memset(static_cast<std::uint8_t*>(m_Block) + offset, value, bytes);
        }
        return 0;
    }

    OVRESULT FillWords(std::uint16_t value, size_t offset, std::ptrdiff_t count) override
    {
        size_t bytes = 0;
        if (!RangeInSize(offset, count, 2, bytes))
        {
            return E_INVALIDARG;
        }
        auto* target = static_cast<std::uint8_t*>(m_Block) + offset;
        for (size_t i = 0; i < bytes; i += 2)
        {
            std::memcpy(target + i, &value, 2);
        }
        return 0;
    }

private:
    static size_t RoundUp(size_t bytes) { return (bytes + Granularity - 1) / Granularity * Granularity; }

    // The byte count of [offset, offset + count units) when it lies within the size.
    bool RangeInSize(size_t offset, std::ptrdiff_t count, size_t unit, size_t& bytes) const
    {
        if (offset > m_Size)
        {
            return false;
        }
        if (count < 0)
        {
            bytes = (m_Size - offset) / unit * unit;
            return true;
        }
        if (static_cast<size_t>(count) > (m_Size - offset) / unit)
        {
            return false;
        }
        bytes = static_cast<size_t>(count) * unit;
        return true;
    }

    // Contents are kept up to the smaller size.
    void ReallocateBlock(size_t capacity)
    {
        void* block = GetAllocator()->Reallocate(m_Block, capacity);
        if (block == nullptr)
        {
            // The old block is still valid and still ours.
            throw Exception<std::bad_alloc>();
        }
        SetBlock(block, capacity);
    }

    void SetBlock(void* block, size_t capacity)
    {
        if (block == nullptr && capacity > 0)
        {
            throw Exception<std::bad_alloc>();
        }
        m_Block = block;
        m_Data = static_cast<TPtr>(block);
        m_Capacity = capacity;
    }

    void FreeBlock()
    {
        if (m_Block != nullptr)
        {
            GetAllocator()->Free(m_Block);
        }
        m_Data = nullptr;
        m_Block = nullptr;
        m_Size = 0;
        m_Capacity = 0;
    }

    TPtr m_Data = nullptr;
    size_t m_Size = 0;
    void* m_Block = nullptr;
    size_t m_Capacity = 0;
};
} // namespace OV
