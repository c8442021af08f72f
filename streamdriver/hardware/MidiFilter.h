#pragma once

// The context of one open MIDI filter, in the filter's object bag: the lists of the filter's open
// capture and render pins, which a capture drain searches to learn whether its pin still exists.
// Lock order: the device context's MIDI-filter lock, then a filter's list lock.

#include "streamdriver/hardware/KsObject.h"

class DeviceContext;

extern const KSFILTER_DISPATCH MidiFilterDispatch;

class MidiFilter final : public KsObject
{
public:
    explicit MidiFilter(PKSFILTER filter);
    ~MidiFilter() override;

    // The filter dispatch routines. PASSIVE_LEVEL.
    static NTSTATUS Create(PKSFILTER filter, PIRP irp);
    static NTSTATUS Close(PKSFILTER filter, PIRP irp);
    // The streaming pins' intersection handler: the first 64 bytes of the caller's range.
    static NTSTATUS IntersectDataRange(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerDataRange,
                                       PKSDATARANGE descriptorDataRange, ULONG bufferSize, PVOID data,
                                       PULONG dataSize);

    static MidiFilter* FromFilter(PKSFILTER filter)
    {
        return filter == nullptr ? nullptr : static_cast<MidiFilter*>(filter->Context);
    }
    PKSFILTER GetFilter() const { return m_Filter; }

    // Pins listed from create to close; a pin whose node cannot be allocated stays unlisted.
    // IRQL <= DISPATCH_LEVEL.
    LONG PinOpened() { return InterlockedIncrement(&m_PinCount); }
    void PinClosed() { InterlockedDecrement(&m_PinCount); }
    LONG GetPinCount() const { return m_PinCount; }
    void AddPin(bool capture, PKSPIN pin);
    void RemovePin(bool capture, PKSPIN pin);
    // Runs run() under the list lock when the capture pin is listed, so that the pin cannot close
    // meanwhile; answers whether it was listed. run takes only spin locks.
    template <typename Run> bool WithCapturePin(PKSPIN pin, Run&& run)
    {
        KLOCK_QUEUE_HANDLE lockHandle;
        KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
        bool listed = false;
        for (const PinNode* node = m_CapturePins; node != nullptr && !listed; node = node->Next)
        {
            listed = node->Pin == pin;
        }
        if (listed)
        {
            run();
        }
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return listed;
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
    KSPIN_LOCK m_ListLock;
};
