/*
 * Declares the registry handle types, the predefined root keys and the advapi32 functions that act
 * on them. A caller starts from a root, opens or creates a key below it with the rights it will
 * need, reads, writes or enumerates through that handle, and closes it at the end. Functions
 * return their status directly as an LSTATUS.
 */
#pragma once

// advapi32 registry stand-in over the machine's hive. A key opened without a view flag sees the
// view of the process's word size (see sim::Win32Process), so a 32-bit process reads HKLM\Software
// through Wow6432Node as on Windows.

#include "common/RegistryDefs.h"
#include "common/WinTypes.h"
#include "win32/WinDef.h"
#include "win32/WinError.h"

// Never defined: it gives HKEY a pointer type of its own, so other handle types do not convert to
// it silently.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

extern "C"
{

    LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
    LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
    LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                   REGSAM desired, SECURITY_ATTRIBUTES* security, PHKEY result,
                                   LPDWORD disposition);
    LSTATUS WINAPI RegCloseKey(HKEY key);
    // Call with null data to learn the size, then again with a buffer of that many bytes.
    LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD bytes);
    LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD bytes);
    LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD bytes);
    LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD bytes);
    LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
    LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved,
                                    LPDWORD subKeys, LPDWORD maxSubKeyChars, LPDWORD maxClassChars,
                                    LPDWORD values, LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                                    LPDWORD securityDescriptorBytes, PFILETIME lastWriteTime);
    // Count index up from 0 until the status is ERROR_NO_MORE_ITEMS, and reset nameChars to the
    // full capacity before each call, because success overwrites it with the name's length.
    LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                                 LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWriteTime);

} // extern "C"
