/*
 * Checks the sample converters, gain converters and peak routines that the selectors hand out for
 * pairs of sample formats. A plain reference decodes each sample to a left-aligned 32-bit value,
 * applies gain and addition there and encodes the result; the routines must match it byte for
 * byte. The vector kernels are then compared with the scalar members on the same input, and a
 * table of single samples pins down results worked out by hand. Random data comes from fixed
 * seeds, so a failure repeats.
 */
#include "machine/BugCheck.h"
#include "streamdriver/hardware/SampleConverters.h"
#include "tests/streamdriver/hardware/PoolCheckedTest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr SampleFormatCode kAllCodes[] = {
    kSampleFormatLe16, kSampleFormatLe24,     kSampleFormatLe32,        kSampleFormatBe16,
    kSampleFormatBe24, kSampleFormatMarked24, kSampleFormatMarked24Alt,
};

// Both marked codes are four-byte containers with a marker in byte 0 and a big-endian 24-bit
// sample in bytes 1 to 3.
bool IsMarked(SampleFormatCode code)
{
    return code == kSampleFormatMarked24 || code == kSampleFormatMarked24Alt;
}

// Straight from the byte layouts, independent of the driver's codecs.
uint32_t ReferenceDecode(SampleFormatCode code, const uint8_t* p)
{
    // Every format ends up left-aligned in 32 bits, with the unused low bits zero, so samples of
    // different widths can be added and scaled alike. Little-endian 16-bit {0x34, 0x12} gives
    // 0x12340000.
    switch (code)
    {
    case kSampleFormatLe16:
        // The cast comes before the last shift because the bytes are promoted to int; shifting
        // 0xFF00 left by 16 would not fit a signed int.
        return uint32_t(p[0] | p[1] << 8) << 16;
    case kSampleFormatLe24:
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 8;
    case kSampleFormatLe32:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    case kSampleFormatBe16:
        return uint32_t(p[0] << 8 | p[1]) << 16;
    case kSampleFormatBe24:
        return uint32_t(p[0] << 16 | p[1] << 8 | p[2]) << 8;
    default:
        // The marked codes: byte 0 does not take part in the value, so any marker reads the same.
        return uint32_t(p[1] << 16 | p[2] << 8 | p[3]) << 8;
    }
}

void ReferenceEncode(SampleFormatCode code, uint8_t* p, uint32_t v, bool keepMarker)
{
    // The reverse of ReferenceDecode. Narrow formats take the top bytes and drop the rest without
    // rounding: 0x7FFFFF00 becomes {0xFF, 0x7F} in little-endian 16-bit.
    switch (code)
    {
    case kSampleFormatLe16:
        p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 24);
        break;
    case kSampleFormatLe24:
        p[0] = uint8_t(v >> 8), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 24);
        break;
    case kSampleFormatLe32:
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
        break;
    case kSampleFormatBe16:
        p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16);
        break;
    case kSampleFormatBe24:
        p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8);
        break;
    default:
        // Only the marked codes look at keepMarker; without it the marker is set to 0x40 whatever
        // was there.
        if (!keepMarker)
        {
            p[0] = 0x40;
        }
        p[1] = uint8_t(v >> 24), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 8);
        break;
    }
}

// Scales by a signed fixed-point gain with 32 fraction bits, so 0x100000000 is 1.0. Bit 31 of the
// product, the half, is added after the shift, so halves round up: 3 at gain 0x80000000 gives
// 0x180000000, that is 1 plus 1 = 2, and -3 gives -2 plus 1 = -1.
uint32_t ReferenceGain(uint32_t v, int64_t gain)
{
    // A 32-bit sample times a 64-bit gain can need more than 64 bits, so the product is formed in
    // 128.
    const __int128 product = static_cast<__int128>(static_cast<int32_t>(v)) * gain;
    // Keeps the low 64 bits only. Large gains therefore wrap instead of saturating, and the
    // routines under test must wrap in the same way.
    const int64_t p = static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(product)));
    return static_cast<uint32_t>((p >> 32) + ((p >> 31) & 1));
}

