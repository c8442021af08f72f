#pragma once

// Where frame rings get their storage: ordinary nonpaged pool, or physically contiguous
// memory below 4 GB for the ring that isochronous OUT transfers send from directly. The
// allocators keep no record of what they hand out; the ring keeps storage and handle.
// Called by the ring's owner at PASSIVE_LEVEL or, under its spin locks, at DISPATCH_LEVEL.

#include "kernel/ntddk.h"

class RingAllocator
{
public:
    // Storage of `bytes` bytes (not zeroed) or null; *handle receives the same pointer.
    virtual PVOID Allocate(ULONG bytes, PVOID* handle) = 0;
    virtual void Free(PVOID storage, PVOID handle) = 0;

protected:
    ~RingAllocator() = default;
};

class PoolAllocator final : public RingAllocator
{
public:
    PoolAllocator(ULONG poolType, ULONG poolTag) : m_PoolType(poolType), m_PoolTag(poolTag) {}

    PVOID Allocate(ULONG bytes, PVOID* handle) override;
    void Free(PVOID storage, PVOID handle) override;

private:
    ULONG m_PoolType;
    ULONG m_PoolTag;
};

class ContiguousAllocator final : public RingAllocator
{
public:
    PVOID Allocate(ULONG bytes, PVOID* handle) override;
    void Free(PVOID storage, PVOID handle) override;
};
