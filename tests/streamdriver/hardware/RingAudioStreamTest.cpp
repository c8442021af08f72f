/*
 * Feeds numbered input frames to a ring stream and checks that each lands in the right place of
 * the consumer's blocks. InputSource delivers the frames; the stream writes them to the block the
 * consumer handed through Drain and parks the rest in its ring. A filled block is reported through
 * OnBufferComplete, where the consumer either hands the next one at once or stays behind until
 * CatchUp. ExpectBlocksInTime then compares the finished blocks with the numbering, including the
 * places of dropped frames. The last test covers the output side with a recording writer.
 */
#include "streamdriver/hardware/RingAudioStream.h"

#include "streamdriver/hardware/AudioBlockWriter.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/RingStreamCallback.h"
#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

namespace
{

constexpr LONG kUnsuccessful = static_cast<LONG>(0x80004005);
constexpr LONG kInvalidArgument = static_cast<LONG>(0x80070057);
constexpr ULONG kFormatId = 7;
constexpr ULONG kDeviceChannels = 8;
constexpr uint8_t kSentinel = 0xEE;

// The device's input sample of a frame and channel: unique for the first 8000 frames in the top
// 16 bits, so every consumer width can tell frames and channels apart.
uint32_t InputSample(ULONG frame, ULONG channel)
{
    // The + 1 keeps the first sample from being zero, and the factor repeats the number in both
    // halves: frame 2, channel 3 gives 20, stored as 0x00140014.
    return (frame * kDeviceChannels + channel + 1) * 0x10001u;
}

// Produces the device's input in its one 8-channel 32-bit block, frame after frame.
class InputSource
{
public:
    LONG Deliver(RingAudioStream& stream, ULONG frames, ULONG formatId = kFormatId)
    {
        m_Samples.assign(static_cast<size_t>(frames) * kDeviceChannels, 0);
        for (ULONG f = 0; f < frames; ++f)
        {
            for (ULONG c = 0; c < kDeviceChannels; ++c)
            {
                m_Samples[f * kDeviceChannels + c] = InputSample(m_Next + f, c);
            }
        }
        const void* buffers[1] = {m_Samples.data()};
        const LONG result = stream.Deliver(frames, buffers, formatId);
        // Advances even when the stream refuses the frames: the numbering follows time, not what
        // was taken.
        m_Next += frames;
        return result;
    }
    ULONG Next() const { return m_Next; }

private:
    std::vector<uint32_t> m_Samples;
    ULONG m_Next = 0;
};

// A consumer that hands blocks filled with a sentinel and keeps every completed block. While
// DrainInCallback is false a completed block is held, as a consumer whose reader is behind.
class BlockConsumer final : public RingStreamCallback
{
public:
    struct Block
    {
        std::vector<std::vector<uint8_t>> Buffers;
        std::vector<void*> Pointers;
    };

    // Zero interleaved channels means one buffer for each of the 8 channels, with a frame of one
    // sample; otherwise one buffer holds whole frames. At 3 bytes, 8 interleaved channels make
    // 24-byte frames, separate buffers 3-byte ones.
    BlockConsumer(ULONG blockFrames, ULONG bytes, ULONG interleavedChannels)
        : m_BlockFrames(blockFrames), m_Bytes(bytes),
          m_BufferCount(interleavedChannels != 0 ? 1 : kDeviceChannels),
          m_FrameBytes(bytes * (interleavedChannels != 0 ? interleavedChannels : 1))
    {
    }

    void OnBufferComplete(RingAudioStream* stream) override
    {
        // Only one block is out at a time, so the newest one is the one that completed. Its index
        // is taken before HandNext appends another.
        Completed.push_back(Blocks.size() - 1);
        if (DrainInCallback)
        {
            HandNext(stream);
        }
        else
        {
            ++Owed;
        }
    }
    void OnFormatMismatch(RingAudioStream*, ULONG formatId) override { Mismatches.push_back(formatId); }
    void OnStatusFlags(RingAudioStream*, ULONG flags) override { Flags.push_back(flags); }

