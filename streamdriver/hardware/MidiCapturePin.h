#pragma once

// The capture pin of a MIDI filter: opens a MidiInStream at ACQUIRE and fills the system's empty
// frames with incoming MIDI, one message (or one piece of a system-exclusive message) per frame,
// at once from the delivery callback or later from the stream's queue through a work item.

#include "streamdriver/hardware/MidiPin.h"
#include "streamdriver/hardware/MidiStreamSinks.h"

class MidiInStream;

extern const KSPIN_DISPATCH MidiCapturePinDispatch;

class MidiCapturePin final : public MidiPin, public MidiInStreamSink
{
public:
    static constexpr ULONG kMaxClonesPerProcess = 128;
    static constexpr ULONG kReadBufferBytes = 256;

    // Pin dispatch.
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS Close(PKSPIN pin, PIRP irp);
    static NTSTATUS Process(PKSPIN pin);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);

    // Returns every clone empty. IRQL <= DISPATCH_LEVEL.
    NTSTATUS Flush();
    // One record into the clone's frame, then the frame goes back to the system.
    NTSTATUS WriteFrame(PKSSTREAM_POINTER clone, LONGLONG timeStamp, const UCHAR* bytes, ULONG count,
                        bool complete);
    // Moves queued events into frames. PASSIVE_LEVEL.
    void Drain(MidiInStream* stream);

    ULONG GetBytesPerRead() const { return m_BytesPerRead; }
    ULONG GetFramesPerDrain() const { return m_FramesPerDrain; }

    // MidiInStreamSink
    LONG OnMidiData(MidiInStream* stream, LONGLONG timeStamp, const UCHAR* bytes, ULONG count,
                    bool complete) override;
    void OnWake(MidiInStream* stream) override;
    void OnFormatChanged(MidiInStream* stream, ULONG formatId) override;

private:
    struct DrainRecord;

    explicit MidiCapturePin(PKSPIN pin);
    ~MidiCapturePin() override;

    MidiInStream* Stream() const;
    NTSTATUS CloneFrames();
    // Queues a drain work item; none without the remove lock or a work item. IRQL <= DISPATCH_LEVEL.
    void QueueDrain(MidiInStream* stream);
    static void DrainWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);
    // Writes into the first clone under the clone lock; false when there is none or it cannot be locked.
    bool WriteFirstClone(LONGLONG timeStamp, const UCHAR* bytes, ULONG count, bool complete);
    bool HasClone();

    PIKSREFERENCECLOCK m_Clock = nullptr;
    LONGLONG m_StartTime = 0;
    ULONG m_BytesPerRead = 4;
    ULONG m_FramesPerDrain = 8;
    ULONG m_OsVersion = 0x06000000;
    volatile LONG m_Draining = 0;
};
