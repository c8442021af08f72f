#pragma once

// One Win32 thread around a plain callback: created suspended, started on request (or by the
// first Wait), watched through a manual-reset "finished" light. The destructor waits up to
// 60000 ms and then gives the thread up; the control block is shared with the start routine,
// so a thread that outlives its Thread never touches freed memory.

#include "win32/windows.h"

namespace OV
{
class Thread
{
public:
    using Callback = DWORD(WINAPI*)(void* userData);

    static constexpr int kPriorityIdle = THREAD_PRIORITY_IDLE;
    static constexpr int kPriorityLowest = THREAD_PRIORITY_LOWEST;
    static constexpr int kPriorityBelowNormal = THREAD_PRIORITY_BELOW_NORMAL;
    static constexpr int kPriorityNormal = THREAD_PRIORITY_NORMAL;
    static constexpr int kPriorityAboveNormal = THREAD_PRIORITY_ABOVE_NORMAL;
    static constexpr int kPriorityHighest = THREAD_PRIORITY_HIGHEST;
    static constexpr int kPriorityTimeCritical = THREAD_PRIORITY_TIME_CRITICAL;
    static constexpr DWORD kDestroyTimeoutMs = 60000;
    static constexpr DWORD kTerminatedExitCode = 0x80004005;

    Thread(Callback callback, void* userData);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // True only for the first call on a created thread.
    bool Start();
    // A created thread that has not yet entered its routine is not finished; one that could
    // not be created is.
    bool IsFinished();
    // Starts a thread never started. Holds the control lock for the whole wait. Answers false
    // at once when called on the thread itself, which cannot end while it waits.
    bool Wait(DWORD timeoutMs);
    bool SetPriority(int priority);
    bool SetPriorityBoost(bool enable);

    DWORD GetThreadId() const;

private:
    struct ControlBlock;
    static DWORD WINAPI StartRoutine(void* block);
    static void ReleaseBlock(ControlBlock* block);

    ControlBlock* m_Block;
};
} // namespace OV
