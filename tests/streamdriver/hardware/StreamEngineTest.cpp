#include "streamdriver/hardware/StreamEngine.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/EngineClientOwner.h"
#include "streamdriver/hardware/RingAudioStream.h"
#include "streamdriver/hardware/RingStreamCallback.h"
#include "streamdriver/hardware/SampleConverters.h"
#include "tests/streamdriver/hardware/EngineFixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <vector>

namespace
{

using namespace enginetest;

constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0x80004005);
constexpr NTSTATUS kInvalidArgument = static_cast<NTSTATUS>(0x80070057);
constexpr NTSTATUS kOutOfMemory = static_cast<NTSTATUS>(0x8007000E);
constexpr ULONG kOutputFrameBytes = 16; // 4 channels, 32-bit

class TestOwner final : public EngineClientOwner
{
public:
    void OnStreamingChanged(ULONG) override {}
    void OnSampleRateChanged(ULONG formatId, ULONG rate) override { rates.push_back({formatId, rate}); }

    std::vector<std::pair<ULONG, ULONG>> rates;
};

// A capture consumer: collects every completed block of interleaved 32-bit input frames.
class Collector final : public RingStreamCallback
{
public:
    static constexpr ULONG kBlockFrames = 64;
    static constexpr ULONG kMaxChannels = 12;

    void OnBufferComplete(RingAudioStream* stream) override
    {
        samples.insert(samples.end(), block, block + kBlockFrames * channels);
        stream->Drain(buffers, 0);
    }
    void OnFormatMismatch(RingAudioStream*, ULONG formatId) override { mismatches.push_back(formatId); }
    void OnStatusFlags(RingAudioStream*, ULONG value) override { flags.push_back(value); }

    ULONG channels = kInputChannels;
    int32_t block[kBlockFrames * kMaxChannels] = {};
    // The stream keeps the pointer to the block's buffer list.
    void* buffers[1] = {block};
    std::vector<int32_t> samples;
    std::vector<ULONG> mismatches;
    std::vector<ULONG> flags;
};

// A distinct left-aligned value for every input channel and frame.
int32_t InputSample(ULONG channel, ULONG frame)
{
    return static_cast<int32_t>(((frame + 1) * 16 + channel) << 8);
}

int32_t ReadSample(const UCHAR* frames, ULONG frame, ULONG channel)
{
    int32_t value;
    std::memcpy(&value, frames + frame * kOutputFrameBytes + channel * 4, 4);
    return value;
}

class StreamEngineTest : public EngineFixture
{
protected:
    void TearDown() override
    {
        if (client != nullptr)
        {
            for (RingAudioStream* stream : streams)
            {
                client->RemoveRingStream(stream);
            }
            delete client;
        }
        EngineFixture::TearDown();
    }

    // One input packet of counter samples starting at input frame `first`.
    LONG Feed(ULONG first, ULONG frames, ULONG outputFrames, ULONG safetyMarginMs = 0)
    {
        std::vector<int32_t> data(frames * kInputChannels);
        for (ULONG n = 0; n < frames; ++n)
        {
            for (ULONG c = 0; c < kInputChannels; ++c)
            {
                data[n * kInputChannels + c] = InputSample(c, first + n);
            }
        }
        PUCHAR buffers[] = {reinterpret_cast<PUCHAR>(data.data())};
        DispatchLevel dispatch;
        return engine->ProcessInputPacket(0, buffers, frames, 0, outputFrames, safetyMarginMs);
    }

    // Fills the OUT transfer at bus frame `frame` that follows the one at frame - 1.
    PVOID Fill(LONG frame, ULONG frames, PVOID buffer = nullptr, ULONG bufferBytes = 0)
    {
        PVOID slot = buffer;
        DispatchLevel dispatch;
        engine->FillOutputPacket(frame, frames, 0, &slot, bufferBytes, false, frame - 1, frames);
        return slot;
    }

    Collector* AddCollector(ULONG channels = kInputChannels)
    {
        collector.channels = channels;
        if (client == nullptr)
        {
            client = new AudioEngineClient(engine.get(), &owner);
        }
        auto* stream = new RingAudioStream(&collector);
        AudioFormatRecord current;
        client->GetFormat(&current);
        EXPECT_EQ(0, stream->Configure(current, Collector::kBlockFrames, 4, channels, 0));
        client->AddRingStream(stream);
        streams.push_back(stream);
        EXPECT_EQ(0, client->SetRingStreamActive(stream, true));
        EXPECT_EQ(0, stream->Drain(collector.buffers, 0));
        return &collector;
    }

    TestOwner owner;
    std::vector<RingAudioStream*> streams;
    Collector collector;
};

} // namespace

TEST_F(StreamEngineTest, SetFormatSizesRingsFromCallbackDelayAndKeepsTheRate)
{
    struct Case
    {
        ULONG callbackDelay;
        ULONG capacity;
    };
    for (const Case& c : {Case{3, 2112}, Case{0, 1536}})
    {
        manager.callbackDelay = c.callbackDelay;
        record.FormatId += 1;
        ASSERT_EQ(0, engine->SetFormat(record, 3));
        // Capacity shows in the late margin: a block at the read position of an empty ring fits
        // only when capacity - 1 - frames leaves 512 frames.
        LONG position = 0;
        const ULONG fits = c.capacity - 1 - 512;
        std::vector<int32_t> silence((fits + 1) * 4);
        const void* buffers[] = {silence.data()};
        EXPECT_EQ(StreamEngine::kNoRoom, engine->WriteClientBlock(record.FormatId, &position, buffers,
                                                                  fits + 1, kSampleFormatLe32, 4, 0));
        position = 0;
        EXPECT_EQ(
            0, engine->WriteClientBlock(record.FormatId, &position, buffers, fits, kSampleFormatLe32, 4, 0));
    }
    EXPECT_EQ(12u, engine->GetMixerRows());
    EXPECT_EQ(4u, engine->GetMixerColumns());
    LONGLONG row[4];
    ASSERT_EQ(0, engine->GetMixerRow(2, row, 0, 4));
    EXPECT_EQ((std::vector<LONGLONG>{0, 0, kMixerUnityGain, 0}), std::vector<LONGLONG>(row, row + 4));
    ASSERT_EQ(0, engine->GetMixerRow(4, row, 0, 4));
    EXPECT_EQ((std::vector<LONGLONG>{0, 0, 0, 0}), std::vector<LONGLONG>(row, row + 4));

    // Rate index -1 keeps 96000 Hz when the new table holds it, else falls back to index 0.
    record.FormatId = 20;
    EXPECT_EQ(0, engine->SetFormat(record, StreamEngine::kKeepRateIndex));
    ULONG id;
    ULONG index;
    EXPECT_EQ(96000u, engine->GetState(&id, &index));
    EXPECT_EQ(3u, index);
    const ULONG otherRates[] = {32000, 64000};
    AudioFormatRecord other = record;
    other.FormatId = 21;
    other.RateCount = 2;
    other.Rates = otherRates;
    EXPECT_EQ(0, engine->SetFormat(other, StreamEngine::kKeepRateIndex));
    EXPECT_EQ(32000u, engine->GetState(&id, &index));
    EXPECT_EQ(21u, id);
    EXPECT_EQ(0u, index);
    EXPECT_EQ(21u, manager.appliedFormats.back());
}

