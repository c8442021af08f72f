#pragma once

// The locale that lets a UTF-16 standard stream write numbers. The standard library brings
// character classification and number formatting for char and wchar_t only; a char16_t stream
// without them fails on its first number or fill and loses everything written after.

#include <locale>

namespace OV
{
// Classification for ASCII, number formatting through the 8-bit facets with the stream's
// flags, width and fill. Shared; any thread.
const std::locale& WideStreamLocale();
} // namespace OV
