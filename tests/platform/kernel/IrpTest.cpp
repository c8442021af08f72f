/*
 * Stacks an upper test driver on a lower one and sends IRPs through them to check completion
 * order, pending, cancellation, file requests and bug checks. BusControl chooses by control code
 * whether a request ends inside the call, later from a timer's DPC, or when it is cancelled;
 * MiddleCompletion and TopCompletion add lines to g_Bus.log that the tests compare. g_Bus and
 * g_Lower are globals because dispatch and completion routines are plain functions, and SetUp
 * fills both anew. g_Bus.pending holds one IRP, so a pended request must finish before the next is
 * sent.
 */
#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "tests/platform/kernel/KernelTestSupport.h"
#include "tests/support/MachineFixture.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The codes answered with data are METHOD_BUFFERED because Answer writes through the IRP's system
// buffer; the cancelable one is never answered, so it needs no such buffer.
constexpr ULONG kIoctlPend = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlNow = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlCancelable = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_NEITHER, FILE_ANY_ACCESS);

// The lower ("bus") driver: answers 0xB05 in the system buffer, at once or 2 ms later from a DPC.
struct Bus
{
    KTIMER timer;
    KDPC dpc;
    // The IRP that the DPC or the cancel routine will complete. Whichever takes it clears the
    // field before completing, so no stale pointer is left behind.
    PIRP pending = nullptr;
    std::vector<std::string> log;
    BOOLEAN lastWas32Bit = FALSE;
    KPROCESSOR_MODE lastMode = KernelMode;
} g_Bus;

// Fills in the result without completing the IRP, so the caller must still call IoCompleteRequest.
// The system buffer must have room for a ULONG; Information reports those 4 bytes as the amount
// returned.
void Answer(PIRP irp)
{
    ULONG value = 0xB05;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &value, sizeof value);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = sizeof value;
}

