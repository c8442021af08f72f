#pragma once

// kernel32 system information the user interface reads: locale ids, the command line, local time,
// the Windows version, system error texts and long path names. Values follow sim::DisplaySettings.

#include "win32/WinDef.h"

using LCID = DWORD;
using LANGID = WORD;

struct SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct OSVERSIONINFOW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

#define LANG_NEUTRAL 0x00
#define LANG_USER_DEFAULT 0x0400
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

extern "C"
{

    LCID WINAPI GetUserDefaultLCID();
    LANGID WINAPI GetUserDefaultLangID();
    LANGID WINAPI GetSystemDefaultLangID();
    LPWSTR WINAPI GetCommandLineW();
    // The machine's clock, the local zone being UTC.
    void WINAPI GetLocalTime(LPSYSTEMTIME time);
    // Takes OSVERSIONINFOW or OSVERSIONINFOEXW by its size field.
    BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);
    // System texts only, FORMAT_MESSAGE_ALLOCATE_BUFFER (freed with LocalFree) or a caller buffer.
    DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                                DWORD size, void* arguments);
    // The machine's files have no short names: an existing path is its own long form.
    DWORD WINAPI GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size);

} // extern "C"
