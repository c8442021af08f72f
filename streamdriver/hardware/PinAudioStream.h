#pragma once

// A render pin's way into the engine's output ring: the pin hands one block at a time
// (SetBuffer, then AudioEngineClient::StartPinStream); a block is written at once when the stream
// is due, else it waits and a later engine cycle writes it and reports OnTransferDone.
// The stream lock guards pending, waiting and restart-seen; the submitting flag keeps a block
// from being written twice when a cycle and a pin request race.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/SampleFormat.h"

class PinStreamCallback;

class PinAudioStream
{
public:
    // Nonpaged pool; created and freed by the engine client.
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    explicit PinAudioStream(PinStreamCallback* callback);
    PinAudioStream(const PinAudioStream&) = delete;
    PinAudioStream& operator=(const PinAudioStream&) = delete;

    // The pin's layout for formatId: blocks of blockFrames frames in `format`, `channels` channels
    // in one interleaved buffer or one buffer per channel, feeding the device's output channels
    // from firstChannel on. 0; 0x80004005 while active; 0x80070057 for an unknown sample format
    // or an interleaved layout without channels.
    LONG Configure(ULONG formatId, ULONG blockFrames, SampleFormatCode format, ULONG channels,
                   bool interleaved, ULONG firstChannel);
    // Spins on the submitting flag, so no block is being written when it returns. Off also forgets
    // the position, pending frames and a waiting block. The engine client calls it under its
    // state lock.
    void SetActive(bool active);
    // The buffers of the next block (one pointer per client block); frames 0 keeps the previous
    // block frames. 0; 0x80004005 while a block waits.
    LONG SetBuffer(const void* const* buffers, ULONG frames);
    void ClearPending();
    // The first device channel the pin feeds from the next block on.
    void SetFirstChannel(ULONG channel);
    // Forgets the output position and pending frames; spins until no block is being written.
    void ResetPosition();
    // True once when a cycle carried the restart flag while the stream was active.
    bool TakeRestartSeen();

    bool IsActive() const { return m_Active; }
    bool IsWaiting();
    ULONG GetFormatId() const { return m_FormatId; }
    ULONG GetBlockFrames() const { return m_BlockFrames; }
    LONG GetPosition() const { return m_Position; }
    LONG GetPending();

private:
    LONG m_FormatId = -1;
    bool m_Active = false;
    const void* const* m_Buffers = nullptr;
    ULONG m_BlockFrames = 0;
    SampleFormatCode m_SampleFormat = 0;
    ULONG m_Channels = 0;
    bool m_Interleaved = false;
    ULONG m_FirstChannel = 0;
    LONG m_Position = -1;
    KSPIN_LOCK m_Lock;
    LONG volatile m_Submitting = 0;
    PinStreamCallback* m_Callback;
    LONG m_Pending = 0;
    PinAudioStream* m_Next = nullptr;
    bool m_Waiting = false;
    bool m_RestartSeen = false;

    friend class AudioEngineClient;
};