TEST_F(StreamEngineTest, SetFormatFailures)
{
    manager.streaming = true;
    EXPECT_EQ(kUnsuccessful, engine->SetFormat(record, 0));
    ULONG id;
    ULONG index;
    engine->GetState(&id, &index);
    EXPECT_EQ(0xFFFFFFFFu, id);
    manager.streaming = false;

    // More than 32 output blocks: the output ring cannot be configured.
    std::vector<ChannelBlock> blocks(33, ChannelBlock{kSampleFormatLe32, 1, 0, 0});
    AudioFormatRecord tooManyBlocks = record;
    tooManyBlocks.Outputs.Blocks = {33, blocks.data()};
    EXPECT_EQ(StreamEngine::kRingFailed, engine->SetFormat(tooManyBlocks, 0));
    engine->GetState(&id, &index);
    EXPECT_EQ(kFormatId, id);

    // 4 output rows and 32 input rows exceed the matrix.
    const ChannelBlock wideInput = {kSampleFormatLe32, 32, 0, 0};
    AudioFormatRecord tooManyRows = record;
    tooManyRows.FormatId = 30;
    tooManyRows.EngineInputChannels = 32;
    tooManyRows.Inputs.ChannelCount = 32;
    tooManyRows.Inputs.Blocks = {1, &wideInput};
    EXPECT_EQ(kOutOfMemory, engine->SetFormat(tooManyRows, 0));
}

TEST_F(StreamEngineTest, InputFramesReachTheClientIntactAndInOrder)
{
    ASSERT_EQ(0, engine->SetFormat(record, kRate48k));
    engine->PrepareStart(false);
    Collector* consumer = AddCollector();
    EXPECT_EQ((std::vector<ULONG>{1}), manager.streamingModes);

    // 15 ms at 48 kHz are 720 frames: the packet that completes them is the first cycle.
    ULONG frame = 0;
    for (int packet = 0; packet < 14; ++packet, frame += 48)
    {
        EXPECT_EQ(1, Feed(frame, 48, 48)) << packet;
    }
    // Enough packets of varying length to wrap the output ring and the stream's ring.
    const ULONG lengths[] = {48, 47, 49, 48};
    for (int packet = 0; packet < 120; ++packet)
    {
        const ULONG frames = lengths[packet % 4];
        EXPECT_GT(Feed(frame, frames, frames), 0) << packet;
        frame += frames;
    }

    const ULONG firstDelivered = 14 * 48;
    const ULONG blocks = (frame - firstDelivered) / Collector::kBlockFrames;
    ASSERT_EQ(blocks * Collector::kBlockFrames * kInputChannels, consumer->samples.size());
    for (ULONG n = 0; n < blocks * Collector::kBlockFrames; ++n)
    {
        for (ULONG c = 0; c < kInputChannels; ++c)
        {
            ASSERT_EQ(InputSample(c, firstDelivered + n), consumer->samples[n * kInputChannels + c])
                << "frame " << n << " channel " << c;
        }
    }
}

TEST_F(StreamEngineTest, CycleResultsWithoutAStreamingClientAndTheRestartFlag)
{
    ASSERT_EQ(0, engine->SetFormat(record, kRate48k));
    engine->PrepareStart(false);
    for (int packet = 0; packet < 14; ++packet)
    {
        EXPECT_EQ(1, Feed(0, 48, 48));
    }
    EXPECT_EQ(-1, Feed(0, 48, 48)); // started, no client

    client = new AudioEngineClient(engine.get(), &owner);
    EXPECT_EQ(-1, Feed(0, 48, 48)); // a client that does not stream
    EXPECT_EQ(0, engine->SetKeepStreaming(true));
    EXPECT_EQ(48, Feed(0, 48, 48)); // streaming held: one millisecond
    EXPECT_TRUE(engine->GetKeepStreaming());
    EXPECT_EQ(0, engine->SetStreaming(0)); // held: not passed on
    EXPECT_EQ(0, engine->SetKeepStreaming(false));
    EXPECT_EQ((std::vector<ULONG>{1, 0}), manager.streamingModes);
    EXPECT_EQ(kUnsuccessful, engine->SetStreaming(3));

    // A restart after the engine had started marks its first started cycle.
    Collector* consumer = AddCollector();
    engine->PrepareStart(true);
    for (int packet = 0; packet < 15; ++packet)
    {
        Feed(0, 48, 48);
    }
    ASSERT_FALSE(consumer->flags.empty());
    EXPECT_EQ(StreamEngine::kRestartFlag, consumer->flags.front());
    EXPECT_EQ(1u, consumer->flags.size());
}

