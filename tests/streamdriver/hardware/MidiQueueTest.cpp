#include "streamdriver/hardware/ByteQueue.h"
#include "streamdriver/hardware/MidiEventQueue.h"
#include "streamdriver/hardware/MidiFormat.h"
#include "streamdriver/hardware/PoolTags.h"
#include "tests/streamdriver/hardware/MidiTestRig.h"

#include <algorithm>
#include <memory>
#include <new>

namespace
{

struct ByteQueueDeleter
{
    void operator()(MidiByteQueue* queue) const { delete queue; }
};
using ByteQueuePtr = std::unique_ptr<MidiByteQueue, ByteQueueDeleter>;

struct EventQueueDeleter
{
    void operator()(MidiEventQueue* queue) const
    {
        queue->~MidiEventQueue();
        ExFreePoolWithTag(queue, kPoolTagMidi);
    }
};
using EventQueuePtr = std::unique_ptr<MidiEventQueue, EventQueueDeleter>;

// The queue as a stream embeds it: in pool memory, which is never zeroed.
EventQueuePtr NewEventQueue()
{
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(MidiEventQueue), kPoolTagMidi);
    return EventQueuePtr(new (memory) MidiEventQueue());
}

struct Popped
{
    LONG result;
    LONGLONG timeStamp;
    Bytes bytes;
    bool complete;
};

Popped Pop(MidiEventQueue& queue, ULONG size)
{
    Popped popped{0, -1, Bytes(size), true};
    popped.result = queue.Pop(&popped.timeStamp, popped.bytes.data(), size, &popped.complete);
    popped.bytes.resize(popped.result > 0 ? static_cast<size_t>(popped.result) : 0);
    return popped;
}

class ByteQueueTest : public MidiMachineTest
{
};

// Pieces of every size around the chunk size come out in order, through chunk reuse and growth.
TEST_F(ByteQueueTest, BytesComeOutInOrderAcrossChunks)
{
    const ULONG pieces[] = {1, 255, 256, 257, 3, 1000, 2};
    for (ULONG readSize : {1u, 7u, 256u, 700u})
    {
        SCOPED_TRACE(readSize);
        ByteQueuePtr queue(MidiByteQueue::Create());
        ASSERT_NE(nullptr, queue);
        Bytes written;
        Bytes read;
        UCHAR next = 0;
        for (int round = 0; round < 3; ++round)
        {
            for (ULONG piece : pieces)
            {
                Bytes bytes(piece);
                for (UCHAR& b : bytes)
                {
                    b = next++;
                }
                EXPECT_EQ(STATUS_SUCCESS, queue->Write(bytes.data(), piece));
                written.insert(written.end(), bytes.begin(), bytes.end());
                // Read about half of it back, so that reads and writes meet in every chunk position.
                Bytes buffer(readSize);
                for (ULONG want = piece / 2 + 1; want > 0;)
                {
                    const ULONG got = queue->Read(buffer.data(), std::min(want, readSize));
                    if (got == 0)
                    {
                        break;
                    }
                    read.insert(read.end(), buffer.begin(), buffer.begin() + got);
                    want -= std::min(want, got);
                }
            }
        }
        Bytes buffer(readSize);
        while (ULONG got = queue->Read(buffer.data(), readSize))
        {
            read.insert(read.end(), buffer.begin(), buffer.begin() + got);
        }
        EXPECT_TRUE(queue->IsDrained());
        EXPECT_EQ(written, read);
    }
}

// A reader that keeps up cycles through the first chain of chunks without taking pool memory.
TEST_F(ByteQueueTest, ExhaustedChunksAreReused)
{
    ByteQueuePtr queue(MidiByteQueue::Create());
    const SIZE_T blocks = sim::CurrentKernel().GetPool().LiveBlocks();
    Bytes data(300, 0x11);
    Bytes buffer(300);
    for (int round = 0; round < 50; ++round)
    {
        queue->Write(data.data(), 300);
        ASSERT_EQ(300u, queue->Read(buffer.data(), 300));
    }
    EXPECT_EQ(blocks, sim::CurrentKernel().GetPool().LiveBlocks());
}

TEST_F(ByteQueueTest, ReadCompleteOnceTheEndOfExclusiveIsRead)
{
    ByteQueuePtr queue(MidiByteQueue::Create());
    const UCHAR sysex[] = {0xF0, 1, 2, 0xF7};
    queue->Write(sysex, 4);
    UCHAR buffer[4];
    EXPECT_EQ(3u, queue->Read(buffer, 3));
    EXPECT_FALSE(queue->IsReadComplete());
    EXPECT_EQ(1u, queue->Read(buffer, 3));
    EXPECT_TRUE(queue->IsReadComplete());
}

class MidiEventQueueTest : public MidiMachineTest
{
};

