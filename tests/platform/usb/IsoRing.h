#pragma once

// A ring of one-millisecond isochronous transfers on one pipe, each resubmitted from its
// completion for the frame one ring later, as a streaming function driver does. OUT transfers
// are filled by Fill, IN transfers handed to Take, both at DISPATCH_LEVEL.

#include "usb/UsbClient.h"

#include <functional>
#include <vector>

namespace usbtest
{

class IsoRing
{
public:
    // Fill: frame number, transfer buffer, packet byte counts (packetsPerMs entries) to set.
    using FillFn = std::function<void(ULONG frame, BYTE* buffer, ULONG* bytes)>;
    // Take: the completed transfer (packets with their lengths and statuses).
    using TakeFn = std::function<void(const _URB_ISOCH_TRANSFER& urb)>;

    IsoRing(sim::UsbClient& client, UCHAR endpointAddress, ULONG ring, ULONG packetsPerMs);

    void Start(ULONG firstFrame, FillFn fill, TakeFn take);
    // No more resubmissions; what is in flight still completes.
    void Stop() { m_Running = false; }

    ULONG Completed() const { return m_Completed; }
    ULONG Failed() const { return m_Failed; }
    NTSTATUS LastStatus() const { return m_LastStatus; }
    USBD_STATUS LastUrbStatus() const { return m_LastUrbStatus; }
    const std::vector<sim::UsbTransfer*>& Transfers() const { return m_Transfers; }

private:
    void Submit(sim::UsbTransfer& t, ULONG frame);

    sim::UsbClient& m_Client;
    USBD_PIPE_HANDLE m_Pipe;
    bool m_In;
    ULONG m_Ring;
    ULONG m_Packets;
    ULONG m_MaxPacket;
    FillFn m_Fill;
    TakeFn m_Take;
    bool m_Running = false;
    ULONG m_Completed = 0;
    ULONG m_Failed = 0;
    NTSTATUS m_LastStatus = 0;
    USBD_STATUS m_LastUrbStatus = 0;
    std::vector<sim::UsbTransfer*> m_Transfers;
};

} // namespace usbtest
