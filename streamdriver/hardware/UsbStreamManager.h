#pragma once

// Ties one device's streaming together: embeds the stream engine, the MIDI port and the USB
// transport; starts and stops the USB side, switches the sample rate and the clock selector, starts,
// stops and restarts isochronous streaming with the callbacks that feed the engine, runs the 1 ms
// MIDI cycle while MIDI runs and keeps the callback delay. Every state change runs at PASSIVE_LEVEL
// under the manager mutex; a request seen at DISPATCH_LEVEL is repeated by a work item.
// Lock order: manager mutex, then the device's format lock, then the engine's locks, then the
// transport's pipe lock. The cycle DPC never takes the mutex.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/CallbackDelay.h"
#include "streamdriver/hardware/DeviceBinding.h"
#include "streamdriver/hardware/DpcTimer.h"
#include "streamdriver/hardware/EngineManagerLink.h"
#include "streamdriver/hardware/MidiFormat.h"
#include "streamdriver/hardware/MidiManagerLink.h"
#include "streamdriver/hardware/MidiOutCycle.h"
#include "streamdriver/hardware/RingAllocator.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbDeviceIo.h"
#include "streamdriver/hardware/UsbMidiPort.h"

class UsbAudioDevice;

// The device-request property's record: the fixed data length (4096) and the class request.
struct DeviceRequestRecord
{
    ULONG DataLength;
    UsbClassRequestRecord Request;
};

class UsbStreamManager : private UsbDeviceIoOwner, public EngineManagerLink, public MidiManagerLink
{
public:
    static constexpr ULONG kRingGuardFrames = 400;
    static constexpr ULONG kDeviceRequestDataLength = 4096;
    // Answers of SwitchStreaming.
    static constexpr ULONG kSwitchFailed = 0xFFFFFFFF;
    static constexpr ULONG kSwitchDone = 0;
    static constexpr ULONG kSwitchNothingToDo = 1;
    static constexpr ULONG kSwitchAlreadyQueued = 2;
    static constexpr ULONG kSwitchTooSoon = 3;
    static constexpr ULONG kSwitchQueued = 4;
    // SwitchStreaming actions.
    static constexpr ULONG kActionStop = 0;
    static constexpr ULONG kActionStart = 1;
    static constexpr ULONG kActionRestart = 2;
    // RestartStreaming: the start completes in a work item once the new rate is in the device.
    static constexpr NTSTATUS kStartDeferred = 0x60000001;
    // Added to the flags of the first input packet after the device resumed streaming.
    static constexpr ULONG kResyncFlag = 0x100;
    // MIDI states.
    static constexpr ULONG kMidiStopPending = 0;
    static constexpr ULONG kMidiStopped = 1;
    static constexpr ULONG kMidiStartPending = 2;
    static constexpr ULONG kMidiRunning = 3;

    // IRQL == PASSIVE_LEVEL. basePath: the device object's registry base path.
    UsbStreamManager(UsbAudioDevice* device, DeviceBinding* binding, PCWSTR basePath);
    virtual ~UsbStreamManager();

    UsbStreamManager(const UsbStreamManager&) = delete;
    UsbStreamManager& operator=(const UsbStreamManager&) = delete;

    // The operations the engine, the MIDI port and the device object call.
    bool IsStreaming() override;
    bool IsMidiStarted() override;
    void SetAudioFormat(const AudioFormatRecord& record) override;
    void SetMidiFormat(const MidiFormat& format) override;
    // IRQL <= DISPATCH_LEVEL; deferred to a work item above PASSIVE_LEVEL.
    NTSTATUS SetSampleRate(ULONG formatId, ULONG rateIndex) override;
    // Mode 0 stops, any other starts. IRQL <= DISPATCH_LEVEL.
    void SetStreaming(ULONG mode) override;
    void SetMidiState(ULONG state) override;
    virtual ULONGLONG GetInputFrameCount();
    ULONG GetRingGuardFrames() override;
    // Bug check 0x6F before the first read: only paths that run after a start may ask.
    ULONG GetCallbackDelay() override;
    virtual USHORT GetUsbVendorId();
    virtual USHORT GetUsbProductId();
    // dataBytes: the size of the caller's data buffer; the request's length must fit in it.
    // returned (optional) receives the bytes the device returned.
    virtual NTSTATUS ReadDeviceRequest(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes,
                                       ULONG* returned = nullptr);
    virtual NTSTATUS WriteDeviceRequest(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes);
    virtual void GetDeviceRelease(bool decimal, PULONG major, PULONG minor, PULONG sub, PULONG reserved);
    virtual NTSTATUS SendInterfaceRequest(bool cyclePort, USHORT value, LONG index, LONG requestFlag);

    // IRQL == PASSIVE_LEVEL. Starts the USB side; resumes streaming and MIDI that ran before the
    // last Stop.
    NTSTATUS Start();
    // IRQL == PASSIVE_LEVEL. Stops streaming and MIDI keeping their state, then the USB side.
    void Stop();
    // The manager mutex: PASSIVE_LEVEL only, recursive for its owner.
    void AcquireMutex();
    void ReleaseMutex();
    bool IsUsbStarted() const { return m_UsbStarted != 0; }
    ULONG GetAudioFormatId() const { return m_AudioFormat.FormatId; }

    // Answers one of the kSwitch values. keep: a device stop that the next Start undoes.
    ULONG SwitchStreaming(ULONG action, bool keep);
    NTSTATUS RestartStreaming(ULONG rate, bool restart);
    // start 0 stops, any other value starts. IRQL <= DISPATCH_LEVEL.
    void SetMidiRunning(ULONG start, bool keep);
    NTSTATUS StartCycleTimer();
    NTSTATUS StopCycleTimer();
    ULONG GetMidiState() const { return m_MidiState; }