    // Appends a sentinel-filled block and passes it to the stream; blockFrames 0 keeps the
    // stream's block size. Buffers are sized for m_BlockFrames, so a larger value must not be
    // passed. A refused block stays in Blocks, and the caller has to remove it.
    LONG HandNext(RingAudioStream* stream, ULONG blockFrames = 0)
    {
        Block& block = Blocks.emplace_back();
        for (ULONG b = 0; b < m_BufferCount; ++b)
        {
            block.Buffers.emplace_back(static_cast<size_t>(m_BlockFrames) * m_FrameBytes, kSentinel);
        }
        for (auto& buffer : block.Buffers)
        {
            block.Pointers.push_back(buffer.data());
        }
        // Drain may complete the block from frames waiting in the ring and call back into HandNext
        // before it returns. Blocks is a deque, so the nested append leaves this block and its
        // pointer list where they are.
        return stream->Drain(block.Pointers.data(), blockFrames);
    }

    // The reader caught up: hands blocks until one is left filling.
    void CatchUp(RingAudioStream* stream)
    {
        // Nothing owed means a block is still being filled. The early return also leaves
        // DrainInCallback alone for a consumer that hands blocks from its callback.
        if (Owed == 0)
        {
            return;
        }
        Owed = 0;
        // While this is on, each block that the ring fills at once is replaced from the callback,
        // until one is left partly filled; later completions are held again.
        DrainInCallback = true;
        HandNext(stream);
        DrainInCallback = false;
    }

    // The consumer's sample of a channel at a frame of a block, left-aligned; or the sentinel
    // pattern when nothing was written there.
    bool Written(size_t block, ULONG frame, ULONG channel) const
    {
        // Untouched means that all bytes of the sample still equal 0xEE. The numbering first
        // yields that pattern at frame 7645, channel 5, beyond what these tests deliver.
        const uint8_t* p = SamplePointer(block, frame, channel);
        for (ULONG i = 0; i < m_Bytes; ++i)
        {
            if (p[i] != kSentinel)
            {
                return true;
            }
        }
        return false;
    }
    uint32_t Sample(size_t block, ULONG frame, ULONG channel) const
    {
        const uint8_t* p = SamplePointer(block, frame, channel);
        uint32_t v = 0;
        for (ULONG i = 0; i < m_Bytes; ++i)
        {
            // Bytes are read lowest first, then shifted to the top: a 16-bit 0x0014 becomes
            // 0x00140000, comparable with the upper bits of InputSample.
            v |= static_cast<uint32_t>(p[i]) << (8 * i);
        }
        return v << (32 - 8 * m_Bytes);
    }

    std::deque<Block> Blocks;
    std::vector<size_t> Completed;
    std::vector<ULONG> Flags;
    std::vector<ULONG> Mismatches;
    bool DrainInCallback = true;
    // Completions that were not answered with a new block from the callback; CatchUp resets it.
    int Owed = 0;

private:
    const uint8_t* SamplePointer(size_t block, ULONG frame, ULONG channel) const
    {
        const Block& b = Blocks[block];
        if (m_BufferCount == 1)
        {
            // Interleaved 24-bit data with 8 channels puts frame 2, channel 3 at byte 2 * 24 + 3 *
            // 3 = 57.
            return b.Buffers[0].data() + static_cast<size_t>(frame) * m_FrameBytes + channel * m_Bytes;
        }
        return b.Buffers[channel].data() + static_cast<size_t>(frame) * m_Bytes;
    }

    ULONG m_BlockFrames;
    ULONG m_Bytes;
    ULONG m_BufferCount;
    ULONG m_FrameBytes;
};

class RingAudioStreamTest : public PoolCheckedTest
{
protected:
    void SetUp() override
    {
        PoolCheckedTest::SetUp();
        FillDefaultAudioFormat(kFormatId, &m_Record);
    }

