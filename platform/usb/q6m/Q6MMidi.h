#pragma once

// The simulated Q6M's MIDI side: USB-MIDI event packets from the bulk OUT endpoint are decoded
// into a byte sink (per cable, with their arrival time) and, for cables with loop-back, queued
// unchanged for the bulk IN endpoint, where tests may also inject events of their own.

#include "common/WinTypes.h"
#include "usb/q6m/Q6MSettings.h"

#include <vector>

namespace sim
{

struct Q6MMidiByte
{
    LONGLONG Time; // 100-ns units of the machine's clock
    UCHAR Cable;
    UCHAR Byte;
};

class Q6MMidi
{
public:
    explicit Q6MMidi(const Q6MSettings& settings);

    // Whole 4-byte events; a trailing partial event counts as malformed and is dropped.
    void ConsumeOut(const BYTE* data, ULONG bytes, LONGLONG time);
    bool HasIn() const { return m_InRead != m_InWrite; }
    // Moves as many whole events as fit into the buffer; returns the bytes written.
    ULONG ProduceIn(BYTE* data, ULONG capacity);
    // Queues one USB-MIDI event for the IN endpoint; false when the queue is full.
    bool QueueIn(const BYTE event[4]);
    // Encodes complete MIDI messages (channel, system common and real-time messages, SysEx)
    // as USB-MIDI events of the cable and queues them; returns the events queued.
    ULONG SendMessages(UCHAR cable, const BYTE* bytes, ULONG count);

    void SetLoopbackCables(USHORT mask) { m_LoopbackCables = mask; }
    // The bytes received since the last ClearSink, oldest first (the sink keeps the newest).
    std::vector<Q6MMidiByte> Sink() const;
    void ClearSink();
    ULONGLONG EventsReceived() const { return m_EventsReceived; }
    ULONGLONG MalformedOut() const { return m_MalformedOut; }
    ULONGLONG InOverflows() const { return m_InOverflows; }

    // Bytes of MIDI data that a code index number carries; 0 for the reserved numbers 0 and 1.
    static ULONG BytesForCodeIndex(UCHAR codeIndex);

private:
    void SinkByte(LONGLONG time, UCHAR cable, UCHAR byte);

    USHORT m_LoopbackCables;
    std::vector<BYTE> m_In; // ring of 4-byte events
    ULONG m_InRead = 0;
    ULONG m_InWrite = 0;
    std::vector<Q6MMidiByte> m_Sink;
    ULONGLONG m_SinkTotal = 0;
    ULONGLONG m_EventsReceived = 0;
    ULONGLONG m_MalformedOut = 0;
    ULONGLONG m_InOverflows = 0;
};

} // namespace sim
