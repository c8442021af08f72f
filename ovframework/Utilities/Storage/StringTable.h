#pragma once

// A string table of the skin and string-table model: texts by string id, ordered by id as
// StringT orders texts (UTF-16 code units, case-sensitive). The control factory keeps the
// loaded tables and hands every consumer a private copy; the hot-key loader reads a table
// through GetSortedEntries only.

#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/include/OVResult.h"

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
    using StringMap = std::map<StringT<WCHAR, char>, StringT<WCHAR, char>>;

    LStringTable() = default;
    LStringTable(const LStringTable&) = delete;
    LStringTable& operator=(const LStringTable&) = delete;

    // A new table holding a copy of strings.
    static RCPtr<LStringTable> Create(const StringMap& strings);

    // E_INVALIDARG for an empty id, 0 when the id was added, 1 when its text was replaced.
    OVRESULT SetString(const StringT<WCHAR, char>& id, const StringT<WCHAR, char>& text);
    // false, text unchanged, for an unknown id.
    bool GetString(const StringT<WCHAR, char>& id, StringT<WCHAR, char>& text) const;
    int GetCount() const { return static_cast<int>(m_Strings.size()); }
    const StringMap& GetStrings() const { return m_Strings; }
    // Fills entries with every (id, text) pair in id order.
    void GetSortedEntries(Array<StringTableEntry>& entries) const;

private:
    StringMap m_Strings;
};
} // namespace OV
