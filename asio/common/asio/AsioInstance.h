#pragma once

// The driver object an ASIO host creates through the class factory. Construction finds up to four
// devices through Paramlink and the registry, opens each one's control filter, sets the rate,
// numbers the channels over all devices and starts the device-loss watch. The host's calls run on
// its own threads; the buffer-switch thread calls the host back at every half; the loss thread and
// Paramlink's callback thread may ask the host for a reset.
// Locks: m_StreamLock serialises what starts, stops and frees the stream (never held while waiting
// for the buffer-switch thread); m_Lock guards closing and reopening device slots and the host's
// callbacks as the loss and Paramlink threads read them. m_StreamLock comes before m_Lock.

#include "asio/asio.h"
#include "asio/common/asio/ClassFactory.h"
#include "asio/common/asio/DeviceRequests.h"
#include "ovframework/Utilities/Storage/Variant.h"
#include "win32/windows.h"

#include <atomic>
#include <memory>

class ParamlinkInterface;

constexpr ULONG kMaxDevices = 4;
constexpr ULONG kMaxChannels = 80; // per direction, over all devices
constexpr ULONG kPathBytes = 260;
constexpr ULONG kDeviceInfoBytes = 256;

// One device found through Paramlink.
struct DeviceSlot
{
    DeviceHandle Handle;
    ULONG Opened = 0;
    DeviceInfoRecord Info = {};
    char LastPath[kPathBytes] = {};
    OV::Variant DeviceId;
    std::unique_ptr<ParamlinkInterface> Binding;
    bool Connected = false; // Paramlink reports for this device until disconnected
    bool Skipped = false;   // opened at discovery without usable channels: never connected

    // The binding (whose last one unloads Paramlink), the device id, the handle.
    void Release();
};

class AsioInstance final : public UnknownBase, public DelegatingInterface<IASIO>
{
public:
    explicit AsioInstance(IUnknown* outer);
    ~AsioInstance() override;

