#pragma once

// Base of the MIDI filters' streaming pins: the pin object is the pin's context and lives in the
// pin's object bag. The stream exists from the ACQUIRE transition to the STOP transition.
// Lock order: the pin lock, then the clone lock; the pin lock, then the MIDI engine client's locks.

#include "streamdriver/hardware/KsObject.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

class DeviceContext;
class MidiEngineClient;
class MidiFilter;
class MidiStreamBase;

class MidiPin : public KsObject
{
public:
    static constexpr ULONG kNoPort = 0xFFFFFFFF;

    // Both pin kinds: the connection format must be raw MIDI or DirectMusic (STATUS_NO_MATCH).
    static NTSTATUS SetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                  const KSDATARANGE* dataRange, const KSATTRIBUTE_LIST* attributeRange);

    static MidiPin* FromPin(PKSPIN pin)
    {
        return pin == nullptr ? nullptr : static_cast<MidiPin*>(pin->Context);
    }

    bool IsActive();
    bool HasStream() const { return m_Stream != nullptr; }
    bool IsDirectMusic() const { return m_DirectMusic != 0; }
    ULONG GetPortIndex() const { return m_PortIndex; }
    KSSTATE GetState() const { return static_cast<KSSTATE>(m_State); }

protected:
    explicit MidiPin(PKSPIN pin);
    ~MidiPin() override = default;

    // Create steps shared by both kinds: the object joins the pin's bag (destroyed when it cannot),
    // becomes the pin's context and is counted and listed in its filter. PASSIVE_LEVEL.
    static NTSTATUS Attach(MidiPin* object, PKSPIN pin, bool capture);
    // Close steps shared by both kinds.
    static NTSTATUS Detach(PKSPIN pin, bool capture);

    // Runs body(self) under the pin lock only while the device is present and the pin runs, so
    // frames never move towards a device that is leaving or a pin that is not started.
    template <typename Pin, typename Body> static NTSTATUS ProcessRunning(PKSPIN pin, Body&& body)
    {
        auto* self = static_cast<Pin*>(FromPin(pin));
        if (self == nullptr)
        {
            return STATUS_DEVICE_NOT_CONNECTED;
        }
        QueuedSpinLockGuard guard(self->m_PinLock);
        if (self->IsDeviceGone())
        {
            return STATUS_DEVICE_NOT_CONNECTED;
        }
        if (self->GetState() != KSSTATE_RUN)
        {
            return STATUS_PENDING;
        }
        return body(*self);
    }

    // Caller holds the clone lock. Frames handed back for a gone device carry the reason.
    void DeleteClones(bool deviceGone, bool emptyFrames);

    // No device context, or the device is stopping or gone.
    bool IsDeviceGone() const;
    MidiEngineClient* GetClient() const;
    void StoreState(KSSTATE state);

    PKSPIN m_Pin;
    MidiFilter* m_FilterContext = nullptr;
    DeviceContext* m_DeviceContext = nullptr;
    volatile LONG m_State = KSSTATE_STOP;
    KSPIN_LOCK m_CloneLock;
    KSPIN_LOCK m_PinLock;
    ULONG m_DirectMusic = 0;
    ULONG m_PortIndex = kNoPort;
    MidiStreamBase* m_Stream = nullptr;
};
