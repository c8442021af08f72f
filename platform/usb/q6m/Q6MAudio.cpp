#include "usb/q6m/Q6MAudio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace sim
{

namespace
{

constexpr LONGLONG kNanoFrames = 1000000000; // accumulator units per frame, per millisecond
constexpr ULONG kSineTableBits = 12;
constexpr ULONG kMaxCatchUpFrames = 4096;
constexpr ULONG kLoopHeadroomFrames = 16384;

void WriteLong(BYTE* p, ULONG value)
{
    p[0] = static_cast<BYTE>(value);
    p[1] = static_cast<BYTE>(value >> 8);
    p[2] = static_cast<BYTE>(value >> 16);
    p[3] = static_cast<BYTE>(value >> 24);
}

ULONGLONG RoundUpToPowerOfTwo(ULONGLONG value)
{
    ULONGLONG result = 1;
    while (result < value)
    {
        result <<= 1;
    }
    return result;
}

} // namespace

Q6MAudio::Q6MAudio(const Q6MSettings& settings)
    : m_Mode(settings.InputMode), m_Generator(settings.Generator), m_Rate(settings.PowerOnRate),
      m_Ppm(settings.RateOffsetPpm), m_Sink(settings.OutSinkFrames, kQ6MOutChannels),
      m_LoopDelay(settings.LoopbackDelayFrames), m_SineHz(settings.SineHz)
{
    const ULONGLONG loopFrames =
        RoundUpToPowerOfTwo(static_cast<ULONGLONG>(m_LoopDelay) + kLoopHeadroomFrames);
    m_Loop.assign(static_cast<SIZE_T>(loopFrames * kQ6MOutChannels), 0);
    m_LoopMask = loopFrames - 1;

    m_SineTable.resize(SIZE_T{1} << kSineTableBits);
    for (SIZE_T i = 0; i < m_SineTable.size(); ++i)
    {
        const double phase = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(m_SineTable.size());
        m_SineTable[i] = static_cast<LONG>(std::lround(settings.SineAmplitude * std::sin(phase)));
    }
    SetRate(m_Rate);
}

void Q6MAudio::SetRate(ULONG rate)
{
    m_Rate = rate;
    m_Accumulator = 0;
    m_FeedbackRemainder = 0;
    m_SineStep = rate != 0 ? static_cast<ULONG>((static_cast<ULONGLONG>(m_SineHz) << 32) / rate) : 0;
}

void Q6MAudio::SetOutStreaming(bool on)
{
    m_OutStreaming = on;
    if (!on)
    {
        m_LoopActive = false;
    }
}

void Q6MAudio::SetInStreaming(bool on)
{
    if (on && !m_InStreaming)
    {
        m_InFrames = 0;
        m_InFramesLost = 0;
        m_HaveLastInFrame = false;
        m_Accumulator = 0;
        m_SinePhase = 0;
    }
    if (!on)
    {
        m_LoopActive = false;
    }
    m_InStreaming = on;
}

void Q6MAudio::InjectInFault(Q6MInFault fault, ULONG milliseconds)
{
    m_InFault = milliseconds != 0 ? fault : Q6MInFault::None;
    m_InFaultMs = milliseconds;
}

ULONG Q6MAudio::NextMillisecondFrames()
{
    const LONGLONG ppm = std::max<LONGLONG>(m_Ppm, -999999);
    m_Accumulator += static_cast<LONGLONG>(m_Rate) * (1000000 + ppm);
    const LONGLONG frames = m_Accumulator / kNanoFrames;
    m_Accumulator -= frames * kNanoFrames;
    return static_cast<ULONG>(frames);
}

void Q6MAudio::ResetLoop()
{
    std::fill(m_Loop.begin(), m_Loop.end(), 0);
    m_LoopRead = 0;
    m_LoopWrite = m_LoopDelay;
}

void Q6MAudio::ConsumeOut(ULONG busFrame, const UsbIsoPackets& packets)
{
    const ULONG count = packets.Count();
    const bool loop = m_Mode == Q6MInputMode::Loopback && m_InStreaming;
    // Packets that follow each other in memory go to the sink and the loop-back line as one run;
    // a packet ending in a partial frame ends its run there.
    ULONG i = 0;
    while (i < count)
    {
        const BYTE* run = packets.Data(i);
        const BYTE* end = run;
        for (; i < count && packets.Data(i) == end; ++i)
        {
            const ULONG length = packets.Length(i);
            if (length % kQ6MOutFrameBytes != 0)
            {
                ++m_MalformedOut;
            }
            end += length / kQ6MOutFrameBytes * kQ6MOutFrameBytes;
        }
        const auto frames = static_cast<ULONG>(static_cast<SIZE_T>(end - run) / kQ6MOutFrameBytes);
        if (frames != 0)
        {
            StoreOut(busFrame, run, frames, loop);
        }
    }
}

void Q6MAudio::StoreOut(ULONG busFrame, const BYTE* data, ULONG frames, bool loop)
{
    if (loop && !m_LoopActive)
    {
        ResetLoop();
        m_LoopActive = true;
        m_LoopStartInFrame = m_InFrames;
    }
    m_Sink.PushPacket(busFrame, data, frames);
    if (!m_LoopActive)
    {
        return;
    }
    // A full line drops its oldest frame for each new one.
    const ULONGLONG loopFrames = m_LoopMask + 1;
    const ULONGLONG held = m_LoopWrite - m_LoopRead;
    const ULONGLONG dropped = held + frames > loopFrames ? held + frames - loopFrames : 0;
    m_LoopRead += dropped;
    m_LoopOverruns += dropped;
    ULONG left = frames;
    while (left > 0)
    {
        const ULONGLONG at = m_LoopWrite & m_LoopMask;
        const ULONG run = static_cast<ULONG>(std::min<ULONGLONG>(left, loopFrames - at));
        std::memcpy(&m_Loop[static_cast<SIZE_T>(at * kQ6MOutChannels)], data,
                    static_cast<SIZE_T>(run) * kQ6MOutFrameBytes);
        data += static_cast<SIZE_T>(run) * kQ6MOutFrameBytes;
        m_LoopWrite += run;
        left -= run;
    }
}

inline ULONG Q6MAudio::TakeLooped(ULONG frames)
{
    if (!m_LoopActive)
    {
        return 0;
    }
    // The line holds m_LoopWrite - m_LoopRead frames; what it cannot give is silence.
    const auto looped = static_cast<ULONG>(std::min<ULONGLONG>(frames, m_LoopWrite - m_LoopRead));
    m_LoopUnderruns += frames - looped;
    return looped;
}

template <bool Loopback> class Q6MAudio::CounterFrames
{
public:
    CounterFrames(Q6MAudio& audio, ULONG frames)
        : m_Audio(audio), m_Frames(frames), m_Looped(Loopback ? audio.TakeLooped(frames) : 0),
          m_Line(audio.m_Loop.data()), m_Mask(audio.m_LoopMask), m_Read(audio.m_LoopRead),
          m_First(audio.m_InFrames), m_Index(_mm_set1_epi32(Q6MCounterSample(0, audio.m_InFrames)))
    {
        // Most milliseconds neither pass the line's end nor run dry nor wrap the frame index: their
        // frames come from one stretch of the line and their samples move on by an addition alone.
        const ULONGLONG at = m_Read & m_Mask;
        const bool straight = !Loopback || (m_Looped == frames && at + frames <= m_Mask + 1);
        m_Plain = straight && (m_First & kQ6MCounterIndexMask) + frames <= kQ6MCounterIndexMask + 1;
        if constexpr (Loopback)
        {
            m_From = reinterpret_cast<const __m128i*>(m_Line + at * kQ6MOutChannels);
        }
        m_Lower = _mm_or_si128(Half(0), m_Index);
        m_Upper = _mm_or_si128(Half(kQ6MOutChannels), m_Index);
    }

    void Write(BYTE* out, ULONG frames)
    {
        if (m_Plain)
        {
            WritePlain(out, frames);
        }
        else
        {
            WriteWrapping(out, frames);
        }
        m_Done += frames;
    }

    bool Plain() const { return m_Plain; }

    // A plain millisecond without a fault, spread over the packets as FillPackets does: each packet
    // takes its share of the frames, as many as fit, in one loop whose state stays in registers.
    // Returns the frames that did not fit.
    ULONG FillPlain(UsbIsoPackets& packets, ULONG share, ULONG rest)
    {
        // Most rates give every packet the same share: then no carry is stepped per packet. Packets
        // of two rounds or more keep four frames' halves in registers.
        if (rest == 0)
        {
            return share >= 8 ? FillPlainSpread<true, true>(packets, share, 0)
                              : FillPlainSpread<true, false>(packets, share, 0);
        }
        return share >= 8 ? FillPlainSpread<false, true>(packets, share, rest)
                          : FillPlainSpread<false, false>(packets, share, rest);
    }

    void Skip(ULONG frames)
    {
        m_Done += frames;
        if (m_Plain)
        {
            const __m128i steps = _mm_set1_epi32(static_cast<int>(frames << 8));
            if constexpr (Loopback)
            {
                m_From += frames;
            }
            m_Lower = _mm_add_epi32(m_Lower, steps);
            m_Upper = _mm_add_epi32(m_Upper, steps);
        }
        else
        {
            m_Index = _mm_set1_epi32(Q6MCounterSample(0, m_First + m_Done));
        }
    }

    void Finish()
    {
        m_Audio.m_LoopRead = m_Read + m_Looped;
        m_Audio.m_InFrames = m_First + m_Frames;
        m_Audio.m_SinePhase += m_Audio.m_SineStep * m_Frames;
    }

private:
    static_assert(kQ6MInChannels == 8 && kQ6MOutChannels == 4, "one vector per half frame");

    // Even: every packet takes the share. Wide: the halves of the next four frames are held in a
    // register each, so that a round of four frames moves each on by one addition; otherwise only
    // the next frame's, the round's others made a step apart.
    template <bool Even, bool Wide> ULONG FillPlainSpread(UsbIsoPackets& packets, ULONG share, ULONG rest)
    {
        const __m128i steps[4] = {_mm_setzero_si128(), _mm_set1_epi32(1 << 8), _mm_set1_epi32(2 << 8),
                                  _mm_set1_epi32(3 << 8)};
        const __m128i fourSteps = _mm_set1_epi32(4 << 8);
        // A copy of the view that the frame stores cannot reach, so that its pointers stay in
        // registers across the packets (every packet is handed over whole, none garbled).
        UsbIsoPackets table = packets;
        const __m128i* from = m_From;
        constexpr ULONG kHeld = Wide ? 4 : 1;
        __m128i lower[kHeld];
        __m128i upper[kHeld];
        for (ULONG f = 0; f < kHeld; ++f)
        {
            lower[f] = _mm_add_epi32(m_Lower, steps[f]);
            upper[f] = _mm_add_epi32(m_Upper, steps[f]);
        }
        auto advance = [&](__m128i by) {
            for (ULONG f = 0; f < kHeld; ++f)
            {
                if constexpr (!Loopback)
                {
                    lower[f] = _mm_add_epi32(lower[f], by);
                }
                upper[f] = _mm_add_epi32(upper[f], by);
            }
        };
        auto half = [&](const __m128i* held, ULONG f) {
            return Wide ? held[f] : (f == 0 ? held[0] : _mm_add_epi32(held[0], steps[f]));
        };
        const ULONG count = table.Count();
        ULONG carry = 0;
        ULONG lost = 0;
        for (ULONG i = 0; i < count; ++i)
        {
            ULONG given = share;
            if constexpr (!Even)
            {
                carry += rest;
                const ULONG extra = carry >= count ? 1 : 0;
                carry -= extra != 0 ? count : 0;
                given += extra;
            }
            const ULONG kept = std::min(given, table.Capacity(i) / kQ6MInFrameBytes);
            // Four frames a round, then a pair and a single frame as the rest asks.
            auto* out = reinterpret_cast<__m128i*>(table.Data(i));
            const __m128i* line = from;
            auto emit = [&](ULONG frames) {
                for (ULONG f = 0; f < frames; ++f)
                {
                    _mm_storeu_si128(out + 2 * f, Loopback ? _mm_loadu_si128(line + f) : half(lower, f));
                    _mm_storeu_si128(out + 2 * f + 1, half(upper, f));
                }
                out += 2 * frames;
                line += Loopback ? frames : 0;
            };
            for (ULONG left = kept / 4; left != 0; --left)
            {
                emit(4);
                advance(fourSteps);
            }
            if ((kept & 2) != 0)
            {
                emit(2);
                advance(steps[2]);
            }
            if ((kept & 1) != 0)
            {
                emit(1);
                advance(steps[1]);
            }
            const ULONG skipped = given - kept;
            if (skipped != 0)
            {
                advance(_mm_set1_epi32(static_cast<int>(skipped << 8)));
                lost += skipped;
            }
            if constexpr (Loopback)
            {
                from += given;
            }
            table.Deliver(i, kept * kQ6MInFrameBytes);
        }
        // While looping back the lower half comes from the line, and this millisecond's state ends
        // with Finish.
        m_From = from;
        m_Lower = lower[0];
        m_Upper = upper[0];
        m_Done = m_Frames;
        return lost;
    }

    // The channel bits of four channels from `first` on.
    static __m128i Half(ULONG first)
    {
        return _mm_setr_epi32(Q6MCounterSample(first, 0), Q6MCounterSample(first + 1, 0),
                              Q6MCounterSample(first + 2, 0), Q6MCounterSample(first + 3, 0));
    }

    void WritePlain(BYTE* out, ULONG frames)
    {
        const __m128i step = _mm_set1_epi32(1 << 8);
        const __m128i* from = m_From;
        __m128i lower = m_Lower;
        __m128i upper = m_Upper;
        auto emit = [&](BYTE* frame, ULONG i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(frame), Loopback ? _mm_loadu_si128(from + i) : lower);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + 16), upper);
            lower = _mm_add_epi32(lower, step);
            upper = _mm_add_epi32(upper, step);
        };
        ULONG i = 0;
        for (; i + 2 <= frames; i += 2, out += 2 * kQ6MInFrameBytes)
        {
            emit(out, i);
            emit(out + kQ6MInFrameBytes, i + 1);
        }
        if (i < frames)
        {
            emit(out, i);
        }
        if constexpr (Loopback)
        {
            m_From = from + frames;
        }
        m_Lower = lower;
        m_Upper = upper;
    }

    void WriteWrapping(BYTE* out, ULONG frames)
    {
        // Four samples a vector: the channel bits stay, the frame index bits move on by one a frame.
        const __m128i bits = _mm_set1_epi32(static_cast<int>(kQ6MCounterIndexMask << 8));
        const __m128i step = _mm_set1_epi32(1 << 8);
        const __m128i high = Half(kQ6MOutChannels);
        __m128i index = m_Index;
        auto emit = [&](__m128i head) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(high, index));
            index = _mm_and_si128(_mm_add_epi32(index, step), bits);
            out += kQ6MInFrameBytes;
        };
        if constexpr (Loopback)
        {
            // The loop-back frames in runs up to the end of the line, then silence.
            ULONG fromLine = m_Done < m_Looped ? std::min(frames, m_Looped - m_Done) : 0;
            ULONG silent = frames - fromLine;
            ULONGLONG at = (m_Read + m_Done) & m_Mask;
            while (fromLine != 0)
            {
                const auto run = static_cast<ULONG>(std::min<ULONGLONG>(fromLine, m_Mask + 1 - at));
                const auto* from = reinterpret_cast<const __m128i*>(m_Line + at * kQ6MOutChannels);
                for (ULONG i = 0; i < run; ++i)
                {
                    emit(_mm_loadu_si128(from + i));
                }
                fromLine -= run;
                at = 0;
            }
            for (; silent != 0; --silent)
            {
                emit(_mm_setzero_si128());
            }
        }
        else
        {
            const __m128i low = Half(0);
            for (ULONG i = 0; i < frames; ++i)
            {
                emit(_mm_or_si128(low, index));
            }
        }
        m_Index = index;
    }

    Q6MAudio& m_Audio;
    const ULONG m_Frames;
    const ULONG m_Looped; // the first m_Looped frames come from the loop-back line
    const LONG* const m_Line;
    const ULONGLONG m_Mask;
    const ULONGLONG m_Read;
    const ULONGLONG m_First;
    ULONG m_Done = 0;
    // Plain milliseconds: where the next frame's loop-back samples are, and its two halves.
    bool m_Plain;
    const __m128i* m_From = nullptr;
    __m128i m_Lower;
    __m128i m_Upper;
    // Otherwise: the next frame's index bits.
    __m128i m_Index;
};

