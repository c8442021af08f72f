#include "streamdriver/hardware/SampleConverters.h"

#include "kernel/ntddk.h"

#include <array>
#include <bit>
#include <cstring>
// GCC 12 takes the undefined pass-through vectors of its own AVX-512 intrinsics for uninitialised
// reads once they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <utility>

static_assert(std::endian::native == std::endian::little, "the codecs load little-endian words");

namespace
{

inline ULONG Load16(const UCHAR* p)
{
    USHORT x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline ULONG Load32(const UCHAR* p)
{
    ULONG x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline void Store16(UCHAR* p, ULONG x)
{
    const USHORT y = static_cast<USHORT>(x);
    std::memcpy(p, &y, sizeof y);
}

inline void Store32(UCHAR* p, ULONG x)
{
    std::memcpy(p, &x, sizeof x);
}

// Decode gives the left-aligned value as an unsigned word (arithmetic on it wraps);
// Encode stores it by truncation.
template <SampleLayout L> struct Codec;

template <> struct Codec<kLayoutLe16>
{
    static constexpr ULONG kBytes = 2;
    static ULONG Decode(const UCHAR* p) { return Load16(p) << 16; }
    static void Encode(UCHAR* p, ULONG v) { Store16(p, v >> 16); }
};

template <> struct Codec<kLayoutLe24>
{
    static constexpr ULONG kBytes = 3;
    static ULONG Decode(const UCHAR* p) { return (Load16(p) << 8) | (static_cast<ULONG>(p[2]) << 24); }
    static void Encode(UCHAR* p, ULONG v)
    {
        Store16(p, v >> 8);
        p[2] = static_cast<UCHAR>(v >> 24);
    }
};

template <> struct Codec<kLayoutLe32>
{
    static constexpr ULONG kBytes = 4;
    static ULONG Decode(const UCHAR* p) { return Load32(p); }
    static void Encode(UCHAR* p, ULONG v) { Store32(p, v); }
};

template <> struct Codec<kLayoutBe16>
{
    static constexpr ULONG kBytes = 2;
    static ULONG Decode(const UCHAR* p)
    {
        return static_cast<ULONG>(__builtin_bswap16(static_cast<USHORT>(Load16(p)))) << 16;
    }
    static void Encode(UCHAR* p, ULONG v) { Store16(p, __builtin_bswap16(static_cast<USHORT>(v >> 16))); }
};

template <> struct Codec<kLayoutBe24>
{
    static constexpr ULONG kBytes = 3;
    static ULONG Decode(const UCHAR* p)
    {
        return (static_cast<ULONG>(__builtin_bswap16(static_cast<USHORT>(Load16(p)))) << 16) |
               (static_cast<ULONG>(p[2]) << 8);
    }
    static void Encode(UCHAR* p, ULONG v)
    {
        Store16(p, __builtin_bswap16(static_cast<USHORT>(v >> 16)));
        p[2] = static_cast<UCHAR>(v >> 8);
    }
};

template <> struct Codec<kLayoutMarked24>
{
    static constexpr ULONG kBytes = 4;
    // Bytes 1 to 3 most significant first; the marker in byte 0 falls off the shift.
    static ULONG Decode(const UCHAR* p) { return __builtin_bswap32(Load32(p)) << 8; }
    static void Encode(UCHAR* p, ULONG v) { Store32(p, (__builtin_bswap32(v) << 8) | kMarked24Marker); }
    // Bytes 1 to 3 only; the destination's marker stays as it was.
    static void EncodeKeepingMarker(UCHAR* p, ULONG v)
    {
        p[1] = static_cast<UCHAR>(v >> 24);
        p[2] = static_cast<UCHAR>(v >> 16);
        p[3] = static_cast<UCHAR>(v >> 8);
    }
};

// The product v x gain rounded to the nearest integer, halves up, modulo 2^32. The 64-bit
// product is formed unsigned so a gain far above unity wraps instead of overflowing.
inline ULONG ApplyGain(ULONG v, LONGLONG gain)
{
    const ULONGLONG p =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<LONG>(v))) * static_cast<ULONGLONG>(gain);
    return static_cast<ULONG>((p >> 32) + ((p >> 31) & 1));
}

// Adding 16- or 24-bit big-endian samples into a marked container keeps its marker.
template <SampleLayout S, SampleLayout D, bool Add>
constexpr bool kKeepsMarker = Add&& D == kLayoutMarked24 && (S == kLayoutBe16 || S == kLayoutBe24);

// Reads a sample; with Wide, a 3-byte sample is read with one 4-byte load, which the caller
// allows only while a further sample follows in the same buffer.
template <SampleLayout L, bool Wide> inline ULONG Read(const UCHAR* p)
{
    if constexpr (Wide && L == kLayoutLe24)
    {
        return Load32(p) << 8;
    }
    else if constexpr (Wide && L == kLayoutBe24)
    {
        return __builtin_bswap32(Load32(p)) & 0xFFFFFF00;
    }
    else
    {
        return Codec<L>::Decode(p);
    }
}

// One frame of a member: decode, scale, add, encode. Value gives the sample to store from
// the source and the destination's current value (used only when adding).
template <SampleLayout S, SampleLayout D, bool Add> struct PlainStep
{
    static constexpr SampleLayout kDestination = D;

    template <bool SourceWide> ULONG Value(const UCHAR* s, ULONG destinationValue) const
    {
        const ULONG v = Read<S, SourceWide>(s);
        return Add ? v + destinationValue : v;
    }

    template <bool SourceWide, bool DestinationWide> void Run(const UCHAR* s, UCHAR* d) const
    {
        if constexpr (S == kLayoutMarked24 && D == kLayoutMarked24 && !Add)
        {
            // The one member that copies the marker byte from the source.
            Store32(d, Load32(s));
        }
        else
        {
            const ULONG v = Value<SourceWide>(s, Add ? Read<D, DestinationWide>(d) : 0);
            if constexpr (kKeepsMarker<S, D, Add>)
            {
                Codec<D>::EncodeKeepingMarker(d, v);
            }
            else
            {
                Codec<D>::Encode(d, v);
            }
        }
    }
};

template <SampleLayout S, SampleLayout D, bool Add> struct GainStep
{
    static constexpr SampleLayout kDestination = D;

    LONGLONG gain;

    template <bool SourceWide> ULONG Value(const UCHAR* s, ULONG destinationValue) const
    {
        const ULONG v = ApplyGain(Read<S, SourceWide>(s), gain);
        return Add ? v + destinationValue : v;
    }

    template <bool SourceWide, bool DestinationWide> void Run(const UCHAR* s, UCHAR* d) const
    {
        Codec<D>::Encode(d, Value<SourceWide>(s, Add ? Read<D, DestinationWide>(d) : 0));
    }
};

// Four packed 3-byte samples are three 32-bit words. Values are left-aligned; a big-endian
// sample is packed as the little-endian one of its byte-swapped value (the same map both ways).
template <SampleLayout D> inline ULONG LittleEndianOrder(ULONG v)
{
    return D == kLayoutBe24 ? __builtin_bswap32(v) << 8 : v;
}

template <SampleLayout D> inline void StorePacked24(UCHAR* p, const ULONG (&values)[4])
{
    const ULONG x0 = LittleEndianOrder<D>(values[0]);
    const ULONG x1 = LittleEndianOrder<D>(values[1]);
    const ULONG x2 = LittleEndianOrder<D>(values[2]);
    const ULONG x3 = LittleEndianOrder<D>(values[3]);
    Store32(p, (x0 >> 8) | ((x1 << 16) & 0xFF000000));
    Store32(p + 4, (x1 >> 16) | ((x2 << 8) & 0xFFFF0000));
    Store32(p + 8, (x2 >> 24) | (x3 & 0xFFFFFF00));
}

template <SampleLayout D> inline void LoadPacked24(const UCHAR* p, ULONG (&values)[4])
{
    const ULONG w0 = Load32(p);
    const ULONG w1 = Load32(p + 4);
    const ULONG w2 = Load32(p + 8);
    values[0] = LittleEndianOrder<D>(w0 << 8);
    values[1] = LittleEndianOrder<D>(((w0 >> 16) & 0xFF00) | (w1 << 16));
    values[2] = LittleEndianOrder<D>(((w1 >> 8) & 0xFFFF00) | (w2 << 24));
    values[3] = LittleEndianOrder<D>(w2 & 0xFFFFFF00);
}

// Vector kernels, chosen at run time as a set: with AVX2, eight samples per step, adds into packed
// 3-byte samples, where the scalar loop spends most of its time taking the destination apart and
// putting it back, and a general kernel for gains and byte-reordering layouts at any strides and
// for stores of 2- and 3-byte samples into interleaved frames; with AVX-512 besides, byte-masked
// stores of 2- and 3-byte samples into interleaved frames. The scalar members stay the reference
// the kernels are tested against.

// The widest set the processor runs; each set needs the instructions of the ones below it.
ConverterKernels WidestKernels()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") == 0)
    {
        return ConverterKernels::kScalar;
    }
    if (__builtin_cpu_supports("avx512f") == 0 || __builtin_cpu_supports("avx512bw") == 0 ||
        __builtin_cpu_supports("avx512vl") == 0 || __builtin_cpu_supports("avx512vbmi") == 0 ||
        __builtin_cpu_supports("avx512vbmi2") == 0)
    {
        return ConverterKernels::kAvx2;
    }
    return ConverterKernels::kAvx512;
}

