/*
 * Keeps one ring of isochronous URBs going per direction and checks the signal that comes back.
 * Start fills both rings; after that the completions drive the work, as Completed books the URB,
 * has IN data checked and sends the same transfer out again one ring later. The directions meet in
 * shared members: TakeIn leaves the frame count of the latest IN URB for SubmitOut to size the
 * next OUT by. CheckInFrame recomputes the expected samples with OutSample, so nothing that was
 * sent has to be kept.
 */
#include "IsoClient.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "usb/q6m/Q6MSettings.h"

#include <algorithm>

namespace demo
{
namespace
{

constexpr ULONG kCounterMask = 0xFFFFF;
constexpr ULONG kMaxPacketsPerMs = 8; // eight microframes

LONG ReadSample(const BYTE* p)
{
    // The top byte is made unsigned before its shift; as a promoted int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<LONG>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24);
}

void WriteSample(BYTE* p, LONG value)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<BYTE>(static_cast<ULONG>(value) >> (8 * i));
    }
}

} // namespace

IsoClient::IsoClient(sim::UsbClient& client, ULONG rate, ULONG packetsPerMs, ULONG ring)
    : m_Client(client), m_Rate(rate), m_Packets(std::clamp<ULONG>(packetsPerMs, 1, kMaxPacketsPerMs)),
      m_Ring(ring)
{
    m_Out.Pipe = client.Pipe(sim::kQ6MAudioOutEndpoint);
    m_Out.MaxPacket = client.MaxPacket(sim::kQ6MAudioOutEndpoint);
    m_Out.Urbs = &m_Stats.OutUrbs;
    m_In.Pipe = client.Pipe(sim::kQ6MAudioInEndpoint);
    m_In.MaxPacket = client.MaxPacket(sim::kQ6MAudioInEndpoint);
    m_In.Urbs = &m_Stats.InUrbs;
}

LONG IsoClient::OutSample(ULONG channel, ULONGLONG frame)
{
    // Channel 0, frame 0 gives 0x10000100; channel 3, frame 9 gives 0x40000A00. The frame field
    // repeats after 1,048,576 frames.
    return static_cast<LONG>(((channel + 1) << 28) | ((static_cast<ULONG>(frame + 1) & kCounterMask) << 8));
}

void IsoClient::Start(ULONG firstFrame)
{
    // Set before the first submission, because a completion that finds it false does not resubmit.
    m_Running = true;
    for (ULONG i = 0; i < m_Ring; ++i)
    {
        sim::UsbTransfer& out =
            m_Client.NewTransfer(sim::UsbClient::IsoUrbBytes(m_Packets), m_Packets * m_Out.MaxPacket);
        out.OnDone = [this](sim::UsbTransfer& t) { Completed(t, m_Out, false); };
        sim::UsbTransfer& in =
            m_Client.NewTransfer(sim::UsbClient::IsoUrbBytes(m_Packets), m_Packets * m_In.MaxPacket);
        in.OnDone = [this](sim::UsbTransfer& t) { Completed(t, m_In, true); };
        SubmitOut(out, firstFrame + i);
        SubmitIn(in, firstFrame + i);
    }
}

void IsoClient::Completed(sim::UsbTransfer& t, Direction& d, bool in)
{
    const auto& urb = t.Urb()->UrbIsochronousTransfer;
    if (!NT_SUCCESS(t.Status))
    {
        // A failed URB leaves its slot empty: the ring goes on one URB short.
        ++m_Stats.FailedUrbs;
        return;
    }
    Track(d, urb, t.CompletedAt);
    if (in)
    {
        TakeIn(urb, t.CompletedAt);
    }
    if (!m_Running)
    {
        return;
    }
    // Taken from the URB before the submit calls build the next request in the same transfer. With
    // a ring of 4, the URB of frame 100 goes out again for frame 104, right behind 103.
    const ULONG next = urb.StartFrame + m_Ring;
    if (in)
    {
        SubmitIn(t, next);
    }
    else
    {
        SubmitOut(t, next);
    }
}

void IsoClient::Track(Direction& d, const _URB_ISOCH_TRANSFER& urb, LONGLONG completedAt)
{
    ++*d.Urbs;
    if (!d.HaveFirst)
    {
        d.HaveFirst = true;
        d.FirstStart = urb.StartFrame;
        d.FirstCompletion = completedAt;
        d.NextStart = urb.StartFrame + 1;
        return;
    }
    // Frame numbers wrap at 32 bits; the differences stay right across the wrap.
    const LONG skipped = static_cast<LONG>(urb.StartFrame - d.NextStart);
    // Only a jump forward counts: with 101 expected, a URB for 103 adds 2.
    if (skipped > 0)
    {
        m_Stats.SkippedFrames += static_cast<ULONG>(skipped);
    }
    d.NextStart = urb.StartFrame + 1;
    // Lateness is relative to the first completion: if that was frame 100, the URB of frame 105 is
    // due five milliseconds after it.
    const LONGLONG due =
        d.FirstCompletion + static_cast<LONGLONG>(urb.StartFrame - d.FirstStart) * sim::kTicksPerMs;
    if (completedAt > due)
    {
        ++m_Stats.LateUrbs;
    }
}

