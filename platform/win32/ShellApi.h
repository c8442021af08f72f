#pragma once

// shell32 stand-in: special folders inside the machine's drives and a recorded ShellExecuteW (and
// its 8-bit form).

#include "win32/WinUser.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_FONTS 0x0014
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

extern "C"
{

    // C:\ProgramData, C:\Users\User\AppData\Local, C:\Users\User\Documents (made with
    // CSIDL_FLAG_CREATE) and C:\Windows\Fonts, which holds the fixture's two DejaVu Sans faces.
    HRESULT WINAPI SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
    // Recorded (sim::ShellExecuteLog); answers 33.
    HINSTANCE WINAPI ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                   LPCWSTR directory, int show);
    // The texts taken as UTF-8, then as ShellExecuteW.
    HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                   int show);

} // extern "C"
