/*
 * Runs the driver against a simulated KS device and checks which audio endpoints it publishes when
 * formats change, the device stops and starts, or a rebuild is asked at raised IRQL. The fixture's
 * helpers walk the device's child factories and list the registered interface paths, so a test
 * compares the driver's own records with what a client could open. Formats go in through
 * ApplyFormat, which also drains queued work; a test that calls the driver directly at dispatch
 * level has to drain it itself before it looks at the result. Hidden factories stay in the list
 * and are told apart only by their enabled state.
 */
#include "ks/KsFaults.h"
#include "streamdriver/hardware/AudioFilterFactory.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using drivertest::DriverFixture;

namespace
{

// Copies up to the terminator, so whatever the name buffer holds after it takes no part in a
// comparison.
std::u16string Text(const WCHAR* name)
{
    return std::u16string(name);
}

// Pin names expected for the first and the fourth stereo line pair. They differ only in the last
// digit of the first field.
const GUID kLine12 = {0xB4D09FE1, 0x055C, 0x4B73, {0x9E, 0x15, 0x2C, 0x8D, 0x30, 0xA7, 0xF6, 0xB4}};
const GUID kLine78 = {0xB4D09FE4, 0x055C, 0x4B73, {0x9E, 0x15, 0x2C, 0x8D, 0x30, 0xA7, 0xF6, 0xB4}};

class FilterFactories : public DriverFixture
{
protected:
    // Keeps the order of the device's child list, which the tests use as the order of creation.
    // Children without an audio record are skipped; pass false to see the hidden factories too.
    std::vector<AudioFilterFactory*> AudioFactories(bool enabledOnly = true) const
    {
        std::vector<AudioFilterFactory*> found;
        for (PVOID f = KsGetFirstChild(KsDevice()); f != nullptr; f = KsGetNextSibling(f))
        {
            AudioFilterFactory* record = AudioFilterFactory::FromFactory(static_cast<PKSFILTERFACTORY>(f));
            if (record != nullptr && (record->IsEnabled() || !enabledOnly))
            {
                found.push_back(record);
            }
        }
        return found;
    }
    // The enabled factory of the name.
    AudioFilterFactory* Find(const std::u16string& name) const
    {
        // Searches enabled factories only, so a hidden endpoint yields null even though its record
        // still exists. If two enabled ones share a name, the first in the list wins.
        for (AudioFilterFactory* record : AudioFactories())
        {
            if (Text(record->GetDescription().Name) == name)
            {
                return record;
            }
        }
        return nullptr;
    }
    // Applies the default format under a new id, changed by edit.
    template <typename Edit> void ApplyFormat(ULONG formatId, Edit&& edit)
    {
        UsbAudioDevice* device = Context()->GetDevice();
        AudioFormatRecord record;
        ASSERT_EQ(device->GetDefaultAudioFormat(formatId, &record), STATUS_SUCCESS);
        // Set before the edit runs, so an edit could still replace the id. Arrays that an edit
        // hangs on the record are static in these tests and so outlive this call.
        record.FormatId = formatId;
        edit(record);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(NT_SUCCESS(device->SetAudioFormat(record, 0)));
        // Lets the work queued by the format change finish, so that callers see the final set of
        // factories.
        RunUntilIdle();
    }
    // Audio interfaces of the category (MIDI filters share the render and capture categories).
    static size_t AudioPaths(const GUID& category)
    {
        size_t count = 0;
        for (const std::u16string& path : sim::DeviceInterfaces::Paths(category))
        {
            // The match is case-sensitive and includes the backslash, so the product name must
            // begin a path component.
            count += path.find(u"\\ORVANE") != std::u16string::npos ? 1 : 0;
        }
        return count;
    }
    // A user handle on the first enabled interface of the category whose path holds the text.
    HANDLE OpenFilter(const GUID& category, const std::u16string& reference)
    {
        for (const std::u16string& path : sim::DeviceInterfaces::Paths(category))
        {
            if (path.find(reference) != std::u16string::npos)
            {
                // Opened without sharing. The caller owns the handle and must close it; a failed
                // open gives the same value as a missing path.
                return CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            }
        }
        return INVALID_HANDLE_VALUE;
    }
};

TEST_F(FilterFactories, TheDefaultFormatPublishesEveryPairAndAMultichannelEndpointPerDirection)
{
    struct Expected
    {
        const char16_t* Name;
        // Zero-based, while the names count from one: "Out 3-4" starts at channel 2.
        ULONG First;
        ULONG Count;
        UCHAR Input;
        UCHAR Speaker;
    };
    // 33 and 32 characters: the multichannel names fall back to the short form; 31 is kept.
    const Expected expected[] = {
        {u"Orvane Pexlo Q6M Stereo Out 1-2", 0, 2, 0, 0}, {u"Orvane Pexlo Q6M Stereo Out 3-4", 2, 2, 0, 0},
        {u"Orvane Pexlo Q6M Multi Out", 0, 4, 0, 1},      {u"Orvane Pexlo Q6M Stereo In 1-2", 0, 2, 1, 0},
        {u"Orvane Pexlo Q6M Stereo In 3-4", 2, 2, 1, 0},  {u"Orvane Pexlo Q6M Stereo In 5-6", 4, 2, 1, 0},
        {u"Orvane Pexlo Q6M Stereo In 7-8", 6, 2, 1, 0},  {u"Orvane Pexlo Q6M Multi In", 0, 8, 1, 0},
    };
    // The table relies on list order: outputs before inputs, and in each direction the pairs
    // before the multichannel endpoint. Four outputs give 2 + 1 factories, eight inputs 4 + 1.
    const std::vector<AudioFilterFactory*> factories = AudioFactories();
    ASSERT_EQ(factories.size(), std::size(expected));
    for (size_t i = 0; i < factories.size(); ++i)
    {
        const AudioEndpointDescription& description = factories[i]->GetDescription();
        SCOPED_TRACE(i);
        EXPECT_EQ(Text(description.Name), expected[i].Name);
        EXPECT_EQ(description.FirstChannel, expected[i].First);
        EXPECT_EQ(description.ChannelCount, expected[i].Count);
        EXPECT_EQ(description.Input, expected[i].Input);
        EXPECT_EQ(description.Speaker, expected[i].Speaker);
        EXPECT_EQ(description.ChannelType, kEndpointChannelLine);
        EXPECT_EQ(description.LowestRate, 44100u);
        EXPECT_EQ(description.HighestRate, 192000u);
    }
    // Dereferenced to compare GUID values, as the address of the driver's copy says nothing.
    EXPECT_EQ(*factories[0]->GetDescription().PinName, kLine12);
    EXPECT_EQ(*factories[6]->GetDescription().PinName, kLine78);
    EXPECT_EQ(*factories[2]->GetDescription().PinName, kPinNameMultichannel);

    // One interface per endpoint: 3 + 5 matches the eight factories above.
    EXPECT_EQ(AudioPaths(KSCATEGORY_RENDER), 3u);
    EXPECT_EQ(AudioPaths(KSCATEGORY_CAPTURE), 5u);
    const std::vector<std::u16string> render = sim::DeviceInterfaces::Paths(KSCATEGORY_RENDER);
    ASSERT_FALSE(render.empty());
    // The reference string is the endpoint name in capitals without its spaces and hyphen.
    EXPECT_NE(render[0].find(u"\\ORVANEPEXLOQ6MSTEREOOUT12"), std::u16string::npos);
}

TEST_F(FilterFactories, AFormatWithTheSameEndpointsReEnablesTheSameFactories)
{
    const std::vector<AudioFilterFactory*> before = AudioFactories();
    ApplyFormat(0x51, [](AudioFormatRecord&) {});
    // Compares record pointers, so factories rebuilt with equal contents would fail here.
    EXPECT_EQ(AudioFactories(), before);
    // With the hidden ones counted too, the number is unchanged, so no stale duplicate was left
    // behind.
    EXPECT_EQ(AudioFactories(false).size(), before.size());
    EXPECT_EQ(AudioPaths(KSCATEGORY_RENDER), 3u);
}

TEST_F(FilterFactories, AFormatOfOtherEndpointsHidesTheOldOnesAndBringsThemBackLater)
{
    // Static, because the record keeps only a pointer to it and the lambda captures nothing.
    static const ChannelTypeCode kTypes[] = {kChannelTypeLine, kChannelTypeLine, kChannelTypeSpdifCoaxial};
    ApplyFormat(0x52, [](AudioFormatRecord& record) {
        record.Outputs.ChannelCount = 3;
        record.Outputs.ChannelTypes = kTypes;
    });
    // Odd count: the last pair starts at the last channel and claims two.
    AudioFilterFactory* spdif = Find(u"Orvane Pexlo Q6M Stereo Out 3-4");
    ASSERT_NE(spdif, nullptr);
    EXPECT_TRUE(spdif->IsEnabled());
    EXPECT_EQ(spdif->GetDescription().ChannelType, kEndpointChannelSpdif);
    EXPECT_EQ(spdif->GetDescription().SpdifOutput, 1);
    EXPECT_EQ(*spdif->GetDescription().PinName, kPinNameSpdif);
    EXPECT_EQ(spdif->GetFilterDescriptor()->PinDescriptorsCount, 3u);
    AudioFilterFactory* multi = Find(u"Orvane Pexlo Q6M Multi Out");
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->GetDescription().ChannelCount, 3u);
    // Two line channels and one S/PDIF channel in one endpoint give the mixed type.
    EXPECT_EQ(multi->GetDescription().ChannelType, kEndpointChannelMixed);
    EXPECT_EQ(multi->GetRanges(AudioFilterFactory::kRenderRanges).Ranges[0].MaximumChannels, 3u);
    // The old line pair 3-4 is hidden, not deleted.
    EXPECT_EQ(AudioFactories().size(), 8u);
    // Eight enabled out of ten, so this format added two factories and hid two.
    EXPECT_EQ(AudioFactories(false).size(), 10u);

