/*
 * Builds a kernel-streaming filter factory for a MIDI port, or for an output and input pair, and
 * registers it under a name derived from the port name. The static tables describe the largest
 * filter, with five pins; BuildDescriptors copies the wanted run of pins and picks matching nodes,
 * connections and categories. Create runs Initialize, which checks the port against the current
 * format, builds the descriptors, creates the factory, puts the record in its bag, writes the
 * registry values and only then enables the interface. From the bag step on the factory owns the
 * record, and FromFilter finds it through the factory's Context.
 */
#include "streamdriver/hardware/MidiFilterFactory.h"

#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/MidiCapturePin.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiFilter.h"
#include "streamdriver/hardware/MidiRenderPin.h"
#include "streamdriver/hardware/MidiSynthProperties.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbMidiPort.h"

#include <cstring>

namespace
{

constexpr ULONG kFrameBytes = 8192;
constexpr SIZE_T kMaxNameChars = 256;
constexpr ULONG kInstancesPossible = 4;
// Processing may run at DISPATCH_LEVEL, so the pins' process code and the data it touches must be
// nonpaged. It runs only while the pin is in the run state.
constexpr ULONG kStreamingPinFlags =
    KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;

// Any fixed GUID: the reference string names the device interface.
constexpr GUID kMidiFilterReferenceGuid = {
    0x9c3e5a17, 0x6b2d, 0x4f80, {0xa1, 0xc4, 0x3d, 0x7e, 0x2b, 0x9f, 0x08, 0x61}};

constexpr WCHAR kSynthesizerClassId[] = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

// The size must be that of the whole KSDATARANGE_MUSIC, since it tells a reader that the music
// fields follow the common header. The mask 0xFFFF has one bit for each of the 16 MIDI channels.
const KSDATARANGE_MUSIC kMidiRange = {{{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                        KSDATAFORMAT_SUBTYPE_MIDI, KSDATAFORMAT_SPECIFIER_NONE}},
                                      KSMUSIC_TECHNOLOGY_PORT,
                                      0,
                                      0,
                                      0xFFFF};
const KSDATARANGE_MUSIC kDirectMusicRange = {
    {{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC,
      KSDATAFORMAT_SPECIFIER_NONE}},
    KSMUSIC_TECHNOLOGY_PORT,
    0,
    0,
    0xFFFF};
const KSDATARANGE kMidiBusRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                    KSDATAFORMAT_SUBTYPE_MIDI_BUS, KSDATAFORMAT_SPECIFIER_NONE}};

// KS takes pointers to non-const ranges, hence the casts; the ranges are const objects and must
// not be written through these pointers.
const PKSDATARANGE kMidiRanges[] = {const_cast<PKSDATARANGE>(&kMidiRange.DataRange)};
const PKSDATARANGE kDirectMusicRanges[] = {const_cast<PKSDATARANGE>(&kDirectMusicRange.DataRange)};
// Capture offers both formats on a single pin, while rendering has a pin for each format.
const PKSDATARANGE kCaptureRanges[] = {const_cast<PKSDATARANGE>(&kMidiRange.DataRange),
                                       const_cast<PKSDATARANGE>(&kDirectMusicRange.DataRange)};
const PKSDATARANGE kBusRanges[] = {const_cast<PKSDATARANGE>(&kMidiBusRange)};

const KSPIN_INTERFACE kInterfaces[] = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
const KSPIN_MEDIUM kMediums[] = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};

// Two frames of 8192 bytes in nonpaged system memory; minimum and maximum are equal, so the range
// names one size. PREFERENCES_ONLY makes these values a wish and not a demand on the allocator.
const KSALLOCATOR_FRAMING_EX kFraming = {
    1,
    0,
    {1, 1, 0},
    0,
    {{KSMEMORY_TYPE_KERNEL_NONPAGED,
      GUID_NULL,
      0,
      0,
      KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
          KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY,
      2,
      FILE_BYTE_ALIGNMENT,
      0,
      {0, 0xFFFFFFFF, 1},
      {{kFrameBytes, kFrameBytes, 1}, 0, 0}}}};

// The descriptor keeps the pointers to the ranges and the name without copying what they point to,
// so both need static lifetime.
KSPIN_DESCRIPTOR MakePin(const PKSDATARANGE* ranges, ULONG rangeCount, KSPIN_DATAFLOW flow,
                         KSPIN_COMMUNICATION communication, const GUID* name)
{
    return {1,    kInterfaces, 1,      kMediums, rangeCount, ranges, flow, communication, &KSCATEGORY_AUDIO,
            name, 0,           nullptr};
}