TEST_F(MidiEventQueueTest, FullRingKeepsTheNewest1023)
{
    EventQueuePtr queue = NewEventQueue();
    LONG inUse = 0;
    for (LONGLONG i = 0; i < 1024; ++i)
    {
        const UCHAR note[] = {0x90, static_cast<UCHAR>(i & 0x7F), 0x40};
        inUse = queue->Push(i, note, 3, true);
    }
    EXPECT_EQ(1023, inUse);
    for (LONGLONG i = 1; i < 1024; ++i)
    {
        const Popped popped = Pop(*queue, 3);
        ASSERT_EQ(3, popped.result);
        EXPECT_EQ(i, popped.timeStamp);
        EXPECT_EQ(static_cast<UCHAR>(i & 0x7F), popped.bytes[1]);
    }
    EXPECT_EQ(kMidiResultFail, Pop(*queue, 3).result);
}

// Dropping the oldest entries frees their system-exclusive byte queues (the fixture checks the pool).
TEST_F(MidiEventQueueTest, FullRingOfSysExGivesBackTheDroppedQueues)
{
    EventQueuePtr queue = NewEventQueue();
    const UCHAR start[] = {0xF0, 1, 2};
    for (LONGLONG i = 0; i < 1100; ++i)
    {
        queue->Push(i, start, 3, false);
    }
    EXPECT_EQ(77, Pop(*queue, 3).timeStamp);
}

// Of system-exclusive data that nobody reads, the ring's byte queues keep their growth budget beyond
// their first chunks at most, together; the rest is lost instead of taking pool memory without end.
// A reader that keeps up cycles through the chunks and loses nothing of a message of any length.
TEST_F(MidiEventQueueTest, UnreadSysExStaysWithinTheGrowthBudget)
{
    const sim::Pool& pool = sim::CurrentKernel().GetPool();
    const UCHAR start[] = {0xF0, 1, 2};
    const UCHAR part[] = {3, 4, 5};
    constexpr ULONG kParts = 100000; // 300 KB, more than the first chunks and the budget hold
    constexpr ULONG kKeptBytes =
        (MidiByteQueue::kInitialChunks + MidiEventQueue::kGrowthChunks) * ByteQueue::kChunkSize;
    // A byte queue is one block and each of its chunks two: its link and its data.
    constexpr SIZE_T kQueueBlocks = 1 + 2 * MidiByteQueue::kInitialChunks;

    EventQueuePtr stalled = NewEventQueue();
    const SIZE_T before = pool.LiveBlocks();
    for (LONGLONG message = 0; message < 2; ++message)
    {
        stalled->Push(message, start, 3, false);
        for (ULONG i = 0; i < kParts; ++i)
        {
            stalled->Push(message, part, 3, false);
        }
    }
    EXPECT_LE(pool.LiveBlocks() - before, 2 * kQueueBlocks + 2 * MidiEventQueue::kGrowthChunks);
    const Popped first = Pop(*stalled, kKeptBytes + 100);
    EXPECT_EQ(0, first.timeStamp);
    ASSERT_EQ(static_cast<LONG>(kKeptBytes), first.result);
    EXPECT_EQ((Bytes{0xF0, 1, 2, 3, 4, 5}), Bytes(first.bytes.begin(), first.bytes.begin() + 6));
    // The first message gone, its growth is the second's to use.
    stalled->Push(1, part, 3, false);
    EXPECT_EQ(static_cast<LONG>(MidiByteQueue::kInitialChunks * ByteQueue::kChunkSize + 3),
              Pop(*stalled, kKeptBytes).result);

    EventQueuePtr kept = NewEventQueue();
    kept->Push(0, start, 3, false);
    ULONGLONG read = 0;
    for (ULONG i = 0; i < kParts; ++i)
    {
        kept->Push(0, part, 3, false);
        if (i % 100 == 99)
        {
            read += static_cast<ULONG>(Pop(*kept, 512).result);
        }
    }
    const UCHAR end[] = {0xF7};
    kept->Push(0, end, 1, false);
    read += static_cast<ULONG>(Pop(*kept, 1024).result);
    EXPECT_EQ(3 + 3ULL * kParts + 1, read);
    EXPECT_TRUE(kept->IsEmpty());
}

// Clearing a ring that has wrapped, with system-exclusive entries on both sides of the wrap and
// some already read, gives back every byte queue (the fixture checks the pool) and empties it.
TEST_F(MidiEventQueueTest, ClearAfterWrapGivesBackEveryQueue)
{
    EventQueuePtr queue = NewEventQueue();
    const UCHAR start[] = {0xF0, 1, 2};
    const UCHAR end[] = {3, 0xF7};
    const UCHAR note[] = {0x90, 60, 0x40};
    for (LONGLONG i = 0; i < 1020; ++i)
    {
        queue->Push(i, note, 3, true);
        ASSERT_EQ(3, Pop(*queue, 3).result);
    }
    for (LONGLONG i = 0; i < 8; ++i)
    {
        queue->Push(i, start, 3, false);
        queue->Push(i, end, 2, false);
        queue->Push(i, note, 3, true);
    }
    EXPECT_EQ(3, Pop(*queue, 3).result);
    EXPECT_EQ(2, Pop(*queue, 3).result);
    queue->Clear();
    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_EQ(kMidiResultFail, Pop(*queue, 3).result);
    queue->Push(9, start, 3, false);
    EXPECT_EQ(9, Pop(*queue, 3).timeStamp);
}

