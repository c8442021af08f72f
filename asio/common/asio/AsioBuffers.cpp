// Buffers, start and stop, and the buffer-switch thread of AsioInstance.

#include "asio/common/asio/AsioInstance.h"
#include "asio/common/asio/FrameCountSeed.h"

#include <cstring>
#include <mutex>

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

ASIOError AsioInstance::createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                      ASIOCallbacks* callbacks)
{
    m_Callbacks = callbacks;
    m_ActiveInputCount = 0;
    m_ActiveOutputCount = 0;
    m_BufferSize = bufferSize;
    // Sizes the allocation below could not hold, and a missing info array, are refused up front.
    if (bufferSize <= 0 || bufferSize > kMaxBufferFrames || numChannels < 0 ||
        (numChannels > 0 && bufferInfos == nullptr))
    {
        return ASE_InvalidParameter;
    }
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        if (m_Slots[i].Opened != 0 && !SendBufferSize(m_Slots[i].Handle, static_cast<ULONG>(bufferSize)))
        {
            return ASE_InvalidParameter;
        }
    }
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        ULONG frames = 0;
        if (m_Slots[i].Opened != 0 &&
            (!QueryBufferSize(m_Slots[i].Handle, frames) || frames != static_cast<ULONG>(bufferSize)))
        {
            return ASE_InvalidParameter;
        }
    }
    const SIZE_T halfBytes = static_cast<SIZE_T>(bufferSize) * kSampleBytes;
    bool outOfMemory = false;
    for (LONG n = 0; n < numChannels; ++n)
    {
        ASIOBufferInfo& info = bufferInfos[n];
        const bool input = info.isInput != ASIOFalse;
        const ULONG total = input ? m_TotalInputs : m_TotalOutputs;
        ULONG& count = input ? m_ActiveInputCount : m_ActiveOutputCount;
        if (info.channelNum < 0 || static_cast<ULONG>(info.channelNum) >= total || count >= total)
        {
            disposeBuffers();
            return ASE_InvalidParameter;
        }
        (input ? m_ActiveInputs : m_ActiveOutputs)[count] = static_cast<ULONG>(info.channelNum);
        auto* memory = static_cast<UCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 2 * halfBytes));
        (input ? m_InputBuffers : m_OutputBuffers)[count] = memory;
        ++count;
        info.buffers[0] = memory;
        info.buffers[1] = memory == nullptr ? nullptr : memory + halfBytes;
        outOfMemory = outOfMemory || memory == nullptr;
    }
    if (outOfMemory)
    {
        disposeBuffers();
        return ASE_NoMemory;
    }

    m_TimeInfoMode = callbacks != nullptr && callbacks->asioMessage != nullptr &&
                     callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    if (m_TimeInfoMode)
    {
        m_TimeInfo = {};
        m_TimeInfo.timeInfo.speed = 1.0;
        m_TimeInfo.timeInfo.sampleRate = m_SampleRate;
        m_TimeInfo.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        m_TimeInfo.timeCode.speed = 1.0;
        m_TimeInfo.timeCode.flags = kTcValid | kTcRunning;
    }

    // Entry n: activated input n; entry kMaxChannels + n: activated output n. Rows follow the
    // global channel numbers, so a device's record carries its own channels in order.
    void* inputRows[kMaxChannels][2] = {};
    void* outputRows[kMaxChannels][2] = {};
    for (ULONG n = 0; n < m_ActiveInputCount; ++n)
    {
        auto* memory = static_cast<UCHAR*>(m_InputBuffers[n]);
        inputRows[m_ActiveInputs[n]][0] = memory;
        inputRows[m_ActiveInputs[n]][1] = memory + halfBytes;
    }
    for (ULONG n = 0; n < m_ActiveOutputCount; ++n)
    {
        auto* memory = static_cast<UCHAR*>(m_OutputBuffers[n]);
        outputRows[m_ActiveOutputs[n]][0] = memory;
        outputRows[m_ActiveOutputs[n]][1] = memory + halfBytes;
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

ASIOError AsioInstance::disposeBuffers()
{
    stop();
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
    return ASE_OK;
}

ASIOError AsioInstance::start()
{
    m_FrameCount = InitialFrameCount();
    DeviceSlot* driving = DrivingSlot();
    if (driving == nullptr)
    {
        return ASE_HWMalfunction;
    }
    if (m_Callbacks == nullptr)
    {
        return ASE_NotPresent;
    }
    // A second start replaces the first one's thread and events instead of leaking them.
    if (m_Thread != nullptr)
    {
        stop();
    }
    m_Running = false;
    m_Quit = false;
    m_Events[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_Events[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_Events[0] == nullptr || m_Events[1] == nullptr ||
        !SendEvents(driving->Handle, m_Events[0], m_Events[1]))
    {
        ReleaseEvents();
        return ASE_HWMalfunction;
    }
    m_Ready = false;
    m_ExpectedHalf = 1;
    m_Thread = CreateThread(nullptr, 0, &AsioInstance::BufferSwitchThreadEntry, this, 0, nullptr);
    if (m_Thread == nullptr || !WaitForThreadReady())
    {
        stop();
        return ASE_HWMalfunction;
    }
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
bool AsioInstance::WaitForThreadReady()
{
    const DWORD startMs = timeGetTime();
    for (ULONG tries = 0; !m_Ready; ++tries)
    {
        if (WaitForSingleObject(m_Thread, 0) == WAIT_OBJECT_0 || timeGetTime() - startMs > kThreadReadyWaitMs)
        {
            return false;
        }
        Sleep(tries < 64 ? 0 : 1);
    }
    return true;
}

void AsioInstance::ReleaseEvents()
{
    for (HANDLE& event : m_Events)
    {
        if (event != nullptr)
        {
            CloseHandle(event);
            event = nullptr;
        }
    }
}

// Ends the thread even when the driving device is gone: a thread left waiting on freed events
// would outlive the object.
ASIOError AsioInstance::stop()
{
    m_Running = false;
    DeviceSlot* driving = DrivingSlot();
    if (driving != nullptr)
    {
        SendStop(driving->Handle);
    }
    m_Quit = true;
    if (m_Events[0] != nullptr && m_Events[1] != nullptr)
    {
        if (driving != nullptr)
        {
            SendEventsRelease(driving->Handle);
        }
        SetEvent(m_Events[0]);
        SetEvent(m_Events[1]);
    }
    if (m_Thread != nullptr)
    {
        WaitForSingleObject(m_Thread, kThreadStopWaitMs);
        CloseHandle(m_Thread);
        m_Thread = nullptr;
    }
    ReleaseEvents();
    return driving != nullptr ? ASE_OK : ASE_HWMalfunction;
}

DWORD WINAPI AsioInstance::BufferSwitchThreadEntry(LPVOID self)
{
    static_cast<AsioInstance*>(self)->BufferSwitchThread();
    return 0;
}

void AsioInstance::BufferSwitchThread()
{
    HANDLE task = EnterAudioThread();
    m_Ready = true;
    while (!m_Quit)
    {
        const DWORD woken = WaitForMultipleObjects(2, m_Events, FALSE, INFINITE);
        if (m_Quit)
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
        if (current != m_ExpectedHalf && WaitForSingleObject(m_Events[m_ExpectedHalf], 0) == WAIT_OBJECT_0)
        {
            SetEvent(m_Events[current]);
            current = m_ExpectedHalf;
        }
        m_CurrentHalf = current;
        m_ExpectedHalf = 1 - current;
        SwitchBuffers(1 - current);
    }
    LeaveAudioThread(task);
}

void AsioInstance::SwitchBuffers(ULONG index)
{
    ASIOCallbacks* callbacks = m_Callbacks;
    if (!m_Running || callbacks == nullptr)
    {
        return;
    }
    m_LastSwitchedHalf = index;
    GetSystemTimeNs(&m_SystemTime);
    m_FrameCount += static_cast<ULONG>(m_BufferSize);
    m_TimeInfo.timeInfo.systemTime = m_SystemTime;
    m_TimeInfo.timeInfo.samplePosition = {static_cast<ULONG>(m_FrameCount >> 32),
                                          static_cast<ULONG>(m_FrameCount)};
    m_TimeInfo.timeCode.timeCodeSamples = m_TimeInfo.timeInfo.samplePosition;
    if (m_TimeInfoMode)
    {
        callbacks->bufferSwitchTimeInfo(&m_TimeInfo, static_cast<LONG>(index), ASIOTrue);
        m_TimeInfo.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    }
    else
    {
        callbacks->bufferSwitch(static_cast<LONG>(index), ASIOTrue);
    }
    if (!m_HostCallsOutputReady && m_Running && m_Callbacks != nullptr)
    {
        PollDriverStatus(index);
    }
}
