/*
 * Implements the Win32 resource calls over tables registered at run time. RegisterResources files
 * a table under the load address of the shared object that contains its anchor; FindResourceW
 * reduces the module handle to such an address and searches only the tables that match. The HRSRC
 * it returns is a pointer to the matching entry, which SizeofResource and LoadResource cast back.
 * No bytes are copied, so LockResource just returns what LoadResource gave.
 */
#include "win32/ModuleLoader.h"
#include "win32/TextConvert.h"
#include "win32/WinBase.h"
#include "win32/WinResource.h"

#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Holds the registrant's pointer, not a copy, so the entries must stay in place as long as lookups
// can happen.
struct Table
{
    const void* objectBase;
    const sim::ResourceEntry* entries;
    size_t count;
};

struct Tables
{
    std::mutex lock;
    std::vector<Table> tables;
};

// Built on first use, so a registration made during static initialisation finds it ready.
Tables& State()
{
    static Tables tables;
    return tables;
}

const void* ObjectBase(const void* address)
{
    Dl_info info = {};
    return address != nullptr && ::dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// An id given as MAKEINTRESOURCE or as "#123"; 0 for a text.
WORD IdOf(LPCWSTR name, std::u16string& text)
{
    // This test must come before the text is read, since a small integer id is not a readable
    // address.
    if (IS_INTRESOURCE(name))
    {
        return static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    }
    text.assign(name, sim::Utf16Length(name));
    if (text.size() > 1 && text[0] == u'#')
    {
        ULONG value = 0;
        for (size_t i = 1; i < text.size(); ++i)
        {
            // The limit is checked after each digit, so value cannot overflow: at most 65535 * 10
            // + 9 is ever computed. "#123" runs through 1, 12 and 123, while "#70000" returns 0
            // and is then compared as text.
            if (text[i] < u'0' || text[i] > u'9' || (value = value * 10 + (text[i] - u'0')) > 0xFFFF)
            {
                return 0;
            }
        }
        return static_cast<WORD>(value);
    }
    return 0;
}

// An id matches only entries without a text, and a text only entries that have one, ignoring case.
bool Same(const char16_t* entryText, WORD entryId, LPCWSTR wanted)
{
    std::u16string text;
    const WORD id = IdOf(wanted, text);
    if (id != 0)
    {
        return entryText == nullptr && entryId == id;
    }
    return entryText != nullptr && sim::EqualsNoCase(entryText, text);
}

} // namespace

namespace sim
{

void RegisterResources(const void* anchor, const ResourceEntry* entries, size_t count)
{
    Tables& tables = State();
    std::lock_guard lock(tables.lock);
    tables.tables.push_back({ObjectBase(anchor), entries, count});
}

} // namespace sim

extern "C"
{

    HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
    {
        if (name == nullptr || type == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const void* base = ObjectBase(
            sim::ModuleLoader::HostAddress(module != nullptr ? module : GetModuleHandleW(nullptr)));
        Tables& tables = State();
        std::lock_guard lock(tables.lock);
        bool typeFound = false;
        for (const Table& table : tables.tables)
        {
            // A null base matches nothing; otherwise a module with no known address would match
            // tables whose anchor had none either.
            if (base == nullptr || table.objectBase != base)
            {
                continue;
            }
            for (size_t i = 0; i < table.count; ++i)
            {
                const sim::ResourceEntry& entry = table.entries[i];
                if (!Same(entry.typeName, entry.typeId, type))
                {
                    continue;
                }
                // Remembered across all tables of the module, so the error can tell an unknown
                // type from a known type lacking this name.
                typeFound = true;
                if (Same(entry.name, entry.nameId, name))
                {
                    return reinterpret_cast<HRSRC>(const_cast<sim::ResourceEntry*>(&entry));
                }
            }
        }
        SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }

    DWORD WINAPI SizeofResource(HMODULE, HRSRC resource)
    {
        if (resource == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        return reinterpret_cast<const sim::ResourceEntry*>(resource)->size;
    }

    HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource)
    {
        if (resource == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // The bytes live in the module for its whole life, as a loaded resource does.
        return const_cast<unsigned char*>(reinterpret_cast<const sim::ResourceEntry*>(resource)->data);
    }

    LPVOID WINAPI LockResource(HGLOBAL resource)
    {
        return resource;
    }

} // extern "C"
