/*
 * Puts a std::vector behind an index-based interface that answers bad positions in two ways.
 * Element access throws, and so do RemoveItem and PopBack, which read through it; Swap, the
 * insertions and RemoveRange return E_INVALIDARG and change nothing.
 */
#pragma once

// IArray over a contiguous vector; elements are constructed, copied and destroyed as values.

#include "ovframework/Utilities/Storage/IArray.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace OV
{
template <class T> class Array : public IArray<T>
{
public:
    Array() = default;
    Array(const Array&) = default;
    Array& operator=(const Array&) = default;
    ~Array() override = default;

    int GetCount() const override { return static_cast<int>(m_Items.size()); }

    // A bad index throws the standard vector's range error, as callers expect.
    T& ElementAt(unsigned index) override { return m_Items.at(CheckIndex(index)); }
    const T& ElementAt(unsigned index) const override { return m_Items.at(CheckIndex(index)); }

    int Swap(unsigned first, unsigned second) override
    {
        if (first >= m_Items.size() || second >= m_Items.size())
        {
            return E_INVALIDARG;
        }
        using std::swap;
        // Unqualified, so a swap declared alongside T is preferred to the standard one.
        swap(m_Items[first], m_Items[second]);
        return 0;
    }

    // An index equal to the count appends. The result is the position, not the new count.
    int InsertAt(unsigned index, const T& value) override
    {
        if (index > m_Items.size())
        {
            return E_INVALIDARG;
        }
        m_Items.insert(m_Items.begin() + index, value);
        return static_cast<int>(index);
    }

    int RemoveItem(unsigned index, T& out) override
    {
        // Copied out before the erase destroys it; a bad index throws here, with nothing removed.
        out = ElementAt(index);
        return RemoveRange(index, 1);
    }

    // On an empty array the subtraction wraps to the largest unsigned value, which the index check
    // rejects by throwing.
    int PopBack(T& out) override { return RemoveItem(static_cast<unsigned>(m_Items.size() - 1), out); }

    // Drops elements from the end or adds value-initialised ones.
    int SetCount(unsigned count) override
    {
        m_Items.resize(count);
        return GetCount();
    }

    int InsertEmpty(unsigned index, unsigned count) override
    {
        if (index > m_Items.size())
        {
            return E_INVALIDARG;
        }
        m_Items.insert(m_Items.begin() + index, count, T());
        return GetCount();
    }

    int RemoveRange(unsigned index, unsigned count) override
    {
        // Comparing with the remainder avoids index + count, which could wrap. With 10 elements,
        // index 8 and count 3, 3 > 2 is refused. An index equal to the count is refused even for a
        // count of 0.
        if (index >= m_Items.size() || count > m_Items.size() - index)
        {
            return E_INVALIDARG;
        }
        m_Items.erase(m_Items.begin() + index, m_Items.begin() + index + count);
        return GetCount();
    }

    // Gives a definite nullptr when empty, where the vector's own data() may return either.
    const T* GetData() const override { return m_Items.empty() ? nullptr : m_Items.data(); }
    T* GetData() override { return m_Items.empty() ? nullptr : m_Items.data(); }

    // Same count and every pair equal by the element's operator==.
    bool IsEqual(const Array& other) const { return m_Items == other.m_Items; }

    // Plain access for code that holds the concrete type.
    std::vector<T>& Items() { return m_Items; }
    const std::vector<T>& Items() const { return m_Items; }

private:
    // Runs before the vector's at(), so the exception carries this text instead of the library's.
    size_t CheckIndex(unsigned index) const
    {
        if (index >= m_Items.size())
        {
            throw std::out_of_range("invalid vector<T> subscript");
        }
        return index;
    }

    std::vector<T> m_Items;
};
} // namespace OV
