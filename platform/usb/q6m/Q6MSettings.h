#pragma once

// What a test chooses about the simulated Q6M before plugging it in.

#include "common/WinTypes.h"

namespace sim
{

// Fixed shape of the device's audio interfaces.
inline constexpr ULONG kQ6MOutChannels = 4;
inline constexpr ULONG kQ6MInChannels = 8;
inline constexpr ULONG kQ6MSubslotBytes = 4;
inline constexpr ULONG kQ6MOutFrameBytes = kQ6MOutChannels * kQ6MSubslotBytes;
inline constexpr ULONG kQ6MInFrameBytes = kQ6MInChannels * kQ6MSubslotBytes;

// Endpoint addresses and entity ids.
inline constexpr UCHAR kQ6MAudioOutEndpoint = 0x01;
inline constexpr UCHAR kQ6MFeedbackEndpoint = 0x81;
inline constexpr UCHAR kQ6MAudioInEndpoint = 0x82;
inline constexpr UCHAR kQ6MAudioIn2Endpoint = 0x84; // the second IN pipe of the two-pipe variant
inline constexpr UCHAR kQ6MMidiOutEndpoint = 0x03;
inline constexpr UCHAR kQ6MMidiInEndpoint = 0x83;
inline constexpr UCHAR kQ6MInternalClockId = 41;
inline constexpr UCHAR kQ6MExternalClockIds[] = {42, 43};
inline constexpr UCHAR kQ6MClockSelectorId = 40;
inline constexpr ULONG kQ6MMidiCables = 16;

// Interface numbers.
inline constexpr UCHAR kQ6MControlInterface = 0;
inline constexpr UCHAR kQ6MOutInterface = 1;
inline constexpr UCHAR kQ6MInInterface = 2;
inline constexpr UCHAR kQ6MMidiInterface = 3;

inline constexpr ULONG kQ6MRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// What the IN channels carry. Loopback: IN channel k < kQ6MOutChannels plays OUT channel k back
// after the loop-back delay; the other IN channels carry the generator.
enum class Q6MInputMode
{
    Generator,
    Loopback,
};

// Counter: sim::Q6MCounterSample(channel, frame index since the IN stream started).
enum class Q6MGenerator
{
    Counter,
    Sine,
};

struct Q6MSettings
{
    USHORT VendorId = 0x3A51;
    USHORT ProductId = 0x0106;
    USHORT FirmwareBcd = 0x0123; // bcdDevice: firmware 1.2.3
    bool HighSpeed = true;
    bool ExplicitFeedback = false; // adds a feedback IN endpoint to the OUT streaming interface
    bool ClockSelector = false;    // adds a clock selector in front of the clock sources
    // 1 or 2 isochronous IN pipes in the IN streaming interface. With 2, endpoint 0x82 carries IN
    // channels 0-3 and 0x84 channels 4-7 of the same milliseconds.
    ULONG InPipes = 1;
    ULONG PowerOnRate = 44100;
    LONG RateOffsetPpm = 0; // the device clock runs at nominal x (1 + ppm / 10^6)
    Q6MInputMode InputMode = Q6MInputMode::Loopback;
    Q6MGenerator Generator = Q6MGenerator::Counter;
    ULONG SineHz = 1000;
    LONG SineAmplitude = 0x40000000; // peak, on the left-aligned 32-bit scale
    ULONG LoopbackDelayFrames = 32;
    ULONG OutSinkFrames = 1u << 16;     // OUT frames the sink keeps, oldest dropped first (0: counts only)
    // Reported by the external clock sources while locked; the device's audio runs at it while the
    // clock selector picks a locked external source.
    ULONG ExternalRate = 48000;
    ULONG MidiSinkBytes = 1u << 14;     // MIDI OUT bytes the sink keeps
    USHORT MidiLoopbackCables = 0xFFFF; // bit c: MIDI OUT cable c comes back on MIDI IN cable c
};

// The IN pipes the settings give: 2 for the two-pipe variant, else 1.
constexpr ULONG Q6MInPipeCount(const Q6MSettings& settings)
{
    return settings.InPipes == 2 ? 2 : 1;
}

inline constexpr ULONG kQ6MCounterIndexMask = 0xFFFFF;

// The counter generator's sample: channel in bits 28-31, frame index modulo 2^20 in bits 8-27,
// so the value survives a 24-bit path.
constexpr LONG Q6MCounterSample(ULONG channel, ULONGLONG frameIndex)
{
    return static_cast<LONG>(((channel & 0xFu) << 28) |
                             ((static_cast<ULONG>(frameIndex) & kQ6MCounterIndexMask) << 8));
}

} // namespace sim
