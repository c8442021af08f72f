/*
 * Answers the host's control, isochronous and bulk transfers by routing them to the descriptors,
 * the clock state, the audio engine or the MIDI queue. Control requests set the state that the
 * data endpoints check: a configuration must be selected before an interface, and alternate
 * setting 1 before audio flows. A halted endpoint stalls before anything else is looked at. Clock
 * changes, whether from the host or from the test's setters, end in a rate change on the audio
 * engine when the effective rate differs.
 */
#include "usb/q6m/Q6MDevice.h"

#include <algorithm>
#include <cstring>

namespace sim
{

namespace
{

constexpr UCHAR kRequestTypeMask = 0x60;
constexpr UCHAR kRequestStandard = 0x00;
constexpr UCHAR kRequestClass = 0x20;
constexpr UCHAR kRecipientMask = 0x1F;
constexpr UCHAR kRecipientInterface = 0x01;
constexpr UCHAR kDirectionIn = 0x80;

// Audio class 2 requests and controls.
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestRange = 0x02;
constexpr UCHAR kSamplingFrequencyControl = 0x01;
constexpr UCHAR kClockValidControl = 0x02;
constexpr UCHAR kSelectorControl = 0x01;

// Assembles at most four bytes, low byte first: 44 AC 00 00 gives 0xAC44 = 44100. Zero bytes give
// 0 without touching the buffer.
ULONG ReadValue(const BYTE* data, ULONG bytes)
{
    ULONG value = 0;
    for (ULONG i = 0; i < std::min<ULONG>(bytes, 4); ++i)
    {
        value |= static_cast<ULONG>(data[i]) << (8 * i);
    }
    return value;
}

// Writes the low byte first and cuts the value to the capacity, as a control read shorter than the
// field requires. The size must not exceed 4, since a larger shift of a 32-bit value is undefined.
// Returns the bytes written.
ULONG WriteValue(BYTE* data, ULONG capacity, ULONG value, ULONG size)
{
    const ULONG bytes = std::min(capacity, size);
    for (ULONG i = 0; i < bytes; ++i)
    {
        data[i] = static_cast<BYTE>(value >> (8 * i));
    }
    return bytes;
}

bool IsExternalClock(UCHAR id)
{
    return std::find(std::begin(kQ6MExternalClockIds), std::end(kQ6MExternalClockIds), id) !=
           std::end(kQ6MExternalClockIds);
}

} // namespace

Q6MDevice::Q6MDevice(const Q6MSettings& settings)
    : m_Settings(settings), m_Descriptors(settings), m_Audio(settings), m_Midi(settings),
      m_InPipes(Q6MInPipeCount(settings)), m_InternalRate(settings.PowerOnRate), m_ExternalRate(settings.ExternalRate)
{
}

void Q6MDevice::SetExternalClockLocked(bool locked)
{
    m_ExternalLocked = locked;
    ApplyClock();
}

void Q6MDevice::SetExternalRate(ULONG rate)
{
    m_ExternalRate = rate;
    ApplyClock();
}

// With the selector on input 2, an external rate of 48000 and an internal one of 44100, the audio
// runs at 48000; when the lock drops it falls back to 44100, and it returns to 48000 on relock
// because the selector input is kept.
void Q6MDevice::ApplyClock()
{
    // Selector input 1 is the internal clock; an external source that lost its lock leaves the
    // audio on the internal clock.
    const bool external = m_Settings.ClockSelector && m_SelectorInput >= 2 && m_ExternalLocked;
    const ULONG rate = external ? m_ExternalRate : m_InternalRate;
    // Setting the same rate again would restart the clock's fraction, so an unchanged rate is left
    // alone.
    if (rate != m_Audio.Rate())
    {
        m_Audio.SetRate(rate);
    }
}

// A null port means unplugged: the configuration is dropped and streaming stops, while clock
// settings and halt bits stay. The port is kept as a raw pointer, so it must outlive the
// attachment.
void Q6MDevice::Attach(UsbPort* port)
{
    m_Port = port;
    if (port == nullptr)
    {
        Deconfigure();
    }
}

// The pointer refers to the device's own buffer and must not be used after the device is gone.
const BYTE* Q6MDevice::ConfigurationDescriptor(ULONG& bytes) const
{
    bytes = static_cast<ULONG>(m_Descriptors.Configuration().size());
    return m_Descriptors.Configuration().data();
}

UCHAR Q6MDevice::AlternateSetting(UCHAR interfaceNumber) const
{
    // An unknown interface reads as 0, the same as an idle one.
    return interfaceNumber < std::size(m_Alternate) ? m_Alternate[interfaceNumber] : 0;
}

// Maps an address to a bit from 0 to 31, so that the same number in both directions stays
// distinct: 0x01 gives 1, 0x81 gives 17.
int Q6MDevice::EndpointSlot(UCHAR endpointAddress)
{
    return (endpointAddress & 0x0F) + ((endpointAddress & 0x80) != 0 ? 16 : 0);
}

bool Q6MDevice::Halted(UCHAR endpointAddress) const
{
    return ((m_HaltedMask >> EndpointSlot(endpointAddress)) & 1) != 0;
}

bool Q6MDevice::IsEndpointHalted(UCHAR endpointAddress) const
{
    return Halted(endpointAddress);
}

void Q6MDevice::StallEndpoint(UCHAR endpointAddress)
{
    m_HaltedMask |= 1u << EndpointSlot(endpointAddress);
}

// The count applies to requests for descriptors that exist; a request for a missing one stalls
// without using it up. A new call replaces what was left of the previous one.
void Q6MDevice::FailDescriptorReads(ULONG count, Q6MDescriptorFault fault)
{
    m_DescriptorFaults = count;
    m_DescriptorFault = fault;
}

void Q6MDevice::HoldMidiOut(bool hold)
{
    m_HoldMidiOut = hold;
    // Packets refused with Nak during the hold were not consumed, so the port is told that the
    // endpoint can accept them now.
    if (!hold && m_Port != nullptr)
    {
        m_Port->OutSpaceReady(kQ6MMidiOutEndpoint);
    }
}

void Q6MDevice::SendEmptyMidiIn()
{
    // A flag, not a counter: two calls before the next read still give one empty transfer.
    m_EmptyMidiIn = true;
    if (m_Port != nullptr)
    {
        m_Port->InDataReady(kQ6MMidiInEndpoint);
    }
}

ULONG Q6MDevice::SendMidi(UCHAR cable, const BYTE* bytes, ULONG count)
{
    const ULONG queued = m_Midi.SendMessages(cable, bytes, count);
    // The port is signalled only if something was queued; without a port the events wait in the
    // queue.
    if (queued != 0 && m_Port != nullptr)
    {
        m_Port->InDataReady(kQ6MMidiInEndpoint);
    }
    return queued;
}

// Returns to the unconfigured state. Halt bits are not touched here; SET_CONFIGURATION clears them
// itself.
void Q6MDevice::Deconfigure()
{
    m_Configuration = 0;
    std::fill(std::begin(m_Alternate), std::end(m_Alternate), 0);
    m_Audio.SetOutStreaming(false);
    m_Audio.SetInStreaming(false);
}

// Standard requests go to Standard and class requests for an interface to ClassInterface; the
// rest, such as vendor requests, go straight to the installed handler, or stall without one.
// Whatever the outcome, the request is logged.
UsbHandshake Q6MDevice::Control(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes)
{
    bytes = 0;
    UsbHandshake result = UsbHandshake::Stall;
    const UCHAR type = setup.bmRequestType & kRequestTypeMask;
    if (type == kRequestStandard)
    {
        result = Standard(setup, data, bytes);
    }
    else if (type == kRequestClass && (setup.bmRequestType & kRecipientMask) == kRecipientInterface)
    {
        result = ClassInterface(setup, data, bytes);
    }
    else if (m_Handler)
    {
        const LONG answer = m_Handler(setup, data);
        result = answer < 0 ? UsbHandshake::Stall : UsbHandshake::Ack;
        // The handler's count is capped at wLength, so it cannot report more than the host asked
        // for.
        bytes = answer < 0 ? 0 : std::min<ULONG>(static_cast<ULONG>(answer), setup.wLength);
    }
    // For a host-to-device request the data stage is wLength bytes long, so an accepted one
    // reports that length in place of any count set earlier.
    if ((setup.bmRequestType & kDirectionIn) == 0 && result == UsbHandshake::Ack)
    {
        bytes = setup.wLength;
    }
    const bool stalled = result != UsbHandshake::Ack;
    // For a read, only the bytes answered are decoded, so a stalled read logs 0 and not leftover
    // buffer contents. For a write, the host's data is logged even when the request stalled.
    m_ControlLog.push_back(
        {setup, stalled, bytes,
         ReadValue(data, (setup.bmRequestType & kDirectionIn) != 0 ? bytes : setup.wLength)});
    return result;
}

UsbHandshake Q6MDevice::Standard(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes)
{
    switch (setup.bRequest)
    {
    case USB_REQUEST_GET_DESCRIPTOR:
        return setup.bmRequestType == 0x80 ? GetDescriptor(setup, data, bytes) : UsbHandshake::Stall;
    case USB_REQUEST_SET_CONFIGURATION:
        // Value 0 deconfigures and 1 selects the only configuration.
        if (setup.bmRequestType != 0x00 || setup.wValue > 1)
        {
            return UsbHandshake::Stall;
        }
        // Runs even when the same configuration is selected again, so the alternate settings
        // return to 0 and both streams stop each time.
        Deconfigure();
        m_Configuration = static_cast<UCHAR>(setup.wValue);
        m_HaltedMask = 0;
        return UsbHandshake::Ack;
    case USB_REQUEST_GET_CONFIGURATION:
        bytes = WriteValue(data, setup.wLength, m_Configuration, 1);
        return UsbHandshake::Ack;
    case USB_REQUEST_SET_INTERFACE:
        if (setup.bmRequestType != 0x01 || m_Configuration == 0)
        {
            return UsbHandshake::Stall;
        }
        return SetInterface(static_cast<UCHAR>(setup.wIndex), static_cast<UCHAR>(setup.wValue));
    case USB_REQUEST_GET_INTERFACE:
        if (m_Configuration == 0 || setup.wIndex >= std::size(m_Alternate))
        {
            return UsbHandshake::Stall;
        }
        bytes = WriteValue(data, setup.wLength, m_Alternate[setup.wIndex], 1);
        return UsbHandshake::Ack;
    case USB_REQUEST_GET_STATUS:
        // The status is two bytes. Only an endpoint recipient (2) can report the halt bit; the
        // device and its interfaces read as 0.
        bytes = WriteValue(
            data, setup.wLength,
            (setup.bmRequestType & kRecipientMask) == 2 && Halted(static_cast<UCHAR>(setup.wIndex)) ? 1 : 0,
            2);
        return UsbHandshake::Ack;
    case USB_REQUEST_CLEAR_FEATURE:
    case USB_REQUEST_SET_FEATURE:
        // The endpoint halt is the only feature supported, so remote wakeup, for example, stalls.
        if (setup.bmRequestType != 0x02 || setup.wValue != USB_FEATURE_ENDPOINT_STALL)
        {
            return UsbHandshake::Stall;
        }
        if (setup.bRequest == USB_REQUEST_CLEAR_FEATURE)
        {
            m_HaltedMask &= ~(1u << EndpointSlot(static_cast<UCHAR>(setup.wIndex)));
        }
        else
        {
            StallEndpoint(static_cast<UCHAR>(setup.wIndex));
        }
        return UsbHandshake::Ack;
    default:
        return UsbHandshake::Stall;
    }
}

// The high byte of wValue is the type and the low byte the index: 0x0302 asks for string 2. Device
// and configuration exist at index 0 only.
UsbHandshake Q6MDevice::GetDescriptor(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes)
{
    const UCHAR type = static_cast<UCHAR>(setup.wValue >> 8);
    const UCHAR index = static_cast<UCHAR>(setup.wValue & 0xFF);
    const BYTE* source = nullptr;
    ULONG size = 0;
    if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0)
    {
        source = reinterpret_cast<const BYTE*>(&m_Descriptors.Device());
        size = sizeof(USB_DEVICE_DESCRIPTOR);
    }
    else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0)
    {
        source = m_Descriptors.Configuration().data();
        size = static_cast<ULONG>(m_Descriptors.Configuration().size());
    }
    else if (type == USB_STRING_DESCRIPTOR_TYPE && m_Descriptors.String(index) != nullptr)
    {
        source = m_Descriptors.String(index)->data();
        size = static_cast<ULONG>(m_Descriptors.String(index)->size());
    }
    if (source == nullptr)
    {
        return UsbHandshake::Stall;
    }
    // The host may ask for less than the whole, typically the 9-byte configuration header first to
    // learn the total length.
    bytes = std::min<ULONG>(size, setup.wLength);
    if (m_DescriptorFaults != 0)
    {
        --m_DescriptorFaults;
        if (m_DescriptorFault == Q6MDescriptorFault::Stall)
        {
            bytes = 0;
            return UsbHandshake::Stall;
        }
        // Halves what would have been sent: an 18-byte device descriptor comes back as 9 bytes,
        // still with an Ack.
        bytes /= 2;
    }
    std::memcpy(data, source, bytes);
    return UsbHandshake::Ack;
}

