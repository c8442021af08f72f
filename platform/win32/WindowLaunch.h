#pragma once

// Recorded stand-ins for the few windowing and shell calls that raise or start the control panel:
// FindWindowA finds only windows a test has scripted, ShowWindow and SetForegroundWindow are
// recorded, and ShellExecuteA records the program it would start (failing for a file that is not
// on the machine's drives). The windowing stand-in replaces this file.

#include "common/WinTypes.h"
#include "win32/WinDef.h"

#include <string>
#include <vector>

struct HWND__;
using HWND = HWND__*;

#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SE_ERR_FNF 2

extern "C"
{

    // A top-level window of this class; the window name must be null.
    HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);
    BOOL WINAPI ShowWindow(HWND window, int command);
    BOOL WINAPI SetForegroundWindow(HWND window);
    // Above 32 when the program file exists; only "open" with no parameters is supported.
    HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                   LPCSTR directory, int show);

} // extern "C"

namespace sim
{

struct WindowLaunch
{
    // A top-level window of this class exists from now on.
    static HWND AddWindow(const std::string& className);
    // Every call so far, as "ShowWindow 5", "SetForegroundWindow", "ShellExecuteA C:\...\x.exe 1".
    static std::vector<std::string> Calls();
    // Forgets the windows and the calls.
    static void Reset();
};

} // namespace sim