// One converter of the family. Without withGain the gain is ignored; with it, a gain of 0 is a
// case of its own in ReferenceConvert and not the same as having no gain.
struct Member
{
    SampleFormatCode source;
    SampleFormatCode destination;
    bool add;
    bool withGain;
    int64_t gain;
};

void ReferenceConvert(const Member& m, const uint8_t* src, size_t sourceStride, uint8_t* dst,
                      size_t destinationStride, uint32_t frames)
{
    const size_t destinationBytes = BytesPerSample(m.destination);
    for (uint32_t k = 0; k < frames; ++k)
    {
        const uint8_t* s = src + k * sourceStride;
        uint8_t* d = dst + k * destinationStride;
        // Gain 0 bypasses decoding and encoding. Writing clears the whole sample, marker included,
        // where the general path would store 0x40; adding leaves the destination exactly as it
        // was, marker included.
        if (m.withGain && m.gain == 0)
        {
            if (!m.add)
            {
                std::memset(d, 0, destinationBytes);
            }
            continue;
        }
        // A plain copy between marked formats moves all four bytes, so the source's marker arrives
        // unchanged, also between the two different marked codes.
        if (!m.withGain && !m.add && IsMarked(m.source) && IsMarked(m.destination))
        {
            std::memcpy(d, s, 4);
            continue;
        }
        uint32_t v = ReferenceDecode(m.source, s);
        if (m.withGain)
        {
            v = ReferenceGain(v, m.gain);
        }
        if (m.add)
        {
            // The sum is made at 32 bits and wraps: 0x7FFF0000 + 0x00010000 = 0x80000000, which a
            // 16-bit destination stores as its most negative sample.
            v += ReferenceDecode(m.destination, d);
        }
        // The destination's marker survives in one case only: adding a big-endian 16-bit or 24-bit
        // source without gain. All other sums into a marked destination store 0x40.
        const bool keepMarker = !m.withGain && m.add && IsMarked(m.destination) &&
                                (m.source == kSampleFormatBe16 || m.source == kSampleFormatBe24);
        ReferenceEncode(m.destination, d, v, keepMarker);
    }
}

// Names the failing combination in a trace. Gains print as 64-bit two's complement, so
// -0x100000000 shows as FFFFFFFF00000000; the text is cut off if it would exceed the buffer.
std::string Describe(const Member& m, size_t sourceStride, size_t destinationStride, uint32_t frames)
{
    char text[160];
    std::snprintf(text, sizeof text, "%08X->%08X add=%d gain=%d/%llX strides %zu/%zu frames %u", m.source,
                  m.destination, m.add, m.withGain, static_cast<unsigned long long>(m.gain), sourceStride,
                  destinationStride, frames);
    return text;
}

} // namespace

