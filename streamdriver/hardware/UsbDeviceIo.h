#pragma once

// The USB transport of the kernel driver: binds to the bus and the device, parses the
// configuration, keeps the pipe table, selects alternate settings and carries the control
// requests and the MIDI bulk traffic. Every descriptor byte comes from the device and is checked
// before it is used.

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

struct BulkTransfer;

struct PipeRecord
{
    USBD_PIPE_INFORMATION PipeInformation;
    ULONG InterfaceNumber;
    UCHAR AlternateSetting;
    ULONG ChannelOffset;
    EndpointInfo Info;
    volatile LONG PendingOut;
    PUCHAR IsoBuffers[kUsbIsoBufferCount];
    ULONG BytesPerMs;
    ULONG LastCompletedSlot;
    ULONG SubmissionCount;
    ULONG SlotCompletions[kUsbIsoBufferCount];
    BOOLEAN Running;
    volatile LONG InFlight;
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
    void CancelReads(PipeRecord* pipe);
    NTSTATUS ResetPipe(USBD_PIPE_HANDLE pipeHandle, bool reset);
    NTSTATUS ClassRequest(ULONG transferFlags, const UsbClassRequestRecord& request, PVOID data);
    NTSTATUS ClockRequest(USHORT value, USHORT index, PVOID buffer, ULONG length, bool set);
    NTSTATUS SetClockFrequency(ULONG rate);
    NTSTATUS SetClockSelector(UCHAR input);
    NTSTATUS CyclePort();
    NTSTATUS SendInternalIoctl(PUSB_TOPOLOGY_ADDRESS address);

    // IRQL <= DISPATCH_LEVEL; only the 1 ms cycle calls these.
    LONG QueueMidiOut(const UCHAR event[4], ULONG cable) override;
    void FlushMidiOut() override;
    NTSTATUS FlushMidiOutPacket();

    void SetMidiInCallback(UsbMidiInCallback callback, PVOID context);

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
    static NTSTATUS SyncCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS BulkCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS BulkOutCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);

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
    BulkTransfer* NewBulkTransfer(PipeRecord* pipe);
    static void FreeBulkTransfer(BulkTransfer* transfer);
    NTSTATUS WaitForIdle(PipeRecord* pipe, LONGLONG timeout100ns);
    void FreeDescriptors();

    UsbDeviceIoOwner* m_Owner;
    KMUTEX m_IoMutex;
    KEVENT m_CompletionEvent;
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
};
