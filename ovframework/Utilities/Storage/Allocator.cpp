/*
 * Forwards allocation calls to the C heap while adding each requested size to one process-wide
 * counter.
 */
#include "ovframework/Utilities/Storage/Allocator.h"

#include "ovframework/ObjectBase/WorkCounter.h"

#include <cstdlib>

namespace OV
{
namespace
{
WorkCounter g_BytesRequested;

// Called before the heap is asked, so requests that fail are counted too.
void NoteRequest(std::uint64_t bytes)
{
    g_BytesRequested.Add(bytes);
}
} // namespace

void* SystemAllocator::Allocate(size_t bytes)
{
    NoteRequest(bytes);
    return std::malloc(bytes);
}

void* SystemAllocator::AllocateZeroed(size_t count, size_t bytes)
{
    // Widened before multiplying, so the product is not cut off where size_t has 32 bits.
    NoteRequest(std::uint64_t{count} * bytes);
    return std::calloc(count, bytes);
}

// On failure realloc returns null and leaves the old block allocated.
void* SystemAllocator::Reallocate(void* block, size_t bytes)
{
    NoteRequest(bytes);
    return std::realloc(block, bytes);
}

int SystemAllocator::Free(void* block)
{
    std::free(block);
    return 0;
}

std::uint64_t SystemAllocator::GetBytesRequested()
{
    return g_BytesRequested.Get();
}

IAllocator* GetSystemAllocator()
{
    // Never destroyed: buffers released during static destruction still free through it.
    static SystemAllocator* allocator = new SystemAllocator();
    return allocator;
}
} // namespace OV
