/*
 * Checks how a client of the stream engine serves several streams from one device cycle: ring
 * streams, which collect input, and pin streams, which write output blocks. The fixture starts an
 * engine, attaches a client to it and removes the streams again before the client is deleted. Feed
 * sends numbered input packets through the engine, while Cycle calls the client directly with a
 * chosen write position. The owner, the collectors and the pins record the calls they get, and the
 * tests compare these lists along with the return values. A pin stream needs a configuration and a
 * block before it can start.
 */
#include "streamdriver/hardware/AudioEngineClient.h"

#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/EngineClientOwner.h"
#include "streamdriver/hardware/PinAudioStream.h"
#include "streamdriver/hardware/PinStreamCallback.h"
#include "streamdriver/hardware/RingAudioStream.h"
#include "streamdriver/hardware/RingStreamCallback.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "tests/streamdriver/hardware/EngineFixture.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using namespace enginetest;

// The casts keep the bit patterns in a signed LONG, so the three codes are negative and cannot be
// confused with the answers 0 and 1.
constexpr LONG kUnsuccessful = static_cast<LONG>(0x80004005);
// StartPinStream answers this value when it has accepted a block that must wait for a cycle, so in
// the pin tests it marks a delay and not a failure.
constexpr LONG kStaleFormat = static_cast<LONG>(0x8000000A);
constexpr LONG kInvalidArgument = static_cast<LONG>(0x80070057);
// Output ring of the default record with callback delay 3.
constexpr ULONG kRingCapacity = 2112;

class RecordingOwner final : public EngineClientOwner
{
public:
    void OnStreamingChanged(ULONG reason) override { reasons.push_back(reason); }
    void OnSampleRateChanged(ULONG formatId, ULONG rate) override { rates.push_back({formatId, rate}); }

    std::vector<ULONG> reasons;
    std::vector<std::pair<ULONG, ULONG>> rates;
};

// The device's input sample of a frame and channel; unique in its top 16 bits.
uint32_t InputSample(ULONG frame, ULONG channel)
{
    // With n = frame * kInputChannels + channel + 1, the factor 0x10001 puts n into both halves of
    // the word: n = 5 gives 0x00050005. The + 1 keeps the very first sample apart from silence.
    // The top halves stay distinct while n is below 65536, which limits how many frames a test can
    // feed.
    return (frame * kInputChannels + channel + 1) * 0x10001u;
}

// Keeps every input frame a ring stream completes, as left-aligned samples per channel. A session
// writes one output block through the engine client's block writer for every input block.
class FrameCollector final : public RingStreamCallback
{
public:
    // Interleaved input needs one buffer, otherwise each channel gets its own. For 64 frames of 2
    // bytes in 2 channels the single buffer has 256 bytes. The output samples stay zero, as the
    // tests check only where the blocks land.
    FrameCollector(ULONG blockFrames, ULONG bytes, ULONG channels, bool interleaved)
        : blockFrames(blockFrames), bytes(bytes), channels(channels), interleaved(interleaved),
          storage(interleaved ? 1 : channels, std::vector<uint8_t>(blockFrames * bytes * channels)),
          output(static_cast<size_t>(blockFrames) * channels)
    {
        for (auto& buffer : storage)
        {
            pointers.push_back(buffer.data());
        }
        for (ULONG c = 0; c < channels; ++c)
        {
            // All output channels share the same silent samples; the writer gets them as const, so
            // sharing does no harm.
            outputPointers.push_back(output.data());
        }
    }

    // Copies the samples out, lets a session write one output block and hands the same buffers
    // back last. Draining first would give the stream buffers whose content has not been read yet.
    void OnBufferComplete(RingAudioStream* stream) override
    {
        for (ULONG f = 0; f < blockFrames; ++f)
        {
            for (ULONG c = 0; c < channels; ++c)
            {
                // Interleaved samples lie channel after channel within a frame: with 2 channels of
                // 2 bytes, frame 3 of channel 1 starts at byte (3 * 2 + 1) * 2 = 14. In a buffer
                // per channel frame 3 starts at byte 6.
                const uint8_t* p = interleaved ? storage[0].data() + (f * channels + c) * bytes
                                               : storage[c].data() + f * bytes;
                uint32_t v = 0;
                for (ULONG i = 0; i < bytes; ++i)
                {
                    // The value is built from the low byte up and then shifted to the top of the
                    // word, so that all sample widths compare alike: the bytes 34 12 become 0x1234
                    // and then 0x12340000.
                    v |= static_cast<uint32_t>(p[i]) << (8 * i);
                }
                samples.push_back(v << (32 - 8 * bytes));
            }
        }
        if (session != nullptr)
        {
            // Read before the write, because writing moves the position on. The engine test relies
            // on this when it expects neighbouring entries to be one block apart.
            const LONG before = session->GetStartPosition();
            writes.push_back({before, session->WriteOutputBlock(outputPointers.data())});
        }
        stream->Drain(pointers.data(), 0);
    }
    void OnFormatMismatch(RingAudioStream*, ULONG formatId) override { mismatches.push_back(formatId); }
    void OnStatusFlags(RingAudioStream*, ULONG flags) override { statusFlags.push_back(flags); }