// Every member of the family, over odd frame counts and several strides (packed, the engine's
// interleaved frames, and unaligned ones), against the reference. Bytes between the samples
// must stay untouched.
TEST(SampleConverters, EveryMemberMatchesReference)
{
    // As multiples of 1.0: 0, 0.5, -1, 1.5, about 0.07, nearly -2147483648, and 64. The last two
    // make products overflow the sample range, which exercises the wrapping.
    const int64_t gains[] = {0,
                             0x80000000LL,
                             -0x100000000LL,
                             0x180000000LL,
                             0x0000000012345678LL,
                             -0x7FFFFFFFFFFFFFFFLL,
                             0x4000000000LL};
    const uint32_t frameCounts[] = {1, 7, 33};
    std::mt19937 random(1234);
    for (SampleFormatCode source : kAllCodes)
    {
        for (SampleFormatCode destination : kAllCodes)
        {
            for (bool add : {false, true})
            {
                // The first member has no gain and the others take one each, giving eight members
                // for every pair of formats and each of writing and adding.
                std::vector<Member> members = {{source, destination, add, false, 0}};
                for (int64_t gain : gains)
                {
                    members.push_back({source, destination, add, true, gain});
                }
                for (const Member& m : members)
                {
                    const size_t sourceBytes = BytesPerSample(source);
                    const size_t destinationBytes = BytesPerSample(destination);
                    // For a three-byte source the strides are 3, 12 and 10; for a three-byte
                    // destination they are 3, 24 and 6.
                    for (size_t sourceStride : {sourceBytes, sourceBytes * 4, sourceBytes * 3 + 1})
                    {
                        for (size_t destinationStride :
                             {destinationBytes, destinationBytes * 8, destinationBytes + 3})
                        {
                            for (uint32_t frames : frameCounts)
                            {
                                SCOPED_TRACE(Describe(m, sourceStride, destinationStride, frames));
                                std::vector<uint8_t> src(sourceStride * frames + 8);
                                // Eight spare bytes follow the last frame. They are filled at
                                // random like the rest and compared with it, so a converter that
                                // writes past its last frame into them changes the result.
                                std::vector<uint8_t> dst(destinationStride * frames + 8);
                                for (auto& b : src)
                                {
                                    b = uint8_t(random());
                                }
                                for (auto& b : dst)
                                {
                                    b = uint8_t(random());
                                }
                                // Copied before either side runs, so adding starts from the same
                                // samples and the bytes between samples have a known value to
                                // keep.
                                std::vector<uint8_t> expected = dst;
                                ReferenceConvert(m, src.data(), sourceStride, expected.data(),
                                                 destinationStride, frames);
                                NTSTATUS result;
                                if (m.withGain)
                                {
                                    result = SelectGainConverter(source, destination, add)(
                                        src.data(), ULONG(sourceStride), dst.data(), ULONG(destinationStride),
                                        frames, m.gain);
                                }
                                else
                                {
                                    result = SelectConverter(source, destination,
                                                             add)(src.data(), ULONG(sourceStride), dst.data(),
                                                                  ULONG(destinationStride), frames);
                                }
                                // Converters report a status, and 0 is success.
                                EXPECT_EQ(0, result);
                                // Compares the whole buffer, gaps and tail included, and ends the
                                // test at the first mismatch instead of repeating the failure for
                                // thousands of combinations.
                                ASSERT_EQ(expected, dst);
                            }
                        }
                    }
                }
            }
        }
    }
}

// Every kernel set the processor runs against the scalar members, bit for bit: every pair of
// layouts, writing and adding, over frame counts around the kernels' steps (eight samples, and
// the windows of one masked store), strides that are packed, interleaved, odd and wide, buffers
// at every alignment within a word, and without gain or with each of the gains in turn. Extreme
// values make the sums and products wrap; bytes between the samples must stay untouched.
class VectorKernels : public ::testing::TestWithParam<ConverterKernels>
{
};

