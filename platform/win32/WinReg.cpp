/*
 * Carries out the advapi32 registry calls against a simulated registry. The exported functions
 * turn their names into UTF-16 and pass through shared helpers, which resolve the HKEY to a
 * registry key plus the access it was opened for, check that access where a right is needed, call
 * the current process's hive and translate its result into a Win32 status. Opening or creating a
 * key wraps it in an object of the machine's object manager, so its handle has to go back through
 * RegCloseKey. The predefined roots are recognised by value and have no such object. The 32-bit or
 * 64-bit view is settled at open or create time.
 */
#include "win32/WinReg.h"

#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "win32/TextConvert.h"
#include "win32/Win32Process.h"

#include <cstring>

namespace
{

using sim::RegistryKeyPtr;
using sim::RegistryResult;
using sim::RegistryView;

// The body behind a key handle. The access mask holds no WOW64 view bits: both places that fill it
// strip them, because the view has already been applied when the key was looked up.
struct OpenKey
{
    RegistryKeyPtr key;
    REGSAM access = 0;
};

// Open keys are objects of the machine's object manager, so HKEYs are handles like any other.
sim::ObjectType g_KeyObjectType = {"Key", nullptr, nullptr};

sim::ObjectManager& Objects()
{
    return sim::Machine::Current().GetObjects();
}

// Moves the entry into a new key object and returns a handle to it. The handle is inserted with
// the access stored in the entry.
HKEY AddKey(OpenKey entry)
{
    auto* body = Objects().Create<OpenKey>(g_KeyObjectType, std::move(entry));
    HANDLE handle = Objects().Insert(body, body->access, false);
    // Drops the reference this function holds from creating the object; from here on the handle
    // keeps it alive.
    Objects().Dereference(body);
    return reinterpret_cast<HKEY>(handle);
}

// Copies out the entry behind a handle. The type argument makes a handle to another kind of object
// fail here, which Resolve reports as ERROR_INVALID_HANDLE.
bool FindKey(HKEY key, OpenKey& entry)
{
    void* body = nullptr;
    if (Objects().Reference(reinterpret_cast<HANDLE>(key), 0, &g_KeyObjectType, true, &body) !=
        sim::ObResult::Ok)
    {
        return false;
    }
    // Copy while the reference is held: the caller's entry then no longer depends on the handle
    // staying open.
    entry = *static_cast<OpenKey*>(body);
    Objects().Dereference(body);
    return true;
}

bool CloseKey(HKEY key)
{
    void* body = nullptr;
    // This lookup serves as a type check, so that RegCloseKey cannot close a handle to some other
    // kind of object.
    if (Objects().Reference(reinterpret_cast<HANDLE>(key), 0, &g_KeyObjectType, true, &body) !=
        sim::ObResult::Ok)
    {
        return false;
    }
    Objects().Dereference(body);
    return Objects().Close(reinterpret_cast<HANDLE>(key), true) == sim::ObResult::Ok;
}

sim::Registry& Hive()
{
    return sim::Win32Process::Current().Hive();
}

// Maps the hive's results to Win32 codes. A key that still has subkeys reports
// ERROR_ACCESS_DENIED; InvalidArgument and any value without a case end at the final return.
LSTATUS ToStatus(RegistryResult result)
{
    switch (result)
    {
    case RegistryResult::Ok:
        return ERROR_SUCCESS;
    case RegistryResult::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case RegistryResult::NoMoreItems:
        return ERROR_NO_MORE_ITEMS;
    case RegistryResult::KeyDeleted:
        return ERROR_KEY_DELETED;
    case RegistryResult::HasSubKeys:
        return ERROR_ACCESS_DENIED;
    case RegistryResult::InvalidArgument:
        break;
    }
    return ERROR_INVALID_PARAMETER;
}

// A predefined root or an open key, with the access it was opened for.
LSTATUS Resolve(HKEY key, OpenKey& entry)
{
    sim::Registry& hive = Hive();
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    // Full access holds for the predefined roots. For an open key, FindKey replaces the whole
    // entry, including this mask.
    entry.access = KEY_ALL_ACCESS;
    switch (value)
    {
    case 0x80000000u:
        // The classes root is a path below the machine root, opened anew on each use and in the
        // native view whatever the process's word size. Unlike the other roots it can therefore
        // fail.
        return ToStatus(hive.Open(hive.Machine(), u"SOFTWARE\\Classes", RegistryView::Native, entry.key));
    case 0x80000001u:
        entry.key = hive.CurrentUser();
        return ERROR_SUCCESS;
    case 0x80000002u:
        entry.key = hive.Machine();
        return ERROR_SUCCESS;
    case 0x80000003u:
        entry.key = hive.Users();
        return ERROR_SUCCESS;
    default:
        return FindKey(key, entry) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
}

// Picks the registry view from the two WOW64 flags. Both together contradict each other and are
// refused; with neither, the process's own view applies.
LSTATUS ViewFor(REGSAM desired, RegistryView& view)
{
    const REGSAM flags = desired & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (flags == (KEY_WOW64_32KEY | KEY_WOW64_64KEY))
    {
        return ERROR_INVALID_PARAMETER;
    }
    view = flags == KEY_WOW64_32KEY   ? RegistryView::Wow32
           : flags == KEY_WOW64_64KEY ? RegistryView::Native
                                      : sim::Win32Process::Current().OwnRegistryView();
    return ERROR_SUCCESS;
}

LSTATUS ResolveFor(HKEY key, REGSAM needed, OpenKey& entry)
{
    const LSTATUS status = Resolve(key, entry);
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    // Every needed bit must be present. A key opened with just KEY_SET_VALUE (2) and asked for
    // KEY_QUERY_VALUE (1) gives 2 & 1 = 0, so the call is denied.
    return (entry.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string Wide(LPCSTR text)
{
    return text == nullptr ? std::u16string() : sim::Utf8ToUtf16(text);
}

// Does not copy the text, so the caller's string must stay valid while the view is used. Null
// becomes an empty name, as in Wide.
std::u16string_view View(LPCWSTR text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, sim::Utf16Length(text));
}

// Copies a value's bytes out the way RegQueryValueEx does: a null buffer probes the size; a short
// buffer answers ERROR_MORE_DATA with the size needed.
LSTATUS CopyOut(const void* source, std::size_t size, LPBYTE data, LPDWORD bytes)
{
    if (bytes == nullptr)
    {
        return ERROR_SUCCESS;
    }
    // Keep the caller's capacity before the next line overwrites it with the real size.
    const DWORD available = *bytes;
    *bytes = static_cast<DWORD>(size);
    if (data == nullptr)
    {
        return ERROR_SUCCESS;
    }
    // With 10 bytes stored and room for 4, the caller gets ERROR_MORE_DATA and a count of 10, and
    // the buffer is left untouched.
    if (available < size)
    {
        return ERROR_MORE_DATA;
    }
    if (size != 0)
    {
        std::memcpy(data, source, size);
    }
    return ERROR_SUCCESS;
}

// Common path of both query functions. With narrow set, text values are converted to UTF-8 first,
// so the sizes reported are those of the converted text, not of the stored bytes.
LSTATUS QueryValue(HKEY key, std::u16string_view name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD bytes, bool narrow)
{
    // A buffer without a count is refused here, which is why CopyOut may treat a null count as
    // nothing to copy.
    if (reserved != nullptr || (data != nullptr && bytes == nullptr))
    {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey entry;
    LSTATUS status = ResolveFor(key, KEY_QUERY_VALUE, entry);
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    sim::RegistryValue value;
    status = ToStatus(Hive().GetValue(entry.key, name, value));
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    // Written before the copy, so the type is known even when the buffer turns out too short.
    if (type != nullptr)
    {
        *type = value.type;
    }
    if (narrow && IsText(value.type))
    {
        // Whole UTF-16 units only; a NUL is converted only when one was stored.
        std::u16string units(value.data.size() / 2, u'\0');
        // Copies as many bytes as fit whole units: 7 stored bytes give 3 units, 6 bytes are copied
        // and the odd one is dropped.
        std::memcpy(units.data(), value.data.data(), units.size() * 2);
        const std::string text = sim::Utf16ToUtf8(units);
        return CopyOut(text.data(), text.size(), data, bytes);
    }
    return CopyOut(value.data.data(), value.data.size(), data, bytes);
}

LSTATUS SetValue(HKEY key, std::u16string_view name, DWORD reserved, DWORD type, const void* data,
                 std::size_t bytes)
{
    // Null data is accepted with a zero length, which stores an empty value.
    if (reserved != 0 || (data == nullptr && bytes != 0))
    {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey entry;
    const LSTATUS status = ResolveFor(key, KEY_SET_VALUE, entry);
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    return ToStatus(Hive().SetValue(entry.key, name, type, data, bytes));
}

// Shared by open and create: the view the caller asked for and the key it starts from.
LSTATUS PrepareOpen(HKEY key, REGSAM desired, RegistryView& view, OpenKey& base)
{
    // The flags are checked before the handle, so contradictory view flags are reported even if
    // the key is invalid too.
    const LSTATUS status = ViewFor(desired, view);
    return status == ERROR_SUCCESS ? Resolve(key, base) : status;
}

LSTATUS OpenKeyImpl(HKEY key, std::u16string_view subKey, REGSAM desired, PHKEY result)
{
    if (result == nullptr)
    {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    RegistryView view;
    OpenKey base;
    LSTATUS status = PrepareOpen(key, desired, view, base);
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    OpenKey opened;
    // The view bits choose where to look and are not rights, so they are kept out of the mask that
    // ResolveFor tests later.
    opened.access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    status = ToStatus(Hive().Open(base.key, subKey, view, opened.key));
    // A handle is made on success alone; otherwise the caller's result stays null, as set at the
    // start.
    if (status == ERROR_SUCCESS)
    {
        *result = AddKey(std::move(opened));
    }
    return status;
}

} // namespace

extern "C"
{

    // The options argument is unnamed because it is ignored. A null subKey counts as an empty
    // path.
    LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result)
    {
        return OpenKeyImpl(key, View(subKey), desired, result);
    }

    LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result)
    {
        // The converted string is a temporary that lives until the call returns, long enough for
        // the view taken of it.
        return OpenKeyImpl(key, Wide(subKey), desired, result);
    }

    LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD, REGSAM desired,
                                   SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
    {
        // Stricter than opening: a null subKey is an error here. The class, options and security
        // arguments are ignored.
        if (result == nullptr || reserved != 0 || subKey == nullptr)
        {
            return ERROR_INVALID_PARAMETER;
        }
        *result = nullptr;
        RegistryView view;
        OpenKey base;
        LSTATUS status = PrepareOpen(key, desired, view, base);
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
        OpenKey opened;
        opened.access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
        bool created = false;
        status = ToStatus(Hive().Create(base.key, View(subKey), view, true, opened.key, &created));
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
        if (disposition != nullptr)
        {
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        *result = AddKey(std::move(opened));
        return ERROR_SUCCESS;
    }

    LSTATUS WINAPI RegCloseKey(HKEY key)
    {
        const auto value = reinterpret_cast<ULONG_PTR>(key);
        // The predefined roots own no handle, so closing one succeeds and it stays usable.
        if (value >= 0x80000000u && value <= 0x80000003u)
        {
            return ERROR_SUCCESS;
        }
        return CloseKey(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

    LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD bytes)
    {
        return QueryValue(key, View(valueName), reserved, type, data, bytes, false);
    }

    LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD bytes)
    {
        return QueryValue(key, Wide(valueName), reserved, type, data, bytes, true);
    }

    LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD bytes)
    {
        return SetValue(key, View(valueName), reserved, type, data, bytes);
    }

    LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD bytes)
    {
        // Text arrives as UTF-8 and is stored as UTF-16; other types keep their bytes. Null data
        // skips the conversion and leaves the length check to SetValue.
        if (IsText(type) && data != nullptr)
        {
            const std::u16string units =
                sim::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), bytes));
            // The length is recomputed in bytes of UTF-16: "ab" with its NUL comes in as 3 bytes,
            // becomes 3 units and is stored as 6 bytes.
            return SetValue(key, Wide(valueName), reserved, type, units.data(), units.size() * 2);
        }
        return SetValue(key, Wide(valueName), reserved, type, data, bytes);
    }

    LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName)
    {
        OpenKey entry;
        const LSTATUS status = ResolveFor(key, KEY_SET_VALUE, entry);
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
        return ToStatus(Hive().DeleteValue(entry.key, View(valueName)));
    }

    LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved,
                                    LPDWORD subKeys, LPDWORD maxSubKeyChars, LPDWORD maxClassChars,
                                    LPDWORD values, LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                                    LPDWORD securityDescriptorBytes, PFILETIME lastWriteTime)
    {
        if (reserved != nullptr || (keyClass != nullptr && classChars == nullptr))
        {
            return ERROR_INVALID_PARAMETER;
        }
        OpenKey entry;
        LSTATUS status = ResolveFor(key, KEY_QUERY_VALUE, entry);
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
        sim::RegistryKeyInfo info;
        status = ToStatus(Hive().QueryInfo(entry.key, info));
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
        // Keys carry no class text.
        if (keyClass != nullptr && *classChars > 0)
        {
            keyClass[0] = 0;
        }
        // Pairs each optional output with its value so that one loop can do the null checks. Class
        // and security descriptor sizes are reported as 0.
        const std::pair<LPDWORD, DWORD> outputs[] = {
            {classChars, 0},
            {subKeys, info.subKeys},
            {maxSubKeyChars, info.maxSubKeyChars},
            {maxClassChars, 0},
            {values, info.values},
            {maxValueNameChars, info.maxValueNameChars},
            {maxValueBytes, info.maxValueBytes},
            {securityDescriptorBytes, 0},
        };
        for (const auto& [target, value] : outputs)
        {
            if (target != nullptr)
            {
                *target = value;
            }
        }
        if (lastWriteTime != nullptr)
        {
            *lastWriteTime = {};
        }
        return ERROR_SUCCESS;
    }

    LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                                 LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWriteTime)
    {
        if (name == nullptr || nameChars == nullptr || reserved != nullptr ||
            (keyClass != nullptr && classChars == nullptr))
        {
            return ERROR_INVALID_PARAMETER;
        }
        OpenKey entry;
        LSTATUS status = ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, entry);
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
        std::u16string found;
        status = ToStatus(Hive().EnumKey(entry.key, index, found));
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
        // The capacity counts characters including the NUL: "Run" needs 4, so a capacity of 3
        // gives ERROR_MORE_DATA and leaves the count unchanged.
        if (found.size() + 1 > *nameChars)
        {
            return ERROR_MORE_DATA;
        }
        // The extra unit copies the terminating NUL; the count returned below leaves it out, so
        // "Run" reports 3.
        std::memcpy(name, found.c_str(), (found.size() + 1) * sizeof(WCHAR));
        *nameChars = static_cast<DWORD>(found.size());
        if (keyClass != nullptr && *classChars > 0)
        {
            keyClass[0] = 0;
        }
        // Runs after the class buffer was terminated, since that step still needs the caller's
        // original capacity.
        if (classChars != nullptr)
        {
            *classChars = 0;
        }
        if (lastWriteTime != nullptr)
        {
            *lastWriteTime = {};
        }
        return ERROR_SUCCESS;
    }

} // extern "C"
