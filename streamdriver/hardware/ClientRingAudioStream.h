#pragma once

// The ring stream of a control-filter session: input waits for the first cycle after activation,
// whose client write position becomes the position at which the session writes its output blocks
// through the engine client's block writer. The busy flag keeps activation and the session's
// output writes apart.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/RingAudioStream.h"

class AudioBlockWriter;

class ClientRingAudioStream final : public RingAudioStream
{
public:
    explicit ClientRingAudioStream(RingStreamCallback* session);

    // Spins until the busy flag is free.
    void SetActive(bool active) override;

    void SetBlockWriter(AudioBlockWriter* writer) { m_Writer = writer; }
    AudioBlockWriter* GetBlockWriter() const { return m_Writer; }

    // Writes one output block of the stream's block frames at the start position, in the stream's
    // sample format and layout, and advances the position. The writer's answer; 0 when the stream
    // is inactive; 0x80004005 without a writer or while the busy flag is held elsewhere (nothing
    // is written). IRQL <= DISPATCH_LEVEL.
    LONG WriteOutputBlock(const void* const* buffers);

    // The busy flag, for a session that writes through the writer itself.
    bool TryAcquireBusy() { return InterlockedExchange(&m_Busy, 1) == 0; }
    void ReleaseBusy() { InterlockedExchange(&m_Busy, 0); }

private:
    AudioBlockWriter* m_Writer = nullptr;
};
