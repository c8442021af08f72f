#pragma once

// The per-device state of the driver, created by the device's Add callback and freed with the
// device's object bag. It owns the device object, the two engine clients through which the
// filters reach the streaming engine, the binding (remove lock and PnP state) and the lists of
// open filters, and it receives the device object's and the audio engine client's reports.
// Lock order: the audio-filter lock guards the control-filter and audio-filter lists; the
// MIDI-filter lock the MIDI-filter list; the power mutex serialises power changes.

#include "ks/ks.h"
#include "streamdriver/hardware/AudioEndpointDescription.h"
#include "streamdriver/hardware/DeviceBinding.h"
#include "streamdriver/hardware/DeviceEventSink.h"
#include "streamdriver/hardware/EngineClientOwner.h"
#include "streamdriver/hardware/FilterList.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

class AudioEngineClient;
class AudioFilterFactory;
struct AudioChannelSet;
class MidiEngineClient;
class UsbAudioDevice;

// Power actions of DeviceContext::ApplyPowerChange.
constexpr ULONG kPowerDown = 0;
constexpr ULONG kPowerUp = 1;

class DeviceContext final : public DeviceEventSink, public EngineClientOwner
{
public:
    enum class FilterKind
    {
        Control,
        Audio,
        Midi,
    };

    // Nonpaged pool, zero-filled.
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    explicit DeviceContext(PKSDEVICE device);
    // Detaches and destroys the engine clients, then the device object. PASSIVE_LEVEL.
    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Called once right after construction, PASSIVE_LEVEL. A member whose allocation fails stays
    // absent (and so do the members that need it); IsDeviceReady then stays false.
    void Initialize();
    // The device's object-bag free routine.
    static void Free(PVOID context);
    static DeviceContext* FromDevice(PKSDEVICE device)
    {
        return static_cast<DeviceContext*>(device->Context);
    }

    PKSDEVICE GetKsDevice() const { return m_KsDevice; }
    // Guards the control-filter and audio-filter lists; a filter giving up its loss event swaps it
    // out under this lock, so SignalDeviceLoss never sets a released event.
    KSPIN_LOCK& GetAudioFilterLock() { return m_AudioFilterLock; }
    DeviceBinding* GetBinding() { return &m_Binding; }
    UsbAudioDevice* GetDevice() const { return m_Device; }
    AudioEngineClient* GetAudioClient() const { return m_AudioClient; }
    MidiEngineClient* GetMidiClient() const { return m_MidiClient; }

    // The device object exists and is started.
    bool IsDeviceReady();
    // The newest NTDDI version the system offers, probed once.
    ULONG GetOsVersion();

    // PnP state; every change first copies the current state into the previous one.
    PnpState GetPnpState() const { return m_Binding.GetPnpState(); }
    PnpState GetPreviousPnpState() const { return m_PreviousState; }
    void SetPnpState(PnpState state);
    // Back to the state before the last change (the previous state is kept).
    void RestorePreviousPnpState();

    // True only when the acquisition succeeded; each success is matched by ReleaseRemoveLock.
    bool AcquireRemoveLock();
    void ReleaseRemoveLock();

    // Registers the pin names under "MediaCategories". Write failures are ignored.
    NTSTATUS RegisterPinNames();

    // Sets the loss event of every open control filter and completes the WAITs and READs its
    // sessions hold pending. IRQL <= DISPATCH_LEVEL.
    void SignalDeviceLoss();
    // Raises event 0 of the set on every open control filter. IRQL <= DISPATCH_LEVEL.
    void GenerateControlEvent(const GUID& set);

    // The power body, under the power mutex. PASSIVE_LEVEL.
    void ApplyPowerChange(ULONG action);
    // Carries a power change to a work item (the remove lock is held until it has run); dropped
    // when the lock or the work item cannot be had. IRQL <= DISPATCH_LEVEL.
    void QueuePowerChange(ULONG action);
    static void PowerWorkItem(PVOID context, ULONG action, ULONG unused);
    LONG GetPendingPowerChanges() const { return m_PendingPowerChanges; }

