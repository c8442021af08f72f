// Buffers, start and stop, and the buffer-switch thread of AsioInstance.

#include "asio/common/asio/AsioInstance.h"
#include "asio/common/asio/FrameCountSeed.h"

#include <cstring>
#include <mutex>
#include <new>

namespace
{

constexpr ULONG kSampleBytes = 4; // ASIOSTInt32LSB
constexpr DWORD kThreadStopWaitMs = 1000;
constexpr DWORD kThreadReadyWaitMs = 1000;
constexpr LONG kMaxBufferFrames = 1 << 16;

using AvSetMmThreadCharacteristicsAFunction = HANDLE(WINAPI*)(LPCSTR, LPDWORD);
using AvRevertMmThreadCharacteristicsFunction = BOOL(WINAPI*)(HANDLE);
using AvSetMmThreadPriorityFunction = BOOL(WINAPI*)(HANDLE, AVRT_PRIORITY);

// Shared by the driver objects of the process: the running buffer-switch threads and "avrt.dll".
struct ProcessAudioState
{
    std::mutex Lock;
    LONG Threads = 0;
    HMODULE Avrt = nullptr;
    AvSetMmThreadCharacteristicsAFunction SetCharacteristics = nullptr;
    AvRevertMmThreadCharacteristicsFunction RevertCharacteristics = nullptr;
    AvSetMmThreadPriorityFunction SetPriority = nullptr;
};

ProcessAudioState& AudioState()
{
    static ProcessAudioState state;
    return state;
}

template <typename Function> Function Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(GetProcAddress(module, name));
}

// Joins the running threads, loading "avrt.dll" on first use; answers the thread's MMCSS task.
HANDLE EnterAudioThread()
{
    ProcessAudioState& state = AudioState();
    std::lock_guard<std::mutex> guard(state.Lock);
    if (state.Avrt == nullptr)
    {
        state.Avrt = LoadLibraryA("avrt.dll");
        if (state.Avrt != nullptr)
        {
            state.SetCharacteristics =
                Resolve<AvSetMmThreadCharacteristicsAFunction>(state.Avrt, "AvSetMmThreadCharacteristicsA");
            state.RevertCharacteristics = Resolve<AvRevertMmThreadCharacteristicsFunction>(
                state.Avrt, "AvRevertMmThreadCharacteristics");
            state.SetPriority = Resolve<AvSetMmThreadPriorityFunction>(state.Avrt, "AvSetMmThreadPriority");
        }
    }
    if (state.Threads++ == 0)
    {
        timeBeginPeriod(1);
    }
    HANDLE task = nullptr;
    if (state.Avrt != nullptr && state.SetCharacteristics != nullptr)
    {
        DWORD taskIndex = 0;
        task = state.SetCharacteristics("Pro Audio", &taskIndex);
        if (task != nullptr && state.SetPriority != nullptr)
        {
            state.SetPriority(task, AVRT_PRIORITY_HIGH);
        }
    }
    else
    {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    return task;
}

// The task is reverted before the last thread unloads "avrt.dll".
void LeaveAudioThread(HANDLE task)
{
    ProcessAudioState& state = AudioState();
    std::lock_guard<std::mutex> guard(state.Lock);
    if (task != nullptr && state.RevertCharacteristics != nullptr)
    {
        state.RevertCharacteristics(task);
    }
    if (--state.Threads == 0)
    {
        if (state.Avrt != nullptr)
        {
            FreeLibrary(state.Avrt);
        }
        state.Avrt = nullptr;
        state.SetCharacteristics = nullptr;
        state.RevertCharacteristics = nullptr;
        state.SetPriority = nullptr;
        timeEndPeriod(1);
    }
}

} // namespace

void GetSystemTimeNs(ASIOTimeStamp* stamp)
{
    const double ns = static_cast<double>(timeGetTime()) * 1000000.0;
    const double high = static_cast<double>(static_cast<ULONG>(ns / 4294967296.0));
    stamp->hi = static_cast<ULONG>(high);
    stamp->lo = static_cast<ULONG>(ns - high * 4294967296.0);
}

