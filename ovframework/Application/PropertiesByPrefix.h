#pragma once

// Selects the attributes whose names begin with a prefix (menu definitions in string tables and
// skins): the pairs sorted by name, stably.

#include "ovframework/ObjectBase/Pair.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <map>

namespace OV
{
using PropertyPair = Pair<StringT<WCHAR, char>, StringT<WCHAR, char>>;

// Clears properties first; answers 0.
OVRESULT GetPropertiesByPrefix(const std::map<StringT<WCHAR, char>, StringT<WCHAR, char>>& attributes,
                               const StringT<WCHAR, char>& prefix, Array<PropertyPair>& properties);
} // namespace OV