TEST_F(StreamEngineTest, ClientBlockReachesTheOutTransfersInDeviceFormat)
{
    StartDefault();
    // A stereo 16-bit interleaved block for device channels 1 and 2, 200 frames ahead of the
    // device's read position.
    constexpr ULONG kAhead = 200;
    constexpr ULONG kFrames = 256;
    std::vector<int16_t> block(kFrames * 2);
    for (ULONG n = 0; n < kFrames; ++n)
    {
        block[n * 2] = static_cast<int16_t>(n + 1);
        block[n * 2 + 1] = static_cast<int16_t>(-static_cast<int>(n) - 1);
    }
    const void* buffers[] = {block.data()};
    LONG position = kAhead;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, kFrames, kSampleFormatLe16, 2, 1));
    EXPECT_EQ(static_cast<LONG>(kAhead + kFrames), position);

    // Ten transfers of 48 frames take the ring from frame 0 on; each has its own buffer.
    std::vector<std::vector<UCHAR>> own(10, std::vector<UCHAR>(4096, 0xEE));
    std::vector<UCHAR> sent;
    for (LONG t = 0; t < 10; ++t)
    {
        const PVOID slot = Fill(100 + t, 48, own[t].data(), 4096);
        const auto* bytes = static_cast<const UCHAR*>(slot);
        sent.insert(sent.end(), bytes, bytes + 48 * kOutputFrameBytes);
    }
    for (ULONG n = 0; n < 480; ++n)
    {
        const bool inBlock = n >= kAhead && n < kAhead + kFrames;
        const ULONG k = n - kAhead;
        EXPECT_EQ(0, ReadSample(sent.data(), n, 0)) << n;
        EXPECT_EQ(inBlock ? static_cast<int32_t>(k + 1) << 16 : 0, ReadSample(sent.data(), n, 1)) << n;
        EXPECT_EQ(inBlock ? -static_cast<int32_t>(k + 1) * 65536 : 0, ReadSample(sent.data(), n, 2)) << n;
        EXPECT_EQ(0, ReadSample(sent.data(), n, 3)) << n;
    }
}

TEST_F(StreamEngineTest, PageCrossingPacketIsCopiedRefreshedAndReleased)
{
    StartDefault();
    // Frames 240 to 287 (bytes 3840 to 4607) cross the first page; the packets before do not.
    std::vector<UCHAR> own(4096, 0xEE);
    PVOID slots[6];
    for (LONG t = 0; t < 6; ++t)
    {
        slots[t] = Fill(t, 48, own.data(), 4096);
    }
    for (LONG t = 0; t < 5; ++t)
    {
        EXPECT_NE(own.data(), slots[t]) << t;
    }
    ASSERT_EQ(own.data(), slots[5]);
    EXPECT_EQ(0, ReadSample(own.data(), 0, 0));

    // A block written after the transfer was built still reaches its copy.
    std::vector<int32_t> block(64 * 4, 0x01020304);
    const void* buffers[] = {block.data()};
    LONG position = 250;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));
    EXPECT_EQ(0, ReadSample(own.data(), 9, 0));
    EXPECT_EQ(0x01020304, ReadSample(own.data(), 10, 0));
    EXPECT_EQ(0x01020304, ReadSample(own.data(), 47, 3));

    // Once released, later writes leave the transfer's buffer alone.
    {
        DispatchLevel dispatch;
        engine->ReleaseOutputCopy(5, 48, 0, own.data());
    }
    std::memset(own.data(), 0, own.size());
    position = 250;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));
    EXPECT_EQ(0, ReadSample(own.data(), 10, 0));

    // Filling the same transfer again gives the same ring position.
    PVOID again = nullptr;
    {
        DispatchLevel dispatch;
        engine->FillOutputPacket(5, 48, 0, &again, 0, false, 4, 48);
    }
    EXPECT_EQ(static_cast<UCHAR*>(slots[4]) + 48 * kOutputFrameBytes, again);

    // After a restart the first transfer starts at ring frame 0; a page-aligned packet of exactly
    // 4096 bytes counts as crossing, one frame less does not.
    struct Case
    {
        ULONG frames;
        bool copied;
    };
    for (const Case& c : {Case{256, true}, Case{255, false}})
    {
        engine->ResetRings(); // the stop half of the restart
        engine->PrepareStart(true);
        PVOID slot = own.data();
        {
            DispatchLevel dispatch;
            engine->FillOutputPacket(50, c.frames, 0, &slot, 4096, false, 49, c.frames);
        }
        EXPECT_EQ(c.copied, slot == own.data()) << c.frames;
        if (!c.copied)
        {
            EXPECT_EQ(static_cast<UCHAR*>(slots[0]), slot);
        }
    }
}

// A page-crossing packet is copied when its transfer is built, however far ahead of the clients'
// write position: should their cycles then stall, the device gets the ring's silence, not what the
// transfer's buffer held a round earlier.
TEST_F(StreamEngineTest, PageCrossingPacketBuiltAheadOfTheClientsCarriesTheRingsSilence)
{
    StartDefault();
    Feed(0, 48, 0, 4); // a cycle: the clients write 250 frames and more ahead of the device
    constexpr LONG kTransfers = 40;
    std::vector<std::vector<UCHAR>> own(kTransfers, std::vector<UCHAR>(4096, 0xEE));
    int copied = 0;
    for (LONG t = 0; t < kTransfers; ++t)
    {
        if (Fill(t, 48, own[t].data(), 4096) != own[t].data())
        {
            continue;
        }
        ++copied;
        for (ULONG n = 0; n < 48; ++n)
        {
            for (ULONG c = 0; c < 4; ++c)
            {
                ASSERT_EQ(0, ReadSample(own[t].data(), n, c)) << t << " " << n << " " << c;
            }
        }
    }
    EXPECT_GE(copied, 5);
}

