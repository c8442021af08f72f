#pragma once

// The USB transport of the kernel driver: binds to the bus and the device, parses the
// configuration, keeps the pipe table, selects alternate settings, streams audio over the
// isochronous pipes and carries the control requests and the MIDI bulk traffic. Every descriptor
// byte and every reported length comes from the device and is checked before it is used.

#include "MidiOutTransport.h"
#include "UsbDeviceIoOwner.h"
#include "kernel/ntddk.h"
#include "usb/usb.h"

class UsbDeviceIo;

constexpr ULONG kUsbMaxConfigurations = 4;
constexpr ULONG kUsbMaxPipes = 30;
constexpr ULONG kUsbIsoBufferCount = 15;
constexpr ULONG kUsbProfileInterfaces = 8;

// Receives the data of every completed MIDI IN transfer, also of a failed one. DISPATCH_LEVEL.
using UsbMidiInCallback = void (*)(PVOID context, ULONG reserved, const UCHAR* data, ULONG length);

// Isochronous streaming callbacks; each runs without any transport lock held, at passive level
// while streaming starts and at DISPATCH_LEVEL in completions.
//
// Provides `frames` frames of device-format audio for the OUT URB that starts at bus frame
// `startFrame`. `bufferSlot` holds the slot's own buffer of `bufferBytes` bytes: the callback
// fills it or replaces the pointer with one into its own storage; a null pointer sends silence.
// `forceCopy` is always false.
using UsbFillOutputCallback = void (*)(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex,
                                       PVOID* bufferSlot, ULONG bufferBytes, bool forceCopy,
                                       LONG previousStartFrame, ULONG previousFrames);
// An OUT URB completed; `buffer` is what it sent from.
using UsbOutputDoneCallback = void (*)(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex,
                                       PVOID buffer);
// An IN URB completed with `frames` received and repaired frames, or, when the OUT pipe paces the
// ring, an OUT URB completed and `buffer` is null. `outFrames` are the frames of the OUT URB of
// the same ring position; `statusFlags` are the kUsbIsoOutTrouble / kUsbIsoInTrouble bits.
using UsbInputDataCallback = void (*)(PVOID context, LONG startFrame, ULONG frames, ULONG pairIndex,
                                      PUCHAR buffer, ULONG statusFlags, ULONG outFrames, LONG safetyMargin);
// Streaming could not keep its schedule or its feedback and has stopped (IsStreaming is already
// false); the owner stops and restarts it at passive level.
using UsbStreamErrorCallback = void (*)(PVOID context);

constexpr ULONG kUsbIsoOutTrouble = 4;
constexpr ULONG kUsbIsoInTrouble = 8;
constexpr ULONG kUsbIsoHistoryLength = 1024;

struct InterfaceProfile
{
    ULONG Reserved[2];
    UCHAR AlternateSettings[kUsbProfileInterfaces];
    ULONG AudioEnabled;
    ULONG NoAutomaticRestart;
    ULONG ConfigurationNumber;
};

struct EndpointInfo
{
    ULONG Channels;
    ULONG SubslotSize;
    ULONG DirectionIn;
    ULONG DirectionOut;
    ULONG Midi;
    ULONG AudioData;
    ULONG Feedback;
    ULONG PacketsPerMs;
};

// One frame of an audio pipe as its receiver takes it: channels and bytes per sample.
struct UsbFrameLayout
{
    ULONG Channels;
    ULONG SampleBytes;
};

struct BulkTransfer;
struct PipeRecord;

// One ring position, shared by all audio pipes.
struct IsoSlot
{
    ULONG NextStartFrame;
    USHORT Frames;
    ULONG Milliseconds;
    ULONG TotalFrames;
    ULONG PlannedFrames;
    ULONG PreviousFrames;
    ULONG CompletionRound;
};

// One isochronous URB of a pipe's slot. Master transfers live for a whole streaming run; slave and
// feedback transfers are made anew for every submission.
struct IsoTransfer
{
    PIRP Irp;
    PURB Urb;
    ULONG Slot;
    ULONG StartFrame;
    PipeRecord* Pipe;
    ULONG WarmUpRounds;
};

