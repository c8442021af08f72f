#pragma once

// Extra exports of the stand-in Paramlink for tests only (resolved by name like the others): a
// call log, forced results, a remote device and raw value lists delivered as if from the device.

#include "common/WinTypes.h"

extern "C"
{
    // The calls since the last clear, one per line ("IsDeviceConnected(1,500)"); answers the
    // length of the whole log and copies at most size - 1 bytes plus a NUL.
    using ZUDI_Test_CallLog_t = int (*)(char* buffer, unsigned size);
    using ZUDI_Test_ClearLog_t = void (*)();
    // Every later call of the named export ("FindDevices") answers result; null clears them all.
    using ZUDI_Test_ForceResult_t = void (*)(const char* function, int result);
    // A remote device reachable (1) or not (0); reports -2 to its subscribers on each change.
    using ZUDI_Test_SetRemoteDevice_t = void (*)(int reachable);
    // Delivers these bytes as a values list to each subscriber of a local unit.
    using ZUDI_Test_Report_t = void (*)(const void* list, unsigned bytes);
}
