#pragma once

// The Win32 error a kernel status becomes at the user-mode boundary.

#include "common/WinTypes.h"

namespace sim
{

DWORD Win32ErrorFromStatus(NTSTATUS status);

} // namespace sim