    // Every collected frame is the input frame after the one before, from `first` on.
    void ExpectConsecutive(ULONG first, ULONG firstChannel) const
    {
        // Bits that do not fit the stream's sample width are lost on the way, so they are masked
        // out of the expected value too: 2 bytes give 0xFFFF0000, 3 bytes 0xFFFFFF00.
        const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : ~((1u << (32 - 8 * bytes)) - 1);
        for (size_t n = 0; n < samples.size() / channels; ++n)
        {
            for (ULONG c = 0; c < channels; ++c)
            {
                // The first wrong sample ends the comparison, as one lost frame would make all
                // later ones differ. It leaves only this method; the calling test goes on.
                ASSERT_EQ(InputSample(first + static_cast<ULONG>(n), firstChannel + c) & mask,
                          samples[n * channels + c])
                    << "frame " << n << " channel " << c;
            }
        }
    }

    ULONG blockFrames;
    ULONG bytes;
    ULONG channels;
    bool interleaved;
    std::vector<std::vector<uint8_t>> storage;
    std::vector<void*> pointers;
    std::vector<int32_t> output;
    std::vector<const void*> outputPointers;
    // Set only for a session stream. While it is null the collector writes no output.
    ClientRingAudioStream* session = nullptr;
    std::vector<uint32_t> samples;
    std::vector<std::pair<LONG, LONG>> writes; // start position before, answer
    std::vector<ULONG> mismatches;
    std::vector<ULONG> statusFlags;
};

class RecordingPin final : public PinStreamCallback
{
public:
    void OnTransferDone(PinAudioStream*) override { ++transfersDone; }
    void OnFormatMismatch(PinAudioStream*, ULONG formatId) override { mismatches.push_back(formatId); }
    void OnStatusFlags(PinAudioStream*, ULONG flags) override { statusFlags.push_back(flags); }
    void OnStreamingChanged(ULONG reason) override { reasons.push_back(reason); }

    // Counts the blocks written by a cycle. A block that StartPinStream writes at once raises no
    // call, so the count can be lower than the number of blocks written.
    int transfersDone = 0;
    std::vector<ULONG> mismatches;
    std::vector<ULONG> statusFlags;
    std::vector<ULONG> reasons;
};

class AudioEngineClientTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // A fatal failure inside StartDefault leaves only that function. Without the macro SetUp
        // would go on and build the client on an engine that did not start.
        ASSERT_NO_FATAL_FAILURE(StartDefault());
        client = new AudioEngineClient(engine.get(), &owner);
    }
    void TearDown() override
    {
        // The streams go first because they are removed through the client. Deleting the client
        // must also detach it from the engine, which the null check confirms.
        for (RingAudioStream* stream : ringStreams)
        {
            client->RemoveRingStream(stream);
        }
        for (PinAudioStream* stream : pinStreams)
        {
            client->RemovePinStream(stream);
        }
        delete client;
        EXPECT_EQ(nullptr, engine->GetClient());
        EngineFixture::TearDown();
    }

    RingAudioStream* AddCaptureStream(FrameCollector* consumer, ULONG interleavedChannels, ULONG firstChannel)
    {
        auto* stream = new RingAudioStream(consumer);
        // The ASSERT macros of gtest return without a value and do not compile in a function that
        // returns a pointer, hence EXPECT here and in AddPin.
        EXPECT_EQ(0, stream->Configure(record, consumer->blockFrames, consumer->bytes, interleavedChannels,
                                       firstChannel));
        client->AddRingStream(stream);
        ringStreams.push_back(stream);
        // Hands over the first buffers, so the stream has a place for input as soon as it is
        // activated. After that the collector renews them for each block.
        EXPECT_EQ(0, stream->Drain(consumer->pointers.data(), 0));
        return stream;
    }

    PinAudioStream* AddPin(RecordingPin* pin)
    {
        // The client creates pin streams itself, while ring streams are made by the test and then
        // added. No block is handed over here, so a test has to call SetBuffer before it can start
        // the stream.
        PinAudioStream* stream = client->AddPinStream(pin);
        EXPECT_NE(nullptr, stream);
        EXPECT_EQ(0, stream->Configure(kFormatId, 64, kSampleFormatLe32, 2, true, 0));
        pinStreams.push_back(stream);
        return stream;
    }

    // One input packet of the device, at dispatch level as the IN completion runs it.
    LONG Feed(ULONG frames, ULONG flags = 0)
    {
        std::vector<uint32_t> data(frames * kInputChannels);
        for (ULONG n = 0; n < frames; ++n)
        {
            for (ULONG c = 0; c < kInputChannels; ++c)
            {
                data[n * kInputChannels + c] = InputSample(m_NextFrame + n, c);
            }
        }
        // The numbering runs on over all packets of a test, so a frame lost or repeated at a
        // packet border shows up in ExpectConsecutive.
        m_NextFrame += frames;
        PUCHAR buffers[] = {reinterpret_cast<PUCHAR>(data.data())};
        // Declared after the vector, so the allocation happens before the level is raised, and the
        // level ends before the vector is freed, as locals are destroyed in reverse order.
        DispatchLevel dispatch;
        return engine->ProcessInputPacket(0, buffers, frames, flags, frames, 0);
    }

    // A cycle of the client alone, for pin streams: no input reaches a ring stream.
    LONG Cycle(ULONG writePosition, ULONG flags = 0, ULONG formatId = kFormatId)
    {
        // The input is 48 silent frames, and m_NextFrame does not move. With a free choice of the
        // write position a test can step the device along the output ring and compare the answer,
        // the frames left until a stream needs service.
        uint32_t input[48 * kInputChannels] = {};
        const void* buffers[] = {input};
        DispatchLevel dispatch;
        return client->ProcessCycle(formatId, buffers, 48, writePosition, flags);
    }

    RecordingOwner owner;
    std::vector<RingAudioStream*> ringStreams;
    std::vector<PinAudioStream*> pinStreams;
    ULONG m_NextFrame = 0;
};

TEST_F(AudioEngineClientTest, RingStreamActivationStartsAndStopsTheEngine)
{
    FrameCollector first(64, 4, 2, true);
    FrameCollector second(64, 4, 2, true);
    FrameCollector tiny(8, 4, 2, true);
    RingAudioStream* a = AddCaptureStream(&first, 2, 0);
    RingAudioStream* b = AddCaptureStream(&second, 2, 0);
    RingAudioStream* small = AddCaptureStream(&tiny, 2, 0);
    EXPECT_FALSE(client->IsStreaming());

    // 8 frames are below the 16-frame minimum block of every rate.
    EXPECT_EQ(kUnsuccessful, client->SetRingStreamActive(small, true));
    EXPECT_FALSE(small->IsActive());
    EXPECT_TRUE(manager.streamingModes.empty());

    // Activation answers 0 for a change and 1 when the stream is already in the wanted state. Only
    // the first active stream starts the engine, recorded as modes 1 and 2, and only the last one
    // to leave stops it with 0.
    EXPECT_EQ(0, client->SetRingStreamActive(a, true));
    EXPECT_EQ(1, client->SetRingStreamActive(a, true));
    EXPECT_EQ(0, client->SetRingStreamActive(b, true));
    EXPECT_EQ(2, client->GetActiveStreamCount());
    EXPECT_TRUE(client->IsStreaming());
    EXPECT_EQ((std::vector<ULONG>{1, 2}), manager.streamingModes)
        << "a further stream leaves the running ones alone";

    EXPECT_EQ(0, client->SetRingStreamActive(a, false));
    EXPECT_EQ((std::vector<ULONG>{1, 2}), manager.streamingModes);
    EXPECT_EQ(1, client->SetRingStreamActive(a, false));
    EXPECT_EQ(0, client->SetRingStreamActive(b, false));
    EXPECT_EQ((std::vector<ULONG>{1, 2, 0}), manager.streamingModes);
    EXPECT_FALSE(client->IsStreaming());

    // Removing an active stream deactivates it first.
    EXPECT_EQ(0, client->SetRingStreamActive(a, true));
    client->RemoveRingStream(a);
    // The client no longer has this stream, so TearDown must not remove it a second time. It was
    // added first and is therefore at the front.
    ringStreams.erase(ringStreams.begin());
    EXPECT_EQ(0, client->GetActiveStreamCount());
    // The second start and the removal together add 1 and 0, without the 2 of the first start.
    EXPECT_EQ((std::vector<ULONG>{1, 2, 0, 1, 0}), manager.streamingModes);
}

