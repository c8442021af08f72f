#pragma once

// Builds menu trees from (key, value) text pairs, as skin attributes and string tables give
// them: "0.NID_X" is item 0 of the top-level menu, "0.EDIT." an item opening the named list
// "EDIT", whose own entries are "EDIT.0.NID_Y"; a value is "label|help text"; the item key "-"
// is a separator. Entries of a list must arrive numbered 0, 1, 2 ...; anything else is dropped.

#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/ObjectBase/Pair.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringArray.h"

#include <map>

namespace OV
{
using MenuStringEntry = Pair<StringT<WCHAR, char>, StringT<WCHAR, char>>;
using MenuStringList = Array<MenuStringEntry>;
// Named submenu lists by name (case-sensitive).
using MenuNamedLists = std::map<StringT<WCHAR, char>, MenuStringList>;

// Never null: no usable entry gives an empty menu.
RCPtr<LMenuDescriptor> CreateMenuDescriptorFromStrings(const MenuStringList& entries);

// Fills menu (made when null, else emptied first) from list, expanding submenu references from
// namedLists. A list already being expanded further up is not expanded again, so lists that
// refer to themselves end. Answers 0.
OVRESULT BuildMenuLevel(const MenuStringList& list, const MenuNamedLists& namedLists,
                        RCPtr<LMenuDescriptor>& menu);
} // namespace OV
