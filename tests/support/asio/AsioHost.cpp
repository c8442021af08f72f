/*
 * Drives an ASIO driver as a host application would and judges each buffer switch. Load and Init
 * bring the driver up, CreateAllBuffers sorts the channel pointers by half, and Start resets the
 * counters before streaming; Stop, DisposeBuffers and Unload undo this in turn. The static
 * callbacks find their object through g_Host. Both switch callbacks end in Switch, which checks
 * position and time stamp, passes the half to the processor and then calls outputReady directly or
 * through the worker. Messages and rate changes are kept under m_MessageLock, so they can be read
 * while the driver calls in.
 */
#include "tests/support/asio/AsioHost.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace asiohost
{

const CLSID kDriverClassId = {0x5e0a17b8, 0x3c9d, 0x4a62, {0x8f, 0x1e, 0x0d, 0x7b, 0x2c, 0x96, 0xa4, 0xe3}};

namespace
{

// 10 ms of tolerance in nanoseconds, added to two buffer lengths when Switch judges the step
// between stamps.
constexpr double kStampSlackNs = 10e6;

std::atomic<AsioHost*> g_Host{nullptr};

// ASIO splits 64-bit counts into two 32-bit words. The cast before the shift keeps the upper word,
// so hi 1 and lo 2 give 4294967298.
ULONGLONG Join(ULONG hi, ULONG lo)
{
    return (static_cast<ULONGLONG>(hi) << 32) | lo;
}

} // namespace

AsioHost::AsioHost(const HostOptions& options) : m_Options(options)
{
    m_Callbacks = {&AsioHost::OnBufferSwitch, &AsioHost::OnSampleRateDidChange, &AsioHost::OnAsioMessage,
                   &AsioHost::OnBufferSwitchTimeInfo};
    if (m_Options.MeasureLateness)
    {
        // Reserved up front so that recording on the driver's thread does not allocate; Switch
        // stops recording once the capacity is used.
        m_Stats.LatenessUs.reserve(m_Options.LatenessCapacity);
    }
}

AsioHost::~AsioHost()
{
    Unload();
    AsioHost* self = this;
    // Clears the global only if it still names this host, as another host may have taken it over
    // since.
    g_Host.compare_exchange_strong(self, nullptr);
}

HRESULT AsioHost::Load(const char* libraryPath)
{
    g_Host = this;
    // After ReleaseDriver the library is still loaded, so a second Load only makes a new driver
    // object.
    if (m_Module == nullptr)
    {
        m_Module = LoadLibraryA(libraryPath);
    }
    if (m_Module == nullptr)
    {
        return E_FAIL;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(m_Module, "DllGetClassObject"));
    if (getClassObject == nullptr)
    {
        return E_NOINTERFACE;
    }
    IClassFactory* factory = nullptr;
    HRESULT result = getClassObject(kDriverClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result))
    {
        return result;
    }
    result = factory->CreateInstance(nullptr, kDriverClassId, reinterpret_cast<void**>(&m_Driver));
    factory->Release();
    return result;
}

bool AsioHost::Init()
{
    if (m_Driver == nullptr)
    {
        m_Error = "no driver";
        return false;
    }
    if (m_Driver->init(nullptr) == ASIOTrue)
    {
        m_Error.clear();
        return true;
    }
    char text[128] = {};
    m_Driver->getErrorMessage(text);
    // strnlen bounds the copy at 128 characters even if the driver leaves no terminator.
    m_Error.assign(text, strnlen(text, sizeof text));
    return false;
}

DriverDescription AsioHost::Describe()
{
    DriverDescription d;
    char name[32] = {};
    m_Driver->getDriverName(name);
    d.Name.assign(name, strnlen(name, sizeof name));
    d.Version = m_Driver->getDriverVersion();
    m_Driver->getChannels(&d.Inputs, &d.Outputs);
    for (int direction = 0; direction < 2; ++direction)
    {
        const bool input = direction == 0;
        for (LONG channel = 0; channel < (input ? d.Inputs : d.Outputs); ++channel)
        {
            ASIOChannelInfo info = {};
            info.channel = channel;
            info.isInput = input ? ASIOTrue : ASIOFalse;
            m_Driver->getChannelInfo(&info);
            d.ChannelTypesOk = d.ChannelTypesOk && info.type == ASIOSTInt32LSB;
            (input ? d.InputNames : d.OutputNames)
                .emplace_back(info.name, strnlen(info.name, sizeof info.name));
        }
    }
    m_Driver->getLatencies(&d.InputLatency, &d.OutputLatency);
    m_Driver->getBufferSize(&d.MinSize, &d.MaxSize, &d.PreferredSize, &d.Granularity);
    m_Driver->getSampleRate(&d.Rate);
    ASIOClockSource clocks[16] = {};
    LONG count = 16;
    m_Driver->getClockSources(clocks, &count);
    for (LONG i = 0; i < count && i < 16; ++i)
    {
        d.Clocks.push_back(clocks[i]);
    }
    return d;
}