TEST_F(StreamEngineTest, CopyAcrossTheRingEndTakesLaterWritesOnBothSides)
{
    StartDefault();
    Feed(0, 1000, 1000); // the device has read 1000 frames: writes up to the end and round have room
    // One transfer up to frame 2090, then a copied one of 50 frames: 22 before the end, 28 after.
    Fill(0, 2090);
    std::vector<UCHAR> own(1024, 0xEE);
    PVOID slot = own.data();
    {
        DispatchLevel dispatch;
        engine->FillOutputPacket(1, 50, 0, &slot, 1024, true, 0, 2090);
    }
    ASSERT_EQ(own.data(), slot);

    // A block from ring frame 2100 on reaches the copy before and after the end.
    std::vector<int32_t> block(64 * 4);
    for (size_t i = 0; i < block.size(); ++i)
    {
        block[i] = static_cast<int32_t>(i + 1);
    }
    const void* buffers[] = {block.data()};
    LONG position = 2100;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));
    for (ULONG n = 0; n < 50; ++n)
    {
        for (ULONG c = 0; c < 4; ++c)
        {
            EXPECT_EQ(n < 10 ? 0 : static_cast<int32_t>((n - 10) * 4 + c + 1), ReadSample(own.data(), n, c))
                << n << " " << c;
        }
    }
}

// Every write repeats exactly what it changed of the copied transfers it overlaps: from ahead of a
// copy, inside it, from behind, over all of it, round the ring's end, and next to it on either side.
TEST_F(StreamEngineTest, CopiedTransfersFollowEveryWriteThatOverlapsThem)
{
    StartDefault();
    Feed(0, 1000, 1000); // the device has read 1000 frames: writes round the ring's end have room
    constexpr ULONG kBytes = 48 * kOutputFrameBytes;
    std::vector<UCHAR> atStart(kBytes, 0xEE);
    std::vector<UCHAR> inside(kBytes, 0xEE);
    const UCHAR* ring = nullptr;
    {
        DispatchLevel dispatch;
        PVOID slot = atStart.data();
        engine->FillOutputPacket(0, 48, 0, &slot, kBytes, true, -1, 48);
        ASSERT_EQ(atStart.data(), slot);
        slot = nullptr;
        engine->FillOutputPacket(0, 48, 0, &slot, 0, false, -1, 48);
        ring = static_cast<const UCHAR*>(slot);
        for (LONG t = 1; t < 5; ++t)
        {
            slot = nullptr;
            engine->FillOutputPacket(t, 48, 0, &slot, 0, false, t - 1, 48);
        }
        slot = inside.data();
        engine->FillOutputPacket(5, 48, 0, &slot, kBytes, true, 4, 48);
        ASSERT_EQ(inside.data(), slot);
    }
    ASSERT_NE(nullptr, ring);
    // The second copy holds ring frames 240 to 287, the first 0 to 47.
    struct Write
    {
        ULONG position;
        ULONG frames;
    };
    const Write writes[] = {{200, 40}, {199, 42}, {200, 48}, {260, 10}, {288, 20}, {287, 5}, {280, 30}, {230, 100}, {2100, 40}};
    int32_t value = 0;
    for (const Write& write : writes)
    {
        std::vector<int32_t> block(write.frames * 4);
        for (int32_t& sample : block)
        {
            sample = ++value << 8;
        }
        const void* buffers[] = {block.data()};
        LONG position = static_cast<LONG>(write.position);
        ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, write.frames, kSampleFormatLe32, 4, 0));
        EXPECT_EQ(0, std::memcmp(ring + 240 * kOutputFrameBytes, inside.data(), kBytes)) << write.position;
        EXPECT_EQ(0, std::memcmp(ring, atStart.data(), kBytes)) << write.position;
    }
    EXPECT_NE(0, ReadSample(inside.data(), 0, 0));
    EXPECT_NE(0, ReadSample(atStart.data(), 27, 3));
}

// Output channels without output blocks: the ring has frames but no group to send from.
TEST_F(StreamEngineTest, OutputChannelsWithoutBlocksSendNothing)
{
    record.Outputs.Blocks = {0, nullptr};
    StartDefault();
    std::vector<UCHAR> own(1024, 0xEE);
    for (PVOID buffer : {static_cast<PVOID>(nullptr), static_cast<PVOID>(own.data())})
    {
        PVOID slot = buffer;
        DispatchLevel dispatch;
        engine->FillOutputPacket(0, 48, 0, &slot, 1024, true, -1, 48);
        EXPECT_EQ(nullptr, slot);
    }
    EXPECT_EQ(0xEE, own[0]);
}

TEST_F(StreamEngineTest, FullCopyQueueSendsFromTheRing)
{
    StartDefault();
    for (LONG t = 0; t < 5; ++t)
    {
        Fill(t, 48);
    }
    // The crossing transfer filled again into 64 different buffers: 63 copies fit the queue.
    std::vector<std::vector<UCHAR>> own(64, std::vector<UCHAR>(1024));
    PVOID ring = Fill(5, 48);
    for (ULONG i = 0; i < 64; ++i)
    {
        PVOID slot = own[i].data();
        DispatchLevel dispatch;
        engine->FillOutputPacket(5, 48, 0, &slot, 1024, false, 4, 48);
        EXPECT_EQ(i < 63 ? own[i].data() : ring, slot) << i;
    }
    // Releasing entries from the middle keeps the others refreshed.
    {
        DispatchLevel dispatch;
        engine->ReleaseOutputCopy(5, 48, 0, own[30].data());
        engine->ReleaseOutputCopy(5, 48, 0, own[0].data());
    }
    std::vector<int32_t> block(48 * 4, 77);
    const void* buffers[] = {block.data()};
    LONG position = 240;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 48, kSampleFormatLe32, 4, 0));
    for (ULONG i = 0; i < 63; ++i)
    {
        EXPECT_EQ(i == 30 || i == 0 ? 0 : 77, ReadSample(own[i].data(), 0, 0)) << i;
    }
}

