/*
 * Tests the places where simulated user-mode Win32 code meets the simulated kernel. One test
 * passes a user event to a timer DPC, which wakes a waiting user thread. The other loads a small
 * driver, opens its device by path and sends control requests, checking both the answer and how
 * NTSTATUS failures turn into Win32 errors. The driver's dispatch routines all finish their IRPs
 * through one helper.
 */
#include "kernel/IoManager.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "tests/support/MachineFixture.h"
#include "win32/MMSystem.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

namespace
{

using KernelInterop = sim::MachineFixture;

void SetEventFromDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
}

// Shared by the test and its thread. The thread fills in the results before it returns, and the
// test reads them only after waiting for the thread to end.
struct Waiter
{
    HANDLE event;
    DWORD result = 0;
    DWORD wokeAtMs = 0;
};

DWORD WINAPI WaitForEvent(LPVOID parameter)
{
    auto* waiter = static_cast<Waiter*>(parameter);
    waiter->result = WaitForSingleObject(waiter->event, INFINITE);
    waiter->wokeAtMs = timeGetTime();
    return 0;
}

TEST_F(KernelInterop, UserEventSetFromTimerDpcWakesUserThread)
{
    Waiter waiter{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    PVOID object = nullptr;
    // The DPC needs the event object itself: a handle means something only within its process, and
    // a DPC runs in whatever context is current.
    ASSERT_EQ(ObReferenceObjectByHandle(waiter.event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                        &object, nullptr),
              STATUS_SUCCESS);
    // The kernel's reference keeps the event alive after the user handle closes.
    HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, &waiter, 0, nullptr);

    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, SetEventFromDpc, object);
    const DWORD start = timeGetTime();
    LARGE_INTEGER due;
    // A negative due time is relative and counts units of 100 ns, so 10000 of them make a
    // millisecond.
    due.QuadPart = -10 * 10000; // 10 ms from now
    KeSetTimer(&timer, due, &dpc);

    // The timer, DPC and waiter live on this stack. The thread ends only after the DPC has set the
    // event, so this wait also keeps them in place until then.
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(waiter.result, DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(waiter.wokeAtMs - start, 10u);
    // Auto-reset: the wake consumed the set.
    EXPECT_EQ(WaitForSingleObject(waiter.event, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(thread);
    CloseHandle(waiter.event);
    ObDereferenceObject(object);
}

constexpr ULONG kQueryWordSize = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Returns the status from its argument, not from the IRP, which must not be touched once it has
// been completed.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Answers the caller's word size for kQueryWordSize; refuses every other code.
NTSTATUS DispatchControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != kQueryWordSize)
    {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    // Checked before the write below, so that a ULONG never goes into a buffer too short for it.
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
    {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = IoIs32bitProcess(irp) ? 32 : 64;
    // For a buffered request, Information is the number of bytes copied back to the caller; it
    // also becomes the returned count the test compares.
    return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
}

void Unload(PDRIVER_OBJECT) {}

NTSTATUS EchoEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

TEST_F(KernelInterop, DeviceIoControlCarriesTheProcessWordSize)
{
    sim::IoManager& io = sim::CurrentIo();
    PDRIVER_OBJECT driver = io.LoadDriver(u"\\Driver\\Echo", EchoEntry);
    ASSERT_NE(driver, nullptr);
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    // The device was created outside the driver's entry routine, so its creator must clear this
    // flag before it can be opened.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    io.RegisterPath(u"\\\\?\\TEST#ECHO#1", device);

    for (unsigned bits : {32u, 64u})
    {
        SCOPED_TRACE(bits);
        sim::Win32Process::Current().SetWordSizeBits(bits);
        // The path was registered in upper case, so this open also shows that device paths match
        // without regard to case.
        HANDLE file = CreateFileA("\\\\?\\test#echo#1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ULONG answer = 0;
        DWORD returned = 0;
        ASSERT_TRUE(
            DeviceIoControl(file, kQueryWordSize, nullptr, 0, &answer, sizeof answer, &returned, nullptr));
        EXPECT_EQ(answer, bits);
        EXPECT_EQ(returned, sizeof answer);
        EXPECT_FALSE(DeviceIoControl(file, kQueryWordSize, nullptr, 0, &answer, 2, &returned, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        // The two lowest bits of a control code hold the transfer method, so adding 4 moves to the
        // next function number and leaves the rest alone. DispatchControl does not know that code.
        EXPECT_FALSE(DeviceIoControl(file, kQueryWordSize + 4, nullptr, 0, &answer, 4, &returned, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
        // A device takes no reads.
        char byte;
        EXPECT_FALSE(ReadFile(file, &byte, 1, &returned, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
        EXPECT_TRUE(CloseHandle(file));
    }
    // The path goes before the driver, so it cannot lead to a driver already unloaded.
    io.UnregisterDevice(device);
    io.UnloadDriver(driver);
}

} // namespace