UsbHandshake Q6MDevice::SetInterface(UCHAR interfaceNumber, UCHAR alternate)
{
    const bool streaming = interfaceNumber == kQ6MOutInterface || interfaceNumber == kQ6MInInterface;
    // The streaming interfaces have alternates 0 and 1; control and MIDI have only 0.
    if (interfaceNumber >= std::size(m_Alternate) || alternate > (streaming ? 1 : 0))
    {
        return UsbHandshake::Stall;
    }
    m_Alternate[interfaceNumber] = alternate;
    if (interfaceNumber == kQ6MOutInterface)
    {
        // Selecting an alternate, even the current one, clears the halts of that interface's
        // endpoints, so a stalled stream can be restarted this way. The IN branch does the same
        // for its two endpoints.
        m_HaltedMask &=
            ~((1u << EndpointSlot(kQ6MAudioOutEndpoint)) | (1u << EndpointSlot(kQ6MFeedbackEndpoint)));
        m_Audio.SetOutStreaming(alternate == 1);
    }
    else if (interfaceNumber == kQ6MInInterface)
    {
        m_HaltedMask &= ~((1u << EndpointSlot(kQ6MAudioInEndpoint)) | (1u << EndpointSlot(kQ6MAudioIn2Endpoint)));
        m_Audio.SetInStreaming(alternate == 1);
        // Done for both alternates, so a new stream does not start from the previous one's pipe
        // state.
        m_InPipes.Reset();
    }
    return UsbHandshake::Ack;
}

