#pragma once

// The render pins of a MIDI filter (raw MIDI and DirectMusic): hand each message of the system's
// frames with its time stamp to a MidiOutStream. A message whose bytes the port keeps
// (system-exclusive) holds its frame through a clone until the port reports the buffer done.

#include "streamdriver/hardware/MidiPin.h"
#include "streamdriver/hardware/MidiStreamSinks.h"

extern const KSPIN_DISPATCH MidiRenderPinDispatch;

class MidiRenderPin final : public MidiPin, public MidiOutStreamSink
{
public:
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS Close(PKSPIN pin, PIRP irp);
    static NTSTATUS Process(PKSPIN pin);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);

    // Passes every queued frame; without a stream also returns the held ones. IRQL <= DISPATCH_LEVEL.
    NTSTATUS Flush();

    // MidiOutStreamSink
    void OnSendComplete(MidiOutStream* stream, const UCHAR* buffer) override;
    void OnFormatChanged(MidiOutStream* stream, ULONG formatId) override;

private:
    explicit MidiRenderPin(PKSPIN pin);
    ~MidiRenderPin() override = default;

    MidiOutStream* Stream() const;
    // Send the record at the leading edge: the status of the last stream-pointer step, or
    // STATUS_PENDING when the stream refused it for a stale format (the edge stays on the record).
    NTSTATUS SendRaw(PKSSTREAM_POINTER edge, LONGLONG now);
    NTSTATUS SendDirectMusic(PKSSTREAM_POINTER edge, LONGLONG now);
    NTSTATUS DropFrame(PKSSTREAM_POINTER edge);
    // Hands the message after the record header to the stream through a clone that holds its frame
    // while the port keeps the bytes, then moves the frame on by step.
    NTSTATUS SendMessage(PKSSTREAM_POINTER edge, ULONG headerBytes, LONGLONG time, ULONG count, ULONG step);
    NTSTATUS FrameStatus() const;
};
