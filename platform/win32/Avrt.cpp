/*
 * Keeps a process-wide table of task registrations under one mutex. Registering adds a key and
 * returns it as a handle, setting a priority changes the stored value, and reverting erases the
 * entry, so the table's size is the count that tests read. Handles are the key plus 0x50000000,
 * and the other calls subtract that offset before they look the key up.
 */
#include "win32/Avrt.h"

#include "win32/WinBase.h"

#include <mutex>
#include <unordered_map>

namespace
{

struct Tasks
{
    std::mutex lock;
    std::unordered_map<ULONG_PTR, int> priorities; // task handle -> priority
    ULONG_PTR next = 0;
};

Tasks& State()
{
    static Tasks tasks;
    return tasks;
}

} // namespace

extern "C"
{

    HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR taskName, LPDWORD taskIndex)
    {
        if (taskName == nullptr || taskIndex == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        Tasks& tasks = State();
        std::lock_guard lock(tasks.lock);
        // Keys go up in steps of 4 and are not reused after a revert. The first task gets key 4,
        // index 1 and handle 0x50000004.
        tasks.next += 4;
        tasks.priorities[tasks.next] = AVRT_PRIORITY_NORMAL;
        *taskIndex = static_cast<DWORD>(tasks.next / 4);
        return reinterpret_cast<HANDLE>(0x50000000u + tasks.next);
    }

    BOOL WINAPI AvSetMmThreadPriority(HANDLE task, AVRT_PRIORITY priority)
    {
        Tasks& tasks = State();
        std::lock_guard lock(tasks.lock);
        // An unknown or already reverted handle leads to a key that is not in the table and is
        // refused like a bad priority.
        auto it = tasks.priorities.find(reinterpret_cast<ULONG_PTR>(task) - 0x50000000u);
        if (it == tasks.priorities.end() || static_cast<int>(priority) < -2 || static_cast<int>(priority) > 2)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        it->second = priority;
        return TRUE;
    }

    BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE task)
    {
        Tasks& tasks = State();
        std::lock_guard lock(tasks.lock);
        if (tasks.priorities.erase(reinterpret_cast<ULONG_PTR>(task) - 0x50000000u) == 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }

} // extern "C"

namespace sim
{

int ActiveMmcssTasks()
{
    Tasks& tasks = State();
    std::lock_guard lock(tasks.lock);
    return static_cast<int>(tasks.priorities.size());
}

} // namespace sim