UsbHandshake Q6MDevice::ClassInterface(const UsbSetupPacket& setup, BYTE* data, ULONG& bytes)
{
    // Entity requests carry the entity in the high byte of wIndex; the interface in the low byte
    // is not checked.
    const UCHAR entity = static_cast<UCHAR>(setup.wIndex >> 8);
    if (entity == kQ6MInternalClockId || IsExternalClock(entity))
    {
        return ClockSource(entity, setup, data, bytes);
    }
    // A selector request that fails this test, or one on a device without a selector, falls
    // through to the handler. The length check protects the read of data[0] below.
    if (entity == kQ6MClockSelectorId && m_Settings.ClockSelector && setup.bRequest == kRequestCur &&
        (setup.wValue >> 8) == kSelectorControl && setup.wLength >= 1)
    {
        if ((setup.bmRequestType & kDirectionIn) != 0)
        {
            bytes = WriteValue(data, setup.wLength, m_SelectorInput, 1);
            return UsbHandshake::Ack;
        }
        // Inputs count from 1: the internal clock, then the external sources in array order.
        if (data[0] < 1 || data[0] > 1 + std::size(kQ6MExternalClockIds))
        {
            return UsbHandshake::Stall;
        }
        m_SelectorInput = data[0];
        // Applied before the Ack, so the host finds the new rate in force once the request
        // completes.
        ApplyClock();
        return UsbHandshake::Ack;
    }
    if (!m_Handler)
    {
        return UsbHandshake::Stall;
    }
    const LONG answer = m_Handler(setup, data);
    if (answer < 0)
    {
        return UsbHandshake::Stall;
    }
    bytes = std::min<ULONG>(static_cast<ULONG>(answer), setup.wLength);
    return UsbHandshake::Ack;
}