const ConverterKernels g_WidestKernels = WidestKernels();

// pshufb masks that turn the four bytes at a sample's start into its left-aligned value.
template <SampleLayout L> constexpr std::array<char, 4> kDecodeBytes = {};
template <> constexpr std::array<char, 4> kDecodeBytes<kLayoutLe16> = {-128, -128, 0, 1};
template <> constexpr std::array<char, 4> kDecodeBytes<kLayoutLe24> = {-128, 0, 1, 2};
template <> constexpr std::array<char, 4> kDecodeBytes<kLayoutLe32> = {0, 1, 2, 3};
template <> constexpr std::array<char, 4> kDecodeBytes<kLayoutBe16> = {-128, -128, 1, 0};
template <> constexpr std::array<char, 4> kDecodeBytes<kLayoutBe24> = {-128, 2, 1, 0};
template <> constexpr std::array<char, 4> kDecodeBytes<kLayoutMarked24> = {-128, 3, 2, 1};

// pshufb masks that turn a left-aligned value into the bytes a sample stores, from its start
// (a marked sample's marker byte left 0).
template <SampleLayout L> constexpr std::array<char, 4> kEncodeBytes = {};
template <> constexpr std::array<char, 4> kEncodeBytes<kLayoutLe16> = {2, 3, -128, -128};
template <> constexpr std::array<char, 4> kEncodeBytes<kLayoutLe24> = {1, 2, 3, -128};
template <> constexpr std::array<char, 4> kEncodeBytes<kLayoutLe32> = {0, 1, 2, 3};
template <> constexpr std::array<char, 4> kEncodeBytes<kLayoutBe16> = {3, 2, -128, -128};
template <> constexpr std::array<char, 4> kEncodeBytes<kLayoutBe24> = {3, 2, 1, -128};
template <> constexpr std::array<char, 4> kEncodeBytes<kLayoutMarked24> = {-128, 3, 2, 1};

template <const std::array<char, 4>& B> __attribute__((target("avx2"))) inline __m256i LaneMask()
{
    auto at = [](int i, int j) { return static_cast<char>(B[j] < 0 ? -128 : B[j] + 4 * i); };
    return _mm256_setr_epi8(at(0, 0), at(0, 1), at(0, 2), at(0, 3), at(1, 0), at(1, 1), at(1, 2), at(1, 3),
                            at(2, 0), at(2, 1), at(2, 2), at(2, 3), at(3, 0), at(3, 1), at(3, 2), at(3, 3),
                            at(0, 0), at(0, 1), at(0, 2), at(0, 3), at(1, 0), at(1, 1), at(1, 2), at(1, 3),
                            at(2, 0), at(2, 1), at(2, 2), at(2, 3), at(3, 0), at(3, 1), at(3, 2), at(3, 3));
}

