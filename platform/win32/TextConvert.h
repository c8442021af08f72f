#pragma once

// UTF-16 <-> UTF-8 conversion for the stand-ins' *A/*W pairs, registry text and path mapping.
// Lenient: an unpaired surrogate or a malformed UTF-8 sequence becomes U+FFFD.

#include "common/WinTypes.h"

#include <string>
#include <string_view>

namespace sim
{

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Length of a NUL-terminated UTF-16 text in units; 0 for null.
std::size_t Utf16Length(const WCHAR* text);

// ASCII and Latin-1 case folding, enough for the names the system uses (registry keys, modules).
WCHAR FoldCase(WCHAR c);
std::u16string FoldCase(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

} // namespace sim
