/*
 * Maps the Windows interlocked calls onto sequentially consistent compiler atomics. Each call
 * first offers the simulated scheduler a switch, so another thread may run just before the atomic
 * step but never in the middle of it.
 */
#pragma once

// Interlocked operations with full barriers, as both the kernel and kernel32 provide them; each is
// a point where seeded interleaving may switch threads.

#include "common/Interleave.h"
#include "common/WinTypes.h"

// Returns the new value, unlike the exchange and add forms below, which return the old one.
inline LONG InterlockedIncrement(LONG volatile* target)
{
    sim::InterleavePoint();
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target)
{
    sim::InterleavePoint();
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    sim::InterleavePoint();
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition: adding 3 to 5 leaves 8 and returns 5.
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value)
{
    sim::InterleavePoint();
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// Returns the earlier bits, so a caller can tell whether it was the one to set a flag.
inline LONG InterlockedOr(LONG volatile* target, LONG value)
{
    sim::InterleavePoint();
    return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    sim::InterleavePoint();
    // On a mismatch the builtin writes the value it found into comparand; on a match comparand
    // already equals it. Either way the old value is returned: target 5 with comparand 3 stays 5
    // and returns 5.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* target)
{
    sim::InterleavePoint();
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value)
{
    sim::InterleavePoint();
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline char InterlockedExchange8(char volatile* target, char value)
{
    sim::InterleavePoint();
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    sim::InterleavePoint();
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand)
{
    sim::InterleavePoint();
    // As in the LONG form, comparand ends up holding the old pointer, so the exchange took place
    // exactly when the result equals the comparand passed in.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
