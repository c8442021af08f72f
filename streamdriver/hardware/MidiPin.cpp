/*
 * Carries the part of a MIDI streaming pin that does not depend on its direction. The constructor
 * finds the device and filter contexts, Attach hands the object to the pin's bag and lists the pin
 * in its filter, and Detach takes it off that list. State changes and frame processing meet on the
 * pin lock, while the clones that keep frames in place are walked under the clone lock.
 */
#include "streamdriver/hardware/MidiPin.h"

#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiFilter.h"
#include "streamdriver/hardware/MidiFilterFactory.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

MidiPin::MidiPin(PKSPIN pin) : m_Pin(pin)
{
    KeInitializeSpinLock(&m_CloneLock);
    KeInitializeSpinLock(&m_PinLock);
    PKSDEVICE device = KsGetDevice(pin);
    m_DeviceContext = device == nullptr ? nullptr : DeviceContext::FromDevice(device);
    m_FilterContext = MidiFilter::FromFilter(KsPinGetParentFilter(pin));
    const PKSDATAFORMAT format = pin->ConnectionFormat;
    m_DirectMusic = format != nullptr && format->SubFormat == KSDATAFORMAT_SUBTYPE_DIRECTMUSIC ? 1 : 0;
}

NTSTATUS MidiPin::SetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*,
                                const KSATTRIBUTE_LIST*)
{
    const PKSDATAFORMAT format = pin->ConnectionFormat;
    if (format == nullptr || (!(format->SubFormat == KSDATAFORMAT_SUBTYPE_MIDI) &&
                              !(format->SubFormat == KSDATAFORMAT_SUBTYPE_DIRECTMUSIC)))
    {
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS MidiPin::Attach(MidiPin* object, PKSPIN pin, bool capture)
{
    KsAcquireControl(pin);
    const NTSTATUS status = object->AddToBag(pin->Bag);
    KsReleaseControl(pin);
    if (!NT_SUCCESS(status))
    {
        delete object;
        return status;
    }
    // From here on the bag owns the object, so the failure below returns without deleting it.
    pin->Context = object;
    MidiFilter* filter = object->m_FilterContext;
    if (filter == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    filter->PinOpened();
    filter->AddPin(capture, pin);
    const MidiFilterFactory* factory = MidiFilterFactory::FromFilter(KsPinGetParentFilter(pin));
    if (factory != nullptr)
    {
        object->m_PortIndex = capture ? factory->GetInputIndex() : factory->GetOutputIndex();
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiPin::Detach(PKSPIN pin, bool capture)
{
    MidiPin* object = FromPin(pin);
    if (object != nullptr && object->m_FilterContext != nullptr)
    {
        object->m_FilterContext->RemovePin(capture, pin);
        object->m_FilterContext->PinClosed();
    }
    return STATUS_SUCCESS;
}

bool MidiPin::IsActive()
{
    return m_Stream != nullptr && m_Stream->IsActive();
}

void MidiPin::DeleteClones(bool deviceGone, bool emptyFrames)
{
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
    while (clone != nullptr)
    {
        // The successor is fetched first, because the clone cannot be asked for it once deleted.
        PKSSTREAM_POINTER next = KsStreamPointerGetNextClone(clone);
        if (emptyFrames)
        {
            clone->StreamHeader->DataUsed = 0;
        }
        if (deviceGone)
        {
            // Set before the delete, which may complete the frame and end access to its status.
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        }
        KsStreamPointerDelete(clone);
        clone = next;
    }
}

bool MidiPin::IsDeviceGone() const
{
    // Relies on the order of the PnpState values: StopPending and whatever follows it count as
    // gone.
    return m_DeviceContext == nullptr || m_DeviceContext->GetPnpState() >= PnpState::StopPending;
}

MidiEngineClient* MidiPin::GetClient() const
{
    return m_DeviceContext == nullptr ? nullptr : m_DeviceContext->GetMidiClient();
}

void MidiPin::StoreState(KSSTATE state)
{
    // The lock makes the change wait for a ProcessRunning body in progress, so once this returns
    // no frame is still being handled under the old state. GetState reads without the lock, hence
    // the interlocked write.
    QueuedSpinLockGuard guard(m_PinLock);
    InterlockedExchange(&m_State, state);
}
