#pragma once

// A test ASIO host, as audio applications are: loads the driver library with LoadLibrary, reaches
// the driver through DllGetClassObject and the class factory with the driver's class id, and walks
// the host sequence through IASIO. Callbacks come on the driver's threads; they hand each half to
// a HalfProcessor and record the host messages, the halves and what the time information said.
// The published callbacks carry no context: the host that loaded or started last gets them.
// Shared by the tests and the main job; no test framework.

#include "asio/asio.h"
#include "win32/windows.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace asiohost
{

// The driver's class id: the device-interface GUID.
extern const CLSID kDriverClassId;

// Fills the output half and reads the input half of one switch. Runs on the buffer-switch thread:
// no allocation, no waits.
class HalfProcessor
{
public:
    // firstFrame: index of the half's first frame since start (the same for inputs and outputs).
    // inputs[c] / outputs[c]: the half of active channel c, in the order the host activated them.
    virtual void Process(ULONGLONG firstFrame, ULONG frames, const LONG* const* inputs, ULONG inputCount,
                         LONG* const* outputs, ULONG outputCount) = 0;

protected:
    ~HalfProcessor() = default;
};

struct HostMessage
{
    LONG Selector;
    LONG Value;
};

// What the host saw of the switches since the last Start.
struct SwitchStats
{
    ULONGLONG Switches = 0;
    ULONGLONG RepeatedHalves = 0;    // the same half index twice in a row
    ULONGLONG PositionErrors = 0;    // sample position not one buffer on from the last switch
    ULONGLONG TimeStampErrors = 0;   // system time going back, or away from the sample position
    ULONGLONG FlagErrors = 0;        // time information without its valid flags
    ULONGLONG RateChangedFlags = 0;  // switches whose time information said the rate changed
    ULONGLONG ClockChangedFlags = 0; // ... that the clock source changed
    ULONGLONG LastChangeSwitch = 0;  // number (from 1) of the last switch that said either
    ULONGLONG LastPosition = 0;
    bool TimeInfoCalls = false; // bufferSwitchTimeInfo (not bufferSwitch) was called
    // Real time: how far the wall clock was past the machine time of each switch, in microseconds.
    std::vector<double> LatenessUs;
};

struct DriverDescription
{
    std::string Name;
    LONG Version = 0;
    LONG Inputs = 0;
    LONG Outputs = 0;
    std::vector<std::string> InputNames;
    std::vector<std::string> OutputNames;
    LONG InputLatency = 0;
    LONG OutputLatency = 0;
    LONG MinSize = 0, MaxSize = 0, PreferredSize = 0, Granularity = 0;
    ASIOSampleRate Rate = 0;
    std::vector<ASIOClockSource> Clocks;
    bool ChannelTypesOk = true; // every channel reports 32-bit integer samples
};

// Where the host calls outputReady for each half, if at all.
enum class OutputReadyCaller
{
    None,
    BufferSwitch, // inside the callback, on the driver's thread
    // A worker thread of the host's, woken by the callback: it calls after the callback returned,
    // as hosts that process on their own thread do.
    Worker,
};

struct HostOptions
{
    bool TimeInfo = true;         // answers kAsioSupportsTimeInfo
    bool BufferSizeChange = true; // answers kAsioBufferSizeChange
    OutputReadyCaller CallOutputReady = OutputReadyCaller::None;
    bool MeasureLateness = false; // wall clock against the machine's clock at each switch
    ULONGLONG StartPosition = 0;  // the frame count the driver starts from (a seeded test build)
    ULONG LatenessCapacity = 1u << 20;
};

class AsioHost
{
public:
    explicit AsioHost(const HostOptions& options = {});
    // Releases the driver and unloads the library.
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // LoadLibraryA(path), DllGetClassObject, IClassFactory::CreateInstance(class id as interface).
    // Answers the first failing result (S_OK when the driver is there).
    HRESULT Load(const char* libraryPath);
    IASIO* Driver() const { return m_Driver; }
    HMODULE Module() const { return m_Module; }

    // init; false with the driver's error text in Error().
    bool Init();
    const std::string& Error() const { return m_Error; }
    // Names, version, channels and their names, latencies, sizes, rate, clock sources.
    DriverDescription Describe();

    // createBuffers for every channel of both directions, inputs first.
    ASIOError CreateAllBuffers(LONG frames);
    // Starts the outputReady worker first when the options ask for one; Stop ends it.
    ASIOError Start();
    ASIOError Stop();
    ASIOError DisposeBuffers();
    // Releases the driver object (the host's reset path then Loads again).
    void ReleaseDriver();
    // Releases the driver, asks DllCanUnloadNow and frees the library; answers what it said.
    HRESULT Unload();

    void SetProcessor(HalfProcessor* processor) { m_Processor = processor; }
    LONG BufferFrames() const { return m_BufferFrames; }
    ULONG ActiveInputs() const { return static_cast<ULONG>(m_InputBuffers.size()); }
    ULONG ActiveOutputs() const { return static_cast<ULONG>(m_OutputBuffers.size()); }

    const SwitchStats& Stats() const { return m_Stats; }
    // outputReady calls since the last Start.
    ULONGLONG OutputReadyCalls() const { return m_OutputReadyCalls; }
    // Messages the driver sent, in order; ResetRequests counts kAsioResetRequest.
    std::vector<HostMessage> Messages() const;
    ULONG ResetRequests() const;
    std::vector<ASIOSampleRate> RateChanges() const;
    void ClearMessages();

private:
    static void OnBufferSwitch(LONG index, ASIOBool directProcess);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    static LONG OnAsioMessage(LONG selector, LONG value, void* message, double* opt);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool directProcess);
    void Switch(LONG index, const ASIOTime* time);
    void SendOutputReady();
    void StartWorker();
    void StopWorker();
    static DWORD WINAPI WorkerEntry(LPVOID host);

    HostOptions m_Options;
    HMODULE m_Module = nullptr;
    IASIO* m_Driver = nullptr;
    std::string m_Error;
    ASIOCallbacks m_Callbacks;
    std::vector<ASIOBufferInfo> m_Infos;
    std::vector<const LONG*> m_InputHalves[2];
    std::vector<LONG*> m_OutputHalves[2];
    std::vector<LONG*> m_InputBuffers;
    std::vector<LONG*> m_OutputBuffers;
    LONG m_BufferFrames = 0;
    HalfProcessor* m_Processor = nullptr;
    SwitchStats m_Stats;
    LONG m_LastIndex = -1;
    ULONGLONG m_LastTimeNs = 0;
    bool m_HaveLast = false;
    ASIOSampleRate m_Rate = 0;
    mutable std::mutex m_MessageLock;
    std::vector<HostMessage> m_Messages;
    std::vector<ASIOSampleRate> m_RateChanges;
    std::atomic<ULONGLONG> m_OutputReadyCalls{0};
    // The outputReady worker: woken by an auto-reset event, ended by the quit flag.
    HANDLE m_Worker = nullptr;
    HANDLE m_WorkerWake = nullptr;
    std::atomic<bool> m_WorkerQuit{false};
};

} // namespace asiohost
