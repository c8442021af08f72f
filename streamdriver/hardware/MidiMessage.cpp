/*
 * Assembles outgoing MIDI bytes into messages and packs them into four-byte USB-MIDI events. Parse
 * keeps a short message in Status, Data1 and Data2, and hands a system-exclusive message to
 * ScanSysEx, which only marks ranges of the sender's buffers as chunks. BuildEvent later takes up
 * to three bytes at a time from those chunks and gives a buffer back through Owner once it is
 * read. State ties the two sides together: it holds the parse step, then the CIN of a finished
 * short message, or the system-exclusive flags with a count of held bytes.
 */
#include "streamdriver/hardware/MidiMessage.h"

#include "streamdriver/hardware/MidiPool.h"
#include "streamdriver/hardware/UsbMidiPacket.h"
#include "streamdriver/hardware/UsbMidiPort.h"

namespace
{
// Bytes a system-exclusive message carries; anything else inside its range (real-time bytes
// sent as messages of their own) is skipped when packing.
bool IsSysExByte(UCHAR b)
{
    return b < 0x80 || b == 0xF0 || b == 0xF7;
}

// Moves the chunk's read index over bytes that are not part of the message.
void SkipForeign(SysExChunk* chunk)
{
    while (chunk->Read < chunk->End && !IsSysExByte(chunk->Buffer[chunk->Read]))
    {
        ++chunk->Read;
    }
}
} // namespace

void MidiMessage::Reset()
{
    TimeStamp = 0;
    State = kStateEmpty;
    Status = 0;
    Data1 = 0;
    Data2 = 0;
    Chunks = nullptr;
    Owner = nullptr;
    Cookie = nullptr;
    Previous = nullptr;
    Next = nullptr;
    OpenChunk = nullptr;
}

bool MidiMessage::IsComplete() const
{
    // 0x4, 0x6 and 0x7 are absent because those CINs belong to system-exclusive events, whose
    // messages carry flag bits in State instead.
    switch (State)
    {
    case 0x2:
    case 0x3:
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD:
    case 0xE:
    case 0xF:
        return true;
    case 0x5:
        return Status != 0xF7;
    default:
        return false;
    }
}

void MidiMessage::AttachChunk(const UCHAR* data, ULONG position, MidiPool* pool)
{
    if ((State & kStateLost) != 0)
    {
        return;
    }
    SysExChunk* chunk = pool->AllocateChunk();
    if (chunk == nullptr)
    {
        // The chunks already queued go back too, and the held count is cleared with them, so no
        // truncated message is sent. The open flag stays, so scanning still consumes the rest of
        // the message up to its end.
        ReleaseChunks(pool);
        State = static_cast<UCHAR>((State & ~kStateHeldMask) | kStateLost);
        return;
    }
    chunk->Buffer = data;
    chunk->Start = position;
    chunk->Read = position;
    chunk->End = position;
    chunk->Next = nullptr;
    SysExChunk** link = &Chunks;
    while (*link != nullptr)
    {
        link = &(*link)->Next;
    }
    *link = chunk;
    OpenChunk = chunk;
}

LONG MidiMessage::ScanSysEx(const UCHAR* data, ULONG length, ULONG* position, MidiPool* pool)
{
    // No open chunk means that this buffer has none yet for the message, so a message spread over
    // two Sends gets one chunk in each buffer.
    if (OpenChunk == nullptr)
    {
        AttachChunk(data, *position, pool);
    }
    while (*position < length)
    {
        const UCHAR b = data[*position];
        // The byte stays unconsumed and the message stays open, so the caller can send the
        // real-time byte and then resume here.
        if (b >= 0xF8)
        {
            return kParseMore;
        }
        if (b >= 0x80 && b != 0xF7)
        {
            // Interrupted: the message goes out up to this byte, which starts the next one.
            State = static_cast<UCHAR>(State & ~kStateOpen);
            return kParseError;
        }
        ++*position;
        if (OpenChunk != nullptr)
        {
            // End is exclusive and may jump over a real-time byte that the caller consumed. With
            // F0 01 F8 02 F7, End goes from 2 to 4 when 02 is read, so the chunk covers the F8 and
            // packing has to skip it.
            OpenChunk->End = *position;
        }
        if (b == 0xF7)
        {
            State = static_cast<UCHAR>(State & ~kStateOpen);
            return kParseComplete;
        }
    }
    return kParseMore;
}