// Arguments only: sizes the allocation could not hold, a missing info array, channels outside
// their direction or activated twice, and callback records the switch thread could not call.
// Asks the host whether it takes time information, which decides the callback it needs.
ASIOError AsioInstance::CheckBufferRequest(const ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                           const ASIOCallbacks* callbacks, bool& timeInfo) const
{
    if (bufferSize <= 0 || bufferSize > kMaxBufferFrames || numChannels < 0 ||
        (numChannels > 0 && bufferInfos == nullptr))
    {
        return ASE_InvalidParameter;
    }
    bool inputs[kMaxChannels] = {};
    bool outputs[kMaxChannels] = {};
    for (LONG n = 0; n < numChannels; ++n)
    {
        const ASIOBufferInfo& info = bufferInfos[n];
        const bool input = info.isInput != ASIOFalse;
        const ULONG total = input ? m_TotalInputs : m_TotalOutputs;
        bool* taken = input ? inputs : outputs;
        if (info.channelNum < 0 || static_cast<ULONG>(info.channelNum) >= total ||
            static_cast<ULONG>(info.channelNum) >= kMaxChannels || taken[info.channelNum])
        {
            return ASE_InvalidParameter;
        }
        taken[info.channelNum] = true;
    }
    timeInfo = false;
    if (callbacks == nullptr)
    {
        // Nothing calls back without them: start refuses.
        return ASE_OK;
    }
    timeInfo = callbacks->asioMessage != nullptr &&
               callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    if (timeInfo ? callbacks->bufferSwitchTimeInfo == nullptr : callbacks->bufferSwitch == nullptr)
    {
        return ASE_InvalidParameter;
    }
    return ASE_OK;
}

// Everything is checked before anything changes: a refused call leaves the session as it was.
// Buffers that exist are never replaced behind the host, which may still stream on them: a second
// call before disposeBuffers is refused (the published sequence disposes first).
ASIOError AsioInstance::createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                      ASIOCallbacks* callbacks)
{
    const ASIOError result = CreateBuffersLocked(bufferInfos, numChannels, bufferSize, callbacks);
    if (result == ASE_OK)
    {
        SectionGuard slots(m_Lock);
        m_Callbacks = callbacks;
    }
    return result;
}