// Four packed samples to four left-aligned values: the low lane holds bytes 0-15 of the eight
// samples, the high lane bytes 8-23.
template <SampleLayout D> __attribute__((target("avx2"))) inline __m256i UnpackMask()
{
    constexpr bool be = D == kLayoutBe24;
    auto at = [](int lane, int i, int j) {
        return static_cast<char>(j == 0 ? -128 : 4 * lane + (be ? 3 * i + 3 - j : 3 * i + j - 1));
    };
    return _mm256_setr_epi8(at(0, 0, 0), at(0, 0, 1), at(0, 0, 2), at(0, 0, 3), at(0, 1, 0), at(0, 1, 1),
                            at(0, 1, 2), at(0, 1, 3), at(0, 2, 0), at(0, 2, 1), at(0, 2, 2), at(0, 2, 3),
                            at(0, 3, 0), at(0, 3, 1), at(0, 3, 2), at(0, 3, 3), at(1, 0, 0), at(1, 0, 1),
                            at(1, 0, 2), at(1, 0, 3), at(1, 1, 0), at(1, 1, 1), at(1, 1, 2), at(1, 1, 3),
                            at(1, 2, 0), at(1, 2, 1), at(1, 2, 2), at(1, 2, 3), at(1, 3, 0), at(1, 3, 1),
                            at(1, 3, 2), at(1, 3, 3));
}

// Per lane, four values back to twelve packed bytes (the lane's top four bytes cleared).
template <SampleLayout D> __attribute__((target("avx2"))) inline __m256i PackMask()
{
    constexpr bool be = D == kLayoutBe24;
    // Packed byte k = 3i + j comes from value i's byte j + 1 (little-endian) or 3 - j (big-endian).
    auto at = [](int k) {
        if (k >= 12)
        {
            return static_cast<char>(-128);
        }
        const int i = k / 3;
        const int j = k % 3;
        return static_cast<char>(4 * i + (be ? 3 - j : j + 1));
    };
    return _mm256_setr_epi8(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10),
                            at(11), at(12), at(13), at(14), at(15), at(0), at(1), at(2), at(3), at(4), at(5),
                            at(6), at(7), at(8), at(9), at(10), at(11), at(12), at(13), at(14), at(15));
}

__attribute__((target("avx2"))) inline __m256i Broadcast32(const UCHAR* p)
{
    return _mm256_set1_epi32(static_cast<int>(Load32(p)));
}

// The four bytes at each of eight samples k bytes apart: eight broadcast loads blended together
// (a hardware gather, or inserting lane by lane, is slower on many processors).
__attribute__((target("avx2"))) inline __m256i Gather8(const UCHAR* p, SIZE_T k)
{
    const __m256i v01 = _mm256_blend_epi32(Broadcast32(p), Broadcast32(p + k), 0x02);
    const __m256i v23 = _mm256_blend_epi32(Broadcast32(p + 2 * k), Broadcast32(p + 3 * k), 0x08);
    const __m256i v45 = _mm256_blend_epi32(Broadcast32(p + 4 * k), Broadcast32(p + 5 * k), 0x20);
    const __m256i v67 = _mm256_blend_epi32(Broadcast32(p + 6 * k), Broadcast32(p + 7 * k), 0x80);
    return _mm256_blend_epi32(_mm256_blend_epi32(v01, v23, 0x0C), _mm256_blend_epi32(v45, v67, 0xC0), 0xF0);
}

// The four bytes at the start of each of eight samples of Bytes bytes, stride apart; packed 2- and
// 3-byte samples come in one or two loads instead of eight, each lane holding the sample's own
// bytes and zeros.
template <ULONG Bytes> __attribute__((target("avx2"))) inline __m256i Load8(const UCHAR* p, SIZE_T stride)
{
    if (stride == 4)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    if constexpr (Bytes == 2)
    {
        if (stride == 2)
        {
            return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        }
    }
    if constexpr (Bytes == 3)
    {
        if (stride == 3)
        {
            // Bytes 0-15 in the low lane, 8-23 in the high one: samples 4 to 7 start at 4 in it.
            auto at = [](int lane, int i, int j) {
                return static_cast<char>(j == 3 ? -128 : 4 * lane + 3 * i + j);
            };
            const __m256i spread = _mm256_setr_epi8(
                at(0, 0, 0), at(0, 0, 1), at(0, 0, 2), at(0, 0, 3), at(0, 1, 0), at(0, 1, 1), at(0, 1, 2),
                at(0, 1, 3), at(0, 2, 0), at(0, 2, 1), at(0, 2, 2), at(0, 2, 3), at(0, 3, 0), at(0, 3, 1),
                at(0, 3, 2), at(0, 3, 3), at(1, 0, 0), at(1, 0, 1), at(1, 0, 2), at(1, 0, 3), at(1, 1, 0),
                at(1, 1, 1), at(1, 1, 2), at(1, 1, 3), at(1, 2, 0), at(1, 2, 1), at(1, 2, 2), at(1, 2, 3),
                at(1, 3, 0), at(1, 3, 1), at(1, 3, 2), at(1, 3, 3));
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
            return _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
        }
    }
    return Gather8(p, stride);
}

// ApplyGain on eight lanes: the low 64 bits of sign-extended v x gain, rounded to its top half.
__attribute__((target("avx2"))) inline __m256i ApplyGain8(__m256i v, __m256i gainLow, __m256i gainHigh)
{
    // v x gainLow as unsigned 64-bit products, even and odd lanes apart.
    const __m256i evenProduct = _mm256_mul_epu32(v, gainLow);
    const __m256i oddProduct = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), gainLow);
    // Top and bottom halves of the products back in their lanes.
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(evenProduct, 32), oddProduct, 0xAA);
    const __m256i low = _mm256_blend_epi32(evenProduct, _mm256_slli_epi64(oddProduct, 32), 0xAA);
    // The top half of the full product also takes v x gainHigh and, for a negative v, minus gainLow.
    __m256i top = _mm256_add_epi32(high, _mm256_mullo_epi32(v, gainHigh));
    top = _mm256_sub_epi32(top, _mm256_and_si256(_mm256_srai_epi32(v, 31), gainLow));
    return _mm256_add_epi32(top, _mm256_srli_epi32(low, 31));
}

