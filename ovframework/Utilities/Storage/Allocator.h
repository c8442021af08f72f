#pragma once

// The allocation interface of buffers and containers, and the process-wide allocator over
// the run-time library's heap.

#include <cstddef>
#include <cstdint>

namespace OV
{
class IAllocator
{
public:
    virtual void* Allocate(size_t bytes) = 0;
    virtual void* AllocateZeroed(size_t count, size_t bytes) = 0;
    // Keeps the contents up to the smaller size.
    virtual void* Reallocate(void* block, size_t bytes) = 0;
    // Always answers 0.
    virtual int Free(void* block) = 0;

protected:
    ~IAllocator() = default;
};

class SystemAllocator final : public IAllocator
{
public:
    void* Allocate(size_t bytes) override;
    void* AllocateZeroed(size_t count, size_t bytes) override;
    void* Reallocate(void* block, size_t bytes) override;
    int Free(void* block) override;

    // Bytes asked of the heap through every SystemAllocator so far, a reallocation counting its
    // new size: a statistic that shows how the cost of building buffers grows with what they hold.
    static std::uint64_t GetBytesRequested();
};

// The one SystemAllocator of the process, created on the first call.
IAllocator* GetSystemAllocator();
} // namespace OV
