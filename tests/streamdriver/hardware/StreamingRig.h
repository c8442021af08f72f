#pragma once

// The product's device object with its stream manager, engine and audio engine client, bound to the
// simulated Q6M on the simulated bus, started as the PnP start does; and two consumers of its audio
// road that check every frame they see. No test framework here: the benchmark uses it too. The
// machine must be booted first; everything runs in virtual time.
//
// Loop-back delay seen by a client. The IN pipe paces the isochronous ring; its first warm-up
// round(s) of URBs are not delivered. The OUT URBs join in the last warm-up round, each for the
// same bus frame as the IN URB its slot sends next, the first one to be delivered. So the first OUT
// frame and the first delivered IN frame share a bus frame, and since the device takes a frame's
// OUT data before its IN data, the device's loop-back starts at the IN frame that the engine counts
// as input frame 0, whatever the ring length or the warm-up. After every (re)start the engine hands
// the OUT transfers consecutive output-ring positions from 0, so output-ring position p is the
// device's OUT frame p and comes back as engine input frame p + D (D = LoopbackDelayFrames).
// A cycle that ends with T input frames and consumed o output frames (that millisecond's OUT
// frames) hands the clients the write position T - o + off x (m + 1), off being the format's output
// offset at the rate and m the safety margin (the callback delay). A frame written x frames after
// that position therefore comes back as the input frame x + off x (m + 1) + D - o after the cycle's
// last input frame. With the default callback delay 3 and D = 32:
//     44100 Hz: 46 x 4 + 32 - 44 or 45   = 172 or 171     48000 Hz: 50 x 4 + 32 - 48   = 184
//     88200 Hz: 91 x 4 + 32 - 88 or 89   = 308 or 307     96000 Hz: 99 x 4 + 32 - 96   = 332
//    176400 Hz: 180 x 4 + 32 - 176 or 177 = 576 or 575   192000 Hz: 195 x 4 + 32 - 192 = 620
// (o is 44 or 45 at 44.1 kHz depending on the millisecond). A session-like client that starts at
// the write position of its first cycle and writes its output one block of B frames ahead of its
// input sees its output frame j come back as its input frame j + B + off x (m + 1) + D - o.

#include "kernel/IoManager.h"
#include "kernel/Kernel.h"
#include "kernel/ntddk.h"
#include "machine/Machine.h"
#include "machine/Registry.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/DeviceBinding.h"
#include "streamdriver/hardware/EngineClientOwner.h"
#include "streamdriver/hardware/PinAudioStream.h"
#include "streamdriver/hardware/PinStreamCallback.h"
#include "streamdriver/hardware/ProductAudioDevice.h"
#include "streamdriver/hardware/RingAudioStream.h"
#include "streamdriver/hardware/RingStreamCallback.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbStreamManager.h"
#include "tests/streamdriver/hardware/UsbDeviceIoRig.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"

#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace streaming
{

inline constexpr WCHAR kBasePath[] =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Quorith\\Audio\\Drivers\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";
inline constexpr ULONG kRemoveLockTag = 0x4F564445; // "EDVO"
inline constexpr ULONG kCounterMask = 0xFFFFF;     // frame index bits of a counter sample
inline constexpr ULONG kTagMarker = 0x5A;          // low byte of every sample a test client writes
inline constexpr ULONG kOutChannels = sim::kQ6MOutChannels;
inline constexpr ULONG kInChannels = sim::kQ6MInChannels;

// A written output sample: the channel and the client's frame index, with a marker that silence
// never carries.
constexpr LONG OutputTag(ULONG channel, ULONGLONG frame)
{
    return sim::Q6MCounterSample(channel, frame) | static_cast<LONG>(kTagMarker);
}

inline __m128i Load4(const void* samples)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(samples));
}

