#pragma once

// The device object of the kernel driver: the one object through which the kernel-streaming side
// asks about and changes the device (identity, channel and port counts, formats, rates, clock
// sources, latencies, buffer-size limits, mixer, meters and options), and which starts and stops
// the stream manager. A product class derives from it and overrides what differs per product.
// Reports upward through its DeviceEventSink. Start and Stop run at PASSIVE_LEVEL from PnP and
// power paths; the format operations may be reached at DISPATCH_LEVEL.
// Lock order: manager mutex, then the format lock, then the engine's locks.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/DeviceBinding.h"
#include "streamdriver/hardware/DeviceEventSink.h"
#include "streamdriver/hardware/MidiFormat.h"
#include "streamdriver/hardware/PassiveTimer.h"

class StreamEngine;
class UsbStreamManager;
struct DeviceRequestRecord;
struct MixerRecord;

// One clock source as the ASIO-client clock-sources property reports it.
struct ClockSourceRecord
{
    LONG Index;
    LONG Channel;
    LONG Group;
    ULONG IsCurrent;
    CHAR Name[32];
};

struct ClockSourceList
{
    ULONG Count;
    ClockSourceRecord Sources[12];
};
static_assert(sizeof(ClockSourceList) == 580);

// Why the device object stops.
constexpr ULONG kStopStartFailed = 0;
constexpr ULONG kStopPnp = 5;
constexpr ULONG kStopDeviceGone = 6;
constexpr ULONG kStopPowerDown = 8;

class UsbAudioDevice
{
public:
    // The product's USB ids.
    static constexpr USHORT kVendorId = 0x3A51;
    static constexpr USHORT kProductId = 0x0106;
    static constexpr ULONG kBasePathChars = 256;
    static constexpr ULONG kClockPollMs = 750;
    static constexpr ULONG kPeakValues = 64;
    static constexpr ULONG kReservedBlockBytes = 1024;
    static constexpr ULONG kNoFormat = 0xFFFFFFFF;
    static constexpr LONG kNoClockSource = -1;
    static constexpr ULONG kKeepRate = 0xFFFFFFFF;

    // Nonpaged pool, owned by the device context.
    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

    UsbAudioDevice(DeviceBinding* binding, PCWSTR basePath);
    // The product's destructor has destroyed the stream manager by now.
    virtual ~UsbAudioDevice();

    UsbAudioDevice(const UsbAudioDevice&) = delete;
    UsbAudioDevice& operator=(const UsbAudioDevice&) = delete;