template <bool Loopback> class Q6MAudio::SineFrames
{
public:
    SineFrames(Q6MAudio& audio, ULONG frames)
        : m_Audio(audio), m_Frames(frames), m_Looped(Loopback ? audio.TakeLooped(frames) : 0),
          m_Line(audio.m_Loop.data()), m_Table(audio.m_SineTable.data()), m_Mask(audio.m_LoopMask),
          m_Read(audio.m_LoopRead), m_Step(audio.m_SineStep), m_Phase(audio.m_SinePhase)
    {
    }

    void Write(BYTE* out, ULONG frames)
    {
        constexpr ULONG firstSine = Loopback ? kQ6MOutChannels : 0;
        for (ULONG i = 0; i < frames; ++i, ++m_Done, out += kQ6MInFrameBytes)
        {
            LONG frame[kQ6MInChannels] = {};
            if (m_Done < m_Looped)
            {
                std::memcpy(frame, m_Line + ((m_Read + m_Done) & m_Mask) * kQ6MOutChannels,
                            kQ6MOutFrameBytes);
            }
            const LONG sine = m_Table[m_Phase >> (32 - kSineTableBits)];
            m_Phase += m_Step;
            std::fill(frame + firstSine, frame + kQ6MInChannels, sine);
            std::memcpy(out, frame, kQ6MInFrameBytes);
        }
    }

    void Skip(ULONG frames)
    {
        m_Done += frames;
        m_Phase += m_Step * frames;
    }

    void Finish()
    {
        m_Audio.m_LoopRead = m_Read + m_Looped;
        m_Audio.m_InFrames += m_Frames;
        m_Audio.m_SinePhase = m_Phase;
    }

private:
    Q6MAudio& m_Audio;
    const ULONG m_Frames;
    const ULONG m_Looped;
    const LONG* const m_Line;
    const LONG* const m_Table;
    const ULONGLONG m_Mask;
    const ULONGLONG m_Read;
    const ULONG m_Step;
    ULONG m_Phase;
    ULONG m_Done = 0;
};

