#pragma once

// The render pin of an audio filter: its pin audio stream hands the client's frames to the engine
// in blocks of at most the format's maximum block frames. The leading edge moves block by block; a
// clone holds each client frame until the engine has taken its last block. Running applies the
// pin's rate to the device (the render-rate flag on the device context says so); pin 1 of an
// S/PDIF output is the S/PDIF pin, which runs only while nothing else streams.
// Lock order: the engine client's list lock (its callbacks), the processing lock, the stream lock,
// then the engine client's other locks; the clone lock is never held while calling the engine.

#include "streamdriver/hardware/AudioPin.h"
#include "streamdriver/hardware/PinStreamCallback.h"

class PinAudioStream;

extern const KSPIN_DISPATCH AudioRenderPinDispatch;

class AudioRenderPin final : public AudioPin, public PinStreamCallback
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
    bool IsCapture() const override { return false; }
    bool HasEngineStream() const override { return m_Stream != nullptr; }
    void SetFirstChannel(ULONG channel) override;

    // PinStreamCallback
    void OnTransferDone(PinAudioStream* stream) override;
    void OnFormatMismatch(PinAudioStream* stream, ULONG formatId) override;
    void OnStatusFlags(PinAudioStream* stream, ULONG flags) override;
    void OnStreamingChanged(ULONG reason) override;

    bool IsSpdifPin() const { return m_SpdifPin != 0; }

private:
    explicit AudioRenderPin(PKSPIN pin);
    ~AudioRenderPin() override = default;

    // E_FAIL without a stream, a wave format or a device context, for an S/PDIF pin while anything
    // else streams, and while the stream is active.
    LONG ConfigureStream();
    NTSTATUS ApplyRate();
    // The device is gone, stopping or rebuilding its filters (the S/PDIF pin ignores rebuilds).
    bool MustHold() const;
    // Hands blocks of the leading edge to the engine until one has to wait. Processing lock held.
    void SendBlocks();
    // The frame under the first clone is done: it goes back to the client.
    void FinishFrame();
    void ReleaseClones();
    void Deactivate();

    const void* m_CurrentBlock = nullptr;
    PinAudioStream* m_Stream = nullptr;
    KSPIN_LOCK m_StreamLock;
    volatile LONG m_InFlight = 0;
    volatile LONG m_BytesLeft = 0;
    UCHAR m_SpdifPin = 0;
    volatile UCHAR m_ResetPosition = 0;
};
