#pragma once

// The framework's result codes: 0 or more is success, negative is failure. The E_ names are
// the Windows values, from the platform's COM basics.

#include "win32/windows.h"

#include <cstdint>

namespace OV
{
using OVRESULT = std::int32_t;

constexpr OVRESULT kResultOk = 0;
constexpr OVRESULT kResultNothingDone = 1;
} // namespace OV
