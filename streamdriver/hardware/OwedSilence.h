#pragma once

// Consumed frames of a frame ring that are due to become silence but are not silenced yet,
// [start, + frames) round the ring, in the order they were consumed. A writer that covers whole
// frames writes over owed frames instead of adding into silence, so those are never cleared; any
// other use of an owed frame silences it first. No lock of its own: the ring's owner guards it.

#include "kernel/ntddk.h"

class FrameRing;

class OwedSilence
{
public:
    explicit OwedSilence(FrameRing* ring) : m_Ring(ring) {}
    OwedSilence(const OwedSilence&) = delete;
    OwedSilence& operator=(const OwedSilence&) = delete;

    // Forgets the owed frames: the ring was silenced or configured anew.
    void Reset();
    // The frames from `position` were consumed. Frames that do not follow the owed ones settle
    // those first; at the ring's capacity the whole ring owes.
    void Owe(ULONG position, ULONG frames);
    // Silences the first `frames` owed frames (all of them when there are fewer).
    void Pay(ULONG frames);
    void PayAll() { Pay(m_Frames); }
    // Silences the owed frames that lie before `position`, when the owed frames reach it.
    void PayBefore(ULONG position);
    // A write of `frames` frames at `position`: silences the owed frames ahead of it, then answers
    // the owed frames it covers, which now come first, and in *before the write's frames ahead of
    // them.
    ULONG Under(ULONG position, ULONG frames, ULONG* before);
    // The first `frames` owed frames were written over.
    void Written(ULONG frames);
    ULONG Frames() const { return m_Frames; }

private:
    FrameRing* m_Ring;
    ULONG m_Start = 0;
    ULONG m_Frames = 0;
};
