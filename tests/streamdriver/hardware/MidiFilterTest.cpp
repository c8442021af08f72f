/*
 * Checks the driver's MIDI filter from the published factory down to the answers on an open
 * handle. A test takes or creates a factory on the running driver, then either reads its
 * descriptor and registry values directly or opens it through its device interface and sends
 * property requests to the handle. The name and data-intersection rules need no filter, so those
 * tests call the static functions with tables of cases. Handles stay with the fixture, which
 * closes them at teardown, so a test closes one itself only when closing is what it checks. Port
 * formats and injected faults outlast a single call, so the tests that change them put them back.
 */
#include "MidiFilterFixture.h"
#include "ks/KsFaults.h"
#include "machine/Registry.h"
#include "streamdriver/hardware/MidiCapturePin.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiRenderPin.h"
#include "streamdriver/hardware/MidiSynthProperties.h"
#include "streamdriver/hardware/UsbMidiPort.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{

using miditest::MidiFilterFixture;

class MidiFilterTest : public MidiFilterFixture
{
protected:
    // Reads a value under the registry key of the factory's device interface as raw UTF-16. The
    // stored terminator is kept, which is why expected strings end in an explicit u'\0'. If the
    // key does not open, the result is an empty string, so a comparison fails instead of the
    // helper.
    std::u16string RegistryText(PKSFILTERFACTORY factory, std::u16string_view name)
    {
        // Length of a UNICODE_STRING counts bytes, hence the division to get characters.
        std::u16string_view link(KsFilterFactoryGetSymbolicLink(factory)->Buffer,
                                 KsFilterFactoryGetSymbolicLink(factory)->Length / sizeof(WCHAR));
        sim::Registry& hive = TheMachine().GetRegistry();
        sim::RegistryKeyPtr key;
        sim::RegistryValue value;
        if (hive.Open(nullptr, sim::DeviceInterfaces::RegistryPath(link), sim::RegistryView::Native, key) ==
            sim::RegistryResult::Ok)
        {
            hive.GetValue(key, name, value);
        }
        std::u16string text(value.data.size() / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), value.data.data(), text.size() * sizeof(char16_t));
        return text;
    }

    static bool HasCategory(const KSFILTER_DESCRIPTOR* descriptor, const GUID& category)
    {
        for (ULONG i = 0; i < descriptor->CategoriesCount; ++i)
        {
            if (descriptor->Categories[i] == category)
            {
                return true;
            }
        }
        return false;
    }

    // A node property on the filter handle (topology form).
    template <typename Data>
    NTSTATUS NodeProperty(HANDLE handle, ULONG id, ULONG flags, ULONG node, Data& data,
                          const GUID& set = KSPROPSETID_Synth)
    {
        // The topology flag tells kernel streaming that a node id follows the property. The same
        // data buffer serves both directions: it holds the value for a set and receives the answer
        // for a get.
        KSNODEPROPERTY property = {{{{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY}}}, node, 0};
        return SendProperty(handle, &property, sizeof property, &data, sizeof data);
    }
};

