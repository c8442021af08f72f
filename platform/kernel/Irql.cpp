// IRQL and spin locks. A KSPIN_LOCK holds the address of the owning context (0 = free). Only one
// context runs at a time and a holder cannot block, so a lock found held is a self-deadlock.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"

namespace
{

using sim::ExecutionContext;

// The checks fail out of line, so the paths every spin lock takes build no messages.
[[noreturn, gnu::cold, gnu::noinline]] void LowerFailed(const ExecutionContext& context, KIRQL newIrql,
                                                        const char* routine)
{
    if (newIrql > context.Irql)
    {
        sim::VerifierFail(sim::kVerifierBadIrqlTransition, std::string(routine) + " to IRQL " +
                                                               std::to_string(newIrql) + " from the lower " +
                                                               std::to_string(context.Irql));
    }
    // The order of these tests picks the message. Once raising and held spin locks are ruled out,
    // the only cause left from the condition in Lower is a processor context going below
    // DISPATCH_LEVEL.
    if (context.SpinLocksHeld != 0)
    {
        sim::VerifierFail(sim::kVerifierSpinLockWrongIrql,
                          std::string(routine) + " below DISPATCH_LEVEL while a spin lock is held");
    }
    sim::VerifierFail(sim::kVerifierBadIrqlTransition, std::string(routine) + " below DISPATCH_LEVEL in a DPC");
}

// Staying at the same IRQL is allowed. Going below DISPATCH_LEVEL runs the queued DPCs before this
// returns, so a caller can't assume that state shared with a DPC is unchanged afterwards.
inline void Lower(ExecutionContext& context, KIRQL newIrql, const char* routine)
{
    if (newIrql > context.Irql ||
        (newIrql < DISPATCH_LEVEL && (context.SpinLocksHeld != 0 || context.IsProcessor)))
    {
        LowerFailed(context, newIrql, routine);
    }
    // The new level is in force before DPCs are drained.
    context.Irql = newIrql;
    if (newIrql < DISPATCH_LEVEL)
    {
        sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
        if (scheduler.HasQueuedDpcs())
        {
            scheduler.DrainDpcs();
        }
    }
}

[[noreturn, gnu::cold, gnu::noinline]] void TakeFailed(const ExecutionContext& context, PKSPIN_LOCK spinLock,
                                                       const char* routine)
{
    // The first bug check argument after the lock tells the cases apart: 0 when this context
    // already owns it, 1 when another one does. In the second case waiting would be useless, as
    // the owner can't run to release it.
    if (*spinLock == reinterpret_cast<KSPIN_LOCK>(&context))
    {
        sim::RaiseBugCheck(sim::kBugCheckSpinLockAlreadyOwned, reinterpret_cast<ULONG_PTR>(spinLock), 0, 0, 0,
                           std::string(routine) + ": spin lock already owned by this context");
    }
    sim::RaiseBugCheck(sim::kBugCheckSpinLockAlreadyOwned, reinterpret_cast<ULONG_PTR>(spinLock), 1, 0, 0,
                       std::string(routine) + ": spin lock held by a context that is not running");
}

// Leaves the IRQL to its callers, which have to be at DISPATCH_LEVEL by now. The count it raises
// is what makes Lower refuse to go below that level while a lock is held.
inline void Take(ExecutionContext& context, PKSPIN_LOCK spinLock, const char* routine)
{
    if (*spinLock != 0)
    {
        TakeFailed(context, spinLock, routine);
    }
    *spinLock = reinterpret_cast<KSPIN_LOCK>(&context);
    ++context.SpinLocksHeld;
}

[[noreturn, gnu::cold, gnu::noinline]] void GiveFailed(const ExecutionContext& context, PKSPIN_LOCK spinLock,
                                                       const char* routine)
{
    if (context.Irql < DISPATCH_LEVEL)
    {
        sim::VerifierFail(sim::kVerifierSpinLockWrongIrql,
                          std::string(routine) + " at IRQL " + std::to_string(context.Irql));
    }
    sim::RaiseBugCheck(sim::kBugCheckSpinLockNotOwned, reinterpret_cast<ULONG_PTR>(spinLock), 0, 0, 0,
                       std::string(routine) + ": spin lock not owned by this context");
}

// Releases without changing the IRQL, so the DPC-level releases use it alone and the others follow
// it with Lower.
inline void Give(ExecutionContext& context, PKSPIN_LOCK spinLock, const char* routine)
{
    // The owner comparison also catches a lock that is free, since 0 is no context's address.
    if (context.Irql < DISPATCH_LEVEL || *spinLock != reinterpret_cast<KSPIN_LOCK>(&context))
    {
        GiveFailed(context, spinLock, routine);
    }
    *spinLock = 0;
    --context.SpinLocksHeld;
}

[[noreturn, gnu::cold, gnu::noinline]] void AcquireTooHigh(const char* routine, KIRQL irql)
{
    sim::IrqlTooHigh(routine, irql, DISPATCH_LEVEL);
}

} // namespace