// Runs once per kernel set. Scalar output is the expected value here; the reference test above
// reaches the converters through the selectors, which hand out the widest set, so this comparison
// is what ties the other sets to it.
TEST_P(VectorKernels, MatchTheScalarMembers)
{
    const ConverterKernels kernels = GetParam();
    // Asked first, because running a set that the processor lacks would fault on an unsupported
    // instruction.
    if (!ConverterKernelsAvailable(kernels))
    {
        GTEST_SKIP() << "the processor lacks this kernel set";
    }
    // The alternate marked code is not repeated here; EveryMemberMatchesReference runs it in both
    // positions.
    constexpr SampleFormatCode kCodes[] = {kSampleFormatLe16, kSampleFormatLe24, kSampleFormatLe32,
                                           kSampleFormatBe16, kSampleFormatBe24, kSampleFormatMarked24};
    // 0: no gain.
    const int64_t gains[] = {0,
                             0x100000000LL,
                             0x80000000LL,
                             -0x100000000LL,
                             0x17FFFFFFFLL,
                             -0x7FFFFFFFFFFFFFFFLL,
                             0x0000000012345678LL};
    // Zero frames must write nothing. The rest fall on or beside a multiple of eight, so both
    // whole steps and leftovers occur: 71 is eight steps and 7 samples.
    const uint32_t frameCounts[] = {0, 1, 8, 9, 16, 17, 25, 64, 71};
    struct Strides
    {
        size_t source;      // 0: the source's sample size
        size_t destination; // 0: the destination's sample size
    };
    // Interleaved frames of 2 to 16 channels on either side, strides just inside and outside
    // the windows of a 64-byte store, strides whose 64-byte windows overlap (3 and 7 three-byte
    // channels), and odd ones.
    const Strides strides[] = {{0, 0},  {4, 0},  {0, 4},   {0, 6},  {0, 9},   {0, 12}, {0, 24},
                               {0, 48}, {0, 61}, {0, 62},  {8, 12}, {12, 24}, {24, 6}, {31, 12},
                               {0, 5},  {7, 13}, {64, 24}, {3, 21}, {16, 3},  {0, 21}};
    std::mt19937 random(99);
    size_t caseIndex = 0;
    for (SampleFormatCode source : kCodes)
    {
        for (SampleFormatCode destination : kCodes)
        {
            const size_t sourceBytes = BytesPerSample(source);
            const size_t destinationBytes = BytesPerSample(destination);
            for (bool add : {false, true})
            {
                for (const Strides& st : strides)
                {
                    const size_t sourceStride = st.source == 0 ? sourceBytes : st.source;
                    const size_t destinationStride =
                        st.destination == 0 ? destinationBytes : st.destination;
                    // The fixed strides do not fit every format: {16, 3} would make four-byte
                    // destination samples overlap. Such pairs are skipped before caseIndex moves,
                    // so they use up no gain.
                    if (sourceStride < sourceBytes || destinationStride < destinationBytes)
                    {
                        continue;
                    }
                    for (uint32_t frames : frameCounts)
                    {
                        // Each case takes the next gain rather than running all seven. Nine frame
                        // counts per stride against seven gains move a given frame count on by two
                        // gains from one stride to the next, so over seven strides it meets every
                        // gain once.
                        const int64_t gain = gains[caseIndex++ % std::size(gains)];
                        const Member m = {source, destination, add, gain != 0, gain};
                        // The same offset of 0 to 3 bytes shifts source and destination. The bytes
                        // in front of the first destination sample are compared too, so a write
                        // before the start is noticed.
                        const size_t offset = random() % 4;
                        SCOPED_TRACE(Describe(m, sourceStride, destinationStride, frames) + " kernels " +
                                     std::to_string(static_cast<int>(kernels)) + " offset " +
                                     std::to_string(offset));
                        // Sized to the last sample's end: a kernel reading or writing past it
                        // shows under the address sanitizer.
                        const size_t sourceSize =
                            frames == 0 ? 0 : sourceStride * (frames - 1) + sourceBytes;
                        const size_t destinationSize =
                            frames == 0 ? 0 : destinationStride * (frames - 1) + destinationBytes;
                        std::vector<uint8_t> src(offset + sourceSize);
                        std::vector<uint8_t> dst(offset + destinationSize);
                        for (size_t i = 0; i < src.size(); ++i)
                        {
                            // Runs of extreme bytes among random ones.
                            src[i] =
                                (i / 5) % 3 == 0 ? uint8_t(i % 2 == 0 ? 0xFF : 0x80) : uint8_t(random());
                        }
                        for (auto& b : dst)
                        {
                            b = uint8_t(random());
                        }
                        std::vector<uint8_t> expected = dst;
                        // Runs one kernel set on the shared source into the given buffer. Since
                        // only the set and the buffer differ between the two calls, any difference
                        // in the output comes from the kernels.
                        const auto run = [&](ConverterKernels set, std::vector<uint8_t>& out) {
                            if (m.withGain)
                            {
                                SelectGainConverterFor(set, source, destination, add)(
                                    src.data() + offset, ULONG(sourceStride), out.data() + offset,
                                    ULONG(destinationStride), frames, m.gain);
                            }
                            else
                            {
                                SelectConverterFor(set, source, destination, add)(
                                    src.data() + offset, ULONG(sourceStride), out.data() + offset,
                                    ULONG(destinationStride), frames);
                            }
                        };
                        run(ConverterKernels::kScalar, expected);
                        run(kernels, dst);
                        ASSERT_EQ(expected, dst);
                    }
                }
            }
        }
    }
}