// Writes or adds `blocks` x 8 samples into packed 3-byte samples at dst. Every source sample read is
// followed by another in the same buffer (the caller keeps the last frame), so four-byte loads at
// each sample's start stay inside it.
template <SampleLayout S, SampleLayout D, bool Add, bool WithGain>
__attribute__((target("avx2"))) void IntoPacked24(const UCHAR* src, SIZE_T sourceStride, UCHAR* dst,
                                                  SIZE_T blocks, LONGLONG gain)
{
    const __m256i decode = LaneMask<kDecodeBytes<S>>();
    const __m256i pack = PackMask<D>();
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
    const __m256i gainLow = _mm256_set1_epi32(static_cast<int>(static_cast<ULONG>(gain)));
    const __m256i gainHigh =
        _mm256_set1_epi32(static_cast<int>(static_cast<ULONG>(static_cast<ULONGLONG>(gain) >> 32)));
    for (SIZE_T b = 0; b < blocks; ++b)
    {
        __m256i v = _mm256_shuffle_epi8(Load8<Codec<S>::kBytes>(src, sourceStride), decode);
        if constexpr (WithGain)
        {
            v = ApplyGain8(v, gainLow, gainHigh);
        }
        // Plain 16- and 8-byte accesses: a masked store would keep the next step's load waiting.
        if constexpr (Add)
        {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 8));
            v = _mm256_add_epi32(v, _mm256_shuffle_epi8(_mm256_set_m128i(high, low), UnpackMask<D>()));
        }
        const __m256i sum = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), gather);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(sum));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(sum, 1));
        src += 8 * sourceStride;
        dst += 24;
    }
}

// Stores the first Bytes bytes of each lane, stride apart, with word and byte stores from general
// registers: the bytes between samples may belong to other channels, so no wider store may cover
// them. Taking the lanes out two at a time is cheaper than storing the vector and reloading its
// pieces, which waits for the store to forward.
template <ULONG Bytes>
__attribute__((target("avx2"))) inline void StorePair(UCHAR* p, SIZE_T stride, ULONGLONG x)
{
    if constexpr (Bytes == 4)
    {
        Store32(p, static_cast<ULONG>(x));
        Store32(p + stride, static_cast<ULONG>(x >> 32));
    }
    else
    {
        Store16(p, static_cast<ULONG>(x));
        Store16(p + stride, static_cast<ULONG>(x >> 32));
        if constexpr (Bytes == 3)
        {
            p[2] = static_cast<UCHAR>(x >> 16);
            p[stride + 2] = static_cast<UCHAR>(x >> 48);
        }
    }
}

template <ULONG Bytes>
__attribute__((target("avx2"))) inline void StoreEight(__m256i v, UCHAR* p, SIZE_T stride)
{
    const __m128i low = _mm256_castsi256_si128(v);
    const __m128i high = _mm256_extracti128_si256(v, 1);
    StorePair<Bytes>(p, stride, static_cast<ULONGLONG>(_mm_cvtsi128_si64(low)));
    StorePair<Bytes>(p + 2 * stride, stride, static_cast<ULONGLONG>(_mm_extract_epi64(low, 1)));
    StorePair<Bytes>(p + 4 * stride, stride, static_cast<ULONGLONG>(_mm_cvtsi128_si64(high)));
    StorePair<Bytes>(p + 6 * stride, stride, static_cast<ULONGLONG>(_mm_extract_epi64(high, 1)));
}

// Eight samples a step at any strides: decoding and encoding are one byte shuffle each, so
// big-endian and marked layouts and gains cost what little-endian copies do. Every sample is
// read with a four-byte load at its start; the caller keeps the last frame for the scalar loop.
template <SampleLayout S, SampleLayout D, bool Add, bool WithGain>
__attribute__((target("avx2"))) void ConvertEights(const UCHAR* src, SIZE_T sourceStride, UCHAR* dst,
                                                   SIZE_T destinationStride, SIZE_T blocks, LONGLONG gain)
{
    constexpr ULONG db = Codec<D>::kBytes;
    constexpr bool keepsMarker = !WithGain && kKeepsMarker<S, D, Add>;
    const __m256i decodeSource = LaneMask<kDecodeBytes<S>>();
    const __m256i decodeDestination = LaneMask<kDecodeBytes<D>>();
    const __m256i encode = LaneMask<kEncodeBytes<D>>();
    const __m256i lowBytes = _mm256_set1_epi32(0xFF);
    const __m256i marker = _mm256_set1_epi32(D == kLayoutMarked24 ? kMarked24Marker : 0);
    const __m256i gainLow = _mm256_set1_epi32(static_cast<int>(static_cast<ULONG>(gain)));
    const __m256i gainHigh =
        _mm256_set1_epi32(static_cast<int>(static_cast<ULONG>(static_cast<ULONGLONG>(gain) >> 32)));
    for (SIZE_T b = 0; b < blocks; ++b)
    {
        __m256i v = _mm256_shuffle_epi8(Load8<Codec<S>::kBytes>(src, sourceStride), decodeSource);
        if constexpr (WithGain)
        {
            v = ApplyGain8(v, gainLow, gainHigh);
        }
        __m256i out;
        if constexpr (Add || keepsMarker)
        {
            const __m256i current = Load8<db>(dst, destinationStride);
            if constexpr (Add)
            {
                v = _mm256_add_epi32(v, _mm256_shuffle_epi8(current, decodeDestination));
            }
            out = _mm256_shuffle_epi8(v, encode);
            if constexpr (keepsMarker)
            {
                out = _mm256_or_si256(out, _mm256_and_si256(current, lowBytes));
            }
            else
            {
                out = _mm256_or_si256(out, marker);
            }
        }
        else
        {
            out = _mm256_or_si256(_mm256_shuffle_epi8(v, encode), marker);
        }
        if (db == 4 && destinationStride == 4)
        {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
        }
        else
        {
            StoreEight<db>(out, dst, destinationStride);
        }
        src += 8 * sourceStride;
        dst += 8 * destinationStride;
    }
}

