#pragma once

// Base of the audio filters' streaming pins: the pin object is the pin's context and lives in the
// pin's object bag. It keeps the pin's wave format, its byte positions and the reference clock, and
// answers KSPROPERTY_AUDIO_POSITION. The object operations below are what the filter, the device
// context and the factory rebuild ask of either pin kind.
// Lock order: the processing lock, then the engine client's locks; the clone lock is never held
// while calling the engine, and guards the positions.

#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/KsObject.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

class AudioFilter;
class DeviceContext;

// KSPROPERTY_AUDIO_POSITION of both streaming pins.
extern const KSAUTOMATION_TABLE AudioPinAutomation;

class AudioPin : public KsObject
{
public:
    static AudioPin* FromPin(PKSPIN pin)
    {
        return pin == nullptr ? nullptr : static_cast<AudioPin*>(pin->Context);
    }

    // The pin's stream exists and is active.
    virtual bool IsStreamActive() = 0;
    virtual bool IsCapture() const = 0;
    // A stream is registered with the engine client.
    virtual bool HasEngineStream() const = 0;
    // The endpoint's first device channel (the S/PDIF pin follows its output block).
    virtual void SetFirstChannel(ULONG channel) = 0;

    // The position property handlers; the record is 16 bytes of the pin's format.
    static NTSTATUS GetPosition(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetPosition(PIRP irp, PKSIDENTIFIER request, PVOID data);

    KSSTATE GetState() const { return static_cast<KSSTATE>(m_State); }
    const WAVEFORMATEX* GetWaveFormat() const { return m_Wave == nullptr ? nullptr : &m_Wave->Format; }
    ULONG GetFirstChannel() const { return m_FirstChannel; }

protected:
    explicit AudioPin(PKSPIN pin);
    ~AudioPin() override = default;

    // Create steps shared by both kinds: the object joins the pin's bag (destroyed when it cannot)
    // and becomes the pin's context, keeps a copy of the wave format, is counted and listed in its
    // filter and takes the endpoint's channels. PASSIVE_LEVEL.
    static NTSTATUS Attach(AudioPin* object, PKSPIN pin, bool capture);
    // Unlisting and uncounting. PASSIVE_LEVEL.
    void Detach(bool capture);

    // No device context, or its PnP state is past Started.
    bool IsDeviceGone() const;
    void StoreState(KSSTATE state) { InterlockedExchange(&m_State, state); }
    // Makes the wave-format copy when the pin has none yet.
    bool EnsureWaveFormat();
    // Bytes of one sample and of one frame of the pin's format (0 without a format).
    ULONG BytesPerSample() const;
    ULONG BlockAlign() const { return m_Wave == nullptr ? 0 : m_Wave->Format.nBlockAlign; }
    void AcquireClock();
    void ReleaseClock();
    // Caller holds the clone lock. Every clone goes back empty, carrying STATUS_DEVICE_NOT_CONNECTED
    // when the device is gone; then also the frames still queued behind the leading edge, so none
    // waits for the pin to stop.
    void DeleteClones();
    // The stream header of a completed client frame: no duration, the clock's time when there is one.
    void StampHeader(PKSSTREAM_HEADER header);
    // The write side of the position: bytes queued (capture) or submitted (render).
    ULONGLONG m_BytesCompleted = 0;
    ULONGLONG m_BytesWritten = 0;
    ULONGLONG m_LastPeriodTime = 0;

    PKSPIN m_Pin;
    AudioFilter* m_Filter = nullptr;
    DeviceContext* m_Context = nullptr;
    volatile LONG m_State = KSSTATE_STOP;
    KSPIN_LOCK m_CloneLock;
    KSPIN_LOCK m_ProcessLock;
    WAVEFORMATEXTENSIBLE* m_Wave = nullptr;
    PIKSREFERENCECLOCK m_Clock = nullptr;
    AudioFormatRecord m_Record = {};
    ULONG m_FirstChannel = 0;
    ULONG m_ChannelCount = 2;
    volatile LONG m_StatusWord = 0;
};
