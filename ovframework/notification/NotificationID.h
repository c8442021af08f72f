#pragma once

// Interned notification ids: the address of the characters of the one stored copy of a text
// in the process-wide id table. Two ids are the same id exactly when their addresses are
// equal; the table never removes or moves an entry, so an address stays valid for the life
// of the process.

#include "ovframework/System/Mutex.h"
#include "ovframework/Utilities/Storage/StringArray.h"

namespace OV
{
using NotificationIdTable = StringArrayT<WCHAR, char>;

// Guards the id table and the notification pool; anyone who searches the table takes it.
Mutex& NotificationIdLock();

// Null for a null or empty text. Any thread.
const WCHAR* InternNotificationID(const WCHAR* text);
// The interned copy of a text already in the table, else null; never adds. Any thread.
const WCHAR* FindNotificationID(const WCHAR* text);
NotificationIdTable& GetNotificationIDTable();
// The text of an interned id, read from the table under the id lock: how a receiver reads
// the id of a notification it got. Empty for an address that is no interned id. Any thread.
StringT<WCHAR, char> GetNotificationIDText(const WCHAR* id);
} // namespace OV
