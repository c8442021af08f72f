#pragma once

// Positions in a ring of `capacity` frames. They move on by a little with every packet, so the
// common cases take a comparison instead of a division.

#include "kernel/ntddk.h"

// sum modulo the capacity, for a sum below twice the capacity.
inline ULONG Wrap(ULONGLONG sum, ULONG capacity)
{
    return static_cast<ULONG>(sum >= capacity ? sum - capacity : sum);
}

inline ULONG Within(ULONG position, ULONG capacity)
{
    return position < capacity ? position : position % capacity;
}

// (position + frames) modulo the capacity.
inline ULONG Advance(ULONG position, ULONG frames, ULONG capacity)
{
    const ULONGLONG sum = static_cast<ULONGLONG>(position) + frames;
    if (sum < capacity)
    {
        return static_cast<ULONG>(sum);
    }
    return sum - capacity < capacity ? static_cast<ULONG>(sum - capacity) : static_cast<ULONG>(sum % capacity);
}

// value modulo the capacity, never negative.
inline ULONG RingPosition(LONGLONG value, ULONG capacity)
{
    if (value >= 0 && value < capacity)
    {
        return static_cast<ULONG>(value);
    }
    if (value >= capacity && value - capacity < capacity)
    {
        return static_cast<ULONG>(value - capacity);
    }
    return static_cast<ULONG>((value % capacity + capacity) % capacity);
}
