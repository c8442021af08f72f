/*
 * Routes outgoing MIDI data to one queue per output port and forwards buffer and wake-up calls to
 * the client and the manager. Initialize has to build the queues before Send can accept data, and
 * SetClient attaches the client. Send compares the caller's format id with the current one, so
 * data tagged with an earlier id is turned away.
 */
#include "streamdriver/hardware/UsbMidiPort.h"

#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiManagerLink.h"
#include "streamdriver/hardware/MidiMessage.h"
#include "streamdriver/hardware/MidiPortQueue.h"

UsbMidiPort::UsbMidiPort() : m_Format{}, m_Queues{}
{
    KeInitializeSpinLock(&m_FormatLock);
}

UsbMidiPort::~UsbMidiPort()
{
    for (ULONG i = 0; i < m_QueueCount; ++i)
    {
        delete m_Queues[i];
        m_Queues[i] = nullptr;
    }
    m_QueueCount = 0;
    // The client and the manager are borrowed, so their pointers are dropped without a delete; the
    // queues are owned here.
    m_Client = nullptr;
    m_Manager = nullptr;
}

NTSTATUS UsbMidiPort::Initialize(MidiManagerLink* manager, ULONG outputPortCount, const MidiFormat& format)
{
    m_Manager = manager;
    m_Format = format;
    // A cable number has four bits: further ports could not be addressed.
    const ULONG count = outputPortCount < kMaxOutputPorts ? outputPortCount : kMaxOutputPorts;
    // Starts after the queues that already exist, so a call repeated after a failed allocation
    // resumes there: with 2 built and 4 wanted, it adds indexes 2 and 3.
    for (ULONG i = m_QueueCount; i < count; ++i)
    {
        m_Queues[i] = new MidiPortQueue(this, &m_Pool);
        if (m_Queues[i] == nullptr)
        {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Raised only once the queue exists, so loops bounded by the count never meet a null
        // entry.
        m_QueueCount = i + 1;
    }
    return STATUS_SUCCESS;
}

void UsbMidiPort::WakeMidi()
{
    if (m_Manager != nullptr)
    {
        m_Manager->SetMidiState(0);
    }
}

void UsbMidiPort::OnOutComplete(MidiOutStream* stream, const UCHAR* buffer)
{
    if (m_Client != nullptr)
    {
        m_Client->CompleteOutNode(stream, buffer);
    }
}

MidiCarryOver* UsbMidiPort::FindOutStream(MidiOutStream* stream)
{
    return m_Client != nullptr ? m_Client->FindOutStreamData(stream) : nullptr;
}

void UsbMidiPort::HoldBuffer(MidiOutStream* stream, ULONG count, const UCHAR* buffer)
{
    if (m_Client != nullptr)
    {
        m_Client->QueueOutNode(stream, count, buffer);
    }
}

NTSTATUS UsbMidiPort::GetFormat(MidiFormat* format)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    *format = m_Format;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return STATUS_SUCCESS;
}

LONG UsbMidiPort::Send(ULONG formatId, ULONG port, LONGLONG timeStamp, const UCHAR* data, ULONG length,
                       MidiOutStream* stream)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    // Both port limits matter because the format may announce more ports than were built: with 3
    // announced and 2 queues, port 2 is refused.
    const bool known =
        formatId == m_Format.FormatId && port < m_Format.OutputPortCount && port < m_QueueCount;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    if (!known)
    {
        return kMidiResultStaleFormat;
    }
    return m_Queues[port]->Queue(timeStamp, data, length, stream);
}

NTSTATUS UsbMidiPort::SetFormat(const MidiFormat& format)
{
    // Refused before anything is stored, so a running MIDI side keeps its old format.
    if (m_Manager != nullptr && m_Manager->IsMidiStarted())
    {
        return kMidiResultFail;
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    m_Format = format;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    // Told outside the format lock: the manager may wait for its mutex.
    if (m_Client != nullptr)
    {
        // The new format is already stored, so a client calling GetFormat from here reads it.
        m_Client->OnFormatChanged(format);
    }
    if (m_Manager != nullptr)
    {
        m_Manager->SetMidiFormat(format);
    }
    return STATUS_SUCCESS;
}

void UsbMidiPort::SetClient(MidiEngineClient* client)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_FormatLock, &lockHandle);
    // Null detaches the client: FindOutStream then answers null and buffer calls are dropped.
    m_Client = client;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

void UsbMidiPort::FlushOut(MidiOutStream* stream)
{
    // Send picks a queue by port, not by stream, so one stream may have data in several queues.
    for (ULONG i = 0; i < m_QueueCount; ++i)
    {
        m_Queues[i]->FlushStream(stream);
    }
}

void UsbMidiPort::Reset()
{
    for (ULONG i = 0; i < m_QueueCount; ++i)
    {
        m_Queues[i]->Reset();
    }
}
