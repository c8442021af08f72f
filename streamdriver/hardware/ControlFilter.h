#pragma once

// The control filter: the device's one static kernel-streaming filter, opened by user-mode clients
// through its device interface and driven with private property requests. Every open handle is one
// ControlFilter, owned by the filter's object bag and listed in the device context while open.
// Every property handler of the filter starts with the same prologue: FromIrp for the filter's
// ControlFilter (STATUS_INVALID_PARAMETER_1 without one), then the device check its item needs, then
// the RequestLock around anything that changes the handle's state.
// Lock order: a filter's request mutex, then the kernel-streaming device mutex (ForEachOpen), then
// the device context's audio-filter lock. Inside ForEachOpen no other filter's request mutex is taken.

#include "ks/ks.h"
#include "streamdriver/hardware/AsioClientSession.h"
#include "streamdriver/hardware/MidiClientSession.h"

class DeviceContext;
class UsbAudioDevice;

// Property and event sets of the control filter.
extern const GUID KSPROPSETID_DeviceControl;
extern const GUID KSPROPSETID_DeviceRequest;
extern const GUID KSPROPSETID_MidiClient;
// The reference GUID of the control filter's interface, also the driver's registry key name.
extern const GUID kDeviceInterfaceGuid;

// The 32-byte property form of the requests that name a channel, port, clock or rate entry.
struct IndexedProperty
{
    KSPROPERTY Property;
    ULONG Index;
    ULONG Reserved;
};
static_assert(sizeof(IndexedProperty) == 32);

// The driver's component id, answered by the control filter and the audio filters.
extern const KSCOMPONENTID DriverComponentId;

// The device descriptor's only filter.
extern const KSFILTER_DESCRIPTOR ControlFilterDescriptor;

// Driver-wide values shared by every device and session, written only by property handlers: the
// buffer size in frames a session without its own uses, and the last sample rate in Hz a client set.
extern ULONG DefaultBufferSize;
extern ULONG RequestedSampleRate;
// Back to the values a freshly loaded image starts with. DriverEntry runs it, so a driver loaded
// again into the same image does not inherit the last load's values.
void ResetDriverWideValues();

class ControlFilter
{
public:
    // Serialises the state-changing requests of one handle. PASSIVE_LEVEL; recursive.
    class RequestLock
    {
    public:
        explicit RequestLock(ControlFilter& control);
        ~RequestLock();
        RequestLock(const RequestLock&) = delete;
        RequestLock& operator=(const RequestLock&) = delete;

    private:
        ControlFilter& m_Control;
    };

    // Nonpaged pool, zero-filled.
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    // context: the device's context, never null (no filter opens without one).
    ControlFilter(PKSFILTER filter, DeviceContext* context);
    // Called by the object bag's free routine after the handle closed.
    virtual ~ControlFilter();
    ControlFilter(const ControlFilter&) = delete;
    ControlFilter& operator=(const ControlFilter&) = delete;

    // The request's ControlFilter, or null when the request has no filter or the filter no context.
    static ControlFilter* FromIrp(PIRP irp);
    // Whether the request comes from a 32-bit process, whose handles and pointers are 32 bits wide.
    static bool Is32BitCaller(PIRP irp);
    // A 32-bit caller's handle as the system sees it: sign-extended.
    static HANDLE WidenHandle(ULONG handle)
    {
        return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(handle)));
    }
    // A 32-bit caller's pointer as the system sees it: zero-extended. A large-address-aware
    // process owns addresses up to 4 GB; sign-extended, those above 2 GB would name kernel space.
    static ULONGLONG WidenPointer(ULONG pointer) { return pointer; }

    // visit(ControlFilter&) for every open control filter of the device, under the device mutex,
    // which keeps each one alive for the call. PASSIVE_LEVEL.
    template <typename Visit> static void ForEachOpen(PKSDEVICE device, Visit&& visit)
    {
        KsAcquireDevice(device);
        for (auto* factory = static_cast<PKSFILTERFACTORY>(KsGetFirstChild(device)); factory != nullptr;
             factory = static_cast<PKSFILTERFACTORY>(KsGetNextSibling(factory)))
        {
            if (factory->FilterDescriptor != &ControlFilterDescriptor)
            {
                continue;
            }
            for (auto* filter = static_cast<PKSFILTER>(KsGetFirstChild(factory)); filter != nullptr;
                 filter = static_cast<PKSFILTER>(KsGetNextSibling(filter)))
            {
                if (filter->Context != nullptr)
                {
                    visit(*static_cast<ControlFilter*>(filter->Context));
                }
            }
        }
        KsReleaseDevice(device);
    }

    PKSFILTER GetFilter() const { return m_Filter; }
    DeviceContext* GetDeviceContext() const { return m_Context; }
    // The device object when it exists and is started, else null.
    UsbAudioDevice* GetReadyDevice() const;

    AsioClientSession& GetAsioSession() { return m_AsioSession; }
    MidiClientSession& GetMidiSession() { return m_MidiSession; }

    // The client's loss event (a referenced kernel event object, or null); set by
    // DeviceContext::SignalDeviceLoss when the device is gone.
    PKEVENT GetLossEvent() const { return m_LossEvent; }
    // Takes the client's event for device loss and remembers the request's file object. The handle is
    // kept even when it names no event, so a second call fails until ReleaseLossEvent. Under the
    // RequestLock. STATUS_UNSUCCESSFUL when a handle is held, else the status of the reference.
    NTSTATUS TakeLossEvent(HANDLE handle, PFILE_OBJECT file);
    // Drops the loss event. Both publish and swap out the event under the device context's
    // audio-filter lock, under which SignalDeviceLoss walks; the reference goes only after the swap.
    void ReleaseLossEvent();

    // Object-bag free routine.
    static void Free(PVOID object);

private:
    PKSFILTER m_Filter;
    ULONGLONG m_LossEventHandle = 0;
    PKEVENT m_LossEvent = nullptr;
    PFILE_OBJECT m_LossEventFile = nullptr;
    AsioClientSession m_AsioSession;
    MidiClientSession m_MidiSession;
    DeviceContext* m_Context;
    KMUTEX m_RequestMutex;
};

// Filter dispatch. PASSIVE_LEVEL.
NTSTATUS ControlFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS ControlFilterClose(PKSFILTER filter, PIRP irp);
