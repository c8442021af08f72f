/*
 * Checks events, waits, threads, critical sections, mutexes, timer periods and debug output as the
 * simulated Win32 layer provides them. Most tests start a small thread routine, pass it a job
 * struct on the test's stack, and let it run by sleeping, waiting or calling RunUntilIdle before
 * they read what it wrote. Time is virtual, so elapsed milliseconds can be compared exactly. A job
 * struct has to outlive its thread, which is why the tests wait for the thread to end before they
 * return.
 */
#include "machine/BugCheck.h"
#include "machine/Machine.h"
#include "tests/support/MachineFixture.h"
#include "win32/DebugOutput.h"
#include "win32/MMSystem.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{

using Win32Machine = sim::MachineFixture;
using Events = Win32Machine;
using Waits = Win32Machine;
using Threads = Win32Machine;
using CriticalSections = Win32Machine;
using Mutexes = Win32Machine;

// Input and output of one WaitAny thread. The starting result differs from the wait answers the
// tests expect, so it marks a wait that has not returned yet.
struct WaitJob
{
    HANDLE objects[2];
    DWORD count;
    DWORD result = 0xDEAD;
};

// Blocks without a timeout, so the thread ends only after one of the job's objects is signalled;
// the index it woke with is stored before the exit signals the thread handle.
DWORD WINAPI WaitAny(LPVOID parameter)
{
    auto* job = static_cast<WaitJob*>(parameter);
    job->result = WaitForMultipleObjects(job->count, job->objects, FALSE, INFINITE);
    return 0;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. The
// caller owns the returned handle and closes it.
HANDLE Start(LPTHREAD_START_ROUTINE routine, void* parameter, DWORD flags = 0, DWORD* id = nullptr)
{
    HANDLE thread = CreateThread(nullptr, 0, routine, parameter, flags, id);
    EXPECT_NE(thread, nullptr);
    return thread;
}

TEST_F(Events, AutoResetCollapsesRepeatedSetsManualStaysSet)
{
    HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(autoReset, nullptr);
    ASSERT_NE(manual, nullptr);

    ASSERT_TRUE(SetEvent(autoReset));
    // An event holds a state, not a count: the second set finds it already signalled and is lost,
    // so one wait succeeds and the next times out.
    ASSERT_TRUE(SetEvent(autoReset));
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), DWORD(WAIT_TIMEOUT));

    ASSERT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));

    // One set of an auto-reset event releases one of two waiters.
    WaitJob first{{autoReset}, 1};
    WaitJob second{{autoReset}, 1};
    HANDLE threads[] = {Start(WaitAny, &first), Start(WaitAny, &second)};
    // Lets both threads reach their wait, so the set below meets two blocked waiters.
    RunUntilIdle();
    SetEvent(autoReset);
    RunUntilIdle();
    // Which thread wakes is left open; the sum only demands exactly one, with the other result
    // still at its starting value.
    EXPECT_EQ((first.result == WAIT_OBJECT_0) + (second.result == WAIT_OBJECT_0), 1);
    // Releases the remaining waiter. Without this second set the wait for both threads would time
    // out.
    SetEvent(autoReset);
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE handle : {threads[0], threads[1], autoReset, manual})
    {
        EXPECT_TRUE(CloseHandle(handle));
    }
    // The handle was closed in the loop above, so it is stale by now.
    EXPECT_FALSE(SetEvent(autoReset));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Waits, WaitAnyAnswersLowestSignalledIndexAndConsumesOnlyIt)
{
    HANDLE halves[] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                       CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    // Set in reverse order, so that answering index 0 first proves the choice goes by position in
    // the array and not by time of signalling.
    SetEvent(halves[1]);
    SetEvent(halves[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, halves, FALSE, INFINITE), DWORD(WAIT_OBJECT_0));
    // Index 1 is still signalled, which shows the first wait reset only the event it reported.
    EXPECT_EQ(WaitForMultipleObjects(2, halves, FALSE, 0), DWORD(WAIT_OBJECT_0 + 1));
    EXPECT_EQ(WaitForMultipleObjects(2, halves, FALSE, 0), DWORD(WAIT_TIMEOUT));

    // A blocked waiter wakes with the index of the event that was set.
    WaitJob job{{halves[0], halves[1]}, 2};
    HANDLE thread = Start(WaitAny, &job);
    RunUntilIdle();
    SetEvent(halves[1]);
    // The thread's end is awaited first, so job.result is final when it is read.
    ASSERT_EQ(WaitForSingleObject(thread, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(job.result, DWORD(WAIT_OBJECT_0 + 1));

    // Wait-all takes both or neither.
    SetEvent(halves[0]);
    // The failed wait-all must leave halves[0] signalled: the next one succeeds after only
    // halves[1] is set.
    EXPECT_EQ(WaitForMultipleObjects(2, halves, TRUE, 10), DWORD(WAIT_TIMEOUT));
    SetEvent(halves[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, halves, TRUE, 10), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForMultipleObjects(2, halves, FALSE, 0), DWORD(WAIT_TIMEOUT));

    // One invalid handle fails the whole call, even with a valid handle in front of it.
    HANDLE bad[] = {halves[0], reinterpret_cast<HANDLE>(0x7FF0)};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForMultipleObjects(0, halves, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    for (HANDLE handle : {halves[0], halves[1], thread})
    {
        CloseHandle(handle);
    }
}

DWORD WINAPI SetFlag(LPVOID parameter)
{
    *static_cast<bool*>(parameter) = true;
    return 0;
}

TEST_F(Waits, TimeoutsAndSleepRunInVirtualTime)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LARGE_INTEGER frequency;
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    // Later checks use unsigned differences from this start, which stay right even if the
    // millisecond counter wraps.
    const DWORD start = timeGetTime();

    EXPECT_EQ(WaitForSingleObject(event, 250), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(timeGetTime() - start, 250u);
    Sleep(1500);
    // 250 ms of timed-out wait plus 1500 ms of sleep make 1750 exactly; the performance counter
    // must agree at 1.75 times its frequency, within one tick.
    EXPECT_EQ(timeGetTime() - start, 1750u);
    EXPECT_EQ(GetTickCount() - start, 1750u);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    EXPECT_NEAR(double(after.QuadPart - before.QuadPart), 1.75 * double(frequency.QuadPart), 1.0);

    // Sleep(0) lets a runnable thread run without the clock moving a millisecond.
    bool ran = false;
    HANDLE thread = Start(SetFlag, &ran);
    Sleep(0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(timeGetTime() - start, 1750u);
    CloseHandle(thread);
    CloseHandle(event);
}

// Shared between a test and its Worker thread: seenId stays 0 until the thread runs, and go holds
// the thread alive until the test sets it.
struct ThreadJob
{
    DWORD seenId = 0;
    HANDLE go = nullptr;
};

// Records its id and raises its priority before blocking, so the test can inspect both while the
// thread still exists. The 42 becomes the thread's exit code.
DWORD WINAPI Worker(LPVOID parameter)
{
    auto* job = static_cast<ThreadJob*>(parameter);
    job->seenId = GetCurrentThreadId();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    WaitForSingleObject(job->go, INFINITE);
    return 42;
}

TEST_F(Threads, SuspendedThreadStartsOnResumeAndSignalsAtExit)
{
    ThreadJob job;
    job.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = Start(Worker, &job, CREATE_SUSPENDED, &id);
    // Windows handle values are multiples of four.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(thread) % 4, 0u);
    // Gives the thread time in which it would run if it were not suspended.
    Sleep(10);
    EXPECT_EQ(job.seenId, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));

    // ResumeThread answers the suspend count from before the call: 1 for the suspended start, then
    // 0 for a thread already running.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    // The timeout is wanted: it gives Worker time to run up to its wait on go, and shows that it
    // stays there.
    EXPECT_EQ(WaitForSingleObject(thread, 10), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(job.seenId, id);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_FALSE(SetThreadPriority(thread, 7));
    // The argument means disable, so TRUE turns the boost off and the getter reports TRUE back.
    ASSERT_TRUE(SetThreadPriorityBoost(thread, TRUE));
    BOOL disabled = FALSE;
    ASSERT_TRUE(GetThreadPriorityBoost(thread, &disabled));
    EXPECT_TRUE(disabled);
    EXPECT_NE(GetCurrentThreadId(), id);

    SetEvent(job.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(sim::TerminateThreadCalls(), 0);
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(job.go);
}

struct SectionJob
{
    CRITICAL_SECTION* section;
    bool entered = false;
};

// The flag is set while the section is held, so it stays false for as long as another thread owns
// the section.
DWORD WINAPI EnterAndLeave(LPVOID parameter)
{
    auto* job = static_cast<SectionJob*>(parameter);
    EnterCriticalSection(job->section);
    job->entered = true;
    LeaveCriticalSection(job->section);
    return 0;
}

DWORD WINAPI LeaveForeign(LPVOID parameter)
{
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(parameter));
    return 0;
}

TEST_F(CriticalSections, ReentrantForOwnerContendedEnterBlocks)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_EQ(section.RecursionCount, 2);
    SectionJob job{&section};
    HANDLE thread = Start(EnterAndLeave, &job);
    // Lets the other thread run into the section and block there.
    Sleep(5);
    EXPECT_FALSE(job.entered);
    // Two enters need two leaves: this one lowers the recursion count from 2 to 1, and the thread
    // below must still be blocked.
    LeaveCriticalSection(&section);
    Sleep(5);
    EXPECT_FALSE(job.entered);
    LeaveCriticalSection(&section);
    EXPECT_EQ(WaitForSingleObject(thread, 1000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(job.entered);
    // Succeeds only because the other thread has left the section again.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    CloseHandle(thread);

    // Leaving a section one does not own halts the machine.
    const sim::BugCheck halt = ExpectBugCheck([&] {
        // The new thread never entered the section, so its leave raises the bug check; the waits
        // after it let that thread run.
        HANDLE foreign = Start(LeaveForeign, &section);
        WaitForSingleObject(foreign, INFINITE);
        RunUntilIdle();
    });
    EXPECT_EQ(halt.Code, ULONG(sim::kBugCheckThreadNotMutexOwner));
    DeleteCriticalSection(&section);
}

// The last error is kept per thread, so the failure code travels back to the test as the exit
// code.
DWORD WINAPI ReleaseForeign(LPVOID parameter)
{
    const BOOL released = ReleaseMutex(*static_cast<HANDLE*>(parameter));
    return released ? 0 : GetLastError();
}

TEST_F(Mutexes, NamedMutexReportsExistenceAndOnlyOwnerReleases)
{
    const char16_t* name = u"{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}_ControlPanelPrevent";
    HANDLE first = CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE second = CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // Two handles, one mutex: the second create opens the existing object and its request for
    // initial ownership is ignored.
    EXPECT_NE(second, first);
    // Named events and mutexes share one namespace, so a name held by a mutex cannot be used for
    // an event.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    HANDLE thread = Start(ReleaseForeign, &first);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), DWORD(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, DWORD(ERROR_NOT_OWNER));
    // Ownership belongs to the thread and not to a handle, so releasing through second gives up
    // what was acquired through first. One release is enough, and the next one fails.
    EXPECT_TRUE(ReleaseMutex(second));
    EXPECT_FALSE(ReleaseMutex(first));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    for (HANDLE handle : {first, second, thread})
    {
        CloseHandle(handle);
    }
}

TEST(TimerPeriods, EndWithoutBeginIsRefused)
{
    // Counts are compared with this starting value, since the test runs without the machine
    // fixture.
    const int before = sim::TimerPeriodRequests();
    EXPECT_EQ(timeBeginPeriod(1), MMRESULT(TIMERR_NOERROR));
    EXPECT_EQ(timeBeginPeriod(1), MMRESULT(TIMERR_NOERROR));
    EXPECT_EQ(sim::TimerPeriodRequests(), before + 2);
    EXPECT_EQ(timeEndPeriod(1), MMRESULT(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), MMRESULT(TIMERR_NOERROR));
    // An end must match a begin of the same period; 7 was never begun. The refused calls leave the
    // count alone.
    EXPECT_EQ(timeEndPeriod(7), MMRESULT(TIMERR_NOCANDO));
    EXPECT_EQ(timeBeginPeriod(0), MMRESULT(TIMERR_NOCANDO));
    EXPECT_EQ(sim::TimerPeriodRequests(), before);
}

// Periods belong to the machine that asked for them, as they belong to a process: a machine booted
// after one that left some open starts without them.
TEST_F(Win32Machine, TimerPeriodsLeftOpenEndWithTheirMachine)
{
    EXPECT_EQ(timeBeginPeriod(1), MMRESULT(TIMERR_NOERROR));
    EXPECT_EQ(sim::TimerPeriodRequests(), 1);
    Reboot();
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
    EXPECT_EQ(timeEndPeriod(1), MMRESULT(TIMERR_NOCANDO));
}

TEST(DebugOutput, CapturesEachPieceAsUtf8)
{
    // The captured output is static, so it is cleared before and after to keep other tests' text
    // apart.
    sim::DebugOutput::Clear();
    OutputDebugStringW(u"caf\u00e9 ");
    OutputDebugStringA("");
    OutputDebugStringA("done\n");
    // The empty string still counts as a piece of its own, though it adds nothing to the joined
    // text.
    EXPECT_EQ(sim::DebugOutput::Pieces(), (std::vector<std::string>{"caf\xC3\xA9 ", "", "done\n"}));
    EXPECT_EQ(sim::DebugOutput::Text(), "caf\xC3\xA9 done\n");
    sim::DebugOutput::Clear();
}

} // namespace
