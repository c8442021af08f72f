#pragma once

// A string table of the skin and string-table model: texts by string id, ordered by id as
// StringT orders texts. The application framework loads it; the hot-key loader reads it
// through GetSortedEntries only.

#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <map>

namespace OV
{
struct StringTableEntry
{
    StringT<WCHAR, char> id;
    StringT<WCHAR, char> text;
};

class LStringTable : public virtual LRefCountedObject
{
public:
    LStringTable() = default;
    LStringTable(const LStringTable&) = delete;
    LStringTable& operator=(const LStringTable&) = delete;

    // Replaces the text of an id already present.
    void SetString(const StringT<WCHAR, char>& id, const StringT<WCHAR, char>& text) { m_Strings[id] = text; }
    // Empty for an unknown id.
    StringT<WCHAR, char> GetString(const StringT<WCHAR, char>& id) const;
    int GetCount() const { return static_cast<int>(m_Strings.size()); }
    // Fills entries with every (id, text) pair in id order.
    void GetSortedEntries(Array<StringTableEntry>& entries) const;

private:
    std::map<StringT<WCHAR, char>, StringT<WCHAR, char>> m_Strings;
};
} // namespace OV
