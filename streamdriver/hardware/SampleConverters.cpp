#include "streamdriver/hardware/SampleConverters.h"

#include "kernel/ntddk.h"

#include <array>
#include <bit>
#include <cstring>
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

template <SampleLayout S, SampleLayout D, bool Add>
NTSTATUS Convert(const void* source, ULONG sourceStride, void* destination, ULONG destinationStride,
                 ULONG frames)
{
    RunMember<S, D, Add>(source, sourceStride, destination, destinationStride, frames,
                         PlainStep<S, D, Add>{});
    return 0;
}

template <SampleLayout S, SampleLayout D, bool Add>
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
    RunMember<S, D, Add>(source, sourceStride, destination, destinationStride, frames,
                         GainStep<S, D, Add>{gain});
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

template <template <SampleLayout, SampleLayout, bool> class Member, typename Fn, size_t... I>
constexpr auto MakeTable(std::index_sequence<I...>)
{
    // Index = (source x layouts + destination) x 2 + add.
    constexpr ULONG n = kSampleLayoutCount;
    return std::array<Fn, sizeof...(I)>{Member<static_cast<SampleLayout>(I / 2 / n),
                                               static_cast<SampleLayout>(I / 2 % n), (I % 2) != 0>::kFn...};
}

template <SampleLayout S, SampleLayout D, bool Add> struct PlainMember
{
    static constexpr SampleConverter kFn = &Convert<S, D, Add>;
};

template <SampleLayout S, SampleLayout D, bool Add> struct GainMember
{
    static constexpr GainSampleConverter kFn = &ConvertWithGain<S, D, Add>;
};

constexpr size_t kMemberCount = kSampleLayoutCount * kSampleLayoutCount * 2;

constexpr auto kConverters =
    MakeTable<PlainMember, SampleConverter>(std::make_index_sequence<kMemberCount>());
constexpr auto kGainConverters =
    MakeTable<GainMember, GainSampleConverter>(std::make_index_sequence<kMemberCount>());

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
    return kConverters[MemberIndex(source, destination, add)];
}

GainSampleConverter SelectGainConverter(SampleFormatCode source, SampleFormatCode destination, bool add)
{
    return kGainConverters[MemberIndex(source, destination, add)];
}

PeakRoutine SelectPeakRoutine(SampleFormatCode format)
{
    return kPeakRoutines[KnownLayout(format)];
}