// Fills `frames` interleaved frames of the kOutChannels output channels with their tags, the first
// being output frame firstFrame: sixteen samples at a time, the frame index carried per lane.
inline void FillOutputTags(LONG* samples, ULONGLONG firstFrame, ULONG frames)
{
    constexpr ULONG kLanes = 16; // four vectors
    constexpr ULONG kFramesPerChunk = kLanes / kOutChannels;
    static_assert(kLanes % kOutChannels == 0);
    constexpr ULONG kIndexBits = kCounterMask << 8;
    ULONG head[kLanes];
    ULONG index[kLanes];
    for (ULONG i = 0; i < kLanes; ++i)
    {
        head[i] = static_cast<ULONG>(OutputTag(i % kOutChannels, 0));
        index[i] = static_cast<ULONG>(sim::Q6MCounterSample(0, firstFrame + i / kOutChannels));
    }
    const __m128i step = _mm_set1_epi32(static_cast<int>(kFramesPerChunk << 8));
    const __m128i bits = _mm_set1_epi32(static_cast<int>(kIndexBits));
    __m128i heads[4];
    __m128i indexes[4];
    for (ULONG v = 0; v < 4; ++v)
    {
        heads[v] = Load4(head + 4 * v);
        indexes[v] = Load4(index + 4 * v);
    }
    const ULONG whole = frames - frames % kFramesPerChunk;
    const size_t wholeSamples = static_cast<size_t>(whole) * kOutChannels;
    if ((firstFrame & kCounterMask) + frames <= kCounterMask + 1)
    {
        // No index wrap in the block: head and index bits never meet, so the tags move on by the step.
        __m128i tags[4];
        for (ULONG v = 0; v < 4; ++v)
        {
            tags[v] = _mm_or_si128(heads[v], indexes[v]);
        }
        auto* out = reinterpret_cast<__m128i*>(samples);
        const __m128i* const end = out + wholeSamples / 4;
        for (; out != end; out += 4)
        {
            for (ULONG v = 0; v < 4; ++v)
            {
                _mm_storeu_si128(out + v, tags[v]);
                tags[v] = _mm_add_epi32(tags[v], step);
            }
        }
    }
    else
    {
        for (size_t n = 0; n < wholeSamples; n += kLanes)
        {
            for (ULONG v = 0; v < 4; ++v)
            {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + n + 4 * v),
                                 _mm_or_si128(heads[v], indexes[v]));
                indexes[v] = _mm_and_si128(_mm_add_epi32(indexes[v], step), bits);
            }
        }
    }
    for (ULONG f = whole; f < frames; ++f)
    {
        for (ULONG c = 0; c < kOutChannels; ++c)
        {
            samples[static_cast<size_t>(f) * kOutChannels + c] = OutputTag(c, firstFrame + f);
        }
    }
}

struct RecordingOwner final : EngineClientOwner
{
    void OnStreamingChanged(ULONG reason) override
    {
        ++Changes;
        LastReason = reason;
    }
    void OnSampleRateChanged(ULONG, ULONG rate) override { LastRate = rate; }

    ULONG Changes = 0;
    ULONG LastReason = 0xFFFFFFFF;
    ULONG LastRate = 0;
};

// Follows the device's counter generator through one input channel: every frame must carry the
// next frame index (modulo 2^20) and its own channel number.
class CounterFollower
{
public:
    // False (and the first fault described) when the sample breaks the sequence.
    bool Next(LONG sample, ULONG channel)
    {
        const ULONG value = static_cast<ULONG>(sample);
        const ULONG index = (value >> 8) & kCounterMask;
        const ULONG expected = m_Started ? ((m_Last + 1) & kCounterMask) : index;
        const bool good = (value >> 28) == channel && (value & 0xFF) == 0 && index == expected;
        m_Last = m_Started && !good ? index : expected;
        m_Started = true;
        return good;
    }
    bool Started() const { return m_Started; }
    ULONG Last() const { return m_Last; }
    // Moves on by `frames` frames that were checked elsewhere.
    void Skip(ULONG frames) { m_Last = (m_Last + frames) & kCounterMask; }
    // The sample the next frame should carry (any, before the first).
    LONG Expected(ULONG channel) const { return sim::Q6MCounterSample(channel, (m_Last + 1) & kCounterMask); }

private:
    bool m_Started = false;
    ULONG m_Last = 0;
};

// What a consumer saw that it should not have; the first fault is described.
struct Faults
{
    ULONGLONG Count = 0;
    char First[160] = {};

    void Add(const char* what, ULONGLONG frame, LONG got, LONG expected)
    {
        if (Count++ == 0)
        {
            std::snprintf(First, sizeof First, "%s at frame %llu: 0x%08X, expected 0x%08X", what,
                          static_cast<unsigned long long>(frame),
                          static_cast<ULONG>(got), static_cast<ULONG>(expected));
        }
    }
};

// The base of both consumers: double-buffered interleaved 32-bit blocks handed to a ring stream,
// status flags collected.
class BlockConsumer : public RingStreamCallback
{
public:
    BlockConsumer(ULONG blockFrames, ULONG channels)
        : m_BlockFrames(blockFrames), m_Channels(channels),
          m_Storage(2 * static_cast<size_t>(blockFrames) * channels)
    {
        m_Pointers[0][0] = m_Storage.data();
        m_Pointers[1][0] = m_Storage.data() + static_cast<size_t>(blockFrames) * channels;
    }
    virtual ~BlockConsumer() = default;

    // Hands the first block; the stream must be configured.
    LONG Prime(RingAudioStream* stream) { return stream->Drain(m_Pointers[m_Current], 0); }