    // Open filters of every kind, listed from create to close. IRQL <= DISPATCH_LEVEL.
    void AddOpenFilter(FilterKind kind, PKSFILTER filter);
    void RemoveOpenFilter(FilterKind kind, PKSFILTER filter);
    LONG GetOpenFilterCount() const { return m_OpenFilterCount; }
    // visit(PKSFILTER) for every open filter of the kind, under its list lock; visit must not
    // open or close filters. IRQL <= DISPATCH_LEVEL.
    template <typename Visit> void ForEachOpenFilter(FilterKind kind, Visit&& visit)
    {
        QueuedSpinLockGuard guard(*ListLock(kind));
        List(kind).ForEach(visit);
    }
    // Set while no filter is open.
    PKEVENT GetAllFiltersClosedEvent() { return &m_AllFiltersClosed; }

    // The audio and MIDI filter factories of the started device. PASSIVE_LEVEL.
    NTSTATUS CreateFilterFactories();
    // Brings the audio filter factories in line with the current audio format; above
    // PASSIVE_LEVEL the rebuild goes to a work item. IRQL <= DISPATCH_LEVEL.
    void BuildAudioFilterFactories();
    bool IsRebuildQueued() const { return m_RebuildQueued != 0; }
    // Re-enables the disabled factory of the same endpoint, or creates one. PASSIVE_LEVEL.
    void EnableFilterFactories(const AudioEndpointDescription& description);
    // Hides every audio factory. PASSIVE_LEVEL.
    void DisableFilterFactories();
    // Raises the format-change event on every open audio filter but those of the excluded
    // filter's factory. IRQL <= DISPATCH_LEVEL.
    void RaiseFormatChange(PKSFILTER excluded);
    // A pin's stream started or stopped; the other clients learn when the rate gets fixed or free.
    void OnStreamActivityChanged(bool started, PKSPIN pin);
    bool IsAnyAsioSessionRunning();
    bool IsAnyPinStreaming();
    // A stream runs or an external clock is selected: the rate is not ours to choose.
    bool IsAnyClientActive();
    // Set while a render pin runs at the rate it applied to the engine.
    void SetRenderRateApplied(bool applied) { m_RenderRateApplied = applied ? 1 : 0; }

    // DeviceEventSink
    void OnClockStateChanged(const ClockSourceState& state, ULONG clockStatus, ULONG sampleRate) override;
    void OnFormatChanged() override;
    void OnExternalRateChanged() override;
    void OnStarted() override;
    void OnDeviceChanged() override;

    // EngineClientOwner
    void OnStreamingChanged(ULONG reason) override;
    void OnSampleRateChanged(ULONG formatId, ULONG rate) override;

private:
    PKSPIN_LOCK ListLock(FilterKind kind)
    {
        return kind == FilterKind::Midi ? &m_MidiFilterLock : &m_AudioFilterLock;
    }
    FilterList& List(FilterKind kind);
    void RebuildAudioFilterFactories();
    void GiveSpdifPinsOffset(AudioFilterFactory& factory, ULONG offset);
    static void RebuildFiltersWorkItem(PVOID context, ULONG, ULONG);
    void RaiseFormatChangeNow(PKSFILTERFACTORY excluded);
    static void FormatChangeWorkItem(PVOID context, ULONG low, ULONG high);
    void DescribeEndpoints(bool input, const AudioChannelSet& set, ULONG totalChannels, ULONG lowestRate,
                           ULONG highestRate);
    void CreateMidiFilterFactories();

    PKSDEVICE m_KsDevice;
    DeviceBinding m_Binding;
    PnpState m_PreviousState = PnpState::NotStarted;
    KEVENT m_AllFiltersClosed;
    volatile LONG m_OpenFilterCount = 0;
    UCHAR m_RebuildQueued = 0;
    FilterList m_ControlFilters;
    FilterList m_AudioFilters;
    FilterList m_MidiFilters;
    ULONG m_OsVersion = 0xFFFFFFFF;
    UsbAudioDevice* m_Device = nullptr;
    AudioEngineClient* m_AudioClient = nullptr;
    MidiEngineClient* m_MidiClient = nullptr;
    KSPIN_LOCK m_AudioFilterLock;
    KSPIN_LOCK m_MidiFilterLock;
    volatile LONG m_PendingPowerChanges = 0;
    KMUTEX m_PowerMutex;
    volatile UCHAR m_RenderRateApplied = 0;
};
