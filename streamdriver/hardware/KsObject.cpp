/*
 * Gives records zeroed pool memory and frees it under the same tag; operator new is noexcept, so a
 * failed allocation makes new yield null without construction.
 */
#include "streamdriver/hardware/KsObject.h"

#include "streamdriver/hardware/PoolTags.h"

#include <cstring>

void* KsObject::operator new(SIZE_T bytes) noexcept
{
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagKsObject);
    if (memory != nullptr)
    {
        std::memset(memory, 0, bytes);
    }
    return memory;
}

void KsObject::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagKsObject);
}

void KsObject::FreeFromBag(PVOID item)
{
    delete static_cast<KsObject*>(item);
}