void CancelPending(PDEVICE_OBJECT, PIRP irp)
{
    // The I/O manager calls a cancel routine with the cancel spin lock held. It has to be
    // released, at the IRQL saved in the IRP, before IoCompleteRequest runs the completion
    // routines of the drivers above.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_Bus.pending = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Records the caller's word size and mode before dispatching, since the IRP must not be touched
// once it has been completed. The returned status has to agree with what was done: STATUS_PENDING
// only for an IRP marked pending, otherwise the status it was completed with.
NTSTATUS BusControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_Bus.lastWas32Bit = IoIs32bitProcess(irp);
    g_Bus.lastMode = irp->RequestorMode;
    switch (stack->Parameters.DeviceIoControl.IoControlCode)
    {
    case kIoctlNow:
        Answer(irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    case kIoctlPend:
        // Marked and stored before the timer is set, because from then on the DPC may complete the
        // IRP and needs to find it in g_Bus.pending.
        IoMarkIrpPending(irp);
        g_Bus.pending = irp;
        KeSetTimer(&g_Bus.timer, kerneltest::RelativeMs(2), &g_Bus.dpc);
        return STATUS_PENDING;
    case kIoctlCancelable:
        IoMarkIrpPending(irp);
        g_Bus.pending = irp;
        IoSetCancelRoutine(irp, &CancelPending);
        return STATUS_PENDING;
    default:
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS BusFile(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const char* what = stack->MajorFunction == IRP_MJ_CREATE    ? "create"
                       : stack->MajorFunction == IRP_MJ_CLEANUP ? "cleanup"
                                                                : "close";
    // FileName is a counted string whose Length is in bytes: "\ref" has Length 8, which gives 4
    // characters. Each WCHAR is narrowed to a char, which suits the plain ASCII names used here.
    std::string name(stack->FileObject->FileName.Buffer,
                     stack->FileObject->FileName.Buffer + stack->FileObject->FileName.Length / sizeof(WCHAR));
    g_Bus.log.push_back(std::string(what) + " " + name);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// The upper driver passes every request down with a completion routine of its own.
NTSTATUS MiddleCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID)
{
    g_Bus.log.push_back(std::string("middle device=") + (device != nullptr ? "upper" : "none") +
                        (irp->PendingReturned ? " pending" : ""));
    // A driver that sets a completion routine has to carry the pending mark up to its own stack
    // location. Without this the locations above would not learn that the lower driver returned
    // STATUS_PENDING.
    if (irp->PendingReturned)
    {
        IoMarkIrpPending(irp);
    }
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT g_Lower = nullptr;

NTSTATUS UpperPassDown(PDEVICE_OBJECT, PIRP irp)
{
    // The lower driver reads its parameters from the next stack location, so they are copied there
    // first. The copy leaves out the completion routine, which is then set in that same location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &MiddleCompletion, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(g_Lower, irp);
}

NTSTATUS UpperSkip(PDEVICE_OBJECT, PIRP irp)
{
    // Hands the lower driver this driver's own stack location instead of the next one. No
    // completion routine may be set here, as it would overwrite the one belonging to the caller
    // above.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(g_Lower, irp);
}

NTSTATUS TopCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    g_Bus.log.push_back(std::string("top device=") + (device != nullptr ? "upper" : "none") +
                        " status=" + std::to_string(irp->IoStatus.Status));
    // A non-null context means the sender owns the IRP: completion stops here and the IRP stays
    // valid for the test to inspect, reuse or free. With null, completion carries on past the top.
    return context != nullptr ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

class Irp : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        g_Bus = Bus{};
        KeInitializeTimer(&g_Bus.timer);
        KeInitializeDpc(
            &g_Bus.dpc,
            [](PKDPC, PVOID, PVOID, PVOID) {
                // Takes the IRP out of the slot before completing it, since completion may hand
                // the IRP back to its owner.
                PIRP irp = g_Bus.pending;
                g_Bus.pending = nullptr;
                Answer(irp);
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            },
            nullptr);
        m_BusDriver = sim::CurrentIo().LoadDriver(u"bus", nullptr);
        m_BusDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &BusControl;
        m_BusDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &BusControl;
        m_BusDriver->MajorFunction[IRP_MJ_CREATE] = &BusFile;
        m_BusDriver->MajorFunction[IRP_MJ_CLEANUP] = &BusFile;
        m_BusDriver->MajorFunction[IRP_MJ_CLOSE] = &BusFile;
        IoCreateDevice(m_BusDriver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &g_Lower);
        m_UpperDriver = sim::CurrentIo().LoadDriver(u"upper", nullptr);
        // By default requests skip the upper driver's stack location; internal device control,
        // overridden below, is the one kind that passes through MiddleCompletion.
        for (PDRIVER_DISPATCH& dispatch : m_UpperDriver->MajorFunction)
        {
            dispatch = &UpperSkip;
        }
        m_UpperDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &UpperPassDown;
        IoCreateDevice(m_UpperDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_Upper);
        // Returns the device that was on top before the attach, here g_Lower itself. Attaching
        // also makes the upper device's StackSize one more than the lower's, which NewIrp relies
        // on.
        EXPECT_EQ(IoAttachDeviceToDeviceStack(m_Upper, g_Lower), g_Lower);
        m_Generation = sim::Machine::Generation();
    }

    void TearDown() override
    {
        if (sim::Machine::IsRunning() && sim::Machine::Generation() == m_Generation)
        {
            // Undone from the top down: the timer stops first so its DPC cannot fire into a driver
            // that is gone, then the devices are detached, and the upper driver is unloaded before
            // the one it calls.
            KeCancelTimer(&g_Bus.timer);
            IoDetachDevice(g_Lower);
            sim::CurrentIo().UnloadDriver(m_UpperDriver, false);
            sim::CurrentIo().UnloadDriver(m_BusDriver, false);
        }
        MachineFixture::TearDown();
    }

    // A caller-owned IRP for the upper device, its top completion routine claiming it.
    PIRP NewIrp(ULONG code, ULONG* buffer)
    {
        PIRP irp = IoAllocateIrp(m_Upper->StackSize, FALSE);
        irp->AssociatedIrp.SystemBuffer = buffer;
        // The sender has no stack location of its own, so the request goes into the next one,
        // which becomes the upper driver's current location. For the same reason TopCompletion is
        // called with a null device.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = code;
        IoSetCompletionRoutine(irp, &TopCompletion, irp, TRUE, TRUE, TRUE);
        return irp;
    }

    PDRIVER_OBJECT m_BusDriver = nullptr;
    PDRIVER_OBJECT m_UpperDriver = nullptr;
    PDEVICE_OBJECT m_Upper = nullptr;
    ULONG m_Generation = 0;
};

TEST_F(Irp, CompletionRoutinesRunBottomUpAndTheOwnerKeepsTheIrp)
{
    struct Case
    {
        const char* name;
        ULONG code;
        NTSTATUS returned;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"completed inside the call",
         kIoctlNow,
         STATUS_SUCCESS,
         {"middle device=upper", "top device=none status=0"}},
        {"pended, completed by a DPC",
         kIoctlPend,
         STATUS_PENDING,
         {"middle device=upper pending", "top device=none status=0"}},
    };
    EXPECT_EQ(m_Upper->StackSize, 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Bus.log.clear();
        ULONG buffer = 0;
        PIRP irp = NewIrp(c.code, &buffer);
        EXPECT_EQ(IoCallDriver(m_Upper, irp), c.returned);
        // Five milliseconds cover the 2 ms timer of the pended case; the other case has already
        // completed by now.
        RunForMs(5);
        EXPECT_EQ(g_Bus.log, c.log);
        EXPECT_EQ(buffer, 0xB05u);
        EXPECT_EQ(irp->IoStatus.Information, sizeof buffer);
        // The same IRP goes down again once reused.
        IoReuseIrp(irp, STATUS_SUCCESS);
        // Reuse clears the IRP's earlier request, so buffer, function code, control code and
        // completion routine are all set again.
        irp->AssociatedIrp.SystemBuffer = &buffer;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = c.code;
        IoSetCompletionRoutine(irp, &TopCompletion, irp, TRUE, TRUE, TRUE);
        IoCallDriver(m_Upper, irp);
        RunForMs(5);
        // Two lines from each trip, four in all, show that both completion routines ran again.
        EXPECT_EQ(g_Bus.log.size(), 4u);
        IoFreeIrp(irp);
    }
}

TEST_F(Irp, CancelRunsTheCancelRoutineOnce)
{
    ULONG buffer = 0;
    PIRP irp = NewIrp(kIoctlCancelable, &buffer);
    EXPECT_EQ(IoCallDriver(m_Upper, irp), STATUS_PENDING);
    // Runs CancelPending within this call, which completes the IRP up through both completion
    // routines, so the log can be read straight away.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(g_Bus.log.back(), "top device=none status=" + std::to_string(STATUS_CANCELLED));
    EXPECT_FALSE(IoCancelIrp(irp)) << "no cancel routine left";
    EXPECT_TRUE(irp->Cancel);
    // Holds only because CancelPending released the cancel spin lock with the IRQL saved in the
    // IRP.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    IoFreeIrp(irp);
}

// Records whether the IRP was cancelled when its completion routine ran, and keeps it.
NTSTATUS RecordCancel(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    *static_cast<BOOLEAN*>(context) = irp->Cancel;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The machine's step hook is called where a thread at passive level takes a spin lock or cancels
// an IRP, never where a thread at DISPATCH_LEVEL does; what it runs there lands in that thread's
// window: the processor's due work, the other threads, or an IRP's cancel inside that IRP's
// completion.
TEST_F(Irp, AStepHookLandsOtherWorkInAThreadsWindow)
{
    using Step = sim::Scheduler::Step;
    using Steps = std::vector<std::pair<Step, void*>>;
    sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
    Steps steps;
    // Chooses what the hook does at the next step. It is set just before the call under test and
    // put back afterwards so that other steps are merely recorded.
    enum class Then
    {
        Nothing,
        RunProcessor,
        CancelDuringCompletion,
        YieldToThreads,
    } then = Then::Nothing;
    // Records each step and then does the chosen work. The hook holds references to these locals,
    // so it has to be removed before the test returns.
    scheduler.SetStepHook([&](Step step, void* object) {
        steps.emplace_back(step, object);
        switch (then)
        {
        case Then::RunProcessor:
            scheduler.RunProcessorNow();
            return false;
        case Then::CancelDuringCompletion:
            return step == Step::CancelIrp && sim::CancelDuringCompletion(static_cast<PIRP>(object));
        case Then::YieldToThreads:
            scheduler.YieldToRunnable();
            return false;
        default:
            return false;
        }
    });

    KSPIN_LOCK outer = 0;
    KSPIN_LOCK inner = 0;
    KIRQL irql;
    KIRQL dpcIrql;
    KeAcquireSpinLock(&outer, &irql);
    // Taken while outer is held, thus already at DISPATCH_LEVEL, so this acquisition is not
    // reported. The queued one further down starts from passive level and is, which leaves two
    // steps: outer, then inner.
    KeAcquireSpinLock(&inner, &dpcIrql);
    KeReleaseSpinLock(&inner, dpcIrql);
    KeReleaseSpinLock(&outer, irql);
    KLOCK_QUEUE_HANDLE queued;
    KeAcquireInStackQueuedSpinLock(&inner, &queued);
    KeReleaseInStackQueuedSpinLock(&queued);
    EXPECT_EQ(steps, (Steps{{Step::AcquireSpinLock, &outer}, {Step::AcquireSpinLock, &inner}}));

    // A completion due now: run first, it ends before the cancel comes; landing inside it, the
    // cancel is what the routine finds.
    struct Case
    {
        const char* name;
        Then then;
        BOOLEAN cancelSeen;
    };
    const Case cases[] = {
        {"the processor runs first", Then::RunProcessor, FALSE},
        {"the cancel lands in the completion", Then::CancelDuringCompletion, TRUE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ULONG buffer = 0;
        PIRP irp = NewIrp(kIoctlPend, &buffer);
        // Neither TRUE nor FALSE, so the comparison fails if the completion routine never ran.
        BOOLEAN cancelSeen = 0xAA;
        // Replaces the TopCompletion that NewIrp put in the same stack location.
        IoSetCompletionRoutine(irp, &RecordCancel, &cancelSeen, TRUE, TRUE, TRUE);
        ASSERT_EQ(IoCallDriver(m_Upper, irp), STATUS_PENDING);
        // Setting the timer again drops the 2 ms delay from BusControl and makes it due now. The
        // DPC still waits for the processor, which leaves the completion ready to land inside
        // IoCancelIrp.
        KeSetTimer(&g_Bus.timer, kerneltest::RelativeMs(0), &g_Bus.dpc);
        steps.clear();
        then = c.then;
        // The kIoctlPend path sets no cancel routine, so the call returns FALSE although it does
        // set the IRP's Cancel flag.
        EXPECT_FALSE(IoCancelIrp(irp));
        then = Then::Nothing;
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front(), std::make_pair(Step::CancelIrp, static_cast<void*>(irp)));
        EXPECT_EQ(cancelSeen, c.cancelSeen) << "the completion ran inside IoCancelIrp";
        EXPECT_TRUE(irp->Cancel);
        EXPECT_EQ(buffer, 0xB05u);
        // Under a spin lock the cancel is no step.
        steps.clear();
        KeAcquireSpinLock(&outer, &irql);
        EXPECT_FALSE(IoCancelIrp(irp));
        KeReleaseSpinLock(&outer, irql);
        EXPECT_EQ(steps, (Steps{{Step::AcquireSpinLock, &outer}}));
        IoFreeIrp(irp);
    }

    // The other threads run before the lock is taken.
    bool ran = false;
    kerneltest::StartThread([](PVOID context) { *static_cast<bool*>(context) = true; }, &ran);
    then = Then::YieldToThreads;
    KeAcquireSpinLock(&outer, &irql);
    // Sampled while the lock is held: the thread must have run in the window before the
    // acquisition, not after the release.
    const bool ranFirst = ran;
    KeReleaseSpinLock(&outer, irql);
    EXPECT_TRUE(ranFirst);

    scheduler.SetStepHook(nullptr);
    steps.clear();
    KeAcquireSpinLock(&outer, &irql);
    KeReleaseSpinLock(&outer, irql);
    EXPECT_TRUE(steps.empty());
}

TEST_F(Irp, CompletionFaultsAreCaught)
{
    // The first case claims nothing, so completion runs past the top of an IRP that came from
    // IoAllocateIrp. The second has a single stack location, already in use, so IoCallDriver has
    // none left to move to.
    struct Case
    {
        const char* name;
        bool claim;
        bool callAgain; // send it down once more than it has stack locations
        ULONG code;
        ULONG_PTR parameter0;
    };
    const Case cases[] = {
        {"allocated IRP completed past its top", false, false, sim::kBugCheckDriverVerifierDetectedViolation,
         sim::kVerifierIrpNotOwned},
        {"sent past its last stack location", true, true, sim::kBugCheckNoMoreIrpStackLocations, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case ends in a bug check, which reboots the machine, so the drivers and devices
        // have to be built again for the next.
        SetUp();
        PIRP irp = IoAllocateIrp(1, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, &TopCompletion, c.claim ? irp : nullptr, TRUE, TRUE, TRUE);
        // Makes the IRP's only location the current one, as if a driver had already received the
        // request.
        IoSetNextIrpStackLocation(irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        sim::BugCheck bugCheck = ExpectBugCheck([&] {
            if (c.callAgain)
            {
                IoCallDriver(g_Lower, irp);
            }
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        });
        EXPECT_EQ(bugCheck.Code, c.code);
        if (c.parameter0 != 0)
        {
            EXPECT_EQ(bugCheck.Parameters[0], c.parameter0);
        }
    }
}

TEST_F(Irp, BuiltRequestCompletesToItsEventAndStatusBlock)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status = {};
    ULONG output = 0;
    // TRUE asks for an internal device control request. The control code is buffered, so the
    // answer goes to a system buffer and is copied to output on completion. The I/O manager frees
    // an IRP built this way, so the test must not.
    PIRP irp = IoBuildDeviceIoControlRequest(kIoctlPend, g_Lower, nullptr, 0, &output, sizeof output, TRUE,
                                             &done, &status);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(g_Lower, irp), STATUS_PENDING);
    LARGE_INTEGER timeout = kerneltest::RelativeMs(15);
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    // The machine's clock starts at 0, so the wait ended with the bus timer at 2 ms, well inside
    // the 15 ms limit.
    EXPECT_EQ(kerneltest::NowMs(), 2);
    EXPECT_EQ(status.Status, STATUS_SUCCESS);
    EXPECT_EQ(status.Information, sizeof output);
    EXPECT_EQ(output, 0xB05u);
}

TEST_F(Irp, UserHandleReachesTheDeviceWithTheCallersWordSize)
{
    sim::IoManager& io = sim::CurrentIo();
    io.RegisterPath(u"\\\\?\\test#bus#{1}", g_Lower, u"ref");
    HANDLE missing = nullptr;
    EXPECT_EQ(io.OpenFile(u"\\\\?\\test#bus#{2}", GENERIC_READ, false, &missing),
              STATUS_OBJECT_NAME_NOT_FOUND);
    for (bool caller32Bit : {true, false})
    {
        SCOPED_TRACE(caller32Bit ? "32-bit caller" : "64-bit caller");
        g_Bus.log.clear();
        HANDLE file = nullptr;
        // The path differs from the registered one in case only and must still match. The
        // reference string given at registration arrives as the file name, "\ref".
        ASSERT_EQ(io.OpenFile(u"\\\\?\\TEST#bus#{1}", GENERIC_READ | GENERIC_WRITE, caller32Bit, &file),
                  STATUS_SUCCESS);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(file) % 4, 0u);
        // The handle has to fit in 32 bits so that a 32-bit caller can hold it.
        EXPECT_LT(reinterpret_cast<ULONG_PTR>(file), 0x100000000u);
        ULONG output = 0;
        ULONG returned = 0;
        // The bus returns STATUS_PENDING, yet the caller gets the final status: DeviceControl
        // waits for the completion 2 ms later.
        EXPECT_EQ(io.DeviceControl(file, kIoctlPend, nullptr, 0, &output, sizeof output, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(output, 0xB05u);
        EXPECT_EQ(returned, sizeof output);
        EXPECT_EQ(g_Bus.lastWas32Bit, caller32Bit ? TRUE : FALSE);
        EXPECT_EQ(g_Bus.lastMode, UserMode);
        EXPECT_EQ(sim::Machine::Current().GetObjects().Close(file, true), sim::ObResult::Ok);
        EXPECT_EQ(g_Bus.log, (std::vector<std::string>{"create \\ref", "cleanup \\ref", "close \\ref"}));
        // The handle was closed above, so the request is turned away by the handle lookup.
        EXPECT_EQ(io.DeviceControl(file, kIoctlNow, nullptr, 0, &output, sizeof output, &returned),
                  STATUS_INVALID_HANDLE);
    }
}

} // namespace
