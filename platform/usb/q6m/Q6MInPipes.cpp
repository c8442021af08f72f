/*
 * Makes a device millisecond once and gives an IN pipe its slice of the channels, spread over the
 * packets of one bus frame. Produce gets the millisecond from Stage, uses up one unit of the
 * pipe's injected fault and copies the frames. Stage fills a ring indexed by bus frame modulo
 * kKeptMilliseconds, where the slot number picks both the bookkeeping entry and the frame bytes,
 * and Recycle books losses before a slot is reused.
 */
#include "usb/q6m/Q6MInPipes.h"

#include <algorithm>
#include <cstring>

namespace sim
{

namespace
{

// A gap longer than this is a new start, as for the single IN pipe.
constexpr LONG kMaxCatchUpMs = 4096;

} // namespace

Q6MInPipes::Q6MInPipes(ULONG pipes)
    : m_Pipes(pipes == 2 ? 2 : 1), m_PipeFrameBytes(kQ6MInFrameBytes / m_Pipes), m_Kept(kKeptMilliseconds)
{
    if (m_Pipes > 1)
    {
        m_Frames.resize(static_cast<SIZE_T>(kKeptMilliseconds) * kMaxFramesPerMs * kQ6MInFrameBytes);
    }
}

// Pending faults survive a reset, and the milliseconds dropped here are not counted as lost.
void Q6MInPipes::Reset()
{
    std::fill(m_Kept.begin(), m_Kept.end(), Millisecond{});
    m_HaveNewest = false;
}

void Q6MInPipes::InjectFault(ULONG pipe, Q6MInFault fault, ULONG milliseconds)
{
    if (pipe < m_Pipes)
    {
        m_Fault[pipe] = milliseconds != 0 ? fault : Q6MInFault::None;
        m_FaultMs[pipe] = milliseconds;
    }
}

Q6MInFault Q6MInPipes::TakeFault(ULONG pipe)
{
    if (m_FaultMs[pipe] == 0)
    {
        return Q6MInFault::None;
    }
    const Q6MInFault fault = m_Fault[pipe];
    if (--m_FaultMs[pipe] == 0)
    {
        m_Fault[pipe] = Q6MInFault::None;
    }
    return fault;
}

BYTE* Q6MInPipes::FramesOf(ULONG busFrame)
{
    return m_Frames.data() +
           static_cast<SIZE_T>(busFrame % kKeptMilliseconds) * kMaxFramesPerMs * kQ6MInFrameBytes;
}

// The frames count once as lost, even when both pipes missed them. A slot that is not valid, as
// after Reset, adds nothing.
void Q6MInPipes::Recycle(Q6MAudio& audio, Millisecond& ms)
{
    // A millisecond some pipe never took was lost on that pipe.
    const ULONG all = (1u << m_Pipes) - 1;
    if (ms.Valid && ms.TakenMask != all)
    {
        audio.AddInFramesLost(ms.Frames);
    }
    ms = Millisecond{};
}

Q6MInPipes::Millisecond* Q6MInPipes::Stage(Q6MAudio& audio, ULONG busFrame)
{
    // The signed difference keeps the order right when the bus frame number wraps: 2 - 0xFFFFFFFF
    // gives 3. Without a newest millisecond only busFrame itself is made.
    LONG ahead = m_HaveNewest ? static_cast<LONG>(busFrame - m_Newest) : 1;
    if (ahead > kMaxCatchUpMs)
    {
        ahead = 1;
    }
    if (ahead > 0)
    {
        // Milliseconds no pipe asked for still pass: the clock and the generator move on.
        for (ULONG f = busFrame - static_cast<ULONG>(ahead) + 1; f != busFrame + 1; ++f)
        {
            Millisecond& ms = m_Kept[f % kKeptMilliseconds];
            Recycle(audio, ms);
            ms.BusFrame = f;
            ms.Frames = audio.ProduceMillisecond(FramesOf(f), kMaxFramesPerMs);
            ms.Valid = true;
        }
        m_HaveNewest = true;
        m_Newest = busFrame;
    }
    Millisecond& ms = m_Kept[busFrame % kKeptMilliseconds];
    // The slot may hold a bus frame 16 or more away, so the number must match too.
    return ms.Valid && ms.BusFrame == busFrame ? &ms : nullptr;
}

void Q6MInPipes::Produce(Q6MAudio& audio, ULONG pipe, ULONG busFrame, UsbIsoPackets& packets)
{
    const ULONG count = packets.Count();
    if (count == 0 || pipe >= m_Pipes)
    {
        return;
    }
    Millisecond* ms = Stage(audio, busFrame);
    const Q6MInFault fault = TakeFault(pipe);
    const ULONG frames = ms != nullptr ? ms->Frames : 0;
    const ULONG sent = fault == Q6MInFault::ShortMillisecond ? frames - std::min<ULONG>(frames, 3) : frames;
    const BYTE* source = ms != nullptr ? FramesOf(busFrame) + pipe * m_PipeFrameBytes : nullptr;
    const ULONG faulty = count / 2;
    ULONG spread = 0;
    ULONG delivered = 0;
    for (ULONG i = 0; i < count; ++i)
    {
        // Rounding the running total spreads the remainder evenly: 44 frames over 8 packets give
        // 5, 6, 5, 6, 5, 6, 5, 6, and the shares add up to sent.
        const ULONG share = static_cast<ULONG>((static_cast<ULONGLONG>(i) + 1) * sent / count) - spread;
        const bool drop = fault == Q6MInFault::EmptyPacket && i == faulty;
        const ULONG room = drop ? 0 : packets.Capacity(i) / m_PipeFrameBytes;
        const ULONG kept = std::min(share, room);
        for (ULONG f = 0; f < kept; ++f)
        {
            std::memcpy(packets.Data(i) + static_cast<SIZE_T>(f) * m_PipeFrameBytes,
                        source + static_cast<SIZE_T>(spread + f) * kQ6MInFrameBytes, m_PipeFrameBytes);
        }
        // Advances by the share, not by what fitted, so frames without room are lost and later
        // packets keep their place.
        spread += share;
        delivered += kept;
        packets.Deliver(i, kept * m_PipeFrameBytes, fault == Q6MInFault::PacketError && i == faulty);
    }
    if (ms != nullptr)
    {
        ms->TakenMask |= 1u << pipe;
        audio.AddInFramesLost(frames - delivered);
    }
}

} // namespace sim