    // Every completed block holds the input frames of its place in time, in the consumer's
    // format; frames in [droppedFrom, droppedTo) keep the block's previous contents.
    static void ExpectBlocksInTime(const BlockConsumer& consumer, ULONG blockFrames, ULONG channels,
                                   ULONG firstChannel, ULONG bytes, ULONG droppedFrom = 0,
                                   ULONG droppedTo = 0)
    {
        // Keeps the bits the consumer's width can hold: 2 bytes give 0xFFFF0000, 3 bytes
        // 0xFFFFFF00.
        const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : ~((1u << (32 - 8 * bytes)) - 1);
        for (size_t k = 0; k < consumer.Completed.size(); ++k)
        {
            ASSERT_EQ(k, consumer.Completed[k]) << "blocks complete in the order they were handed";
            for (ULONG i = 0; i < blockFrames; ++i)
            {
                // The place in time counts dropped frames too: frame 5 of block 2, with blocks of
                // 64, is input frame 133.
                const ULONG frame = static_cast<ULONG>(k) * blockFrames + i;
                for (ULONG c = 0; c < channels; ++c)
                {
                    if (frame >= droppedFrom && frame < droppedTo)
                    {
                        ASSERT_FALSE(consumer.Written(k, i, c)) << "dropped frame " << frame;
                        continue;
                    }
                    ASSERT_EQ(InputSample(frame, firstChannel + c) & mask, consumer.Sample(k, i, c))
                        << "block " << k << " frame " << i << " channel " << c;
                }
            }
        }
    }

    AudioFormatRecord m_Record;
};

// Frames arrive in engine cycles of uneven sizes while the reader sometimes falls behind, so
// blocks end inside cycles, the ring fills and empties, and its positions wrap many times.
TEST_F(RingAudioStreamTest, ConsumerReceivesEveryInputFrameInOrder)
{
    struct Case
    {
        const char* name;
        ULONG bytes;
        ULONG interleaved;
        ULONG firstChannel;
        ULONG blockFrames;
        bool handsFromCallback = false; // a consumer that is never behind: several blocks a cycle
    };
    const Case cases[] = {
        {"16-bit stereo from input 4", 2, 2, 3, 64},
        {"32-bit, one buffer per channel", 4, 0, 0, 100},
        {"24-bit, all eight interleaved", 3, 8, 0, 17},
        {"32-bit block above the ring minimum", 4, 2, 6, 512},
        {"24-bit, all eight interleaved, handed at once", 3, 8, 0, 17, true},
        {"32-bit, one buffer per channel, handed at once", 4, 0, 0, 20, true},
    };
    // One round is 284 frames, and the 84 steps below make 12 rounds, 3408 frames, within the
    // range where InputSample is unique.
    const ULONG cycleFrames[] = {48, 49, 47, 1, 96, 30, 13};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlockConsumer consumer(c.blockFrames, c.bytes, c.interleaved);
        RingAudioStream client(&consumer);
        ASSERT_EQ(0, client.Configure(m_Record, c.blockFrames, c.bytes, c.interleaved, c.firstChannel));
        client.SetActive(true);
        ASSERT_EQ(0, consumer.HandNext(&client));
        InputSource input;
        consumer.DrainInCallback = c.handsFromCallback;
        for (ULONG step = 0; step < 84; ++step)
        {
            const ULONG frames = cycleFrames[step % 7];
            ASSERT_EQ(static_cast<LONG>(frames), input.Deliver(client, frames));
            if (step % 3 == 2)
            {
                consumer.CatchUp(&client);
            }
        }
        consumer.CatchUp(&client);

        EXPECT_TRUE(consumer.Flags.empty());
        EXPECT_EQ(0u, client.GetDroppedFrames());
        // Only whole blocks count: 3408 frames make 53 blocks of 64, with 16 frames left in an
        // unfinished one.
        EXPECT_EQ(input.Next() / c.blockFrames, consumer.Completed.size());
        const ULONG channels = c.interleaved != 0 ? c.interleaved : kDeviceChannels;
        ExpectBlocksInTime(consumer, c.blockFrames, channels, c.firstChannel, c.bytes);
    }
}

