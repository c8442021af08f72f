#pragma once

// A resizable array of 32-bit values in nonpaged pool: the engine's peak arrays. The owner
// serialises every call (the engine lock).

#include "kernel/ntddk.h"

struct U32Array
{
    ULONG* Values = nullptr;
    ULONG Count = 0;

    U32Array() = default;
    U32Array(const U32Array&) = delete;
    U32Array& operator=(const U32Array&) = delete;
    ~U32Array() { Free(); }

    // Always frees and allocates anew, zero-filled. False (and empty) when out of memory.
    bool Resize(ULONG count);
    void Free();
};