// The road of the device's input through the real engine: a capture stream in 16-bit stereo from
// input 4 and a session stream in 32-bit buffers per channel receive every frame in order, the
// session from the cycle after the one that placed it, writing its output blocks from there.
TEST_F(AudioEngineClientTest, EngineCyclesDeliverInputToEveryStreamInItsFormat)
{
    FrameCollector capture(64, 2, 2, true);
    RingAudioStream* captureStream = AddCaptureStream(&capture, 2, 3);
    FrameCollector session(32, 4, kInputChannels, false);
    ClientRingAudioStream* sessionStream = client->AddClientRingStream(&session);
    ASSERT_NE(nullptr, sessionStream);
    ringStreams.push_back(sessionStream);
    session.session = sessionStream;
    sessionStream->SetBlockWriter(client->GetBlockWriter());
    // The 0 for the interleaved channels selects one buffer per channel, which fits the collector
    // built with interleaved set to false.
    ASSERT_EQ(0, sessionStream->Configure(record, 32, 4, 0, 0));
    ASSERT_EQ(0, sessionStream->Drain(session.pointers.data(), 0));

    ASSERT_EQ(0, client->SetRingStreamActive(captureStream, true));
    ASSERT_EQ(0, client->SetRingStreamActive(sessionStream, true));

    // One round has 288 frames, so 150 packets make 7200. The lengths 1 and 95 make blocks end in
    // the middle of a packet, and 95 frames complete at least two of the session's 32-frame blocks
    // in one cycle.
    const ULONG lengths[] = {48, 47, 49, 48, 1, 95};
    for (int packet = 0; packet < 150; ++packet)
    {
        const ULONG frames = lengths[packet % 6];
        const LONG result = Feed(frames);
        ASSERT_GE(result, 1) << packet;
        ASSERT_LE(result, 64) << "no stream lacks more than a block";
        if (packet == 0)
        {
            EXPECT_GE(sessionStream->GetStartPosition(), 0) << "the first cycle places the session";
            EXPECT_TRUE(session.samples.empty());
        }
    }

    // Only whole blocks arrive: 7200 / 64 * 64 = 7168 frames with two samples each. The session
    // misses the first packet of 48 frames, so it gets 7152 / 32 * 32 = 7136 frames and begins
    // with frame 48.
    EXPECT_EQ(m_NextFrame / 64 * 64, capture.samples.size() / 2);
    capture.ExpectConsecutive(0, 3);
    EXPECT_EQ((m_NextFrame - 48) / 32 * 32, session.samples.size() / kInputChannels);
    session.ExpectConsecutive(48, 0);
    EXPECT_TRUE(capture.statusFlags.empty());
    EXPECT_TRUE(session.statusFlags.empty());

    // The session's output blocks follow each other in the output ring.
    ASSERT_FALSE(session.writes.empty());
    for (size_t n = 1; n < session.writes.size(); ++n)
    {
        // Positions wrap at the end of the ring: a block at 2080 is followed by one at (2080 + 32)
        // % 2112 = 0.
        EXPECT_EQ((session.writes[n - 1].first + 32) % static_cast<LONG>(kRingCapacity),
                  session.writes[n].first);
        EXPECT_NE(kStaleFormat, session.writes[n].second);
    }
}