// The scalar set is left out because it supplies the expected output.
INSTANTIATE_TEST_SUITE_P(Sets, VectorKernels, ::testing::Values(ConverterKernels::kAvx2, ConverterKernels::kAvx512),
                         [](const ::testing::TestParamInfo<ConverterKernels>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, so each set gets a short name.
                             return info.param == ConverterKernels::kAvx2 ? "Avx2" : "Avx512";
                         });

// The selectors hand out the widest set the processor runs.
TEST(SampleConverters, SelectorsHandOutTheWidestSet)
{
    // The loop goes from narrow to wide, so the last available set wins; scalar remains when the
    // processor has neither.
    ConverterKernels widest = ConverterKernels::kScalar;
    for (ConverterKernels kernels : {ConverterKernels::kAvx2, ConverterKernels::kAvx512})
    {
        if (ConverterKernelsAvailable(kernels))
        {
            widest = kernels;
        }
    }
    EXPECT_TRUE(ConverterKernelsAvailable(ConverterKernels::kScalar));
    // Compares function pointers, so the selector must return the very same routine and not just
    // one with equal results.
    EXPECT_EQ(SelectConverterFor(widest, kSampleFormatLe16, kSampleFormatBe24, true),
              SelectConverter(kSampleFormatLe16, kSampleFormatBe24, true));
    EXPECT_EQ(SelectGainConverterFor(widest, kSampleFormatLe32, kSampleFormatLe24, false),
              SelectGainConverter(kSampleFormatLe32, kSampleFormatLe24, false));
}

