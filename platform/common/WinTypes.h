/*
 * Gives Linux builds the Windows scalar, string, handle and GUID types in the sizes that Windows
 * code counts on. The _PTR integers come from intptr_t and uintptr_t, so they are wide enough to
 * carry a pointer or handle. The static_asserts stop the build if GUID or LARGE_INTEGER changes
 * size.
 */
#pragma once

// Fixed-width Windows base types shared by the kernel and user-mode stand-ins. Linux's
// `long` is 64-bit, so LONG/ULONG/DWORD are pinned to 32 bits, and WCHAR is a 16-bit unit.

#include <cstddef>
#include <cstdint>

using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;

using CHAR = char;
using UCHAR = unsigned char;
using BYTE = std::uint8_t;
using BOOLEAN = std::uint8_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using CCHAR = char;

using WCHAR = char16_t;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using LPWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPCWSTR = const WCHAR*;
using PSTR = char*;
using LPSTR = char*;
using PCSTR = const char*;
using LPCSTR = const char*;

using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PULONG = ULONG*;
using PLONG = LONG*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PBOOLEAN = BOOLEAN*;

using NTSTATUS = std::int32_t;
using HRESULT = std::int32_t;

using HANDLE = void*;
using PHANDLE = HANDLE*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Goes through the pointer-wide LONG_PTR so that all bits of the handle are set. The value is not
// null, so a null test does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// Both views share the same eight bytes. On a little-endian machine LowPart is the low half: a
// QuadPart of 0x100000002 reads as HighPart 1 and LowPart 2.
union LARGE_INTEGER {
    struct
    {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
    struct
    {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
};

struct GUID
{
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

// Data4 is an array member, not a pointer, so its sizeof covers all 8 bytes in the comparison.
inline bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           __builtin_memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

static_assert(sizeof(GUID) == 16);
static_assert(sizeof(LARGE_INTEGER) == 8);

#define FIELD_OFFSET(type, field) (static_cast<LONG>(offsetof(type, field)))
#define UNREFERENCED_PARAMETER(p) ((void)(p))
