#pragma once

// Sorting over the array interface. Sort is an introspective sort (insertion sort for short
// runs, partitioning with a heap-sort fallback when the partitions degrade) and is not
// stable; SortIndecies sorts an index array stably, leaving the source untouched. Both take
// a "less than" comparator.

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Utilities/Storage/IArray.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace OV
{
namespace ArrayUtils
{
namespace Detail
{
// Runs up to this many elements are finished by insertion sort.
constexpr int kInsertionRun = 32;

template <class T, class Less> void InsertionSort(T* first, T* last, Less& less)
{
    for (T* next = first + 1; next < last; ++next)
    {
        T value = std::move(*next);
        T* hole = next;
        for (; hole > first && less(value, *(hole - 1)); --hole)
        {
            *hole = std::move(*(hole - 1));
        }
        *hole = std::move(value);
    }
}

template <class T, class Less> T* Partition(T* first, T* last, Less& less)
{
    using std::swap;
    T* middle = first + (last - first) / 2;
    // The median of the first, middle and last element goes to the front as the pivot.
    if (less(*middle, *first))
    {
        swap(*middle, *first);
    }
    if (less(*(last - 1), *middle))
    {
        swap(*(last - 1), *middle);
        if (less(*middle, *first))
        {
            swap(*middle, *first);
        }
    }
    swap(*first, *middle);
    T* low = first + 1;
    T* high = last;
    for (;;)
    {
        while (less(*low, *first))
        {
            ++low;
        }
        --high;
        while (less(*first, *high))
        {
            --high;
        }
        if (low >= high)
        {
            break;
        }
        swap(*low, *high);
        ++low;
    }
    swap(*first, *high);
    return high;
}

template <class T, class Less> void IntroSort(T* first, T* last, int depth, Less& less)
{
    while (last - first > kInsertionRun)
    {
        if (depth-- == 0)
        {
            std::make_heap(first, last, less);
            std::sort_heap(first, last, less);
            return;
        }
        T* pivot = Partition(first, last, less);
        // Recurse into the smaller side, loop on the larger: the stack stays logarithmic.
        if (pivot - first < last - pivot)
        {
            IntroSort(first, pivot, depth, less);
            first = pivot + 1;
        }
        else
        {
            IntroSort(pivot + 1, last, depth, less);
            last = pivot;
        }
    }
    InsertionSort(first, last, less);
}
} // namespace Detail

template <class T, class Less> void Sort(IArray<T>& array, unsigned first, unsigned count, Less less)
{
    if (count < 2)
    {
        return;
    }
    if (static_cast<std::uint64_t>(first) + count > static_cast<std::uint64_t>(array.GetCount()))
    {
        ThrowException<std::out_of_range>("OV::ArrayUtils::Sort", "utilities\\Storage/ArrayUtils", 255);
    }
    T* begin = array.GetData() + first;
    int depth = 0;
    for (unsigned n = count; n > 1; n >>= 1)
    {
        depth += 2;
    }
    Detail::IntroSort(begin, begin + count, depth, less);
}

// The index array becomes first .. first + count - 1, ordered so that the indexed elements
// of the source ascend; equal elements keep their index order.
template <class T, class Index, class Less>
void SortIndecies(const IArray<T>& source, IArray<Index>& indices, unsigned first, unsigned count, Less less)
{
    if (static_cast<std::uint64_t>(first) + count > static_cast<std::uint64_t>(source.GetCount()))
    {
        ThrowException<std::out_of_range>("OV::ArrayUtils::SortIndecies", "utilities\\Storage/ArrayUtils", 268);
    }
    indices.SetCount(count);
    for (unsigned i = 0; i < count; ++i)
    {
        indices.ElementAt(i) = static_cast<Index>(first + i);
    }
    if (count < 2)
    {
        return;
    }
    const T* elements = source.GetData();
    Index* begin = indices.GetData();
    std::stable_sort(begin, begin + count, [&](Index a, Index b) {
        return less(elements[static_cast<std::size_t>(a)], elements[static_cast<std::size_t>(b)]);
    });
}
} // namespace ArrayUtils
} // namespace OV
