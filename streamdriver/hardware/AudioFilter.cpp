/*
 * Answers kernel streaming's create and close calls for an audio filter and holds the tables of
 * the properties and events it supports. Create gives the new context to the filter's object bag,
 * stores it in the filter's Context, and only then announces the filter to the device context.
 * Close withdraws that announcement and leaves the context's memory to the bag. In between, open
 * pins are kept in two singly linked lists, capture and render, which share one spin lock.
 */
#include "streamdriver/hardware/AudioFilter.h"

#include "streamdriver/hardware/AudioPinFormat.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/PoolTags.h"

namespace
{

DeviceContext* ContextOf(PKSFILTER filter)
{
    PKSDEVICE device = KsGetDevice(filter);
    return device == nullptr ? nullptr : DeviceContext::FromDevice(device);
}

// Only the set handler is filled in, so a format can be proposed but not read back. The size
// entries make KS refuse a request too short to hold a KSDATAFORMAT_WAVEFORMATEX.
const KSPROPERTY_ITEM kPinProperties[] = {
    {KSPROPERTY_PIN_PROPOSEDATAFORMAT, nullptr, sizeof(KSP_PIN), sizeof(KSDATAFORMAT_WAVEFORMATEX),
     AudioPinProposeDataFormat, nullptr, 0, nullptr, nullptr, 0},
};

const KSPROPERTY_SET kPropertySets[] = {
    {&KSPROPSETID_Pin, 1, kPinProperties, 0, nullptr},
};

const KSEVENT_ITEM kPinCapsEvents[] = {
    {KSEVENT_PINCAPS_FORMATCHANGE, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
};

const KSEVENT_SET kEventSets[] = {
    {&KSEVENTSETID_PinCapsChange, 1, kPinCapsEvents},
};

} // namespace

const KSFILTER_DISPATCH AudioFilterDispatch = {AudioFilterCreate, AudioFilterClose, nullptr, nullptr};

// The component id is the library's own answer from the descriptor's ComponentId.
const KSAUTOMATION_TABLE AudioFilterAutomation = {1, sizeof(KSPROPERTY_ITEM), kPropertySets, 0, 0, nullptr,
                                                  1, sizeof(KSEVENT_ITEM),    kEventSets};

AudioFilter::AudioFilter(PKSFILTER filter) : m_Filter(filter)
{
    KeInitializeSpinLock(&m_PinLock);
}

AudioFilter::~AudioFilter()
{
    FreeList(m_CapturePins);
    FreeList(m_RenderPins);
}

void AudioFilter::FreeList(PinNode* head)
{
    while (head != nullptr)
    {
        PinNode* next = head->Next;
        ExFreePoolWithTag(head, kPoolTagKsObject);
        head = next;
    }
}

void AudioFilter::AddPin(bool capture, PKSPIN pin)
{
    auto* node =
        static_cast<PinNode*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PinNode), kPoolTagKsObject));
    if (node == nullptr)
    {
        return;
    }
    node->Pin = pin;
    // The node is allocated and filled before the lock is taken, so the lock covers just the two
    // pointer writes.
    QueuedSpinLockGuard guard(m_PinLock);
    PinNode*& head = capture ? m_CapturePins : m_RenderPins;
    node->Next = head;
    head = node;
}

void AudioFilter::RemovePin(bool capture, PKSPIN pin)
{
    PinNode* found = nullptr;
    {
        // The lock covers only the unlinking; the node is freed after it is released. A pin that
        // AddPin could not list is simply not found.
        QueuedSpinLockGuard guard(m_PinLock);
        for (PinNode** link = capture ? &m_CapturePins : &m_RenderPins; *link != nullptr; link = &(*link)->Next)
        {
            if ((*link)->Pin == pin)
            {
                found = *link;
                *link = found->Next;
                break;
            }
        }
    }
    if (found != nullptr)
    {
        ExFreePoolWithTag(found, kPoolTagKsObject);
    }
}

AudioFilter* AudioFilter::FromFilter(PKSFILTER filter)
{
    return filter == nullptr ? nullptr : static_cast<AudioFilter*>(filter->Context);
}

NTSTATUS AudioFilterCreate(PKSFILTER filter, PIRP)
{
    auto* audioFilter = new AudioFilter(filter);
    if (audioFilter == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The filter's control mutex must be held while its bag is changed.
    KsAcquireControl(filter);
    const NTSTATUS status = audioFilter->AddToBag(filter->Bag);
    KsReleaseControl(filter);
    // Until the bag accepts the context, this function still owns it and has to delete it.
    if (!NT_SUCCESS(status))
    {
        delete audioFilter;
        return status;
    }
    filter->Context = audioFilter;
    DeviceContext* context = ContextOf(filter);
    if (context == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->AddOpenFilter(DeviceContext::FilterKind::Audio, filter);
    return STATUS_SUCCESS;
}

NTSTATUS AudioFilterClose(PKSFILTER filter, PIRP)
{
    DeviceContext* context = ContextOf(filter);
    if (context != nullptr)
    {
        context->RemoveOpenFilter(DeviceContext::FilterKind::Audio, filter);
    }
    return STATUS_SUCCESS;
}