TEST_F(StreamEngineTest, ASkippedTransferKeepsEveryTransferOnTheTimeline)
{
    // L filled, its successor P skipped, then T (naming P) filled, P late, and U after T: each
    // must send the frames that follow the one before it on the bus, whatever their counts.
    struct Case
    {
        ULONG last;
        ULONG skipped;
        ULONG next;
    };
    StartDefault();
    for (const Case& c : {Case{44, 44, 45}, Case{44, 45, 44}, Case{45, 44, 44}, Case{44, 44, 44}})
    {
        SCOPED_TRACE(testing::Message() << c.last << "/" << c.skipped << "/" << c.next);
        // A restart: the ring starts again at frame 0 with the first transfer filled.
        engine->ResetRings();
        engine->PrepareStart(true);
        // Frame n carries n + 1 on channel 0.
        std::vector<int32_t> counter(400 * 4, 0);
        for (ULONG n = 0; n < 400; ++n)
        {
            counter[n * 4] = static_cast<int32_t>((n + 1) << 8);
        }
        const void* buffers[] = {counter.data()};
        LONG position = 0;
        ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 400, kSampleFormatLe32, 4, 0));

        auto fill = [&](LONG frame, ULONG frames, LONG predecessor, ULONG predecessorFrames) {
            PVOID slot = nullptr;
            DispatchLevel dispatch;
            engine->FillOutputPacket(frame, frames, 0, &slot, 0, false, predecessor, predecessorFrames);
            return slot == nullptr ? -1 : ReadSample(static_cast<const UCHAR*>(slot), 0, 0) >> 8;
        };
        EXPECT_EQ(1, fill(10, c.last, 9, 44));
        EXPECT_EQ(static_cast<LONG>(c.last + c.skipped + 1), fill(12, c.next, 11, c.skipped)) << "T";
        EXPECT_EQ(static_cast<LONG>(c.last + 1), fill(11, c.skipped, 10, c.last)) << "P late";
        EXPECT_EQ(static_cast<LONG>(c.last + c.skipped + c.next + 1), fill(13, 44, 12, c.next)) << "U";
    }
}

TEST_F(StreamEngineTest, LateAndCrowdedBlocksAreDroppedButKeepTheirPlace)
{
    StartDefault();
    Feed(0, 1000, 1000); // the device has read 1000 frames
    std::vector<int32_t> block(64 * 4, 0x11111100);
    const void* buffers[] = {block.data()};
    struct Case
    {
        LONG position;
        NTSTATUS result;
    };
    // Free space from 423 is exactly 512 + 64; from 424 one frame less; 900 lies 100 behind.
    for (const Case& c : {Case{424, StreamEngine::kNoRoom}, Case{900, StreamEngine::kLate}, Case{423, 0}})
    {
        LONG position = c.position;
        EXPECT_EQ(c.result,
                  engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));
        EXPECT_EQ(c.position + 64, position);
    }
    const UCHAR* ring = static_cast<const UCHAR*>(Fill(0, 48));
    EXPECT_EQ(0x11111100, ReadSample(ring, 423, 0));
    EXPECT_EQ(0x11111100, ReadSample(ring, 486, 3));
    EXPECT_EQ(0, ReadSample(ring, 487, 0));

    LONG position = 100;
    EXPECT_EQ(StreamEngine::kStaleFormat,
              engine->WriteClientBlock(kFormatId + 1, &position, buffers, 64, kSampleFormatLe32, 4, 0));
    EXPECT_EQ(100, position);
    position = -1;
    EXPECT_EQ(StreamEngine::kStaleFormat,
              engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));
    position = 5000;
    EXPECT_EQ(kInvalidArgument,
              engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));
    EXPECT_EQ(5000, position);
}

TEST_F(StreamEngineTest, OutOfRangeClientChannelsAndTransferCountsAreBounded)
{
    StartDefault();
    // Six interleaved channels from device channel 2: only channels 2 and 3 exist.
    std::vector<int32_t> block(64 * 6);
    for (ULONG n = 0; n < 64; ++n)
    {
        for (ULONG c = 0; c < 6; ++c)
        {
            block[n * 6 + c] = static_cast<int32_t>((c + 1) << 24);
        }
    }
    const void* buffers[] = {block.data()};
    LONG position = 600;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 6, 2));
    // One buffer per output channel, but the block starts at channel 3: one buffer is read.
    std::vector<int32_t> mono(64, 0x00400000);
    const void* oneBuffer[] = {mono.data(), nullptr};
    position = 700;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, oneBuffer, 64, kSampleFormatLe32, 0, 3));
    const UCHAR* ring = static_cast<const UCHAR*>(Fill(0, 48));
    EXPECT_EQ(0, ReadSample(ring, 600, 1));
    EXPECT_EQ(1 << 24, ReadSample(ring, 600, 2));
    EXPECT_EQ(2 << 24, ReadSample(ring, 663, 3));
    EXPECT_EQ(0x00400000, ReadSample(ring, 700, 3));

    // A transfer that claims far more frames than its buffer holds gets no more than the buffer.
    std::vector<UCHAR> own(1024 + 16, 0xEE);
    PVOID slot = own.data();
    {
        DispatchLevel dispatch;
        engine->FillOutputPacket(1, 100000, 0, &slot, 1024, true, 0, 48);
    }
    EXPECT_EQ(own.data(), slot);
    EXPECT_EQ(0xEE, own[1024]);
}

TEST_F(StreamEngineTest, MonitoringAndClientBlocksMixThroughTheMatrix)
{
    StartDefault();
    // Input 0 to device channel 1 at unity and channel 2 at one half; client channel 0 to
    // device channel 3 at one half.
    const LONGLONG inputRow[] = {0, kMixerUnityGain, kMixerUnityGain / 2, 0};
    ASSERT_EQ(0, engine->SetMixerRow(4, inputRow, 0, 4));
    const LONGLONG clientRow[] = {0, 0, 0, kMixerUnityGain / 2};
    ASSERT_EQ(0, engine->SetMixerRow(0, clientRow, 0, 4));
    EXPECT_EQ(kInvalidArgument, engine->SetMixerRow(12, clientRow, 0, 4));
    EXPECT_EQ(kInvalidArgument, engine->SetMixerRow(0, clientRow, 1, 4));

    // The first cycle: read position 0, no drift, client write position = 50 (the 48 kHz output
    // offset), where monitoring starts.
    Feed(0, 48, 48);
    std::vector<int32_t> block(64 * 4, 0x02000000);
    const void* buffers[] = {block.data()};
    LONG position = 100;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));

    const UCHAR* ring = static_cast<const UCHAR*>(Fill(0, 48));
    for (ULONG n = 0; n < 48; ++n)
    {
        EXPECT_EQ(InputSample(0, n), ReadSample(ring, 50 + n, 1)) << n;
        EXPECT_EQ(InputSample(0, n) / 2, ReadSample(ring, 50 + n, 2)) << n;
        EXPECT_EQ(0, ReadSample(ring, 50 + n, 0)) << n;
    }
    // Client rows 1 to 3 still pass through; row 0 went to channel 3 at one half.
    EXPECT_EQ(0, ReadSample(ring, 100, 0));
    EXPECT_EQ(0x02000000, ReadSample(ring, 100, 1));
    EXPECT_EQ(0x02000000 + 0x01000000, ReadSample(ring, 100, 3));
}

