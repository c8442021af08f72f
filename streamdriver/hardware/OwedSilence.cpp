/*
 * Keeps a single run of consumed ring frames whose clearing is put off, as a start and a length
 * modulo the ring's capacity. Owe lengthens the run at its end; Pay and Written shorten it at its
 * front, the first by silencing the frames, the second because a writer has replaced them. A
 * writer calls Under, covers the frames it answered, then calls Written, so nothing else may move
 * the run's front between the two calls.
 */
#include "streamdriver/hardware/OwedSilence.h"

#include "streamdriver/hardware/FrameRing.h"

namespace
{

// Frames from `from` forward to `to` round a ring of `capacity` frames (both below it).
inline ULONG Distance(ULONG from, ULONG to, ULONG capacity)
{
    // With capacity 8, going from 6 to 2 gives 2 + 8 - 6 = 4. Equal positions give 0, never a full
    // round.
    return to >= from ? to - from : to + capacity - from;
}

// Owing and paying run every cycle: a comparison in the common case, not a division.
inline ULONG Advance(ULONG position, ULONG frames, ULONG capacity)
{
    // Summed in 64 bits, since position + frames can pass the range of a ULONG.
    const ULONGLONG sum = static_cast<ULONGLONG>(position) + frames;
    if (sum < capacity)
    {
        return static_cast<ULONG>(sum);
    }
    return static_cast<ULONG>(sum < 2ULL * capacity ? sum - capacity : sum % capacity);
}

} // namespace

void OwedSilence::Reset()
{
    m_Start = 0;
    m_Frames = 0;
}

void OwedSilence::Owe(ULONG position, ULONG frames)
{
    const ULONG capacity = m_Ring->Capacity();
    if (capacity == 0 || frames == 0)
    {
        return;
    }
    if (position >= capacity)
    {
        position %= capacity;
    }
    // One start and one length can describe only a run without holes, so frames that begin
    // elsewhere force the old run to be paid. With capacity 8, start 6 and 4 owed, only position 2
    // continues the run.
    if (m_Frames != 0 && Advance(m_Start, m_Frames, capacity) != position)
    {
        PayAll();
    }
    if (m_Frames == 0)
    {
        m_Start = position;
    }
    if (static_cast<ULONGLONG>(m_Frames) + frames >= capacity)
    {
        // The whole ring owes: it ends where the next consumed frames begin.
        m_Frames = capacity;
        m_Start = Advance(position, frames, capacity);
    }
    else
    {
        m_Frames += frames;
    }
}

void OwedSilence::Pay(ULONG frames)
{
    const ULONG capacity = m_Ring->Capacity();
    frames = frames < m_Frames ? frames : m_Frames;
    if (capacity == 0 || frames == 0)
    {
        return;
    }
    m_Ring->Silence(m_Start, frames);
    Written(frames);
}

void OwedSilence::PayBefore(ULONG position)
{
    const ULONG capacity = m_Ring->Capacity();
    if (capacity == 0 || m_Frames == 0)
    {
        return;
    }
    // A position outside the run gives a distance of at least m_Frames, and then nothing is paid.
    const ULONG reached = Distance(m_Start, position < capacity ? position : position % capacity, capacity);
    if (reached < m_Frames)
    {
        Pay(reached);
    }
}

ULONG OwedSilence::Under(ULONG position, ULONG frames, ULONG* before)
{
    *before = frames;
    const ULONG capacity = m_Ring->Capacity();
    if (capacity == 0 || m_Frames == 0)
    {
        return 0;
    }
    if (position >= capacity)
    {
        position %= capacity;
    }
    const ULONG into = Distance(m_Start, position, capacity);
    // The write begins inside the run. With capacity 8, start 6, 4 owed and a write of 5 at 0,
    // frames 6 and 7 are silenced, the run now starts at 0, and the answer is 2.
    if (into < m_Frames)
    {
        Pay(into);
        *before = 0;
        return frames < m_Frames ? frames : m_Frames;
    }
    // The write begins outside the run and may still run into its front: 5 frames at 4 with the
    // run starting at 6 leave 2 ahead of it and up to 3 over it.
    const ULONG gap = Distance(position, m_Start, capacity);
    if (gap >= frames)
    {
        return 0;
    }
    *before = gap;
    return frames - gap < m_Frames ? frames - gap : m_Frames;
}

void OwedSilence::Written(ULONG frames)
{
    const ULONG capacity = m_Ring->Capacity();
    frames = frames < m_Frames ? frames : m_Frames;
    if (capacity == 0 || frames == 0)
    {
        return;
    }
    m_Start = Advance(m_Start, frames, capacity);
    m_Frames -= frames;
}