    void OnBufferComplete(RingAudioStream* stream) override
    {
        const LONG* block = m_Storage.data() + static_cast<size_t>(m_Current) * m_BlockFrames * m_Channels;
        m_Current ^= 1;
        ++Blocks;
        Check(stream, block);
        FramesSeen += m_BlockFrames;
        // May complete the next block at once (and call back in); nothing here runs after it.
        stream->Drain(m_Pointers[m_Current], 0);
    }
    void OnFormatMismatch(RingAudioStream*, ULONG formatId) override
    {
        ++Mismatches;
        MismatchId = formatId;
    }
    void OnStatusFlags(RingAudioStream*, ULONG flags) override { Flags |= flags; }

    ULONG BlockFrames() const { return m_BlockFrames; }

    ULONGLONG Blocks = 0;
    ULONGLONG FramesSeen = 0;
    ULONG Flags = 0;
    ULONG Mismatches = 0;
    ULONG MismatchId = 0;
    Faults Fault;

protected:
    // One completed block of m_BlockFrames frames, the first being input frame FramesSeen.
    virtual void Check(RingAudioStream* stream, const LONG* block) = 0;

    ULONG m_BlockFrames;
    ULONG m_Channels;

private:
    std::vector<LONG> m_Storage;
    void* m_Pointers[2][1] = {};
    ULONG m_Current = 0;
};

// Follows the counter generator through the channels of interleaved blocks: channels from
// `checkedFrom` on, block channel c carrying device channel firstChannel + c.
class GeneratorCheck
{
public:
    GeneratorCheck(ULONG channels, ULONG firstChannel, ULONG checkedFrom)
        : m_Channels(channels), m_FirstChannel(firstChannel), m_CheckedFrom(checkedFrom), m_Followers(channels),
          m_Saved(channels)
    {
        // The lanes' channels and what is compared there depend only on the layout: worked out once.
        m_Chunked = channels != 0 && kLanes % channels == 0 && firstChannel + channels <= 16;
        for (ULONG i = 0; m_Chunked && i < kLanes; ++i)
        {
            const ULONG c = i % channels;
            m_LaneChannel[i] = c;
            m_LaneFrame[i] = i / channels;
            m_Head[i] = static_cast<ULONG>(sim::Q6MCounterSample(firstChannel + c, 0));
            m_Checked[i] = c >= checkedFrom ? 0xFFFFFFFFu : 0;
            // Vectors without a checked lane are skipped: those of the loop-back half of 8 channels.
            m_Used |= c >= checkedFrom ? 1u << (i / 4) : 0;
        }
    }

    // Checks `frames` frames, the first being input frame firstFrame; faults are added in frame order.
    void Block(const LONG* block, ULONG frames, ULONGLONG firstFrame, Faults& faults)
    {
        if (!WholeBlock(block, frames))
        {
            ByChannel(block, frames, firstFrame, faults);
        }
    }

    ULONG LastIndex() const { return m_CheckedFrom < m_Channels ? m_Followers[m_CheckedFrom].Last() : 0; }

private:
    static constexpr ULONG kLanes = 16; // four vectors