LONG MidiMessage::Parse(const UCHAR* data, ULONG length, ULONG* position, UCHAR* runningStatus,
                        MidiPool* pool)
{
    while (*position < length)
    {
        const UCHAR b = data[*position];
        if (b >= 0xF8)
        {
            return kParseMore;
        }
        if (IsSysEx())
        {
            return ScanSysEx(data, length, position, pool);
        }
        if (State == kStateEmpty)
        {
            // A channel status becomes the running status; a system status from 0xF0 up clears it
            // to 0, which means none. After 90 3C 40, a new message that begins with 3E therefore
            // takes status 0x90 and reads 3E as its first data byte.
            if (b >= 0x80)
            {
                *runningStatus = b < 0xF0 ? b : 0;
                if (b == 0xF0)
                {
                    State = kStateSysEx | kStateOpen;
                    AttachChunk(data, *position, pool);
                    ++*position;
                    if (OpenChunk != nullptr)
                    {
                        OpenChunk->End = *position;
                    }
                    continue;
                }
                Status = b;
                ++*position;
                if (MessageLength(b) == 1)
                {
                    // A lone 0xF7 takes CIN 5 but never completes: it and its data bytes are
                    // dropped at the next status byte.
                    State = StatusToCin(b);
                    if (IsComplete())
                    {
                        return kParseComplete;
                    }
                    continue;
                }
                State = kStateAwaitData1;
                continue;
            }
            if (*runningStatus != 0)
            {
                // The byte is not consumed: it becomes data byte 1 of the running status.
                Status = *runningStatus;
                State = kStateAwaitData1;
                continue;
            }
            // A data byte with no status to belong to goes out by itself as a single-byte event,
            // CIN 0xF.
            Status = b;
            State = 0xF;
            ++*position;
            return kParseComplete;
        }
        // A new status byte cuts the short message off. It is not consumed, so it can start the
        // next message.
        if (b >= 0x80)
        {
            return kParseError;
        }
        ++*position;
        if (State == kStateAwaitData1)
        {
            Data1 = b;
            if (MessageLength(Status) == 2)
            {
                State = StatusToCin(Status);
                return kParseComplete;
            }
            State = kStateAwaitData2;
        }
        else if (State == kStateAwaitData2)
        {
            Data2 = b;
            const UCHAR cin = StatusToCin(Status);
            State = cin == kNoMidiEvent ? kStateVoid : cin;
            return kParseComplete;
        }
    }
    return kParseMore;
}

ULONG MidiMessage::CountReadable(ULONG limit) const
{
    ULONG count = 0;
    for (const SysExChunk* chunk = Chunks; chunk != nullptr && count < limit; chunk = chunk->Next)
    {
        for (ULONG i = chunk->Read; i < chunk->End && count < limit; ++i)
        {
            if (IsSysExByte(chunk->Buffer[i]))
            {
                ++count;
            }
        }
    }
    return count;
}

ULONG MidiMessage::CountReady()
{
    const ULONG held = State & kStateHeldMask;
    // The held count is at most 2, so at least one byte is still looked for in the chunks.
    return held + CountReadable(3 - held);
}

bool MidiMessage::TakeByte(UCHAR* byte)
{
    // Chunks read to their end are passed over but stay in the chain; ReleaseReadChunks takes them
    // out.
    for (SysExChunk* chunk = Chunks; chunk != nullptr; chunk = chunk->Next)
    {
        SkipForeign(chunk);
        if (chunk->Read < chunk->End)
        {
            *byte = chunk->Buffer[chunk->Read++];
            return true;
        }
    }
    return false;
}

