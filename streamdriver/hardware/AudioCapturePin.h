#pragma once

// The capture pin of an audio filter: its ring audio stream lets the engine deliver input straight
// into the client's frames. The leading edge is advanced over each new client frame at once and a
// clone holds the frame until it is full. A frame too small for the engine's minimum period is
// filled through the scratch buffer; while the client supplies no frames the stream keeps cycling
// through the scratch buffer, and a 1 ms timer retries processing until frames arrive.
// Lock order: the processing lock, then the engine client's locks; the clone lock is never held
// while calling the engine.

#include "streamdriver/hardware/AudioPin.h"
#include "streamdriver/hardware/RingStreamCallback.h"

class PassiveTimer;
class RingAudioStream;

extern const KSPIN_DISPATCH AudioCapturePinDispatch;

class AudioCapturePin final : public AudioPin, public RingStreamCallback
{
public:
    // The pin dispatch routines.
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS Close(PKSPIN pin, PIRP irp);
    // DISPATCH_LEVEL.
    static NTSTATUS Process(PKSPIN pin);
    static void Reset(PKSPIN pin);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);

    bool IsStreamActive() override;
    bool IsCapture() const override { return true; }
    bool HasEngineStream() const override { return m_Stream != nullptr; }
    void SetFirstChannel(ULONG channel) override { m_FirstChannel = channel; }

    // RingStreamCallback
    void OnBufferComplete(RingAudioStream* stream) override;
    void OnFormatMismatch(RingAudioStream* stream, ULONG formatId) override;
    void OnStatusFlags(RingAudioStream* stream, ULONG flags) override;

    ULONG GetScratchFramesPending() const { return m_ScratchPending; }

private:
    explicit AudioCapturePin(PKSPIN pin);
    ~AudioCapturePin() override = default;

    NTSTATUS ProcessLocked();
    // E_FAIL without a stream, a wave format or a device context.
    LONG ConfigureStream();
    // Deactivates the stream and hands back every clone; reset also forgets the positions.
    void ReleaseClones(bool reset);
    void Deactivate();
    // The minimum block at the engine's current rate.
    ULONG MinimumPeriod();
    // Where the next block goes, for the clone (or the scratch buffer when there is none or it is
    // too small); the clone lock is held. Frames of the block.
    ULONG ChooseDestination(PKSSTREAM_POINTER clone, ULONG offset);
    // Moves pending scratch frames into the first clone and completes it when full. True when a
    // block was handed to the stream meanwhile. Clone lock held.
    bool CompleteFromScratch(PKSSTREAM_POINTER clone, ULONG* frames);
    void CompleteClone(PKSSTREAM_POINTER clone);
    // The next clone to fill: the first one, else a new clone of the leading edge. Clone lock held.
    PKSSTREAM_POINTER NextClone();
    static void OnTimer(PVOID context);

    ULONG m_SystemVersion = 0;
    void* m_Destination = nullptr;
    RingAudioStream* m_Stream = nullptr;
    PassiveTimer* m_Timer = nullptr;
    unsigned char* m_Scratch = nullptr;
    ULONG m_ScratchBytes = 0;
    ULONG m_ScratchPending = 0;
    ULONG m_ByteOffset = 0;
    ULONG m_MinimumPeriod = 0;
    volatile UCHAR m_RestartRequest = 0;
};