ASIOError AsioHost::CreateAllBuffers(LONG frames)
{
    LONG inputs = 0, outputs = 0;
    m_Driver->getChannels(&inputs, &outputs);
    m_Driver->getSampleRate(&m_Rate);
    m_Infos.clear();
    for (LONG c = 0; c < inputs; ++c)
    {
        m_Infos.push_back({ASIOTrue, c, {nullptr, nullptr}});
    }
    for (LONG c = 0; c < outputs; ++c)
    {
        m_Infos.push_back({ASIOFalse, c, {nullptr, nullptr}});
    }
    m_BufferFrames = frames;
    const ASIOError result =
        m_Driver->createBuffers(m_Infos.data(), static_cast<LONG>(m_Infos.size()), frames, &m_Callbacks);
    // The old pointers are dropped before the result is checked, so a failed creation leaves no
    // active channels.
    m_InputBuffers.clear();
    m_OutputBuffers.clear();
    for (int half = 0; half < 2; ++half)
    {
        m_InputHalves[half].clear();
        m_OutputHalves[half].clear();
    }
    if (result != ASE_OK)
    {
        return result;
    }
    // Each channel adds a pointer to both half lists, so with two inputs m_InputHalves[1][1] is
    // the second half of the second input.
    for (const ASIOBufferInfo& info : m_Infos)
    {
        for (int half = 0; half < 2; ++half)
        {
            auto* buffer = static_cast<LONG*>(info.buffers[half]);
            if (info.isInput == ASIOTrue)
            {
                m_InputHalves[half].push_back(buffer);
            }
            else
            {
                m_OutputHalves[half].push_back(buffer);
            }
        }
        (info.isInput == ASIOTrue ? m_InputBuffers : m_OutputBuffers)
            .push_back(static_cast<LONG*>(info.buffers[0]));
    }
    return result;
}

ASIOError AsioHost::Start()
{
    // Assigning fresh stats drops the vector's storage, so the capacity is saved and reserved
    // again before the callbacks begin.
    const std::vector<double>::size_type capacity = m_Stats.LatenessUs.capacity();
    m_Stats = {};
    m_Stats.LatenessUs.reserve(capacity);
    m_LastIndex = -1;
    m_HaveLast = false;
    m_OutputReadyCalls = 0;
    g_Host = this;
    // The worker and its event must exist before the driver starts, since a switch may signal the
    // event before start returns.
    if (m_Options.CallOutputReady == OutputReadyCaller::Worker)
    {
        StartWorker();
    }
    return m_Driver->start();
}

ASIOError AsioHost::Stop()
{
    // The driver stops first, because its switches signal the event that StopWorker closes.
    const ASIOError result = m_Driver == nullptr ? ASE_NotPresent : m_Driver->stop();
    StopWorker();
    return result;
}

// A simulated thread of the machine, so that its calls interleave with the driver's threads in
// the machine's own deterministic order.
void AsioHost::StartWorker()
{
    if (m_Worker != nullptr)
    {
        return;
    }
    m_WorkerQuit = false;
    m_WorkerWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_Worker = CreateThread(nullptr, 0, &AsioHost::WorkerEntry, this, 0, nullptr);
}

void AsioHost::StopWorker()
{
    if (m_Worker != nullptr)
    {
        // The flag is set before the wake, so the woken worker sees it and exits instead of
        // calling the driver again.
        m_WorkerQuit = true;
        SetEvent(m_WorkerWake);
        WaitForSingleObject(m_Worker, INFINITE);
        CloseHandle(m_Worker);
        m_Worker = nullptr;
    }
    if (m_WorkerWake != nullptr)
    {
        CloseHandle(m_WorkerWake);
        m_WorkerWake = nullptr;
    }
}

