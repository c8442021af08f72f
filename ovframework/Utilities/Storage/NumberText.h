#pragma once

// Numbers as wide text for display, and the run-time library's lenient text-to-number
// parsers (leading blanks, an optional sign, digits up to the first other character).

#include "ovframework/Utilities/Storage/StringT.h"

#include <cstdint>

namespace OV
{
// decimals > 0 puts a "." before the last decimals digits, padding with "0" in front:
// IntToString(5, 3) is ".005". The second argument is decimals, not a minimum width: pass 0
// for a plain whole number.
StringT<WCHAR, char> IntToString(int value, int decimals);
StringT<WCHAR, char> UIntToString(unsigned value, int decimals);
// decimals < 0 gives six decimals ("%lf").
StringT<WCHAR, char> DoubleToString(double value, int decimals);

// Out-of-range values answer the type's limit.
std::int32_t TextToInt32(const char* text);
std::int64_t TextToInt64(const char* text);
double TextToDouble(const char* text);
} // namespace OV