KSPIN_DESCRIPTOR_EX StreamingPin(const KSPIN_DISPATCH* dispatch, KSPIN_DESCRIPTOR pin)
{
    return {dispatch,           nullptr, pin,       kStreamingPinFlags,
            kInstancesPossible, 0,       &kFraming, &MidiFilter::IntersectDataRange};
}

// A bridge pin stands for the device side of the filter. It has no dispatch table or framing, and
// zero possible instances, so a client cannot open it.
KSPIN_DESCRIPTOR_EX BridgePin(KSPIN_DATAFLOW flow)
{
    return {nullptr, nullptr, MakePin(kBusRanges, 1, flow, KSPIN_COMMUNICATION_BRIDGE, nullptr), 0, 0, 0,
            nullptr, nullptr};
}

// Pins of a filter with both directions; an output filter has the first three, an input filter the
// last two.
constexpr ULONG kAllPins = 5;
// The two one-way counts add up to kAllPins (3 + 2 = 5), so kOutputPins is also the index of the
// first input pin; BuildDescriptors relies on that.
constexpr ULONG kOutputPins = 3;
constexpr ULONG kInputPins = 2;

// The order is fixed: kBothConnections refers to these pins by index, and the one-way filters take
// the leading three or the trailing two.
void FillAllPins(KSPIN_DESCRIPTOR_EX (&pins)[kAllPins])
{
    pins[0] = StreamingPin(&MidiRenderPinDispatch, MakePin(kMidiRanges, 1, KSPIN_DATAFLOW_IN,
                                                           KSPIN_COMMUNICATION_SINK, &KSAUDFNAME_MIDI));
    pins[1] =
        StreamingPin(&MidiRenderPinDispatch, MakePin(kDirectMusicRanges, 1, KSPIN_DATAFLOW_IN,
                                                     KSPIN_COMMUNICATION_SINK, &KSAUDFNAME_DMUSIC_MPU_OUT));
    pins[2] = BridgePin(KSPIN_DATAFLOW_OUT);
    pins[3] = BridgePin(KSPIN_DATAFLOW_IN);
    pins[4] =
        StreamingPin(&MidiCapturePinDispatch, MakePin(kCaptureRanges, 2, KSPIN_DATAFLOW_OUT,
                                                      KSPIN_COMMUNICATION_SINK, &KSAUDFNAME_DMUSIC_MPU_IN));
}

const KSNODE_DESCRIPTOR kNodes[] = {
    {&MidiSynthProperties::NodeAutomationTable, &KSNODETYPE_SYNTHESIZER, nullptr},
    {&MidiSynthProperties::NodeAutomationTable, &KSNODETYPE_SYNTHESIZER, nullptr},
};

// Each entry reads from-node, from-pin, to-node, to-pin, where KSFILTER_NODE stands for the
// filter's own pins. MIDI pin 0 goes straight to bridge pin 2, while DirectMusic pin 1 reaches the
// same bridge through node 0, entering at node pin 1 and leaving at node pin 0. Bridge pin 3 feeds
// capture pin 4 through node 1. The output entries must stay first, because an output filter uses
// just the leading three.
const KSTOPOLOGY_CONNECTION kBothConnections[] = {
    {KSFILTER_NODE, 0, KSFILTER_NODE, 2},
    {KSFILTER_NODE, 1, 0, 1},
    {0, 0, KSFILTER_NODE, 2},
    {KSFILTER_NODE, 3, 1, 1},
    {1, 0, KSFILTER_NODE, 4},
};
// An input filter numbers its own pins and nodes from 0, so pins 3 and 4 of the two-way filter are
// 0 and 1 here, and node 1 is node 0.
const KSTOPOLOGY_CONNECTION kInputConnections[] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};

const GUID kBothCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE, KSCATEGORY_RENDER};
const GUID kOutputCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const GUID kInputCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};

// Writes a REG_SZ value with its terminating NUL.
NTSTATUS WriteString(HANDLE key, const WCHAR* name, const WCHAR* text)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    SIZE_T chars = 0;
    RtlStringCchLengthW(text, kMaxNameChars, &chars);
    // The size is in bytes and includes the NUL: the 38 characters of the class id give (38 + 1) *
    // 2 = 78.
    return ZwSetValueKey(key, &valueName, 0, REG_SZ, const_cast<WCHAR*>(text),
                         static_cast<ULONG>((chars + 1) * sizeof(WCHAR)));
}

} // namespace

