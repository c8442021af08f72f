/*
 * Implements the Win32 thread calls on top of the simulated scheduler and object manager. A side
 * table maps each scheduler thread to a Win32Thread record with its id, priority, boost flag and
 * suspend count. CreateThread fills a record and starts RunWin32Thread, which waits for the
 * record's resume event, runs the caller's routine and removes the entry at the end. The other
 * calls turn a handle into a referenced thread first and then reach the record through InfoOf. The
 * table belongs to one machine generation and is emptied when a newer one is seen.
 */
#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "machine/Scheduler.h"
#include "win32/Win32Process.h"
#include "win32/WinBase.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace
{

constexpr sim::AccessMask kThreadAllAccess = 0x001FFFFF;
constexpr LONG_PTR kCurrentThread = -2;

// What Win32 keeps of a simulated thread beside the scheduler's record.
struct Win32Thread
{
    DWORD id = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    BOOL boostDisabled = FALSE;
    LONG suspendCount = 0;
    sim::DispatcherHeader resume = {}; // set when the suspend count drops to 0
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
};

// Keyed by the scheduler's thread; entries of created threads go when they end, those of adopted
// threads with the machine.
struct Threads
{
    std::mutex lock;
    ULONG generation = 0;
    std::unordered_map<const sim::Thread*, std::shared_ptr<Win32Thread>> byThread;
    // Atomic because CreateThread draws an id before it takes the lock. It is not reset with the
    // machine, so ids run on: 0x100, 0x104 and so forth.
    std::atomic<DWORD> nextId{0x100};
    std::atomic<int> terminateCalls{0};
};

Threads& State()
{
    static Threads threads;
    return threads;
}

// The caller must hold threads.lock. Entries are keyed by address, so one left from an earlier
// machine could be mistaken for a new thread at the same place.
void ForgetOldMachine(Threads& threads)
{
    if (threads.generation != sim::Machine::Generation())
    {
        threads.byThread.clear();
        threads.generation = sim::Machine::Generation();
    }
}

// Creates a record with defaults and a fresh id for a thread that has none, which is how threads
// not started by CreateThread here are adopted. The shared pointer keeps the record usable after
// its entry is erased.
std::shared_ptr<Win32Thread> InfoOf(const sim::Thread* thread)
{
    Threads& threads = State();
    std::lock_guard lock(threads.lock);
    ForgetOldMachine(threads);
    auto& info = threads.byThread[thread];
    if (!info)
    {
        info = std::make_shared<Win32Thread>();
        info->id = threads.nextId.fetch_add(4);
    }
    return info;
}

sim::ObjectManager& Objects()
{
    return sim::Machine::Current().GetObjects();
}

sim::Scheduler& Scheduler()
{
    return sim::Machine::Current().GetScheduler();
}

// The thread behind a handle (or the current-thread pseudo handle), referenced.
sim::Thread* ReferenceThread(HANDLE handle)
{
    sim::ObjectManager& objects = Objects();
    // The pseudo handle is a constant, not an entry in the handle table, so it is resolved to the
    // running thread. The added reference lets callers release both kinds alike.
    if (reinterpret_cast<LONG_PTR>(handle) == kCurrentThread)
    {
        sim::Thread* self = sim::Current().Owner;
        objects.Reference(self);
        return self;
    }
    void* body = nullptr;
    if (objects.Reference(handle, 0, &sim::g_ThreadObjectType, true, &body) != sim::ObResult::Ok)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<sim::Thread*>(body);
}

// Holds the reference from ReferenceThread for one scope and gives it back once; a copy would give
// it back twice, so copying is deleted. When it is empty, the last error is already
// ERROR_INVALID_HANDLE.
class ThreadReference
{
public:
    explicit ThreadReference(HANDLE handle) : m_Thread(ReferenceThread(handle)) {}
    ~ThreadReference()
    {
        if (m_Thread != nullptr)
        {
            Objects().Dereference(m_Thread);
        }
    }
    ThreadReference(const ThreadReference&) = delete;
    ThreadReference& operator=(const ThreadReference&) = delete;

    sim::Thread* Get() const { return m_Thread; }
    explicit operator bool() const { return m_Thread != nullptr; }

private:
    sim::Thread* m_Thread;
};

void RunWin32Thread(void*)
{
    sim::Thread* self = sim::Current().Owner;
    const std::shared_ptr<Win32Thread> info = InfoOf(self);
    // Erases the table entry however this function is left, also during unwinding. It is destroyed
    // before info, so the record outlives its entry.
    struct Forget
    {
        const sim::Thread* self;
        ~Forget()
        {
            Threads& threads = State();
            std::lock_guard lock(threads.lock);
            threads.byThread.erase(self);
        }
    } forget{self};
    sim::DispatcherHeader* resume = &info->resume;
    // The event starts out set for a thread created without CREATE_SUSPENDED, which then passes
    // straight through. Otherwise the caller's routine does not start until ResumeThread sets it.
    Scheduler().Wait(1, &resume, false, sim::kNoDeadline, "suspended thread");
    self->ExitCode = info->start(info->parameter);
}

} // namespace