struct PipeRecord
{
    USBD_PIPE_INFORMATION PipeInformation;
    ULONG InterfaceNumber;
    UCHAR AlternateSetting;
    ULONG ChannelOffset;
    // Position among the audio pipes of its direction: the index of its block in the format.
    ULONG BlockIndex;
    EndpointInfo Info;
    volatile LONG PendingOut;
    PUCHAR IsoBuffers[kUsbIsoBufferCount];
    ULONG BytesPerMs;
    // ceil(2^64 / bytes per frame), 0 for frames of one byte: set while streaming starts, so a
    // received packet is cut to whole frames without a divide.
    ULONGLONG FrameReciprocal;
    ULONG LastCompletedSlot;
    ULONG SubmissionCount;
    ULONG SlotCompletions[kUsbIsoBufferCount];
    BOOLEAN Master;
    volatile LONG InFlight;
    // A MIDI IN pipe's reads are being cancelled: set by CancelReads under the read lock, under which
    // a completing read decides whether it goes out again.
    BOOLEAN StopReading;
    ULONG NextFeedbackFrame;
    ULONG FeedbackFrameStep;
    KEVENT IdleEvent;
    UsbDeviceIo* Device;
    PVOID Transfers[kUsbIsoBufferCount];
    volatile LONG SubmitInProgress[kUsbIsoBufferCount];
};

struct SavedBufferSet
{
    ULONG InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR EndpointAddress;
    ULONG Out;
    ULONG BytesPerMs;
    PUCHAR Buffers[kUsbIsoBufferCount];
};

struct BulkTransfer
{
    PIRP Irp;
    PURB Urb;
    PipeRecord* Pipe;
    PUCHAR Data;
    ULONG BytesUsed;
    KEVENT Event;
};

// A class-interface request as the device-request property carries it.
struct UsbClassRequestRecord
{
    UCHAR Request;
    UCHAR Spare;
    USHORT Value;
    USHORT Index;
    USHORT Spare2;
    ULONG Length;
};

class UsbDeviceIo final : public MidiOutTransport
{
public:
    explicit UsbDeviceIo(UsbDeviceIoOwner* owner);
    ~UsbDeviceIo();

    UsbDeviceIo(const UsbDeviceIo&) = delete;
    UsbDeviceIo& operator=(const UsbDeviceIo&) = delete;

    // IRQL == PASSIVE_LEVEL for everything below that is not marked otherwise.
    NTSTATUS Start(const InterfaceProfile& profile);
    void Stop();