// Writes or adds 2- and 3-byte samples into interleaved frames (a destination stride above the
// sample size) with AVX-512: instead of a store or two per sample, several samples of the channel
// go out in one 64-byte store whose byte mask covers this channel's bytes only (masked-off bytes
// are neither read nor written: other channels of the frame may belong to someone else).
// A window is the run of samples one such store covers; a step decodes the samples of several
// windows from one masked source load.

// The index that gathers a lane's left-aligned value from packed samples of layout L (byte 0 of
// sample i at i x its size); bytes the value leaves zero take index 0 and are cleared by the
// byte mask kValueBytes<L>.
template <SampleLayout L>
constexpr std::array<char, 64> kLanesFromPacked = [] {
    std::array<char, 64> index{};
    for (int b = 0; b < 64; ++b)
    {
        const int j = kDecodeBytes<L>[b % 4];
        index[b] = static_cast<char>(j < 0 ? 0 : static_cast<int>(Codec<L>::kBytes) * (b / 4) + j);
    }
    return index;
}();

// The bytes of sixteen lanes that a value of layout L sets.
template <SampleLayout L>
constexpr ULONGLONG kValueBytes = [] {
    ULONGLONG bits = 0;
    for (int b = 0; b < 64; ++b)
    {
        bits |= kDecodeBytes<L>[b % 4] < 0 ? 0 : 1ULL << b;
    }
    return bits;
}();

// Sixteen lanes' values as packed samples of layout D (2 or 3 bytes).
template <SampleLayout D>
constexpr std::array<char, 64> kPackedFromLanes = [] {
    constexpr int db = Codec<D>::kBytes;
    std::array<char, 64> index{};
    for (int k = 0; k < 16 * db; ++k)
    {
        index[k] = static_cast<char>(4 * (k / db) + kEncodeBytes<D>[k % db]);
    }
    return index;
}();

constexpr std::array<char, 64> kByteIndex = [] {
    std::array<char, 64> index{};
    for (int b = 0; b < 64; ++b)
    {
        index[b] = static_cast<char>(b);
    }
    return index;
}();

// The low n bits of a 64-bit mask.
constexpr ULONGLONG LowBits(SIZE_T n)
{
    return n >= 64 ? ~0ULL : (1ULL << n) - 1;
}

// The bytes of `samples` samples of `bytes` bytes each, `stride` bytes apart.
constexpr ULONGLONG SampleBytes(SIZE_T samples, SIZE_T bytes, SIZE_T stride)
{
    ULONGLONG bits = 0;
    for (SIZE_T i = 0; i < samples; ++i)
    {
        bits |= LowBits(bytes) << (i * stride);
    }
    return bits;
}

// ApplyGain on sixteen lanes, as ApplyGain8.
__attribute__((target("avx512f"))) inline __m512i ApplyGain16(__m512i v, __m512i gainLow, __m512i gainHigh)
{
    const __m512i evenProduct = _mm512_mul_epu32(v, gainLow);
    const __m512i oddProduct = _mm512_mul_epu32(_mm512_srli_epi64(v, 32), gainLow);
    const __m512i high = _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(evenProduct, 32), oddProduct);
    const __m512i low = _mm512_mask_blend_epi32(0xAAAA, evenProduct, _mm512_slli_epi64(oddProduct, 32));
    __m512i top = _mm512_add_epi32(high, _mm512_mullo_epi32(v, gainHigh));
    top = _mm512_sub_epi32(top, _mm512_and_si512(_mm512_srai_epi32(v, 31), gainLow));
    return _mm512_add_epi32(top, _mm512_srli_epi32(low, 31));
}

// What one call works out from its strides before the first step.
struct MaskedStorePlan
{
    __m512i sourceIndex;      // lanes from the bytes of one source load
    __m512i storeIndex;       // window bytes from lanes 0 to windowSamples - 1
    __m512i destinationIndex; // lanes 0 to windowSamples - 1 from window bytes (adding)
    __m512i gainLow;
    __m512i gainHigh;
    ULONGLONG sourceMask;
    ULONGLONG windowMask;
    SIZE_T destinationStride;
    SIZE_T windowSamples;
    SIZE_T windows;
};

// Narrow windows load and store 32 bytes instead of 64.
template <SampleLayout S, SampleLayout D, bool Add, bool WithGain, bool Narrow>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))) inline void MaskedStoreStep(
    const MaskedStorePlan& plan, const UCHAR* src, ULONGLONG sourceMask, UCHAR* dst, SIZE_T windows,
    ULONGLONG lastWindowMask)
{
    __m512i v = _mm512_maskz_permutexvar_epi8(kValueBytes<S>, plan.sourceIndex,
                                              _mm512_maskz_loadu_epi8(sourceMask, src));
    if constexpr (WithGain)
    {
        v = ApplyGain16(v, plan.gainLow, plan.gainHigh);
    }
    const SIZE_T windowBytes = plan.windowSamples * plan.destinationStride;
    // Adding moves each window's lanes down to lane 0 to meet its decoded destination; writing
    // moves the store index up to the window's lanes instead.
    __m512i laneShift = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i laneStep = _mm512_set1_epi32(static_cast<int>(plan.windowSamples));
    __m512i storeIndex = plan.storeIndex;
    const __m512i storeStep = _mm512_set1_epi8(static_cast<char>(4 * plan.windowSamples));
    for (SIZE_T w = 0; w <= windows; ++w)
    {
        const ULONGLONG mask = w < windows ? plan.windowMask : lastWindowMask;
        if (mask == 0)
        {
            break;
        }
        __m512i out;
        if constexpr (Add)
        {
            const __m512i window =
                Narrow ? _mm512_zextsi256_si512(_mm256_maskz_loadu_epi8(static_cast<__mmask32>(mask), dst))
                       : _mm512_maskz_loadu_epi8(mask, dst);
            const __m512i current =
                _mm512_maskz_permutexvar_epi8(kValueBytes<D>, plan.destinationIndex, window);
            out = _mm512_permutexvar_epi8(storeIndex,
                                          _mm512_add_epi32(_mm512_permutexvar_epi32(laneShift, v), current));
            laneShift = _mm512_add_epi32(laneShift, laneStep);
        }
        else
        {
            out = _mm512_permutexvar_epi8(storeIndex, v);
            storeIndex = _mm512_add_epi8(storeIndex, storeStep);
        }
        if constexpr (Narrow)
        {
            _mm256_mask_storeu_epi8(dst, static_cast<__mmask32>(mask), _mm512_castsi512_si256(out));
        }
        else
        {
            _mm512_mask_storeu_epi8(dst, mask, out);
        }
        dst += windowBytes;
    }
}

