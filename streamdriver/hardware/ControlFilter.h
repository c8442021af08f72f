#pragma once

// The control filter: the device's one static kernel-streaming filter, opened by user-mode clients
// through its device interface. Every open handle is one ControlFilter, owned by the filter's
// object bag and listed in the device context while open. The property sets fill in the
// sessions and the loss event; until then the filter only carries its event sets.

#include "ks/ks.h"

// Event sets of the control filter (event id 0 of each), raised on every open control filter.
extern const GUID KSPROPSETID_DeviceControl;
extern const GUID KSPROPSETID_DeviceRequest;
extern const GUID KSPROPSETID_MidiClient;
// The reference GUID of the control filter's interface, also the driver's registry key name.
extern const GUID kDeviceInterfaceGuid;

// The device descriptor's only filter.
extern const KSFILTER_DESCRIPTOR ControlFilterDescriptor;

// Driver-wide values shared by every device and session: the buffer size in frames a session
// without its own uses, and the last sample rate in Hz a client set.
extern ULONG DefaultBufferSize;
extern ULONG RequestedSampleRate;

class ControlFilter
{
public:
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    explicit ControlFilter(PKSFILTER filter);
    // Called by the object bag's free routine after the handle closed.
    virtual ~ControlFilter();
    ControlFilter(const ControlFilter&) = delete;
    ControlFilter& operator=(const ControlFilter&) = delete;

    PKSFILTER GetFilter() const { return m_Filter; }
    // The client's loss event (a referenced kernel event object, or null); set by
    // DeviceContext::SignalDeviceLoss when the device is gone.
    PKEVENT GetLossEvent() const { return m_LossEvent; }
    // Takes over one reference of the event object; drops the reference of the previous one.
    void SetLossEvent(PKEVENT lossEvent);

    // Object-bag free routine.
    static void Free(PVOID object);

private:
    PKSFILTER m_Filter;
    PKEVENT m_LossEvent = nullptr;
};

// Filter dispatch. PASSIVE_LEVEL.
NTSTATUS ControlFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS ControlFilterClose(PKSFILTER filter, PIRP irp);