TEST_F(RingAudioStreamTest, BlockEndingInsideACycleParksTheRestInTheRing)
{
    BlockConsumer consumer(30, 4, 2);
    RingAudioStream stream(&consumer);
    ASSERT_EQ(0, stream.Configure(m_Record, 30, 4, 2, 0));
    stream.SetActive(true);
    InputSource input;
    input.Deliver(stream, 10); // no block yet: parked
    EXPECT_EQ(10u, stream.GetBufferedFrames());
    // The 10 parked frames move into the new block, which still lacks 20.
    ASSERT_EQ(0, consumer.HandNext(&stream));
    EXPECT_EQ(0u, stream.GetBufferedFrames());
    EXPECT_FALSE(stream.IsBlockComplete());

    consumer.DrainInCallback = false;
    // 20 of the 100 frames complete the block; with no new one handed, the other 80 go to the
    // ring.
    EXPECT_EQ(100, input.Deliver(stream, 100));
    EXPECT_EQ(1u, consumer.Completed.size());
    EXPECT_EQ(80u, stream.GetBufferedFrames());
    ExpectBlocksInTime(consumer, 30, 2, 0, 4);
}

// A reader that stays behind overflows the ring: the frames that do not fit are counted, flag 2
// is reported once per cycle, and once the reader catches up the counted frames take their place
// in the blocks (keeping the previous contents) so every later frame lands where it belongs.
TEST_F(RingAudioStreamTest, OverflowIsCountedAndTimingKept)
{
    struct Case
    {
        ULONG blockFrames;
        ULONG ringHolds;
    };
    for (const Case& c : {Case{256, 387}, Case{512, 511}})
    {
        SCOPED_TRACE(c.blockFrames);
        BlockConsumer consumer(c.blockFrames, 4, 2);
        RingAudioStream stream(&consumer);
        ASSERT_EQ(0, stream.Configure(m_Record, c.blockFrames, 4, 2, 0));
        stream.SetActive(true);
        consumer.HandNext(&stream);
        consumer.DrainInCallback = false;
        InputSource input;
        // Fills the only block, so everything that follows must go to the ring.
        input.Deliver(stream, c.blockFrames);
        ASSERT_EQ(1u, consumer.Completed.size());
        // Feeds exactly ringHolds frames in pieces of at most 100, for 387 as 100, 100, 100 and
        // 87, to reach the full ring without a drop.
        for (ULONG left = c.ringHolds; left > 0; left -= left < 100 ? left : 100)
        {
            input.Deliver(stream, left < 100 ? left : 100);
        }
        EXPECT_EQ(c.ringHolds, stream.GetBufferedFrames());
        EXPECT_TRUE(consumer.Flags.empty());

        // First frame that finds the ring full: 256 + 387 = 643 for the smaller block, 512 + 511 =
        // 1023 for the larger.
        const ULONG droppedFrom = input.Next();
        input.Deliver(stream, 10);
        EXPECT_EQ(std::vector<ULONG>{kRingStreamOverflow}, consumer.Flags);
        input.Deliver(stream, 5);
        EXPECT_EQ(15u, stream.GetDroppedFrames());
        EXPECT_EQ(2u, consumer.Flags.size());

        consumer.CatchUp(&stream);
        // CatchUp switched this off again on its way out.
        consumer.DrainInCallback = true;
        for (int i = 0; i < 20; ++i)
        {
            input.Deliver(stream, 48);
        }
        EXPECT_EQ(0u, stream.GetDroppedFrames());
        EXPECT_EQ(2u, consumer.Flags.size());
        // Dropped frames count as time passed: 643 + 15 + 20 * 48 = 1618 frames make 6 blocks of
        // 256.
        EXPECT_EQ(input.Next() / c.blockFrames, consumer.Completed.size());
        ExpectBlocksInTime(consumer, c.blockFrames, 2, 0, 4, droppedFrom, droppedFrom + 15);
    }
}

