#include "tests/support/asio/LoopbackSignal.h"

#include "usb/q6m/Q6MSettings.h"

#include <cstdio>
#include <cstring>

namespace asiohost
{

namespace
{

constexpr ULONG kTagChannelBit = 8;
constexpr ULONG kIndexMask = 0xFFFFF;

void PutLe(std::vector<unsigned char>& out, ULONG value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

} // namespace

LoopbackSignal::LoopbackSignal(ULONG rate, ULONG loopedChannels)
    : m_Looped(loopedChannels < 32 ? loopedChannels : 32)
{
    Resync(rate);
}

void LoopbackSignal::Resync(ULONG rate)
{
    m_Rate = rate;
    m_Period = rate;
    const LoopbackResult kept = m_Result;
    m_Result = {};
    m_Result.Frames = kept.Frames;
    for (ULONG c = 0; c < 32; ++c)
    {
        m_TagRoundTrip[c] = -1;
        m_CounterStarted[c] = false;
        m_LastCounter[c] = 0;
    }
}

void LoopbackSignal::Record(ULONG channels, ULONGLONG frames)
{
    m_RecordChannels = channels;
    m_Recording.assign(static_cast<std::size_t>(channels * frames), 0);
    m_RecordedFrames = 0;
}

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
        for (ULONG i = 0; i < frames; ++i)
        {
            const ULONGLONG frame = firstFrame + i;
            if (c == 0)
            {
                out[i] = frame % m_Period == kImpulseOffset ? kImpulse : 0;
            }
            else
            {
                out[i] = c < m_Looped ? Tag(c, frame) : 0;
            }
        }
    }
    for (ULONG c = 0; c < inputCount; ++c)
    {
        for (ULONG i = 0; i < frames; ++i)
        {
            CheckInput(firstFrame + i, c, inputs[c][i]);
        }
    }
    if (m_RecordChannels > 0)
    {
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
        const ULONGLONG written = base <= frame ? base : base - m_Period;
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
        const auto roundTrip = static_cast<LONGLONG>((static_cast<ULONG>(frame) - index) & kIndexMask);
        if ((value >> 28) != (kTagChannelBit | channel) || (value & 0xFF) != 0 ||
            (m_TagRoundTrip[channel] >= 0 && roundTrip != m_TagRoundTrip[channel]))
        {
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
    m_LastCounter[channel] = index;
    m_CounterStarted[channel] = true;
}

bool LoopbackSignal::WriteWav(const std::string& path) const
{
    const ULONGLONG dataBytes = m_RecordedFrames * m_RecordChannels * 4;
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
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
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
    return std::fclose(file) == 0 && ok;
}

} // namespace asiohost