MidiFilterFactory::MidiFilterFactory(ULONG inputIndex, ULONG outputIndex)
    : m_InputIndex(inputIndex), m_OutputIndex(outputIndex)
{
}

MidiFilterFactory::~MidiFilterFactory()
{
    // One block can be null while the other is not, when BuildDescriptors got only one of them, so
    // each is tested by itself.
    if (m_PinDescriptors != nullptr)
    {
        ExFreePoolWithTag(m_PinDescriptors, kPoolTagMidiDescriptors);
    }
    if (m_FilterDescriptor != nullptr)
    {
        ExFreePoolWithTag(m_FilterDescriptor, kPoolTagMidiDescriptors);
    }
}

MidiFilterFactory* MidiFilterFactory::Create(DeviceContext* context, ULONG kind, ULONG inputIndex,
                                             ULONG outputIndex)
{
    if ((inputIndex == kNoPort && outputIndex == kNoPort) || context == nullptr || kind > kKindBoth)
    {
        return nullptr;
    }
    auto* record = new MidiFilterFactory(inputIndex, outputIndex);
    if (record == nullptr)
    {
        return nullptr;
    }
    // The status is left unused because it does not tell who owns the record. When only the
    // enabling of the interface fails, Initialize returns kMidiResultFail although the bag already
    // owns the record, and a delete here would lead to a second free. m_InBag is the test that
    // decides.
    record->Initialize(context, kind);
    // Without a factory nothing owns the record.
    if (!record->m_InBag)
    {
        delete record;
        return nullptr;
    }
    return record;
}

bool MidiFilterFactory::BuildDescriptors(ULONG kind)
{
    const ULONG pinCount = kind == kKindBoth ? kAllPins : kind == kKindOutput ? kOutputPins : kInputPins;
    // An input filter starts at pin 3 and takes 2 pins, which ends exactly at the last of the 5;
    // the other kinds start at pin 0.
    const ULONG firstPin = kind == kKindInput ? kOutputPins : 0;
    m_PinDescriptors = static_cast<KSPIN_DESCRIPTOR_EX*>(ExAllocatePoolWithTag(
        NonPagedPoolNx, pinCount * sizeof(KSPIN_DESCRIPTOR_EX), kPoolTagMidiDescriptors));
    m_FilterDescriptor = static_cast<KSFILTER_DESCRIPTOR*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KSFILTER_DESCRIPTOR), kPoolTagMidiDescriptors));
    // A block that was obtained stays in its member, and the destructor frees it.
    if (m_PinDescriptors == nullptr || m_FilterDescriptor == nullptr)
    {
        return false;
    }
    KSPIN_DESCRIPTOR_EX all[kAllPins];
    FillAllPins(all);
    std::memcpy(m_PinDescriptors, all + firstPin, pinCount * sizeof(KSPIN_DESCRIPTOR_EX));
    m_PinCount = pinCount;

    // The descriptor points into m_PinDescriptors and the static tables, so the record has to live
    // as long as the factory that uses it.
    KSFILTER_DESCRIPTOR& filter = *m_FilterDescriptor;
    std::memset(&filter, 0, sizeof filter);
    filter.Version = KSFILTER_DESCRIPTOR_VERSION;
    filter.Dispatch = &MidiFilterDispatch;
    filter.AutomationTable = &MidiSynthProperties::FilterAutomationTable;
    filter.ReferenceGuid = &kMidiFilterReferenceGuid;
    filter.PinDescriptorsCount = pinCount;
    filter.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    filter.PinDescriptors = m_PinDescriptors;
    filter.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    filter.NodeDescriptors = kNodes;
    // The counts are written by hand and must match the arrays beside them. A one-way filter has
    // one node and therefore uses only the first entry of kNodes.
    switch (kind)
    {
    case kKindBoth:
        filter.CategoriesCount = 3;
        filter.Categories = kBothCategories;
        filter.NodeDescriptorsCount = 2;
        filter.ConnectionsCount = 5;
        filter.Connections = kBothConnections;
        break;
    case kKindOutput:
        // The first three connections of the two-way filter.
        filter.CategoriesCount = 2;
        filter.Categories = kOutputCategories;
        filter.NodeDescriptorsCount = 1;
        filter.ConnectionsCount = 3;
        filter.Connections = kBothConnections;
        break;
    default:
        filter.CategoriesCount = 2;
        filter.Categories = kInputCategories;
        filter.NodeDescriptorsCount = 1;
        filter.ConnectionsCount = 2;
        filter.Connections = kInputConnections;
        break;
    }
    return true;
}