TEST_F(RingAudioStreamTest, DrainKeepsOrChangesTheBlockSize)
{
    BlockConsumer consumer(64, 4, 2);
    RingAudioStream stream(&consumer);
    ASSERT_EQ(0, stream.Configure(m_Record, 64, 4, 2, 0));
    stream.SetActive(true);
    consumer.DrainInCallback = false;
    // Shrinks the block to 32 of the 64 frames its buffers have room for.
    ASSERT_EQ(0, consumer.HandNext(&stream, 32));
    InputSource input;
    input.Deliver(stream, 31);
    EXPECT_EQ(kUnsuccessful, consumer.HandNext(&stream)) << "the block is not full yet";
    // The refused block is taken out again, or the next completion would be recorded under its
    // index instead of that of the block being filled.
    consumer.Blocks.pop_back();
    input.Deliver(stream, 1);
    ASSERT_EQ(1u, consumer.Completed.size());

    ASSERT_EQ(0, consumer.HandNext(&stream, 0));
    input.Deliver(stream, 32);
    EXPECT_EQ(2u, consumer.Completed.size()) << "0 keeps the block of 32 frames";
    EXPECT_EQ(32u, stream.GetBlockFrames());
    ExpectBlocksInTime(consumer, 32, 2, 0, 4);
}

TEST_F(RingAudioStreamTest, RefusesWhatItCannotServe)
{
    BlockConsumer consumer(64, 4, 2);
    RingAudioStream stream(&consumer);
    EXPECT_EQ(kUnsuccessful, consumer.HandNext(&stream)) << "not configured";

    EXPECT_EQ(kInvalidArgument, stream.Configure(m_Record, 64, 1, 2, 0));
    EXPECT_EQ(kInvalidArgument, stream.Configure(m_Record, 64, 5, 2, 0));
    EXPECT_EQ(kInvalidArgument, stream.Configure(m_Record, 0, 4, 2, 0));
    EXPECT_EQ(kInvalidArgument, stream.Configure(m_Record, 64, 4, 33, 0));
    // More input channels than a stream has buffers for: one buffer per channel is refused.
    AudioFormatRecord wide = m_Record;
    wide.Inputs.ChannelCount = 40;
    EXPECT_EQ(kInvalidArgument, stream.Configure(wide, 64, 4, 0, 0));
    EXPECT_EQ(0u, stream.GetSampleFormat());

    ASSERT_EQ(0, stream.Configure(m_Record, 64, 4, 2, 0));
    EXPECT_EQ(kSampleFormatLe32, stream.GetSampleFormat());
    InputSource input;
    EXPECT_EQ(kUnsuccessful, input.Deliver(stream, 10)) << "inactive";
    stream.SetActive(true);
    EXPECT_EQ(kUnsuccessful, stream.Configure(m_Record, 64, 4, 2, 0)) << "active";
    EXPECT_EQ(kUnsuccessful, input.Deliver(stream, 10, kFormatId + 1)) << "stale format id";
    EXPECT_EQ(kUnsuccessful, stream.Deliver(10, nullptr, kFormatId));
    // Zero frames are no error; the answer is the number of frames taken.
    EXPECT_EQ(0, input.Deliver(stream, 0));
    EXPECT_EQ(kUnsuccessful, stream.Drain(nullptr, 0)) << "a stream with channels needs buffers";
}

// A block handed for one layout is never filled under another: the consumer's buffer list may
// be shorter than the new layout needs.
TEST_F(RingAudioStreamTest, ReconfiguringForgetsTheHandedBlock)
{
    BlockConsumer interleaved(64, 4, 2);
    RingAudioStream stream(&interleaved);
    ASSERT_EQ(0, stream.Configure(m_Record, 64, 4, 2, 0));
    ASSERT_EQ(0, interleaved.HandNext(&stream));
    // The handed list has one pointer, while the new layout needs eight, one per channel.
    ASSERT_EQ(0, stream.Configure(m_Record, 64, 4, 0, 0));
    // Complete here means that no block is waiting to be filled, so the next frames go to the
    // ring.
    EXPECT_TRUE(stream.IsBlockComplete());
    stream.SetActive(true);
    InputSource input;
    input.Deliver(stream, 10);
    EXPECT_EQ(10u, stream.GetBufferedFrames());
    EXPECT_FALSE(interleaved.Written(0, 0, 0));
}

