/*
 * Fills the host's output buffers with samples that identify their own frame and checks what the
 * inputs bring back, all within one Process call. Outputs are written first; then each input is
 * walked by alternating a fast check over a run of good samples with a slower check of the one
 * sample that ended the run. Both checks share a round trip or last counter per channel: the slow
 * one learns it, the fast one predicts from it. Resync drops that learned state before another
 * stream. A recording needs its memory reserved before Process fills it and WriteWav stores it.
 */
#include "tests/support/asio/LoopbackSignal.h"

#include "usb/q6m/Q6MSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>

namespace asiohost
{

namespace
{

// Sets the top bit of a looped tag, so channel 3 shows 0xB in its top four bits where a counter
// channel shows its plain number.
constexpr ULONG kTagChannelBit = 8;
// Twenty bits of frame index wrap after 1048576 frames, about 22 seconds at 48000 Hz, so indices
// are compared modulo that.
constexpr ULONG kIndexMask = 0xFFFFF;

// Sixteen samples at a time, as four vectors of four.
constexpr ULONG kBlock = 16;

inline __m128i Load4(const LONG* in)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

inline bool AllZero(__m128i v)
{
    // The comparison sets all bits of each zero lane and movemask takes one bit per byte, so
    // 0xFFFF means all four lanes were zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF;
}

// How many samples from the start of in follow head | ((index + i) & kIndexMask) << 8: the common
// case, a whole half without a fault, compared a block at a time.
ULONG MatchingRun(const LONG* in, ULONG n, ULONG head, ULONG index)
{
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kIndexMask << 8));
    const __m128i heads = _mm_set1_epi32(static_cast<int>(head));
    const __m128i steps = _mm_setr_epi32(0, 1 << 8, 2 << 8, 3 << 8);
    const __m128i four = _mm_set1_epi32(4 << 8);
    ULONG i = 0;
    for (; i + kBlock <= n; i += kBlock)
    {
        // The shifted index may carry into the channel bits; the mask below removes the carry, so
        // a wrap inside a block works: from 0xFFFFE the lanes expect 0xFFFFE, 0xFFFFF, 0 and 1.
        __m128i position = _mm_add_epi32(_mm_set1_epi32(static_cast<int>((index + i) << 8)), steps);
        __m128i differs = _mm_setzero_si128();
        for (ULONG j = 0; j < kBlock; j += 4, position = _mm_add_epi32(position, four))
        {
            const __m128i expected = _mm_or_si128(_mm_and_si128(position, mask), heads);
            // XOR leaves bits only where a sample is wrong, and gathering them costs one test per
            // block instead of four.
            differs = _mm_or_si128(differs, _mm_xor_si128(Load4(in + i + j), expected));
        }
        if (!AllZero(differs))
        {
            break;
        }
    }
    // Handles the tail shorter than a block and also finds the exact sample in a block that was
    // refused above.
    while (i < n && static_cast<ULONG>(in[i]) == (head | (((index + i) & kIndexMask) << 8)))
    {
        ++i;
    }
    return i;
}

// Counts the leading zero samples, by blocks first and then singly to find the exact end.
ULONG SilentRun(const LONG* in, ULONG n)
{
    ULONG i = 0;
    for (; i + kBlock <= n; i += kBlock)
    {
        const __m128i any = _mm_or_si128(_mm_or_si128(Load4(in + i), Load4(in + i + 4)),
                                         _mm_or_si128(Load4(in + i + 8), Load4(in + i + 12)));
        if (!AllZero(any))
        {
            break;
        }
    }
    while (i < n && in[i] == 0)
    {
        ++i;
    }
    return i;
}

void PutLe(std::vector<unsigned char>& out, ULONG value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

} // namespace

// The channel count is capped at 32 because the per-channel arrays have 32 entries.
LoopbackSignal::LoopbackSignal(ULONG rate, ULONG loopedChannels)
    : m_Looped(loopedChannels < 32 ? loopedChannels : 32)
{
    Resync(rate);
}

void LoopbackSignal::Resync(ULONG rate)
{
    m_Rate = rate;
    // A period as long as the rate gives one impulse per second of frames.
    m_Period = rate;
    const LoopbackResult kept = m_Result;
    // Only the frame total survives; faults, impulses and the measured round trip start over. The
    // recording is left alone.
    m_Result = {};
    m_Result.Frames = kept.Frames;
    for (ULONG c = 0; c < 32; ++c)
    {
        // Zero would be a valid round trip, so -1 stands for not yet known.
        m_TagRoundTrip[c] = -1;
        m_CounterStarted[c] = false;
        m_LastCounter[c] = 0;
    }
}