    // Clean blocks are the rule: their samples are compared in chunks of kLanes against the pattern
    // the followers predict, without a branch per sample. False (nothing changed) when the block
    // is not whole chunks of whole frames, a follower has not started, or a sample differs.
    bool WholeBlock(const LONG* block, ULONG frames)
    {
        const ULONG channels = m_Channels;
        const size_t samples = static_cast<size_t>(frames) * channels;
        if (!m_Chunked || samples % kLanes != 0)
        {
            return false;
        }
        // Per lane the frame index bits of the chunk's frame; the block crosses the index wrap
        // when a checked channel's index runs past it.
        bool wraps = false;
        const ULONG last = m_CheckedFrom < channels ? m_Followers[m_CheckedFrom].Last() : 0;
        bool same = m_CheckedFrom < channels;
        for (ULONG c = m_CheckedFrom; c < channels; ++c)
        {
            const CounterFollower& follower = m_Followers[c];
            if (!follower.Started())
            {
                return false;
            }
            wraps |= ((follower.Last() + 1) & kCounterMask) + frames > kCounterMask + 1;
            same = same && follower.Last() == last;
        }
        ULONG index[kLanes];
        if (same)
        {
            // The checked channels agree, as they do in a clean stream: every lane's index bits from
            // the one frame index (lanes not checked are masked off in the end).
            const __m128i next = _mm_set1_epi32(static_cast<int>(last + 1));
            const __m128i mask = _mm_set1_epi32(static_cast<int>(kCounterMask));
            for (ULONG v = 0; v < 4; ++v)
            {
                const __m128i frame = _mm_and_si128(_mm_add_epi32(next, Load4(m_LaneFrame + 4 * v)), mask);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 4 * v), _mm_slli_epi32(frame, 8));
            }
        }
        else
        {
            for (ULONG i = 0; i < kLanes; ++i)
            {
                index[i] = static_cast<ULONG>(
                    sim::Q6MCounterSample(0, m_Followers[m_LaneChannel[i]].Last() + 1 + m_LaneFrame[i]));
            }
        }
        const ULONG step = (kLanes / channels) << 8;
        bool clean = false;
        if (m_Used == 0b1010)
        {
            clean = wraps ? Matches<0b1010, true>(block, samples, index, step)
                          : Matches<0b1010, false>(block, samples, index, step);
        }
        else
        {
            clean = wraps ? Matches<0b1111, true>(block, samples, index, step)
                          : Matches<0b1111, false>(block, samples, index, step);
        }
        if (!clean)
        {
            return false;
        }
        for (ULONG c = m_CheckedFrom; c < channels; ++c)
        {
            m_Followers[c].Skip(frames);
        }
        return true;
    }

    // True when the vectors in Used match the pattern head | index, the index moving on by `step`
    // a chunk; lanes not checked gather anything and are masked off once at the end. Without a
    // wrap in the block, head and index bits never meet, so the pattern itself moves on by the step.
    template <ULONG Used, bool Wraps>
    bool Matches(const LONG* block, size_t samples, const ULONG* index, ULONG step) const
    {
        const __m128i steps = _mm_set1_epi32(static_cast<int>(step));
        const __m128i bits = _mm_set1_epi32(static_cast<int>(kCounterMask << 8));
        __m128i heads[4];
        __m128i indexes[4];
        __m128i expected[4];
        __m128i differs[4];
        for (ULONG v = 0; v < 4; ++v)
        {
            heads[v] = Load4(m_Head + 4 * v);
            indexes[v] = Load4(index + 4 * v);
            expected[v] = _mm_or_si128(heads[v], indexes[v]);
            differs[v] = _mm_setzero_si128();
        }
        size_t n = 0;
        if constexpr (!Wraps)
        {
            // Four chunks a round, each compared against its own pattern, which moves on by four steps.
            constexpr ULONG kRound = 4;
            const __m128i roundSteps = _mm_set1_epi32(static_cast<int>(step * kRound));
            __m128i ahead[kRound][4];
            for (ULONG v = 0; v < 4; ++v)
            {
                ahead[0][v] = expected[v];
                for (ULONG k = 1; k < kRound; ++k)
                {
                    ahead[k][v] = _mm_add_epi32(ahead[k - 1][v], steps);
                }
            }
            for (; n + kRound * kLanes <= samples; n += kRound * kLanes)
            {
                for (ULONG k = 0; k < kRound; ++k)
                {
                    for (ULONG v = 0; v < 4; ++v)
                    {
                        if (((Used >> v) & 1) != 0)
                        {
                            differs[v] = _mm_or_si128(
                                differs[v], _mm_xor_si128(Load4(block + n + k * kLanes + 4 * v), ahead[k][v]));
                            ahead[k][v] = _mm_add_epi32(ahead[k][v], roundSteps);
                        }
                    }
                }
            }
            for (ULONG v = 0; v < 4; ++v)
            {
                expected[v] = ahead[0][v];
            }
        }
        for (; n < samples; n += kLanes)
        {
            for (ULONG v = 0; v < 4; ++v)
            {
                if (((Used >> v) & 1) != 0)
                {
                    differs[v] = _mm_or_si128(differs[v], _mm_xor_si128(Load4(block + n + 4 * v), expected[v]));
                    if constexpr (Wraps)
                    {
                        indexes[v] = _mm_and_si128(_mm_add_epi32(indexes[v], steps), bits);
                        expected[v] = _mm_or_si128(heads[v], indexes[v]);
                    }
                    else
                    {
                        expected[v] = _mm_add_epi32(expected[v], steps);
                    }
                }
            }
        }
        __m128i any = _mm_setzero_si128();
        for (ULONG v = 0; v < 4; ++v)
        {
            any = _mm_or_si128(any, _mm_and_si128(differs[v], Load4(m_Checked + 4 * v)));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
    }

    // Each channel followed on its own in locals first; only a block with a fault is walked again
    // frame by frame to describe the faults in order.
    void ByChannel(const LONG* block, ULONG frames, ULONGLONG firstFrame, Faults& faults)
    {
        m_Saved = m_Followers;
        const ULONG channels = m_Channels;
        bool clean = true;
        for (ULONG c = m_CheckedFrom; c < channels; ++c)
        {
            CounterFollower follower = m_Followers[c];
            for (ULONG f = 0; f < frames; ++f)
            {
                clean &= follower.Next(block[static_cast<size_t>(f) * channels + c], m_FirstChannel + c);
            }
            m_Followers[c] = follower;
        }
        if (clean)
        {
            return;
        }
        m_Followers = m_Saved;
        for (ULONG f = 0; f < frames; ++f)
        {
            for (ULONG c = m_CheckedFrom; c < channels; ++c)
            {
                const LONG sample = block[static_cast<size_t>(f) * channels + c];
                const LONG expected = m_Followers[c].Expected(m_FirstChannel + c);
                if (!m_Followers[c].Next(sample, m_FirstChannel + c))
                {
                    faults.Add("generator", firstFrame + f, sample, expected);
                }
            }
        }
    }

    ULONG m_Channels;
    ULONG m_FirstChannel;
    ULONG m_CheckedFrom;
    std::vector<CounterFollower> m_Followers;
    std::vector<CounterFollower> m_Saved;
    // Per lane of a chunk: its channel, its frame in the chunk, the channel bits, the compare mask.
    bool m_Chunked = false;
    ULONG m_LaneChannel[kLanes] = {};
    ULONG m_LaneFrame[kLanes] = {};
    ULONG m_Head[kLanes] = {};
    ULONG m_Checked[kLanes] = {};
    ULONG m_Used = 0;
};

