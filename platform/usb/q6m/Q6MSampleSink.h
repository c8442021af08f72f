#pragma once

// Where the simulated Q6M puts the OUT samples it receives: the most recent frames (every
// channel) with the bus frame each arrived in. Memory is set up once; the oldest frames make room.
// A sink of no capacity counts the frames and keeps none (nothing reads them).

#include "common/WinTypes.h"

#include <vector>

namespace sim
{

class Q6MSampleSink
{
public:
    Q6MSampleSink(ULONG capacityFrames, ULONG channels);

    void Push(ULONG busFrame, const LONG* frame);
    // `frames` whole frames of little-endian 32-bit samples, as they arrive in an OUT packet.
    void PushPacket(ULONG busFrame, const BYTE* data, ULONG frames);
    void Clear();

    // Frame indices count every frame received since the last Clear; the sink keeps
    // [FirstKept(), TotalFrames()).
    ULONGLONG TotalFrames() const { return m_Total; }
    ULONGLONG FirstKept() const { return m_Total > m_Capacity ? m_Total - m_Capacity : 0; }
    ULONG Channels() const { return m_Channels; }
    // Throws std::out_of_range for a frame no longer (or not yet) kept.
    LONG Sample(ULONGLONG frameIndex, ULONG channel) const;
    ULONG BusFrame(ULONGLONG frameIndex) const;

private:
    SIZE_T Slot(ULONGLONG frameIndex) const;

    ULONG m_Channels;
    ULONGLONG m_Capacity;
    ULONGLONG m_Total = 0;
    SIZE_T m_Next = 0; // slot of frame m_Total
    std::vector<LONG> m_Samples;
    std::vector<ULONG> m_BusFrames;
};

} // namespace sim