TEST_F(RingAudioStreamTest, DeactivationForgetsBlockRingAndDrops)
{
    BlockConsumer consumer(16, 2, 2);
    RingAudioStream stream(&consumer);
    ASSERT_EQ(0, stream.Configure(m_Record, 16, 2, 2, 0));
    stream.SetActive(true);
    consumer.HandNext(&stream);
    consumer.DrainInCallback = false;
    InputSource input;
    // 500 frames against one 16-frame block and a held reader, enough to overflow the ring.
    for (int i = 0; i < 5; ++i)
    {
        input.Deliver(stream, 100);
    }
    ASSERT_GT(stream.GetDroppedFrames(), 0u);

    stream.SetActive(false);
    EXPECT_FALSE(stream.IsActive());
    EXPECT_EQ(0u, stream.GetBufferedFrames());
    EXPECT_EQ(0u, stream.GetDroppedFrames());
    EXPECT_EQ(-1, stream.GetStartPosition());
    EXPECT_TRUE(stream.IsBlockComplete()) << "no block until the consumer drains again";

    stream.SetActive(true);
    input.Deliver(stream, 20);
    EXPECT_EQ(20u, stream.GetBufferedFrames());
    const size_t completed = consumer.Completed.size();
    consumer.DrainInCallback = true;
    // The 20 waiting frames fill this block of 16 inside Drain; the callback hands another, which
    // takes the remaining 4 and stays open.
    consumer.HandNext(&stream);
    EXPECT_EQ(completed + 1, consumer.Completed.size());
    EXPECT_EQ(0u, stream.GetBufferedFrames());
    EXPECT_FALSE(stream.IsBlockComplete());
}

// A consumer that switches the stream off when a block completes: the rest of the packet is not
// kept, and the packet still counts as taken.
TEST_F(RingAudioStreamTest, SwitchedOffInTheCallbackDropsTheRestOfThePacket)
{
    class StopsAtFirstBlock final : public RingStreamCallback
    {
    public:
        void OnBufferComplete(RingAudioStream* stream) override
        {
            ++completed;
            // Runs from within Deliver, which has to notice the change before it goes on with the
            // packet.
            stream->SetActive(false);
        }
        void OnFormatMismatch(RingAudioStream*, ULONG) override {}
        void OnStatusFlags(RingAudioStream*, ULONG) override {}
        int completed = 0;
    };
    StopsAtFirstBlock consumer;
    RingAudioStream stream(&consumer);
    ASSERT_EQ(0, stream.Configure(m_Record, 16, 4, 2, 0));
    stream.SetActive(true);
    std::vector<int32_t> block(16 * 2);
    void* pointers[] = {block.data()};
    ASSERT_EQ(0, stream.Drain(pointers, 0));
    InputSource input;
    // 16 frames fill the block; the other 24 are neither parked nor counted as dropped, yet the
    // answer covers all 40.
    EXPECT_EQ(40, input.Deliver(stream, 40));
    EXPECT_EQ(1, consumer.completed);
    EXPECT_FALSE(stream.IsActive());
    EXPECT_EQ(0u, stream.GetBufferedFrames());
    EXPECT_EQ(0u, stream.GetDroppedFrames());
}