TEST_F(StreamEngineTest, PeaksCoverInputClientOutputAndTheMix)
{
    StartDefault();
    ULONG peaks[16];
    EXPECT_EQ(12u, engine->ReadClientPeaks(peaks, 16));
    EXPECT_EQ(4u, engine->ReadOutputPeaks(peaks, 16));

    std::vector<int32_t> block(64 * 4, 0);
    block[5 * 4 + 0] = -0x40000000;
    block[9 * 4 + 2] = 0x12345600;
    const void* buffers[] = {block.data()};
    LONG position = 0;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, 4, 0));
    Feed(0, 64, 64); // the device consumes the block

    ASSERT_EQ(12u, engine->ReadClientPeaks(peaks, 16));
    EXPECT_EQ(0x3FFFFFFFu, peaks[0]); // magnitude of a negative value: its complement
    EXPECT_EQ(0u, peaks[1]);
    EXPECT_EQ(0x12345600u, peaks[2]);
    for (ULONG c = 0; c < kInputChannels; ++c)
    {
        EXPECT_EQ(static_cast<ULONG>(InputSample(c, 63)), peaks[4 + c]) << c;
    }
    ASSERT_EQ(4u, engine->ReadOutputPeaks(peaks, 4));
    EXPECT_EQ(0x3FFFFFFFu, peaks[0]);
    EXPECT_EQ(0x12345600u, peaks[2]);

    // Reading clears; a read of fewer entries still clears them all.
    ASSERT_EQ(2u, engine->ReadClientPeaks(peaks, 2));
    EXPECT_EQ(0u, peaks[0]);
    Feed(64, 16, 16);
    ASSERT_EQ(12u, engine->ReadClientPeaks(peaks, 16));
    EXPECT_EQ(static_cast<ULONG>(InputSample(7, 79)), peaks[11]);
    EXPECT_EQ(0u, peaks[0]);
}

// Meters switched on late see the clients' output exactly as if every consumed frame had been
// silenced at once: nothing stale of earlier blocks, the channels a partial client left out silent.
TEST_F(StreamEngineTest, LateMetersSeeOnlyWhatClientsWroteSinceTheFramesWereConsumed)
{
    StartDefault();
    auto write = [&](LONG at, int32_t value, ULONG channels, ULONG firstChannel) {
        std::vector<int32_t> block(64 * channels);
        for (size_t i = 0; i < block.size(); ++i)
        {
            block[i] = value + static_cast<int32_t>(i % channels) * 0x10000;
        }
        const void* buffers[] = {block.data()};
        LONG position = at;
        ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatLe32, channels,
                                              firstChannel));
    };
    write(100, 0x7F000000, 4, 0);  // consumed below, then written over
    write(1000, 0x7E000000, 4, 0); // consumed below, never written again
    Feed(0, 2100, 2100);
    write(2110, 0x00100000, 4, 0); // over the end of the ring
    write(100, 0x00300000, 2, 1);
    write(300, 0x00200000, 4, 0);

    ULONG peaks[12];
    ASSERT_EQ(12u, engine->ReadClientPeaks(peaks, 12)); // switches the meters on
    Feed(2100, 2112, 2112);
    ASSERT_EQ(12u, engine->ReadClientPeaks(peaks, 12));
    EXPECT_EQ(0x00200000u, peaks[0]);
    EXPECT_EQ(0x00300000u, peaks[1]);
    EXPECT_EQ(0x00310000u, peaks[2]);
    EXPECT_EQ(0x00230000u, peaks[3]);
}

TEST_F(StreamEngineTest, SampleRateChangesGoThroughTheManager)
{
    ASSERT_EQ(0, engine->SetFormat(record, kRate48k));
    client = new AudioEngineClient(engine.get(), &owner);

    ULONG id = kFormatId + 1; // stale: nothing changes, the current id comes back
    EXPECT_EQ(48000u, engine->SetSampleRateIndex(&id, 3));
    EXPECT_EQ(kFormatId, id);
    EXPECT_TRUE(manager.rateRequests.empty());

    manager.rateStatus = static_cast<NTSTATUS>(0xC0000001);
    EXPECT_EQ(48000u, engine->SetSampleRateIndex(&id, 3));
    EXPECT_TRUE(owner.rates.empty());

    manager.rateStatus = 0;
    engine->SetKeepStreaming(true);
    manager.streamingModes.clear();
    {
        DispatchLevel dispatch;
        EXPECT_EQ(96000u, engine->SetSampleRateIndex(&id, 3));
    }
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kFormatId, 3}, {kFormatId, 3}}), manager.rateRequests);
    // Streaming held: stopped for the switch (no client streams) and started again.
    EXPECT_EQ((std::vector<ULONG>{0, 1}), manager.streamingModes);
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kFormatId, 96000}}), owner.rates);

    // A format change reaches the client and the manager; the rate stays.
    record.FormatId = 40;
    ASSERT_EQ(0, engine->SetFormat(record, StreamEngine::kKeepRateIndex));
    EXPECT_EQ(40u, client->GetFormatId());
    EXPECT_EQ(40u, manager.appliedFormats.back());
    EXPECT_EQ(1u, owner.rates.size());
}