ASIOError AsioInstance::CreateBuffersLocked(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                            ASIOCallbacks* callbacks)
{
    SectionGuard guard(m_StreamLock);
    bool timeInfo = false;
    const ASIOError checked = CheckBufferRequest(bufferInfos, numChannels, bufferSize, callbacks, timeInfo);
    if (checked != ASE_OK)
    {
        return checked;
    }
    if (!m_Initialised || m_BuffersCreated)
    {
        return ASE_InvalidMode;
    }
    ULONG previousFrames[kMaxDevices] = {};
    bool sizeAccepted = true;
    for (ULONG i = 0; i < m_SlotCount && sizeAccepted; ++i)
    {
        ULONG frames = 0;
        sizeAccepted = m_Slots[i].Opened == 0 ||
                       (QueryBufferSize(m_Slots[i].Handle, previousFrames[i]) &&
                        SendBufferSize(m_Slots[i].Handle, static_cast<ULONG>(bufferSize)) &&
                        QueryBufferSize(m_Slots[i].Handle, frames) && frames == static_cast<ULONG>(bufferSize));
    }
    if (!sizeAccepted)
    {
        // A device that took the size before another refused it goes back to its own.
        for (ULONG i = 0; i < m_SlotCount; ++i)
        {
            if (m_Slots[i].Opened != 0 && previousFrames[i] != 0)
            {
                SendBufferSize(m_Slots[i].Handle, previousFrames[i]);
            }
        }
        return ASE_InvalidParameter;
    }

    const SIZE_T halfBytes = static_cast<SIZE_T>(bufferSize) * kSampleBytes;
    void* memory[2 * kMaxChannels] = {};
    bool outOfMemory = false;
    for (LONG n = 0; n < numChannels; ++n)
    {
        memory[n] = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 2 * halfBytes);
        outOfMemory = outOfMemory || memory[n] == nullptr;
    }
    if (outOfMemory)
    {
        for (LONG n = 0; n < numChannels; ++n)
        {
            HeapFree(GetProcessHeap(), 0, memory[n]);
            bufferInfos[n].buffers[0] = nullptr;
            bufferInfos[n].buffers[1] = nullptr;
        }
        return ASE_NoMemory;
    }

    m_BufferSize = bufferSize;
    m_ActiveInputCount = 0;
    m_ActiveOutputCount = 0;
    for (LONG n = 0; n < numChannels; ++n)
    {
        ASIOBufferInfo& info = bufferInfos[n];
        const bool input = info.isInput != ASIOFalse;
        ULONG& count = input ? m_ActiveInputCount : m_ActiveOutputCount;
        (input ? m_ActiveInputs : m_ActiveOutputs)[count] = static_cast<ULONG>(info.channelNum);
        (input ? m_InputBuffers : m_OutputBuffers)[count] = memory[n];
        ++count;
        info.buffers[0] = memory[n];
        info.buffers[1] = static_cast<UCHAR*>(memory[n]) + halfBytes;
    }
    m_BuffersCreated = true;
    m_TimeInfoMode = timeInfo;
    if (m_TimeInfoMode)
    {
        m_TimeInfo = {};
        m_TimeInfo.timeInfo.speed = 1.0;
        m_TimeInfo.timeInfo.sampleRate = m_SampleRate;
        m_TimeInfo.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        m_TimeInfoRate = m_SampleRate;
        m_TimeInfoChanges = 0;
        m_TimeInfo.timeCode.speed = 1.0;
        m_TimeInfo.timeCode.flags = kTcValid | kTcRunning;
    }

    // Entry n: activated input n; entry kMaxChannels + n: activated output n. Rows follow the
    // global channel numbers, so a device's record carries its own channels in order.
    void* inputRows[kMaxChannels][2] = {};
    void* outputRows[kMaxChannels][2] = {};
    for (ULONG n = 0; n < m_ActiveInputCount; ++n)
    {
        auto* buffer = static_cast<UCHAR*>(m_InputBuffers[n]);
        inputRows[m_ActiveInputs[n]][0] = buffer;
        inputRows[m_ActiveInputs[n]][1] = buffer + halfBytes;
    }
    for (ULONG n = 0; n < m_ActiveOutputCount; ++n)
    {
        auto* buffer = static_cast<UCHAR*>(m_OutputBuffers[n]);
        outputRows[m_ActiveOutputs[n]][0] = buffer;
        outputRows[m_ActiveOutputs[n]][1] = buffer + halfBytes;
    }
    ULONG inputOffset = 0;
    ULONG outputOffset = 0;
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        DeviceSlot& slot = m_Slots[i];
        if (slot.Opened == 0)
        {
            continue;
        }
        void* inputs[kDeviceChannels][2] = {};
        void* outputs[kDeviceChannels][2] = {};
        for (ULONG k = 0;
             k < slot.Info.InputChannels && k < kDeviceChannels && inputOffset + k < kMaxChannels; ++k)
        {
            inputs[k][0] = inputRows[inputOffset + k][0];
            inputs[k][1] = inputRows[inputOffset + k][1];
        }
        for (ULONG k = 0;
             k < slot.Info.OutputChannels && k < kDeviceChannels && outputOffset + k < kMaxChannels; ++k)
        {
            outputs[k][0] = outputRows[outputOffset + k][0];
            outputs[k][1] = outputRows[outputOffset + k][1];
        }
        SendInputBuffers(slot.Handle, inputs, static_cast<ULONG>(halfBytes));
        SendOutputBuffers(slot.Handle, outputs, static_cast<ULONG>(halfBytes));
        inputOffset += slot.Info.InputChannels;
        outputOffset += slot.Info.OutputChannels;
    }
    return ASE_OK;
}

void AsioInstance::FreeBuffers()
{
    for (ULONG n = 0; n < kMaxChannels; ++n)
    {
        for (void** buffer : {&m_InputBuffers[n], &m_OutputBuffers[n]})
        {
            if (*buffer != nullptr)
            {
                HeapFree(GetProcessHeap(), 0, *buffer);
                *buffer = nullptr;
            }
        }
    }
}

// The thread is stopped before the buffers go (unless the host disposes from inside its own
// callback, which is then done with them); the callbacks are let go with the buffers, under m_Lock
// once the stream lock is left, since the loss and Paramlink threads call the host under m_Lock.
ASIOError AsioInstance::disposeBuffers()
{
    std::unique_ptr<SwitchRun> run;
    {
        SectionGuard guard(m_StreamLock);
        StopLocked(run);
    }
    EndRun(std::move(run));
    {
        SectionGuard guard(m_StreamLock);
        m_ActiveInputCount = 0;
        m_ActiveOutputCount = 0;
        for (ULONG i = 0; i < m_SlotCount; ++i)
        {
            if (m_Slots[i].Opened != 0)
            {
                SendInputBuffersRelease(m_Slots[i].Handle);
                SendOutputBuffersRelease(m_Slots[i].Handle);
            }
        }
        FreeBuffers();
        m_BuffersCreated = false;
    }
    SectionGuard slots(m_Lock);
    m_Callbacks = nullptr;
    return ASE_OK;
}

