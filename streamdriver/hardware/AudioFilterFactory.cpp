/*
 * Builds the kernel-streaming filter factory for one audio endpoint and keeps the memory its
 * descriptors live in. Create copies the endpoint description, builds data ranges, pin descriptors
 * and the filter descriptor from it, registers the factory, writes its registry values and sets
 * the state of its device interfaces. KS reads the descriptors through pointers, so the record has
 * to live as long as the factory, and an object bag owns it after registration. Retarget relies on
 * the same pointers to change channels and rates in place.
 */
#include "streamdriver/hardware/AudioFilterFactory.h"

#include "common/RegistryDefs.h"
#include "streamdriver/hardware/AudioCapturePin.h"
#include "streamdriver/hardware/AudioFilter.h"
#include "streamdriver/hardware/AudioPinFormat.h"
#include "streamdriver/hardware/AudioRenderPin.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/ResultCodes.h"

#include <cstring>

// Every descriptor built here points at this GUID, and FromFactory compares against it to tell
// these factories from others on the same device.
const GUID AudioFilterReferenceGuid = {
    0x2c6f91d4, 0x8a37, 0x4e05, {0xb1, 0xc9, 0x6d, 0x40, 0xe8, 0xa7, 0x2f, 0x15}};

namespace
{

constexpr ULONG kNtddiVista = 0x06000000;
// With KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING, the arrival of frames does not make KS call a
// capture pin's process routine, so processing has to be triggered explicitly. Render pins lack
// the flag and are processed as data arrives.
constexpr ULONG kCaptureFlags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING |
                                KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;
constexpr ULONG kRenderFlags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;
constexpr ULONG kPcmRangeCount = 2;
constexpr ULONG kSpdifRangeCount = 4;

const WCHAR kFilterClsid[] = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

const GUID kCaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID kRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};

const KSNODE_DESCRIPTOR kCaptureNodes[] = {{nullptr, &KSNODETYPE_ADC, nullptr}};
const KSNODE_DESCRIPTOR kRenderNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr}};
const KSNODE_DESCRIPTOR kSpdifRenderNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr},
                                               {nullptr, &KSNODETYPE_SPDIF_INTERFACE, nullptr}};

// Each entry reads from node, from pin, to node, to pin, with KSFILTER_NODE standing for the
// filter itself. On a node, pin 1 is the input and pin 0 the output. Capture runs from bridge pin
// 1 through the ADC to streaming pin 0; render runs from streaming pin 0 through the DAC to bridge
// pin 1.
const KSTOPOLOGY_CONNECTION kCaptureConnections[] = {{KSFILTER_NODE, 1, 0, 1}, {0, 0, KSFILTER_NODE, 0}};
const KSTOPOLOGY_CONNECTION kRenderConnections[] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};
// Two paths end at the same bridge pin 2: PCM pin 0 passes through node 0, the DAC, and pin 1
// through node 1, the S/PDIF interface. The numbers must match the pin order in
// BuildPinDescriptors and the node order above.
const KSTOPOLOGY_CONNECTION kSpdifRenderConnections[] = {
    {KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 2}, {KSFILTER_NODE, 1, 1, 1}, {1, 0, KSFILTER_NODE, 2}};