namespace sim
{

int TerminateThreadCalls()
{
    return State().terminateCalls.load();
}

} // namespace sim

extern "C"
{

    HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                               DWORD creationFlags, LPDWORD threadId)
    {
        if (start == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        Threads& threads = State();
        auto info = std::make_shared<Win32Thread>();
        info->id = threads.nextId.fetch_add(4);
        info->start = start;
        info->parameter = parameter;
        info->suspendCount = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
        // The event must be ready before the thread exists, since waiting on it is the first thing
        // RunWin32Thread does with the record.
        sim::InitializeDispatcher(info->resume, sim::kNotificationEvent, info->suspendCount == 0 ? 1 : 0);

        // The new thread cannot run before this one waits, so its entry is in place first.
        sim::Thread* thread =
            Scheduler().CreateThread("Win32 thread " + std::to_string(info->id), &RunWin32Thread, nullptr);
        {
            std::lock_guard lock(threads.lock);
            ForgetOldMachine(threads);
            threads.byThread[thread] = info;
        }
        HANDLE handle = Objects().Insert(thread, kThreadAllAccess, false);
        // Drops the reference held since creation, and only after Insert, so that the thread is
        // not released before its handle exists.
        Objects().Dereference(thread);
        if (threadId != nullptr)
        {
            *threadId = info->id;
        }
        // Placed last, so the table entry, the handle and the caller's id are complete if another
        // thread gets to run here.
        Scheduler().InterleavePoint();
        return handle;
    }

    DWORD WINAPI ResumeThread(HANDLE thread)
    {
        ThreadReference target(thread);
        if (!target)
        {
            return static_cast<DWORD>(-1);
        }
        std::shared_ptr<Win32Thread> info = InfoOf(target.Get());
        const LONG previous = info->suspendCount;
        // Only the step from 1 to 0 sets the event. For a thread created suspended the first call
        // returns 1 and lets it go; a second returns 0 and changes nothing.
        if (previous > 0 && --info->suspendCount == 0)
        {
            Scheduler().SetEvent(info->resume);
        }
        return static_cast<DWORD>(previous);
    }

    BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
    {
        ThreadReference target(thread);
        if (!target || exitCode == nullptr)
        {
            SetLastError(target ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        *exitCode = target.Get()->State == sim::ThreadState::Exited ? target.Get()->ExitCode : STILL_ACTIVE;
        return TRUE;
    }

    BOOL WINAPI SetThreadPriority(HANDLE thread, int priority)
    {
        // Accepts -2 to 2 and the two extremes -15 and 15, so 3 is refused. The value is kept in
        // the record for GetThreadPriority and is not passed to the scheduler here.
        const bool valid = priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
                           (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
        ThreadReference target(thread);
        if (!target)
        {
            return FALSE;
        }
        if (!valid)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        InfoOf(target.Get())->priority = priority;
        return TRUE;
    }

    int WINAPI GetThreadPriority(HANDLE thread)
    {
        ThreadReference target(thread);
        // The error value lies outside the range SetThreadPriority accepts, so it cannot be
        // confused with a stored priority.
        return target ? InfoOf(target.Get())->priority : THREAD_PRIORITY_ERROR_RETURN;
    }

    BOOL WINAPI SetThreadPriorityBoost(HANDLE thread, BOOL disablePriorityBoost)
    {
        ThreadReference target(thread);
        if (!target)
        {
            return FALSE;
        }
        // TRUE means the boost is off; any nonzero argument is stored as TRUE.
        InfoOf(target.Get())->boostDisabled = disablePriorityBoost ? TRUE : FALSE;
        return TRUE;
    }

    BOOL WINAPI GetThreadPriorityBoost(HANDLE thread, PBOOL disablePriorityBoost)
    {
        ThreadReference target(thread);
        if (!target || disablePriorityBoost == nullptr)
        {
            SetLastError(target ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        *disablePriorityBoost = InfoOf(target.Get())->boostDisabled;
        return TRUE;
    }

    // Stops nothing: the call is counted for TerminateThreadCalls and written to the debug output,
    // and TRUE is returned. The exit code appears only in that text, so GetExitCodeThread answers
    // STILL_ACTIVE until the thread ends by itself.
    BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode)
    {
        ThreadReference target(thread);
        if (!target)
        {
            return FALSE;
        }
        State().terminateCalls.fetch_add(1);
        char text[160];
        std::snprintf(text, sizeof text, "TerminateThread(%s, 0x%08X): not supported; the thread runs on, detached\n",
                      target.Get()->Name.c_str(), static_cast<unsigned>(exitCode));
        OutputDebugStringA(text);
        return TRUE;
    }

    HANDLE WINAPI GetCurrentThread()
    {
        return reinterpret_cast<HANDLE>(kCurrentThread);
    }

    DWORD WINAPI GetCurrentThreadId()
    {
        // An adopted thread may get its id right here, on first use; later calls find the same
        // record while the machine lasts.
        return InfoOf(sim::Current().Owner)->id;
    }

} // extern "C"
