#include "ovframework/Utilities/Storage/StringTable.h"

namespace OV
{
StringT<WCHAR, char> LStringTable::GetString(const StringT<WCHAR, char>& id) const
{
    auto found = m_Strings.find(id);
    return found != m_Strings.end() ? found->second : StringT<WCHAR, char>();
}

void LStringTable::GetSortedEntries(Array<StringTableEntry>& entries) const
{
    entries.SetCount(0);
    for (const auto& [id, text] : m_Strings)
    {
        entries.PushBack(StringTableEntry{id, text});
    }
}
} // namespace OV
