#pragma once

// shell32 stand-in: starting a program file. Nothing runs: the call is logged
// (sim::ShellExecuteLog) and answers as Windows would for a file that is, or is not, on the
// machine's drives.

#include "win32/WinUser.h"

#define SE_ERR_FNF 2

extern "C"
{

    // Above 32 when the file exists (only "open", or no operation, is supported), else SE_ERR_FNF.
    HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                   int show);
    HINSTANCE WINAPI ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                   LPCWSTR directory, int show);

} // extern "C"