// Handles rate, validity and range for one clock entity. Anything it does not recognise stalls
// here and does not reach the handler.
UsbHandshake Q6MDevice::ClockSource(UCHAR id, const UsbSetupPacket& setup, BYTE* data, ULONG& bytes)
{
    const bool in = (setup.bmRequestType & kDirectionIn) != 0;
    const bool internal = id == kQ6MInternalClockId;
    const UCHAR control = static_cast<UCHAR>(setup.wValue >> 8);
    // An external source without lock reports 0, meaning that no rate is present.
    const ULONG rate = internal ? m_InternalRate : (m_ExternalLocked ? m_ExternalRate : 0);
    if (setup.bRequest == kRequestCur && control == kSamplingFrequencyControl)
    {
        if (in)
        {
            bytes = WriteValue(data, setup.wLength, rate, 4);
            return UsbHandshake::Ack;
        }
        const ULONG value = ReadValue(data, setup.wLength);
        const bool known =
            std::find(std::begin(kQ6MRates), std::end(kQ6MRates), value) != std::end(kQ6MRates);
        // Only the internal clock can be set, with exactly four bytes and a listed rate. A refused
        // write leaves the current rate unchanged.
        if (!internal || setup.wLength != 4 || !known || m_StallRateWrites)
        {
            return UsbHandshake::Stall;
        }
        // Stored even while an external source drives the audio; ApplyClock picks it up when the
        // selector moves back or the lock is lost.
        m_InternalRate = value;
        const bool external = m_Settings.ClockSelector && m_SelectorInput >= 2 && m_ExternalLocked;
        if (!external)
        {
            // Called even if the value is the current rate, unlike in ApplyClock.
            m_Audio.SetRate(value); // a write restarts the clock's fraction
        }
        return UsbHandshake::Ack;
    }
    if (setup.bRequest == kRequestCur && control == kClockValidControl && in)
    {
        bytes = WriteValue(data, setup.wLength, internal || m_ExternalLocked ? 1 : 0, 1);
        return UsbHandshake::Ack;
    }
    if (setup.bRequest == kRequestRange && control == kSamplingFrequencyControl && in)
    {
        // wNumSubRanges, then (min, max, resolution) per rate.
        BYTE range[2 + 12 * std::size(kQ6MRates)] = {};
        ULONG size = 2;
        // Minimum and maximum are equal and the resolution is 0, which describes one discrete
        // rate. Each call adds 12 bytes.
        auto add = [&](ULONG r) {
            size += WriteValue(range + size, 4, r, 4);
            size += WriteValue(range + size, 4, r, 4);
            size += WriteValue(range + size, 4, 0, 4);
        };
        if (internal)
        {
            for (ULONG r : kQ6MRates)
            {
                add(r);
            }
        }
        else
        {
            // The external source offers just the rate it runs at, and does so even while
            // unlocked.
            add(m_ExternalRate);
        }
        // The count comes from the size: two rates give (26 - 2) / 12 = 2.
        WriteValue(range, 2, (size - 2) / 12, 2);
        // A host can read two bytes first to learn the count, then ask again for the full list.
        bytes = std::min<ULONG>(size, setup.wLength);
        std::memcpy(data, range, bytes);
        return UsbHandshake::Ack;
    }
    return UsbHandshake::Stall;
}

