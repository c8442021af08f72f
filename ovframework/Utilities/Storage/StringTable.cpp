/*
 * Keeps texts in a map ordered by id, so lookups, replacement and the sorted listing all rest on
 * that one order and no sorting step is needed.
 */
#include "ovframework/Utilities/Storage/StringTable.h"

#include "ovframework/ObjectBase/RCPtr.h"

namespace OV
{
RCPtr<LStringTable> LStringTable::Create(const StringMap& strings)
{
    RCPtr<LStringTable> table(new LStringTable());
    table->m_Strings = strings;
    return table;
}

OVRESULT LStringTable::SetString(const StringT<WCHAR, char>& id, const StringT<WCHAR, char>& text)
{
    if (id.IsEmpty())
    {
        return E_INVALIDARG;
    }
    // The second member tells an insertion (true, so 0) from a replaced text (false, so 1).
    return m_Strings.insert_or_assign(id, text).second ? 0 : 1;
}

bool LStringTable::GetString(const StringT<WCHAR, char>& id, StringT<WCHAR, char>& text) const
{
    auto found = m_Strings.find(id);
    if (found == m_Strings.end())
    {
        return false;
    }
    text = found->second;
    return true;
}

void LStringTable::GetSortedEntries(Array<StringTableEntry>& entries) const
{
    // Emptied first, so that a reused array ends up with this table's pairs alone.
    entries.SetCount(0);
    for (const auto& [id, text] : m_Strings)
    {
        entries.PushBack(StringTableEntry{id, text});
    }
}
} // namespace OV