    virtual void SetEventSink(DeviceEventSink* sink);
    // IRQL == PASSIVE_LEVEL, before every Start. Answers 0.
    virtual NTSTATUS RefreshCallbackDelay(ULONG ignored);
    // IRQL == PASSIVE_LEVEL.
    virtual NTSTATUS Start();
    // IRQL == PASSIVE_LEVEL; a second Stop only repeats what does not touch the USB side.
    virtual void Stop(ULONG reason);
    virtual bool IsStarted();
    virtual NTSTATUS GetAudioChannelCounts(PULONG outputs, PULONG inputs);
    virtual NTSTATUS GetMidiPortCounts(PULONG outputPorts, PULONG inputPorts);
    virtual NTSTATUS GetAudioFormat(AudioFormatRecord* record);
    virtual NTSTATUS GetMidiFormat(MidiFormat* format);
    // 100-ns units.
    virtual ULONGLONG GetInterruptTime();
    // A product must override it; reaching the base is a broken invariant (bug check 0xDEADDEAD).
    virtual PCWSTR GetHardwareId();
    virtual ULONG GetVendorId();
    virtual ULONG GetProductId();
    virtual PCWSTR GetProductNameW();
    virtual PCSTR GetProductNameA();
    virtual ULONG GetDeviceInfoValue();
    virtual ULONG GetDeviceInfoExtra();
    // Usable before any start (the default callback delay stands in). Answers 0.
    virtual NTSTATUS GetLatencies(ULONG rate, ULONG bufferFrames, PULONG inputLatency, PULONG outputLatency);
    virtual ULONG GetCallbackDelay();
    virtual void SetCallbackDelay(ULONG value);
    virtual NTSTATUS GetClockSourceState(ClockSourceState* state);
    virtual NTSTATUS GetClockSourceGuid(ULONG index, GUID* guid);
    virtual bool IsExternalClockSelected();
    // Answers the selected clock source.
    virtual LONG GetClockSourceInfo(ClockSourceList* list);
    virtual NTSTATUS SetClockSource(ULONG index);
    // IRQL == PASSIVE_LEVEL. 0 external clock not locked, 1 in sync, 2 the external rate differs.
    virtual ULONG UpdateClockStatus();
    virtual ULONG GetClockStatus();
    virtual ULONG GetCurrentSampleRate();
    virtual ULONG GetSampleRateIndex(PULONG formatId);
    virtual bool IsSampleRateSupported(ULONG rate);
    virtual ULONG GetNearestSampleRateIndex(ULONG rate, PULONG formatId);
    virtual ULONG GetBufferGranularity(ULONG rateIndex);
    virtual ULONG GetDefaultBufferGranularity();
    virtual void GetFirmwareVersion(PULONG major, PULONG minor, PULONG sub, PULONG reserved);
    // dataBytes: the size of the caller's data buffer.
    // returned (optional) receives the bytes the device returned.
    virtual NTSTATUS ReadDeviceBlock(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes,
                                     ULONG* returned = nullptr);
    virtual NTSTATUS WriteDeviceBlock(const DeviceRequestRecord* request, PVOID data, ULONG dataBytes);
    virtual NTSTATUS SetExternalSampleRate(ULONG rate);
    virtual NTSTATUS NotifyRenderStream(bool on);
    virtual bool IsDataFormatLocked();
    virtual bool IsHighSpeed();
    virtual NTSTATUS SetLegacyValue(bool enable, USHORT value);
    virtual NTSTATUS GetLegacyValue(PULONG value);
    // Fills kReservedBlockBytes bytes with zeros.
    virtual NTSTATUS GetReservedBlock(PVOID buffer);
    virtual NTSTATUS GetMixerValues(MixerRecord* record);
    virtual NTSTATUS SetMixerValues(const MixerRecord* record);
    // buffer: kPeakValues values; the peaks since the previous read.
    virtual NTSTATUS ReadInputPeaks(PULONG buffer);
    virtual NTSTATUS ReadOutputPeaks(PULONG buffer);
    virtual NTSTATUS GetKeepStreaming(PUCHAR value);
    virtual NTSTATUS SetKeepStreaming(UCHAR value);
    virtual void GetSampleRateList(PULONG count, const ULONG** list);
    virtual NTSTATUS GetDefaultAudioFormat(ULONG formatId, AudioFormatRecord* record);
    virtual NTSTATUS GetDefaultMidiFormat(ULONG formatId, MidiFormat* format);
    virtual void ReservedOperation();
    // rateIndex kKeepRate keeps the engine's rate. 1 when the id is already current. IRQL <=
    // DISPATCH_LEVEL, but a record that resizes the engine's rings must come at PASSIVE_LEVEL.
    virtual NTSTATUS SetAudioFormat(const AudioFormatRecord& record, ULONG rateIndex);
    virtual NTSTATUS SetMidiFormat(const MidiFormat& format);
    // For queries.
    virtual UsbStreamManager* GetStreamManager() const = 0;
    // For operations that change state.
    virtual UsbStreamManager* GetStreamManager() = 0;
    virtual void InitSampleRateList();
    // Every 750 ms at PASSIVE_LEVEL while an external clock is selected.
    virtual void OnClockTimer();

    StreamEngine* GetStreamEngine() const;
    PCWSTR GetBasePath() const { return m_BasePath; }
    ULONG GetAudioFormatId() const { return m_AudioFormatId; }
    ULONG GetMidiFormatId() const { return m_MidiFormatId; }

protected:
    static void ClockTimerCallback(PVOID context);
    // Runs the clock timer only while an external source is selected.
    void UpdateClockTimer();

    DeviceBinding* m_Binding;
    ULONG m_AudioFormatId = kNoFormat;
    ULONG m_PreviousAudioFormatId = kNoFormat;
    ULONG m_MidiFormatId = kNoFormat;
    volatile UCHAR m_Started = 0;
    volatile LONG m_SelectedClockSource = 0;
    UCHAR m_DataFormatLocked = 0;
    volatile LONG m_ClockPollBusy = 0;
    volatile ULONG m_ClockStatus = 0;
    ULONG m_LastExternalRate = 0;
    ULONG m_LastMeasuredRate = 0;
    UCHAR m_WasStreaming = 0;
    KSPIN_LOCK m_FormatLock;
    PassiveTimer m_ClockTimer;
    DeviceEventSink* m_Sink = nullptr;
    WCHAR m_BasePath[kBasePathChars] = {};
    ULONG m_RateCount = 0;
    const ULONG* m_Rates = nullptr;
};