template <SampleLayout S, SampleLayout D, bool Add, bool WithGain, bool Narrow>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))) void MaskedStoreRun(
    const MaskedStorePlan& plan, const UCHAR* src, SIZE_T sourceStride, UCHAR* dst, SIZE_T frames)
{
    constexpr SIZE_T sb = Codec<S>::kBytes;
    constexpr SIZE_T db = Codec<D>::kBytes;
    const SIZE_T destinationStride = plan.destinationStride;
    const SIZE_T windowSamples = plan.windowSamples;
    const SIZE_T stepSamples = plan.windows * windowSamples;
    for (; frames >= stepSamples; frames -= stepSamples)
    {
        MaskedStoreStep<S, D, Add, WithGain, Narrow>(plan, src, plan.sourceMask, dst, plan.windows, 0);
        src += stepSamples * sourceStride;
        dst += stepSamples * destinationStride;
    }
    if (frames > 0)
    {
        const SIZE_T rest = frames % windowSamples;
        const ULONGLONG lastWindowMask =
            rest == 0 ? 0 : plan.windowMask & LowBits((rest - 1) * destinationStride + db);
        MaskedStoreStep<S, D, Add, WithGain, Narrow>(
            plan, src, plan.sourceMask & LowBits((frames - 1) * sourceStride + sb), dst,
            frames / windowSamples, lastWindowMask);
    }
}

// Converts all frames and returns true, or returns false having touched nothing when the strides
// do not suit the kernel.
template <SampleLayout S, SampleLayout D, bool Add, bool WithGain>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"))) bool MaskedStoreFrames(
    const UCHAR* src, SIZE_T sourceStride, UCHAR* dst, SIZE_T destinationStride, SIZE_T frames, LONGLONG gain)
{
    constexpr SIZE_T sb = Codec<S>::kBytes;
    constexpr SIZE_T db = Codec<D>::kBytes;
    // The samples one 64-byte load or store holds whole, at most sixteen lanes.
    const SIZE_T sourceLanes = std::min<SIZE_T>(16, (64 - sb) / sourceStride + 1);
    SIZE_T windowSamples = std::min<SIZE_T>(sourceLanes, (64 - db) / destinationStride + 1);
    // Adding loads each window before storing it. A load whose bytes overlap the previous
    // window's store (64-byte windows closer than 64 bytes, as in frames of 3 or 7 three-byte
    // channels) waits for that store to complete whatever the masks say, which costs far more
    // than the kernel saves: such strides take 32-byte windows if those lie far enough apart.
    bool narrow = false;
    if (Add && windowSamples * destinationStride < 64)
    {
        narrow = true;
        windowSamples = std::min<SIZE_T>(sourceLanes, (32 - db) / destinationStride + 1);
        if (windowSamples * destinationStride < 32)
        {
            return false;
        }
    }
    if (windowSamples < 2)
    {
        return false;
    }
    MaskedStorePlan plan;
    plan.destinationStride = destinationStride;
    plan.windowSamples = windowSamples;
    plan.windows = sourceLanes / windowSamples;
    plan.sourceMask = SampleBytes(plan.windows * windowSamples, sb, sourceStride);
    plan.windowMask = SampleBytes(windowSamples, db, destinationStride);
    const __m512i bytes = _mm512_loadu_si512(kByteIndex.data());
    // The positions of the bytes the masks select, in order: sample i's byte j at i x size + j.
    plan.sourceIndex = _mm512_permutexvar_epi8(_mm512_loadu_si512(kLanesFromPacked<S>.data()),
                                               _mm512_maskz_compress_epi8(plan.sourceMask, bytes));
    plan.destinationIndex = _mm512_permutexvar_epi8(_mm512_loadu_si512(kLanesFromPacked<D>.data()),
                                                    _mm512_maskz_compress_epi8(plan.windowMask, bytes));
    plan.storeIndex =
        _mm512_maskz_expand_epi8(plan.windowMask, _mm512_loadu_si512(kPackedFromLanes<D>.data()));
    plan.gainLow = _mm512_set1_epi32(static_cast<int>(static_cast<ULONG>(gain)));
    plan.gainHigh =
        _mm512_set1_epi32(static_cast<int>(static_cast<ULONG>(static_cast<ULONGLONG>(gain) >> 32)));
    if constexpr (Add)
    {
        if (narrow)
        {
            MaskedStoreRun<S, D, Add, WithGain, true>(plan, src, sourceStride, dst, frames);
            return true;
        }
    }
    MaskedStoreRun<S, D, Add, WithGain, false>(plan, src, sourceStride, dst, frames);
    return true;
}

// Members the general kernel speeds up at any strides: those with a gain, and adds or writes that
// reorder bytes (big-endian or marked on either side).
template <SampleLayout S, SampleLayout D, bool Add, bool WithGain>
constexpr bool kGeneralKernel = !(S == kLayoutMarked24 && D == kLayoutMarked24 && !Add && !WithGain) &&
                                (WithGain || S == kLayoutBe16 || S == kLayoutBe24 || S == kLayoutMarked24 ||
                                 D == kLayoutBe16 || D == kLayoutBe24 || D == kLayoutMarked24);