// Streaming pins offer both entries, bridge pins only the first, so standard streaming has to stay
// in front.
const KSPIN_INTERFACE kStreamingInterfaces[] = {
    {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
    {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
const KSPIN_MEDIUM kMedium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};

KSDATARANGE MakeBridgeRange()
{
    KSDATARANGE range = {};
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}
// Not const, because a PKSDATARANGE points to a mutable range. All bridge pins share this one
// object.
KSDATARANGE g_BridgeRange = MakeBridgeRange();
const PKSDATARANGE kBridgeRanges[] = {&g_BridgeRange};

KSALLOCATOR_FRAMING_EX MakeFraming()
{
    KSALLOCATOR_FRAMING_EX framing = {};
    framing.CountItems = 1;
    framing.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = framing.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.BusType = GUID_NULL;
    // PREFERENCES_ONLY makes the numbers below a suggestion to the allocator: two frames of 64 to
    // 8192 bytes each, in steps of one byte.
    item.Flags = KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                 KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    item.Frames = 2;
    item.FileAlignment = FILE_BYTE_ALIGNMENT;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {64, 8192, 1};
    return framing;
}
const KSALLOCATOR_FRAMING_EX kFraming = MakeFraming();

template <typename T> T* AllocateDescriptors(ULONG count)
{
    const SIZE_T bytes = sizeof(T) * count;
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagFilterDescriptor);
    if (memory != nullptr)
    {
        // The Init functions set only the fields they need and count on zero for the others; a
        // bridge pin, for example, keeps a null Dispatch and no intersect handler.
        std::memset(memory, 0, bytes);
    }
    return static_cast<T*>(memory);
}

// Copies the set's count and pointer array into the descriptor, so the set must be built first. An
// empty set gives a pin with no data ranges. Each streaming pin can be open only once at a time.
void InitStreamingPin(KSPIN_DESCRIPTOR_EX& pin, bool capture, const AudioFilterFactory::RangeSet& ranges)
{
    pin.Dispatch = capture ? &AudioCapturePinDispatch : &AudioRenderPinDispatch;
    pin.AutomationTable = &AudioPinAutomation;
    pin.PinDescriptor.InterfacesCount = 2;
    pin.PinDescriptor.Interfaces = kStreamingInterfaces;
    pin.PinDescriptor.MediumsCount = 1;
    pin.PinDescriptor.Mediums = &kMedium;
    pin.PinDescriptor.DataRangesCount = ranges.Count;
    pin.PinDescriptor.DataRanges = ranges.Pointers;
    pin.PinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    pin.PinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    pin.PinDescriptor.Category = &KSCATEGORY_AUDIO;
    pin.Flags = capture ? kCaptureFlags : kRenderFlags;
    pin.InstancesPossible = 1;
    pin.AllocatorFraming = &kFraming;
    pin.IntersectHandler = capture ? AudioCaptureIntersect : AudioRenderIntersect;
}

void InitBridgePin(KSPIN_DESCRIPTOR_EX& pin, const AudioEndpointDescription& description)
{
    const bool input = description.Input != 0;
    pin.PinDescriptor.InterfacesCount = 1;
    pin.PinDescriptor.Interfaces = kStreamingInterfaces;
    pin.PinDescriptor.MediumsCount = 1;
    pin.PinDescriptor.Mediums = &kMedium;
    pin.PinDescriptor.DataRangesCount = 1;
    pin.PinDescriptor.DataRanges = kBridgeRanges;
    pin.PinDescriptor.DataFlow = input ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    pin.PinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    // Before Vista the pin gets a fixed category and name and the description's PinName is
    // ignored. From Vista on the descriptor keeps the PinName pointer itself, so the GUID behind
    // it must outlive the factory.
    if (description.OsVersion < kNtddiVista)
    {
        pin.PinDescriptor.Category = input ? &KSNODETYPE_LINE_CONNECTOR : &KSNODETYPE_SPEAKER;
        pin.PinDescriptor.Name = input ? &KSAUDFNAME_LINE_IN : &KSAUDFNAME_VOLUME_CONTROL;
        return;
    }
    pin.PinDescriptor.Name = description.PinName;
    // Matters only for an output that is not a speaker. A mixed endpoint counts as S/PDIF when
    // SpdifOutput is nonzero; otherwise such an output is reported as a line connector.
    const bool spdif = description.ChannelType == kEndpointChannelSpdif ||
                       (description.ChannelType == kEndpointChannelMixed && description.SpdifOutput != 0);
    if (input)
    {
        pin.PinDescriptor.Category = &KSNODETYPE_LINE_CONNECTOR;
    }
    else if (description.Speaker != 0)
    {
        pin.PinDescriptor.Category = &KSNODETYPE_SPEAKER;
    }
    else
    {
        pin.PinDescriptor.Category = spdif ? &KSNODETYPE_SPDIF_INTERFACE : &KSNODETYPE_LINE_CONNECTOR;
    }
}

void SetRange(KSDATARANGE_AUDIO& range, const GUID& subFormat, const GUID& specifier, ULONG maxBits,
              const AudioEndpointDescription& description)
{
    range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = subFormat;
    range.DataRange.Specifier = specifier;
    range.MaximumChannels = description.ChannelCount;
    range.MinimumBitsPerSample = 16;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = description.LowestRate;
    range.MaximumSampleFrequency = description.HighestRate;
}

} // namespace

