#pragma once

// The simulated Q6M audio and MIDI interface, as plugged into sim::UsbHostController. It answers
// the standard requests, the audio class clock requests (sample rate, clock validity, clock
// selector) and hands every other class or vendor request to a handler the test installs (the
// default stalls). Audio and MIDI live in Q6MAudio and Q6MMidi; faults are injected here.
// Called by the host controller at DISPATCH_LEVEL; the setters are for the test's thread while
// the machine stands still.

#include "usb/UsbDevice.h"
#include "usb/q6m/Q6MAudio.h"
#include "usb/q6m/Q6MDescriptors.h"
#include "usb/q6m/Q6MInPipes.h"
#include "usb/q6m/Q6MMidi.h"
#include "usb/q6m/Q6MSettings.h"

#include <functional>
#include <vector>

namespace sim
{

// A control request the device was asked, with the answer it gave.
struct Q6MControlRecord
{
    UsbSetupPacket Setup;
    bool Stalled;
    ULONG Bytes;
    ULONG Value; // first four data bytes, little-endian (what was set or answered)
};

// Answers a class or vendor request the device does not know itself: the number of bytes
// transferred (at most setup.wLength), or a negative value to stall.
using Q6MRequestHandler = std::function<LONG(const UsbSetupPacket& setup, BYTE* data)>;

enum class Q6MDescriptorFault
{
    Stall, // the request stalls
    Short, // half the requested bytes come back
};

class Q6MDevice final : public UsbDevice
{
public:
    explicit Q6MDevice(const Q6MSettings& settings = {});

    // UsbDevice
    void Attach(UsbPort* port) override;
    bool IsHighSpeed() const override { return m_Settings.HighSpeed; }
    const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const override { return m_Descriptors.Device(); }
    const BYTE* ConfigurationDescriptor(ULONG& bytes) const override;
    UsbHandshake Control(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes) override;
    UsbHandshake IsoOut(UCHAR endpointAddress, ULONG frame, const UsbIsoPackets& packets) override;
    UsbHandshake IsoIn(UCHAR endpointAddress, ULONG frame, UsbIsoPackets& packets) override;
    UsbHandshake BulkOut(UCHAR endpointAddress, const BYTE* data, ULONG bytes) override;
    UsbHandshake BulkIn(UCHAR endpointAddress, BYTE* data, ULONG capacity, ULONG& bytes) override;

    const Q6MSettings& Settings() const { return m_Settings; }
    const Q6MDescriptors& Descriptors() const { return m_Descriptors; }
    Q6MAudio& Audio() { return m_Audio; }
    Q6MMidi& Midi() { return m_Midi; }
    // The two-pipe variant's IN side (one pipe otherwise).
    Q6MInPipes& InPipes() { return m_InPipes; }
    // The rate the audio runs at: the internal clock's, or a locked external source's while the
    // clock selector picks it.
    ULONG Rate() const { return m_Audio.Rate(); }
    ULONG InternalRate() const { return m_InternalRate; }
    UCHAR Configuration() const { return m_Configuration; }
    UCHAR AlternateSetting(UCHAR interfaceNumber) const;
    UCHAR ClockSelectorInput() const { return m_SelectorInput; }
    const std::vector<Q6MControlRecord>& ControlLog() const { return m_ControlLog; }
    void ClearControlLog() { m_ControlLog.clear(); }

    void SetRequestHandler(Q6MRequestHandler handler) { m_Handler = std::move(handler); }

    // Faults.
    void FailDescriptorReads(ULONG count, Q6MDescriptorFault fault = Q6MDescriptorFault::Stall);
    // The endpoint answers every transfer with a stall until the host clears the halt.
    void StallEndpoint(UCHAR endpointAddress);
    bool IsEndpointHalted(UCHAR endpointAddress) const;
    // Rate writes stall while set.
    void SetRateWritesStall(bool stall) { m_StallRateWrites = stall; }
    // The external clock sources: present (locked) or absent, and the rate they run at.
    void SetExternalClockLocked(bool locked);
    void SetExternalRate(ULONG rate);
    // The MIDI OUT endpoint holds every packet (Nak) while set; releasing lets them through.
    void HoldMidiOut(bool hold);
    // The next MIDI IN read completes with no data.
    void SendEmptyMidiIn();
    // Events for the MIDI IN endpoint (see Q6MMidi::SendMessages).
    ULONG SendMidi(UCHAR cable, const BYTE* bytes, ULONG count);

private:
    UsbHandshake Standard(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes);
    UsbHandshake GetDescriptor(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes);
    UsbHandshake SetInterface(UCHAR interfaceNumber, UCHAR alternate);
    UsbHandshake ClassInterface(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes);
    UsbHandshake ClockSource(UCHAR id, const UsbSetupPacket& setup, BYTE* data, ULONG& bytes);
    static int EndpointSlot(UCHAR endpointAddress);
    bool Halted(UCHAR endpointAddress) const;
    // The audio follows the clock source the selector picks.
    void ApplyClock();
    void Deconfigure();

    Q6MSettings m_Settings;
    Q6MDescriptors m_Descriptors;
    Q6MAudio m_Audio;
    Q6MMidi m_Midi;
    Q6MInPipes m_InPipes;
    UsbPort* m_Port = nullptr;
    UCHAR m_Configuration = 0;
    UCHAR m_Alternate[4] = {};
    ULONG m_HaltedMask = 0; // bit per endpoint: number + 16 for IN
    UCHAR m_SelectorInput = 1;
    bool m_StallRateWrites = false;
    bool m_ExternalLocked = true;
    ULONG m_InternalRate;
    ULONG m_ExternalRate;
    bool m_HoldMidiOut = false;
    bool m_EmptyMidiIn = false;
    ULONG m_DescriptorFaults = 0;
    Q6MDescriptorFault m_DescriptorFault = Q6MDescriptorFault::Stall;
    Q6MRequestHandler m_Handler;
    std::vector<Q6MControlRecord> m_ControlLog;
};

} // namespace sim
