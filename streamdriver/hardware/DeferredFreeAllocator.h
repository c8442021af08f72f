#pragma once

// Passes storage requests on to another allocator but gives storage back to it only below
// DISPATCH_LEVEL: contiguous memory cannot be freed at DISPATCH_LEVEL, while its ring is
// reconfigured under spin locks. Storage freed there is parked until the owner calls Flush at a
// lower IRQL.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/RingAllocator.h"

class DeferredFreeAllocator final : public RingAllocator
{
public:
    explicit DeferredFreeAllocator(RingAllocator* inner);
    // Every parked storage is freed; IRQL <= APC_LEVEL.
    ~DeferredFreeAllocator();
    DeferredFreeAllocator(const DeferredFreeAllocator&) = delete;
    DeferredFreeAllocator& operator=(const DeferredFreeAllocator&) = delete;

    PVOID Allocate(ULONG bytes, PVOID* handle) override;
    void Free(PVOID storage, PVOID handle) override;
    // Frees the parked storage; does nothing above APC_LEVEL.
    void Flush();
    ULONG ParkedCount();

private:
    struct Parked
    {
        PVOID Storage;
        PVOID Handle;
    };
    // Two full reconfigurations of a ring of 32 groups between flushes.
    static constexpr ULONG kParkedSlots = 64;

    RingAllocator* m_Inner;
    Parked m_Parked[kParkedSlots] = {};
    ULONG m_ParkedCount = 0;
    KSPIN_LOCK m_Lock;
};
