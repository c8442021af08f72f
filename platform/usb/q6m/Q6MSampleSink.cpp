#include "usb/q6m/Q6MSampleSink.h"

#include <algorithm>
#include <stdexcept>

namespace sim
{

Q6MSampleSink::Q6MSampleSink(ULONG capacityFrames, ULONG channels)
    : m_Channels(channels), m_Capacity(std::max<ULONG>(capacityFrames, 1)),
      m_Samples(static_cast<SIZE_T>(m_Capacity) * channels), m_BusFrames(static_cast<SIZE_T>(m_Capacity))
{
}

void Q6MSampleSink::Push(ULONG busFrame, const LONG* frame)
{
    const SIZE_T slot = static_cast<SIZE_T>(m_Total % m_Capacity);
    std::copy(frame, frame + m_Channels, m_Samples.begin() + static_cast<std::ptrdiff_t>(slot * m_Channels));
    m_BusFrames[slot] = busFrame;
    ++m_Total;
}

void Q6MSampleSink::Clear()
{
    m_Total = 0;
}

SIZE_T Q6MSampleSink::Slot(ULONGLONG frameIndex) const
{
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
