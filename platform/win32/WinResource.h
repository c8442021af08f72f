#pragma once

// Resources embedded at build time (CMake q6m_add_resources) and looked up per module, and the
// version record of a module's file (version.dll).

#include "win32/WinUser.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)

extern "C"
{

    // Names and types are ids (MAKEINTRESOURCE, or "#123") or texts compared without case.
    HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
    DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
    HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
    LPVOID WINAPI LockResource(HGLOBAL resource);

    // Size 0 (ERROR_RESOURCE_TYPE_NOT_FOUND) for a module without a version record.
    DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
    BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
    // "\VarFileInfo\Translation" (pairs of language and code page) and
    // "\StringFileInfo\llllcccc\<name>" (text; length in characters with the NUL).
    BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);

} // extern "C"

namespace sim
{

// One embedded resource; a null text means the id is used.
struct ResourceEntry
{
    const char16_t* typeName;
    WORD typeId;
    const char16_t* name;
    WORD nameId;
    const unsigned char* data;
    DWORD size;
};

// Called by the table q6m_add_resources generates, from a static initialiser of the module that
// holds it (anchor is an address inside that module).
void RegisterResources(const void* anchor, const ResourceEntry* entries, size_t count);

} // namespace sim