DWORD WINAPI AsioHost::WorkerEntry(LPVOID host)
{
    auto* self = static_cast<AsioHost*>(host);
    for (;;)
    {
        // The event is auto-reset: several switches before the worker runs wake it once, so it may
        // make fewer calls than there were switches.
        WaitForSingleObject(self->m_WorkerWake, INFINITE);
        if (self->m_WorkerQuit)
        {
            return 0;
        }
        self->SendOutputReady();
    }
}

void AsioHost::SendOutputReady()
{
    ++m_OutputReadyCalls;
    m_Driver->outputReady();
}

ASIOError AsioHost::DisposeBuffers()
{
    if (m_Driver == nullptr)
    {
        return ASE_NotPresent;
    }
    const ASIOError result = m_Driver->disposeBuffers();
    m_InputBuffers.clear();
    m_OutputBuffers.clear();
    for (int half = 0; half < 2; ++half)
    {
        m_InputHalves[half].clear();
        m_OutputHalves[half].clear();
    }
    return result;
}

void AsioHost::ReleaseDriver()
{
    // The worker calls through m_Driver, so it must have ended before the pointer is released and
    // cleared.
    StopWorker();
    if (m_Driver != nullptr)
    {
        m_Driver->Release();
        m_Driver = nullptr;
    }
}

HRESULT AsioHost::Unload()
{
    ReleaseDriver();
    if (m_Module == nullptr)
    {
        return S_OK;
    }
    // Asked after the driver's release, so a reference still held elsewhere can show in the
    // answer. The library is freed whatever the answer is.
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m_Module, "DllCanUnloadNow"));
    const HRESULT result = canUnload == nullptr ? E_NOINTERFACE : canUnload();
    FreeLibrary(m_Module);
    m_Module = nullptr;
    return result;
}

std::vector<HostMessage> AsioHost::Messages() const
{
    std::lock_guard<std::mutex> guard(m_MessageLock);
    return m_Messages;
}

ULONG AsioHost::ResetRequests() const
{
    std::lock_guard<std::mutex> guard(m_MessageLock);
    ULONG count = 0;
    for (const HostMessage& message : m_Messages)
    {
        count += message.Selector == kAsioResetRequest ? 1 : 0;
    }
    return count;
}

std::vector<ASIOSampleRate> AsioHost::RateChanges() const
{
    std::lock_guard<std::mutex> guard(m_MessageLock);
    return m_RateChanges;
}

void AsioHost::ClearMessages()
{
    std::lock_guard<std::mutex> guard(m_MessageLock);
    m_Messages.clear();
    m_RateChanges.clear();
}

void AsioHost::OnBufferSwitch(LONG index, ASIOBool)
{
    if (AsioHost* host = g_Host.load())
    {
        host->Switch(index, nullptr);
    }
}

ASIOTime* AsioHost::OnBufferSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool)
{
    if (AsioHost* host = g_Host.load())
    {
        host->m_Stats.TimeInfoCalls = true;
        host->Switch(index, time);
    }
    return nullptr;
}

void AsioHost::OnSampleRateDidChange(ASIOSampleRate rate)
{
    if (AsioHost* host = g_Host.load())
    {
        std::lock_guard<std::mutex> guard(host->m_MessageLock);
        host->m_RateChanges.push_back(rate);
        // Switch turns frames into time with this rate for its stamp check.
        host->m_Rate = rate;
    }
}

LONG AsioHost::OnAsioMessage(LONG selector, LONG value, void*, double*)
{
    AsioHost* host = g_Host.load();
    if (host == nullptr)
    {
        return 0;
    }
    {
        // The message is logged before the answer is chosen, so refused and unlisted selectors
        // show up too.
        std::lock_guard<std::mutex> guard(host->m_MessageLock);
        host->m_Messages.push_back({selector, value});
    }
    switch (selector)
    {
    case kAsioSupportsTimeInfo:
        return host->m_Options.TimeInfo ? 1 : 0;
    case kAsioBufferSizeChange:
        return host->m_Options.BufferSizeChange ? 1 : 0;
    // Accepting only records the request; HostSequence::Run finds it through ResetRequests and
    // rebuilds the driver outside the callback.
    case kAsioResetRequest:
        return 1;
    default:
        return 0;
    }
}

