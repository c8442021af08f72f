/*
 * Moves queued MIDI events to the transport, port by port, within a byte budget for each Run. A
 * port with a byte rate has a bucket whose level rises by the bytes sent and falls by one
 * millisecond's allowance per Run; above kBurstBytes the port is passed over. SetFormat replaces
 * the format and the buckets together under m_Lock, which Run holds while it serves the ports. The
 * drain amounts are per millisecond, so the rates hold only if Run is called once each
 * millisecond.
 */
#include "streamdriver/hardware/MidiOutCycle.h"

#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiOutTransport.h"
#include "streamdriver/hardware/MidiPortQueue.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbMidiPacket.h"
#include "streamdriver/hardware/UsbMidiPort.h"

MidiOutCycle::MidiOutCycle() : m_Format{}
{
    KeInitializeSpinLock(&m_Lock);
}

MidiOutCycle::~MidiOutCycle()
{
    if (m_Buckets != nullptr)
    {
        ExFreePoolWithTag(m_Buckets, kPoolTagMidi);
    }
}

NTSTATUS MidiOutCycle::SetFormat(const MidiFormat& format)
{
    // Allocated outside the lock; swapped in under it; the old array freed after.
    Bucket* buckets = nullptr;
    ULONG count = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (format.OutputPortCount > 0)
    {
        buckets = static_cast<Bucket*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(Bucket) * format.OutputPortCount, kPoolTagMidi));
        if (buckets == nullptr)
        {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
        else
        {
            count = format.OutputPortCount;
            for (ULONG i = 0; i < count; ++i)
            {
                // Bytes per millisecond as a whole part and a fraction in units of 1/10,000,000; in
                // 64 bits so that no rate wraps.
                const ULONGLONG rate = format.OutputByteRates != nullptr ? format.OutputByteRates[i] : 0;
                // A rate of 3125 bytes per second gives 31,250,000, that is 3 whole bytes and a
                // fraction of 1,250,000, or 3.125 bytes per millisecond.
                const ULONGLONG perMs = rate * 10000;
                buckets[i].DrainWhole = static_cast<ULONG>(perMs / kUnitsPerSecond);
                buckets[i].DrainFraction = static_cast<ULONG>(perMs % kUnitsPerSecond);
                buckets[i].LevelWhole = 0;
                buckets[i].LevelFraction = 0;
            }
        }
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    Bucket* old = m_Buckets;
    // The format is taken over even when the allocation failed; the count is then 0, so Run serves
    // no port.
    m_Format = format;
    m_Buckets = buckets;
    m_BucketCount = count;
    // Run begins one past this index, so the last port is stored to make port 0 the first one
    // served.
    m_LastServed = count > 0 ? count - 1 : 0;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    if (old != nullptr)
    {
        ExFreePoolWithTag(old, kPoolTagMidi);
    }
    return status;
}

void MidiOutCycle::ZeroLevels()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    for (ULONG i = 0; i < m_BucketCount; ++i)
    {
        m_Buckets[i].LevelWhole = 0;
        m_Buckets[i].LevelFraction = 0;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

void MidiOutCycle::Drain(Bucket* bucket)
{
    if (bucket->LevelWhole <= 0 && bucket->LevelFraction <= 0)
    {
        return;
    }
    // Both fractions are below one unit, so a single borrow is enough. A level of 5 drained by
    // 3.125 goes to 4 and 8,750,000, then to 1 and 8,750,000, which is 1.875. A level that would
    // fall below zero is set to zero, so an idle port saves up no credit.
    bucket->LevelFraction -= static_cast<LONG>(bucket->DrainFraction);
    if (bucket->LevelFraction < 0)
    {
        bucket->LevelFraction += kUnitsPerSecond;
        bucket->LevelWhole -= 1;
    }
    bucket->LevelWhole -= static_cast<LONG>(bucket->DrainWhole);
    if (bucket->LevelWhole < 0)
    {
        bucket->LevelWhole = 0;
        bucket->LevelFraction = 0;
    }
}

LONG MidiOutCycle::ServePort(ULONG index, bool limited, LONGLONG horizon, ULONG budget, ULONG* sent,
                             UsbMidiPort* port, MidiOutTransport* transport)
{
    Bucket* bucket = &m_Buckets[index];
    for (;;)
    {
        // The level is tested before an event is taken, so the last event may carry it past the
        // limit; later drains make up for that.
        if (limited && bucket->LevelWhole > kBurstBytes)
        {
            return 0;
        }
        MidiPortQueue* queue = port->GetQueue(index);
        if (queue == nullptr)
        {
            return kMidiResultInvalidArg;
        }
        MidiEngineClient* client = port->GetClient();
        // Checked again before each event, so the turn ends as soon as no stream is active.
        if (client == nullptr || !client->HasActiveStreams())
        {
            return -1;
        }
        UCHAR event[kUsbMidiEventBytes];
        LONGLONG wait;
        const LONG status = queue->GetNextEvent(horizon, event, &wait);
        if (status < 0)
        {
            return status;
        }
        if (event[0] == kNoMidiEvent)
        {
            return 0;
        }
        const LONG queued = transport->QueueMidiOut(event, index);
        if (queued >= 0)
        {
            *sent += static_cast<ULONG>(queued);
        }
        // The bucket counts the MIDI bytes inside the event, while the budget counts what
        // QueueMidiOut reports.
        if (limited)
        {
            bucket->LevelWhole += static_cast<LONG>(CinByteCount(event[0]));
        }
        if (wait != 0 || *sent >= budget)
        {
            return 0;
        }
    }
}

LONG MidiOutCycle::Run(LONGLONG horizon, ULONG budget, UsbMidiPort* port, MidiOutTransport* transport)
{
    LONG result = 0;
    ULONG sent = 0;
    KLOCK_QUEUE_HANDLE lockHandle;
    // The lock is held through the calls to the queue, client and transport, so these run at
    // DISPATCH_LEVEL and must not take m_Lock again.
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    const ULONG count = m_BucketCount;
    const ULONG first = m_LastServed;
    for (ULONG step = 1; step <= count; ++step)
    {
        // Ports take turns. With 4 ports and m_LastServed at 1 the order is 2, 3, 0, 1; if port 2
        // uses up the budget, the next Run starts at 3.
        const ULONG index = (first + step) % count;
        const bool limited = m_Format.OutputByteRates != nullptr && m_Format.OutputByteRates[index] != 0;
        // Draining comes before the budget test, so a port that gets no turn still has its level
        // lowered for this millisecond.
        if (limited)
        {
            Drain(&m_Buckets[index]);
        }
        if (sent < budget)
        {
            m_LastServed = index;
            const LONG status = ServePort(index, limited, horizon, budget, &sent, port, transport);
            // An error on one port does not stop the others; the last nonzero status is the one
            // returned.
            if (status != 0)
            {
                result = status;
            }
        }
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    transport->FlushMidiOut();
    return result;
}