    NTSTATUS SelectConfiguration();
    NTSTATUS ApplyAlternateSettings(bool useProfile);
    NTSTATUS SelectAlternateSetting(ULONG interfaceNumber, UCHAR alternate);
    NTSTATUS AllocateIsoBuffers(PipeRecord* pipe);
    void FreePipes();
    NTSTATUS ReadDescriptors();
    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, USHORT languageId, ULONG length, PUCHAR* buffer);
    void FindClockEntities();

    // Fills `info` for endpoint `endpointIndex` of the interface at `interfaceDescriptor` inside
    // `configuration`. Never reads outside wTotalLength.
    static NTSTATUS ParseEndpoint(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                  PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, ULONG endpointIndex,
                                  EndpointInfo* info);
    // The audio-control clock entities of a configuration; each id 0 when absent.
    static void ParseClockEntities(PUSB_CONFIGURATION_DESCRIPTOR configuration, USHORT* clockSourceId,
                                   BOOLEAN* clockFixed, USHORT* clockSelectorId);

    NTSTATUS SubmitUrbSync(PURB urb);
    NTSTATUS CallLowerDriver(PIRP irp);
    // IRQL <= DISPATCH_LEVEL. Takes the pipe lock.
    bool NextPipe(PipeRecord** cursor, ULONG* index);
    PipeRecord* FindInAudioPipe();
    PipeRecord* FindOutAudioPipe();

    NTSTATUS StartPipes();
    NTSTATUS StopPipes();
    NTSTATUS SubmitBulkTransfer(PipeRecord* pipe, ULONG count);
    // Ends the pipe's reads and frees them; waits for the last without a time-out.
    void CancelReads(PipeRecord* pipe);
    NTSTATUS ResetPipe(USBD_PIPE_HANDLE pipeHandle, bool reset);
    // transferred (optional) receives the bytes the device moved.
    NTSTATUS ClassRequest(ULONG transferFlags, const UsbClassRequestRecord& request, PVOID data,
                          ULONG* transferred = nullptr);
    NTSTATUS ClockRequest(USHORT value, USHORT index, PVOID buffer, ULONG length, bool set);
    NTSTATUS SetClockFrequency(ULONG rate);
    NTSTATUS SetClockSelector(UCHAR input);
    // The device runs at a rate nobody wrote (an external clock sets it): the nominal and measured
    // rates become it, without a request.
    void FollowClockRate(ULONG rate);
    NTSTATUS CyclePort();
    NTSTATUS SendInternalIoctl(PUSB_TOPOLOGY_ADDRESS address);

    // IRQL <= DISPATCH_LEVEL; only the 1 ms cycle calls these.
    LONG QueueMidiOut(const UCHAR event[4], ULONG cable) override;
    void FlushMidiOut() override;
    NTSTATUS FlushMidiOutPacket();

    void SetMidiInCallback(UsbMidiInCallback callback, PVOID context);

    // Isochronous streaming. The callbacks and the settings below are given before
    // BuildIsoTransfers; start and stop are serialised by the owner at passive level.
    void SetOutputCallbacks(UsbFillOutputCallback fill, UsbOutputDoneCallback done, PVOID context);
    void SetInputCallback(UsbInputDataCallback callback, PVOID context);
    void SetStreamErrorCallback(UsbStreamErrorCallback callback, PVOID context);
    // The frames the owner reads from (IN) or writes into (OUT) the audio pipe filed under each pair
    // index, `count` entries from index 0; an entry of no channels is a pipe it leaves alone.
    // Streaming refuses a pipe whose frames, as the device describes them, are not these: the owner
    // would run past what the pipe carries.
    void SetFrameLayout(bool out, const UsbFrameLayout* layouts, ULONG count);
    NTSTATUS BuildIsoTransfers();
    void StopIsoStreaming();

    // The steps of streaming; the completions call them at DISPATCH_LEVEL.
    void ResetIsoState();
    // Decides the frames of slot `slot`'s next millisecond; answers its milliseconds (1).
    ULONG PlanSlot(ULONG slot);
    void SetupIsoUrb(IsoTransfer* transfer);
    void SetupFeedbackUrb(IsoTransfer* transfer);
    IsoTransfer* AllocIsoTransfer(PipeRecord* pipe, ULONG slot, ULONG warmUpRounds);
    NTSTATUS SubmitIsoTransfer(IsoTransfer* transfer, PIO_COMPLETION_ROUTINE routine, bool keepInFlight);
    // Built into the completion routines, its only callers.
    inline NTSTATUS UpdateSlot(IsoTransfer* transfer);
    // slotUpdated (optional) becomes true when the lag tracking read the slot already updated in
    // this round.
    NTSTATUS ProcessIsoCompletion(IsoTransfer* transfer, bool* slotUpdated = nullptr);
    // Takes a feedback value (3 bytes 10.14 per millisecond, 4 bytes 16.16 per microframe) as the
    // measured rate when it lies within 96 % to 105 % of the nominal rate.
    bool ParseFeedback(const UCHAR* data, ULONG length);
    NTSTATUS GetCurrentFrame(PULONG frame);
    void CancelPipeTransfers(PipeRecord* pipe);
    // Packet i of `packets` gets lengths[i] frames of the millisecond's `frames`, spread evenly.
    static void SpreadFrames(ULONG frames, ULONG packets, ULONG* lengths);

    bool IsStreaming() const { return m_Streaming; }
    ULONG MeasuredRate() const { return m_MeasuredRate; }
    // Milliseconds of completion lag the ring absorbs; holds the callback delay and may grow while
    // streaming. The owner reads it without a lock.
    LONG SafetyMargin() const { return m_SafetyMargin; }
    void SetSafetyMargin(LONG milliseconds) { m_SafetyMargin = milliseconds; }
    ULONG WarmUpMilliseconds() const { return m_WarmUpMs; }
    void SetWarmUpMilliseconds(ULONG milliseconds) { m_WarmUpMs = milliseconds; }
    ULONG TargetFramesPerUrb() const { return m_TargetFramesPerUrb; }
    void SetTargetFramesPerUrb(ULONG frames) { m_TargetFramesPerUrb = frames; }
    // Frames handed to the input callback by the pacing pipe since streaming started.
    ULONGLONG InFramesDelivered() const { return m_InFramesDelivered; }
    ULONG RingLength() const { return m_RingLength; }
    ULONG MsPerIsoUrb() const { return m_MsPerIsoUrb; }
    bool IsFeedbackValid() const { return m_FeedbackValid; }
    ULONG FeedbackRestarts() const { return m_Restarts; }
    // The device's explicit feedback was given up after its restarts: later restarts do not try it
    // again (each try costs restarts of the stream) until the format or the rate changes or valid
    // feedback comes after all.
    bool IsFeedbackUnusable() const { return m_FeedbackUnusable; }
    void ForgetFeedbackVerdict()
    {
        m_FeedbackUnusable = false;
        m_Restarts = 0;
    }
    // Restarts after refused transfers came one right after the other more often than a device
    // that recovers needs: streaming is not asked to restart again until a client starts anew.
    bool RefusedRestartsExhausted() const { return m_RefusedRestarts > kRefusedRestartLimit; }
    void ForgetRefusedRestarts() { m_RefusedRestarts = 0; }
    ULONG FractionPerMs() const { return m_FractionPerMs; }
    // Trouble not yet handed to the input callback.
    ULONG StatusFlags() const { return static_cast<ULONG>(m_StatusFlags); }
    const IsoSlot& Slot(ULONG slot) const { return m_Slots[slot % kUsbIsoBufferCount]; }

    const USB_DEVICE_DESCRIPTOR* DeviceDescriptor() const { return m_DeviceDescriptor; }
    PCWSTR ManufacturerString() const { return m_Manufacturer; }
    PCWSTR ProductString() const { return m_Product; }
    bool IsHighSpeed() const { return m_HighSpeed; }
    ULONG MsPerBuffer() const { return m_MsPerBuffer; }
    ULONG MaxPacketsPerUrb() const { return m_MaxPacketsPerUrb; }
    ULONG PipeCount() const { return m_PipeCount; }
    ULONG InAudioPipeCount() const { return m_InAudioPipes; }
    ULONG OutAudioPipeCount() const { return m_OutAudioPipes; }
    ULONG SavedSetCount() const { return m_SavedCount; }
    USHORT ClockSourceId() const { return m_ClockSourceId; }
    bool IsClockFixed() const { return m_ClockFixed; }
    USHORT ClockSelectorId() const { return m_ClockSelectorId; }
    ULONG ConfigurationIndex() const { return m_ConfigurationIndex; }
    bool AlternateSettingsApplied() const { return m_AlternateSettingsApplied; }
    bool PipesStarted() const { return m_PipesStarted; }
    ULONG NominalRate() const { return m_NominalRate; }

