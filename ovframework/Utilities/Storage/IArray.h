#pragma once

// The framework's one array interface. Results that can fail are signed: a count or an
// index on success, a negative result code on failure. Arrays are not locked; their users
// lock around them.

#include "ovframework/include/OVResult.h"

#include <cstddef>
#include <cstdint>

namespace OV
{
template <class T> class IArray;

template <class T> class IIterable
{
};

template <class T> class IIterableModifiable
{
};

// Position within an array and the direction of travel; stepping asks the array, which
// keeps the position within [BeforeFirstPtr, EndPtr].
template <class T> struct ArrayIterator
{
    IArray<T>* array;
    T* position;
    int step;

    T& operator*() const { return array->ValueAt(*this); }
    T* operator->() const { return position; }
    ArrayIterator& operator++()
    {
        position = array->Advance(position, step);
        return *this;
    }
    bool operator==(const ArrayIterator& other) const { return position == other.position; }
};

template <class T> class IArray : public IIterableModifiable<T>, public IIterable<T>
{
public:
    using Iterator = ArrayIterator<T>;

    virtual ~IArray() = default;

    virtual int GetCount() const = 0;
    virtual int GetMaxCount() const { return 2147483647; }

    Iterator Begin() const { return {Self(), FirstPtr(), 1}; }
    Iterator End() const { return {Self(), EndPtr(), 1}; }
    Iterator RBegin() const { return {Self(), LastPtr(), -1}; }
    Iterator REnd() const { return {Self(), BeforeFirstPtr(), -1}; }

    virtual T& ValueAt(const Iterator& it) { return *it.position; }
    virtual const T& ValueAt(const Iterator& it) const { return const_cast<IArray*>(this)->ValueAt(it); }

    virtual T& ElementAt(unsigned index) = 0;
    virtual const T& ElementAt(unsigned index) const = 0;
    virtual int Swap(unsigned first, unsigned second) = 0;

    virtual T* Advance(T* position, int n) const
    {
        auto target = reinterpret_cast<std::uintptr_t>(position) + static_cast<std::uintptr_t>(n) * sizeof(T);
        auto before = reinterpret_cast<std::uintptr_t>(BeforeFirstPtr());
        auto end = reinterpret_cast<std::uintptr_t>(EndPtr());
        if (target <= before)
        {
            return BeforeFirstPtr();
        }
        return target < end ? reinterpret_cast<T*>(target) : EndPtr();
    }

    // Element addresses; all null when the array is empty. BeforeFirstPtr and EndPtr are
    // bounds only, never read.
    virtual T* FirstPtr() const { return GetCount() > 0 ? const_cast<T*>(GetData()) : nullptr; }
    virtual T* EndPtr() const { return GetCount() > 0 ? const_cast<T*>(GetData()) + GetCount() : nullptr; }
    virtual T* LastPtr() const
    {
        return GetCount() > 0 ? const_cast<T*>(GetData()) + GetCount() - 1 : nullptr;
    }
    virtual T* BeforeFirstPtr() const
    {
        return GetCount() > 0 ? reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(GetData()) - sizeof(T))
                              : nullptr;
    }

    virtual int Clear() { return SetCount(0) == 0 ? 0 : E_FAIL; }
    virtual int InsertAt(unsigned index, const T& value) = 0;
    virtual int RemoveItem(unsigned index, T& out) = 0;
    virtual int AppendFrom(const IArray& other) { return AppendElements(other); }
    virtual int PushBack(const T& value) { return InsertAt(static_cast<unsigned>(GetCount()), value); }
    virtual int PopBack(T& out) = 0;
    virtual int AssignFrom(const IArray& other)
    {
        SetCount(0);
        return AppendFrom(other);
    }
    virtual int SetCount(unsigned count) = 0;
    virtual int InsertEmpty(unsigned index, unsigned count) = 0;
    virtual int RemoveRange(unsigned index, unsigned count) = 0;
    virtual const T* GetData() const = 0;
    virtual T* GetData() = 0;
    virtual int AppendAll(const IArray& other) { return AppendElements(other); }

    // RemoveRange(index, 1): the new count, or E_INVALIDARG for an index at or past the count.
    int RemoveAt(unsigned index) { return RemoveRange(index, 1); }
    // The first element equal to value, or -1.
    int IndexOf(const T& value) const
    {
        int count = GetCount();
        const T* data = GetData();
        for (int i = 0; i < count; ++i)
        {
            if (data[i] == value)
            {
                return i;
            }
        }
        return -1;
    }

protected:
    // Grows by the other's count, then copies its elements in its order; works when other
    // is this array.
    int AppendElements(const IArray& other)
    {
        int oldCount = GetCount();
        int added = other.GetCount();
        long long wanted = static_cast<long long>(oldCount) + added;
        if (added <= 0 || wanted > GetMaxCount())
        {
            return added <= 0 ? oldCount : E_INVALIDARG;
        }
        int newCount = static_cast<int>(wanted);
        if (SetCount(static_cast<unsigned>(newCount)) != newCount)
        {
            return E_FAIL;
        }
        for (int i = 0; i < added; ++i)
        {
            ElementAt(static_cast<unsigned>(oldCount + i)) = other.ElementAt(static_cast<unsigned>(i));
        }
        return newCount;
    }

private:
    IArray* Self() const { return const_cast<IArray*>(this); }
};
} // namespace OV