void Q6MAudio::SkipIn(ULONG frames)
{
    if (m_Mode == Q6MInputMode::Loopback)
    {
        m_LoopRead += TakeLooped(frames);
    }
    m_InFrames += frames;
    m_SinePhase += m_SineStep * frames;
}

void Q6MAudio::CatchUp(ULONG busFrame)
{
    // Frames the host did not read were still converted: the clock, the generator and the
    // loop-back move on as if they had been sent.
    if (m_HaveLastInFrame)
    {
        const LONG gap = static_cast<LONG>(busFrame - m_LastInFrame) - 1;
        if (gap > 0 && static_cast<ULONG>(gap) <= kMaxCatchUpFrames)
        {
            for (LONG ms = 0; ms < gap; ++ms)
            {
                const ULONG frames = NextMillisecondFrames();
                SkipIn(frames);
                m_InFramesLost += frames;
            }
        }
    }
    m_HaveLastInFrame = true;
    m_LastInFrame = busFrame;
}

template <class Frames>
void Q6MAudio::FillPackets(Frames&& frames, UsbIsoPackets& packets, ULONG produced, ULONG sent,
                           Q6MInFault fault)
{
    const ULONG count = packets.Count();
    // The packet a fault hits (count: none).
    const ULONG emptied = fault == Q6MInFault::EmptyPacket ? count / 2 : count;
    const ULONG garbled = fault == Q6MInFault::PacketError ? count / 2 : count;
    // Packet i takes floor((i + 1) sent / count) - floor(i sent / count) frames, stepped without a
    // division per packet.
    const ULONG share = sent / count;
    const ULONG rest = sent % count;
    ULONG lost = produced - sent;
    if constexpr (requires { frames.FillPlain(packets, share, rest); })
    {
        if (fault == Q6MInFault::None && frames.Plain())
        {
            lost += frames.FillPlain(packets, share, rest);
            frames.Finish();
            m_InFramesLost += lost;
            return;
        }
    }
    ULONG carry = 0;
    for (ULONG i = 0; i < count; ++i)
    {
        ULONG given = share;
        carry += rest;
        if (carry >= count)
        {
            carry -= count;
            ++given;
        }
        const ULONG kept = std::min(given, i == emptied ? 0 : packets.Capacity(i) / kQ6MInFrameBytes);
        frames.Write(packets.Data(i), kept);
        if (kept != given)
        {
            frames.Skip(given - kept);
            lost += given - kept;
        }
        packets.Deliver(i, kept * kQ6MInFrameBytes, i == garbled);
    }
    frames.Finish();
    m_InFramesLost += lost;
}