TEST_F(RingAudioStreamTest, TimingOnlyStreamCountsFrames)
{
    AudioFormatRecord silent = m_Record;
    silent.Inputs.ChannelCount = 0;
    silent.Inputs.Blocks = {0, nullptr};
    BlockConsumer consumer(64, 4, 2);
    RingAudioStream timing(&consumer);
    ASSERT_EQ(0, timing.Configure(silent, 64, 4, 0, 0));
    EXPECT_EQ(0u, timing.GetChannels());
    timing.SetActive(true);
    // Without channels there is nothing to write, so Drain accepts a null list.
    ASSERT_EQ(0, timing.Drain(nullptr, 0));
    InputSource input;
    // 100 frames complete one block of 64 and put 36 in the next; 27 more make 63, and the last
    // one completes it.
    EXPECT_EQ(100, input.Deliver(timing, 100));
    EXPECT_EQ(1u, consumer.Completed.size());
    input.Deliver(timing, 27);
    EXPECT_EQ(1u, consumer.Completed.size());
    input.Deliver(timing, 1);
    EXPECT_EQ(2u, consumer.Completed.size());
    EXPECT_TRUE(consumer.Flags.empty()) << "a timing-only stream reports no overflow";

    // Channels asked for, none delivered by the device.
    RingAudioStream starved(&consumer);
    ASSERT_EQ(0, starved.Configure(silent, 64, 4, 2, 0));
    starved.SetActive(true);
    EXPECT_EQ(1, input.Deliver(starved, 100));
}

// Positions keeps every call; the other recorded fields hold only the latest.
class RecordingWriter final : public AudioBlockWriter
{
public:
    LONG WriteBlock(LONG* position, const void* const* buffers, ULONG frames, SampleFormatCode format,
                    ULONG interleavedChannels, ULONG firstChannel) override
    {
        // Taken before the position moves on by the block's frames, which happens whatever Answer
        // is.
        Positions.push_back(*position);
        Buffers = buffers;
        Frames = frames;
        Format = format;
        Interleaved = interleavedChannels;
        First = firstChannel;
        *position += static_cast<LONG>(frames);
        return Answer;
    }

    std::vector<LONG> Positions;
    const void* const* Buffers = nullptr;
    ULONG Frames = 0;
    SampleFormatCode Format = 0;
    ULONG Interleaved = 0;
    ULONG First = 0;
    LONG Answer = 0;
};

TEST_F(RingAudioStreamTest, SessionStreamWritesOutputAtItsStartPosition)
{
    BlockConsumer consumer(64, 4, 0);
    // Owned by the test, which deletes it before TearDown checks the pool.
    auto* stream = new ClientRingAudioStream(&consumer);
    ASSERT_NE(nullptr, stream);
    EXPECT_TRUE(stream->WaitsForStart());
    ASSERT_EQ(0, stream->Configure(m_Record, 64, 4, 0, 2));
    const void* outputs[kDeviceChannels] = {};
    EXPECT_EQ(kUnsuccessful, stream->WriteOutputBlock(outputs)) << "no writer";

    RecordingWriter writer;
    stream->SetBlockWriter(&writer);
    EXPECT_EQ(0, stream->WriteOutputBlock(outputs)) << "inactive: nothing written";
    EXPECT_TRUE(writer.Positions.empty());

    stream->SetActive(true);
    // While the busy mark is held, a write is refused without reaching the writer, so it must be
    // released before the writes below.
    ASSERT_TRUE(stream->TryAcquireBusy());
    EXPECT_EQ(kUnsuccessful, stream->WriteOutputBlock(outputs)) << "busy";
    stream->ReleaseBusy();

    writer.Answer = -2;
    EXPECT_EQ(-2, stream->WriteOutputBlock(outputs));
    EXPECT_EQ(-2, stream->WriteOutputBlock(outputs));
    // The unset position is -1; the writer moved it by 64, and the second write starts at the
    // stored 63 although the first answered -2.
    EXPECT_EQ((std::vector<LONG>{-1, 63}), writer.Positions) << "unset until a cycle starts it";
    EXPECT_EQ(outputs, writer.Buffers);
    EXPECT_EQ(64u, writer.Frames);
    EXPECT_EQ(kSampleFormatLe32, writer.Format);
    EXPECT_EQ(0u, writer.Interleaved);
    EXPECT_EQ(2u, writer.First);

    stream->SetActive(false);
    // Deactivation forgets the position the writes had reached.
    EXPECT_EQ(-1, stream->GetStartPosition());
    delete stream;
}

} // namespace