void IsoClient::SubmitOut(sim::UsbTransfer& t, ULONG frame)
{
    ULONG frames = m_LastInMsFrames;
    // At 44100 Hz every URB adds 100 to the fraction, so nine URBs carry 44 frames and the tenth
    // 45: 441 in ten milliseconds.
    if (frames == 0)
    {
        // No IN yet: the nominal frames, the fraction carried.
        m_Fraction += m_Rate % 1000;
        frames = m_Rate / 1000;
        if (m_Fraction >= 1000)
        {
            m_Fraction -= 1000;
            ++frames;
        }
    }
    // Whole frames per packet, so that no share of the even split below exceeds MaxPacket.
    const ULONG maxFrames = m_Packets * (m_Out.MaxPacket / sim::kQ6MOutFrameBytes);
    if (frames > maxFrames)
    {
        frames = maxFrames;
    }
    if (m_FirstFillTime < 0)
    {
        m_FirstFillTime = sim::Machine::Current().Now();
    }
    BYTE* buffer = t.Buffer.data();
    for (ULONG f = 0; f < frames; ++f)
    {
        for (ULONG c = 0; c < sim::kQ6MOutChannels; ++c)
        {
            WriteSample(buffer + f * sim::kQ6MOutFrameBytes + c * 4, OutSample(c, m_Stats.FramesSent + f));
        }
    }
    m_Stats.FramesSent += frames;
    ULONG bytes[kMaxPacketsPerMs] = {};
    for (ULONG i = 0; i < m_Packets; ++i)
    {
        // Differences of rounded-down running totals, so the shares add up to exactly frames: 44
        // frames in 8 packets go out as 5, 6, 5, 6, 5, 6, 5, 6.
        bytes[i] = ((i + 1) * frames / m_Packets - i * frames / m_Packets) * sim::kQ6MOutFrameBytes;
    }
    sim::UsbClient::BuildIso(t, m_Out.Pipe, false, frame, false, m_Packets, m_Out.MaxPacket, bytes);
    m_Client.Send(t);
}

void IsoClient::SubmitIn(sim::UsbTransfer& t, ULONG frame)
{
    sim::UsbClient::BuildIso(t, m_In.Pipe, true, frame, false, m_Packets, m_In.MaxPacket, nullptr);
    m_Client.Send(t);
}

void IsoClient::TakeIn(const _URB_ISOCH_TRANSFER& urb, LONGLONG completedAt)
{
    const auto* buffer = static_cast<const BYTE*>(urb.TransferBuffer);
    ULONG frames = 0;
    for (ULONG i = 0; i < urb.NumberOfPackets; ++i)
    {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = urb.IsoPacket[i];
        // A skipped packet adds nothing to frames, so the next OUT URB is sized without it.
        if (!USBD_SUCCESS(packet.Status) || packet.Offset + packet.Length > urb.TransferBufferLength)
        {
            continue;
        }
        for (ULONG f = 0; f < packet.Length / sim::kQ6MInFrameBytes; ++f, ++frames)
        {
            CheckInFrame(buffer + packet.Offset + f * sim::kQ6MInFrameBytes, completedAt);
        }
    }
    m_LastInMsFrames = frames;
}

void IsoClient::CheckInFrame(const BYTE* frame, LONGLONG completedAt)
{
    const ULONGLONG position = m_Stats.FramesReceived++;

    // The first channel after the looped ones carries the device's counter; 0xFFFFF followed by 0
    // is no gap.
    const ULONG counter =
        (static_cast<ULONG>(ReadSample(frame + sim::kQ6MOutChannels * 4)) >> 8) & kCounterMask;
    if (m_HaveCounter && counter != ((m_LastCounter + 1) & kCounterMask))
    {
        ++m_Stats.CounterGaps;
    }
    m_HaveCounter = true;
    m_LastCounter = counter;

    const LONG first = ReadSample(frame);
    if (!m_Stats.SignalFound)
    {
        if (first == 0)
        {
            return; // still the silence before the loop-back delay has passed
        }
        const ULONG echoed = (static_cast<ULONG>(first) >> 8) & kCounterMask;
        if (static_cast<ULONG>(first) >> 28 != 1 || echoed == 0)
        {
            ++m_Stats.SignalErrors;
            return;
        }
        m_Stats.SignalFound = true;
        // Echoed is the frame index plus one: value 5 at IN position 484 is OUT frame 4, a latency
        // of 480. Later frames are held to this figure.
        m_Stats.LatencyFrames = static_cast<LONGLONG>(position) - static_cast<LONGLONG>(echoed - 1);
        // The fill time belongs to OUT frame 0, so only its echo can give the round trip.
        if (echoed == 1)
        {
            m_Stats.HostRoundTrip = completedAt - m_FirstFillTime;
        }
    }
    const ULONGLONG expected = position - static_cast<ULONGLONG>(m_Stats.LatencyFrames);
    for (ULONG c = 0; c < sim::kQ6MOutChannels; ++c)
    {
        if (ReadSample(frame + c * 4) != OutSample(c, expected))
        {
            ++m_Stats.SignalErrors;
            return;
        }
    }
}

} // namespace demo
