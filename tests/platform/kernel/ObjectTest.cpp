/*
 * Checks how handles and object references behave when user-side handles reach the kernel calls.
 * Both tests put an event into the machine's handle table and pass its handle to
 * ObReferenceObjectByHandle, which yields a pointer or a failure status. Handles and pointer
 * references are separate lifetimes: closing a handle does not end a reference, and each
 * successful reference needs its own ObDereferenceObject.
 */
#include "kernel/ntddk.h"
#include "machine/ObjectManager.h"
#include "tests/platform/kernel/KernelTestSupport.h"
#include "tests/support/MachineFixture.h"

namespace
{

class Object : public sim::MachineFixture
{
protected:
    // A user-mode event as the Win32 stand-in creates it.
    HANDLE CreateUserEvent(sim::AccessMask access)
    {
        sim::ObjectManager& objects = TheMachine().GetObjects();
        auto* event = objects.Create<sim::DispatcherHeader>(sim::g_EventObjectType);
        sim::InitializeDispatcher(*event, sim::kNotificationEvent, 0);
        HANDLE handle = objects.Insert(event, access, false);
        // Drops the creation reference. The handle table's reference now keeps the event alive
        // until the handle is closed.
        objects.Dereference(event);
        return handle;
    }
};

TEST_F(Object, UserEventHandleIsSetFromTheKernel)
{
    HANDLE handle = CreateUserEvent(EVENT_ALL_ACCESS);
    PVOID object = nullptr;
    ASSERT_EQ(
        ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_SUCCESS);
    // The user side closes its handle; the kernel's reference keeps the event alive.
    EXPECT_EQ(TheMachine().GetObjects().Close(handle, true), sim::ObResult::Ok);
    struct Waiter
    {
        PKEVENT event;
        // Starts at -1 so that a thread that never woke cannot be mistaken for one that woke at
        // time 0.
        LONGLONG wokeMs = -1;
    } waiter{static_cast<PKEVENT>(object)};
    kerneltest::StartThread(
        [](void* context) {
            auto* waiter = static_cast<Waiter*>(context);
            KeWaitForSingleObject(waiter->event, Executive, KernelMode, FALSE, nullptr);
            waiter->wokeMs = kerneltest::NowMs();
        },
        &waiter);
    // The thread blocks without a time-out during these 3 ms, so a wait that ended too early would
    // record a smaller time.
    RunForMs(3);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    // The thread writes into the waiter on this stack frame, so it has to finish before the test
    // returns.
    RunUntilIdle();
    EXPECT_EQ(waiter.wokeMs, 3);
    ObDereferenceObject(object);
    EXPECT_EQ(TheMachine().GetObjects().HandleCount(), 0u);
}

TEST_F(Object, HandleReferencesAreChecked)
{
    // SYNCHRONIZE does not include EVENT_MODIFY_STATE, which is why the user-mode request below is
    // denied.
    HANDLE readOnly = CreateUserEvent(SYNCHRONIZE);
    HANDLE thread = nullptr;
    PsCreateSystemThread(
        &thread, 0, nullptr, nullptr, nullptr, [](void*) {}, nullptr);
    struct Case
    {
        const char* name;
        HANDLE handle;
        KPROCESSOR_MODE mode;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"access not granted", readOnly, UserMode, STATUS_ACCESS_DENIED},
        {"kernel mode skips the access check", readOnly, KernelMode, STATUS_SUCCESS},
        {"wrong type", thread, KernelMode, STATUS_OBJECT_TYPE_MISMATCH},
        {"kernel handle from user mode", thread, UserMode, STATUS_INVALID_HANDLE},
        {"null", nullptr, UserMode, STATUS_INVALID_HANDLE},
        {"not a multiple of 4", reinterpret_cast<HANDLE>(6), UserMode, STATUS_INVALID_HANDLE},
        {"beyond the table", reinterpret_cast<HANDLE>(0x7FFFFFFC), UserMode, STATUS_INVALID_HANDLE},
        {"sign-extended 32-bit value", reinterpret_cast<HANDLE>(~ULONG_PTR{3}), UserMode,
         STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A non-null start value proves that a failed call writes null instead of leaving the
        // output alone.
        PVOID object = reinterpret_cast<PVOID>(1);
        EXPECT_EQ(ObReferenceObjectByHandle(c.handle, EVENT_MODIFY_STATE, *ExEventObjectType, c.mode, &object,
                                            nullptr),
                  c.status);
        EXPECT_EQ(object != nullptr, c.status == STATUS_SUCCESS);
        if (object != nullptr)
        {
            ObDereferenceObject(object);
        }
    }
    RunUntilIdle();
    ZwClose(thread);
    // The first close removed the table entry, so the same value no longer names anything.
    EXPECT_EQ(ZwClose(thread), STATUS_INVALID_HANDLE);
    TheMachine().GetObjects().Close(readOnly, true);
}

} // namespace
