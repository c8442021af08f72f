#pragma once

// Kernel-streaming library routines, and the device-interface routines of the I/O manager that
// kernel streaming registers its filters with.

#include "ks/KsObjects.h"

extern "C"
{

    // Installs the library's dispatch, AddDevice and DriverUnload in the driver object; every
    // device the PnP manager adds gets a KSDEVICE built from the descriptor. PASSIVE_LEVEL.
    NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                                const KSDEVICE_DESCRIPTOR* descriptor);

    // Object bags: the free routine (ExFreePool when none) runs when the owner dies, items in the
    // reverse order of their adding. Fails with STATUS_INSUFFICIENT_RESOURCES. IRQL <= DISPATCH_LEVEL.
    NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG objectBag, PVOID item, PFNKSFREE free);

    // Device mutex (factories) and control mutex (a filter and its pins); PASSIVE_LEVEL, recursive.
    void KsAcquireDevice(PKSDEVICE device);
    void KsReleaseDevice(PKSDEVICE device);
    void KsAcquireControl(PVOID object);
    void KsReleaseControl(PVOID object);

    // Navigation: object is a KSDEVICE, KSFILTERFACTORY, KSFILTER or KSPIN.
    PVOID KsGetFirstChild(PVOID object);
    PVOID KsGetNextSibling(PVOID object);
    PVOID KsGetParent(PVOID object);
    PKSDEVICE KsGetDevice(PVOID object);
    PKSFILTER KsPinGetParentFilter(PKSPIN pin);
    PKSFILTER KsGetFilterFromIrp(PIRP irp);
    PKSPIN KsGetPinFromIrp(PIRP irp);

    // Filter factories. PASSIVE_LEVEL, under the device mutex. Each factory registers one device
    // interface per category of its descriptor, with the reference string; they stay disabled
    // until KsFilterFactorySetDeviceClassesState(TRUE).
    NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                                   PWSTR refString, PSECURITY_DESCRIPTOR securityDescriptor,
                                   ULONG createItemFlags, PFNKSFILTERFACTORYPOWER sleepCallback,
                                   PFNKSFILTERFACTORYPOWER wakeCallback, PKSFILTERFACTORY* filterFactory);
    NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY filterFactory, BOOLEAN newState);
    // The first category's link ("\??\..."); owned by the factory.
    PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY filterFactory);
    // Frees the create items (the factories) whose context is the given factory; a factory with
    // open filters goes once its last filter closes.
    void KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context);

    // Sets every event of the set and id that clients enabled on the object (filter or pin).
    // IRQL <= DISPATCH_LEVEL.
    void KsGenerateEvents(PVOID object, const GUID* eventSet, ULONG eventId, ULONG dataSize, PVOID data,
                          PFNKSGENERATEEVENTCALLBACK callBack, PVOID callBackContext);

    // Cancelable queues of pending IRPs. The default cancel routine (driverCancel null) completes
    // with STATUS_CANCELLED. IRQL <= DISPATCH_LEVEL.
    void KsAddIrpToCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, PIRP irp,
                                   KSLIST_ENTRY_LOCATION listLocation, PDRIVER_CANCEL driverCancel);
    PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock,
                                        KSLIST_ENTRY_LOCATION listLocation,
                                        KSIRP_REMOVAL_OPERATION removalOperation);
    void KsCancelRoutine(PDEVICE_OBJECT deviceObject, PIRP irp);
    // Completes an IRP the dispatch left pending, copying a property's data back to the caller.
    void KsCompletePendingRequest(PIRP irp);

    // Pin processing and stream pointers. IRQL <= DISPATCH_LEVEL.
    void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous);
    PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state);
    PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin);
    PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer);
    NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback,
                                  ULONG contextSize, PKSSTREAM_POINTER* cloneStreamPointer);
    // STATUS_DEVICE_NOT_READY when the pointer moved past the last queued frame.
    NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed,
                                           BOOLEAN eject);
    NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer);
    NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer);
    void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject);
    void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer);
    NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER streamPointer, NTSTATUS status);
    // STATUS_DEVICE_NOT_READY when the pin has no clock; the interface is referenced.
    NTSTATUS KsPinGetReferenceClockInterface(PKSPIN pin, PIKSREFERENCECLOCK* interface);

    // The registry key of a device interface (KsFilterFactoryGetSymbolicLink), created on first
    // use. PASSIVE_LEVEL; the caller closes the handle (ZwClose).
    NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK desiredAccess,
                                              PHANDLE deviceInterfaceKey);
}