LONG MidiMessage::BuildEvent(MidiMessage* message, UCHAR event[4], MidiPool* pool)
{
    event[0] = kNoMidiEvent;
    event[1] = 0;
    event[2] = 0;
    event[3] = 0;
    if (!message->IsSysEx())
    {
        if (!message->IsComplete())
        {
            return 1;
        }
        event[0] = message->State;
        event[1] = message->Status;
        event[2] = message->Data1;
        event[3] = message->Data2;
        return 0;
    }

    const bool open = message->IsOpen();
    const ULONG ready = message->CountReady();
    // While the message is open an event needs three full bytes, so fewer have to wait for more
    // data. A closed message with nothing left, such as a lost one, is finished without an event.
    if (ready == 0 || (open && ready < 3))
    {
        return open ? 1 : 0;
    }
    const UCHAR held[3] = {message->Status, message->Data1, message->Data2};
    const ULONG heldCount = message->State & kStateHeldMask;
    ULONG count = 0;
    for (; count < heldCount; ++count)
    {
        event[1 + count] = held[count];
    }
    UCHAR b;
    while (count < 3 && message->TakeByte(&b))
    {
        event[1 + count++] = b;
    }
    message->State = static_cast<UCHAR>(message->State & ~kStateHeldMask);
    const ULONG remaining = message->CountReadable(3);
    LONG result;
    // Three bytes with more to follow make a CIN 4 event; otherwise the last event has CIN 4 +
    // count. F0 01 02 03 F7 gives 04 F0 01 02, then 06 03 F7 00.
    if (count == 3 && (open || remaining > 0))
    {
        event[0] = 0x4;
        result = 1;
    }
    else
    {
        event[0] = static_cast<UCHAR>(0x4 + count);
        result = 0;
    }
    if (remaining == 1 || remaining == 2)
    {
        // Keep the last one or two bytes in the message so that their buffer goes back now.
        UCHAR* keep[2] = {&message->Status, &message->Data1};
        for (ULONG i = 0; i < remaining; ++i)
        {
            message->TakeByte(keep[i]);
        }
        message->State = static_cast<UCHAR>(message->State | remaining);
    }
    message->ReleaseReadChunks(pool, false);
    return result;
}

void MidiMessage::ReleaseReadChunks(MidiPool* pool, bool keepLast)
{
    // Works from the front and stops at the first chunk with unread bytes, since the bytes must
    // keep their order. Skipping foreign bytes first keeps a trailing real-time byte from holding
    // a buffer back.
    while (Chunks != nullptr)
    {
        SysExChunk* chunk = Chunks;
        SkipForeign(chunk);
        if (chunk->Read < chunk->End || (keepLast && chunk->Next == nullptr))
        {
            return;
        }
        Chunks = chunk->Next;
        // The chunk is about to return to the pool, so OpenChunk must not go on pointing to it;
        // the next scan then attaches a new one.
        if (OpenChunk == chunk)
        {
            OpenChunk = nullptr;
        }
        if (Owner != nullptr)
        {
            Owner->OnOutComplete(Cookie, chunk->Buffer);
        }
        pool->FreeChunk(chunk);
    }
}

// Only the chain is cleared. State and its held count are left as they are, so the caller has to
// adjust them, as AttachChunk does.
void MidiMessage::ReleaseChunks(MidiPool* pool)
{
    while (Chunks != nullptr)
    {
        SysExChunk* chunk = Chunks;
        Chunks = chunk->Next;
        if (Owner != nullptr)
        {
            Owner->OnOutComplete(Cookie, chunk->Buffer);
        }
        pool->FreeChunk(chunk);
    }
    OpenChunk = nullptr;
}