AudioFilterFactory::~AudioFilterFactory()
{
    // The tag of each free must match its allocation: ranges and pointer arrays use
    // kPoolTagEngine, descriptors kPoolTagFilterDescriptor. The static tables the descriptors
    // refer to are not freed.
    for (RangeSet& set : m_Ranges)
    {
        if (set.Ranges != nullptr)
        {
            ExFreePoolWithTag(set.Ranges, kPoolTagEngine);
        }
        if (set.Pointers != nullptr)
        {
            ExFreePoolWithTag(set.Pointers, kPoolTagEngine);
        }
    }
    if (m_PinDescriptors != nullptr)
    {
        ExFreePoolWithTag(m_PinDescriptors, kPoolTagFilterDescriptor);
    }
    if (m_FilterDescriptor != nullptr)
    {
        ExFreePoolWithTag(m_FilterDescriptor, kPoolTagFilterDescriptor);
    }
}

AudioFilterFactory* AudioFilterFactory::FromFactory(PKSFILTERFACTORY factory)
{
    const KSFILTER_DESCRIPTOR* descriptor = factory->FilterDescriptor;
    // Context may be cast only after this check, since another kind of factory keeps a different
    // type there. The GUIDs are compared by value.
    if (descriptor == nullptr || descriptor->ReferenceGuid == nullptr ||
        *descriptor->ReferenceGuid != AudioFilterReferenceGuid)
    {
        return nullptr;
    }
    return static_cast<AudioFilterFactory*>(factory->Context);
}

void AudioFilterFactory::MakeReferenceString(const WCHAR* name, WCHAR (&reference)[33])
{
    ULONG length = 0;
    for (ULONG i = 0; i < 32 && name[i] != 0; ++i)
    {
        WCHAR c = name[i];
        if (c >= u'a' && c <= u'z')
        {
            c = static_cast<WCHAR>(c - u'a' + u'A');
        }
        else if (c == 0xA0)
        {
            c = u'_';
        }
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')
        {
            reference[length++] = c;
        }
    }
    reference[length] = 0;
}

NTSTATUS AudioFilterFactory::Create(PKSDEVICE device, const AudioEndpointDescription& description)
{
    // An endpoint without channels gets no factory, and that counts as success.
    if (description.ChannelCount == 0)
    {
        return STATUS_SUCCESS;
    }
    auto* record = new AudioFilterFactory();
    if (record == nullptr)
    {
        return kOutOfMemory;
    }
    // Must come before the build, because BuildDataRanges takes channels and rates from
    // m_Description and not from the parameter.
    record->m_Description = description;
    if (!NT_SUCCESS(record->BuildFilterDescriptor(description)))
    {
        delete record;
        return kUnsuccessful;
    }
    WCHAR reference[33];
    MakeReferenceString(description.Name, reference);
    PKSFILTERFACTORY factory = nullptr;
    if (!NT_SUCCESS(KsCreateFilterFactory(device->FunctionalDeviceObject, record->m_FilterDescriptor,
                                          reference, nullptr, KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr,
                                          &factory)))
    {
        delete record;
        return kUnsuccessful;
    }
    record->m_KsFactory = factory;
    record->Publish(factory);
    // The factory refers to the record's descriptors from here on, so it cannot be freed before
    // the factory: when the factory's bag refuses it, the device's bag keeps it.
    factory->Context = record;
    if (!NT_SUCCESS(record->AddToBag(factory->Bag)) && !NT_SUCCESS(record->AddToBag(device->Bag)))
    {
        return kUnsuccessful;
    }
    // A failure here deletes nothing: the factory exists and a bag already owns the record that
    // holds its descriptors.
    if (!NT_SUCCESS(KsFilterFactorySetDeviceClassesState(factory, description.Enable)))
    {
        return kUnsuccessful;
    }
    record->m_Enabled = description.Enable;
    return STATUS_SUCCESS;
}

