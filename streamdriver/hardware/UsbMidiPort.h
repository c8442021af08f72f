#pragma once

// The stream manager's MIDI member: owns the current MidiFormat and one MidiPortQueue per
// output port, takes the MIDI streams' sends and is the owner of every message it queues
// (it gives the callers' buffers back and wakes the 1 ms cycle).
// Lock order: format lock alone; a queue's port lock, then the client's list lock.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/MidiFormat.h"
#include "streamdriver/hardware/MidiPool.h"

class MidiEngineClient;
class MidiManagerLink;
class MidiOutStream;
class MidiPortQueue;
struct MidiCarryOver;

class UsbMidiPort
{
public:
    static constexpr ULONG kMaxOutputPorts = 16;

    UsbMidiPort();
    UsbMidiPort(const UsbMidiPort&) = delete;
    UsbMidiPort& operator=(const UsbMidiPort&) = delete;

    // One queue per output port of the device (at most one per USB-MIDI cable). PASSIVE_LEVEL.
    NTSTATUS Initialize(MidiManagerLink* manager, ULONG outputPortCount, const MidiFormat& format);

    // Starts the MIDI side through the manager. Never called with a spin lock held.
    virtual void WakeMidi();
    virtual void OnOutComplete(MidiOutStream* stream, const UCHAR* buffer);
    // The stream's carry-over area, or null when the client does not know the stream.
    virtual MidiCarryOver* FindOutStream(MidiOutStream* stream);
    virtual void HoldBuffer(MidiOutStream* stream, ULONG count, const UCHAR* buffer);
    // Frees every queued message (giving the buffers back), the queues and the pool.
    virtual ~UsbMidiPort();
    virtual NTSTATUS GetFormat(MidiFormat* format);
    // 0, 1 (keep `data` until reported complete), kMidiResultStaleFormat for another format id
    // or an unknown port, kMidiResultInvalidArg. IRQL <= DISPATCH_LEVEL.
    virtual LONG Send(ULONG formatId, ULONG port, LONGLONG timeStamp, const UCHAR* data, ULONG length,
                      MidiOutStream* stream);
    // kMidiResultFail while MIDI is started; otherwise takes the record and tells the client and
    // the manager. IRQL <= DISPATCH_LEVEL with no spin lock held.
    virtual NTSTATUS SetFormat(const MidiFormat& format);

    void SetClient(MidiEngineClient* client);
    MidiEngineClient* GetClient() const { return m_Client; }
    // Drops the stream's system-exclusive and unfinished messages on every port.
    void FlushOut(MidiOutStream* stream);
    // Drops every system-exclusive message: the device is gone.
    void Reset();

    ULONG GetQueueCount() const { return m_QueueCount; }
    MidiPortQueue* GetQueue(ULONG index) const { return index < m_QueueCount ? m_Queues[index] : nullptr; }

private:
    KSPIN_LOCK m_FormatLock;
    MidiEngineClient* m_Client = nullptr;
    MidiFormat m_Format;
    MidiPortQueue* m_Queues[kMaxOutputPorts];
    ULONG m_QueueCount = 0;
    MidiManagerLink* m_Manager = nullptr;
    MidiPool m_Pool;
};