bool AsioInstance::OnSwitchThread() const
{
    const DWORD self = GetCurrentThreadId();
    return (m_Run != nullptr && m_Run->ThreadId == self) || (m_Retired != nullptr && m_Retired->ThreadId == self);
}

ASIOError AsioInstance::start()
{
    bool restart = false;
    {
        SectionGuard guard(m_StreamLock);
        // A run cannot replace itself from inside its own callback.
        if (OnSwitchThread())
        {
            return ASE_InvalidMode;
        }
        restart = m_Run != nullptr;
    }
    JoinRetiredRun(false);
    // A second start replaces the first one's thread and events instead of leaking them.
    if (restart)
    {
        stop();
    }
    SectionGuard guard(m_StreamLock);
    m_FrameCount = InitialFrameCount();
    m_SwitchedHalves = 0;
    m_ReleasedHalves = 0;
    DeviceSlot* driving = DrivingSlot();
    if (driving == nullptr)
    {
        return ASE_HWMalfunction;
    }
    if (!m_Initialised)
    {
        return ASE_InvalidMode;
    }
    if (m_Callbacks == nullptr)
    {
        return ASE_NotPresent;
    }
    if (m_Run != nullptr)
    {
        // Another host thread started meanwhile.
        return ASE_OK;
    }
    std::unique_ptr<SwitchRun> run(new (std::nothrow) SwitchRun);
    if (run == nullptr)
    {
        return ASE_HWMalfunction;
    }
    run->Owner = this;
    m_Running = false;
    run->Events[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    run->Events[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (run->Events[0] == nullptr || run->Events[1] == nullptr ||
        !SendEvents(driving->Handle, run->Events[0], run->Events[1]))
    {
        ReleaseRun(*run);
        return ASE_HWMalfunction;
    }
    m_ExpectedHalf = 1;
    run->Thread = CreateThread(nullptr, 0, &AsioInstance::BufferSwitchThreadEntry, run.get(), 0, &run->ThreadId);
    if (run->Thread == nullptr || !WaitForThreadReady(*run))
    {
        run->Quit = true;
        SendEventsRelease(driving->Handle);
        if (run->Thread != nullptr)
        {
            SetEvent(run->Events[0]);
            if (WaitForSingleObject(run->Thread, kThreadStopWaitMs) != WAIT_OBJECT_0)
            {
                // Still running on the record: it stays until the thread is joined.
                m_Retired = std::move(run);
                return ASE_HWMalfunction;
            }
        }
        ReleaseRun(*run);
        return ASE_HWMalfunction;
    }
    m_Run = std::move(run);
    m_Running = true;
    m_LastStatus = 0;
    if (!SendStart(driving->Handle))
    {
        m_Running = false;
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

// Yields until the new thread is ready; gives up when it ended or took longer than a second.
bool AsioInstance::WaitForThreadReady(const SwitchRun& run)
{
    const DWORD startMs = timeGetTime();
    for (ULONG tries = 0; !run.Ready; ++tries)
    {
        if (WaitForSingleObject(run.Thread, 0) == WAIT_OBJECT_0 || timeGetTime() - startMs > kThreadReadyWaitMs)
        {
            return false;
        }
        Sleep(tries < 64 ? 0 : 1);
    }
    return true;
}

void AsioInstance::ReleaseRun(SwitchRun& run)
{
    for (HANDLE* handle : {&run.Events[0], &run.Events[1], &run.Thread})
    {
        if (*handle != nullptr)
        {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
}

// Caller holds m_StreamLock. Ends the thread even when the driving device is gone: a thread left
// waiting on freed events would outlive the object. The run is handed out so that its thread is
// waited for without the lock, which its callback may need.
ASIOError AsioInstance::StopLocked(std::unique_ptr<SwitchRun>& run)
{
    m_Running = false;
    DeviceSlot* driving = DrivingSlot();
    if (driving != nullptr)
    {
        SendStop(driving->Handle);
    }
    run = std::move(m_Run);
    if (run != nullptr)
    {
        run->Quit = true;
        if (driving != nullptr)
        {
            SendEventsRelease(driving->Handle);
        }
        SetEvent(run->Events[0]);
        SetEvent(run->Events[1]);
    }
    return driving != nullptr ? ASE_OK : ASE_HWMalfunction;
}

// A run stopped from inside its own callback is not waited for: the thread ends on its own once
// the callback returns and is joined by the next start, stop or the destructor.
void AsioInstance::EndRun(std::unique_ptr<SwitchRun> run)
{
    if (run == nullptr)
    {
        return;
    }
    if (run->ThreadId != GetCurrentThreadId() &&
        WaitForSingleObject(run->Thread, kThreadStopWaitMs) == WAIT_OBJECT_0)
    {
        ReleaseRun(*run);
        return;
    }
    SectionGuard guard(m_StreamLock);
    m_Retired = std::move(run);
}

// destroying: the destructor, which may run on the retired thread itself (the host released the
// driver inside its callback); that thread touches neither the record nor the object again.
void AsioInstance::JoinRetiredRun(bool destroying)
{
    std::unique_ptr<SwitchRun> run;
    {
        SectionGuard guard(m_StreamLock);
        if (m_Retired == nullptr || (m_Retired->ThreadId == GetCurrentThreadId() && !destroying))
        {
            return;
        }
        run = std::move(m_Retired);
    }
    if (run->ThreadId != GetCurrentThreadId())
    {
        WaitForSingleObject(run->Thread, INFINITE);
    }
    ReleaseRun(*run);
}

ASIOError AsioInstance::stop()
{
    std::unique_ptr<SwitchRun> run;
    ASIOError result = ASE_OK;
    {
        SectionGuard guard(m_StreamLock);
        result = StopLocked(run);
    }
    EndRun(std::move(run));
    // The loss thread leaves a retired run to the next caller: that run's thread may be inside the
    // host's callback destroying the driver, which waits for the loss thread.
    if (GetCurrentThreadId() != m_LossThreadId)
    {
        JoinRetiredRun(false);
    }
    return result;
}

DWORD WINAPI AsioInstance::BufferSwitchThreadEntry(LPVOID run)
{
    auto* self = static_cast<SwitchRun*>(run);
    self->Owner->BufferSwitchThread(*self);
    return 0;
}

void AsioInstance::BufferSwitchThread(SwitchRun& run)
{
    HANDLE task = EnterAudioThread();
    run.Ready = true;
    while (!run.Quit)
    {
        const DWORD woken = WaitForMultipleObjects(2, run.Events, FALSE, INFINITE);
        if (run.Quit)
        {
            break;
        }
        if (!m_Running)
        {
            continue;
        }
        ULONG current =
            woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1 ? woken - WAIT_OBJECT_0 : m_ExpectedHalf;
        // Both halves complete at once: the expected one goes first, the other waits for the
        // next turn.
        if (current != m_ExpectedHalf && WaitForSingleObject(run.Events[m_ExpectedHalf], 0) == WAIT_OBJECT_0)
        {
            SetEvent(run.Events[current]);
            current = m_ExpectedHalf;
        }
        m_CurrentHalf = current;
        m_ExpectedHalf = 1 - current;
        if (!SwitchBuffers(1 - current))
        {
            break;
        }
    }
    LeaveAudioThread(task);
}

// false when the host released the driver inside its callback: the object is gone.
bool AsioInstance::SwitchBuffers(ULONG index)
{
    ASIOCallbacks* callbacks = m_Callbacks;
    if (!m_Running || callbacks == nullptr)
    {
        return true;
    }
    m_LastSwitchedHalf = index;
    ++m_SwitchedHalves;
    GetSystemTimeNs(&m_SystemTime);
    const ULONGLONG frames = m_FrameCount += static_cast<ULONG>(m_BufferSize);
    m_TimeInfo.timeInfo.systemTime = m_SystemTime;
    m_TimeInfo.timeInfo.samplePosition = {static_cast<ULONG>(frames >> 32), static_cast<ULONG>(frames)};
    m_TimeInfo.timeCode.timeCodeSamples = m_TimeInfo.timeInfo.samplePosition;
    const HostCall call(this);
    if (m_TimeInfoMode)
    {
        // A change made while the host is inside the callback stays pending for the next one.
        const ULONG changes = m_TimeInfoChanges.exchange(0);
        m_TimeInfo.timeInfo.sampleRate = m_TimeInfoRate;
        m_TimeInfo.timeInfo.flags |= changes;
        callbacks->bufferSwitchTimeInfo(&m_TimeInfo, static_cast<LONG>(index), ASIOTrue);
        if (call.DriverGone())
        {
            return false;
        }
        m_TimeInfo.timeInfo.flags &= ~changes;
    }
    else
    {
        callbacks->bufferSwitch(static_cast<LONG>(index), ASIOTrue);
        if (call.DriverGone())
        {
            return false;
        }
    }
    return m_HostCallsOutputReady || !m_Running || m_Callbacks == nullptr || PollDriverStatus(index);
}