private:
    // 100-ns units since the master's last completion.
    LONGLONG SinceLastMasterCompletion() const;
    static NTSTATUS SyncCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS BulkCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS BulkOutCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS MasterCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS SlaveCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS FeedbackCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);

    bool HasIsoTransfers();
    bool PipesFitFrameLayout();
    NTSTATUS StartIsoTransfers();
    NTSTATUS StartFeedback();
    NTSTATUS PrepareSlaves();
    bool StartSlaves(ULONG slot);
    void RetireMaster(IsoTransfer* transfer, PIRP irp);
    void RetireTransfer(IsoTransfer* transfer);
    // From the completion of `irp`. False when the transfer was not resubmitted; the caller then
    // retires it. Built into each completion routine, with its routine known there.
    inline bool ResubmitIsoTransfer(IsoTransfer* transfer, PIRP irp, PIO_COMPLETION_ROUTINE routine);
    // PlanSlot, built into the slot update.
    inline ULONG PlanMillisecond(ULONG slot);
    // SubmitIsoTransfer with the in-flight count already held.
    inline NTSTATUS SendIsoTransfer(IsoTransfer* transfer, PIO_COMPLETION_ROUTINE routine);
    void FailSchedule();
    void SetStatusFlags(ULONG flags);
    // Answers the status flags and clears them.
    ULONG TakeStatusFlags();
    // slotOutFrames: the slot's OUT frames if the lag tracking read them, else kUnreadSlot.
    NTSTATUS ProcessInput(IsoTransfer* transfer, NTSTATUS result, ULONG slotOutFrames);
    // This and the lag tracking below are built into ProcessIsoCompletion, their only caller: a
    // completion makes one call less.
    inline void ProcessOutput(IsoTransfer* transfer);
    // Reads the slot's OUT frames into outFrames in the same hold of the slot lock when it reads
    // the slot, and whether the slot was already updated in this round into slotUpdated (optional).
    inline NTSTATUS TrackLag(IsoTransfer* transfer, ULONG milliseconds, ULONG* outFrames, bool* slotUpdated);
    void RecordHistory(ULONG frames);
    ULONG PairIndex(const PipeRecord* pipe) const
    {
        const ULONG count = pipe->Info.DirectionIn ? m_InAudioPipes : m_OutAudioPipes;
        // The receiver files each pipe's buffer under the index of its block of the format, one
        // block per pipe in pipe order. Half the channel offset names that block only for pipes of
        // two channels: with wider pipes it would skip blocks and the receiver would drop the pipe.
        return count > 1 ? pipe->BlockIndex : 0;
    }
    ULONG OutFramesOfSlot(const PipeRecord* pipe, ULONG slot);
    static void FreeIsoTransfer(IsoTransfer* transfer);
    // Each takes the pipe lock. The caller checks for room before it appends.
    bool PipeListFull();
    void AppendPipe(PipeRecord* pipe);
    // The last pipe in the list that matches.
    PipeRecord* LastPipeWhere(bool (*matches)(const PipeRecord* pipe));

    NTSTATUS QueryBusInterface();
    PWSTR ReadString(UCHAR index, ULONG extraBytes);
    PipeRecord* NewPipeRecord(const USBD_PIPE_INFORMATION& information, ULONG interfaceNumber,
                              UCHAR alternate, const EndpointInfo& info);
    void FreePipeRecord(PipeRecord* pipe);
    static void FreeBuffers(PUCHAR* buffers, bool out);
    void SaveOrFreeBuffers(PipeRecord* pipe);
    NTSTATUS SendPortRequest(ULONG ioControlCode, PVOID argument);
    void RearmBulkUrb(BulkTransfer* transfer);
    NTSTATUS SubmitBulkOut(BulkTransfer* transfer);
    // A completion's hold of a lock under which the owner thread cancels IRPs (the isochronous
    // cancel lock, the read lock): false (not held) when the completion runs inside that thread's
    // IoCancelIrp, which holds the lock already. irql is DISPATCH_LEVEL when taken at DPC level.
    static bool AcquireAgainstCancel(PKSPIN_LOCK lock, PKTHREAD const volatile& owner, KIRQL* irql);
    static void ReleaseAgainstCancel(PKSPIN_LOCK lock, bool held, KIRQL irql);
    BulkTransfer* NewBulkTransfer(PipeRecord* pipe);
    static void FreeBulkTransfer(BulkTransfer* transfer);
    NTSTATUS WaitForIdle(PipeRecord* pipe, LONGLONG timeout100ns);
    void FreeDescriptors();

    UsbDeviceIoOwner* m_Owner;
    KMUTEX m_IoMutex;
    KEVENT m_CompletionEvent;
    // In performance-counter ticks: the completion only stores the count, the conversion to time is
    // made by the rare passive-level request that asks.
    LONGLONG m_LastMasterCompletion = 0;
    bool m_HighSpeed = false;
    ULONG m_MsPerBuffer = 4;
    ULONG m_MaxPacketsPerUrb = 4;
    ULONG m_MsPerIsoUrb = 1;
    bool m_Streaming = false;
    bool m_PipesStarted = false;
    PWSTR m_Manufacturer = nullptr;
    PWSTR m_Product = nullptr;
    PUSB_CONFIGURATION_DESCRIPTOR m_Configurations[kUsbMaxConfigurations] = {};
    ULONG m_ConfigurationCount = 0;
    ULONG m_ConfigurationIndex = 0;
    USBD_CONFIGURATION_HANDLE m_ConfigurationHandle = nullptr;
    PUSB_DEVICE_DESCRIPTOR m_DeviceDescriptor = nullptr;
    USB_BUS_INTERFACE_USBDI_V1 m_BusInterface = {};
    PipeRecord* m_Pipes[kUsbMaxPipes] = {};
    ULONG m_PipeCount = 0;
    ULONG m_OutAudioPipes = 0;
    ULONG m_InAudioPipes = 0;
    SavedBufferSet m_Saved[kUsbMaxPipes] = {};
    ULONG m_SavedCount = 0;
    bool m_AudioEnabled = false;
    bool m_NoAutomaticRestart = false;
    InterfaceProfile m_Profile = {};
    USHORT m_ClockSourceId = 0;
    bool m_ClockFixed = false;
    USHORT m_ClockSelectorId = 0;
    USHORT m_ControlInterface = 0;
    bool m_AlternateSettingsApplied = false;
    KSPIN_LOCK m_PipeLock;
    BulkTransfer* m_PendingMidiOut = nullptr;
    UsbMidiInCallback m_MidiInCallback = nullptr;
    PVOID m_MidiInContext = nullptr;
    ULONG m_NominalRate = 0;
    ULONG m_MeasuredRate = 0;

    ULONG m_FractionPerMs = 0;
    ULONG m_FractionAccumulator = 0;
    ULONG m_RepairAccumulator = 0;
    // The last accepted feedback value as frames per millisecond, 16.16, and its running fraction.
    ULONG m_FeedbackPerMs = 0;
    ULONG m_FeedbackAccumulator = 0;
    ULONG m_TargetFramesPerUrb = 1;
    ULONG m_RingLength = 0;
    ULONG m_FeedbackTransfers = 2;
    IsoSlot m_Slots[kUsbIsoBufferCount] = {};
    ULONG m_RingFrames = 0;
    ULONG m_FirstStartFrame = 0;
    USHORT m_History[kUsbIsoHistoryLength] = {};
    ULONG m_HistoryWrite = 0;
    ULONG m_HistoryRead = 0;
    ULONG m_HistorySum = 0;
    ULONG m_HistoryCount = 0;
    LONG m_LagOffset = -1;
    LONG m_SafetyMargin = 3;
    LONG m_MarginWindowTimer = -5000;
    ULONG m_MarginWindowMaximum = 1;
    volatile LONG m_StatusFlags = 0;
    bool m_Starting = false;
    bool m_FeedbackValid = false;
    ULONG m_FeedbackMisses = 0;
    ULONG m_Restarts = 0;
    bool m_FeedbackUnusable = false;
    // Refused transfers, each within kSteadyStreamMs of the (re)start before it; the master's
    // milliseconds since the last start.
    static constexpr ULONG kRefusedRestartLimit = 4;
    static constexpr ULONG kSteadyStreamMs = 1000;
    ULONG m_RefusedRestarts = 0;
    ULONG m_MsSinceStart = 0;
    ULONGLONG m_InFramesDelivered = 0;
    ULONG m_ActiveAudioPipes = 0;
    ULONG m_WarmUpMs = 0;
    UsbFillOutputCallback m_FillOutput = nullptr;
    UsbOutputDoneCallback m_OutputDone = nullptr;
    PVOID m_OutputContext = nullptr;
    UsbInputDataCallback m_InputData = nullptr;
    PVOID m_InputContext = nullptr;
    UsbStreamErrorCallback m_StreamError = nullptr;
    UsbFrameLayout m_FrameLayouts[2][kUsbMaxPipes] = {};
    // The owner's lower device and remove lock, which stay for the device's life: taken once per
    // start instead of asked on every submission and retirement.
    PDEVICE_OBJECT m_IsoLowerDevice = nullptr;
    PIO_REMOVE_LOCK m_IsoRemoveLock = nullptr;
    PVOID m_StreamErrorContext = nullptr;
    KSPIN_LOCK m_SlotLock;
    KSPIN_LOCK m_CancelLock;
    PKTHREAD volatile m_CancelOwner = nullptr;
    // The cancel of the MIDI IN reads and their retirement, and the thread that cancels them.
    KSPIN_LOCK m_ReadLock;
    PKTHREAD volatile m_ReadCancelOwner = nullptr;
};