// Little-endian members it speeds up where the destination is interleaved: stores of 2- and 3-byte
// samples between other channels' bytes, which the scalar loop makes one by one. Into packed
// samples, and into 4-byte ones, the scalar loops are as quick as the strided copy already.
template <SampleLayout D> constexpr bool kInterleavedKernel = D == kLayoutLe16 || D == kLayoutLe24;

// The frames a vector kernel of set K took (with AVX2 a multiple of eight, the last frame always
// left), or 0.
template <SampleLayout S, SampleLayout D, bool Add, bool WithGain, ConverterKernels K>
ULONG VectorFrames(const UCHAR* src, SIZE_T sourceStride, UCHAR* dst, SIZE_T destinationStride, ULONG frames,
                   LONGLONG gain)
{
    constexpr SIZE_T sb = Codec<S>::kBytes;
    constexpr SIZE_T db = Codec<D>::kBytes;
    if (K == ConverterKernels::kScalar || frames <= 8 || sourceStride < sb || destinationStride < db)
    {
        return 0;
    }
    if constexpr (K == ConverterKernels::kAvx512 && (db == 2 || db == 3))
    {
        if (destinationStride > db &&
            MaskedStoreFrames<S, D, Add, WithGain>(src, sourceStride, dst, destinationStride, frames, gain))
        {
            return frames;
        }
    }
    const SIZE_T blocks = (frames - 1) / 8;
    if constexpr (D == kLayoutLe24 || D == kLayoutBe24)
    {
        if (destinationStride == 3)
        {
            IntoPacked24<S, D, Add, WithGain>(src, sourceStride, dst, blocks, gain);
            return static_cast<ULONG>(blocks * 8);
        }
    }
    if constexpr (kGeneralKernel<S, D, Add, WithGain>)
    {
        ConvertEights<S, D, Add, WithGain>(src, sourceStride, dst, destinationStride, blocks, gain);
        return static_cast<ULONG>(blocks * 8);
    }
    else if constexpr (kInterleavedKernel<D>)
    {
        if (destinationStride != db)
        {
            ConvertEights<S, D, Add, WithGain>(src, sourceStride, dst, destinationStride, blocks, gain);
            return static_cast<ULONG>(blocks * 8);
        }
    }
    return 0;
}

// The loop over the frames. Strides that equal a packed sample size come in as template
// arguments (0 = the run-time stride) so the packed side of a conversion can be vectorised.
// `wide` says both strides are at least a sample, so every frame but the last may be read
// with wide loads.
template <ULONG SourceStride, ULONG DestinationStride, bool ReadsDestination, typename Step>
void RunFrames(const UCHAR* __restrict src, ULONG sourceStride, UCHAR* __restrict dst,
               ULONG destinationStride, ULONG frames, bool wide, Step step)
{
    const SIZE_T ss = SourceStride != 0 ? SourceStride : sourceStride;
    const SIZE_T ds = DestinationStride != 0 ? DestinationStride : destinationStride;
    const ULONG wideEnd = wide && frames > 0 ? frames - 1 : 0;
    ULONG k = 0;
    if constexpr (DestinationStride == 3)
    {
        // Packed 3-byte samples: four at a time as three 32-bit words instead of two stores
        // each.
        constexpr SampleLayout D = Step::kDestination;
        for (; k + 4 <= wideEnd; k += 4)
        {
            UCHAR* d = dst + k * ds;
            ULONG values[4] = {};
            if constexpr (ReadsDestination)
            {
                LoadPacked24<D>(d, values);
            }
            for (ULONG i = 0; i < 4; ++i)
            {
                values[i] = step.template Value<true>(src + (k + i) * ss, values[i]);
            }
            StorePacked24<D>(d, values);
        }
    }
    for (; k < wideEnd; ++k)
    {
        step.template Run<true, true>(src + k * ss, dst + k * ds);
    }
    for (; k < frames; ++k)
    {
        step.template Run<false, false>(src + k * ss, dst + k * ds);
    }
}

template <SampleLayout S, SampleLayout D, bool Add, typename Step>
void RunMember(const void* source, ULONG sourceStride, void* destination, ULONG destinationStride,
               ULONG frames, Step step)
{
    constexpr ULONG sb = Codec<S>::kBytes;
    constexpr ULONG db = Codec<D>::kBytes;
    const UCHAR* src = static_cast<const UCHAR*>(source);
    UCHAR* dst = static_cast<UCHAR*>(destination);
    const bool wide = sourceStride >= sb && destinationStride >= db;
    if (sourceStride == sb && destinationStride == db)
    {
        RunFrames<sb, db, Add>(src, sourceStride, dst, destinationStride, frames, wide, step);
    }
    else if (destinationStride == db)
    {
        RunFrames<0, db, Add>(src, sourceStride, dst, destinationStride, frames, wide, step);
    }
    else if (sourceStride == sb)
    {
        RunFrames<sb, 0, Add>(src, sourceStride, dst, destinationStride, frames, wide, step);
    }
    else
    {
        RunFrames<0, 0, Add>(src, sourceStride, dst, destinationStride, frames, wide, step);
    }
}

template <SampleLayout S, SampleLayout D, bool Add, ConverterKernels K>
NTSTATUS Convert(const void* source, ULONG sourceStride, void* destination, ULONG destinationStride,
                 ULONG frames)
{
    const UCHAR* src = static_cast<const UCHAR*>(source);
    UCHAR* dst = static_cast<UCHAR*>(destination);
    const ULONG done =
        VectorFrames<S, D, Add, false, K>(src, sourceStride, dst, destinationStride, frames, 0);
    src += static_cast<SIZE_T>(done) * sourceStride;
    dst += static_cast<SIZE_T>(done) * destinationStride;
    frames -= done;
    RunMember<S, D, Add>(src, sourceStride, dst, destinationStride, frames, PlainStep<S, D, Add>{});
    return 0;
}

