#include "ovframework/System/Thread.h"

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/Wrapper.h"
#include "ovframework/System/Event.h"
#include "ovframework/System/LightLock.h"

#include <atomic>

namespace OV
{
namespace
{
constexpr LONG kFlagResumed = 1;
constexpr LONG kFlagCreationFailed = 2;

using FinishedLight = LWrapper<TrafficLight, LRefCountedObject>;
} // namespace

struct Thread::ControlBlock
{
    HANDLE handle = nullptr;
    DWORD threadId = 0;
    Callback callback = nullptr;
    void* userData = nullptr;
    LightLock lock;
    LONG flags = 0;
    volatile char entered = 0;
    ConstRCPtr<FinishedLight> finished;
    // The Thread and, once created, the start routine each hold one share.
    volatile LONG shares = 1;

    bool HasEntered() { return std::atomic_ref<volatile char>(entered).load() == 1; }
};

Thread::Thread(Callback callback, void* userData) : m_Block(new ControlBlock)
{
    m_Block->callback = callback;
    m_Block->userData = userData;
    // The light exists before the thread can run: the routine takes its own reference.
    m_Block->finished = new FinishedLight;
    m_Block->finished.GetMutable()->Set();
    InterlockedIncrement(&m_Block->shares);
    m_Block->handle = CreateThread(nullptr, 0, &StartRoutine, m_Block, CREATE_SUSPENDED, &m_Block->threadId);
    if (m_Block->handle == nullptr)
    {
        InterlockedDecrement(&m_Block->shares);
        m_Block->flags = kFlagCreationFailed;
    }
    InterlockedExchange8(&m_Block->entered, 0);
}

Thread::~Thread()
{
    if (!Wait(kDestroyTimeoutMs) && m_Block->handle != nullptr && GetCurrentThreadId() != m_Block->threadId)
    {
        // Whatever the thread holds stays held; it keeps its share of the block.
        TerminateThread(m_Block->handle, kTerminatedExitCode);
    }
    if (m_Block->handle != nullptr)
    {
        CloseHandle(m_Block->handle);
        m_Block->handle = nullptr;
    }
    ReleaseBlock(m_Block);
}

void Thread::ReleaseBlock(ControlBlock* block)
{
    if (InterlockedDecrement(&block->shares) == 0)
    {
        delete block;
    }
}

DWORD WINAPI Thread::StartRoutine(void* parameter)
{
    // An exception from the callback is not caught: it ends the process as an unhandled
    // exception does, rather than leaving a loop that looks alive and runs nothing. While it
    // unwinds, the thread still reports itself finished and drops its share of the block.
    struct Finish
    {
        ControlBlock* block;
        ConstRCPtr<FinishedLight> light;
        ~Finish()
        {
            light.GetMutable()->Set();
            light = nullptr;
            ReleaseBlock(block);
        }
    };
    auto* block = static_cast<ControlBlock*>(parameter);
    Finish finish{block, block->finished};
    finish.light.GetMutable()->Reset();
    InterlockedExchange8(&block->entered, 1);
    return block->callback(block->userData);
}

bool Thread::Start()
{
    LightLockGuard guard(&m_Block->lock);
    if (m_Block->flags != 0)
    {
        return false;
    }
    m_Block->flags = kFlagResumed;
    ResumeThread(m_Block->handle);
    return true;
}

bool Thread::IsFinished()
{
    LightLockGuard guard(&m_Block->lock);
    if (m_Block->HasEntered())
    {
        return m_Block->finished.GetMutable()->IsSignalled();
    }
    return (m_Block->flags & (kFlagCreationFailed | kFlagResumed)) == kFlagCreationFailed;
}

bool Thread::Wait(DWORD timeoutMs)
{
    // Before any lock: the thread itself may be asked while another thread waits on it.
    if (m_Block->handle != nullptr && GetCurrentThreadId() == m_Block->threadId)
    {
        return false;
    }
    if (IsFinished())
    {
        return true;
    }
    LightLockGuard guard(&m_Block->lock);
    if ((m_Block->flags & kFlagResumed) == 0)
    {
        m_Block->flags |= kFlagResumed;
        ResumeThread(m_Block->handle);
    }
    while (!m_Block->HasEntered())
    {
        Sleep(1);
    }
    return m_Block->finished.GetMutable()->Wait(timeoutMs) == WAIT_OBJECT_0;
}

bool Thread::SetPriority(int priority)
{
    return m_Block->handle != nullptr && SetThreadPriority(m_Block->handle, priority) != FALSE;
}

bool Thread::SetPriorityBoost(bool enable)
{
    return m_Block->handle != nullptr &&
           SetThreadPriorityBoost(m_Block->handle, enable ? FALSE : TRUE) != FALSE;
}

DWORD Thread::GetThreadId() const
{
    return m_Block->threadId;
}
} // namespace OV