// Replaces an earlier recording. Samples are kept interleaved, frame by frame, and zero channels
// turn recording off.
void LoopbackSignal::Record(ULONG channels, ULONGLONG frames)
{
    m_RecordChannels = channels;
    m_Recording.assign(static_cast<std::size_t>(channels * frames), 0);
    m_RecordedFrames = 0;
}

// Channel 3 at frame 5 gives 0xB0000500. The low eight bits stay zero, which CheckInput verifies.
LONG LoopbackSignal::Tag(ULONG channel, ULONGLONG frame)
{
    return static_cast<LONG>(((kTagChannelBit | (channel & 7u)) << 28) |
                             ((static_cast<ULONG>(frame) & kIndexMask) << 8));
}

void LoopbackSignal::Process(ULONGLONG firstFrame, ULONG frames, const LONG* const* inputs, ULONG inputCount,
                             LONG* const* outputs, ULONG outputCount)
{
    for (ULONG c = 0; c < outputCount; ++c)
    {
        LONG* out = outputs[c];
        if (c == 0 || c >= m_Looped)
        {
            std::fill(out, out + frames, 0);
        }
        else
        {
            // The tag of frame 0 holds only the channel bits, so the loop just adds the index to
            // it.
            const ULONG head = static_cast<ULONG>(Tag(c, 0));
            const auto index = static_cast<ULONG>(firstFrame);
            for (ULONG i = 0; i < frames; ++i)
            {
                out[i] = static_cast<LONG>(head | (((index + i) & kIndexMask) << 8));
            }
        }
    }
    // With a period no longer than the offset, no frame could have that remainder.
    if (outputCount > 0 && m_Period > kImpulseOffset)
    {
        // Every frame p with p % period == kImpulseOffset, without a divide per frame.
        ULONGLONG impulse = firstFrame - firstFrame % m_Period + kImpulseOffset;
        // With a period of 48000, a buffer starting at 48900 gets 49000, while one starting at
        // 49500 has passed it and moves on to 97000.
        impulse += impulse < firstFrame ? m_Period : 0;
        for (; impulse < firstFrame + frames; impulse += m_Period)
        {
            outputs[0][impulse - firstFrame] = kImpulse;
        }
    }
    for (ULONG c = 0; c < inputCount; ++c)
    {
        const LONG* in = inputs[c];
        ULONG i = 0;
        while (i < frames)
        {
            // The run check may accept nothing, but CheckInput then consumes one sample, so the
            // loop moves on. What CheckInput learned can let the next run cover the rest.
            i += CheckRun(firstFrame + i, c, in + i, frames - i);
            if (i < frames)
            {
                CheckInput(firstFrame + i, c, in[i]);
                ++i;
            }
        }
    }
    if (m_RecordChannels > 0)
    {
        // Capacity counts whole frames; once it is reached, recording stops while the checks go
        // on.
        const ULONGLONG capacity = m_Recording.size() / m_RecordChannels;
        for (ULONG i = 0; i < frames && m_RecordedFrames < capacity; ++i, ++m_RecordedFrames)
        {
            for (ULONG c = 0; c < m_RecordChannels; ++c)
            {
                m_Recording[m_RecordedFrames * m_RecordChannels + c] = c < inputCount ? inputs[c][i] : 0;
            }
        }
    }
    m_Result.Frames += frames;
}

ULONG LoopbackSignal::CheckRun(ULONGLONG frame, ULONG channel, const LONG* in, ULONG n)
{
    if (channel >= 32)
    {
        return n;
    }
    if (channel == 0 && m_Looped > 0)
    {
        return SilentRun(in, n);
    }
    if (channel < m_Looped)
    {
        const LONGLONG roundTrip = m_TagRoundTrip[channel];
        // Without a known round trip there is no tag to predict, so zero hands the sample to
        // CheckInput.
        if (channel >= 8 || roundTrip < 0)
        {
            return 0;
        }
        const ULONG head = (kTagChannelBit | channel) << 28;
        // The expected index is the frame minus the round trip: at frame 5000 with a round trip of
        // 600 it is 4400. Unsigned wrap-around is harmless under the mask.
        const ULONG k = MatchingRun(in, n, head,
                                    (static_cast<ULONG>(frame) - static_cast<ULONG>(roundTrip)) & kIndexMask);
        m_Result.TaggedFrames += k;
        return k;
    }
    if (channel >= 16 || !m_CounterStarted[channel])
    {
        return 0;
    }
    const ULONG k = MatchingRun(in, n, channel << 28, (m_LastCounter[channel] + 1) & kIndexMask);
    // An empty run leaves the last counter as it was, so CheckInput still compares with the right
    // predecessor.
    m_LastCounter[channel] = (m_LastCounter[channel] + k) & kIndexMask;
    return k;
}