TEST_F(StreamEngineTest, MixerRecordRowsFailAlone)
{
    StartDefault();
    auto values = std::make_unique<MixerRecord>();
    *values = {};
    values->FirstRow = 10;
    values->RowCount = 3; // row 12 lies outside the 12 rows
    values->FirstColumn = 1;
    values->ColumnCount = 2;
    values->Gains[10][1] = 5;
    values->Gains[11][2] = 6;
    values->Gains[12][1] = 7;
    EXPECT_EQ(static_cast<NTSTATUS>(0xC0000001), engine->SetMixerValues(*values));

    auto read = std::make_unique<MixerRecord>();
    *read = {};
    read->FirstRow = 10;
    read->RowCount = 3;
    read->FirstColumn = 1;
    read->ColumnCount = 2;
    EXPECT_EQ(static_cast<NTSTATUS>(0xC0000001), engine->GetMixerValues(read.get()));
    EXPECT_EQ(5u, read->Gains[10][1]);
    EXPECT_EQ(6u, read->Gains[11][2]);
    EXPECT_EQ(0u, read->Gains[12][1]);

    // A window beyond the record's 64 x 64 gains is refused before any row is touched.
    read->FirstRow = 60;
    read->RowCount = 10;
    EXPECT_EQ(static_cast<NTSTATUS>(0xC0000001), engine->GetMixerValues(read.get()));
    read->FirstRow = 0;
    read->RowCount = 1;
    read->FirstColumn = 0xFFFFFFF0;
    read->ColumnCount = 0x20;
    EXPECT_EQ(static_cast<NTSTATUS>(0xC0000001), engine->SetMixerValues(*read));
}

TEST_F(StreamEngineTest, ReconfiguringUnderASpinLockDefersFreeingContiguousStorage)
{
    AudioFormatRecord emptied;
    MakeEmptiedAudioFormat(record, &emptied);
    {
        DispatchLevel dispatch;
        ASSERT_EQ(0, engine->SetFormat(record, kRate48k));
        manager.callbackDelay = 8; // larger rings: the old storage must go
        record.FormatId += 1;
        ASSERT_EQ(0, engine->SetFormat(record, kRate48k));
        ASSERT_EQ(0, engine->SetFormat(emptied, StreamEngine::kKeepRateIndex));
        PVOID slot = nullptr;
        engine->FillOutputPacket(0, 48, 0, &slot, 0, false, -1, 48);
        EXPECT_EQ(nullptr, slot);
    }
    engine->ResetRings();
}

TEST_F(StreamEngineTest, ConsumedFramesAreSilencedWithTheDeficitMadeUpLater)
{
    StartDefault();
    std::vector<int32_t> block(200 * 4, 0x7F000000);
    const void* buffers[] = {block.data()};
    LONG position = 0;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 200, kSampleFormatLe32, 4, 0));
    const UCHAR* ring = static_cast<const UCHAR*>(Fill(0, 48));

    // 50 frames consumed for 48 received: 48 silenced, a deficit of 2.
    Feed(0, 48, 50);
    EXPECT_EQ(0, ReadSample(ring, 47, 0));
    EXPECT_EQ(0x7F000000, ReadSample(ring, 48, 0));
    // 3 frames more received than consumed: 48 + 2 silenced, the deficit is gone.
    Feed(48, 51, 48);
    EXPECT_EQ(0, ReadSample(ring, 97, 3));
    EXPECT_EQ(0x7F000000, ReadSample(ring, 98, 0));
    Feed(99, 51, 48);
    EXPECT_EQ(0, ReadSample(ring, 145, 0));
    EXPECT_EQ(0x7F000000, ReadSample(ring, 146, 0));
}

TEST_F(StreamEngineTest, BlocksAddToEveryEarlierWriteTheirFramesMeetAcrossConsumptionAndTheRingEnd)
{
    StartDefault();
    // Storage frame 0: the ring's frames in order.
    const UCHAR* ring = static_cast<const UCHAR*>(Fill(0, 48));
    struct Write
    {
        ULONG position;
        ULONG frames;
        int32_t value;
    };
    // Overlapping from behind, from ahead and inside; then, after 1500 frames were consumed and
    // silenced, across the ring's end and over that again.
    const Write first[] = {{0, 100, 1 << 8}, {50, 100, 2 << 8}, {150, 50, 4 << 8}, {20, 10, 8 << 8}, {190, 30, 16 << 8}};
    const Write second[] = {{2050, 100, 32 << 8}, {2100, 20, 64 << 8}, {30, 20, 128 << 8}, {600, 10, 256 << 8},
                            {60, 10, 512 << 8}, {595, 20, 1024 << 8}};
    const ULONG capacity = 2112;
    std::vector<int32_t> expected(capacity, 0);
    auto write = [&](const Write& w) {
        std::vector<int32_t> block(w.frames * 4, w.value);
        const void* buffers[] = {block.data()};
        LONG position = static_cast<LONG>(w.position);
        ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, w.frames, kSampleFormatLe32, 4, 0));
        for (ULONG n = 0; n < w.frames; ++n)
        {
            expected[(w.position + n) % capacity] += w.value;
        }
    };
    auto check = [&](const char* when) {
        for (ULONG n = 0; n < capacity; ++n)
        {
            for (ULONG c = 0; c < 4; ++c)
            {
                ASSERT_EQ(expected[n], ReadSample(ring, n, c)) << when << " frame " << n << " channel " << c;
            }
        }
    };
    for (const Write& w : first)
    {
        write(w);
    }
    check("before consumption");
    Feed(0, 1500, 1500);
    std::fill(expected.begin(), expected.begin() + 1500, 0);
    for (const Write& w : second)
    {
        write(w);
    }
    check("after consumption");
}

