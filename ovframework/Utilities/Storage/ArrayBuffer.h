/*
 * Keeps no element count of its own: the count is the buffer's size divided by sizeof(T), so
 * whatever resizes the buffer also changes the count. Insertions and removals shift the tail with
 * memmove and resize through ResizeStorage, which a derived class can override. A resize may move
 * the block, so pointers and references to elements hold only until the next change of size, and
 * the methods here fetch Data() again after one.
 */
#pragma once

// IArray of plain values kept in a byte buffer: elements move as bytes and new ones are
// zero, so T must be trivially copyable. The buffer's granularity is Init elements and its
// slack Slack elements.

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/TypeName.h"
#include "ovframework/Utilities/Storage/Buffer.h"
#include "ovframework/Utilities/Storage/IArray.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace OV
{
template <class T, size_t Init, size_t Slack, int Reserved = 1, int Alignment = 8,
          IAllocator* (*GetAllocator)() = &GetSystemAllocator>
class ArrayBuffer : public IArray<T>
{
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");
    using Storage = BufferT<sizeof(T) * Init, sizeof(T) * Slack, Alignment, T*, GetAllocator>;

public:
    ArrayBuffer() = default;
    ArrayBuffer(const ArrayBuffer&) = delete;
    ArrayBuffer& operator=(const ArrayBuffer&) = delete;

    int GetCount() const override { return static_cast<int>(m_Buffer.GetSize() / sizeof(T)); }

    T& ElementAt(unsigned index) override { return Data()[CheckIndex(index)]; }
    const T& ElementAt(unsigned index) const override { return Data()[CheckIndex(index)]; }

    int Swap(unsigned first, unsigned second) override
    {
        // Both indices are tested before anything moves, so a failed call leaves the array as it
        // was.
        if (first >= Count() || second >= Count())
        {
            return E_INVALIDARG;
        }
        T held;
        std::memcpy(&held, Data() + first, sizeof(T));
        std::memcpy(Data() + first, Data() + second, sizeof(T));
        std::memcpy(Data() + second, &held, sizeof(T));
        return 0;
    }

    int InsertAt(unsigned index, const T& value) override
    {
        // The insert can reallocate the block or shift the element that value refers to, so the
        // copy must come first.
        T copy = value; // value may live in this array's buffer
        int result = InsertEmpty(index, 1);
        if (result < 0)
        {
            return result;
        }
        // InsertEmpty has left a zeroed slot at index; the answer stays its new count, not the
        // index.
        std::memcpy(Data() + index, &copy, sizeof(T));
        return result;
    }

    // A bad index answers E_INVALIDARG and leaves out unchanged.
    int RemoveItem(unsigned index, T& out) override
    {
        if (index >= Count())
        {
            return E_INVALIDARG;
        }
        std::memcpy(&out, Data() + index, sizeof(T));
        return RemoveRange(index, 1);
    }

    // An empty array answers E_FAIL and leaves out unchanged; the test also keeps Count() - 1 from
    // wrapping around.
    int PopBack(T& out) override { return Count() == 0 ? E_FAIL : RemoveItem(Count() - 1, out); }

    int SetCount(unsigned count) override
    {
        // Read before the resize, because Count() follows the buffer's size.
        unsigned old = Count();
        int result = ResizeStorage(count);
        if (count > old)
        {
            // The added bytes may hold values removed earlier or fresh memory, so they are cleared
            // here.
            std::memset(static_cast<void*>(Data() + old), 0, (count - old) * sizeof(T));
        }
        return result;
    }

    int InsertEmpty(unsigned index, unsigned count) override
    {
        unsigned old = Count();
        if (count == 0)
        {
            return static_cast<int>(old);
        }
        if (index > old)
        {
            return E_INVALIDARG;
        }
        if (index == old)
        {
            return SetCount(old + count);
        }
        ResizeStorage(old + count);
        // With 5 elements, index 2 and count 1, elements 2 to 4 move to 3 to 5 and slot 2 is
        // zeroed. The ranges overlap, hence memmove.
        std::memmove(static_cast<void*>(Data() + index + count), Data() + index, (old - index) * sizeof(T));
        std::memset(static_cast<void*>(Data() + index), 0, count * sizeof(T));
        return GetCount();
    }

    int RemoveRange(unsigned index, unsigned count) override
    {
        unsigned old = Count();
        if (count == 0)
        {
            return static_cast<int>(old);
        }
        // Comparing count with old - index avoids the overflow that index + count could have.
        if (index > old || count > old - index)
        {
            return E_INVALIDARG;
        }
        // The tail moves before the shrink, which may cut off or free the bytes it lies in.
        // Removing 2 of 5 elements at index 1 moves elements 3 and 4 to 1 and 2.
        std::memmove(static_cast<void*>(Data() + index), Data() + index + count,
                     (old - index - count) * sizeof(T));
        return ResizeStorage(old - count);
    }

    // Null for an empty array even while the buffer still holds a block.
    const T* GetData() const override { return Count() > 0 ? Data() : nullptr; }
    T* GetData() override { return Count() > 0 ? Data() : nullptr; }

    // The buffer's Resize to count elements; answers the new count.
    virtual int ResizeStorage(unsigned count)
    {
        m_Buffer.Resize(static_cast<size_t>(count) * sizeof(T));
        return GetCount();
    }

    size_t GetCapacityBytes() const { return m_Buffer.GetCapacity(); }

private:
    unsigned Count() const { return static_cast<unsigned>(GetCount()); }
    T* Data() const { return m_Buffer.GetTypedData(); }

    unsigned CheckIndex(unsigned index) const
    {
        if (index >= Count())
        {
            // The instance's own name, less the leading "class ".
            std::string function = TypeName<ArrayBuffer>().substr(6) + "::ElementAt";
            ThrowException<std::out_of_range>(function, "utilities\\Storage/ArrayBuffer", 60);
        }
        return index;
    }

    Storage m_Buffer;
};
} // namespace OV