// A capture-pin-like consumer: every channel it takes from `checkedFrom` on must carry the counter
// generator intact (in loop-back mode the first four carry the device's OUT stream).
class GeneratorConsumer final : public BlockConsumer
{
public:
    GeneratorConsumer(ULONG blockFrames, ULONG channels, ULONG firstChannel, ULONG checkedFrom = 0)
        : BlockConsumer(blockFrames, channels), m_Check(channels, firstChannel, checkedFrom)
    {
    }

    // The device frame index of the newest frame seen (modulo 2^20).
    ULONG LastIndex() const { return m_Check.LastIndex(); }
    std::function<void()> OnBlock;
    // Cleared, blocks are taken without a look (to measure the road without its check).
    bool Checking = true;

protected:
    void Check(RingAudioStream*, const LONG* block) override
    {
        if (Checking)
        {
            m_Check.Block(block, m_BlockFrames, FramesSeen, Fault);
        }
        if (OnBlock)
        {
            OnBlock();
        }
    }

private:
    GeneratorCheck m_Check;
};

// A session-like client of a ClientRingAudioStream in loop-back mode. Its input is all eight
// channels: 0-3 must carry its own output back after one constant delay, 4-7 the generator. It
// starts at the stream's start position and writes its four output channels one block ahead of its
// input, one block per completed input block, each sample tagged with its output frame index.
class LoopbackSession final : public BlockConsumer
{
public:
    LoopbackSession(AudioEngineClient* client, ULONG blockFrames)
        : BlockConsumer(blockFrames, kInChannels), m_Client(client),
          m_Output(static_cast<size_t>(blockFrames) * kOutChannels), m_Silence(m_Output.size())
    {
    }

    // Output frame j comes back as input frame j + Delay(); -1 until the first tagged frame.
    LONGLONG Delay() const { return m_Delay; }
    // The device IN frame index of input frame 0 (modulo 2^20) and the stream's start position.
    ULONG FirstDeviceIndex() const { return m_FirstDeviceIndex; }
    LONG StartPosition() const { return m_StartPosition; }
    ULONGLONG FramesWritten() const { return m_Written; }
    // Answers of the block writer other than 0, by kind.
    ULONGLONG Late = 0;
    ULONGLONG NoRoom = 0;
    ULONGLONG OtherWriteErrors = 0;
    // Input frames after the loop-back began that did not carry the expected output frame.
    ULONGLONG LoopFaults = 0;
    // Set to stop writing (the loop-back check then stops too).
    bool StopWriting = false;

protected:
    void Check(RingAudioStream* stream, const LONG* block) override
    {
        for (ULONG f = 0; f < m_BlockFrames; ++f)
        {
            const LONG* frame = block + static_cast<size_t>(f) * kInChannels;
            const ULONGLONG n = FramesSeen + f;
            for (ULONG c = kOutChannels; c < kInChannels; ++c)
            {
                CounterFollower& follower = m_Generator[c - kOutChannels];
                const LONG expected = follower.Expected(c);
                if (!follower.Next(frame[c], c))
                {
                    Fault.Add("generator", n, frame[c], expected);
                }
            }
            if (n == 0)
            {
                m_FirstDeviceIndex = m_Generator[0].Last();
            }
            CheckLoop(n, frame);
        }
        if (m_Position < 0)
        {
            m_StartPosition = stream->GetStartPosition();
            m_Position = m_StartPosition;
            // One block of silence first: the output then runs one block ahead of the input.
            Write(m_Silence.data());
        }
        if (!StopWriting)
        {
            FillOutputTags(m_Output.data(), m_Written, m_BlockFrames);
            Write(m_Output.data());
            m_Written += m_BlockFrames;
        }
    }

private:
    void Write(const LONG* samples)
    {
        const void* buffers[1] = {samples};
        const LONG result =
            m_Client->WriteBlock(&m_Position, buffers, m_BlockFrames, kSampleFormatLe32, kOutChannels, 0);
        Late += result == StreamEngine::kLate ? 1 : 0;
        NoRoom += result == StreamEngine::kNoRoom ? 1 : 0;
        OtherWriteErrors += result != 0 && result != StreamEngine::kLate && result != StreamEngine::kNoRoom;
    }