    // Back to the default: the line factories return; an S/PDIF output stays published.
    ApplyFormat(0x53, [](AudioFormatRecord&) {});
    EXPECT_EQ(AudioFactories(false).size(), 10u);
    // The eight default endpoints plus the S/PDIF pair, which leaves one of the ten hidden.
    EXPECT_EQ(AudioFactories().size(), 9u);
    // Uses the pointer kept from before: the line pair and the S/PDIF pair now share the name, so
    // a search could return either.
    EXPECT_TRUE(spdif->IsEnabled());
    EXPECT_EQ(Find(u"Orvane Pexlo Q6M Multi Out")
                  ->GetRanges(AudioFilterFactory::kRenderRanges)
                  .Ranges[1]
                  .MaximumChannels,
              4u);
}

TEST_F(FilterFactories, AStopTakesTheFactoriesAndAStartBuildsThemAgain)
{
    EXPECT_EQ(Send(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(AudioPaths(KSCATEGORY_RENDER), 0u);
    // A stop removes the hidden factories as well, unlike a format change.
    EXPECT_TRUE(AudioFactories(false).empty());
    EXPECT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(AudioPaths(KSCATEGORY_RENDER), 3u);
    EXPECT_EQ(AudioPaths(KSCATEGORY_CAPTURE), 5u);

    // A factory the library refuses costs its endpoint only.
    EXPECT_EQ(Send(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    // The single refusal hits the first creation of the start, which is output pair 1-2. The start
    // must still succeed with the other seven.
    sim::KsFaults::FailFactoryCreates(1);
    EXPECT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
    // Cleared so that no fault carries over into later tests.
    sim::KsFaults::Clear();
    EXPECT_EQ(Find(u"Orvane Pexlo Q6M Stereo Out 1-2"), nullptr);
    EXPECT_EQ(AudioFactories().size(), 7u);
}

TEST_F(FilterFactories, ARebuildAskedAtDispatchLevelRunsFromAWorkItem)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Filter factories can't be created at this level, so the call may only queue the rebuild. The
    // flag stays set until the work item has run.
    Context()->BuildAudioFilterFactories();
    KeLowerIrql(old);
    EXPECT_TRUE(Context()->IsRebuildQueued());
    RunUntilIdle();
    EXPECT_FALSE(Context()->IsRebuildQueued());
    EXPECT_EQ(AudioFactories().size(), 8u);
}

TEST_F(FilterFactories, TheFormatChangeEventSkipsTheFiltersOfTheCausingFactory)
{
    HANDLE first = OpenFilter(KSCATEGORY_RENDER, u"STEREOOUT12");
    HANDLE second = OpenFilter(KSCATEGORY_CAPTURE, u"STEREOIN12");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    auto enable = [](HANDLE file) {
        // Manual reset and initially clear, so a signal stays visible until the test resets it.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        KSEVENT request = {{{KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE, KSEVENT_TYPE_ENABLE}}};
        KSEVENTDATA data = {};
        data.NotificationType = KSEVENTF_EVENT_HANDLE;
        data.EventHandle.Event = event;
        ULONG returned = 0;
        // A lambda that returns a value can't use ASSERT, so a failed enable is only recorded
        // here.
        EXPECT_EQ(sim::CurrentIo().DeviceControl(file, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, &data,
                                                 sizeof data, &returned),
                  STATUS_SUCCESS);
        return event;
    };
    HANDLE firstEvent = enable(first);
    HANDLE secondEvent = enable(second);
    PKSFILTERFACTORY factory = Find(u"Orvane Pexlo Q6M Stereo Out 1-2")->GetKsFactory();
    // The first handle's open created this filter, the only child of its factory.
    auto excluded = static_cast<PKSFILTER>(KsGetFirstChild(factory));
    ASSERT_NE(excluded, nullptr);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Context()->RaiseFormatChange(excluded);
    KeLowerIrql(old);
    // Still clear, because at dispatch level the event is deferred until the queue runs.
    EXPECT_FALSE(drivertest::ControlHandle::IsSet(secondEvent));
    RunUntilIdle();
    EXPECT_FALSE(drivertest::ControlHandle::IsSet(firstEvent));
    EXPECT_TRUE(drivertest::ControlHandle::IsSet(secondEvent));

    ResetEvent(secondEvent);
    // Null excludes no filter, and at the lower level the events are set before the call returns.
    // Only the second needed a reset, as the first was never set.
    Context()->RaiseFormatChange(nullptr);
    EXPECT_TRUE(drivertest::ControlHandle::IsSet(firstEvent));
    EXPECT_TRUE(drivertest::ControlHandle::IsSet(secondEvent));
    EXPECT_EQ(Context()->GetOpenFilterCount(), 2);
    for (HANDLE handle : {first, second, firstEvent, secondEvent})
    {
        CloseHandle(handle);
    }
    // Closing the two file handles brings the count to zero; the event handles don't take part in
    // it.
    EXPECT_EQ(Context()->GetOpenFilterCount(), 0);
}

// Named endpoints of different name lengths: a rebuild finds each endpoint's factory again by its
// text and its pin-name GUID's value, whatever the name buffer held after the terminator and
// wherever the format keeps its GUIDs, so no endpoint gets a second device interface.
TEST_F(FilterFactories, NamedEndpointsAreFoundAgainByNameTextAndGuidValue)
{
    static const ULONG kCounts[] = {2, 2};
    static const GUID kMainGuid = {0x6A1F0C21, 0x1B2C, 0x4D3E, {0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6}};
    static const GUID kCueGuid = {0x6A1F0C22, 0x1B2C, 0x4D3E, {0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6}};
    // Same value at another address, so a lookup that compared pointers would miss the factory.
    static const GUID kCueGuidCopy = kCueGuid;
    // "Cue" comes after a long name here and after a two-letter one below, so a reused name buffer
    // would hold different remains behind its terminator.
    static const WCHAR* const kLongFirst[] = {u"Main Monitors", u"Cue"};
    static const WCHAR* const kShortFirst[] = {u"Xy", u"Cue"};
    static const GUID* const kGuids[] = {&kMainGuid, &kCueGuid};
    static const GUID* const kCopiedGuids[] = {&kMainGuid, &kCueGuidCopy};
    // Builds the edit for ApplyFormat. The pointers are captured by value and refer to static
    // arrays.
    auto named = [](const WCHAR* const* names, const GUID* const* guids) {
        return [names, guids](AudioFormatRecord& record) {
            record.Outputs.EndpointCount = 2;
            record.Outputs.EndpointChannelCounts = kCounts;
            record.Outputs.EndpointNames = names;
            record.Outputs.EndpointPinNames = guids;
        };
    };
    ApplyFormat(0x81, named(kLongFirst, kGuids));
    AudioFilterFactory* cue = Find(u"Orvane Pexlo Q6M Cue");
    ASSERT_NE(cue, nullptr);
    const size_t factories = AudioFactories(false).size();

    // The default format has no endpoint of that name, so Cue is hidden but its record stays for
    // the next step.
    ApplyFormat(0x82, [](AudioFormatRecord&) {});
    EXPECT_FALSE(cue->IsEnabled());
    ApplyFormat(0x83, named(kShortFirst, kCopiedGuids));
    EXPECT_TRUE(cue->IsEnabled());
    EXPECT_EQ(Find(u"Orvane Pexlo Q6M Cue"), cue);
    // Only "Xy" is new.
    EXPECT_EQ(AudioFactories(false).size(), factories + 1);
}

} // namespace

