/*
 * Holds the control filter's descriptor tables and the life cycle of the object behind each open
 * handle. Kernel streaming calls ControlFilterCreate, which builds a ControlFilter, hands it to
 * the filter's object bag, stores it as the filter's context and lists it in the device context.
 * Property requests find it again through FromIrp. ControlFilterClose only takes it off the list;
 * the bag deletes it afterwards, and the destructor then winds down both sessions and drops a
 * remaining loss event. The request mutex orders one handle's requests, while the device context's
 * audio-filter lock covers the event pointer.
 */
#include "streamdriver/hardware/ControlFilter.h"

#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "streamdriver/hardware/DeviceRequestProperties.h"
#include "streamdriver/hardware/MidiClientProperties.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstring>
#include <iterator>
#include <utility>

const GUID KSPROPSETID_DeviceControl = {
    0xd17e42a9, 0x3b5c, 0x4f06, {0x8e, 0x2d, 0x51, 0xc9, 0xa0, 0x4b, 0x7e, 0x3f}};
const GUID KSPROPSETID_DeviceRequest = {
    0xb8f3067d, 0x2e19, 0x4c75, {0xa4, 0xd8, 0x69, 0xe1, 0xf7, 0xc2, 0x3b, 0x05}};
const GUID KSPROPSETID_MidiClient = {
    0x4e9d25b1, 0x7c3a, 0x4816, {0xbd, 0x04, 0x8a, 0x5f, 0x1e, 0x6c, 0x93, 0xd2}};

namespace
{
constexpr ULONG kInitialBufferSize = 512;
constexpr ULONG kInitialSampleRate = 44100;
} // namespace

ULONG DefaultBufferSize = kInitialBufferSize;
ULONG RequestedSampleRate = kInitialSampleRate;

void ResetDriverWideValues()
{
    DefaultBufferSize = kInitialBufferSize;
    RequestedSampleRate = kInitialSampleRate;
}

namespace
{

constexpr GUID kInterfaceGuid = {
    0x5e0a17b8, 0x3c9d, 0x4a62, {0x8f, 0x1e, 0x0d, 0x7b, 0x2c, 0x96, 0xa4, 0xe3}};

// No registered multimedia manufacturer id: the extensible "unmapped" id.
constexpr USHORT kMultimediaManufacturerId = 0xFFFF;
// The component id packs major into the high and minor into the low 16 bits of one value: 7 and 0
// give 0x00070000. The revision is a separate field.
constexpr ULONG kDriverVersionMajor = 7;
constexpr ULONG kDriverVersionMinor = 0;
constexpr ULONG kDriverRevision = 3505;

const KSFILTER_DISPATCH kDispatch = {ControlFilterCreate, ControlFilterClose, nullptr, nullptr};

const KSPROPERTY_SET kPropertySets[] = {
    {&KSPROPSETID_DeviceControl, kDeviceControlPropertyCount, DeviceControlPropertyItems, 0, nullptr},
    {&KSPROPSETID_AsioClient, kAsioClientPropertyCount, AsioClientPropertyItems, 0, nullptr},
    {&KSPROPSETID_DeviceRequest, kDeviceRequestPropertyCount, DeviceRequestPropertyItems, 0, nullptr},
    {&KSPROPSETID_MidiClient, kMidiClientPropertyCount, MidiClientPropertyItems, 0, nullptr},
};

// One event, id 0, with no add, remove or support handler of its own. The three sets below share
// this item; the ASIO client set has properties but no events.
const KSEVENT_ITEM kEventItems[] = {{0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kEventSets[] = {
    {&KSPROPSETID_DeviceControl, 1, kEventItems},
    {&KSPROPSETID_DeviceRequest, 1, kEventItems},
    {&KSPROPSETID_MidiClient, 1, kEventItems},
};
// The entries are positional: property sets, then method sets (0, 0, null: the filter has none),
// then event sets. The counts come from the arrays, so a new set needs only its array entry.
const KSAUTOMATION_TABLE kAutomation = {
    static_cast<ULONG>(std::size(kPropertySets)), sizeof(KSPROPERTY_ITEM), kPropertySets, 0, 0, nullptr,
    static_cast<ULONG>(std::size(kEventSets)),    sizeof(KSEVENT_ITEM),    kEventSets};

// The one pin is a placeholder that can never be instantiated.
const KSPIN_INTERFACE kInterfaces[] = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
const KSPIN_MEDIUM kMediums[] = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};
KSDATARANGE g_AnalogRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kRanges[] = {&g_AnalogRange};
// The three zeros after the pin descriptor are the flags, the instances possible and the instances
// necessary; the middle one is what keeps the pin from being opened.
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

const GUID kDeviceInterfaceGuid = kInterfaceGuid;

// The manufacturer GUID follows the published rule for multimedia manufacturer ids.
const KSCOMPONENTID DriverComponentId = {{0xd5a47fa7u + kMultimediaManufacturerId,
                                          0x6d98,
                                          0x11d1,
                                          {0xa2, 0x1a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}},
                                         kInterfaceGuid,
                                         {},
                                         {},
                                         kDriverVersionMajor << 16 | kDriverVersionMinor,
                                         kDriverRevision};

// ForEachOpen recognises the control filter's factory by comparing its descriptor pointer with
// this object's address, so a copy with equal contents would not be found.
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
                                                     &DriverComponentId};

// Because this is noexcept, a null return makes the new expression skip the constructor and yield
// null, which is what ControlFilterCreate tests for.
void* ControlFilter::operator new(SIZE_T bytes) noexcept
{
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagControlFilter);
    if (memory != nullptr)
    {
        std::memset(memory, 0, bytes);
    }
    return memory;
}