TEST_F(MidiEventQueueTest, SysExInPartsIsOneEventReadInPieces)
{
    EventQueuePtr queue = NewEventQueue();
    const Bytes parts[] = {{0xF0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14, 15, 0xF7}};
    LONGLONG stamp = 100;
    for (const Bytes& part : parts)
    {
        EXPECT_EQ(1, queue->Push(stamp++, part.data(), static_cast<ULONG>(part.size()), false));
    }
    Bytes read;
    for (int pop = 0; pop < 4; ++pop)
    {
        const Popped popped = Pop(*queue, 4);
        ASSERT_EQ(4, popped.result);
        EXPECT_EQ(100, popped.timeStamp);
        EXPECT_FALSE(popped.complete);
        read.insert(read.end(), popped.bytes.begin(), popped.bytes.end());
    }
    EXPECT_FALSE(queue->IsEmpty());
    const Popped last = Pop(*queue, 4);
    EXPECT_EQ(Bytes{0xF7}, last.bytes);
    EXPECT_FALSE(last.complete);
    EXPECT_TRUE(queue->IsEmpty());
    read.insert(read.end(), last.bytes.begin(), last.bytes.end());
    EXPECT_EQ((Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xF7}), read);
}

TEST_F(MidiEventQueueTest, NewSysExStartsAnEntryUnlessTheLastIsFullyRead)
{
    const UCHAR first[] = {0xF0, 1, 2};
    const UCHAR second[] = {0xF0, 3, 4};

    EventQueuePtr unread = NewEventQueue();
    unread->Push(1, first, 3, false);
    EXPECT_EQ(2, unread->Push(2, second, 3, false));

    EventQueuePtr read = NewEventQueue();
    read->Push(1, first, 3, false);
    EXPECT_EQ(3, Pop(*read, 16).result);
    EXPECT_FALSE(read->HasData());
    EXPECT_EQ(1, read->Push(2, second, 3, false));
    const Popped popped = Pop(*read, 16);
    EXPECT_EQ(1, popped.timeStamp);
    EXPECT_EQ((Bytes{0xF0, 3, 4}), popped.bytes);
}

TEST_F(MidiEventQueueTest, ShortMessageReusesADrainedSysExEntry)
{
    EventQueuePtr queue = NewEventQueue();
    const UCHAR sysex[] = {0xF0, 1, 2};
    const UCHAR note[] = {0x90, 0x3C, 0x40};
    queue->Push(1, sysex, 3, false);
    Pop(*queue, 16);
    EXPECT_EQ(1, queue->Push(2, note, 3, true));
    const Popped popped = Pop(*queue, 3);
    EXPECT_EQ(2, popped.timeStamp);
    EXPECT_TRUE(popped.complete);
    EXPECT_EQ((Bytes{0x90, 0x3C, 0x40}), popped.bytes);
}

TEST_F(MidiEventQueueTest, BadArgumentsAndSmallBuffersLeaveTheEvent)
{
    EventQueuePtr queue = NewEventQueue();
    const UCHAR note[] = {0x90, 0x3C, 0x40};
    EXPECT_EQ(kMidiResultInvalidArg, queue->Push(0, nullptr, 3, true));
    EXPECT_EQ(kMidiResultInvalidArg, queue->Push(0, note, 0, true));
    EXPECT_EQ(kMidiResultFail, Pop(*queue, 3).result);
    EXPECT_FALSE(queue->HasData());

    queue->Push(9, note, 3, true);
    EXPECT_EQ(kMidiResultInvalidArg, Pop(*queue, 2).result);
    EXPECT_TRUE(queue->HasData());
    EXPECT_EQ(3, Pop(*queue, 3).result);
}

// A real-time byte inside an unread sysex takes its own entry; the sysex goes on in a new one,
// so the reader gets every byte in arrival order.
TEST_F(MidiEventQueueTest, RealTimeInsideSysExKeepsArrivalOrder)
{
    EventQueuePtr queue = NewEventQueue();
    const UCHAR start[] = {0xF0, 1, 2};
    const UCHAR clock[] = {0xF8};
    const UCHAR end[] = {3, 0xF7};
    queue->Push(1, start, 3, false);
    queue->Push(2, clock, 1, true);
    EXPECT_EQ(3, queue->Push(3, end, 2, false));
    Bytes read;
    while (!queue->IsEmpty())
    {
        const Popped popped = Pop(*queue, 16);
        ASSERT_GT(popped.result, 0);
        read.insert(read.end(), popped.bytes.begin(), popped.bytes.end());
    }
    EXPECT_EQ((Bytes{0xF0, 1, 2, 0xF8, 3, 0xF7}), read);
}

} // namespace