TEST_F(AudioEngineClientTest, FormatChangesReachActiveStreamsOnly)
{
    FrameCollector active(64, 4, 2, true);
    FrameCollector idle(64, 4, 2, true);
    RingAudioStream* activeStream = AddCaptureStream(&active, 2, 0);
    AddCaptureStream(&idle, 2, 0);
    RecordingPin pin;
    PinAudioStream* pinStream = AddPin(&pin);
    ASSERT_EQ(0, client->SetRingStreamActive(activeStream, true));
    const int32_t block[64 * 2] = {};
    const void* buffers[] = {block};
    ASSERT_EQ(0, pinStream->SetBuffer(buffers, 64));
    // The start makes the stream active although its block still waits, which is why it is among
    // those told of the new format.
    EXPECT_EQ(kStaleFormat, client->StartPinStream(pinStream));
    Feed(48);
    Feed(48);

    // A cycle under another id than the client's touches nothing.
    EXPECT_EQ(-1, Cycle(100, 0, kFormatId + 5));
    EXPECT_TRUE(active.mismatches.empty());
    EXPECT_TRUE(pin.mismatches.empty());

    // The streams keep their old id while the engine moves on to 8. Both active ones are told once
    // during SetFormat, and the pin stream also loses its position and its pending frames.
    record.FormatId = 8;
    ASSERT_EQ(0, engine->SetFormat(record, kRate48k));
    EXPECT_EQ(8u, client->GetFormatId());
    EXPECT_EQ(std::vector<ULONG>{8}, active.mismatches);
    EXPECT_EQ(std::vector<ULONG>{8}, pin.mismatches);
    EXPECT_TRUE(idle.mismatches.empty());
    EXPECT_EQ(-1, pinStream->GetPosition());
    EXPECT_EQ(0, pinStream->GetPending());

    // Streams not yet reconfigured hear of it again in every cycle, and get no input.
    const size_t samples = active.samples.size();
    EXPECT_GT(Feed(48), 0);
    EXPECT_EQ((std::vector<ULONG>{8, 8}), active.mismatches);
    EXPECT_EQ((std::vector<ULONG>{8, 8}), pin.mismatches);
    EXPECT_EQ(-1, activeStream->GetStartPosition());
    EXPECT_EQ(samples, active.samples.size());
}

// A render block waits until a cycle gives the stream its position, is written then, and the
// next block waits until the device has consumed what the stream wrote ahead.
TEST_F(AudioEngineClientTest, PinBlocksAreWrittenWhenTheStreamIsDue)
{
    RecordingPin pin;
    PinAudioStream* stream = AddPin(&pin);
    EXPECT_EQ(kUnsuccessful, client->StartPinStream(stream)) << "no block handed yet";
    EXPECT_EQ(kInvalidArgument, stream->Configure(kFormatId, 64, 0x80000000, 2, true, 0));
    EXPECT_EQ(kInvalidArgument, stream->Configure(kFormatId, 64, kSampleFormatLe32, 0, true, 0));
    const int32_t block[64 * 2] = {};
    const void* buffers[] = {block};
    ASSERT_EQ(0, stream->SetBuffer(buffers, 64));

    EXPECT_EQ(kStaleFormat, client->StartPinStream(stream)) << "no position before the first cycle";
    EXPECT_TRUE(stream->IsActive());
    EXPECT_TRUE(stream->IsWaiting());
    EXPECT_EQ((std::vector<ULONG>{1, 2}), manager.streamingModes);
    // A second start and another buffer are refused while a block waits, and a new configuration
    // is refused while the stream is active.
    EXPECT_EQ(kUnsuccessful, client->StartPinStream(stream)) << "a block already waits";
    EXPECT_EQ(kUnsuccessful, stream->Configure(kFormatId, 64, kSampleFormatLe32, 2, true, 0)) << "active";
    EXPECT_EQ(kUnsuccessful, stream->SetBuffer(buffers, 32));

    // This cycle places the stream at 1000 and writes the waiting block there, so the position
    // becomes 1000 + 64 = 1064 with 64 frames pending.
    EXPECT_EQ(1, Cycle(1000));
    EXPECT_EQ(1, pin.transfersDone);
    EXPECT_FALSE(stream->IsWaiting());
    EXPECT_EQ(1064, stream->GetPosition());
    EXPECT_EQ(64, stream->GetPending());

    ASSERT_EQ(0, stream->SetBuffer(buffers, 0));
    EXPECT_EQ(64u, stream->GetBlockFrames()) << "0 keeps the block frames";
    EXPECT_EQ(kStaleFormat, client->StartPinStream(stream)) << "64 frames are still ahead";
    EXPECT_EQ(16, Cycle(1048)) << "the stream needs service once its 16 remaining frames are played";
    EXPECT_EQ(1, pin.transfersDone);
    // Once a block is written the cycle asks for nothing sooner than usual.
    EXPECT_EQ(48000, Cycle(1096));
    EXPECT_EQ(2, pin.transfersDone);
    // The block continues at the stream's own position and not at the device's 1096: 1064 + 64 =
    // 1128. Being 32 frames behind raises no flag here, as the list checked further down holds a
    // single entry.
    EXPECT_EQ(1128, stream->GetPosition());

    // With nothing ahead any more a block is written at once.
    EXPECT_EQ(48000, Cycle(1144));
    ASSERT_EQ(0, stream->SetBuffer(buffers, 0));
    EXPECT_EQ(0, client->StartPinStream(stream));
    // The block goes from 1128 to 1192. The answer 0 replaces the callback, so the number of
    // finished transfers stays at 2.
    EXPECT_EQ(1192, stream->GetPosition());
    EXPECT_EQ(2, pin.transfersDone);

    // Placed again 100 frames behind the device: the block is late and reported with flag 1.
    stream->ResetPosition();
    EXPECT_EQ(-1, stream->GetPosition());
    EXPECT_EQ(0, stream->GetPending());
    ASSERT_EQ(0, stream->SetBuffer(buffers, 0));
    EXPECT_EQ(kStaleFormat, client->StartPinStream(stream));
    // The cycle runs at 2112 - 100 = 2012. The late block is still written, so the transfer count
    // rises along with the flag.
    EXPECT_EQ(1, Cycle(kRingCapacity - 100));
    EXPECT_EQ(std::vector<ULONG>{1}, pin.statusFlags);
    EXPECT_EQ(3, pin.transfersDone);

    // As with ring streams, a repeated deactivation answers 1. The first one drops the position
    // and, with no active stream left, stops the engine.
    EXPECT_EQ(0, client->DeactivatePinStream(stream));
    EXPECT_EQ(1, client->DeactivatePinStream(stream));
    EXPECT_FALSE(stream->IsWaiting());
    EXPECT_EQ(-1, stream->GetPosition());
    EXPECT_EQ(0, client->GetActiveStreamCount());
    EXPECT_EQ(0u, manager.streamingModes.back());
}

