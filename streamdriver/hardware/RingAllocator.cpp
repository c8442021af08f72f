/*
 * Obtains and frees ring storage from tagged pool or from cached contiguous memory, where the
 * storage pointer alone is enough to free a block and the handle merely repeats it.
 */
#include "streamdriver/hardware/RingAllocator.h"

#include "kernel/ntddk.h"

PVOID PoolAllocator::Allocate(ULONG bytes, PVOID* handle)
{
    PVOID storage = ExAllocatePoolWithTag(static_cast<POOL_TYPE>(m_PoolType), bytes, m_PoolTag);
    *handle = storage;
    return storage;
}

void PoolAllocator::Free(PVOID storage, PVOID handle)
{
    UNREFERENCED_PARAMETER(handle);
    // The tag has to be the one given at allocation, so storage goes back through an allocator
    // with the same tag.
    ExFreePoolWithTag(storage, m_PoolTag);
}

PVOID ContiguousAllocator::Allocate(ULONG bytes, PVOID* handle)
{
    PHYSICAL_ADDRESS lowest;
    PHYSICAL_ADDRESS highest;
    PHYSICAL_ADDRESS boundary;
    lowest.QuadPart = 0;
    highest.QuadPart = 0xFFFFFFFF;
    // Zero sets no boundary that the memory must not cross.
    boundary.QuadPart = 0;
    PVOID storage = MmAllocateContiguousMemorySpecifyCache(bytes, lowest, highest, boundary, MmCached);
    *handle = storage;
    return storage;
}

void ContiguousAllocator::Free(PVOID storage, PVOID handle)
{
    UNREFERENCED_PARAMETER(handle);
    MmFreeContiguousMemory(storage);
}