// Registry failures leave the interface without its class id or name.
void AudioFilterFactory::Publish(PKSFILTERFACTORY factory)
{
    HANDLE key = nullptr;
    if (!NT_SUCCESS(
            IoOpenDeviceInterfaceRegistryKey(KsFilterFactoryGetSymbolicLink(factory), KEY_WRITE, &key)))
    {
        return;
    }
    UNICODE_STRING clsidName;
    RtlInitUnicodeString(&clsidName, u"CLSID");
    if (NT_SUCCESS(
            ZwSetValueKey(key, &clsidName, 0, REG_SZ, const_cast<WCHAR*>(kFilterClsid), sizeof kFilterClsid)))
    {
        SIZE_T chars = 0;
        RtlStringCchLengthW(m_Description.Name, 32, &chars);
        UNICODE_STRING friendlyName;
        RtlInitUnicodeString(&friendlyName, u"FriendlyName");
        // The size is in bytes and includes the terminator, as REG_SZ expects: a three-character
        // name is written as (3 + 1) * 2 = 8 bytes.
        ZwSetValueKey(key, &friendlyName, 0, REG_SZ, m_Description.Name,
                      static_cast<ULONG>((chars + 1) * sizeof(WCHAR)));
    }
    ZwClose(key);
}

void AudioFilterFactory::SetEnabled(bool enabled)
{
    // m_Enabled follows only a successful change, so it keeps the last state KS accepted.
    if (NT_SUCCESS(KsFilterFactorySetDeviceClassesState(m_KsFactory, enabled ? TRUE : FALSE)))
    {
        m_Enabled = enabled ? 1 : 0;
    }
}

// Points an existing factory at other channels or rates without building it again. The pin
// descriptors refer to these same range records, so the new limits show up through them at once.
// The sample formats, bit depths, pin layout and name stay as they were; sets that were not built
// have a count of 0 and are skipped.
void AudioFilterFactory::Retarget(const AudioEndpointDescription& description)
{
    m_Description.FirstChannel = description.FirstChannel;
    m_Description.LowestRate = description.LowestRate;
    m_Description.HighestRate = description.HighestRate;
    m_Description.ChannelCount = description.ChannelCount;
    for (RangeSet& set : m_Ranges)
    {
        for (ULONG i = 0; i < set.Count; ++i)
        {
            set.Ranges[i].MaximumChannels = description.ChannelCount;
            set.Ranges[i].MinimumSampleFrequency = description.LowestRate;
            set.Ranges[i].MaximumSampleFrequency = description.HighestRate;
        }
    }
}

NTSTATUS AudioFilterFactory::BuildFilterDescriptor(const AudioEndpointDescription& description)
{
    // A second build would overwrite pointers to descriptors that may be in use, so it is refused.
    if (m_FilterDescriptor != nullptr)
    {
        return kUnsuccessful;
    }
    KSFILTER_DESCRIPTOR* filter = AllocateDescriptors<KSFILTER_DESCRIPTOR>(1);
    if (filter == nullptr)
    {
        return kOutOfMemory;
    }
    filter->Version = KSFILTER_DESCRIPTOR_VERSION;
    filter->Dispatch = &AudioFilterDispatch;
    filter->AutomationTable = &AudioFilterAutomation;
    filter->ReferenceGuid = &AudioFilterReferenceGuid;
    filter->PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    filter->ComponentId = &DriverComponentId;
    filter->NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    switch (GetEndpointKind(description))
    {
    case EndpointKind::Capture:
    case EndpointKind::SpdifCapture:
        filter->CategoriesCount = 2;
        filter->Categories = kCaptureCategories;
        filter->NodeDescriptorsCount = 1;
        filter->NodeDescriptors = kCaptureNodes;
        filter->ConnectionsCount = 2;
        filter->Connections = kCaptureConnections;
        break;
    case EndpointKind::Render:
        filter->CategoriesCount = 2;
        filter->Categories = kRenderCategories;
        filter->NodeDescriptorsCount = 1;
        filter->NodeDescriptors = kRenderNodes;
        filter->ConnectionsCount = 2;
        filter->Connections = kRenderConnections;
        break;
    case EndpointKind::SpdifRender:
        filter->CategoriesCount = 2;
        filter->Categories = kRenderCategories;
        filter->NodeDescriptorsCount = 2;
        filter->NodeDescriptors = kSpdifRenderNodes;
        filter->ConnectionsCount = 4;
        filter->Connections = kSpdifRenderConnections;
        break;
    }
    const NTSTATUS status = BuildPinDescriptors(description, filter);
    if (!NT_SUCCESS(status))
    {
        // The descriptor is not yet stored in m_FilterDescriptor, so the destructor would not free
        // it.
        ExFreePoolWithTag(filter, kPoolTagFilterDescriptor);
        return status;
    }
    m_FilterDescriptor = filter;
    return STATUS_SUCCESS;
}

