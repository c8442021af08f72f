/*
 * Moves, converts, mixes and meters interleaved audio laid out in blocks of slots, where a mask
 * can exclude single slots. FindChannelRun finds stretches of neighbouring usable slots,
 * NextRunPair matches a source stretch with a destination stretch, and ConvertRun carries one such
 * pair over the given frames. CopyRuns ties these together and tries two faster routes first: a
 * copy of entire frames, then a four-by-four transposition in SplitFrames32. JoinFrames32 makes
 * the reverse move, while MixRunThroughMatrix and MeterRun work on a run handed to them. No state
 * is kept between calls: positions live in variables that the caller passes in and advances.
 */
#include "streamdriver/hardware/ChannelMapping.h"

#include "kernel/ntddk.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/SampleConverters.h"

#include <cstring>
#include <emmintrin.h>

namespace
{

// FindChannelRun does not look past the first 32 slots of a frame; the cap also keeps its mask
// shifts below 32 places.
constexpr ULONG kMaxSlots = 32;

// Leaves *block and *slot at the next run at or after the given position. A block with nothing
// usable left is passed over, and the search goes on at slot 0 of the following one.
bool FindRunFrom(const ChannelBlockSet& set, ULONG* block, ULONG* slot, ULONG* length)
{
    for (; *block < set.Count; ++*block, *slot = 0)
    {
        ULONG found;
        if (FindChannelRun(set.Blocks[*block], *slot, &found, length))
        {
            *slot = found;
            return true;
        }
    }
    return false;
}

inline SIZE_T SlotOffset(const ChannelRun& run, ULONG channel)
{
    return static_cast<SIZE_T>(run.FirstSlot + channel) * BytesPerSample(run.Format);
}

// The step covers the entire frame, not just the run: 8 channels of 4 bytes give 32 even when the
// run holds 2.
inline ULONG RunStride(const ChannelRun& run)
{
    return run.ChannelsPerFrame * BytesPerSample(run.Format);
}

inline __m128i Load(const UCHAR* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(UCHAR* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Four rows of four 32-bit values become four columns (its own inverse).
inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    // With rows a0 a1 a2 a3 to d0 d1 d2 d3, ab0 is a0 b0 a1 b1 and cd0 is c0 d0 c1 d1, which join
    // to a0 b0 c0 d0 and a1 b1 c1 d1. All four halves are formed before a is overwritten.
    const __m128i ab0 = _mm_unpacklo_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d);
    const __m128i ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

// Whole frames of one 4-byte format into one buffer per channel, channel k of the run going to
// the k-th block of the destination: the pairing NextRunPair makes when none of those slots is
// excluded and every destination block holds one channel of the same format.
bool SplitsIntoChannels(ULONG channels, const ChannelBlock& from, ULONG slot, const ChannelBlockSet& destination,
                        void* const* destinationBuffers)
{
    const ULONG slots = from.ChannelsPerFrame < kMaxSlots ? from.ChannelsPerFrame : kMaxSlots;
    if (BytesPerSample(from.Format) != 4 || static_cast<ULONGLONG>(slot) + channels > slots ||
        channels > destination.Count)
    {
        return false;
    }
    // Slot 2 with 3 channels gives 7 << 2, or 0x1C. The shift is done in 64 bits because channels
    // can be 32.
    const ULONGLONG runBits = ((1ULL << channels) - 1) << slot;
    if ((from.ExcludedMask & runBits) != 0)
    {
        return false;
    }
    for (ULONG c = 0; c < channels; ++c)
    {
        const ChannelBlock& to = destination.Blocks[c];
        if (to.Format != from.Format || to.ChannelsPerFrame != 1 || (to.ExcludedMask & 1) != 0 ||
            destinationBuffers[c] == nullptr)
        {
            return false;
        }
    }
    return true;
}

} // namespace

// With 8 slots and mask 0x0C, a start at 0 gives slot 0, length 2, and a start at 2 gives slot 4,
// length 4. A start inside a run gives the rest of it, and on false the outputs are left alone.
bool FindChannelRun(const ChannelBlock& block, ULONG startSlot, ULONG* slot, ULONG* length)
{
    const ULONG slots = block.ChannelsPerFrame < kMaxSlots ? block.ChannelsPerFrame : kMaxSlots;
    ULONG first = startSlot;
    while (first < slots && (block.ExcludedMask >> first & 1) != 0)
    {
        ++first;
    }
    if (first >= slots)
    {
        return false;
    }
    ULONG end = first + 1;
    while (end < slots && (block.ExcludedMask >> end & 1) == 0)
    {
        ++end;
    }
    *slot = first;
    *length = end - first;
    return true;
}

// Excluded slots count as channels here: with blocks of 2 and 8 slots, channel 5 becomes 5 - 2 =
// 3, so block 1, slot 3.
bool LocateChannel(const ChannelBlockSet& set, ULONG channel, ULONG* block, ULONG* slot)
{
    for (ULONG b = 0; b < set.Count; ++b)
    {
        if (channel < set.Blocks[b].ChannelsPerFrame)
        {
            *block = b;
            *slot = channel;
            return true;
        }
        channel -= set.Blocks[b].ChannelsPerFrame;
    }
    return false;
}

// The positions are moved up to the start of the next runs but not past them; the caller has to
// add what it used, or the same pair comes back. A source run of 8 against stereo blocks gives
// four pairs of length 2.
bool NextRunPair(const ChannelBlockSet& source, const ChannelBlockSet& destination, ULONG* sourceBlock,
                 ULONG* sourceSlot, ULONG* destinationBlock, ULONG* destinationSlot, ULONG* length)
{
    ULONG sourceLength;
    ULONG destinationLength;
    if (!FindRunFrom(source, sourceBlock, sourceSlot, &sourceLength) ||
        !FindRunFrom(destination, destinationBlock, destinationSlot, &destinationLength))
    {
        return false;
    }
    *length = sourceLength < destinationLength ? sourceLength : destinationLength;
    return true;
}

// Picks between a plain memory copy, one converter call over all samples, and one call per
// channel. The first needs equal formats and no mixing, since a copy would replace what the
// destination holds.
NTSTATUS ConvertRun(ULONG frames, bool add, const ChannelRun& source, const void* sourceBase,
                    const ChannelRun& destination, void* destinationBase)
{
    const ULONG channels = source.Count < destination.Count ? source.Count : destination.Count;
    const ULONG sourceStride = RunStride(source);
    const ULONG destinationStride = RunStride(destination);
    const UCHAR* src = static_cast<const UCHAR*>(sourceBase);
    UCHAR* dst = static_cast<UCHAR*>(destinationBase);
    if (!add && source.Format == destination.Format && source.Count == destination.Count &&
        source.ChannelsPerFrame == source.Count && destination.ChannelsPerFrame == destination.Count)
    {
        // Whole frames on both sides: the run is one contiguous stretch of bytes.
        std::memcpy(dst + SlotOffset(destination, 0), src + SlotOffset(source, 0),
                    static_cast<SIZE_T>(sourceStride) * frames);
        return 0;
    }
    const SampleConverter convert = SelectConverter(source.Format, destination.Format, add);
    // The bases are passed without a slot offset, as a run that fills its frame starts at slot 0;
    // 64 stereo frames become one call for 128 samples.
    if (source.Count == destination.Count && source.ChannelsPerFrame == source.Count &&
        destination.ChannelsPerFrame == destination.Count)
    {
        // Whole frames on both sides: every sample in order, one packed run.
        return convert(src, BytesPerSample(source.Format), dst, BytesPerSample(destination.Format),
                       frames * channels);
    }
    for (ULONG c = 0; c < channels; ++c)
    {
        convert(src + SlotOffset(source, c), sourceStride, dst + SlotOffset(destination, c),
                destinationStride, frames);
    }
    return 0;
}

// Full groups of four channels go through the transposition four frames at a time, and the rest is
// copied sample by sample. Each frame must hold at least channels * 4 bytes, because a load takes
// four neighbouring channels at once.
void SplitFrames32(const void* frames, SIZE_T frameBytes, ULONG channels, ULONG count, void* const* channelBuffers)
{
    const auto* in = static_cast<const UCHAR*>(frames);
    const ULONG whole = count & ~3u;
    ULONG c = 0;
    for (; c + 4 <= channels; c += 4)
    {
        auto* const* out = reinterpret_cast<UCHAR* const*>(channelBuffers + c);
        for (ULONG f = 0; f < whole; f += 4)
        {
            const UCHAR* row = in + f * frameBytes + c * 4;
            __m128i a = Load(row);
            __m128i b = Load(row + frameBytes);
            __m128i x = Load(row + 2 * frameBytes);
            __m128i d = Load(row + 3 * frameBytes);
            Transpose4(a, b, x, d);
            Store(out[0] + f * 4, a);
            Store(out[1] + f * 4, b);
            Store(out[2] + f * 4, x);
            Store(out[3] + f * 4, d);
        }
    }
    for (ULONG k = 0; k < channels; ++k)
    {
        auto* out = static_cast<UCHAR*>(channelBuffers[k]);
        // For 6 channels and 7 frames, c is 4 and whole is 4: channels 0 to 3 still need frames 4
        // to 6, while channels 4 and 5 need all 7.
        for (ULONG f = k < c ? whole : 0; f < count; ++f)
        {
            std::memcpy(out + f * 4, in + f * frameBytes + k * 4, 4);
        }
    }
}

// Mirrors SplitFrames32 with the same grouping. Slots of a wider frame beyond the given channels
// are not written, so a caller can fill part of a frame.
void JoinFrames32(const void* const* channelBuffers, ULONG channels, ULONG count, void* frames, SIZE_T frameBytes)
{
    auto* out = static_cast<UCHAR*>(frames);
    const ULONG whole = count & ~3u;
    ULONG c = 0;
    for (; c + 4 <= channels; c += 4)
    {
        const auto* const* in = reinterpret_cast<const UCHAR* const*>(channelBuffers + c);
        for (ULONG f = 0; f < whole; f += 4)
        {
            __m128i a = Load(in[0] + f * 4);
            __m128i b = Load(in[1] + f * 4);
            __m128i x = Load(in[2] + f * 4);
            __m128i d = Load(in[3] + f * 4);
            Transpose4(a, b, x, d);
            UCHAR* row = out + f * frameBytes + c * 4;
            Store(row, a);
            Store(row + frameBytes, b);
            Store(row + 2 * frameBytes, x);
            Store(row + 3 * frameBytes, d);
        }
    }
    for (ULONG k = 0; k < channels; ++k)
    {
        const auto* in = static_cast<const UCHAR*>(channelBuffers[k]);
        for (ULONG f = k < c ? whole : 0; f < count; ++f)
        {
            std::memcpy(out + f * frameBytes + k * 4, in + f * 4, 4);
        }
    }
}

bool IsWholeFrameCopy(const ChannelBlockSet& source, const ChannelBlockSet& destination, ULONG firstSourceChannel,
                      ULONG channels)
{
    ULONG sourceSlots = 0;
    ULONG sourceFirstChannels = 0;
    for (ULONG b = 0; b < source.Count; ++b)
    {
        sourceSlots += source.Blocks[b].ChannelsPerFrame;
        sourceFirstChannels += source.Blocks[b].FirstChannel;
    }
    return BlockSetsEqual(source, destination) && firstSourceChannel == 0 && channels == sourceSlots &&
           sourceFirstChannels == 0;
}

NTSTATUS CopyRuns(ULONG frames, ULONG channels, const ChannelBlockSet& source,
                  const void* const* sourceBuffers, ULONG firstSourceChannel,
                  const ChannelBlockSet& destination, void* const* destinationBuffers,
                  ULONG destinationOffset)
{
    if (frames == 0)
    {
        return 0;
    }
    if (IsWholeFrameCopy(source, destination, firstSourceChannel, channels))
    {
        CopyWholeFrames(frames, source, sourceBuffers, 0, destinationBuffers, destinationOffset);
        return 0;
    }

    ULONG sourceBlock;
    ULONG sourceSlot;
    // A first channel beyond the last slot copies nothing and still returns 0.
    if (!LocateChannel(source, firstSourceChannel, &sourceBlock, &sourceSlot))
    {
        return 0;
    }
    const ChannelBlock& block = source.Blocks[sourceBlock];
    if (sourceBuffers[sourceBlock] != nullptr &&
        SplitsIntoChannels(channels, block, sourceSlot, destination, destinationBuffers))
    {
        // Same format on both sides: the samples move as they are, four channels at a time.
        void* outputs[kMaxChannelBlocks];
        for (ULONG c = 0; c < channels; ++c)
        {
            outputs[c] = static_cast<UCHAR*>(destinationBuffers[c]) + SIZE_T{4} * destinationOffset;
        }
        SplitFrames32(static_cast<const UCHAR*>(sourceBuffers[sourceBlock]) + SIZE_T{4} * sourceSlot,
                      SIZE_T{4} * block.ChannelsPerFrame, channels, frames, outputs);
        return 0;
    }
    ULONG destinationBlock = 0;
    ULONG destinationSlot = 0;
    // Counts down by usable slots only, as the runs leave out excluded ones.
    ULONG remaining = channels;
    ULONG length;
    while (remaining > 0 && NextRunPair(source, destination, &sourceBlock, &sourceSlot, &destinationBlock,
                                        &destinationSlot, &length))
    {
        const ULONG n = length < remaining ? length : remaining;
        const ChannelBlock& from = source.Blocks[sourceBlock];
        const ChannelBlock& to = destination.Blocks[destinationBlock];
        // A missing buffer drops the samples, but the positions still advance, so the channels
        // after it keep their pairing.
        if (sourceBuffers[sourceBlock] != nullptr && destinationBuffers[destinationBlock] != nullptr)
        {
            const SIZE_T frameBytes = static_cast<SIZE_T>(BytesPerSample(to.Format)) * to.ChannelsPerFrame;
            ConvertRun(frames, false, {from.Format, from.ChannelsPerFrame, sourceSlot, n},
                       sourceBuffers[sourceBlock], {to.Format, to.ChannelsPerFrame, destinationSlot, n},
                       static_cast<UCHAR*>(destinationBuffers[destinationBlock]) +
                           frameBytes * destinationOffset);
        }
        sourceSlot += n;
        destinationSlot += n;
        remaining -= n;
    }
    return 0;
}

// Each source channel is added into each destination channel, weighted by gainRows[firstRow +
// s][firstColumn + d], so the destination must hold valid samples beforehand. Two sources and two
// destinations make four converter calls.
NTSTATUS MixRunThroughMatrix(ULONG frames, const LONGLONG* const* gainRows, const ChannelRun& source,
                             const void* sourceBase, ULONG firstRow, const ChannelRun& destination,
                             void* destinationBase, ULONG firstColumn)
{
    const SampleConverter add = SelectConverter(source.Format, destination.Format, true);
    const GainSampleConverter addWithGain = SelectGainConverter(source.Format, destination.Format, true);
    const ULONG sourceStride = RunStride(source);
    const ULONG destinationStride = RunStride(destination);
    const UCHAR* src = static_cast<const UCHAR*>(sourceBase);
    UCHAR* dst = static_cast<UCHAR*>(destinationBase);
    for (ULONG s = 0; s < source.Count; ++s)
    {
        const LONGLONG* row = gainRows[firstRow + s];
        const UCHAR* from = src + SlotOffset(source, s);
        for (ULONG d = 0; d < destination.Count; ++d)
        {
            const LONGLONG gain = row[firstColumn + d];
            UCHAR* to = dst + SlotOffset(destination, d);
            if (gain == kUnityGain)
            {
                add(from, sourceStride, to, destinationStride, frames);
            }
            else
            {
                addWithGain(from, sourceStride, to, destinationStride, frames, gain);
            }
        }
    }
    return 0;
}

// peaks is indexed by position in the run, not by slot, and needs run.Count entries: a run of
// length 2 from slot 4 uses peaks[0] and peaks[1]. Without a base it is left untouched.
NTSTATUS MeterRun(ULONG frames, const ChannelRun& run, const void* base, ULONG* peaks)
{
    if (base == nullptr)
    {
        return kInvalidArgument;
    }
    const PeakRoutine measure = SelectPeakRoutine(run.Format);
    const UCHAR* src = static_cast<const UCHAR*>(base);
    for (ULONG c = 0; c < run.Count; ++c)
    {
        measure(src + SlotOffset(run, c), RunStride(run), frames, &peaks[c]);
    }
    return 0;
}