    void CheckLoop(ULONGLONG n, const LONG* frame)
    {
        const ULONG first = static_cast<ULONG>(frame[0]);
        if (m_Delay < 0)
        {
            if (first == 0)
            {
                return;
            }
            m_Delay = static_cast<LONGLONG>(n) - ((first >> 8) & kCounterMask);
        }
        const ULONGLONG j = n - static_cast<ULONGLONG>(m_Delay);
        if (StopWriting || j >= m_Written)
        {
            return;
        }
        for (ULONG c = 0; c < kOutChannels; ++c)
        {
            if (frame[c] != OutputTag(c, j))
            {
                ++LoopFaults;
                Fault.Add("loop-back", n, frame[c], OutputTag(c, j));
                return;
            }
        }
    }

    AudioEngineClient* m_Client;
    std::vector<LONG> m_Output;
    std::vector<LONG> m_Silence;
    CounterFollower m_Generator[kInChannels - kOutChannels];
    LONG m_Position = -1;
    LONG m_StartPosition = -1;
    ULONGLONG m_Written = 0;
    LONGLONG m_Delay = -1;
    ULONG m_FirstDeviceIndex = 0;
};

// A render-pin-like output client: four interleaved 32-bit channels, each sample tagged with its
// output frame index, one block after the other whenever the engine client has written the last.
class RenderPin final : public PinStreamCallback
{
public:
    explicit RenderPin(ULONG blockFrames)
        : m_BlockFrames(blockFrames), m_Storage(2 * static_cast<size_t>(blockFrames) * kOutChannels)
    {
    }

    // Hands the first block (and any the client writes at once).
    void Start(AudioEngineClient* client, PinAudioStream* stream)
    {
        m_Client = client;
        m_Stream = stream;
        HandNext();
    }

    void OnTransferDone(PinAudioStream*) override { HandNext(); }
    void OnFormatMismatch(PinAudioStream*, ULONG) override { ++Mismatches; }
    void OnStatusFlags(PinAudioStream*, ULONG flags) override
    {
        Flags |= flags;
        Late += flags & 1;
    }
    void OnStreamingChanged(ULONG) override {}

    ULONGLONG Blocks = 0;
    ULONGLONG Late = 0;
    ULONG Flags = 0;
    ULONG Mismatches = 0;
    // Answers of StartPinStream other than written, waiting or late.
    ULONGLONG Refused = 0;

private:
    void HandNext()
    {
        for (;;)
        {
            const ULONG frames = m_BlockFrames;
            const ULONGLONG first = Blocks * frames;
            LONG* block = m_Storage.data() + static_cast<size_t>(Blocks & 1) * frames * kOutChannels;
            FillOutputTags(block, first, frames);
            m_Pointers[Blocks & 1][0] = block;
            ++Blocks;
            if (m_Stream->SetBuffer(m_Pointers[(Blocks - 1) & 1], m_BlockFrames) != 0)
            {
                ++Refused;
                return;
            }
            const LONG answer = m_Client->StartPinStream(m_Stream);
            if (answer == StreamEngine::kStaleFormat)
            {
                return; // waits for a cycle, which reports OnTransferDone
            }
            if (answer != 0 && answer != StreamEngine::kLate && answer != StreamEngine::kNoRoom)
            {
                ++Refused;
                return;
            }
        }
    }

    ULONG m_BlockFrames;
    std::vector<LONG> m_Storage;
    const void* m_Pointers[2][1] = {};
    AudioEngineClient* m_Client = nullptr;
    PinAudioStream* m_Stream = nullptr;
};

