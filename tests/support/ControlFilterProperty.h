#pragma once

// A device-control property of the running driver, read through its control filter as user mode
// reads it.

#include "ks/ks.h"
#include "rig/DriverRig.h"
#include "streamdriver/interface/ControlFilterInterface.h"
#include "win32/windows.h"

namespace sim
{

// False (value 0) when the filter does not open or the request fails.
inline bool ReadControlFilterProperty(ULONG property, ULONG& value)
{
    value = 0;
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(DriverRig::ControlFilterPath().c_str()),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    KSPROPERTY request = {};
    request.Set = ControlInterface::KSPROPSETID_DeviceControl;
    request.Id = property;
    request.Flags = KSPROPERTY_TYPE_GET;
    DWORD returned = 0;
    const bool read = DeviceIoControl(file, IOCTL_KS_PROPERTY, &request, sizeof request, &value, sizeof value,
                                      &returned, nullptr) != 0;
    CloseHandle(file);
    return read;
}

} // namespace sim