// The driver's thread. Checks the half order and the time information, then hands the half on.
void AsioHost::Switch(LONG index, const ASIOTime* time)
{
    SwitchStats& s = m_Stats;
    if (m_Options.MeasureLateness && s.LatenessUs.size() < s.LatenessUs.capacity())
    {
        // Against the pace the machine keeps, not a base taken at start: the machine may lag the
        // wall clock then (set-up ran outside its waits) and catch up at once afterwards.
        const sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
        // Both clocks count 100 ns units, so dividing by 10 gives microseconds: a gap of 25000
        // becomes 2500.
        s.LatenessUs.push_back(static_cast<double>(scheduler.WallNow() - scheduler.Now()) / 10.0);
    }
    ++s.Switches;
    if (index == m_LastIndex)
    {
        ++s.RepeatedHalves;
    }
    m_LastIndex = index;
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    if (time != nullptr)
    {
        // All three valid bits must be set; one or several missing count as a single error.
        const ULONG valid = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        s.FlagErrors += (time->timeInfo.flags & valid) == valid ? 0 : 1;
        s.RateChangedFlags += (time->timeInfo.flags & kSampleRateChanged) != 0 ? 1 : 0;
        s.ClockChangedFlags += (time->timeInfo.flags & kClockSourceChanged) != 0 ? 1 : 0;
        if ((time->timeInfo.flags & (kSampleRateChanged | kClockSourceChanged)) != 0)
        {
            s.LastChangeSwitch = s.Switches;
        }
        position = time->timeInfo.samplePosition;
        stamp = time->timeInfo.systemTime;
    }
    else
    {
        m_Driver->getSamplePosition(&position, &stamp);
    }
    const ULONGLONG frames = Join(position.hi, position.lo);
    const ULONGLONG ns = Join(stamp.hi, stamp.lo);
    if (m_HaveLast)
    {
        // Compared with the previous switch, not with the start, so one jump counts once. With 256
        // frames, 512 must be followed by 768.
        s.PositionErrors += frames == s.LastPosition + static_cast<ULONGLONG>(m_BufferFrames) ? 0 : 1;
        s.TimeStampErrors += ns >= m_LastTimeNs ? 0 : 1;
    }
    else
    {
        // The first position is already one buffer past the start: 256 for a start of 0 and 256
        // frames.
        s.PositionErrors +=
            frames == m_Options.StartPosition + static_cast<ULONGLONG>(m_BufferFrames) ? 0 : 1;
    }
    // The stamp follows the millisecond clock: one switch apart it moves by about one buffer, give
    // or take the device's 4 ms transfers, which complete several halves at once.
    if (m_HaveLast && m_Rate > 0)
    {
        const double bufferNs = m_BufferFrames / m_Rate * 1e9;
        const double step = static_cast<double>(ns) - static_cast<double>(m_LastTimeNs);
        // At 48000 Hz, 480 frames last 10 ms, so a step of up to 30 ms passes. A backward stamp
        // gives a negative step and passes here, having been counted above.
        s.TimeStampErrors += step <= 2.0 * bufferNs + kStampSlackNs ? 0 : 1;
    }
    s.LastPosition = frames;
    m_LastTimeNs = ns;
    m_HaveLast = true;

    const ULONG half = index == 1 ? 1 : 0;
    // An index other than 0 or 1 is still counted and checked above but reaches no buffers.
    if (m_Processor != nullptr && index >= 0 && index <= 1)
    {
        // The position runs one buffer ahead of the half's first frame, so one buffer is taken
        // off: 768 becomes 512.
        m_Processor->Process(frames - static_cast<ULONGLONG>(m_BufferFrames),
                             static_cast<ULONG>(m_BufferFrames), m_InputHalves[half].data(),
                             static_cast<ULONG>(m_InputHalves[half].size()), m_OutputHalves[half].data(),
                             static_cast<ULONG>(m_OutputHalves[half].size()));
    }
    // outputReady comes after Process, when the output half has been filled.
    if (m_Options.CallOutputReady == OutputReadyCaller::BufferSwitch)
    {
        SendOutputReady();
    }
    else if (m_Options.CallOutputReady == OutputReadyCaller::Worker)
    {
        SetEvent(m_WorkerWake);
    }
}

} // namespace asiohost
