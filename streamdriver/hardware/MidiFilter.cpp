/*
 * Opens and closes a MIDI filter, answers format intersections and keeps the lists of the filter's
 * pins. Create makes the context, gives it to the filter's object bag and then announces the
 * filter to the device; Close only withdraws it there, as the bag owns the context. The pin lists
 * share one spin lock with WithCapturePin, so RemovePin waits until a callback running there has
 * finished.
 */
#include "streamdriver/hardware/MidiFilter.h"

#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

#include <cstring>

// The process and reset routines are null, so the filter itself handles no data.
const KSFILTER_DISPATCH MidiFilterDispatch = {&MidiFilter::Create, &MidiFilter::Close, nullptr, nullptr};

namespace
{

constexpr ULONG kIntersectedFormatBytes = sizeof(KSDATAFORMAT);

DeviceContext* DeviceContextOf(PKSFILTER filter)
{
    PKSDEVICE device = KsGetDevice(filter);
    return device == nullptr ? nullptr : DeviceContext::FromDevice(device);
}

} // namespace

MidiFilter::MidiFilter(PKSFILTER filter) : m_Filter(filter)
{
    KeInitializeSpinLock(&m_ListLock);
}

MidiFilter::~MidiFilter()
{
    // No lock is taken, so nobody may use the lists any more. Only nodes still listed are freed;
    // the pins themselves are not touched.
    FreeList(m_CapturePins);
    FreeList(m_RenderPins);
}

void MidiFilter::FreeList(PinNode* head)
{
    while (head != nullptr)
    {
        PinNode* next = head->Next;
        ExFreePoolWithTag(head, kPoolTagKsObject);
        head = next;
    }
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS MidiFilter::Create(PKSFILTER filter, PIRP)
{
    auto* context = new MidiFilter(filter);
    if (context == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Until this succeeds the context belongs to this routine, which must delete it; afterwards it
    // belongs to the bag.
    const NTSTATUS status = context->AddToBag(filter->Bag);
    if (!NT_SUCCESS(status))
    {
        delete context;
        return status;
    }
    // Set before the filter is announced, because FromFilter reads it for whoever finds the filter
    // through the device.
    filter->Context = context;
    DeviceContext* device = DeviceContextOf(filter);
    if (device != nullptr)
    {
        device->AddOpenFilter(DeviceContext::FilterKind::Midi, filter);
    }
    return STATUS_SUCCESS;
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS MidiFilter::Close(PKSFILTER filter, PIRP)
{
    DeviceContext* device = DeviceContextOf(filter);
    if (device != nullptr && filter->Context != nullptr)
    {
        device->RemoveOpenFilter(DeviceContext::FilterKind::Midi, filter);
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiFilter::IntersectDataRange(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerDataRange, PKSDATARANGE,
                                        ULONG bufferSize, PVOID data, PULONG dataSize)
{
    if (callerDataRange == nullptr || dataSize == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    // Refused only when both tests fail: a music range passes with any specifier, and a range
    // without a specifier passes with any major format.
    if (!(callerDataRange->Specifier == KSDATAFORMAT_SPECIFIER_NONE) &&
        !(callerDataRange->MajorFormat == KSDATAFORMAT_TYPE_MUSIC))
    {
        return STATUS_INVALID_PARAMETER;
    }
    *dataSize = kIntersectedFormatBytes;
    // A size of 0 is a query: the caller gets the needed size and asks again with a buffer.
    if (bufferSize == 0)
    {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < kIntersectedFormatBytes || data == nullptr)
    {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // KSDATARANGE and KSDATAFORMAT share one layout, so the range can be copied as a format. The
    // size is then set anew, since a longer range's trailing data is not copied.
    std::memcpy(data, callerDataRange, kIntersectedFormatBytes);
    static_cast<PKSDATAFORMAT>(data)->FormatSize = kIntersectedFormatBytes;
    return STATUS_SUCCESS;
}

void MidiFilter::AddPin(bool capture, PKSPIN pin)
{
    auto* node =
        static_cast<PinNode*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PinNode), kPoolTagKsObject));
    if (node == nullptr)
    {
        return;
    }
    node->Pin = pin;
    // Taken after the allocation, so the lock covers just the linking.
    QueuedSpinLockGuard guard(m_ListLock);
    PinNode*& head = capture ? m_CapturePins : m_RenderPins;
    node->Next = head;
    head = node;
}

void MidiFilter::RemovePin(bool capture, PKSPIN pin)
{
    PinNode* found = nullptr;
    {
        QueuedSpinLockGuard guard(m_ListLock);
        for (PinNode** link = capture ? &m_CapturePins : &m_RenderPins; *link != nullptr;
             link = &(*link)->Next)
        {
            if ((*link)->Pin == pin)
            {
                found = *link;
                *link = found->Next;
                break;
            }
        }
    }
    // Freed outside the guard's scope; once unlinked, the node can no longer be reached by a
    // search.
    if (found != nullptr)
    {
        ExFreePoolWithTag(found, kPoolTagKsObject);
    }
}
