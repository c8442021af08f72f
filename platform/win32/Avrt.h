#pragma once

// avrt stand-in (multimedia class scheduler), reached through LoadLibrary("avrt.dll") and
// GetProcAddress. Registrations are only recorded: thread priorities stay as set.

#include "win32/WinDef.h"

// HIGH is 2, the value the audio thread sets.
enum AVRT_PRIORITY
{
    AVRT_PRIORITY_NORMAL = 0,
    AVRT_PRIORITY_HIGH = 2,
};

extern "C"
{

    HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR taskName, LPDWORD taskIndex);
    BOOL WINAPI AvSetMmThreadPriority(HANDLE task, AVRT_PRIORITY priority);
    BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE task);

} // extern "C"

namespace sim
{

// Registrations not yet reverted, for tests.
int ActiveMmcssTasks();

} // namespace sim