// Accepts data only on the audio OUT endpoint while its interface is on alternate 1; that also
// implies a selected configuration, since Deconfigure resets the alternates.
UsbHandshake Q6MDevice::IsoOut(UCHAR endpointAddress, ULONG frame, const UsbIsoPackets& packets)
{
    if (Halted(endpointAddress) || endpointAddress != kQ6MAudioOutEndpoint ||
        m_Alternate[kQ6MOutInterface] != 1)
    {
        return UsbHandshake::Stall;
    }
    m_Audio.ConsumeOut(frame, packets);
    return UsbHandshake::Ack;
}

UsbHandshake Q6MDevice::IsoIn(UCHAR endpointAddress, ULONG frame, UsbIsoPackets& packets)
{
    if (Halted(endpointAddress))
    {
        return UsbHandshake::Stall;
    }
    // The second IN endpoint counts only in the two-pipe variant; otherwise it ends in the stall
    // below.
    const bool inPipe = endpointAddress == kQ6MAudioInEndpoint ||
                        (endpointAddress == kQ6MAudioIn2Endpoint && m_InPipes.Pipes() == 2);
    // With two pipes, the first endpoint is served here as pipe 0 and the second as pipe 1, so the
    // single-pipe branch below is reached only with one pipe.
    if (inPipe && m_Alternate[kQ6MInInterface] == 1 && m_InPipes.Pipes() == 2)
    {
        m_InPipes.Produce(m_Audio, endpointAddress == kQ6MAudioInEndpoint ? 0 : 1, frame, packets);
        return UsbHandshake::Ack;
    }
    if (endpointAddress == kQ6MAudioInEndpoint && m_Alternate[kQ6MInInterface] == 1)
    {
        m_Audio.ProduceIn(frame, packets);
        return UsbHandshake::Ack;
    }
    // The feedback endpoint sends towards the host but belongs to the OUT interface, so it is that
    // interface's alternate that enables it.
    if (endpointAddress == kQ6MFeedbackEndpoint && m_Settings.ExplicitFeedback &&
        m_Alternate[kQ6MOutInterface] == 1)
    {
        m_Audio.ProduceFeedback(packets, m_Settings.HighSpeed);
        return UsbHandshake::Ack;
    }
    return UsbHandshake::Stall;
}

