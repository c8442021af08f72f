#include "streamdriver/hardware/ControlFilter.h"

#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/PoolTags.h"

#include <cstring>

const GUID KSPROPSETID_DeviceControl = {
    0xd17e42a9, 0x3b5c, 0x4f06, {0x8e, 0x2d, 0x51, 0xc9, 0xa0, 0x4b, 0x7e, 0x3f}};
const GUID KSPROPSETID_DeviceRequest = {
    0xb8f3067d, 0x2e19, 0x4c75, {0xa4, 0xd8, 0x69, 0xe1, 0xf7, 0xc2, 0x3b, 0x05}};
const GUID KSPROPSETID_MidiClient = {
    0x4e9d25b1, 0x7c3a, 0x4816, {0xbd, 0x04, 0x8a, 0x5f, 0x1e, 0x6c, 0x93, 0xd2}};
const GUID kDeviceInterfaceGuid = {
    0x5e0a17b8, 0x3c9d, 0x4a62, {0x8f, 0x1e, 0x0d, 0x7b, 0x2c, 0x96, 0xa4, 0xe3}};

ULONG DefaultBufferSize = 512;
ULONG RequestedSampleRate = 44100;

namespace
{

const KSFILTER_DISPATCH kDispatch = {ControlFilterCreate, ControlFilterClose, nullptr, nullptr};

const KSEVENT_ITEM kEventItems[] = {{0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kEventSets[] = {
    {&KSPROPSETID_DeviceControl, 1, kEventItems},
    {&KSPROPSETID_DeviceRequest, 1, kEventItems},
    {&KSPROPSETID_MidiClient, 1, kEventItems},
};
const KSAUTOMATION_TABLE kAutomation = {0, sizeof(KSPROPERTY_ITEM), nullptr,   0, 0, nullptr,
                                        3, sizeof(KSEVENT_ITEM),    kEventSets};

// The one pin is a placeholder that can never be instantiated.
const KSPIN_INTERFACE kInterfaces[] = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
const KSPIN_MEDIUM kMediums[] = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};
KSDATARANGE g_AnalogRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kRanges[] = {&g_AnalogRange};
const KSPIN_DESCRIPTOR_EX kPins[] = {{nullptr,
                                      nullptr,
                                      {1, kInterfaces, 1, kMediums, 1, kRanges, KSPIN_DATAFLOW_OUT,
                                       KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, nullptr, 0, nullptr},
                                      0,
                                      0,
                                      0,
                                      nullptr,
                                      nullptr}};
const GUID kCategories[] = {KSCATEGORY_TOPOLOGY};

} // namespace

const KSFILTER_DESCRIPTOR ControlFilterDescriptor = {KSFILTER_DESCRIPTOR_VERSION,
                                                     0,
                                                     &kDispatch,
                                                     &kAutomation,
                                                     &kDeviceInterfaceGuid,
                                                     1,
                                                     sizeof(KSPIN_DESCRIPTOR_EX),
                                                     kPins,
                                                     1,
                                                     kCategories,
                                                     0,
                                                     0,
                                                     nullptr,
                                                     0,
                                                     nullptr,
                                                     nullptr};

void* ControlFilter::operator new(SIZE_T bytes) noexcept
{
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagDeviceContext);
    if (memory != nullptr)
    {
        std::memset(memory, 0, bytes);
    }
    return memory;
}

void ControlFilter::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagDeviceContext);
}

ControlFilter::ControlFilter(PKSFILTER filter) : m_Filter(filter) {}

ControlFilter::~ControlFilter()
{
    SetLossEvent(nullptr);
}

void ControlFilter::SetLossEvent(PKEVENT lossEvent)
{
    PKEVENT previous = m_LossEvent;
    m_LossEvent = lossEvent;
    if (previous != nullptr)
    {
        ObDereferenceObject(previous);
    }
}

void ControlFilter::Free(PVOID object)
{
    delete static_cast<ControlFilter*>(object);
}

NTSTATUS ControlFilterCreate(PKSFILTER filter, PIRP)
{
    auto* context = static_cast<DeviceContext*>(KsGetDevice(filter)->Context);
    if (context == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* control = new ControlFilter(filter);
    if (control == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KsAcquireControl(filter);
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, control, &ControlFilter::Free);
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status))
    {
        delete control;
        return status;
    }
    filter->Context = control;
    context->AddOpenFilter(DeviceContext::FilterKind::Control, filter);
    return STATUS_SUCCESS;
}

NTSTATUS ControlFilterClose(PKSFILTER filter, PIRP)
{
    auto* context = static_cast<DeviceContext*>(KsGetDevice(filter)->Context);
    if (context != nullptr && filter->Context != nullptr)
    {
        context->RemoveOpenFilter(DeviceContext::FilterKind::Control, filter);
    }
    return STATUS_SUCCESS;
}