TEST_F(MidiFilterTest, TheDevicePortIsOneTwoWayFilterWithItsInterfaceAndNames)
{
    PKSFILTERFACTORY factory = MidiFactory();
    ASSERT_NE(factory, nullptr);
    // The port name "Pexlo Q6M" loses its space and is upper-cased; a two-way filter gets no
    // direction letter at the end.
    EXPECT_EQ(Reference(factory), u"PEXLOQ6M");
    EXPECT_EQ(RegistryText(factory, u"CLSID"),
              std::u16string(u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}") + u'\0');
    EXPECT_EQ(RegistryText(factory, u"FriendlyName"), std::u16string(u"Pexlo Q6M") + u'\0');

    const KSFILTER_DESCRIPTOR* descriptor = factory->FilterDescriptor;
    // The two-way filter is the sum of the one-way filters in the next test: 3 + 2 pins, 1 + 1
    // nodes and 3 + 2 connections. The output part comes first, so the input part's pins start at
    // 3 and its node is 1.
    ASSERT_EQ(descriptor->PinDescriptorsCount, 5u);
    EXPECT_EQ(descriptor->CategoriesCount, 3u);
    EXPECT_TRUE(HasCategory(descriptor, KSCATEGORY_CAPTURE) && HasCategory(descriptor, KSCATEGORY_RENDER));
    EXPECT_EQ(descriptor->NodeDescriptorsCount, 2u);
    EXPECT_EQ(descriptor->ConnectionsCount, 5u);
    // The last connection leads from the input part's node to the capture pin: node 0 and pin 1 of
    // an input-only filter become node 1 and pin 4 here.
    EXPECT_EQ(descriptor->Connections[4].FromNode, 1u);
    EXPECT_EQ(descriptor->Connections[4].ToNodePin, 4u);

    const KSPIN_DESCRIPTOR_EX* pins = descriptor->PinDescriptors;
    EXPECT_EQ(pins[0].Dispatch, &MidiRenderPinDispatch);
    EXPECT_EQ(*pins[0].PinDescriptor.Name, KSAUDFNAME_MIDI);
    EXPECT_EQ(pins[1].PinDescriptor.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
    EXPECT_EQ(pins[2].PinDescriptor.Communication, KSPIN_COMMUNICATION_BRIDGE);
    EXPECT_EQ(pins[3].PinDescriptor.DataFlow, KSPIN_DATAFLOW_IN);
    EXPECT_EQ(pins[3].PinDescriptor.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_MIDI_BUS);
    EXPECT_EQ(pins[4].Dispatch, &MidiCapturePinDispatch);
    EXPECT_EQ(pins[4].PinDescriptor.DataRangesCount, 2u);
    EXPECT_EQ(pins[4].InstancesPossible, 4u);
    EXPECT_EQ(pins[4].Flags,
              ULONG(KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY));
    EXPECT_EQ(pins[4].AllocatorFraming->FramingItem[0].FramingRange.Range.MaxFrameSize, 8192u);
    // A bridge pin stands for the physical connector and is not opened for streaming, so it has
    // neither allocator framing nor an intersection handler.
    EXPECT_EQ(pins[2].AllocatorFraming, nullptr);
    EXPECT_EQ(pins[2].IntersectHandler, nullptr);

    EXPECT_NE(OpenFilter(factory, KSCATEGORY_CAPTURE), INVALID_HANDLE_VALUE);
}

// Two ports on different device port numbers: an output-only and an input-only filter.
TEST_F(MidiFilterTest, SeparatePortsGiveOutputOnlyAndInputOnlyFilters)
{
    // The format structure holds pointers to these arrays; static storage keeps them valid beyond
    // the test body.
    static const WCHAR* const kOutNames[] = {u"MIDI 1"};
    static const WCHAR* const kInNames[] = {u"Midi In 2"};
    static const LONG kOutMap[] = {0};
    static const LONG kInMap[] = {1};
    static const ULONG kRates[] = {0};
    UsbMidiPort* port = Context()->GetMidiClient()->GetPort();
    MidiFormat original = {};
    port->GetFormat(&original);
    // The new id sets this format apart from the original. It has one input and one output, and
    // the maps put output 0 on device port 0 but input 0 on device port 1, so the two do not share
    // a device port.
    MidiFormat format = {original.FormatId + 1, 1, kInNames, kInMap, 1, kOutNames, kOutMap, kRates};
    ASSERT_EQ(port->SetFormat(format), STATUS_SUCCESS);

    // The input index comes before the output index; kNoPort marks the direction a filter does not
    // have.
    MidiFilterFactory* output =
        MidiFilterFactory::Create(Context(), MidiFilterFactory::kKindOutput, MidiFilterFactory::kNoPort, 0);
    MidiFilterFactory* input =
        MidiFilterFactory::Create(Context(), MidiFilterFactory::kKindInput, 0, MidiFilterFactory::kNoPort);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    // A two-way kind with neither port is refused.
    EXPECT_EQ(MidiFilterFactory::Create(Context(), MidiFilterFactory::kKindBoth, MidiFilterFactory::kNoPort,
                                        MidiFilterFactory::kNoPort),
              nullptr);

    EXPECT_EQ(Reference(output->GetFactory()), u"MIDI1O");
    const KSFILTER_DESCRIPTOR* out = output->GetDescriptor();
    EXPECT_EQ(out->PinDescriptorsCount, 3u);
    EXPECT_EQ(out->NodeDescriptorsCount, 1u);
    EXPECT_EQ(out->ConnectionsCount, 3u);
    EXPECT_TRUE(HasCategory(out, KSCATEGORY_RENDER) && !HasCategory(out, KSCATEGORY_CAPTURE));
    EXPECT_EQ(out->PinDescriptors[2].PinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);

    EXPECT_EQ(Reference(input->GetFactory()), u"MIDIIN2I");
    const KSFILTER_DESCRIPTOR* in = input->GetDescriptor();
    EXPECT_EQ(in->PinDescriptorsCount, 2u);
    EXPECT_EQ(in->ConnectionsCount, 2u);
    EXPECT_TRUE(HasCategory(in, KSCATEGORY_CAPTURE) && !HasCategory(in, KSCATEGORY_RENDER));
    EXPECT_EQ(in->PinDescriptors[1].Dispatch, &MidiCapturePinDispatch);
    // Alone, the input part counts from zero: the first connection enters node 0 and the second
    // ends at pin 1, the capture pin.
    EXPECT_EQ(in->Connections[0].ToNode, 0u);
    EXPECT_EQ(in->Connections[1].ToNodePin, 1u);
    EXPECT_EQ(RegistryText(input->GetFactory(), u"FriendlyName"), std::u16string(u"Midi In 2") + u'\0');
    EXPECT_EQ(input->GetInputIndex(), 0u);
    EXPECT_EQ(input->GetOutputIndex(), MidiFilterFactory::kNoPort);

    // A port the format does not have gets no factory.
    EXPECT_EQ(
        MidiFilterFactory::Create(Context(), MidiFilterFactory::kKindOutput, MidiFilterFactory::kNoPort, 3),
        nullptr);
    // The port belongs to the running driver, so it gets its own format back before teardown.
    port->SetFormat(original);
}

TEST_F(MidiFilterTest, ReferenceStringKeepsUpperCasedLettersDigitsAndUnderscores)
{
    struct Case
    {
        const WCHAR* Name;
        ULONG Kind;
        const WCHAR* Reference;
    };
    const Case cases[] = {
        {u"MIDI 1", MidiFilterFactory::kKindOutput, u"MIDI1O"},
        {u"ab-c\u00A0d_9!", MidiFilterFactory::kKindBoth, u"ABC_D_9"},
        {u"", MidiFilterFactory::kKindInput, u"I"},
        // Only the first 31 characters count.
        {u"abcdefghijklmnopqrstuvwxyz0123456789", MidiFilterFactory::kKindInput,
         u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234I"},
        {u"\u00E9t\u00E9 (2)", MidiFilterFactory::kKindBoth, u"T2"},
    };
    for (const Case& c : cases)
    {
        // The call passes no length, so the buffer must have the full kReferenceChars elements.
        WCHAR reference[MidiFilterFactory::kReferenceChars];
        MidiFilterFactory::MakeReferenceString(c.Name, c.Kind, reference);
        EXPECT_EQ(std::u16string(reference), std::u16string(c.Reference));
    }
}

TEST_F(MidiFilterTest, SynthesizerPropertiesDescribeAnExternalPortWithOneChannelGroup)
{
    HANDLE handle = OpenFilter(MidiFactory());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    SYNTHCAPS caps;
    // The filler shows that the driver wrote the fields checked below, down to the last character
    // of the description.
    std::memset(&caps, 0xCC, sizeof caps);
    ASSERT_EQ(NodeProperty(handle, KSPROPERTY_SYNTH_CAPS, KSPROPERTY_TYPE_GET, 0, caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.Guid,
              (GUID{0xD3F0CE1C, 0xFFFC, 0x11D1, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}}));
    EXPECT_EQ(std::u16string(caps.Description), u"MIDI Out ");
    EXPECT_EQ(caps.Flags, ULONG(SYNTH_PC_EXTERNAL));
    EXPECT_EQ(caps.MaxChannelGroups, 1u);
    EXPECT_EQ(caps.MaxVoices, 0xFFFFFFFFu);
    EXPECT_EQ(caps.MemorySize, 0u);
    EXPECT_EQ(caps.Description[127], 0);
    // The structure still holds node 0's answer, so the new GUID and description must come from
    // this second request.
    ASSERT_EQ(NodeProperty(handle, KSPROPERTY_SYNTH_CAPS, KSPROPERTY_TYPE_GET, 1, caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.Guid.Data1, 0xD3F0CE1Du);
    EXPECT_EQ(std::u16string(caps.Description), u"MIDI In ");

    // The node property followed directly by the caller's parameters: 60 bytes.
    const KSNODEPROPERTY node = {{{{KSPROPSETID_Synth, KSPROPERTY_SYNTH_PORTPARAMETERS,
                                    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}}},
                                 0,
                                 0};
    // Asks for 32 voices and 16 channel groups, with only those two marked as valid.
    SYNTH_PORTPARAMS asked = {
        SYNTH_PORTPARAMS_CHANNELGROUPS | SYNTH_PORTPARAMS_VOICES, 32, 16, 2, 44100, 0, 0};
    unsigned char request[sizeof node + sizeof asked];
    // The driver finds the parameters right behind the 32-byte node property; padding between the
    // two would shift all 28 bytes of them.
    static_assert(sizeof request == 60);
    std::memcpy(request, &node, sizeof node);
    std::memcpy(request + sizeof node, &asked, sizeof asked);
    SYNTH_PORTPARAMS answer = {};
    // 16 groups are cut to 1, which gives STATUS_NOT_ALL_ASSIGNED. That is a success code, so the
    // answer still reaches the caller. The voices bit is cleared from ValidParams while the 32
    // itself comes back unchanged.
    EXPECT_EQ(SendProperty(handle, &request, sizeof request, &answer, sizeof answer),
              STATUS_NOT_ALL_ASSIGNED);
    EXPECT_EQ(answer.ValidParams, ULONG(SYNTH_PORTPARAMS_CHANNELGROUPS));
    EXPECT_EQ(answer.ChannelGroups, 1u);
    EXPECT_EQ(answer.Voices, 32u);
    asked.ChannelGroups = 1;
    std::memcpy(request + sizeof node, &asked, sizeof asked);
    // With one group asked for, nothing is cut and the status is plain success, although voices
    // are still requested. The status thus follows the group count, not the voices bit.
    EXPECT_EQ(SendProperty(handle, &request, sizeof request, &answer, sizeof answer), STATUS_SUCCESS);

    // Setting 7 groups succeeds but has no effect on the count reported: the get returns 1.
    ULONG groups = 7;
    EXPECT_EQ(NodeProperty(handle, KSPROPERTY_SYNTH_CHANNELGROUPS, KSPROPERTY_TYPE_SET, 0, groups),
              STATUS_SUCCESS);
    EXPECT_EQ(NodeProperty(handle, KSPROPERTY_SYNTH_CHANNELGROUPS, KSPROPERTY_TYPE_GET, 1, groups),
              STATUS_SUCCESS);
    EXPECT_EQ(groups, 1u);

    // Lets machine time pass so that the master clock reads above zero.
    RunForMs(5);
    LONGLONG latency = 0;
    LONGLONG master = 0;
    ASSERT_EQ(NodeProperty(handle, KSPROPERTY_SYNTH_LATENCYCLOCK, KSPROPERTY_TYPE_GET, 0, latency),
              STATUS_SUCCESS);
    // The master clock is in a property set of its own and is asked without the topology flag, so
    // NodeProperty does not fit.
    KSNODEPROPERTY clock = {
        {{{KSPROPSETID_SynthClock, KSPROPERTY_SYNTH_MASTERCLOCK, KSPROPERTY_TYPE_GET}}}, 0, 0};
    ASSERT_EQ(SendProperty(handle, &clock, sizeof clock, &master, sizeof master), STATUS_SUCCESS);
    EXPECT_GT(master, 0);
    // The latency clock runs 40000 units of 100 ns, or 4 ms, ahead of the master clock. It is read
    // first, so time passing between the requests can only shrink the difference: a master read 3
    // units later gives 39997.
    EXPECT_GE(latency - master, 40000 - 10);
    EXPECT_LE(latency - master, 40000);
    clock.Property.Flags = KSPROPERTY_TYPE_SET;
    EXPECT_EQ(SendProperty(handle, &clock, sizeof clock, &master, sizeof master), STATUS_SUCCESS);
}

TEST_F(MidiFilterTest, IntersectionAnswersTheCallersRangeAsA64ByteFormat)
{
    KSDATARANGE_MUSIC caller = {{{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                  KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, KSDATAFORMAT_SPECIFIER_NONE}},
                                KSMUSIC_TECHNOLOGY_PORT,
                                0,
                                0,
                                0xFFFF};
    struct Case
    {
        GUID Major;
        GUID Specifier;
        ULONG BufferSize;
        NTSTATUS Status;
    };
    // An empty buffer is a size query, answered with overflow and the needed 64 bytes; 63 bytes
    // are too small. A music major format or an empty specifier is enough by itself, and only a
    // range with neither is refused.
    const Case cases[] = {
        {KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SPECIFIER_NONE, 0, STATUS_BUFFER_OVERFLOW},
        {KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SPECIFIER_NONE, 63, STATUS_BUFFER_TOO_SMALL},
        {KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SPECIFIER_NONE, 96, STATUS_SUCCESS},
        {KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SPECIFIER_NONE, 64, STATUS_SUCCESS},
        {KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 64, STATUS_SUCCESS},
        {KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 64, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        caller.DataRange.MajorFormat = c.Major;
        caller.DataRange.Specifier = c.Specifier;
        unsigned char buffer[96];
        std::memset(buffer, 0xEE, sizeof buffer);
        ULONG size = 0;
        // The null arguments show that the answer depends on the caller's range and buffer alone.
        EXPECT_EQ(MidiFilter::IntersectDataRange(nullptr, nullptr, nullptr, &caller.DataRange, nullptr,
                                                 c.BufferSize, buffer, &size),
                  c.Status);
        if (c.Status == STATUS_SUCCESS || c.Status == STATUS_BUFFER_OVERFLOW)
        {
            EXPECT_EQ(size, 64u);
        }
        if (c.Status == STATUS_SUCCESS)
        {
            KSDATAFORMAT format;
            std::memcpy(&format, buffer, sizeof format);
            // The caller's range is longer than a plain KSDATAFORMAT, so its size field must be
            // rewritten to 64 rather than copied.
            EXPECT_EQ(format.FormatSize, 64u);
            EXPECT_EQ(format.SubFormat, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
            // The array has 96 bytes in each case, so this filler byte shows that nothing is
            // written past the format, even when only 64 bytes were offered.
            EXPECT_EQ(buffer[64], 0xEE);
        }
    }
}

TEST_F(MidiFilterTest, OpenFiltersAreCountedUntilTheLastOneCloses)
{
    PKSFILTERFACTORY factory = MidiFactory();
    // Counts are compared with this starting value, since the counter belongs to the whole device
    // and not to this factory.
    const LONG before = Context()->GetOpenFilterCount();
    HANDLE first = OpenFilter(factory);
    // The second open goes through another category's interface of the same factory and must count
    // just the same.
    HANDLE second = OpenFilter(factory, KSCATEGORY_RENDER);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Context()->GetOpenFilterCount(), before + 2);
    EXPECT_EQ(KeReadStateEvent(Context()->GetAllFiltersClosedEvent()), 0);
    EXPECT_NE(MidiFilter::FromFilter(NewestFilter(factory)), nullptr);
    // CloseFilter also takes the handle off the fixture's list, so teardown does not close it a
    // second time.
    CloseFilter(first);
    CloseFilter(second);
    EXPECT_EQ(Context()->GetOpenFilterCount(), before);
    // The event is signalled only at a count of zero, so it can be checked only if no other filter
    // was open at the start.
    if (before == 0)
    {
        EXPECT_NE(KeReadStateEvent(Context()->GetAllFiltersClosedEvent()), 0);
    }
}

// A factory whose bag cannot take the record would outlive its descriptors: it is never published.
TEST_F(MidiFilterTest, FactoryThatCannotKeepItsRecordIsNotPublished)
{
    // Getting the factory may itself publish one, so this has to happen before the interfaces are
    // counted.
    MidiFactory();
    const size_t published = sim::DeviceInterfaces::Paths(KSCATEGORY_RENDER).size();
    sim::KsFaults::FailBagAdds(1);
    EXPECT_EQ(MidiFilterFactory::Create(Context(), MidiFilterFactory::kKindBoth, 0, 0), nullptr);
    sim::KsFaults::Clear();
    // An unchanged count shows that the failed creation left no interface behind for a client to
    // open.
    EXPECT_EQ(sim::DeviceInterfaces::Paths(KSCATEGORY_RENDER).size(), published);

    // Here the factory creation itself fails, a step before there is a bag to hold the record.
    sim::KsFaults::FailFactoryCreates(1);
    EXPECT_EQ(MidiFilterFactory::Create(Context(), MidiFilterFactory::kKindBoth, 0, 0), nullptr);
    sim::KsFaults::Clear();
}

} // namespace