// Single samples whose bytes the formats pin down.
TEST(SampleConverters, ConvertsKnownSamples)
{
    // One sample with its bytes before and after. destinationBytes matter even when writing,
    // because they show whether old bytes or an old marker leak into the result.
    struct Case
    {
        const char* name;
        SampleFormatCode source;
        std::vector<uint8_t> sourceBytes;
        SampleFormatCode destination;
        std::vector<uint8_t> destinationBytes;
        bool add;
        bool withGain;
        int64_t gain;
        std::vector<uint8_t> expected;
    };
    // The marker cases differ in one detail at a time. Adding big-endian 16-bit {0x00, 0x01} to
    // {0x11, 0, 0, 5} is 0x00010000 + 0x00000500 = 0x00010500 and keeps 0x11. Reaching the same
    // sum from {0x00, 0x02} at gain 0.5 stores 0x40 instead. In the last case 0x10000000 times -1
    // is 0xF0000000, and adding 0x01000000 gives 0xF1000000.
    const Case cases[] = {
        {"16-bit add wraps",
         kSampleFormatLe16,
         {0xFF, 0x7F},
         kSampleFormatLe16,
         {0x01, 0x00},
         true,
         false,
         0,
         {0x00, 0x80}},
        {"24 to 16 truncates max",
         kSampleFormatLe24,
         {0xFF, 0xFF, 0x7F},
         kSampleFormatLe16,
         {0xAA, 0xAA},
         false,
         false,
         0,
         {0xFF, 0x7F}},
        {"24 to 16 truncates low",
         kSampleFormatLe24,
         {0xFF, 0x00, 0x00},
         kSampleFormatLe16,
         {0xAA, 0xAA},
         false,
         false,
         0,
         {0x00, 0x00}},
        {"16 to 32 left-aligns",
         kSampleFormatLe16,
         {0x34, 0x12},
         kSampleFormatLe32,
         {0, 0, 0, 0},
         false,
         false,
         0,
         {0x00, 0x00, 0x34, 0x12}},
        {"half of 3 rounds up",
         kSampleFormatLe32,
         {3, 0, 0, 0},
         kSampleFormatLe32,
         {9, 9, 9, 9},
         false,
         true,
         0x80000000LL,
         {2, 0, 0, 0}},
        {"half of -3 rounds up",
         kSampleFormatLe32,
         {0xFD, 0xFF, 0xFF, 0xFF},
         kSampleFormatLe32,
         {9, 9, 9, 9},
         false,
         true,
         0x80000000LL,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"16 into marked container",
         kSampleFormatLe16,
         {0xFF, 0xFF},
         kSampleFormatMarked24,
         {0, 0, 0, 0},
         false,
         false,
         0,
         {0x40, 0xFF, 0xFF, 0x00}},
        {"marker 0 reads like 0x40",
         kSampleFormatMarked24,
         {0x00, 0x12, 0x34, 0x56},
         kSampleFormatLe32,
         {0, 0, 0, 0},
         false,
         false,
         0,
         {0x00, 0x56, 0x34, 0x12}},
        {"marked copy keeps source marker",
         kSampleFormatMarked24Alt,
         {0x07, 1, 2, 3},
         kSampleFormatMarked24,
         {0, 0, 0, 0},
         false,
         false,
         0,
         {0x07, 1, 2, 3}},
        {"marked add sets marker",
         kSampleFormatMarked24,
         {0x07, 0, 0, 1},
         kSampleFormatMarked24,
         {0x00, 0, 0, 1},
         true,
         false,
         0,
         {0x40, 0, 0, 2}},
        {"big-endian 16 add keeps marker",
         kSampleFormatBe16,
         {0x00, 0x01},
         kSampleFormatMarked24,
         {0x11, 0, 0, 5},
         true,
         false,
         0,
         {0x11, 0, 1, 5}},
        {"big-endian 24 add keeps marker",
         kSampleFormatBe24,
         {0, 0, 1},
         kSampleFormatMarked24Alt,
         {0x00, 0, 0, 5},
         true,
         false,
         0,
         {0x00, 0, 0, 6}},
        {"gain add into marked sets marker",
         kSampleFormatBe16,
         {0x00, 0x02},
         kSampleFormatMarked24,
         {0x00, 0, 0, 5},
         true,
         true,
         0x80000000LL,
         {0x40, 0, 1, 5}},
        {"gain 0 add changes nothing",
         kSampleFormatLe24,
         {1, 2, 3},
         kSampleFormatMarked24,
         {0x00, 1, 2, 3},
         true,
         true,
         0,
         {0x00, 1, 2, 3}},
        {"gain 0 write clears marker too",
         kSampleFormatLe24,
         {1, 2, 3},
         kSampleFormatMarked24,
         {0x40, 1, 2, 3},
         false,
         true,
         0,
         {0, 0, 0, 0}},
        {"gain add 24 LE into marked",
         kSampleFormatLe24,
         {0x00, 0x00, 0x10},
         kSampleFormatMarked24,
         {0x00, 0x01, 0, 0},
         true,
         true,
         -0x100000000LL,
         {0x40, 0xF1, 0x00, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dst = c.destinationBytes;
        if (c.withGain)
        {
            // Strides of 0 are fine for a single frame, since no second sample is ever addressed.
            SelectGainConverter(c.source, c.destination, c.add)(c.sourceBytes.data(), 0, dst.data(), 0, 1,
                                                                c.gain);
        }
        else
        {
            SelectConverter(c.source, c.destination, c.add)(c.sourceBytes.data(), 0, dst.data(), 0, 1);
        }
        EXPECT_EQ(c.expected, dst);
    }
}

// The largest magnitude, unsigned, with negatives complemented; each format read as it is
// stored, the alternate marked code exactly like the other.
TEST(SampleConverters, PeakRoutinesMatchReference)
{
    std::mt19937 random(99);
    for (SampleFormatCode code : kAllCodes)
    {
        SCOPED_TRACE(code);
        const size_t bytes = BytesPerSample(code);
        for (size_t stride : {bytes, bytes * 8 + 1})
        {
            const uint32_t frames = 29;
            std::vector<uint8_t> samples(stride * frames);
            for (auto& b : samples)
            {
                // Bytes below 64 also keep each decoded value positive and at most 0x3F3F3F3F.
                b = uint8_t(random() % 64); // small values: the start peak matters too
            }
            // From 0 the samples decide the peak. 0x3FFFFFFF is above anything they can reach, so
            // it must come back unchanged.
            for (ULONG start : {0u, 0x3FFFFFFFu})
            {
                ULONG expected = start;
                for (uint32_t k = 0; k < frames; ++k)
                {
                    const uint32_t v = ReferenceDecode(code, &samples[k * stride]);
                    // Complementing instead of negating keeps the most negative value in range:
                    // 0x80000000 becomes 0x7FFFFFFF, while -1 becomes 0.
                    const uint32_t magnitude = int32_t(v) < 0 ? ~v : v;
                    expected = std::max<ULONG>(expected, magnitude);
                }
                // The peak is both input and output: the routine raises it when a sample is larger
                // and otherwise leaves it, so a running peak can span several calls.
                ULONG peak = start;
                SelectPeakRoutine(code)(samples.data(), ULONG(stride), frames, &peak);
                EXPECT_EQ(expected, peak);
            }
        }
    }

    // Covers the negatives that the loop above never produces. As 16-bit, -1 decodes to 0xFFFF0000
    // and complements to 0x0000FFFF, which stays below the 0x00050000 of the sample 5.
    const int16_t mixed[] = {-1, 5};
    ULONG peak = 0;
    SelectPeakRoutine(kSampleFormatLe16)(mixed, 2, 2, &peak);
    EXPECT_EQ(0x00050000u, peak);
    const int16_t most = -32768;
    peak = 0;
    SelectPeakRoutine(kSampleFormatLe16)(&most, 2, 1, &peak);
    EXPECT_EQ(0x7FFFFFFFu, peak);
}

// A suite of its own, since googletest allows one fixture class per suite and the SampleConverters
// tests use plain TEST.
class SampleConvertersTest : public PoolCheckedTest
{
};

// A code outside the seven is a broken invariant wherever it reaches a selector.
TEST_F(SampleConvertersTest, UnknownCodeHaltsTheSystem)
{
    const SampleFormatCode unknown[] = {0, 0x80000000, 0x80000004, 0xC0000000, 0x40000001, 0xC2000003};
    // Bug checks surface as a C++ exception in these tests. If the selector returns normally,
    // ADD_FAILURE records it; otherwise the code and its all-zero parameters are checked.
    auto expectHalt = [](auto&& select) {
        try
        {
            select();
            ADD_FAILURE() << "no bug check";
        }
        catch (const sim::BugCheck& halt)
        {
            EXPECT_EQ(0xDEADDEADu, halt.Code);
            for (ULONG_PTR parameter : halt.Parameters)
            {
                EXPECT_EQ(0u, parameter);
            }
        }
    };
    for (SampleFormatCode code : unknown)
    {
        SCOPED_TRACE(code);
        // The unknown code is tried as source and as destination, each time beside a valid one, so
        // it alone must cause the halt. The halt has to come from the selection itself, because no
        // converter is called.
        expectHalt([&] { SelectConverter(code, kSampleFormatLe32, false); });
        expectHalt([&] { SelectConverter(kSampleFormatLe32, code, true); });
        expectHalt([&] { SelectGainConverter(code, kSampleFormatLe16, true); });
        expectHalt([&] { SelectGainConverter(kSampleFormatLe16, code, false); });
        expectHalt([&] { SelectPeakRoutine(code); });
    }
}