UsbHandshake Q6MDevice::BulkOut(UCHAR endpointAddress, const BYTE* data, ULONG bytes)
{
    if (Halted(endpointAddress) || endpointAddress != kQ6MMidiOutEndpoint || m_Configuration == 0)
    {
        return UsbHandshake::Stall;
    }
    // Nak leaves the data with the host for a retry, where a stall would report an error.
    if (m_HoldMidiOut)
    {
        return UsbHandshake::Nak;
    }
    // Consuming output can produce input. The port is signalled only when the queue goes from
    // empty to filled, since an earlier signal already covers a queue that had data.
    const bool hadIn = m_Midi.HasIn();
    m_Midi.ConsumeOut(data, bytes, m_Port != nullptr ? m_Port->CurrentTime() : 0);
    if (!hadIn && m_Midi.HasIn() && m_Port != nullptr)
    {
        m_Port->InDataReady(kQ6MMidiInEndpoint);
    }
    return UsbHandshake::Ack;
}

UsbHandshake Q6MDevice::BulkIn(UCHAR endpointAddress, BYTE* data, ULONG capacity, ULONG& bytes)
{
    bytes = 0;
    if (Halted(endpointAddress) || endpointAddress != kQ6MMidiInEndpoint || m_Configuration == 0)
    {
        return UsbHandshake::Stall;
    }
    // Tested before the queue, so an empty transfer goes out even when events are waiting; they
    // remain for the next read.
    if (m_EmptyMidiIn)
    {
        m_EmptyMidiIn = false;
        return UsbHandshake::Ack;
    }
    if (!m_Midi.HasIn())
    {
        // Nak means nothing to send yet, which the host can tell apart from the zero-length Ack
        // above.
        return UsbHandshake::Nak;
    }
    bytes = m_Midi.ProduceIn(data, capacity);
    return UsbHandshake::Ack;
}

} // namespace sim