// Looks at no more than 31 characters, dropped ones included, so the result fits in 31 + 1 kind
// letter + NUL = 33. As an output, "Usb Midi 1" becomes USBMIDI1O, with the spaces left out. A
// null name gives just the kind letter, or an empty string for kKindBoth.
void MidiFilterFactory::MakeReferenceString(const WCHAR* name, ULONG kind,
                                            WCHAR (&reference)[kReferenceChars])
{
    ULONG length = 0;
    for (ULONG i = 0; name != nullptr && i < kReferenceExamined && name[i] != 0; ++i)
    {
        WCHAR c = name[i];
        if (c >= u'a' && c <= u'z')
        {
            c = static_cast<WCHAR>(c - u'a' + u'A');
        }
        else if (c == 0x00A0)
        {
            c = u'_';
        }
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')
        {
            reference[length++] = c;
        }
    }
    if (kind == kKindInput)
    {
        reference[length++] = u'I';
    }
    else if (kind == kKindOutput)
    {
        reference[length++] = u'O';
    }
    reference[length] = 0;
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS MidiFilterFactory::Initialize(DeviceContext* context, ULONG kind)
{
    MidiEngineClient* client = context->GetMidiClient();
    MidiFormat format = {};
    if (client == nullptr || client->GetPort() == nullptr ||
        !NT_SUCCESS(client->GetPort()->GetFormat(&format)))
    {
        return kMidiResultFail;
    }
    // The port must exist in the format it is named from.
    const bool useOutput = kind != kKindInput;
    // A two-way filter goes by its output port, both for this check and for its name.
    const ULONG index = useOutput ? m_OutputIndex : m_InputIndex;
    const ULONG count = useOutput ? format.OutputPortCount : format.InputPortCount;
    const WCHAR* const* names = useOutput ? format.OutputPortNames : format.InputPortNames;
    if (index >= count || names == nullptr || names[index] == nullptr)
    {
        return kMidiResultFail;
    }
    if (m_FilterDescriptor == nullptr && !BuildDescriptors(kind))
    {
        return kMidiResultFail;
    }
    const WCHAR* name = names[index];
    WCHAR reference[kReferenceChars];
    MakeReferenceString(name, kind, reference);

    PKSDEVICE device = context->GetKsDevice();
    PKSFILTERFACTORY factory = nullptr;
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, m_FilterDescriptor, reference,
                                            nullptr, KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory);
    if (!NT_SUCCESS(status))
    {
        return kMidiResultFail;
    }
    // Success without a factory leaves m_InBag false, so Create deletes the record and returns
    // null.
    if (factory == nullptr)
    {
        return STATUS_SUCCESS;
    }
    m_Factory = factory;
    // The record joins the bag before the factory is published: a factory that nobody could
    // free with its descriptors must never be opened.
    KsAcquireDevice(device);
    if (NT_SUCCESS(AddToBag(factory->Bag)))
    {
        m_InBag = true;
        // FromFilter reads the record back from here, so the pointer is stored only once the bag
        // keeps the record alive.
        factory->Context = this;
    }
    KsReleaseDevice(device);
    if (!m_InBag)
    {
        return kMidiResultFail;
    }

    HANDLE key = nullptr;
    // The values are written before the interface is enabled, so that a client told of its arrival
    // can find them. FriendlyName gets the port name as the device gives it, not the reduced
    // reference string. A failed write does not keep the factory from being published.
    if (NT_SUCCESS(
            IoOpenDeviceInterfaceRegistryKey(KsFilterFactoryGetSymbolicLink(factory), KEY_WRITE, &key)))
    {
        if (NT_SUCCESS(WriteString(key, u"CLSID", kSynthesizerClassId)))
        {
            WriteString(key, u"FriendlyName", name);
        }
        ZwClose(key);
    }
    NTSTATUS result = STATUS_SUCCESS;
    if (!NT_SUCCESS(KsFilterFactorySetDeviceClassesState(factory, TRUE)))
    {
        result = kMidiResultFail;
    }
    return result;
}

MidiFilterFactory* MidiFilterFactory::FromFilter(PKSFILTER filter)
{
    // The parent of a filter is the factory it was created from, whose Context was set by
    // Initialize.
    auto* factory = filter == nullptr ? nullptr : static_cast<PKSFILTERFACTORY>(KsGetParent(filter));
    return factory == nullptr ? nullptr : static_cast<MidiFilterFactory*>(factory->Context);
}
