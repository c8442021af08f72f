// Object references and handles for kernel callers.

#include "kernel/Kernel.h"
#include "kernel/Verifier.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"

namespace
{

// Middle level of the double pointers exported below: kernel callers write *ExEventObjectType to
// get the type, so each exported pointer needs a variable to point at.
POBJECT_TYPE g_EventType = &sim::g_EventObjectType;
POBJECT_TYPE g_SemaphoreType = &sim::g_SemaphoreObjectType;
POBJECT_TYPE g_ThreadType = &sim::g_ThreadObjectType;
POBJECT_TYPE g_FileType = &sim::g_FileObjectType;
POBJECT_TYPE g_DeviceType = &sim::g_DeviceObjectType;

} // namespace

extern "C"
{

    POBJECT_TYPE* ExEventObjectType = &g_EventType;
    POBJECT_TYPE* ExSemaphoreObjectType = &g_SemaphoreType;
    POBJECT_TYPE* PsThreadType = &g_ThreadType;
    POBJECT_TYPE* IoFileObjectType = &g_FileType;
    POBJECT_TYPE* IoDeviceObjectType = &g_DeviceType;

    NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                       KPROCESSOR_MODE accessMode, PVOID* object, PVOID)
    {
        sim::RequireIrql(APC_LEVEL, "ObReferenceObjectByHandle");
        *object = nullptr;
        // The handle is looked up with the rights of accessMode. Results not listed here become
        // STATUS_INVALID_HANDLE, and *object was set to null beforehand, so a failed call does not
        // leave the caller's old pointer in place.
        switch (sim::Machine::Current().GetObjects().Reference(handle, desiredAccess, objectType,
                                                               accessMode == UserMode, object))
        {
        case sim::ObResult::Ok:
            return STATUS_SUCCESS;
        case sim::ObResult::TypeMismatch:
            return STATUS_OBJECT_TYPE_MISMATCH;
        case sim::ObResult::AccessDenied:
            return STATUS_ACCESS_DENIED;
        default:
            return STATUS_INVALID_HANDLE;
        }
    }

    LONG_PTR ObfReferenceObject(PVOID object)
    {
        // The result is a constant, not the reference count, so callers must not draw conclusions
        // from it.
        sim::Machine::Current().GetObjects().Reference(object);
        return 1;
    }

    LONG_PTR ObfDereferenceObject(PVOID object)
    {
        sim::RequireIrql(DISPATCH_LEVEL, "ObDereferenceObject");
        // Gives back one reference; the caller must not use the object afterwards unless it holds
        // another.
        sim::Machine::Current().GetObjects().Dereference(object);
        return 0;
    }

    NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE previousMode)
    {
        sim::RequireIrql(PASSIVE_LEVEL, "ObCloseHandle");
        // Every failure is reported as STATUS_INVALID_HANDLE, whatever the object manager's
        // reason.
        return sim::Machine::Current().GetObjects().Close(handle, previousMode == UserMode) ==
                       sim::ObResult::Ok
                   ? STATUS_SUCCESS
                   : STATUS_INVALID_HANDLE;
    }

    NTSTATUS ZwClose(HANDLE handle)
    {
        // Checked here as well as in ObCloseHandle, so that a violation is reported under the name
        // the driver called.
        sim::RequireIrql(PASSIVE_LEVEL, "ZwClose");
        return ObCloseHandle(handle, KernelMode);
    }
}
