/*
 * Drives the simulated driver's audio pins from the client side and judges the samples that come
 * back. A test builds a connection format with MakePcm, opens a filter by endpoint name, then
 * opens a pin below it with that format's raw bytes and moves the pin through its states. Samples
 * made by SampleOf carry their channel and frame index, so SequenceCheck can tell a lost, repeated
 * or swapped frame from the data alone. The fixture records the handles it opens, filter before
 * pin, and closes what remains in reverse order at teardown.
 */
#pragma once

// The audio pins as the operating system's audio stack uses them: user handles on an endpoint's
// filter and its streaming pin (opened with a connection format), the pin's state and position
// properties, and a stream of client frames queued with read or write stream requests.

#include "ks/KsUserStream.h"
#include "streamdriver/hardware/AudioFilterFactory.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pintest
{

// Factory compares whole strings, so these must equal the name in the factory's description
// exactly.
inline const std::u16string kInPair = u"Orvane Pexlo Q6M Stereo In 1-2";
inline const std::u16string kOutPair = u"Orvane Pexlo Q6M Stereo Out 1-2";
inline const std::u16string kOutPair34 = u"Orvane Pexlo Q6M Stereo Out 3-4";

// A connection format: the data-format header, then the wave format (extensible for 32-bit
// containers with 24 valid bits). bytes is what the caller sends, FormatSize what it declares.
struct PinFormat
{
    // Header and Wave are views into this one buffer, so an edit through either changes the bytes
    // OpenPin sends. Fields nobody sets stay zero.
    unsigned char Bytes[128] = {};
    // OpenPin copies this many bytes whatever FormatSize says, so a test can make the two
    // disagree. It must not exceed the size of Bytes.
    ULONG Sent = 0;
    KSDATAFORMAT& Header() { return *reinterpret_cast<KSDATAFORMAT*>(Bytes); }
    WAVEFORMATEXTENSIBLE& Wave() { return *reinterpret_cast<WAVEFORMATEXTENSIBLE*>(Bytes + sizeof(KSDATAFORMAT)); }
};

inline PinFormat MakePcm(ULONG rate, WORD bits, WORD channels = 2)
{
    PinFormat format;
    KSDATAFORMAT& header = format.Header();
    header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEXTENSIBLE& wave = format.Wave();
    const bool extensible = bits == 32;
    wave.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    wave.Format.nChannels = channels;
    wave.Format.nSamplesPerSec = rate;
    wave.Format.wBitsPerSample = bits;
    // Bytes per frame over all channels: 2 * 16 / 8 = 4 for 16-bit stereo, 8 for 32-bit stereo.
    wave.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * rate;
    if (extensible)
    {
        // The bytes that follow the plain WAVEFORMATEX: 40 for the extensible structure less 18.
        wave.Format.cbSize = 22;
        wave.Samples.wValidBitsPerSample = 24;
        wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
        wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    // 64 + 18 = 82 bytes for a plain format, 64 + 40 = 104 for an extensible one.
    header.FormatSize =
        sizeof(KSDATAFORMAT) + (extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    format.Sent = header.FormatSize;
    return format;
}

// A frame's sample of a channel: the channel and the client's frame index, never 0. 16-bit samples
// keep 13 bits of the index, 32-bit ones 20 (their low byte is 0, as 24 valid bits leave it).
inline ULONG IndexModulus(ULONG bits)
{
    // The index wraps after 8192 frames for 16 bits, about 0.17 s at 48 kHz, so a jump by an exact
    // multiple of the modulus looks like no jump.
    return bits == 16 ? 1u << 13 : 1u << 20;
}
inline LONG SampleOf(ULONG bits, ULONG channel, ULONGLONG frame)
{
    const ULONG index = static_cast<ULONG>(frame % IndexModulus(bits));
    // Adding 1 to the channel keeps the sample nonzero even at index 0, which sets it apart from
    // silence. Frame 5 gives 0x2005 on channel 0 and 0x4005 on channel 1 in 16 bits, and
    // 0x10000500 and 0x20000500 in 32. The channel has only the top 3 or 4 bits, so 16-bit samples
    // serve channels 0 to 6.
    return bits == 16 ? static_cast<LONG>(((channel + 1) << 13) | index)
                      : static_cast<LONG>(((channel + 1) << 28) | (index << 8));
}
inline LONG ReadSample(const unsigned char* data, ULONG bits, ULONG channels, ULONGLONG frame, ULONG channel)
{
    if (bits == 16)
    {
        SHORT value;
        std::memcpy(&value, data + (frame * channels + channel) * 2, 2);
        // Widened without sign, as SampleOf builds it: from channel 3 on the top bit is set, and a
        // sign-extended value would never compare equal.
        return static_cast<USHORT>(value);
    }
    LONG value;
    std::memcpy(&value, data + (frame * channels + channel) * 4, 4);
    return value;
}

// Follows a stream of samples that should count up by one frame at a time once it started.
class SequenceCheck
{
public:
    SequenceCheck(ULONG bits, ULONG channels) : m_Bits(bits), m_Channels(channels) {}

    void Frames(const unsigned char* data, ULONG frames)
    {
        for (ULONG f = 0; f < frames; ++f)
        {
            const LONG first = ReadSample(data, m_Bits, m_Channels, f, 0);
            if (!m_Started)
            {
                // Silence before the signal arrives is skipped and not counted. Once started, a
                // zero sample is a fault like any other mismatch.
                if (first == 0)
                {
                    continue;
                }
                m_Started = true;
                m_Next = IndexOf(first);
            }
            for (ULONG c = 0; c < m_Channels; ++c)
            {
                if (ReadSample(data, m_Bits, m_Channels, f, c) != SampleOf(m_Bits, c, m_Next))
                {
                    if (Faults++ == 0)
                    {
                        // Checked has not yet counted this frame, so it is the number of frames
                        // that came before the fault.
                        FirstFault = Checked;
                    }
                    // Picks up the count from the received frame, so one gap costs one fault
                    // instead of failing every later frame: with 11 expected and 20 received, the
                    // next expected index is 21.
                    m_Next = IndexOf(first);
                    break;
                }
            }
            m_Next = (m_Next + 1) % IndexModulus(m_Bits);
            ++Checked;
        }
    }

    ULONGLONG Checked = 0;
    ULONGLONG Faults = 0;
    ULONGLONG FirstFault = 0;

private:
    // Inverse of SampleOf: masks off the channel bits, so 0x4005 gives 5.
    ULONG IndexOf(LONG sample) const
    {
        const auto value = static_cast<ULONG>(sample);
        return m_Bits == 16 ? value & (IndexModulus(16) - 1) : (value >> 8) & (IndexModulus(32) - 1);
    }

    ULONG m_Bits;
    ULONG m_Channels;
    bool m_Started = false;
    // Index expected next. It persists between calls to Frames, so a gap between two client
    // buffers is found as well.
    ULONG m_Next = 0;
};

class AudioPinFixture : public drivertest::DriverFixture
{
protected:
    void TearDown() override
    {
        // Reverse order closes a pin before the filter it was opened on, and all of them before
        // the base fixture tears down.
        for (auto it = m_Handles.rbegin(); it != m_Handles.rend(); ++it)
        {
            CloseHandle(*it);
        }
        m_Handles.clear();
        drivertest::DriverFixture::TearDown();
    }

    AudioFilterFactory* Factory(const std::u16string& name) const
    {
        for (PVOID f = KsGetFirstChild(KsDevice()); f != nullptr; f = KsGetNextSibling(f))
        {
            AudioFilterFactory* record = AudioFilterFactory::FromFactory(static_cast<PKSFILTERFACTORY>(f));
            // A disabled factory is passed over even if its name matches.
            if (record != nullptr && record->IsEnabled() && std::u16string(record->GetDescription().Name) == name)
            {
                return record;
            }
        }
        return nullptr;
    }

    // A user handle on the endpoint's filter, or null.
    HANDLE OpenFilter(const std::u16string& name)
    {
        AudioFilterFactory* factory = Factory(name);
        if (factory == nullptr)
        {
            return nullptr;
        }
        WCHAR reference[33];
        AudioFilterFactory::MakeReferenceString(factory->GetDescription().Name, reference);
        const std::u16string suffix = reference;
        const GUID& category = factory->GetDescription().Input ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER;
        for (const std::u16string& path : sim::DeviceInterfaces::Paths(category))
        {
            // The interface path ends with the factory's reference string, which singles out this
            // endpoint among those of its category.
            if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            {
                HANDLE handle = nullptr;
                if (sim::CurrentIo().OpenFile(path, GENERIC_READ | GENERIC_WRITE, false, &handle) == STATUS_SUCCESS)
                {
                    m_Handles.push_back(handle);
                    return handle;
                }
            }
        }
        return nullptr;
    }

    // Opens a pin below the filter as a client does: the pin string, KSPIN_CONNECT and the format.
    NTSTATUS OpenPin(HANDLE filter, ULONG pinId, const PinFormat& format, HANDLE* pin)
    {
        KSPIN_CONNECT connect = {};
        connect.PinId = pinId;
        std::vector<unsigned char> bytes(sizeof connect + format.Sent + 1);
        std::memcpy(bytes.data(), &connect, sizeof connect);
        std::memcpy(bytes.data() + sizeof connect, format.Bytes, format.Sent);
        std::u16string name = KSSTRING_Pin u"\\";
        // The binary connect record and format travel as characters of the file name. The explicit
        // length keeps their embedded zeros, and an odd byte total loses its last byte.
        name.append(reinterpret_cast<const char16_t*>(bytes.data()), (sizeof connect + format.Sent) / 2);
        *pin = nullptr;
        const NTSTATUS status = sim::CurrentIo().OpenFile(name, GENERIC_READ | GENERIC_WRITE, false, pin, filter);
        if (NT_SUCCESS(status))
        {
            m_Handles.push_back(*pin);
        }
        return status;
    }
    void ClosePin(HANDLE pin)
    {
        for (auto it = m_Handles.begin(); it != m_Handles.end(); ++it)
        {
            if (*it == pin)
            {
                // Forgotten before closing, so TearDown does not close the handle a second time. A
                // handle not in the list is left alone.
                m_Handles.erase(it);
                CloseHandle(pin);
                return;
            }
        }
    }

    static NTSTATUS SetState(HANDLE pin, KSSTATE state)
    {
        KSPROPERTY property = {{{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET}}};
        ULONG returned = 0;
        return sim::CurrentIo().DeviceControl(pin, IOCTL_KS_PROPERTY, &property, sizeof property, &state,
                                              sizeof state, &returned);
    }
    static NTSTATUS Position(HANDLE pin, KSAUDIO_POSITION* position, bool set = false)
    {
        KSPROPERTY property = {
            {{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, static_cast<ULONG>(set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET)}}};
        ULONG returned = 0;
        return sim::CurrentIo().DeviceControl(pin, IOCTL_KS_PROPERTY, &property, sizeof property, position,
                                              sizeof *position, &returned);
    }
    static KSAUDIO_POSITION Position(HANDLE pin)
    {
        // Starting values no real position reaches, so a request that fails or writes nothing
        // shows up in the caller's comparisons.
        KSAUDIO_POSITION position = {~0ull, ~0ull};
        EXPECT_EQ(Position(pin, &position), STATUS_SUCCESS);
        return position;
    }

    // Applies the default format under a new id, changed by edit.
    template <typename Edit> void ApplyFormat(ULONG formatId, Edit&& edit)
    {
        UsbAudioDevice* device = Context()->GetDevice();
        AudioFormatRecord record;
        // A failed ASSERT returns only from this helper; the calling test carries on with the old
        // format.
        ASSERT_EQ(device->GetDefaultAudioFormat(formatId, &record), STATUS_SUCCESS);
        record.FormatId = formatId;
        edit(record);
        ASSERT_TRUE(NT_SUCCESS(device->SetAudioFormat(record, 0)));
        RunUntilIdle();
    }

    std::vector<HANDLE> m_Handles;
};

} // namespace pintest
