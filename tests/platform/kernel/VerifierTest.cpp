/*
 * Provokes driver mistakes on the simulated kernel and checks the bug check code and the rule
 * reported for them. The unload tests load a small driver that leaves one chosen thing behind; the
 * choice travels through globals, because the driver's entry and unload routines receive no test
 * context. The other tests run faulty code inside ExpectBugCheck, directly or from a DPC or work
 * item. Objects used by those callbacks are static, since a lambda must capture nothing to serve
 * as a plain function pointer.
 */
#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "tests/platform/kernel/KernelTestSupport.h"
#include "tests/support/MachineFixture.h"

#include <functional>

namespace
{

using kerneltest::RelativeMs;

constexpr ULONG kTagOvDe = kerneltest::PoolTag("OvDe");

// A driver that leaves one thing behind at unload, chosen per case.
struct Extension
{
    IO_REMOVE_LOCK removeLock;
    PIO_WORKITEM workItem;
};

// Outside the device: deleting a device whose extension holds a set timer is a fault of its own.
KTIMER g_Timer;

// Names the one fault of a run. Entry reads it to create the faulty state and Unload reads it to
// skip the matching cleanup step.
enum class Leftover
{
    Nothing,
    Pool,
    RemoveLockHold,
    ArmedTimer,
    QueuedWorkItem,
};

Leftover g_Leftover = Leftover::Nothing;
PDEVICE_OBJECT g_Device = nullptr;
PVOID g_Pool = nullptr;

// Undoes what Entry set up, except for the step that g_Leftover names. RemoveLockHold needs no
// branch here, because its fault is an acquire in Entry that has no release.
void Unload(PDRIVER_OBJECT)
{
    auto* extension = static_cast<Extension*>(g_Device->DeviceExtension);
    if (g_Leftover != Leftover::Pool && g_Pool != nullptr)
    {
        ExFreePoolWithTag(g_Pool, kTagOvDe);
    }
    if (g_Leftover != Leftover::QueuedWorkItem)
    {
        IoFreeWorkItem(extension->workItem);
    }
    if (g_Leftover != Leftover::ArmedTimer)
    {
        // Harmless when the timer was never set: the call then just returns FALSE.
        KeCancelTimer(&g_Timer);
    }
    // Must come last, because the extension read above is part of the device object.
    IoDeleteDevice(g_Device);
}

// Sets up the same device, remove lock, timer, work item and pool block in every case, so that
// runs differ only in what the switch adds.
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverUnload = &Unload;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_Device);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    auto* extension = static_cast<Extension*>(g_Device->DeviceExtension);
    IoInitializeRemoveLockEx(&extension->removeLock, kerneltest::PoolTag("DEVO"), 0, 1000,
                             sizeof(IO_REMOVE_LOCK));
    KeInitializeTimer(&g_Timer);
    extension->workItem = IoAllocateWorkItem(g_Device);
    // The tag and the size of 32 bytes reappear in the text expected for the pool case, "OvDe: 1
    // block, 32 bytes", so they have to change together.
    g_Pool = ExAllocatePoolWithTag(NonPagedPool, 32, kTagOvDe);
    switch (g_Leftover)
    {
    case Leftover::RemoveLockHold:
        IoAcquireRemoveLock(&extension->removeLock, nullptr);
        break;
    case Leftover::ArmedTimer:
        // 100 ms lies far ahead, and LoadAndUnload does not run the clock between load and unload,
        // so the timer is still set when the driver goes.
        KeSetTimer(&g_Timer, RelativeMs(100), nullptr);
        break;
    case Leftover::QueuedWorkItem:
        IoQueueWorkItem(
            extension->workItem, [](PDEVICE_OBJECT, PVOID) {}, DelayedWorkQueue, nullptr);
        break;
    // Pool lands here as well: its fault consists only of the free that Unload leaves out.
    default:
        break;
    }
    return STATUS_SUCCESS;
}

class Verifier : public sim::MachineFixture
{
protected:
    // Runs one full driver lifetime with the given fault. The globals must be written before
    // LoadDriver, because Entry reads g_Leftover while loading. Clearing g_Pool drops the pointer
    // of an earlier case, which may already have been freed.
    void LoadAndUnload(Leftover leftover)
    {
        g_Leftover = leftover;
        g_Pool = nullptr;
        PDRIVER_OBJECT driver = sim::CurrentIo().LoadDriver(u"faulty", &Entry);
        ASSERT_NE(driver, nullptr);
        sim::CurrentIo().UnloadDriver(driver);
    }
};