TEST_F(AudioEngineClientTest, RestartCycleWritesNoPinBlockAndMarksTheStream)
{
    RecordingPin pin;
    PinAudioStream* stream = AddPin(&pin);
    const int32_t block[64 * 2] = {};
    const void* buffers[] = {block};
    ASSERT_EQ(0, stream->SetBuffer(buffers, 64));
    client->StartPinStream(stream);

    EXPECT_FALSE(stream->TakeRestartSeen());
    // A restart cycle gives the stream no position, so its block keeps waiting. TakeRestartSeen
    // reports the restart once and clears the mark as it does so.
    Cycle(1000, StreamEngine::kRestartFlag);
    EXPECT_EQ(0, pin.transfersDone);
    EXPECT_TRUE(stream->IsWaiting());
    EXPECT_EQ(-1, stream->GetPosition());
    EXPECT_TRUE(stream->TakeRestartSeen());
    EXPECT_FALSE(stream->TakeRestartSeen());
}

TEST_F(AudioEngineClientTest, OwnerAndPinsHearStreamingAndRateChanges)
{
    RecordingPin first;
    RecordingPin second;
    AddPin(&first);
    AddPin(&second);
    for (ULONG reason : {kStreamingStarting, kStreamingPaused, kStreamingStopped})
    {
        client->OnStreamingChanged(reason);
    }
    // The three reasons have the values 2, 1 and 0. Neither pin stream is active, yet both hear of
    // them, unlike a format change, which an idle stream does not hear of.
    const std::vector<ULONG> expected = {2, 1, 0};
    EXPECT_EQ(expected, owner.reasons);
    EXPECT_EQ(expected, first.reasons);
    EXPECT_EQ(expected, second.reasons);

    // Nothing streams: the engine switches to 88200 Hz and the owner hears of it.
    ULONG formatId = kFormatId;
    EXPECT_EQ(88200u, client->SetSampleRateIndex(&formatId, 2));
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kFormatId, 88200}}), owner.rates);
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kFormatId, 2}}), manager.rateRequests);

    // While a stream is active the rate stays and only the current state is reported.
    FrameCollector capture(64, 4, 2, true);
    ASSERT_EQ(0, client->SetRingStreamActive(AddCaptureStream(&capture, 2, 0), true));
    formatId = 99;
    // The id goes in as 99 and comes back as the client's own, so the parameter is also an output.
    // The requested index 3 has no effect: neither the manager nor the owner gets a new entry.
    EXPECT_EQ(88200u, client->SetSampleRateIndex(&formatId, 3));
    EXPECT_EQ(kFormatId, formatId);
    EXPECT_EQ(1u, manager.rateRequests.size());
    EXPECT_EQ(1u, owner.rates.size());
}

} // namespace
