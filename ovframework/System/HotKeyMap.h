#pragma once

// Commands (interned notification ids) and the keys bound to them, in binding order. A key is
// bound to at most one command of a map. Loaded from string-table entries "<prefix>.<command>"
// whose texts are parseable key names. Used on the user-interface thread.

#include "ovframework/System/KeyCode.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/include/OVResult.h"

#include <map>

namespace OV
{
class LStringTable;

class HotKeyMap
{
public:
    // E_INVALIDARG when the key is bound already (to any command) or the name is empty.
    OVRESULT Bind(const KeyCode& key, const StringT<WCHAR, char>& command);
    // Empty when no bound key matches.
    StringT<WCHAR, char> FindCommand(const KeyCode& key) const;
    Array<KeyCode> GetKeys(const StringT<WCHAR, char>& command) const;
    bool HasKeys(const StringT<WCHAR, char>& command) const;
    // The empty key when the command has none.
    KeyCode GetFirstKeyCodeOfCommand(const StringT<WCHAR, char>& command) const;
    // Binds every entry whose id starts with prefix + "."; among entries with the same key the
    // one whose id sorts first keeps it. E_INVALIDARG without a table.
    OVRESULT LoadFromStringTable(const LStringTable* table, const StringT<WCHAR, char>& prefix);
    // The number of commands with keys.
    int GetCount() const { return static_cast<int>(m_Commands.size()); }
    void Clear() { m_Commands.clear(); }

private:
    // Null when the command was never interned, so it can have no keys; never interns.
    static const WCHAR* Lookup(const StringT<WCHAR, char>& command);

    // Keyed by the interned text's address.
    std::map<const WCHAR*, Array<KeyCode>> m_Commands;
};
} // namespace OV