void ControlFilter::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagControlFilter);
}

// Members are built in declaration order, so the MIDI session receives this object before
// m_Context and the request mutex are set up. Its constructor may keep the pointer but must not
// use those members through it.
ControlFilter::ControlFilter(PKSFILTER filter, DeviceContext* context)
    : m_Filter(filter), m_AsioSession(context), m_MidiSession(this, context), m_Context(context)
{
    KeInitializeMutex(&m_RequestMutex, 0);
}

ControlFilter::~ControlFilter()
{
    // Both sessions are shut down here in the body, while every member, including the context
    // pointer and the mutex, still exists.
    m_MidiSession.Teardown();
    m_AsioSession.Reset();
    // The filter left the device context's list at close: no walker can see the event any more.
    if (m_LossEvent != nullptr)
    {
        ObDereferenceObject(m_LossEvent);
    }
}

ControlFilter::RequestLock::RequestLock(ControlFilter& control) : m_Control(control)
{
    // With no timeout and a wait that is not alertable, returning means the mutex is owned, so the
    // status is not looked at.
    KeWaitForSingleObject(&m_Control.m_RequestMutex, Executive, KernelMode, FALSE, nullptr);
}

ControlFilter::RequestLock::~RequestLock()
{
    // A mutex belongs to the thread that acquired it, so a guard must be destroyed on the thread
    // that created it. With nested guards, each release undoes one level of ownership.
    KeReleaseMutex(&m_Control.m_RequestMutex, FALSE);
}

ControlFilter* ControlFilter::FromIrp(PIRP irp)
{
    PKSFILTER filter = irp == nullptr ? nullptr : KsGetFilterFromIrp(irp);
    return filter == nullptr ? nullptr : static_cast<ControlFilter*>(filter->Context);
}

bool ControlFilter::Is32BitCaller(PIRP irp)
{
    return IoIs32bitProcess(irp) != FALSE;
}

UsbAudioDevice* ControlFilter::GetReadyDevice() const
{
    UsbAudioDevice* device = m_Context->GetDevice();
    return device != nullptr && device->IsStarted() ? device : nullptr;
}

NTSTATUS ControlFilter::TakeLossEvent(HANDLE handle, PFILE_OBJECT file)
{
    if (m_LossEventHandle != 0)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // A nonzero handle value is the mark that the place is taken, and it is set before the outcome
    // of the reference is known.
    m_LossEventHandle = reinterpret_cast<ULONG_PTR>(handle);
    m_LossEventFile = file;
    PVOID object = nullptr;
    // The handle is resolved in the current process's table, so this must run in the context of
    // the process that sent the request. UserMode has the handle's granted access checked for
    // EVENT_MODIFY_STATE, the right needed to set the event. The lookup needs PASSIVE_LEVEL and
    // therefore comes before the spin lock.
    const NTSTATUS status =
        ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
    if (NT_SUCCESS(status))
    {
        QueuedSpinLockGuard guard(m_Context->GetAudioFilterLock());
        m_LossEvent = static_cast<PKEVENT>(object);
    }
    return status;
}

void ControlFilter::ReleaseLossEvent()
{
    PKEVENT event;
    {
        // SignalDeviceLoss reads and sets the event under this lock: once the event is swapped out
        // here, no walker holds it any more and the reference can go.
        QueuedSpinLockGuard guard(m_Context->GetAudioFilterLock());
        event = std::exchange(m_LossEvent, nullptr);
    }
    // Cleared even when no event was held: after a failed reference only the handle is set, and
    // clearing it is what lets TakeLossEvent succeed again.
    m_LossEventHandle = 0;
    m_LossEventFile = nullptr;
    if (event != nullptr)
    {
        ObDereferenceObject(event);
    }
}

void ControlFilter::Free(PVOID object)
{
    // The cast gives delete the type it needs to run the destructor and the class's tagged pool
    // free. Without a routine of its own the bag would merely free the memory and skip the session
    // teardown.
    delete static_cast<ControlFilter*>(object);
}

NTSTATUS ControlFilterCreate(PKSFILTER filter, PIRP)
{
    auto* context = DeviceContext::FromDevice(KsGetDevice(filter));
    if (context == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* control = new ControlFilter(filter, context);
    if (control == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The object bag may be changed only while the filter's control mutex is held.
    KsAcquireControl(filter);
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, control, &ControlFilter::Free);
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status))
    {
        // The bag did not take the object, so it is still owned here. After a successful add the
        // bag is the owner, and deleting it here too would free it twice.
        delete control;
        return status;
    }
    // Stored only once nothing can fail any more, so a failed create leaves no pointer to a
    // deleted object, and before the filter is listed.
    filter->Context = control;
    context->AddOpenFilter(DeviceContext::FilterKind::Control, filter);
    return STATUS_SUCCESS;
}

NTSTATUS ControlFilterClose(PKSFILTER filter, PIRP)
{
    auto* context = DeviceContext::FromDevice(KsGetDevice(filter));
    if (context != nullptr && filter->Context != nullptr)
    {
        // Unlisting happens here, ahead of the bag's free routine; the destructor relies on this
        // when it reads the loss event without the lock. A null context means create never got as
        // far as listing the filter.
        context->RemoveOpenFilter(DeviceContext::FilterKind::Control, filter);
    }
    return STATUS_SUCCESS;
}
