#pragma once

// The device side of the simulated bus: what sim::UsbHostController asks of a device plugged
// into its port, and what the device may ask of the port. The host controller calls a device
// only from its own completion context (DISPATCH_LEVEL on the processor), one call at a time.

#include "common/WinTypes.h"
#include "usb/Urb.h"
#include "usb/UsbDescriptors.h"

#include <algorithm>

namespace sim
{

struct UsbSetupPacket
{
    UCHAR bmRequestType;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
};

// How the device answered a transaction. Nak: a bulk IN endpoint has nothing to send yet, or a
// bulk OUT endpoint holds the packet without accepting it; the host retries later.
enum class UsbHandshake
{
    Ack,
    Stall,
    Nak,
};

// The isochronous packets of one bus frame, read and written in place in the transfer's own packet
// table (packet k at buffer + descriptors[k].Offset), so that nothing is copied between two forms of
// the same packets. OUT: Length(k) bytes at Data(k). IN: the device writes up to Capacity(k) bytes
// at Data(k) and hands the packet over with Deliver, marking one it garbled (a CRC error on the
// bus); whoever makes the table for an IN frame clears every packet's length and status first, so
// a packet the device does not hand over carries nothing.
class UsbIsoPackets
{
public:
    // capacities: the room of each IN packet (unused for OUT).
    UsbIsoPackets(BYTE* buffer, USBD_ISO_PACKET_DESCRIPTOR* descriptors, const ULONG* capacities, ULONG count)
        : m_Buffer(buffer), m_Descriptors(descriptors), m_Capacities(capacities), m_Count(count)
    {
    }

    ULONG Count() const { return m_Count; }
    BYTE* Data(ULONG k) const { return m_Buffer + m_Descriptors[k].Offset; }
    ULONG Length(ULONG k) const { return m_Descriptors[k].Length; }
    ULONG Capacity(ULONG k) const { return m_Capacities[k]; }
    // IN: the packet carries `bytes` (at most its room).
    void Deliver(ULONG k, ULONG bytes, bool garbled = false)
    {
        m_Descriptors[k].Length = std::min(bytes, m_Capacities[k]);
        if (garbled)
        {
            m_Descriptors[k].Status = USBD_STATUS_CRC;
            ++m_Garbled;
        }
    }
    ULONG Garbled() const { return m_Garbled; }

private:
    BYTE* m_Buffer;
    USBD_ISO_PACKET_DESCRIPTOR* m_Descriptors;
    const ULONG* m_Capacities;
    ULONG m_Count;
    ULONG m_Garbled = 0;
};

class UsbPort
{
public:
    // A bulk or interrupt IN endpoint has data again after answering Nak.
    virtual void InDataReady(UCHAR endpointAddress) = 0;
    // A bulk OUT endpoint that answered Nak may accept its packet now.
    virtual void OutSpaceReady(UCHAR endpointAddress) = 0;
    virtual ULONG CurrentFrame() const = 0;
    virtual LONGLONG CurrentTime() const = 0; // 100-ns units of the machine's clock

protected:
    ~UsbPort() = default;
};

class UsbDevice
{
public:
    virtual ~UsbDevice() = default;

    // nullptr when unplugged.
    virtual void Attach(UsbPort* port) = 0;
    virtual bool IsHighSpeed() const = 0;
    // The descriptors as read at enumeration; injected read faults do not apply here.
    virtual const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const = 0;
    virtual const BYTE* ConfigurationDescriptor(ULONG& bytes) const = 0;
    // A control transfer on endpoint 0. data holds setup.wLength bytes; for IN requests the device
    // writes at most that many and sets bytes.
    virtual UsbHandshake Control(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes) = 0;
    // One bus frame of an isochronous endpoint: its packets (8 per frame at high speed with an
    // interval of one microframe). OUT frames of a bus frame reach the device before IN frames.
    virtual UsbHandshake IsoOut(UCHAR endpointAddress, ULONG frame, const UsbIsoPackets& packets) = 0;
    virtual UsbHandshake IsoIn(UCHAR endpointAddress, ULONG frame, UsbIsoPackets& packets) = 0;
    virtual UsbHandshake BulkOut(UCHAR endpointAddress, const BYTE* data, ULONG bytes) = 0;
    virtual UsbHandshake BulkIn(UCHAR endpointAddress, BYTE* data, ULONG capacity, ULONG& bytes) = 0;
};

} // namespace sim