    // The class id as interface id answers IASIO (the convention hosts follow).
    HRESULT InnerQueryInterface(REFIID iid, void** object) override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    LONG getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(LONG* numInputChannels, LONG* numOutputChannels) override;
    ASIOError getLatencies(LONG* inputLatency, LONG* outputLatency) override;
    ASIOError getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize, LONG* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, LONG* numSources) override;
    ASIOError setClockSource(LONG reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(LONG selector, void* opt) override;
    ASIOError outputReady() override;

private:
    struct ChannelMapEntry
    {
        DeviceSlot* Slot;
        ULONG Device;
        ULONG Channel; // within the device
    };

    // One run of the buffer-switch thread, from start to stop: its thread and events and its quit
    // flag, so that a run stopped from inside its own callback ends on its own while a new one
    // starts.
    struct SwitchRun
    {
        AsioInstance* Owner = nullptr;
        HANDLE Thread = nullptr;
        DWORD ThreadId = 0;
        HANDLE Events[2] = {};
        std::atomic<bool> Quit{false};
        std::atomic<bool> Ready{false};
    };

    // Discovery and device slots.
    static bool ReadLibraryPath(char* path);
    ULONG FindDeviceSlots();
    static HKEY OpenInstanceKey(const UCHAR (&deviceInfo)[kDeviceInfoBytes]);
    static LONG ReadLastPath(const UCHAR (&deviceInfo)[kDeviceInfoBytes], char* path, DWORD bytes);
    LONG DiscoverDevices();
    bool AcceptDevice(ULONG index);
    void ReopenDevice(ULONG index);
    void ConnectSlots();
    static void OnDeviceFound(void* context, OV::Variant* deviceId, OV::Variant* values);
    bool CheckDriverVersion();
    void CloseDevices();
    DeviceSlot* DrivingSlot();
    bool QueryChannelName(bool input, ULONG channel, char (&name)[32], LONG& group);

    // Streaming.
    ASIOError CreateBuffersLocked(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                  ASIOCallbacks* callbacks);
    ASIOError CheckBufferRequest(const ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                 const ASIOCallbacks* callbacks, bool& timeInfo) const;
    ASIOError StopLocked(std::unique_ptr<SwitchRun>& run);
    void EndRun(std::unique_ptr<SwitchRun> run);
    void JoinRetiredRun(bool destroying);
    static DWORD WINAPI BufferSwitchThreadEntry(LPVOID run);
    void BufferSwitchThread(SwitchRun& run);
    bool SwitchBuffers(ULONG index); // false: the host released the driver inside its callback
    static bool WaitForThreadReady(const SwitchRun& run);
    static void ReleaseRun(SwitchRun& run);
    void FreeBuffers();
    bool OnSwitchThread() const;

    // Brackets a call into the host on one of the driver's threads: the host may release the
    // driver inside it, and the thread must then leave without touching the object.
    class HostCall
    {
    public:
        explicit HostCall(const AsioInstance* driver);
        bool DriverGone() const;

    private:
        const AsioInstance* m_Driver;
    };

    // Messages, loss and monitoring.
    bool PollDriverStatus(ULONG index); // false as SwitchBuffers
    bool ClaimRelease();
    bool StartLossWatch();
    void StopLossWatch();
    static DWORD WINAPI DeviceLossThreadEntry(LPVOID self);
    void DeviceLossThread();
    ASIOError SetInputMonitor(const ASIOInputMonitor* monitor);
    ASIOError SetMonitorFlag240(bool on);
    ASIOError SetMonitorFlag241(bool on);
    ASIOError SendMonitorLevels(double leftDb, double rightDb, ULONG channel);
    void SendMonitorFlag(LONG id, bool on);

    // Host: set by createBuffers, cleared by disposeBuffers once the thread has stopped; the loss
    // and Paramlink threads read it under m_Lock.
    std::atomic<ASIOCallbacks*> m_Callbacks{nullptr};

    // Devices.
    ULONG m_SlotCount = 0;
    DeviceSlot m_Slots[kMaxDevices];
    ULONG m_Driving = 0;
    ULONG m_TotalInputs = 0;
    ULONG m_TotalOutputs = 0;
    LONG m_DevicesFound = 0;
    std::atomic<bool> m_Initialised{false};
    bool m_Closing = false; // set under m_Lock when destruction begins: no device is reopened
    ChannelMapEntry m_InputMap[kMaxChannels] = {};
    ChannelMapEntry m_OutputMap[kMaxChannels] = {};
    double m_SampleRate = 0;
    ULONG m_PreferredBufferSize = 0;
    CRITICAL_SECTION m_Lock;
    CRITICAL_SECTION m_StreamLock;

    // Input monitoring: the last values sent.
    bool m_MonitorFlag0 = false;
    bool m_MonitorFlag1 = false;

    // Streaming.
    LONG m_BufferSize = 0;
    bool m_BuffersCreated = false;
    void* m_InputBuffers[kMaxChannels] = {};
    void* m_OutputBuffers[kMaxChannels] = {};
    ULONG m_ActiveInputs[kMaxChannels];
    ULONG m_ActiveOutputs[kMaxChannels];
    ULONG m_ActiveInputCount = 0;
    ULONG m_ActiveOutputCount = 0;
    bool m_TimeInfoMode = false;
    ASIOTime m_TimeInfo = {}; // written by the switch thread alone while it runs
    // Rate and clock changes the host's threads made and no callback has shown yet, with the rate
    // the next callback shows.
    std::atomic<ULONG> m_TimeInfoChanges{0};
    std::atomic<double> m_TimeInfoRate{0};
    ASIOTimeStamp m_SystemTime = {};
    std::atomic<ULONGLONG> m_FrameCount{0};
    std::unique_ptr<SwitchRun> m_Run;     // the running thread, under m_StreamLock
    std::unique_ptr<SwitchRun> m_Retired; // stopped from its own thread, joined by the next caller
    std::atomic<DWORD> m_SwitchThreadId{0};
    std::atomic<bool> m_Running{false};
    ULONG m_CurrentHalf = 0;
    ULONG m_ExpectedHalf = 1;
    std::atomic<ULONG> m_LastSwitchedHalf{0};
    ULONG m_LastStatus = 0;
    std::atomic<bool> m_HostCallsOutputReady{false};
    // Halves handed to the host and halves released to the kernel driver since start: the kernel
    // driver takes each release for the next half in turn, so each half is released once, by the
    // switch thread or by the host's outputReady, whichever comes first.
    std::atomic<ULONGLONG> m_SwitchedHalves{0};
    std::atomic<ULONGLONG> m_ReleasedHalves{0};
    bool m_TimeCode = false;

    // Loss watch.
    HANDLE m_LossEvent = nullptr;
    HANDLE m_LossThread = nullptr;
    DWORD m_LossThreadId = 0;
    std::atomic<bool> m_ShuttingDown{false};
    bool m_LossThreadCallsHost = false; // the loss thread holds m_Lock around the host's reset request

    // Clock sources.
    ClockSourcesRecord m_Clocks = {};
    ULONG m_ClockCount = 0;
    LONG m_CurrentClock = 0;

    char m_ErrorText[128] = {};
};

// Holds a critical section for a scope.
class SectionGuard
{
public:
    explicit SectionGuard(CRITICAL_SECTION& section) : m_Section(&section) { EnterCriticalSection(m_Section); }
    ~SectionGuard()
    {
        if (m_Section != nullptr)
        {
            LeaveCriticalSection(m_Section);
        }
    }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;
    // The section was left and deleted by the object that owned it, which is gone.
    void Forget() { m_Section = nullptr; }

private:
    CRITICAL_SECTION* m_Section;
};

// The system time of a buffer switch: the millisecond clock in nanoseconds, high half first.
void GetSystemTimeNs(ASIOTimeStamp* stamp);