void Q6MAudio::ProduceIn(ULONG busFrame, UsbIsoPackets& packets)
{
    static_assert(std::endian::native == std::endian::little, "frames are built as little-endian words");
    if (packets.Count() == 0)
    {
        return;
    }
    CatchUp(busFrame);
    const ULONG produced = NextMillisecondFrames();
    Q6MInFault fault = Q6MInFault::None;
    if (m_InFaultMs != 0)
    {
        fault = m_InFault;
        if (--m_InFaultMs == 0)
        {
            m_InFault = Q6MInFault::None;
        }
    }
    const ULONG sent =
        fault == Q6MInFault::ShortMillisecond ? produced - std::min<ULONG>(produced, 3) : produced;
    // One pass over the packets per millisecond, the generator's state held in locals throughout.
    const bool loopback = m_Mode == Q6MInputMode::Loopback;
    if (m_Generator == Q6MGenerator::Counter)
    {
        loopback ? FillPackets(CounterFrames<true>(*this, produced), packets, produced, sent, fault)
                 : FillPackets(CounterFrames<false>(*this, produced), packets, produced, sent, fault);
    }
    else
    {
        loopback ? FillPackets(SineFrames<true>(*this, produced), packets, produced, sent, fault)
                 : FillPackets(SineFrames<false>(*this, produced), packets, produced, sent, fault);
    }
}

