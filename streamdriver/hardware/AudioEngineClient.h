#pragma once

// The single object through which everything that streams audio meets the stream engine, one per
// device, owned by the device context. Capture pins and control-filter sessions register ring
// streams, render pins pin streams. Counts the active streams and starts and stops the engine's
// streaming as the count leaves and reaches 0, hands every engine cycle's input to the ring
// streams (ProcessCycle), writes waiting render blocks and forwards output blocks to the engine.
// Lock order: list lock, state lock, a stream's own lock, then the engine's locks; the record
// lock alone. Stream callbacks run with the list lock held, except a ring stream's
// OnFormatMismatch, which runs after the state lock is released.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/AudioBlockWriter.h"
#include "streamdriver/hardware/AudioFormatRecord.h"

class ClientRingAudioStream;
class EngineClientOwner;
class PinAudioStream;
class PinStreamCallback;
class RingAudioStream;
class RingStreamCallback;
class StreamEngine;

class AudioEngineClient : public AudioBlockWriter
{
public:
    // Nonpaged pool, owned by the device context.
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    // Registers itself as the engine's client and copies the engine's record.
    AudioEngineClient(StreamEngine* engine, EngineClientOwner* owner);
    AudioEngineClient(const AudioEngineClient&) = delete;
    AudioEngineClient& operator=(const AudioEngineClient&) = delete;

    // Called by the engine, IRQL <= DISPATCH_LEVEL, no engine lock held.
    // Takes the new record; every active stream configured under another id hears of it.
    virtual void OnFormatChanged(const AudioFormatRecord& record);
    // One engine cycle: the device's input (one buffer per input block) and the output-ring frame
    // at which clients now write; flags as the engine passes them (StreamEngine::kRestartFlag
    // after a restart). Frames until some stream needs the next cycle; -1 when nothing streams or
    // the format id is stale. DISPATCH_LEVEL.
    virtual LONG ProcessCycle(ULONG formatId, const void* const* inputBuffers, ULONG inputFrames,
                              ULONG clientWritePosition, ULONG flags);
    virtual void OnSampleRateChanged(ULONG formatId, ULONG rate);
    // Some stream is active. Takes the state lock: never call it with the engine lock held.
    virtual bool IsStreaming();
    // Called by the stream manager: kStreamingStopped, kStreamingPaused or kStreamingStarting.
    virtual void OnStreamingChanged(ULONG reason);
    // Streaming stopped for good after a stream error (its restarts failed): every active ring
    // stream's callback gets OnStatusFlags with kStreamFailedFlags, the status of a stream whose
    // client has to restart it. IRQL <= DISPATCH_LEVEL.
    void ReportStreamFailure();

    LONG WriteBlock(LONG* position, const void* const* buffers, ULONG frames, SampleFormatCode format,
                    ULONG interleavedChannels, ULONG firstChannel) override;

    // Every stream must have been removed; the device context detaches the client from the
    // engine before destroying it.
    virtual ~AudioEngineClient();

    // New inactive streams, or null when out of memory. IRQL <= DISPATCH_LEVEL.
    PinAudioStream* AddPinStream(PinStreamCallback* callback);
    ClientRingAudioStream* AddClientRingStream(RingStreamCallback* session);
    // A stream the capture pin allocated; the client frees it in RemoveRingStream.
    void AddRingStream(RingAudioStream* stream);
    // Deactivate, unlink, destroy and free.
    void RemovePinStream(PinAudioStream* stream);
    void RemoveRingStream(RingAudioStream* stream);
    void RemoveClientRingStream(ClientRingAudioStream* stream);

    // 0; 1 when already in that state; 0x80004005 when the stream's block is below the current
    // rate's minimum block size.
    LONG SetRingStreamActive(RingAudioStream* stream, bool active);
    // Hands the block set with PinAudioStream::SetBuffer: the first write's answer (0, -1, -2, or
    // 0x80004005 when a write is already under way); 0x8000000A when the block must wait for a
    // cycle; 0x80004005 while a block waits.
    LONG StartPinStream(PinAudioStream* stream);
    // 0; 1 when the stream was not active.
    LONG DeactivatePinStream(PinAudioStream* stream);
    LONG GetActiveStreamCount();
    // The rate in Hz; while a stream is active only the engine's current state is reported
    // (*formatId receives the current id). Never call it with a spin lock held.
    ULONG SetSampleRateIndex(ULONG* formatId, ULONG rateIndex);

    // A copy of the client's record.
    void GetFormat(AudioFormatRecord* record);
    ULONG GetFormatId();
    StreamEngine* GetEngine() const { return m_Engine; }
    AudioBlockWriter* GetBlockWriter() { return this; }

private:
    // Caller holds no lock of the stream; takes the submitting flag. *taken, when given, is set
    // when the engine took the block, from the hold of the stream lock that marked it so.
    LONG SubmitPinBlock(PinAudioStream* stream, bool* taken = nullptr);
    // Both take the list lock; unlinking a stream not in the list does nothing.
    template <typename Stream> void LinkStream(Stream** head, Stream* stream);
    template <typename Stream> void UnlinkStream(Stream** head, Stream* stream);

    EngineClientOwner* m_Owner;
    AudioFormatRecord m_Record;
    // The record's format id and the engine's rate as it last told the client
    // (OnSampleRateChanged), kept under the state lock beside the active count: a cycle learns
    // all three in one hold instead of taking the record lock as well.
    ULONG m_CycleFormatId = 0;
    ULONG m_Rate = 0;
    StreamEngine* m_Engine;
    RingAudioStream* m_RingStreams = nullptr;
    PinAudioStream* m_PinStreams = nullptr;
    LONG m_ActiveCount = 0;
    KSPIN_LOCK m_ListLock;
    KSPIN_LOCK m_StateLock;
    KSPIN_LOCK m_RecordLock;
};
