/*
 * Keeps the newest frames in a ring, with samples and bus frames in two arrays that share the slot
 * number. PushPacket writes at m_Next, which stays equal to m_Total modulo the capacity, and Slot
 * turns a frame index into the same position for the readers.
 */
#include "usb/q6m/Q6MSampleSink.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace sim
{

// m_Capacity must stay declared before the two arrays, since it sizes them.
Q6MSampleSink::Q6MSampleSink(ULONG capacityFrames, ULONG channels)
    : m_Channels(channels), m_Capacity(capacityFrames), m_Samples(static_cast<SIZE_T>(m_Capacity) * channels),
      m_BusFrames(static_cast<SIZE_T>(m_Capacity))
{
}

void Q6MSampleSink::Push(ULONG busFrame, const LONG* frame)
{
    PushPacket(busFrame, reinterpret_cast<const BYTE*>(frame), 1);
}

void Q6MSampleSink::PushPacket(ULONG busFrame, const BYTE* data, ULONG frames)
{
    static_assert(std::endian::native == std::endian::little, "samples are stored as they arrive");
    const SIZE_T frameBytes = static_cast<SIZE_T>(m_Channels) * sizeof(LONG);
    m_Total += frames;
    if (m_Capacity == 0)
    {
        return;
    }
    // Only the last m_Capacity frames of a packet can stay.
    if (frames > m_Capacity)
    {
        // With capacity 4, m_Next 1 and 6 frames, two are skipped, writing starts at slot 3 and
        // m_Next ends at 3 again, which is 7 modulo 4.
        data += (frames - m_Capacity) * frameBytes;
        m_Next = static_cast<SIZE_T>((m_Next + frames - m_Capacity) % m_Capacity);
        frames = static_cast<ULONG>(m_Capacity);
    }
    while (frames > 0)
    {
        // A run stops at the end of the ring, so a packet takes at most two.
        const SIZE_T run = std::min<SIZE_T>(frames, m_Capacity - m_Next);
        std::memcpy(m_Samples.data() + m_Next * m_Channels, data, run * frameBytes);
        std::fill_n(m_BusFrames.begin() + static_cast<std::ptrdiff_t>(m_Next), run, busFrame);
        data += run * frameBytes;
        frames -= static_cast<ULONG>(run);
        m_Next = m_Next + run == m_Capacity ? 0 : m_Next + run;
    }
}

void Q6MSampleSink::Clear()
{
    m_Total = 0;
    m_Next = 0;
}

SIZE_T Q6MSampleSink::Slot(ULONGLONG frameIndex) const
{
    // With capacity 0 FirstKept equals m_Total, so every index throws before the modulo.
    if (frameIndex < FirstKept() || frameIndex >= m_Total)
    {
        throw std::out_of_range("Q6MSampleSink: frame not kept");
    }
    return static_cast<SIZE_T>(frameIndex % m_Capacity);
}

LONG Q6MSampleSink::Sample(ULONGLONG frameIndex, ULONG channel) const
{
    if (channel >= m_Channels)
    {
        throw std::out_of_range("Q6MSampleSink: no such channel");
    }
    return m_Samples[Slot(frameIndex) * m_Channels + channel];
}

ULONG Q6MSampleSink::BusFrame(ULONGLONG frameIndex) const
{
    return m_BusFrames[Slot(frameIndex)];
}

} // namespace sim
