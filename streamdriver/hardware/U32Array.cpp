/*
 * Backs the array with a single tagged pool block, swapped whole on resize and released under the
 * same tag.
 */
#include "streamdriver/hardware/U32Array.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/PoolTags.h"

#include <cstring>

bool U32Array::Resize(ULONG count)
{
    // Leaves the array null and zero-length, so the failure return below needs no cleanup.
    Free();
    const SIZE_T bytes = static_cast<SIZE_T>(count) * sizeof(ULONG);
    ULONG* values = static_cast<ULONG*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagEngine));
    if (values == nullptr)
    {
        return false;
    }
    std::memset(values, 0, bytes);
    Values = values;
    Count = count;
    return true;
}

void U32Array::Free()
{
    if (Values != nullptr)
    {
        ExFreePoolWithTag(Values, kPoolTagEngine);
    }
    // Cleared so that a later Free, such as the destructor's, does not release the block twice.
    Values = nullptr;
    Count = 0;
}
