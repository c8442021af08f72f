#pragma once

// printf-style formatting into text of either width, with the conversions and size
// modifiers the framework's format strings use ("%d", "%I32u", "%I64X", "%lf", "%s", ...).
// In a wide format "%s" takes wide text and "%hs"/"%S" 8-bit text; in an 8-bit format the
// other way round. "l" on an integer means 32 bits (LONG), "ll", "I64" and "j" 64 bits.
// "%n" writes nothing.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace OV
{
template <class C> std::basic_string<C> FormatText(const C* format, va_list args, std::size_t maxLength);
} // namespace OV
