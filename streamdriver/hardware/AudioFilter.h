#pragma once

// The context of one open audio filter: it registers the filter with the device context, so
// format-change events reach it, counts the filter's open pins and lists its open capture and
// render pins. Lock order: the device context's audio-filter lock, then the filter's pin lock.

#include "ks/ks.h"
#include "streamdriver/hardware/KsObject.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

extern const KSFILTER_DISPATCH AudioFilterDispatch;
// Component id, format proposals and the format-change event.
extern const KSAUTOMATION_TABLE AudioFilterAutomation;

class AudioFilter final : public KsObject
{
public:
    explicit AudioFilter(PKSFILTER filter);
    ~AudioFilter() override;

    // The filter's context, or null when it has none.
    static AudioFilter* FromFilter(PKSFILTER filter);
    PKSFILTER GetKsFilter() const { return m_Filter; }

    // Pins listed from create to close; a pin whose node cannot be allocated stays unlisted.
    // IRQL <= DISPATCH_LEVEL.
    void PinOpened() { InterlockedIncrement(&m_PinCount); }
    void PinClosed() { InterlockedDecrement(&m_PinCount); }
    LONG GetPinCount() const { return m_PinCount; }
    void AddPin(bool capture, PKSPIN pin);
    void RemovePin(bool capture, PKSPIN pin);
    // visit(PKSPIN) for every listed pin, capture pins first, under the pin lock; visit takes
    // only spin locks and opens or closes no pin.
    template <typename Visit> void ForEachPin(Visit&& visit)
    {
        QueuedSpinLockGuard guard(m_PinLock);
        for (const PinNode* node = m_CapturePins; node != nullptr; node = node->Next)
        {
            visit(node->Pin);
        }
        for (const PinNode* node = m_RenderPins; node != nullptr; node = node->Next)
        {
            visit(node->Pin);
        }
    }

private:
    struct PinNode
    {
        PinNode* Next;
        PKSPIN Pin;
    };
    static void FreeList(PinNode* head);

    PKSFILTER m_Filter;
    volatile LONG m_PinCount = 0;
    PinNode* m_CapturePins = nullptr;
    PinNode* m_RenderPins = nullptr;
    KSPIN_LOCK m_PinLock;
};

NTSTATUS AudioFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS AudioFilterClose(PKSFILTER filter, PIRP irp);