TEST_F(StreamEngineTest, MarkedBlocksIntoSilenceMatchTheirSumWithSilence)
{
    // Adding into the marker-byte format sets the marker; a copy would keep the source's.
    const ChannelBlock outputs[] = {{kSampleFormatMarked24, 4, 0, 0}};
    record.Outputs.Blocks = {1, outputs};
    StartDefault();
    const UCHAR* ring = static_cast<const UCHAR*>(Fill(0, 48));
    std::vector<UCHAR> block(64 * 16);
    for (size_t i = 0; i < block.size(); ++i)
    {
        block[i] = static_cast<UCHAR>(i % 4 == 0 ? 0 : i * 7);
    }
    const void* buffers[] = {block.data()};
    LONG position = 0;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 64, kSampleFormatMarked24, 4, 0));
    std::vector<UCHAR> sum(block.size(), 0);
    SelectConverter(kSampleFormatMarked24, kSampleFormatMarked24, true)(block.data(), 4, sum.data(), 4, 64 * 4);
    EXPECT_EQ(0, std::memcmp(sum.data(), ring, sum.size()));
    EXPECT_EQ(0x40, ring[0]);
}

// Writers of different layouts into silence, then the same writer after the ring's layout changed:
// each block lands as its own layout and the ring's say, whatever the block before it was.
TEST_F(StreamEngineTest, BlocksIntoSilenceFollowTheirOwnLayoutAndTheRingsCurrentOne)
{
    StartDefault();
    const UCHAR* ring = static_cast<const UCHAR*>(Fill(0, 48));
    struct Write
    {
        ULONG position;
        ULONG interleaved;
        ULONG firstChannel;
    };
    const Write writes[] = {{0, 4, 0}, {100, 2, 2}, {200, 4, 0}, {300, 0, 0}, {400, 1, 3}, {500, 4, 0}};
    constexpr ULONG kFrames = 32;
    for (ULONG w = 0; w < std::size(writes); ++w)
    {
        const Write& write = writes[w];
        const ULONG channels = write.interleaved != 0 ? write.interleaved : 4;
        std::vector<int32_t> block(kFrames * channels);
        for (size_t i = 0; i < block.size(); ++i)
        {
            block[i] = static_cast<int32_t>(((w + 1) * 4096 + i) << 8);
        }
        const void* buffers[4] = {block.data()};
        if (write.interleaved == 0)
        {
            for (ULONG c = 0; c < 4; ++c)
            {
                buffers[c] = block.data() + c * kFrames;
            }
        }
        LONG position = static_cast<LONG>(write.position);
        ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, kFrames, kSampleFormatLe32,
                                              write.interleaved, write.firstChannel));
        for (ULONG n = 0; n < kFrames; ++n)
        {
            for (ULONG c = 0; c < 4; ++c)
            {
                int32_t expected = 0;
                if (c >= write.firstChannel)
                {
                    const ULONG k = c - write.firstChannel;
                    expected = write.interleaved != 0 ? block[n * channels + k] : block[k * kFrames + n];
                }
                ASSERT_EQ(expected, ReadSample(ring, write.position + n, c)) << "write " << w << " frame " << n;
            }
        }
    }

    // The ring now in the marker-byte format: the same writer's samples are converted, marker and all.
    const ChannelBlock marked[] = {{kSampleFormatMarked24, 4, 0, 0}};
    record.Outputs.Blocks = {1, marked};
    StartDefault();
    ring = static_cast<const UCHAR*>(Fill(0, 48));
    std::vector<int32_t> block(kFrames * 4);
    for (size_t i = 0; i < block.size(); ++i)
    {
        block[i] = static_cast<int32_t>((i + 1) << 8);
    }
    const void* buffers[] = {block.data()};
    LONG position = 0;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, kFrames, kSampleFormatLe32, 4, 0));
    std::vector<UCHAR> sum(block.size() * 4, 0);
    SelectConverter(kSampleFormatLe32, kSampleFormatMarked24, true)(block.data(), 4, sum.data(), 4, kFrames * 4);
    EXPECT_EQ(0, std::memcmp(sum.data(), ring, sum.size()));
}

TEST_F(StreamEngineTest, InputBlocksTheEngineDoesNotTakeCarryTheOutputMix)
{
    // Two output blocks of 4 channels; the engine takes only the first of two input blocks.
    const ChannelBlock outputs[] = {{kSampleFormatLe32, 4, 0, 0}, {kSampleFormatLe32, 4, 0, 0}};
    const ChannelBlock inputs[] = {{kSampleFormatLe32, 8, 0, 0}, {kSampleFormatLe32, 4, 0, 0}};
    record.Outputs.ChannelCount = 8;
    record.Outputs.Blocks = {2, outputs};
    record.Inputs.ChannelCount = 12;
    record.Inputs.Blocks = {2, inputs};
    StartDefault();
    Collector* consumer = AddCollector(12);

    // Device output channels 4 to 7 (the second ring group) from frame 0 on.
    std::vector<int32_t> block(128 * 4);
    for (ULONG n = 0; n < 128; ++n)
    {
        for (ULONG c = 0; c < 4; ++c)
        {
            block[n * 4 + c] = InputSample(c + 8, n + 1000);
        }
    }
    const void* buffers[] = {block.data()};
    LONG position = 0;
    ASSERT_EQ(0, engine->WriteClientBlock(kFormatId, &position, buffers, 128, kSampleFormatLe32, 4, 4));

    std::vector<int32_t> first(48 * 8);
    std::vector<int32_t> device(48 * 4, 0x5A5A5A00);
    for (ULONG packet = 0; packet < 2; ++packet)
    {
        for (ULONG n = 0; n < 48; ++n)
        {
            for (ULONG c = 0; c < 8; ++c)
            {
                first[n * 8 + c] = InputSample(c, packet * 48 + n);
            }
        }
        PUCHAR input[] = {reinterpret_cast<PUCHAR>(first.data()), reinterpret_cast<PUCHAR>(device.data())};
        DispatchLevel dispatch;
        engine->ProcessInputPacket(0, input, 48, 0, 48, 0);
    }
    ASSERT_EQ(Collector::kBlockFrames * 12, consumer->samples.size());
    for (ULONG n = 0; n < Collector::kBlockFrames; ++n)
    {
        for (ULONG c = 0; c < 12; ++c)
        {
            const int32_t expected = c < 8 ? InputSample(c, n) : InputSample(c, n + 1000);
            ASSERT_EQ(expected, consumer->samples[n * 12 + c]) << n << " " << c;
        }
    }
}