template <class Frames>
ULONG Q6MAudio::FillFrames(Frames&& frames, BYTE* out, ULONG capacityFrames, ULONG produced)
{
    const ULONG kept = std::min(produced, capacityFrames);
    frames.Write(out, kept);
    frames.Finish();
    m_InFramesLost += produced - kept;
    return kept;
}

ULONG Q6MAudio::ProduceMillisecond(BYTE* out, ULONG capacityFrames)
{
    const ULONG produced = NextMillisecondFrames();
    const bool loopback = m_Mode == Q6MInputMode::Loopback;
    if (m_Generator == Q6MGenerator::Counter)
    {
        return loopback ? FillFrames(CounterFrames<true>(*this, produced), out, capacityFrames, produced)
                        : FillFrames(CounterFrames<false>(*this, produced), out, capacityFrames, produced);
    }
    return loopback ? FillFrames(SineFrames<true>(*this, produced), out, capacityFrames, produced)
                    : FillFrames(SineFrames<false>(*this, produced), out, capacityFrames, produced);
}

void Q6MAudio::ProduceFeedback(UsbIsoPackets& packets, bool highSpeed)
{
    const ULONGLONG clock =
        static_cast<ULONGLONG>(m_Rate) * static_cast<ULONGLONG>(1000000 + std::max<LONG>(m_Ppm, -999999));
    // 16.16 frames per microframe, or 10.14 frames per millisecond. A real device measures its
    // clock, so the values it reports average to the true rate; the remainder of each division is
    // carried into the next value so a host that follows the feedback does not drift.
    const bool wrong = m_FeedbackFault == Q6MFeedbackFault::WrongFormat;
    const bool microframes = highSpeed != wrong;
    const ULONGLONG numerator = microframes ? clock << 16 : clock << 14;
    const ULONGLONG denominator = microframes ? 8000ull * 1000000 : 1000ull * 1000000;
    const ULONG length = highSpeed ? 4 : 3;
    for (ULONG i = 0; i < packets.Count(); ++i)
    {
        const ULONGLONG total = numerator + m_FeedbackRemainder;
        m_FeedbackRemainder = total % denominator;
        BYTE bytes[4];
        WriteLong(bytes, static_cast<ULONG>(total / denominator));
        const ULONG sent = std::min(length, packets.Capacity(i));
        std::copy(bytes, bytes + sent, packets.Data(i));
        packets.Deliver(i, sent);
    }
}

} // namespace sim
