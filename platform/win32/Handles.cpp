/*
 * Holds the thread's last error, which the other Win32 calls set on failure, and closes
 * object-manager handles.
 */
#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "machine/Scheduler.h"
#include "win32/WinBase.h"

namespace
{

// One value per thread, so a failure elsewhere cannot overwrite the code a thread is about to
// read.
thread_local DWORD t_LastError = 0;

} // namespace

extern "C"
{

    DWORD WINAPI GetLastError()
    {
        return t_LastError;
    }

    void WINAPI SetLastError(DWORD error)
    {
        t_LastError = error;
    }

    BOOL WINAPI CloseHandle(HANDLE object)
    {
        sim::Machine::Current().GetScheduler().InterleavePoint();
        // The pseudo handles of the current process (-1) and thread (-2) need no closing.
        const auto value = reinterpret_cast<LONG_PTR>(object);
        if (value == -1 || value == -2)
        {
            return TRUE;
        }
        if (sim::Machine::Current().GetObjects().Close(object, true) != sim::ObResult::Ok)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }

} // extern "C"
