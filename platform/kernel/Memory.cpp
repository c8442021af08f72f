// Pool, contiguous memory, MDLs and probing of user buffers.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"

#include <cstdlib>

namespace
{

// Bit 0 marks a paged type: PagedPool (1) and PagedPoolCacheAligned (5) have it,
// NonPagedPoolCacheAligned (4) and NonPagedPoolNx (512) do not. ExAllocatePoolWithTag picks its
// IRQL limit by this test.
bool IsPaged(POOL_TYPE type)
{
    return (type & 1) != 0;
}

} // namespace

extern "C"
{

    PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
    {
        sim::RequireIrql(IsPaged(poolType) ? APC_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag");
        return sim::CurrentKernel().GetPool().Allocate(static_cast<ULONG>(poolType), numberOfBytes, tag);
    }

    PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes)
    {
        // Tags read low byte first, so 0x656E6F4E is stored as 4E 6F 6E 65.
        return ExAllocatePoolWithTag(poolType, numberOfBytes, 0x656E6F4E); // "None"
    }

    void ExFreePoolWithTag(PVOID p, ULONG tag)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "ExFreePoolWithTag");
        sim::CurrentKernel().GetPool().Free(p, tag, false, "ExFreePoolWithTag");
    }

    void ExFreePool(PVOID p)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "ExFreePool");
        sim::CurrentKernel().GetPool().Free(p, 0, false, "ExFreePool");
    }

    void ExRaiseStatus(NTSTATUS status)
    {
        throw RaisedStatus(status);
    }

    // A zero length passes whatever the address is. The alignment argument is ignored, so a
    // misaligned buffer is not rejected.
    void ProbeForRead(const volatile void* address, SIZE_T length, ULONG)
    {
        if (length != 0 &&
            !sim::CurrentKernel().GetUserMemory().Contains(const_cast<const void*>(address), length, false))
        {
            throw RaisedStatus(STATUS_ACCESS_VIOLATION);
        }
    }

    void ProbeForWrite(volatile void* address, SIZE_T length, ULONG)
    {
        // Differs from ProbeForRead only in passing true, which asks for a writable range.
        if (length != 0 &&
            !sim::CurrentKernel().GetUserMemory().Contains(const_cast<void*>(address), length, true))
        {
            throw RaisedStatus(STATUS_ACCESS_VIOLATION);
        }
    }

    // The address limits and the caching type are ignored; only the size counts, and the block is
    // aligned to PAGE_SIZE. It comes from the same pool object as tagged memory, under the
    // kContiguous type and tag 0.
    PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T numberOfBytes, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS,
                                                 PHYSICAL_ADDRESS, MEMORY_CACHING_TYPE)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "MmAllocateContiguousMemorySpecifyCache");
        return sim::CurrentKernel().GetPool().Allocate(sim::Pool::kContiguous, numberOfBytes, 0, PAGE_SIZE);
    }

    void MmFreeContiguousMemory(PVOID baseAddress)
    {
        // Stricter than the allocation, which is allowed up to DISPATCH_LEVEL.
        sim::RequireIrql(APC_LEVEL, "MmFreeContiguousMemory");
        // The true flag pairs with kContiguous; both ExFreePool forms pass false.
        sim::CurrentKernel().GetPool().Free(baseAddress, 0, true, "MmFreeContiguousMemory");
    }

    PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP irp)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoAllocateMdl");
        // Zeroed memory matters: MdlFlags must start at 0, since the lock, map and unlock routines
        // decide by its bits.
        auto* mdl = static_cast<PMDL>(std::calloc(1, sizeof(MDL)));
        if (mdl == nullptr)
        {
            return nullptr;
        }
        sim::CurrentKernel().Track(mdl, sim::Kernel::Allocation::Mdl);
        mdl->Size = static_cast<CSHORT>(sizeof(MDL));
        // The address is split into page base and offset: 0x12345 gives StartVa 0x12000 and
        // ByteOffset 0x345. MmGetMdlVirtualAddress adds them up again.
        mdl->StartVa = PAGE_ALIGN(virtualAddress);
        mdl->ByteOffset = BYTE_OFFSET(virtualAddress);
        mdl->ByteCount = length;
        // An IRP that already has an MDL keeps it; the new one is then only returned, not linked
        // to the IRP.
        if (irp != nullptr && irp->MdlAddress == nullptr)
        {
            irp->MdlAddress = mdl;
        }
        return mdl;
    }

    void IoFreeMdl(PMDL mdl)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "IoFreeMdl");
        // Untracked before the free, as the address may be handed out again as soon as it is
        // released.
        sim::CurrentKernel().Untrack(mdl);
        std::free(mdl);
    }

    void MmBuildMdlForNonPagedPool(PMDL mdl)
    {
        // The buffer serves as its own system mapping. The flag lets MmMapLockedPagesSpecifyCache
        // accept the MDL without a lock and makes MmUnlockPages keep the address.
        mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
        mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    }

    void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation)
    {
        sim::RequireIrql(APC_LEVEL, "MmProbeAndLockPages");
        if ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0)
        {
            sim::VerifierFail(sim::kVerifierMdlMisuse, "MmProbeAndLockPages of an MDL that is already locked",
                              reinterpret_cast<ULONG_PTR>(mdl));
        }
        // Only user-mode requests are checked against the user address space. Any operation but
        // IoReadAccess needs a writable range. The throw comes before the locked flag is set, so
        // after a failure the MDL is still unlocked and must not be passed to MmUnlockPages.
        if (accessMode == UserMode &&
            !sim::CurrentKernel().GetUserMemory().Contains(MmGetMdlVirtualAddress(mdl), mdl->ByteCount,
                                                           operation != IoReadAccess))
        {
            throw RaisedStatus(STATUS_ACCESS_VIOLATION);
        }
        mdl->MdlFlags |= MDL_PAGES_LOCKED;
        mdl->LockMode = accessMode;
    }

    void MmUnlockPages(PMDL mdl)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "MmUnlockPages");
        if ((mdl->MdlFlags & MDL_PAGES_LOCKED) == 0)
        {
            sim::VerifierFail(sim::kVerifierMdlMisuse, "MmUnlockPages of an MDL that is not locked",
                              reinterpret_cast<ULONG_PTR>(mdl));
        }
        // Unlocking also ends a mapping, so a caller need not unmap first. The address is cleared
        // except for nonpaged pool, where MmBuildMdlForNonPagedPool set it.
        mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
        if ((mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) == 0)
        {
            mdl->MappedSystemVa = nullptr;
        }
    }

    PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID,
                                       ULONG, ULONG)
    {
        // Mapping for user mode is limited to APC_LEVEL, for kernel mode to DISPATCH_LEVEL.
        sim::RequireIrql(accessMode == KernelMode ? DISPATCH_LEVEL : APC_LEVEL,
                         "MmMapLockedPagesSpecifyCache");
        // Either flag is enough: pages locked by MmProbeAndLockPages, or a nonpaged source that
        // needs no lock.
        if ((mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) == 0)
        {
            sim::VerifierFail(sim::kVerifierMdlMisuse,
                              "MmMapLockedPagesSpecifyCache of an MDL whose pages are not locked",
                              reinterpret_cast<ULONG_PTR>(mdl));
        }
        // One address space: the system mapping is the buffer itself.
        mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        return mdl->MappedSystemVa;
    }

    void MmUnmapLockedPages(PVOID, PMDL mdl)
    {
        // Only the flag changes, as the mapping is the buffer itself. MappedSystemVa keeps its
        // value until MmUnlockPages clears it.
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    }
}