TEST_F(Verifier, CleanUnloadPasses)
{
    LoadAndUnload(Leftover::Nothing);
    EXPECT_EQ(sim::CurrentKernel().Leaks(), "");
}

TEST_F(Verifier, LeftoversAtUnloadAreReported)
{
    struct Case
    {
        const char* name;
        Leftover leftover;
        ULONG_PTR rule;
        const char* text;
    };
    const Case cases[] = {
        {"pool, by tag", Leftover::Pool, sim::kVerifierPoolLeakAtUnload, "OvDe: 1 block, 32 bytes"},
        {"remove lock", Leftover::RemoveLockHold, sim::kVerifierRemoveLockHeldAtUnload, "remove lock 'DEVO'"},
        {"timer", Leftover::ArmedTimer, sim::kVerifierTimerQueuedAtUnload, "timer still set"},
        {"work item", Leftover::QueuedWorkItem, sim::kVerifierWorkItemQueuedAtUnload,
         "work item still queued"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::BugCheck bugCheck = ExpectBugCheck([&] { LoadAndUnload(c.leftover); });
        EXPECT_EQ(bugCheck.Code, sim::kBugCheckDriverVerifierDetectedViolation);
        // The bug check code is the same for all cases; the first parameter identifies the broken
        // rule, and the text names the object left behind.
        EXPECT_EQ(bugCheck.Parameters[0], c.rule);
        EXPECT_NE(bugCheck.Where.find(c.text), std::string::npos) << bugCheck.Where;
    }
}

struct Faulty
{
    KDPC dpc;
    KTIMER timer;
    KEVENT event;
    KSPIN_LOCK lock;
    PIO_WORKITEM item;
};

TEST_F(Verifier, ContextRulesAreEnforced)
{
    // Static, so the lambdas can use it without a capture and still convert to routine pointers.
    // It also stays valid after a bug check has cut a case short.
    static Faulty f;
    struct Case
    {
        const char* name;
        std::function<void()> fault;
        ULONG_PTR rule;
    };
    // Runs the routine as a DPC by way of a timer due in 1 ms, with 2 ms of run time to let it
    // fire. The event, lock, timer and DPC are initialized anew each time, because an earlier case
    // may have ended with the lock held or an object still in use.
    auto inDpc = [this](PKDEFERRED_ROUTINE routine) {
        KeInitializeEvent(&f.event, NotificationEvent, FALSE);
        KeInitializeSpinLock(&f.lock);
        KeInitializeTimer(&f.timer);
        KeInitializeDpc(&f.dpc, routine, nullptr);
        KeSetTimer(&f.timer, RelativeMs(1), &f.dpc);
        RunForMs(2);
    };
    const Case cases[] = {
        {"paged pool at DISPATCH_LEVEL",
         [] {
             KIRQL old;
             // There is no matching KeLowerIrql, as the allocation on the next line is expected to
             // end the case.
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             ExAllocatePoolWithTag(PagedPool, 4, kerneltest::PoolTag("Pipe"));
         },
         sim::kVerifierIrqlTooHigh},
        {"registry at DISPATCH_LEVEL in a DPC",
         [&] {
             inDpc([](PKDPC, PVOID, PVOID, PVOID) {
                 HANDLE key;
                 OBJECT_ATTRIBUTES attributes = {};
                 ZwOpenKey(&key, KEY_READ, &attributes);
             });
         },
         sim::kVerifierIrqlTooHigh},
        {"wait with a time-out in a DPC",
         [&] {
             inDpc([](PKDPC, PVOID, PVOID, PVOID) {
                 LARGE_INTEGER timeout = RelativeMs(1);
                 // Nothing sets this event, so the call would really have to block, which is not
                 // allowed at DISPATCH_LEVEL.
                 KeWaitForSingleObject(&f.event, Executive, KernelMode, FALSE, &timeout);
             });
         },
         sim::kVerifierWaitAtDispatch},
        {"wait without time-out under a spin lock",
         [] {
             KIRQL old;
             KeInitializeSpinLock(&f.lock);
             KeInitializeEvent(&f.event, NotificationEvent, FALSE);
             KeAcquireSpinLock(&f.lock, &old);
             // KeAcquireSpinLock has raised the IRQL to DISPATCH_LEVEL, so this wait breaks the
             // same rule as the one in the DPC.
             KeWaitForSingleObject(&f.event, Executive, KernelMode, FALSE, nullptr);
         },
         sim::kVerifierWaitAtDispatch},
        {"DPC returns holding a spin lock",
         [&] { inDpc([](PKDPC, PVOID, PVOID, PVOID) { KeAcquireSpinLockAtDpcLevel(&f.lock); }); },
         sim::kVerifierSpinLockHeldOnExit},
        {"work item returns holding a spin lock",
         [this] {
             PDEVICE_OBJECT device = nullptr;
             // No entry routine is needed: the driver object serves only as the owner of the
             // device that the work item is allocated for.
             PDRIVER_OBJECT driver = sim::CurrentIo().LoadDriver(u"spin", nullptr);
             IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
             KeInitializeSpinLock(&f.lock);
             f.item = IoAllocateWorkItem(device);
             IoQueueWorkItem(
                 f.item,
                 [](PDEVICE_OBJECT, PVOID) {
                     KLOCK_QUEUE_HANDLE handle;
                     KeAcquireInStackQueuedSpinLock(&f.lock, &handle);
                 },
                 DelayedWorkQueue, nullptr);
             // The work item runs here, and its routine returns without releasing the lock.
             RunUntilIdle();
         },
         sim::kVerifierSpinLockHeldOnExit},
        {"IRQL lowered below DISPATCH_LEVEL while a spin lock is held",
         [] {
             KIRQL old;
             KeInitializeSpinLock(&f.lock);
             KeAcquireSpinLock(&f.lock, &old);
             // Lowers the IRQL directly instead of through KeReleaseSpinLock, so the lock is still
             // held at PASSIVE_LEVEL.
             KeLowerIrql(PASSIVE_LEVEL);
         },
         sim::kVerifierSpinLockWrongIrql},
        {"spin lock released below DISPATCH_LEVEL",
         [] {
             KeInitializeSpinLock(&f.lock);
             KeAcquireSpinLockAtDpcLevel(&f.lock);
         },
         sim::kVerifierSpinLockWrongIrql},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::BugCheck bugCheck = ExpectBugCheck(c.fault);
        // The cases share one code, so the rule in the first parameter is what tells them apart.
        EXPECT_EQ(bugCheck.Code, sim::kBugCheckDriverVerifierDetectedViolation) << bugCheck.what();
        EXPECT_EQ(bugCheck.Parameters[0], c.rule) << bugCheck.what();
    }
}

TEST_F(Verifier, SpinLockTakenTwiceIsABugCheck)
{
    static KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    sim::BugCheck bugCheck = ExpectBugCheck([] {
        KIRQL old;
        KIRQL again;
        KeAcquireSpinLock(&lock, &old);
        // The second acquire comes from the context that already owns the lock. Waiting could
        // never succeed, so it is reported at once.
        KeAcquireSpinLock(&lock, &again);
    });
    EXPECT_EQ(bugCheck.Code, sim::kBugCheckSpinLockAlreadyOwned);
    // Try-acquire answers FALSE instead, even to the owner.
    KeInitializeSpinLock(&lock);
    // The lock was initialized again just above because the first acquire in the lambda was never
    // released.
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// An in-stack queued spin lock goes back only from the context that holds it: a release of a lock
// found free, or held by another context, is a bug check, however cheaply the owner's own release
// runs.
TEST_F(Verifier, InStackQueuedSpinLockReleasedByANonOwnerIsABugCheck)
{
    static KSPIN_LOCK lock;
    // Only its address matters: it stands for an owner that is not the running context.
    static sim::ExecutionContext other;
    struct Case
    {
        const char* name;
        KSPIN_LOCK word; // what the lock word holds at the release
    };
    const Case cases[] = {
        {"a free lock", 0},
        {"a lock held by another context", reinterpret_cast<KSPIN_LOCK>(&other)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::BugCheck bugCheck = ExpectBugCheck([&] {
            // Taken at DISPATCH_LEVEL, as in a DPC, the release has no IRQL to lower.
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KLOCK_QUEUE_HANDLE handle;
            KeInitializeSpinLock(&lock);
            KeAcquireInStackQueuedSpinLock(&lock, &handle);
            // Replaces the owner between acquire and release. The word holds the owning context's
            // address, or 0 when the lock is free, so the release finds a lock it does not own.
            lock = c.word;
            KeReleaseInStackQueuedSpinLock(&handle);
        });
        EXPECT_EQ(bugCheck.Code, sim::kBugCheckSpinLockNotOwned) << bugCheck.what();
    }
}

} // namespace