NTSTATUS AudioFilterFactory::BuildPinDescriptors(const AudioEndpointDescription& description,
                                                 KSFILTER_DESCRIPTOR* filter)
{
    const EndpointKind kind = GetEndpointKind(description);
    // Streaming pins come first and the bridge pin last, as the connection tables expect. An
    // S/PDIF render endpoint has PCM pin 0, S/PDIF pin 1 and bridge pin 2; the other kinds have
    // streaming pin 0 and bridge pin 1.
    const ULONG count = kind == EndpointKind::SpdifRender ? 3 : 2;
    KSPIN_DESCRIPTOR_EX* pins = AllocateDescriptors<KSPIN_DESCRIPTOR_EX>(count);
    if (pins == nullptr)
    {
        return kOutOfMemory;
    }
    if (kind == EndpointKind::Capture || kind == EndpointKind::SpdifCapture)
    {
        BuildDataRanges(kCaptureRanges, kPcmRangeCount);
        InitStreamingPin(pins[0], true, m_Ranges[kCaptureRanges]);
    }
    else
    {
        BuildDataRanges(kRenderRanges, kPcmRangeCount);
        InitStreamingPin(pins[0], false, m_Ranges[kRenderRanges]);
        if (kind == EndpointKind::SpdifRender)
        {
            BuildDataRanges(kSpdifRanges, kSpdifRangeCount);
            InitStreamingPin(pins[1], false, m_Ranges[kSpdifRanges]);
        }
    }
    InitBridgePin(pins[count - 1], description);
    m_PinDescriptors = pins;
    m_PinCount = count;
    filter->PinDescriptorsCount = count;
    filter->PinDescriptors = pins;
    return STATUS_SUCCESS;
}

// A set that cannot be allocated stays empty.
void AudioFilterFactory::BuildDataRanges(ULONG set, ULONG count)
{
    RangeSet& ranges = m_Ranges[set];
    auto* records = static_cast<KSDATARANGE_AUDIO*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KSDATARANGE_AUDIO) * count, kPoolTagEngine));
    auto* pointers = static_cast<PKSDATARANGE*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PKSDATARANGE) * count, kPoolTagEngine));
    // Both blocks are needed or neither is kept. The caller is not told, so the pin is still
    // created, with a range count of 0.
    if (records == nullptr || pointers == nullptr)
    {
        if (records != nullptr)
        {
            ExFreePoolWithTag(records, kPoolTagEngine);
        }
        if (pointers != nullptr)
        {
            ExFreePoolWithTag(pointers, kPoolTagEngine);
        }
        return;
    }
    std::memset(records, 0, sizeof(KSDATARANGE_AUDIO) * count);
    const GUID ac3 = KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
    const GUID wma = KSDATAFORMAT_SUBTYPE_WMA_SPDIF;
    for (ULONG i = 0; i < count; ++i)
    {
        // Each sample format is offered under two specifiers, WAVEFORMATEX at even indexes and
        // DSOUND at odd ones. With four S/PDIF ranges, 0 and 1 are AC-3 and 2 and 3 are WMA, all
        // at 16 bits; the two PCM ranges allow 16 to 32 bits.
        const GUID& specifier =
            i % 2 == 0 ? KSDATAFORMAT_SPECIFIER_WAVEFORMATEX : KSDATAFORMAT_SPECIFIER_DSOUND;
        if (set == kSpdifRanges)
        {
            SetRange(records[i], i < 2 ? ac3 : wma, specifier, 16, m_Description);
        }
        else
        {
            SetRange(records[i], KSDATAFORMAT_SUBTYPE_PCM, specifier, 32, m_Description);
        }
        // KS takes an array of pointers to the leading KSDATARANGE; its FormatSize tells that the
        // audio limits follow.
        pointers[i] = &records[i].DataRange;
    }
    ranges.Count = count;
    ranges.Ranges = records;
    ranges.Pointers = pointers;
}
