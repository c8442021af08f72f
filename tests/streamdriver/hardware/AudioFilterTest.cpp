/*
 * Checks the audio filters the driver offers for its endpoints: their pin descriptors, the
 * intersection of data ranges, and the formats accepted for a new pin or in a proposal. Endpoints
 * are looked up by name among the filter factories of the device. Intersections call the handler
 * of pin 0 directly, while pin creation and proposals need a filter opened through a device
 * interface, whose handle the fixture keeps. Expected rates are read from the device instead of
 * being fixed. The last test plugs the device in itself, once for each system version.
 */
#include "ks/KsClient.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioFilterFactory.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using drivertest::DriverFixture;

namespace
{

// Expected as the name of the bridge pin on the first stereo capture endpoint. Under the lowest
// version in the last test KSAUDFNAME_LINE_IN takes its place.
const GUID kLine12 = {0xB4D09FE1, 0x055C, 0x4B73, {0x9E, 0x15, 0x2C, 0x8D, 0x30, 0xA7, 0xF6, 0xB4}};

KSDATARANGE_AUDIO CallerRange(ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate,
                              const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
{
    KSDATARANGE_AUDIO range = {};
    // The size says that audio limits follow the general range header. A test below cuts it down
    // to the header to see the range refused.
    range.DataRange.FormatSize = sizeof range;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = specifier;
    range.MaximumChannels = channels;
    range.MinimumBitsPerSample = minBits;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    return range;
}

// A connection format: the data-format header, then the wave format (extensible when valid bits
// are given); formatSize overrides the honest size.
struct Format
{
    // Zeroed, and large enough for the longest format built here: 64 bytes of header plus 40 of
    // extensible wave format, 104 in all.
    unsigned char Bytes[128] = {};
    KSDATAFORMAT& Header() { return *reinterpret_cast<KSDATAFORMAT*>(Bytes); }
    WAVEFORMATEXTENSIBLE& Wave()
    {
        // The plain wave format is the first member of the extensible one, so this view serves
        // both kinds. In a plain format the fields behind it stay zero.
        return *reinterpret_cast<WAVEFORMATEXTENSIBLE*>(Bytes + sizeof(KSDATAFORMAT));
    }
};

// Block align, bits and rate are taken as given and not checked against each other, so a case can
// contradict itself, such as 2 channels in 9 bytes. Valid bits of 0 select the plain format.
Format MakeFormat(WORD channels, WORD blockAlign, WORD bits, ULONG rate, WORD validBits = 0,
                  ULONG formatSize = 0)
{
    Format format;
    KSDATAFORMAT& header = format.Header();
    header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEXTENSIBLE& wave = format.Wave();
    wave.Format.wFormatTag = validBits != 0 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    wave.Format.nChannels = channels;
    wave.Format.nSamplesPerSec = rate;
    wave.Format.nBlockAlign = blockAlign;
    wave.Format.nAvgBytesPerSec = ULONG(blockAlign) * rate;
    wave.Format.wBitsPerSample = bits;
    if (validBits != 0)
    {
        // An extensible format has 40 bytes, 22 more than the 18 of the plain one.
        wave.Format.cbSize = 22;
        wave.Samples.wValidBitsPerSample = validBits;
        wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
        wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    // Gives 64 + 18 = 82 bytes for a plain format and 64 + 40 = 104 for an extensible one. An
    // override changes only the stated size; the fields stay filled in.
    const ULONG honest =
        sizeof(KSDATAFORMAT) + (validBits != 0 ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    header.FormatSize = formatSize != 0 ? formatSize : honest;
    return format;
}

class AudioFilters : public DriverFixture
{
protected:
    // Walks the factories below the KS device and compares whole names, skipping a factory for
    // which FromFactory answers null. The result is null if no name fits, so the helpers built on
    // it must be given the name of an existing endpoint.
    AudioFilterFactory* Find(const std::u16string& name) const
    {
        for (PVOID f = KsGetFirstChild(KsDevice()); f != nullptr; f = KsGetNextSibling(f))
        {
            AudioFilterFactory* record = AudioFilterFactory::FromFactory(static_cast<PKSFILTERFACTORY>(f));
            if (record != nullptr && std::u16string(record->GetDescription().Name) == name)
            {
                return record;
            }
        }
        return nullptr;
    }
    const KSPIN_DESCRIPTOR_EX& Pin(const std::u16string& name, ULONG id) const
    {
        return Find(name)->GetFilterDescriptor()->PinDescriptors[id];
    }
    NTSTATUS Intersect(const std::u16string& name, const KSDATARANGE_AUDIO& caller, ULONG bufferSize,
                       unsigned char* out, ULONG* size)
    {
        AudioFilterFactory* factory = Find(name);
        const KSPIN_DESCRIPTOR_EX& pin = factory->GetFilterDescriptor()->PinDescriptors[0];
        KSP_PIN request = {};
        // The first data range of the pin is passed as the matching one whatever specifier the
        // caller asks for, and no request packet goes along.
        return pin.IntersectHandler(factory->GetKsFactory(), nullptr, &request,
                                    const_cast<PKSDATARANGE>(&caller.DataRange),
                                    pin.PinDescriptor.DataRanges[0], bufferSize, out, size);
    }
    // A user handle on the endpoint's filter and the filter behind it.
    PKSFILTER Open(const std::u16string& name, const GUID& category)
    {
        WCHAR reference[33];
        AudioFilterFactory::MakeReferenceString(Find(name)->GetDescription().Name, reference);
        // A path belongs to the endpoint if it ends in the reference string. The length is
        // compared first, because the subtraction of the two sizes would wrap around for a shorter
        // path.
        for (const std::u16string& path : sim::DeviceInterfaces::Paths(category))
        {
            if (path.size() > std::u16string(reference).size() &&
                path.compare(path.size() - std::u16string(reference).size(), std::u16string::npos,
                             reference) == 0)
            {
                m_Handles.push_back(CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()),
                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                                nullptr));
            }
        }
        // Each call adds its handle to the list, where it stays open until the test or TearDown
        // closes it. The result is the first filter below the factory, or null if nothing was
        // opened.
        return static_cast<PKSFILTER>(KsGetFirstChild(Find(name)->GetKsFactory()));
    }
    void TearDown() override
    {
        // The handles are closed before the base fixture's TearDown, so that no filter is still
        // open through them when it runs.
        for (HANDLE handle : m_Handles)
        {
            CloseHandle(handle);
        }
        DriverFixture::TearDown();
    }
    ULONG Rate() { return Context()->GetDevice()->GetCurrentSampleRate(); }

    std::vector<HANDLE> m_Handles;
};

// Find compares whole strings, so these have to equal the endpoint descriptions to the letter.
const std::u16string kInPair = u"Orvane Pexlo Q6M Stereo In 1-2";
const std::u16string kOutPair = u"Orvane Pexlo Q6M Stereo Out 1-2";
const std::u16string kMultiIn = u"Orvane Pexlo Q6M Multi In";
const std::u16string kMultiOut = u"Orvane Pexlo Q6M Multi Out";

TEST_F(AudioFilters, EachKindGetsItsPinsRangesAndBridge)
{
    const KSFILTER_DESCRIPTOR* capture = Find(kInPair)->GetFilterDescriptor();
    ASSERT_EQ(capture->PinDescriptorsCount, 2u);
    EXPECT_EQ(capture->Categories[1], KSCATEGORY_CAPTURE);
    EXPECT_EQ(*capture->NodeDescriptors[0].Type, KSNODETYPE_ADC);
    EXPECT_EQ(capture->PinDescriptors[0].Flags, 0x10011u);
    EXPECT_EQ(capture->PinDescriptors[0].PinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_EQ(*capture->PinDescriptors[1].PinDescriptor.Category, KSNODETYPE_LINE_CONNECTOR);
    EXPECT_EQ(*capture->PinDescriptors[1].PinDescriptor.Name, kLine12);

    const KSFILTER_DESCRIPTOR* render = Find(kOutPair)->GetFilterDescriptor();
    EXPECT_EQ(render->Categories[1], KSCATEGORY_RENDER);
    // The streaming pins of the two directions differ in bit 0x10 of their flags, which only the
    // capture side has.
    EXPECT_EQ(render->PinDescriptors[0].Flags, 0x10001u);
    EXPECT_EQ(*render->PinDescriptors[1].PinDescriptor.Category, KSNODETYPE_LINE_CONNECTOR);
    // The multichannel output ends in a speaker, whereas the stereo pair ends in a line connector.
    EXPECT_EQ(*Pin(kMultiOut, 1).PinDescriptor.Category, KSNODETYPE_SPEAKER);
    EXPECT_EQ(*Pin(kMultiOut, 1).PinDescriptor.Name, kPinNameMultichannel);

    const KSPIN_DESCRIPTOR& pin = render->PinDescriptors[0].PinDescriptor;
    ASSERT_EQ(pin.DataRangesCount, 2u);
    // The array holds pointers to the general range header, so a cast is needed to reach the audio
    // limits behind it. The second range is the one for DirectSound.
    const auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(pin.DataRanges[1]);
    EXPECT_EQ(range->DataRange.Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
    EXPECT_EQ(range->MaximumChannels, 2u);
    EXPECT_EQ(range->MinimumBitsPerSample, 16u);
    EXPECT_EQ(range->MaximumBitsPerSample, 32u);
    EXPECT_EQ(range->MinimumSampleFrequency, 44100u);
    EXPECT_EQ(range->MaximumSampleFrequency, 192000u);
}

TEST_F(AudioFilters, IntersectionPicksChannelsContainerAndTheCurrentRate)
{
    struct Case
    {
        const char* What;
        std::u16string Endpoint;
        KSDATARANGE_AUDIO Caller;
        NTSTATUS Status;
        WORD Channels;
        DWORD Mask;
        WORD Container;
        WORD Valid;
    };
    // The caller's channel maximum does not shape the result: 6 still gives the 8 channels of the
    // multichannel pin. The bits do: up to 32 gives 24 valid bits in a 32-bit container, at most
    // 16 gives 16 in 16, and at most 24 gives no match, since the container is what has to fit.
    const Case cases[] = {
        {"stereo pin", kInPair, CallerRange(8, 16, 32, 8000, 192000), STATUS_SUCCESS, 2, 3, 32, 24},
        {"multichannel pin, caller at most 6", kMultiIn, CallerRange(6, 16, 32, 8000, 192000), STATUS_SUCCESS,
         8, 0, 32, 24},
        {"16-bit caller", kOutPair, CallerRange(2, 16, 16, 8000, 192000), STATUS_SUCCESS, 2, 3, 16, 16},
        {"32-bit container outside the caller's bits", kInPair, CallerRange(2, 16, 24, 8000, 192000),
         STATUS_NO_MATCH},
        {"no common rate", kInPair, CallerRange(2, 16, 32, 8000, 8000), STATUS_NO_MATCH},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        unsigned char out[128] = {};
        ULONG size = 0;
        ASSERT_EQ(Intersect(c.Endpoint, c.Caller, sizeof out, out, &size), c.Status);
        // A refused case has no format to inspect. Its remaining fields were left out of the table
        // and are zero.
        if (c.Status != STATUS_SUCCESS)
        {
            continue;
        }
        // Even the 16-bit result is extensible, so all accepted cases need 64 + 40 = 104 bytes.
        EXPECT_EQ(size, 104u);
        const auto& wave = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(out + sizeof(KSDATAFORMAT));
        EXPECT_EQ(wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(wave.Format.nChannels, c.Channels);
        EXPECT_EQ(wave.dwChannelMask, c.Mask);
        EXPECT_EQ(wave.Format.wBitsPerSample, c.Container);
        EXPECT_EQ(wave.Samples.wValidBitsPerSample, c.Valid);
        EXPECT_EQ(wave.Format.nSamplesPerSec, Rate());
        // For the pair this is 2 * 32 / 8 = 8 bytes, or 4 with 16 bits, and for the 8 channels it
        // is 32.
        EXPECT_EQ(wave.Format.nBlockAlign, c.Channels * c.Container / 8);
        EXPECT_EQ(wave.Format.nAvgBytesPerSec, wave.Format.nBlockAlign * Rate());
    }
}

TEST_F(AudioFilters, IntersectionSizesAndRefusals)
{
    ULONG size = 0;
    // A buffer size of 0 asks how much is needed, and the answer comes in size together with
    // STATUS_BUFFER_OVERFLOW. The DirectSound form has 8 more bytes in front of its wave format,
    // hence 112, and without a specifier the 64-byte header is enough.
    EXPECT_EQ(Intersect(kInPair, CallerRange(2, 16, 32, 8000, 192000), 0, nullptr, &size),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 104u);
    EXPECT_EQ(Intersect(kInPair, CallerRange(2, 16, 32, 8000, 192000, KSDATAFORMAT_SPECIFIER_DSOUND), 0,
                        nullptr, &size),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 112u);
    KSDATARANGE_AUDIO any = CallerRange(2, 16, 32, 8000, 192000, KSDATAFORMAT_SPECIFIER_NONE);
    EXPECT_EQ(Intersect(kInPair, any, 0, nullptr, &size), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 64u);
    unsigned char out[128] = {};
    // A buffer that is present but shorter than the 104 bytes gets another status, so a caller can
    // tell a size query from a buffer that is too small.
    EXPECT_EQ(Intersect(kInPair, CallerRange(2, 16, 32, 8000, 192000), 100, out, &size),
              STATUS_BUFFER_TOO_SMALL);

    KSDATARANGE_AUDIO fl = CallerRange(2, 16, 32, 8000, 192000);
    // A foreign subtype counts as an invalid parameter and not as a missing match, just like the
    // range without audio limits below.
    fl.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    EXPECT_EQ(Intersect(kInPair, fl, sizeof out, out, &size), STATUS_INVALID_PARAMETER);
    // A bare 64-byte range carries no audio limits to read.
    KSDATARANGE_AUDIO bare = CallerRange(2, 16, 32, 8000, 192000);
    bare.DataRange.FormatSize = sizeof(KSDATARANGE);
    EXPECT_EQ(Intersect(kInPair, bare, sizeof out, out, &size), STATUS_INVALID_PARAMETER);
}

TEST_F(AudioFilters, PinsAcceptOnlyFormatsTheyCanStreamSafely)
{
    const ULONG rate = Rate();
    struct Case
    {
        const char* What;
        const std::u16string* Endpoint;
        Format Connection;
        NTSTATUS Status;
    };
    // Only the specifier changes; the bytes behind the header remain those of a plain wave format.
    Format dsound = MakeFormat(2, 4, 16, rate);
    dsound.Header().Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
    // Accepted cases have 2 or 4 bytes per sample. Packed 24-bit has 6 / 2 = 3 and the next case
    // 16 / 2 = 8, and 9 bytes cannot be split between 2 channels. The cut cases state a size below
    // what their wave format needs, for instance 64 + 10 instead of 82.
    const Case cases[] = {
        {"16-bit stereo", &kInPair, MakeFormat(2, 4, 16, rate), STATUS_SUCCESS},
        {"24 valid bits in 4 bytes", &kInPair, MakeFormat(2, 8, 32, rate, 24), STATUS_SUCCESS},
        {"render 16-bit stereo", &kOutPair, MakeFormat(2, 4, 16, rate), STATUS_SUCCESS},
        {"8-channel multichannel", &kMultiIn, MakeFormat(8, 32, 32, rate, 24), STATUS_SUCCESS},
        {"packed 24-bit", &kInPair, MakeFormat(2, 6, 24, rate), STATUS_NO_MATCH},
        {"8 bytes per sample", &kOutPair, MakeFormat(2, 16, 32, rate), STATUS_NO_MATCH},
        {"block align not a whole frame", &kOutPair, MakeFormat(2, 9, 32, rate), STATUS_NO_MATCH},
        {"no channels", &kOutPair, MakeFormat(0, 4, 16, rate), STATUS_NO_MATCH},
        {"3 channels on a pair", &kInPair, MakeFormat(3, 6, 16, rate), STATUS_NO_MATCH},
        {"rate outside the range", &kInPair, MakeFormat(2, 4, 16, 8000), STATUS_NO_MATCH},
        {"extensible cut short", &kInPair, MakeFormat(2, 8, 32, rate, 24, sizeof(KSDATAFORMAT_WAVEFORMATEX)),
         STATUS_NO_MATCH},
        {"wave format cut short", &kInPair, MakeFormat(2, 4, 16, rate, 0, sizeof(KSDATAFORMAT) + 10),
         STATUS_NO_MATCH},
        {"DirectSound on a capture pin", &kInPair, dsound, STATUS_NO_MATCH},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        // Open searches the paths of a single category, so it has to follow the direction of the
        // endpoint.
        const GUID& category =
            Find(*c.Endpoint)->GetDescription().Input ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER;
        PKSFILTER filter = Open(*c.Endpoint, category);
        ASSERT_NE(filter, nullptr);
        // The case is const, while Header gives a writable reference, so the format is copied
        // first.
        Format connection = c.Connection;
        PKSPIN pin = nullptr;
        EXPECT_EQ(sim::KsClient::CreatePin(filter, 0, connection.Header(), &pin), c.Status);
        // The pointer stays null when creation is refused. An accepted pin is closed here, so no
        // case starts with the pin of an earlier one.
        if (pin != nullptr)
        {
            sim::KsClient::ClosePin(pin);
        }
    }
}

TEST_F(AudioFilters, ProposedFormatsMustMatchTheRunningDevice)
{
    Open(kOutPair, KSCATEGORY_RENDER);
    // Exactly one interface path must have matched, because the proposals go to the first handle
    // in the list.
    ASSERT_EQ(m_Handles.size(), 1u);
    const ULONG rate = Rate();
    // Sends a set request for pin 0, with the property in the input buffer and the format in the
    // output buffer. The byte count is what is really sent and is independent of the size stated
    // in the header.
    auto propose = [this](Format format, ULONG bytes) {
        KSP_PIN request = {
            {{{KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_SET}}}, 0, 0};
        ULONG returned = 0;
        return sim::CurrentIo().DeviceControl(m_Handles[0], IOCTL_KS_PROPERTY, &request, sizeof request,
                                              format.Bytes, bytes, &returned);
    };
    EXPECT_EQ(propose(MakeFormat(2, 4, 16, rate), 82), STATUS_SUCCESS);
    EXPECT_EQ(propose(MakeFormat(2, 8, 32, rate, 24), 104), STATUS_SUCCESS);
    EXPECT_EQ(propose(MakeFormat(2, 6, 24, rate), 82), STATUS_NO_MATCH);
    // The block align of 2 fits one 16-bit channel, so it is the mono format itself that the
    // stereo pin refuses.
    EXPECT_EQ(propose(MakeFormat(1, 2, 16, rate), 82), STATUS_NO_MATCH);
    // An extensible format whose tail the caller did not send.
    EXPECT_EQ(propose(MakeFormat(2, 8, 32, rate, 24), 82), STATUS_NO_MATCH);
}

class AudioFiltersBySystem : public AudioFilters
{
protected:
    // Leaves plugging to the test, which has to set the system version before the device appears.
    bool AutoPlug() const override { return false; }
};

TEST_F(AudioFiltersBySystem, BridgeNamesAndRateProposalsFollowTheSystemVersion)
{
    struct Case
    {
        ULONG Version;
        const GUID* BridgeName;
        NTSTATUS OtherRate;
    };
    // The two behaviours change at different versions: the pair has its own bridge name from
    // 0x06010000 on, but a rate other than the current one is accepted only under 0x06020000.
    const Case cases[] = {
        {0x05010000, &KSAUDFNAME_LINE_IN, STATUS_NO_MATCH},
        {0x06010000, &kLine12, STATUS_NO_MATCH},
        {0x06020000, &kLine12, STATUS_SUCCESS},
    };
    bool plugged = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Version);
        TheMachine().SetOsVersion(c.Version);
        // The version is set before each plug so that the filters are built under it. Only the
        // first round has no device to replace.
        ASSERT_EQ(plugged ? ReplugDevice() : PlugDevice(), STATUS_SUCCESS);
        plugged = true;
        EXPECT_EQ(*Pin(kInPair, 1).PinDescriptor.Name, *c.BridgeName);

        AudioEngineClient* client = Context()->GetAudioClient();
        AudioFormatRecord record;
        client->GetFormat(&record);
        ULONG formatId = record.FormatId;
        ULONG index = 0;
        // The rate is selected by its index in the device's list, so 48000 is looked up there
        // first. If the list lacks it, the search ends at RateCount and the assertion stops the
        // test.
        while (index < record.RateCount && record.Rates[index] != 48000)
        {
            ++index;
        }
        ASSERT_LT(index, record.RateCount);
        client->SetSampleRateIndex(&formatId, index);
        // Lets the rate change finish. From then on 48000 is the current rate and 44100 the other
        // one in the proposals below.
        RunUntilIdle();
        ASSERT_EQ(Rate(), 48000u);

        for (HANDLE handle : m_Handles)
        {
            CloseHandle(handle);
        }
        m_Handles.clear();
        Open(kOutPair, KSCATEGORY_RENDER);
        ASSERT_EQ(m_Handles.size(), 1u);
        auto propose = [this](Format format) {
            KSP_PIN request = {
                {{{KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_SET}}}, 0, 0};
            ULONG returned = 0;
            return sim::CurrentIo().DeviceControl(m_Handles[0], IOCTL_KS_PROPERTY, &request, sizeof request,
                                                  format.Bytes, sizeof(KSDATAFORMAT_WAVEFORMATEX), &returned);
        };
        EXPECT_EQ(propose(MakeFormat(2, 4, 16, 48000)), STATUS_SUCCESS);
        EXPECT_EQ(propose(MakeFormat(2, 4, 16, 44100)), c.OtherRate);
        // The handles are closed before the next round replugs the device, and the emptied list
        // makes the next one opened the first entry again.
        for (HANDLE handle : m_Handles)
        {
            CloseHandle(handle);
        }
        m_Handles.clear();
    }
}

} // namespace
