#pragma once

// The simulated USB host controller with one root port. It owns the physical device object that
// a function driver's stack sits on, takes URBs and the other internal requests there, and runs
// the bus: a 1 ms frame counter on the machine's clock (8 microframes per frame at high speed),
// isochronous URBs completed when the counter passes their last frame, control and bulk
// transfers completed without the clock moving (never inside IoCallDriver), pipe abort, reset
// and IRP cancellation completing pending requests as cancelled, and a device that can be
// unplugged at any moment. Requests complete at DISPATCH_LEVEL in the processor context.
// Harness calls (Plug, Unplug, faults) come from the test's thread; the machine must be running
// for the controller's whole life.

#include "machine/TimedEvent.h"
#include "usb/UsbDevice.h"
#include "usb/usb.h"

#include <vector>

namespace sim
{

class Scheduler;

class UsbHostController final : private UsbPort
{
public:
    UsbHostController();
    ~UsbHostController();
    UsbHostController(const UsbHostController&) = delete;
    UsbHostController& operator=(const UsbHostController&) = delete;

    // Connects the device to the root port and enumerates it: a new physical device object with
    // the hardware id "USB\VID_vvvv&PID_pppp". The device must outlive its connection.
    PDEVICE_OBJECT Plug(UsbDevice& device);
    // Surprise removal: pending requests fail with USBD_STATUS_DEVICE_GONE, later ones too.
    void Unplug();
    bool IsPlugged() const { return m_Device != nullptr; }
    // The physical device object of the latest Plug (still answering, with failures, after Unplug).
    PDEVICE_OBJECT Pdo() const { return m_Pdo; }

    ULONG CurrentFrame() const override;
    // Frame numbers start here at boot, so tests can cross the 32-bit wrap.
    void SetFrameBase(ULONG frame) { m_FrameBase = frame; }

    void SetTopologyAddress(const USB_TOPOLOGY_ADDRESS& address) { m_Topology = address; }
    ULONG CyclePortCount() const { return m_CyclePorts; }
    ULONG BusInterfaceReferences() const { return m_InterfaceReferences; }
    SIZE_T PendingRequests() const;

    // Faults.
    // The next count isochronous URBs (of the endpoint only, when one is given) complete the given
    // milliseconds after their last frame. The data still moves at completion time.
    void DelayIsoCompletions(ULONG milliseconds, ULONG count, UCHAR endpointAddress = 0);
    // The next count isochronous URBs complete, successfully and with no data, inside IoCallDriver.
    void CompleteIsoInsideCall(ULONG count) { m_InsideCall = count; }
    // The next count isochronous URBs are refused as invalid, at once, as a host controller refuses
    // a malformed URB.
    void RefuseIsoTransfers(ULONG count) { m_Refuse = count; }
    ULONG IsoRefusalsLeft() const { return m_Refuse; }
    void FailBusInterfaceQuery(bool fail) { m_FailBusInterface = fail; }
    void FailTopologyQuery(bool fail) { m_FailTopology = fail; }

private:
    struct Pipe;
    struct Request;
    struct RequestList
    {
        Request* Head = nullptr;
        Request* Tail = nullptr;
    };

    // UsbPort
    void InDataReady(UCHAR endpointAddress) override;
    void OutSpaceReady(UCHAR endpointAddress) override;
    LONGLONG CurrentTime() const override;

    static NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
    static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
    static void OnFrameEvent(TimedEvent* event);
    static void OnDeferredEvent(TimedEvent* event);
    static NTSTATUS QueryBusTime(PVOID busContext, PULONG currentFrame);
    static BOOLEAN IsDeviceHighSpeed(PVOID busContext);
    static void ReferenceInterface(PVOID context);
    static void DereferenceInterface(PVOID context);
    static UsbHostController* FromDevice(PDEVICE_OBJECT device, bool* current);

    NTSTATUS SubmitUrb(PIRP irp, PURB urb, bool current);
    NTSTATUS QueryInterface(PIRP irp);
    NTSTATUS SubmitIso(Request* request);
    NTSTATUS Pend(Request* request);
    Request* NewRequest(PIRP irp, PURB urb);
    void FreeRequest(Request* request);
    void Defer(Request* request, USBD_STATUS status);
    void Complete(Request* request, USBD_STATUS status);
    void Execute(Request* request);
    // Runs and completes a transfer of the frame event's batch; the event frees the request.
    void RunIso(Request* request);
    void PumpPipe(Pipe& pipe);
    void PumpAll();
    USBD_STATUS Control(const UsbSetupPacket& setup, PVOID buffer, ULONG& bytes);
    USBD_STATUS SelectConfiguration(PURB urb, RequestList& flushed);
    USBD_STATUS SelectInterface(PURB urb, RequestList& flushed);
    USBD_STATUS OpenPipes(PUSBD_INTERFACE_INFORMATION info, const USB_INTERFACE_DESCRIPTOR& descriptor);
    void ClosePipes(LONG interfaceNumber, RequestList& out);
    void FlushPipe(Pipe& pipe, RequestList& out);
    Pipe* FindPipe(USBD_PIPE_HANDLE handle);
    PVOID ConfigurationHandle() const;
    const USB_INTERFACE_DESCRIPTOR* FindInterface(LONG number, LONG alternate) const;
    // Makes the frame event due no later than `due` (kNoDeadline: nothing to do). Every queued
    // transfer arms it for its own due time, so the event is never later than the earliest.
    void ArmFrameEvent(LONGLONG due);
    void ArmDeferred();

    static void Append(RequestList& list, Request* request);
    // After the last request due no later than this one.
    static void InsertByDue(RequestList& list, Request* request);
    static void Remove(RequestList& list, Request* request);

    // No lock of its own: every entry runs on the machine's baton (the driver's calls from a
    // simulated thread or the processor, the controller's events on the processor, harness calls
    // from the test's thread, which holds the baton while the test's code runs). One context at a
    // time touches this state, and each hand-over of the baton goes through the scheduler's mutex,
    // which orders the next holder's accesses after the last one's. Completions may re-enter (a
    // resubmission from a completion routine), so the lists are consistent whenever an IRP is
    // completed.
    Scheduler& m_Scheduler;
    ULONG m_Generation; // the machine's, at construction
    bool m_HighSpeed = false;
    UsbDevice* m_Device = nullptr;
    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Pdo = nullptr;
    ULONG m_PlugGeneration = 0;
    std::vector<BYTE> m_Configuration; // the device's descriptor, read at enumeration
    UCHAR m_ConfigurationValue = 0;    // 0: unconfigured
    ULONG m_ConfigurationGeneration = 0;
    std::vector<Pipe> m_Pipes;
    std::vector<Request> m_Requests;
    std::vector<Request*> m_Batch; // isochronous transfers due at one frame event
    Request* m_FreeRequests = nullptr;
    RequestList m_Iso;      // isochronous transfers waiting for their frames, by due time
    RequestList m_Deferred; // requests to execute or complete without the clock moving
    TimedEvent m_FrameEvent = {};
    TimedEvent m_DeferredEvent = {};
    ULONG m_FrameBase = 0x1000;
    ULONGLONG m_Sequence = 0;
    USB_TOPOLOGY_ADDRESS m_Topology = {};
    ULONG m_CyclePorts = 0;
    ULONG m_InterfaceReferences = 0;
    ULONG m_LateMs = 0;
    ULONG m_LateCount = 0;
    UCHAR m_LateEndpoint = 0; // 0: any
    ULONG m_InsideCall = 0;
    ULONG m_Refuse = 0;
    bool m_FailBusInterface = false;
    bool m_FailTopology = false;
};

} // namespace sim