// The device object, its stream manager and the audio engine client on a plugged Q6M, started the
// way the PnP start does it (callback delay first). The machine must be running.
class StreamingRig
{
public:
    // Makes the device object; the product's by default.
    using DeviceFactory = UsbAudioDevice* (*)(DeviceBinding* binding, PCWSTR basePath);
    // Changes the Q6M's configuration descriptor as the driver reads it.
    using ConfigurationPatch = void (*)(std::vector<BYTE>& configuration);

    explicit StreamingRig(const sim::Q6MSettings& settings = {}, DeviceFactory factory = nullptr,
                          ConfigurationPatch patch = nullptr)
    {
        m_Host = std::make_unique<sim::UsbHostController>();
        m_Q6M = std::make_unique<sim::Q6MDevice>(settings);
        PDEVICE_OBJECT pdo = nullptr;
        if (patch != nullptr)
        {
            ULONG bytes = 0;
            const BYTE* own = m_Q6M->ConfigurationDescriptor(bytes);
            std::vector<BYTE> configuration(own, own + bytes);
            patch(configuration);
            m_Patched = std::make_unique<usbio::PatchedDevice>(*m_Q6M);
            m_Patched->Configuration = std::move(configuration);
            pdo = m_Host->Plug(*m_Patched);
        }
        else
        {
            pdo = m_Host->Plug(*m_Q6M);
        }
        m_Driver = sim::CurrentIo().LoadDriver(u"audioproof", nullptr);
        IoCreateDevice(m_Driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_Fdo);
        m_Binding = std::make_unique<DeviceBinding>(m_Fdo, pdo, kRemoveLockTag);
        m_Binding->SetPnpState(PnpState::Started);
        sim::Registry& registry = sim::Machine::Current().GetRegistry();
        sim::RegistryKeyPtr key;
        registry.Create(nullptr, kBasePath, sim::RegistryView::Native, true, key);
        m_Device = factory != nullptr ? factory(m_Binding.get(), kBasePath)
                                      : new ProductAudioDevice(m_Binding.get(), kBasePath);
        m_Client = new AudioEngineClient(Engine(), &Owner);
        m_Device->RefreshCallbackDelay(0);
        StartStatus = m_Device->Start();
    }

    ~StreamingRig()
    {
        for (RingAudioStream* stream : m_Streams)
        {
            m_Client->RemoveRingStream(stream);
        }
        for (ClientRingAudioStream* stream : m_ClientStreams)
        {
            m_Client->RemoveClientRingStream(stream);
        }
        for (PinAudioStream* stream : m_PinStreams)
        {
            m_Client->RemovePinStream(stream);
        }
        m_Device->Stop(kStopPnp);
        sim::Machine::Current().RunUntilIdle();
        Engine()->SetClient(nullptr);
        delete m_Client;
        delete m_Device;
        m_Host->Unplug();
        sim::Machine::Current().RunUntilIdle();
        IoAcquireRemoveLock(m_Binding->GetRemoveLock(), this);
        IoReleaseRemoveLockAndWait(m_Binding->GetRemoveLock(), this);
        IoDeleteDevice(m_Fdo);
        sim::CurrentIo().UnloadDriver(m_Driver, false);
        m_Host.reset();
    }

    StreamingRig(const StreamingRig&) = delete;
    StreamingRig& operator=(const StreamingRig&) = delete;

    UsbAudioDevice* Device() { return m_Device; }
    UsbStreamManager* Manager() { return m_Device->GetStreamManager(); }
    StreamEngine* Engine() { return Manager()->GetStreamEngine(); }
    UsbDeviceIo* Io() { return Manager()->GetDeviceIo(); }
    AudioEngineClient* Client() { return m_Client; }
    sim::Q6MDevice& Q6M() { return *m_Q6M; }
    sim::UsbHostController& Host() { return *m_Host; }
    DeviceBinding& Binding() { return *m_Binding; }

    AudioFormatRecord Format()
    {
        AudioFormatRecord record = {};
        m_Client->GetFormat(&record);
        return record;
    }

    ULONG RateIndex(ULONG rate)
    {
        const AudioFormatRecord record = Format();
        for (ULONG i = 0; i < record.RateCount; ++i)
        {
            if (record.Rates[i] == rate)
            {
                return i;
            }
        }
        return record.RateCount;
    }

    ULONG OutputOffset(ULONG rate)
    {
        const AudioFormatRecord record = Format();
        const ULONG index = RateIndex(rate);
        return index < record.RateCount ? record.OutputOffsets[index] : 0;
    }

    // The engine's ring capacity: three largest blocks plus the callback delay at the top rate.
    ULONG OutputRingCapacity(ULONG callbackDelay)
    {
        const AudioFormatRecord record = Format();
        return 3 * record.MaximumBlockFrames + record.Rates[record.RateCount - 1] * callbackDelay / 1000;
    }

