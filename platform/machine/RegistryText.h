#pragma once

// Text form of the registry hive, for seeding a machine and saving it. One item per line:
//
//   # comment (also ';'); blank lines are ignored
//   [\Registry\Machine\Software\Vendor]     a key; "HKLM\", "HKCU\", "HKU\", "HKCR\" (HKLM\Software\Classes)
//                                            are accepted as prefixes. Paths are physical: the 32-bit view's
//                                            keys are written with their "Wow6432Node" component.
//   "Name" = sz:"text"                       the value's name in quotes (\" and \\ escaped), or @ for the
//                                            unnamed value; then one of
//       sz:"text"  expand_sz:"text"          UTF-8 text, stored as UTF-16LE with one NUL
//       multi_sz:"a","b"                     each text NUL-terminated, then a closing NUL
//       dword:0x0000000A                     4 bytes little-endian (decimal accepted)
//       hex(T):0a,ff,...                     the raw bytes of a value of type T (decimal); may be empty
//
// Saving writes the text forms only where they give back exactly the stored bytes and hex(T) otherwise,
// so a REG_SZ without its NUL or with an odd byte count survives a round trip.

#include "machine/Registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim
{

struct RegistryTextKey
{
    std::u16string path;
    std::vector<RegistryValue> values;
};

bool ParseRegistryText(std::string_view text, std::vector<RegistryTextKey>& keys, std::string* error);
std::string FormatRegistryText(const std::vector<RegistryTextKey>& keys);

} // namespace sim