    NTSTATUS QueryExternalClock(PULONG valid, PULONG frequency);
    ULONG GetCurrentSampleRate();

    // IRQL == PASSIVE_LEVEL.
    ULONG ReadCallbackDelay();
    NTSTATUS WriteCallbackDelay(ULONG value);
    // Reads the stored callback delay and makes it current (before every start).
    void RefreshCallbackDelay();
    void SetCallbackDelay(ULONG value);
    // Usable before any start: the default delay stands in until the first read.
    void GetLatencies(ULONG rate, ULONG bufferFrames, ULONG framesPerPacket, PULONG inputLatency,
                      PULONG outputLatency) const;

    StreamEngine* GetStreamEngine() { return &m_Engine; }
    UsbDeviceIo* GetDeviceIo() { return &m_Io; }
    UsbMidiPort* GetMidiPort() { return &m_MidiPort; }

private:
    // Hands the tests a pipe's millisecond as the transport would, and what its slot holds.
    friend class UsbStreamManagerProbe;

    struct InputSlot
    {
        ULONG StartFrame;
        PUCHAR Buffers[kMaxChannelBlocks];
        ULONG Count;
        ULONG Flags;
        // The fewest frames a pipe delivered for this millisecond.
        ULONG Frames;
    };

    // The slot that gathers the packets of startFrame: the one holding it, else a free one, else the
    // one furthest behind, given up.
    InputSlot* FindInputSlot(ULONG startFrame);

    // UsbDeviceIoOwner
    PDEVICE_OBJECT GetLowerDevice() override;
    PIO_REMOVE_LOCK GetRemoveLock() override;

    static bool AtPassiveLevel();
    static ULONGLONG TickCountMs();
    static LONGLONG PerformanceTime100ns();

    // Caller holds the mutex.
    void StopHalf(bool keep);
    // The start's status (kStartDeferred when a rate write goes first).
    NTSTATUS StartHalf(bool restart);
    // A restart whose start failed is tried again from a work item after a back-off that doubles
    // with each attempt; after the last one the engine client's ring streams are told the stream
    // failed. Any level; the retry runs at PASSIVE_LEVEL.
    void RetryRestart(ULONG attempt);
    static void RestartRetryWorkItem(PVOID context, ULONG attempt, ULONG unused);
    void QueueRestart();
    NTSTATUS QueueSwitch(ULONG action);
    void ApplyDeviceIdentity();
    void GiveMarginToTransport();
    // The frames of the format's blocks, by the pipes the engine reads and fills.
    void GiveFrameLayoutToTransport();
    void TakeMarginFromTransport();

    static void RateWorkItem(PVOID context, ULONG formatId, ULONG rateIndex);
    static void StreamingWorkItem(PVOID context, ULONG mode, ULONG unused);
    bool ClientStreams();
    static void SwitchWorkItem(PVOID context, ULONG action, ULONG unused);
    static void MidiWorkItem(PVOID context, ULONG start, ULONG unused);

    static void RunCycle(PVOID context);
    static void OnIsoInput(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex, PUCHAR buffer,
                           ULONG statusFlags, ULONG outFrames, LONG safetyMargin);
    static void OnStreamError(PVOID context);
    static void OnMidiIn(PVOID context, ULONG reserved, const UCHAR* data, ULONG length);

    // A SET of a control of the clock source or selector would retune the device under the driver:
    // refused while streaming (the driver's rate is every running client's); otherwise passed on,
    // and the next start writes the driver's rate again.
    NTSTATUS DeviceRequest(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes, bool read,
                           ULONG* returned);
    bool IsClockEntityRequest(const DeviceRequestRecord& request) const;

    static NTSTATUS QueryTopology(PVOID context, PUSB_TOPOLOGY_ADDRESS address);
    static void FillIsoOutput(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex,
                              PVOID* bufferSlot, ULONG bufferBytes, bool forceCopy, LONG previousStartFrame,
                              ULONG previousFrames);
    static void ReleaseIsoOutput(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex, PVOID buffer);

    volatile UCHAR m_UsbStarted = 0;
    UCHAR m_ForceRateWrite = 1;
    ContiguousAllocator m_OutputAllocator;
    PoolAllocator m_ClientOutputAllocator;
    StreamEngine m_Engine;
    AudioFormatRecord m_AudioFormat;
    volatile UCHAR m_Streaming = 0;
    volatile UCHAR m_RestartMarkerPending = 0;
    ULONGLONG m_StreamStartTime = 0;
    volatile UCHAR m_StopQueued = 0;
    volatile UCHAR m_StartQueued = 0;
    volatile UCHAR m_RestartQueued = 0;
    // A restart retry waits in a work item.
    volatile UCHAR m_RetryQueued = 0;
    UsbMidiPort m_MidiPort;
    MidiFormat m_MidiFormat;
    volatile ULONG m_MidiState = kMidiStopped;
    ULONG m_MidiInTimeOffset = 20000;
    ULONG m_MidiOutHorizon = 20000;
    UsbAudioDevice* m_Device;
    DeviceBinding* m_Binding;
    CallbackDelay m_CallbackDelay;
    InputSlot m_InputSlots[4] = {};
    ULONG m_ActiveInputBlocks = 0;
    DpcTimer m_CycleTimer;
    KMUTEX m_Mutex;
    KEVENT m_CycleIdle;
    MidiOutCycle m_MidiOut;
    UsbDeviceIo m_Io;
    UCHAR m_RateWritten = 0;
    UCHAR m_ClockSelectorInput = 0;
    UCHAR m_IdentityApplied = 0;
};
