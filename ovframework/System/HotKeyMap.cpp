/*
 * Maps commands to key lists and searches them in both directions. Bind interns the command name
 * so that equal names share one address, which serves as the map key; the queries look that
 * address up without interning. Loading from a string table parses each matching entry and passes
 * it through Bind, which keeps keys unique.
 */
#include "ovframework/System/HotKeyMap.h"

#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/NotificationID.h"

namespace OV
{
using Text = StringT<WCHAR, char>;

const WCHAR* HotKeyMap::Lookup(const Text& command)
{
    return FindNotificationID(command.GetString());
}

OVRESULT HotKeyMap::Bind(const KeyCode& key, const Text& command)
{
    // The check uses KeyCode::Matches, so a character key that differs from a bound one only in
    // Ctrl or Shift is refused too.
    if (!FindCommand(key).IsEmpty() || command.IsEmpty())
    {
        return E_INVALIDARG;
    }
    m_Commands[InternNotificationID(command.GetString())].PushBack(key);
    return 0;
}

Text HotKeyMap::FindCommand(const KeyCode& key) const
{
    for (const auto& [command, keys] : m_Commands)
    {
        for (int i = keys.GetCount() - 1; i >= 0; --i)
        {
            if (KeyCode::Matches(keys.ElementAt(static_cast<unsigned>(i)), key))
            {
                return Text(command);
            }
        }
    }
    return Text();
}

Array<KeyCode> HotKeyMap::GetKeys(const Text& command) const
{
    // A name that was never interned looks up as null, finds no entry and yields an empty array.
    auto found = m_Commands.find(Lookup(command));
    return found != m_Commands.end() ? found->second : Array<KeyCode>();
}

bool HotKeyMap::HasKeys(const Text& command) const
{
    auto found = m_Commands.find(Lookup(command));
    return found != m_Commands.end() && found->second.GetCount() > 0;
}

KeyCode HotKeyMap::GetFirstKeyCodeOfCommand(const Text& command) const
{
    Array<KeyCode> keys = GetKeys(command);
    return keys.GetCount() > 0 ? keys.ElementAt(0) : KeyCode();
}

OVRESULT HotKeyMap::LoadFromStringTable(const LStringTable* table, const Text& prefix)
{
    if (table == nullptr)
    {
        return E_INVALIDARG;
    }
    Array<StringTableEntry> entries;
    table->GetSortedEntries(entries);
    // The dot belongs to the comparison, so prefix "Keys" does not pick up "KeysExtra.Copy".
    Text start = prefix + Text(u".");
    int startLength = start.GetLength();
    for (int i = 0; i < entries.GetCount(); ++i)
    {
        const StringTableEntry& entry = entries.ElementAt(static_cast<unsigned>(i));
        if (entry.id.Left(startLength) != start)
        {
            continue;
        }
        // The command is what follows the last dot: with prefix "Keys", the entry "Keys.Edit.Copy"
        // binds "Copy".
        int lastDot = entry.id.ReverseFind('.');
        KeyCode key = ParseKeyCode(entry.text);
        if ((key.code & KeyCode::kNoKey) == 0)
        {
            // The result is ignored on purpose of the loop: a refused duplicate or empty name just
            // leaves that entry out.
            Bind(key, entry.id.Mid(lastDot + 1));
        }
    }
    return 0;
}
} // namespace OV
