#include "ovframework/notification/NotificationID.h"

namespace OV
{
namespace
{
// Set up during static initialization and never destroyed: notifications may still be
// released by other static objects' destructors at exit.
Mutex& IdLock()
{
    static Mutex* lock = new Mutex;
    return *lock;
}

[[maybe_unused]] Mutex& g_IdLockAtStart = IdLock();
} // namespace

Mutex& NotificationIdLock()
{
    return IdLock();
}

NotificationIdTable& GetNotificationIDTable()
{
    // Entries are StringT references to heap buffers: growing the table moves the references,
    // never the characters.
    static NotificationIdTable* table = new NotificationIdTable;
    return *table;
}

namespace
{
// Under the id lock.
const WCHAR* FindLocked(const NotificationIdTable& table, const WCHAR* text)
{
    int count = table.GetCount();
    for (int i = count - 1; i >= 0; --i)
    {
        if (table.ElementAt(static_cast<unsigned>(i)).GetString() == text)
        {
            return text;
        }
    }
    StringT<WCHAR, char> copy(text);
    for (int i = 0; i < count; ++i)
    {
        const StringT<WCHAR, char>& entry = table.ElementAt(static_cast<unsigned>(i));
        if (entry == copy)
        {
            return entry.GetString();
        }
    }
    return nullptr;
}
} // namespace

const WCHAR* FindNotificationID(const WCHAR* text)
{
    if (text == nullptr || text[0] == 0)
    {
        return nullptr;
    }
    MutexLock lock(NotificationIdLock());
    return FindLocked(GetNotificationIDTable(), text);
}

const WCHAR* InternNotificationID(const WCHAR* text)
{
    if (text == nullptr || text[0] == 0)
    {
        return nullptr;
    }
    MutexLock lock(NotificationIdLock());
    NotificationIdTable& table = GetNotificationIDTable();
    if (const WCHAR* found = FindLocked(table, text))
    {
        return found;
    }
    int count = table.GetCount();
    table.PushBack(StringT<WCHAR, char>(text));
    return table.ElementAt(static_cast<unsigned>(count)).GetString();
}

StringT<WCHAR, char> GetNotificationIDText(const WCHAR* id)
{
    if (id == nullptr)
    {
        return StringT<WCHAR, char>();
    }
    MutexLock lock(NotificationIdLock());
    NotificationIdTable& table = GetNotificationIDTable();
    int index = table.FindByBuffer(id);
    return index >= 0 ? table.ElementAt(static_cast<unsigned>(index)) : StringT<WCHAR, char>();
}
} // namespace OV
