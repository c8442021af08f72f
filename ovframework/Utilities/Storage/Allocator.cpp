#include "ovframework/Utilities/Storage/Allocator.h"

#include <cstdlib>

namespace OV
{
void* SystemAllocator::Allocate(size_t bytes)
{
    return std::malloc(bytes);
}

void* SystemAllocator::AllocateZeroed(size_t count, size_t bytes)
{
    return std::calloc(count, bytes);
}

void* SystemAllocator::Reallocate(void* block, size_t bytes)
{
    return std::realloc(block, bytes);
}

int SystemAllocator::Free(void* block)
{
    std::free(block);
    return 0;
}

IAllocator* GetSystemAllocator()
{
    // Never destroyed: buffers released during static destruction still free through it.
    static SystemAllocator* allocator = new SystemAllocator();
    return allocator;
}
} // namespace OV