extern "C"
{

    KIRQL KeGetCurrentIrql()
    {
        return sim::Current().Irql;
    }

    void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
    {
        ExecutionContext& context = sim::Current();
        // Raising to the current level is allowed. Raising never drains DPCs; they wait for the
        // matching Lower.
        if (newIrql < context.Irql)
        {
            sim::VerifierFail(sim::kVerifierBadIrqlTransition, "KeRaiseIrql to a lower IRQL");
        }
        *oldIrql = context.Irql;
        context.Irql = newIrql;
    }

    void KeLowerIrql(KIRQL newIrql)
    {
        Lower(sim::Current(), newIrql, "KeLowerIrql");
    }

    // Fails through KeRaiseIrql when the context is already above DISPATCH_LEVEL.
    KIRQL KeRaiseIrqlToDpcLevel()
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        return old;
    }

    void KeInitializeSpinLock(PKSPIN_LOCK spinLock)
    {
        *spinLock = 0;
    }

    KIRQL KfAcquireSpinLock(PKSPIN_LOCK spinLock)
    {
        ExecutionContext& context = sim::Current();
        // The step comes before the IRQL is raised and before the lock is looked at, so whatever
        // happens in it is over when Take tests the lock.
        if (context.Irql == PASSIVE_LEVEL)
        {
            sim::AtStep(sim::Scheduler::Step::AcquireSpinLock, spinLock);
        }
        if (context.Irql > DISPATCH_LEVEL)
        {
            AcquireTooHigh("KeAcquireSpinLock", context.Irql);
        }
        // The level before the acquire goes back to the caller, who must hand it to the matching
        // release. Nested from PASSIVE_LEVEL, the first lock returns 0 and the second 2; they are
        // released in reverse, the second to 2 and the first to 0.
        KIRQL old = context.Irql;
        context.Irql = DISPATCH_LEVEL;
        Take(context, spinLock, "KeAcquireSpinLock");
        return old;
    }

    void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql)
    {
        ExecutionContext& context = sim::Current();
        // The lock has to be given up first: Lower would otherwise find it still counted in
        // SpinLocksHeld, and a DPC drained by Lower may want this same lock.
        Give(context, spinLock, "KeReleaseSpinLock");
        Lower(context, newIrql, "KeReleaseSpinLock");
    }

    // Changes no IRQL, so it pairs with KeReleaseSpinLockFromDpcLevel, which doesn't lower it
    // either.
    void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
    {
        ExecutionContext& context = sim::Current();
        if (context.Irql < DISPATCH_LEVEL)
        {
            sim::VerifierFail(sim::kVerifierSpinLockWrongIrql,
                              "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
        }
        sim::AtStep(sim::Scheduler::Step::AcquireSpinLockAtDpcLevel, spinLock);
        Take(context, spinLock, "KeAcquireSpinLockAtDpcLevel");
    }

    void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock)
    {
        Give(sim::Current(), spinLock, "KeReleaseSpinLockFromDpcLevel");
    }

    BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
    {
        ExecutionContext& context = sim::Current();
        if (context.Irql < DISPATCH_LEVEL)
        {
            sim::VerifierFail(sim::kVerifierSpinLockWrongIrql,
                              "KeTryToAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
        }
        sim::AtStep(sim::Scheduler::Step::AcquireSpinLockAtDpcLevel, spinLock);
        // Tested here, after the step, because Take would bug check on a held lock. FALSE is
        // returned even when the holder is the caller itself.
        if (*spinLock != 0)
        {
            return FALSE;
        }
        Take(context, spinLock, "KeTryToAcquireSpinLockAtDpcLevel");
        return TRUE;
    }

    // The handle remembers the lock, so the release needs nothing else and the handle must stay
    // intact until then. OldIrql is DISPATCH_LEVEL because this form doesn't move the IRQL.
    void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
    {
        lockHandle->LockQueue.Next = nullptr;
        lockHandle->LockQueue.Lock = spinLock;
        lockHandle->OldIrql = DISPATCH_LEVEL;
        KeAcquireSpinLockAtDpcLevel(spinLock);
    }

    void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE lockHandle)
    {
        Give(sim::Current(), lockHandle->LockQueue.Lock, "KeReleaseInStackQueuedSpinLockFromDpcLevel");
    }

    // One lock serves all IRPs of the machine's kernel. The IRQL stored here must reach
    // IoReleaseCancelSpinLock; CancelNow passes it on through the IRP's CancelIrql.
    void IoAcquireCancelSpinLock(PKIRQL irql)
    {
        *irql = KfAcquireSpinLock(&sim::CurrentKernel().CancelSpinLock());
    }

    void IoReleaseCancelSpinLock(KIRQL irql)
    {
        KeReleaseSpinLock(&sim::CurrentKernel().CancelSpinLock(), irql);
    }
}

namespace sim
{

// Unlike the DPC-level form it raises the IRQL, and keeps the earlier level in the handle for
// ReleaseQueuedSpinLockChecked.
void AcquireQueuedSpinLockChecked(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
    lockHandle->OldIrql = KfAcquireSpinLock(spinLock);
}

void ReleaseQueuedSpinLockChecked(PKLOCK_QUEUE_HANDLE lockHandle)
{
    ExecutionContext& context = Current();
    // Same order as in KeReleaseSpinLock: the lock must be off the count before the IRQL may go
    // below DISPATCH_LEVEL.
    Give(context, lockHandle->LockQueue.Lock, "KeReleaseInStackQueuedSpinLock");
    Lower(context, lockHandle->OldIrql, "KeReleaseInStackQueuedSpinLock");
}

} // namespace sim
