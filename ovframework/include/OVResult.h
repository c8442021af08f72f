#pragma once

// The framework's result codes: 0 or more is success, negative is failure. The E_ names are
// the Windows values; they are defined here only when the platform has not defined them.

#include "win32/windows.h"

#include <cstdint>

namespace OV
{
using OVRESULT = std::int32_t;

constexpr OVRESULT kResultOk = 0;
constexpr OVRESULT kResultNothingDone = 1;
} // namespace OV

#ifndef E_FAIL
#define E_FAIL (static_cast<std::int32_t>(0x80004005u))
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG (static_cast<std::int32_t>(0x80070057u))
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL (static_cast<std::int32_t>(0x80004001u))
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY (static_cast<std::int32_t>(0x8007000Eu))
#endif