void LoopbackSignal::CheckInput(ULONGLONG frame, ULONG channel, LONG sample)
{
    LoopbackResult& r = m_Result;
    if (channel >= 32)
    {
        return;
    }
    if (channel == 0 && m_Looped > 0)
    {
        if (sample == 0)
        {
            return;
        }
        // The impulse of the period this frame lies in, or of the one before.
        const ULONGLONG base = frame - frame % m_Period + kImpulseOffset;
        // With a period of 48000, frame 1256 belongs to the impulse at 1000, a round trip of 256;
        // frame 48500 lies before 49000 and so also belongs to 1000, a round trip of 47500.
        const ULONGLONG written = base <= frame ? base : base - m_Period;
        // In the first period before the offset there is no earlier impulse, and the subtraction
        // above is not used.
        if (base > frame && frame < m_Period)
        {
            ++r.ImpulseFaults;
            return;
        }
        const auto roundTrip = static_cast<LONGLONG>(frame - written);
        ++r.Impulses;
        if (r.RoundTripFrames < 0)
        {
            r.RoundTripFrames = roundTrip;
        }
        // The first impulse sets the reference, so only its value can fail; later ones must match
        // in both time and value.
        r.ImpulseFaults += roundTrip == r.RoundTripFrames && sample == kImpulse ? 0 : 1;
        return;
    }
    if (channel < m_Looped)
    {
        if (sample == 0)
        {
            // Silence only before the first tag came back.
            r.LoopFaults += m_TagRoundTrip[channel] < 0 ? 0 : 1;
            return;
        }
        const auto value = static_cast<ULONG>(sample);
        const ULONG index = (value >> 8) & kIndexMask;
        // The mask keeps the difference right across a wrap: frame 0x100010 with index 0xFFFF0
        // gives 32.
        const auto roundTrip = static_cast<LONGLONG>((static_cast<ULONG>(frame) - index) & kIndexMask);
        if ((value >> 28) != (kTagChannelBit | channel) || (value & 0xFF) != 0 ||
            (m_TagRoundTrip[channel] >= 0 && roundTrip != m_TagRoundTrip[channel]))
        {
            // A bad sample does not touch the known round trip, so later good tags still pass.
            ++r.LoopFaults;
            return;
        }
        m_TagRoundTrip[channel] = roundTrip;
        ++r.TaggedFrames;
        return;
    }
    // The device's counter: channel in bits 28-31, its own frame index in bits 8-27. A stream that
    // starts within a half leaves the half's beginning silent.
    if (sample == 0 && !m_CounterStarted[channel])
    {
        return;
    }
    const auto value = static_cast<ULONG>(sample);
    const ULONG index = (value >> 8) & kIndexMask;
    if ((value >> 28) != channel || (value & 0xFF) != 0)
    {
        ++r.GeneratorFaults;
        return;
    }
    if (m_CounterStarted[channel] && index != ((m_LastCounter[channel] + 1) & kIndexMask))
    {
        ++r.GeneratorFaults;
    }
    // The new index is adopted even after a gap, so a jump from 99 to 148 counts one fault and 149
    // passes again.
    m_LastCounter[channel] = index;
    m_CounterStarted[channel] = true;
}

bool LoopbackSignal::WriteWav(std::FILE* file) const
{
    const ULONGLONG dataBytes = m_RecordedFrames * m_RecordChannels * 4;
    // The RIFF size field holds the data plus 36 header bytes and has only 32 bits.
    if (m_RecordChannels == 0 || dataBytes > 0xFFFFFFFFull - 36)
    {
        return false;
    }
    std::vector<unsigned char> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    PutLe(header, static_cast<ULONG>(36 + dataBytes), 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(header, 16, 4);
    PutLe(header, 1, 2); // PCM
    PutLe(header, m_RecordChannels, 2);
    PutLe(header, m_Rate, 4);
    PutLe(header, m_Rate * m_RecordChannels * 4, 4);
    PutLe(header, m_RecordChannels * 4, 2);
    PutLe(header, 32, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    PutLe(header, static_cast<ULONG>(dataBytes), 4);
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // Bytes go out lowest first whatever the host's byte order, and the first short write ends the
    // loop.
    for (ULONGLONG n = 0; ok && n < m_RecordedFrames * m_RecordChannels; ++n)
    {
        unsigned char bytes[4];
        const auto value = static_cast<ULONG>(m_Recording[n]);
        for (int i = 0; i < 4; ++i)
        {
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        ok = std::fwrite(bytes, 1, 4, file) == 4;
    }
    // Flushing brings out write errors that buffering would hide until the caller closes the file.
    return ok && std::fflush(file) == 0;
}

} // namespace asiohost