    // Switches the engine (and the device) while nothing streams: the rate in Hz afterwards.
    ULONG SetRate(ULONG rate)
    {
        ULONG formatId = m_Client->GetFormatId();
        const ULONG answer = m_Client->SetSampleRateIndex(&formatId, RateIndex(rate));
        sim::Machine::Current().RunUntilIdle();
        return answer;
    }

    // A capture-pin-like stream of interleaved 32-bit samples, handed its first block and active
    // when the answer is 0.
    RingAudioStream* AddCapture(BlockConsumer& consumer, ULONG channels, ULONG firstChannel, LONG* answer)
    {
        auto* stream = new RingAudioStream(&consumer);
        m_Client->AddRingStream(stream);
        m_Streams.push_back(stream);
        *answer = Activate(stream, consumer, channels, firstChannel);
        return stream;
    }

    // A session-like stream: waits for the first cycle's write position.
    ClientRingAudioStream* AddSession(BlockConsumer& consumer, LONG* answer)
    {
        ClientRingAudioStream* stream = m_Client->AddClientRingStream(&consumer);
        if (stream == nullptr)
        {
            *answer = static_cast<LONG>(0x8007000E);
            return nullptr;
        }
        stream->SetBlockWriter(m_Client->GetBlockWriter());
        m_ClientStreams.push_back(stream);
        *answer = Activate(stream, consumer, kInChannels, 0);
        return stream;
    }

    // A render-pin-like output stream of four interleaved 32-bit channels, streaming.
    PinAudioStream* AddRender(RenderPin& pin, ULONG blockFrames, LONG* answer)
    {
        PinAudioStream* stream = m_Client->AddPinStream(&pin);
        if (stream == nullptr)
        {
            *answer = static_cast<LONG>(0x8007000E);
            return nullptr;
        }
        m_PinStreams.push_back(stream);
        *answer = stream->Configure(m_Client->GetFormatId(), blockFrames, kSampleFormatLe32, kOutChannels, true, 0);
        if (*answer == 0)
        {
            pin.Start(m_Client, stream);
        }
        return stream;
    }

    // The per-device callback-delay values in the registry, as (name, value) of every REG_DWORD.
    std::vector<std::pair<std::u16string, ULONG>> StoredCallbackDelays()
    {
        std::vector<std::pair<std::u16string, ULONG>> values;
        sim::Registry& registry = sim::Machine::Current().GetRegistry();
        sim::RegistryKeyPtr base;
        if (registry.Open(nullptr, kBasePath, sim::RegistryView::Native, base) != sim::RegistryResult::Ok)
        {
            return values;
        }
        std::u16string name;
        for (DWORD k = 0; registry.EnumKey(base, k, name) == sim::RegistryResult::Ok; ++k)
        {
            sim::RegistryKeyPtr key;
            if (registry.Open(base, name, sim::RegistryView::Native, key) != sim::RegistryResult::Ok)
            {
                continue;
            }
            sim::RegistryValue value;
            for (DWORD v = 0; registry.EnumValue(key, v, value) == sim::RegistryResult::Ok; ++v)
            {
                if (value.type == sim::kRegDword && value.data.size() == 4)
                {
                    ULONG number = 0;
                    std::memcpy(&number, value.data.data(), 4);
                    values.emplace_back(name + u"\\" + value.name, number);
                }
            }
        }
        return values;
    }

    RecordingOwner Owner;
    NTSTATUS StartStatus = STATUS_UNSUCCESSFUL;

private:
    LONG Activate(RingAudioStream* stream, BlockConsumer& consumer, ULONG channels, ULONG firstChannel)
    {
        const LONG configured = stream->Configure(Format(), consumer.BlockFrames(), 4, channels, firstChannel);
        if (configured != 0)
        {
            return configured;
        }
        const LONG primed = consumer.Prime(stream);
        if (primed != 0)
        {
            return primed;
        }
        return m_Client->SetRingStreamActive(stream, true);
    }

    std::unique_ptr<sim::UsbHostController> m_Host;
    std::unique_ptr<sim::Q6MDevice> m_Q6M;
    std::unique_ptr<usbio::PatchedDevice> m_Patched;
    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Fdo = nullptr;
    std::unique_ptr<DeviceBinding> m_Binding;
    UsbAudioDevice* m_Device = nullptr;
    AudioEngineClient* m_Client = nullptr;
    std::vector<RingAudioStream*> m_Streams;
    std::vector<ClientRingAudioStream*> m_ClientStreams;
    std::vector<PinAudioStream*> m_PinStreams;
};

} // namespace streaming
