#pragma once

// The device side of the simulated bus: what sim::UsbHostController asks of a device plugged
// into its port, and what the device may ask of the port. The host controller calls a device
// only from its own completion context (DISPATCH_LEVEL on the processor), one call at a time.

#include "common/WinTypes.h"
#include "usb/UsbDescriptors.h"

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

// One isochronous packet of a bus frame. OUT: Length bytes at Data. IN: the device writes up to
// Capacity bytes and sets Length; Error marks a packet the device garbled (a CRC error on the bus).
struct UsbIsoPacket
{
    BYTE* Data;
    ULONG Length;
    ULONG Capacity;
    bool Error;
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
    virtual UsbHandshake IsoOut(UCHAR endpointAddress, ULONG frame, const UsbIsoPacket* packets,
                                ULONG count) = 0;
    virtual UsbHandshake IsoIn(UCHAR endpointAddress, ULONG frame, UsbIsoPacket* packets, ULONG count) = 0;
    virtual UsbHandshake BulkOut(UCHAR endpointAddress, const BYTE* data, ULONG bytes) = 0;
    virtual UsbHandshake BulkIn(UCHAR endpointAddress, BYTE* data, ULONG capacity, ULONG& bytes) = 0;
};

} // namespace sim
