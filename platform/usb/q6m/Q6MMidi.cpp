/*
 * Turns 4-byte USB-MIDI events into single bytes, and MIDI messages into events. ConsumeOut writes
 * the data bytes of OUT events to the sink ring and passes events of loop-back cables to QueueIn;
 * SendMessages encodes messages into the same IN ring, which ProduceIn empties. Both rings use
 * counters that run on and are reduced modulo the ring size on access, so the difference of the IN
 * counters tells how full that ring is.
 */
#include "usb/q6m/Q6MMidi.h"

#include <algorithm>

namespace sim
{

namespace
{

// The power of two keeps the slots continuous when the 32-bit read and write counters wrap.
constexpr ULONG kInQueueEvents = 1024; // a power of two

// Data bytes of a message by status byte; 0 for SysEx start/end, which SendMessages handles.
ULONG MessageLength(BYTE status)
{
    // The lengths include the status byte: 0xC0 and 0xD0 messages are 2 bytes. A data byte below
    // 0x80 also ends up at 3, so the caller must test bit 7 itself.
    switch (status & 0xF0)
    {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        break;
    default:
        return 3;
    }
    switch (status)
    {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF0:
    case 0xF7:
        return 0;
    default:
        return 1;
    }
}

} // namespace

// The sink holds at least one byte, so the modulo in SinkByte never divides by zero.
Q6MMidi::Q6MMidi(const Q6MSettings& settings)
    : m_LoopbackCables(settings.MidiLoopbackCables), m_In(kInQueueEvents * 4),
      m_Sink(std::max<ULONG>(settings.MidiSinkBytes, 1))
{
}

ULONG Q6MMidi::BytesForCodeIndex(UCHAR codeIndex)
{
    static constexpr BYTE kBytes[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    return kBytes[codeIndex & 0x0F];
}

void Q6MMidi::SinkByte(LONGLONG time, UCHAR cable, UCHAR byte)
{
    m_Sink[static_cast<SIZE_T>(m_SinkTotal % m_Sink.size())] = {time, cable, byte};
    ++m_SinkTotal;
}

std::vector<Q6MMidiByte> Q6MMidi::Sink() const
{
    std::vector<Q6MMidiByte> result;
    const ULONGLONG kept = std::min<ULONGLONG>(m_SinkTotal, m_Sink.size());
    // With a ring of 4 and 6 bytes received, this reads 2 to 5, from slots 2, 3, 0 and 1.
    for (ULONGLONG i = m_SinkTotal - kept; i < m_SinkTotal; ++i)
    {
        result.push_back(m_Sink[static_cast<SIZE_T>(i % m_Sink.size())]);
    }
    return result;
}

void Q6MMidi::ClearSink()
{
    m_SinkTotal = 0;
}

void Q6MMidi::ConsumeOut(const BYTE* data, ULONG bytes, LONGLONG time)
{
    if (bytes % 4 != 0)
    {
        ++m_MalformedOut;
    }
    for (ULONG at = 0; at + 4 <= bytes; at += 4)
    {
        const BYTE* event = data + at;
        const UCHAR cable = event[0] >> 4;
        ++m_EventsReceived;
        for (ULONG i = 0; i < BytesForCodeIndex(event[0] & 0x0F); ++i)
        {
            SinkByte(time, cable, event[1 + i]);
        }
        if ((m_LoopbackCables >> cable) & 1)
        {
            // A full queue drops the event; QueueIn counts that in m_InOverflows.
            QueueIn(event);
        }
    }
}

bool Q6MMidi::QueueIn(const BYTE event[4])
{
    if (m_InWrite - m_InRead == kInQueueEvents)
    {
        ++m_InOverflows;
        return false;
    }
    std::copy(event, event + 4, m_In.begin() + static_cast<std::ptrdiff_t>((m_InWrite % kInQueueEvents) * 4));
    ++m_InWrite;
    return true;
}

ULONG Q6MMidi::ProduceIn(BYTE* data, ULONG capacity)
{
    ULONG written = 0;
    while (HasIn() && written + 4 <= capacity)
    {
        const BYTE* event = &m_In[static_cast<SIZE_T>((m_InRead % kInQueueEvents) * 4)];
        std::copy(event, event + 4, data + written);
        written += 4;
        ++m_InRead;
    }
    return written;
}

ULONG Q6MMidi::SendMessages(UCHAR cable, const BYTE* bytes, ULONG count)
{
    const BYTE head = static_cast<BYTE>((cable & 0x0F) << 4);
    ULONG queued = 0;
    ULONG i = 0;
    auto queue = [&](BYTE cin, BYTE b1, BYTE b2, BYTE b3) {
        const BYTE event[4] = {static_cast<BYTE>(head | cin), b1, b2, b3};
        queued += QueueIn(event) ? 1 : 0;
    };
    while (i < count)
    {
        const BYTE status = bytes[i];
        if (status == 0xF0)
        {
            // SysEx: three bytes per event; the last event says how many bytes it holds.
            ULONG end = i;
            while (end < count && bytes[end] != 0xF7)
            {
                ++end;
            }
            const ULONG last = std::min(end, count - 1);
            // Exactly three remaining bytes are left for the last event. F0 01 02 03 F7 becomes
            // code index 4 with F0 01 02, then 6 with 03 F7 00.
            while (last - i + 1 > 3)
            {
                queue(0x4, bytes[i], bytes[i + 1], bytes[i + 2]);
                i += 3;
            }
            const ULONG rest = last - i + 1;
            queue(static_cast<BYTE>(0x4 + rest), bytes[i], rest > 1 ? bytes[i + 1] : 0,
                  rest > 2 ? bytes[i + 2] : 0);
            i = last + 1;
            continue;
        }
        const ULONG length = MessageLength(status);
        // There is no running status: data bytes without a status byte are skipped one by one, as
        // is a lone 0xF7.
        if (length == 0 || (status & 0x80) == 0 || i + length > count)
        {
            ++i; // stray data byte or truncated message
            continue;
        }
        // For channel messages the code index is the upper half of the status: 0x93 gives 9.
        BYTE cin = static_cast<BYTE>(status >> 4);
        if (status >= 0xF8)
        {
            cin = 0xF;
        }
        else if (status >= 0xF0)
        {
            cin = static_cast<BYTE>(length == 1 ? 0x5 : length == 2 ? 0x2 : 0x3);
        }
        queue(cin, status, length > 1 ? bytes[i + 1] : 0, length > 2 ? bytes[i + 2] : 0);
        i += length;
    }
    return queued;
}

} // namespace sim