template <SampleLayout S, SampleLayout D, bool Add, ConverterKernels K>
NTSTATUS ConvertWithGain(const void* source, ULONG sourceStride, void* destination, ULONG destinationStride,
                         ULONG frames, LONGLONG gain)
{
    if (gain == 0)
    {
        // Silence: adding changes nothing, writing clears every byte, a marker included.
        if constexpr (!Add)
        {
            UCHAR* dst = static_cast<UCHAR*>(destination);
            for (ULONG k = 0; k < frames; ++k)
            {
                std::memset(dst + static_cast<SIZE_T>(k) * destinationStride, 0, Codec<D>::kBytes);
            }
        }
        return 0;
    }
    const UCHAR* src = static_cast<const UCHAR*>(source);
    UCHAR* dst = static_cast<UCHAR*>(destination);
    const ULONG done =
        VectorFrames<S, D, Add, true, K>(src, sourceStride, dst, destinationStride, frames, gain);
    src += static_cast<SIZE_T>(done) * sourceStride;
    dst += static_cast<SIZE_T>(done) * destinationStride;
    frames -= done;
    RunMember<S, D, Add>(src, sourceStride, dst, destinationStride, frames, GainStep<S, D, Add>{gain});
    return 0;
}

template <SampleLayout L> void MeasurePeak(const void* source, ULONG stride, ULONG frames, ULONG* peak)
{
    const UCHAR* src = static_cast<const UCHAR*>(source);
    ULONG largest = *peak;
    for (ULONG k = 0; k < frames; ++k)
    {
        const ULONG v = Codec<L>::Decode(src + static_cast<SIZE_T>(k) * stride);
        // The complement maps the most negative value to 0x7FFFFFFF instead of overflowing.
        const ULONG magnitude = static_cast<LONG>(v) < 0 ? ~v : v;
        largest = magnitude > largest ? magnitude : largest;
    }
    *peak = largest;
}

// Index = (source x layouts + destination) x 2 + add.
constexpr SampleLayout SourceOf(size_t i)
{
    return static_cast<SampleLayout>(i / 2 / kSampleLayoutCount);
}

constexpr SampleLayout DestinationOf(size_t i)
{
    return static_cast<SampleLayout>(i / 2 % kSampleLayoutCount);
}

template <ConverterKernels K, size_t... I> constexpr auto MakeConverters(std::index_sequence<I...>)
{
    return std::array<SampleConverter, sizeof...(I)>{
        &Convert<SourceOf(I), DestinationOf(I), I % 2 != 0, K>...};
}

template <ConverterKernels K, size_t... I> constexpr auto MakeGainConverters(std::index_sequence<I...>)
{
    return std::array<GainSampleConverter, sizeof...(I)>{
        &ConvertWithGain<SourceOf(I), DestinationOf(I), I % 2 != 0, K>...};
}

constexpr size_t kMemberCount = kSampleLayoutCount * kSampleLayoutCount * 2;
constexpr size_t kKernelSets = 3;

// By kernel set, then member.
constexpr std::array<SampleConverter, kMemberCount> kConverters[kKernelSets] = {
    MakeConverters<ConverterKernels::kScalar>(std::make_index_sequence<kMemberCount>()),
    MakeConverters<ConverterKernels::kAvx2>(std::make_index_sequence<kMemberCount>()),
    MakeConverters<ConverterKernels::kAvx512>(std::make_index_sequence<kMemberCount>()),
};
constexpr std::array<GainSampleConverter, kMemberCount> kGainConverters[kKernelSets] = {
    MakeGainConverters<ConverterKernels::kScalar>(std::make_index_sequence<kMemberCount>()),
    MakeGainConverters<ConverterKernels::kAvx2>(std::make_index_sequence<kMemberCount>()),
    MakeGainConverters<ConverterKernels::kAvx512>(std::make_index_sequence<kMemberCount>()),
};

constexpr PeakRoutine kPeakRoutines[kSampleLayoutCount] = {
    &MeasurePeak<kLayoutLe16>, &MeasurePeak<kLayoutLe24>, &MeasurePeak<kLayoutLe32>,
    &MeasurePeak<kLayoutBe16>, &MeasurePeak<kLayoutBe24>, &MeasurePeak<kLayoutMarked24>,
};

SampleLayout KnownLayout(SampleFormatCode format)
{
    const SampleLayout layout = SampleLayoutOf(format);
    if (layout == kLayoutUnknown)
    {
        KeBugCheckEx(kBugCheckUnknownSampleFormat, 0, 0, 0, 0);
    }
    return layout;
}

size_t MemberIndex(SampleFormatCode source, SampleFormatCode destination, bool add)
{
    const SampleLayout s = KnownLayout(source);
    const SampleLayout d = KnownLayout(destination);
    return (static_cast<size_t>(s) * kSampleLayoutCount + d) * 2 + (add ? 1 : 0);
}

} // namespace

SampleConverter SelectConverter(SampleFormatCode source, SampleFormatCode destination, bool add)
{
    return kConverters[static_cast<size_t>(g_WidestKernels)][MemberIndex(source, destination, add)];
}

GainSampleConverter SelectGainConverter(SampleFormatCode source, SampleFormatCode destination, bool add)
{
    return kGainConverters[static_cast<size_t>(g_WidestKernels)][MemberIndex(source, destination, add)];
}

SampleConverter SelectConverterFor(ConverterKernels kernels, SampleFormatCode source,
                                   SampleFormatCode destination, bool add)
{
    return kConverters[static_cast<size_t>(kernels)][MemberIndex(source, destination, add)];
}

GainSampleConverter SelectGainConverterFor(ConverterKernels kernels, SampleFormatCode source,
                                           SampleFormatCode destination, bool add)
{
    return kGainConverters[static_cast<size_t>(kernels)][MemberIndex(source, destination, add)];
}

bool ConverterKernelsAvailable(ConverterKernels kernels)
{
    return kernels <= g_WidestKernels;
}

PeakRoutine SelectPeakRoutine(SampleFormatCode format)
{
    return kPeakRoutines[KnownLayout(format)];
}
