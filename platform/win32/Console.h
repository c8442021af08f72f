#pragma once

// Console stand-in: one console per process whose screen buffer keeps at most its height in lines
// (older lines scroll away); what is written is also echoed to the host's standard error. The
// console's handles are usable only with the console functions and, through _open_osfhandle and
// _fdopen, as C streams that write to the console.

#include "common/WinTypes.h"
#include "win32/WinDef.h"

#include <cstdint>
#include <cstdio>
#include <string>

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

struct COORD
{
    SHORT X;
    SHORT Y;
};

struct SMALL_RECT
{
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO
{
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};
using PCONSOLE_SCREEN_BUFFER_INFO = CONSOLE_SCREEN_BUFFER_INFO*;

extern "C"
{
    // A second console for the process is refused with ERROR_ACCESS_DENIED.
    BOOL WINAPI AllocConsole();
    BOOL WINAPI FreeConsole();
    HANDLE WINAPI GetStdHandle(DWORD stdHandle);
    BOOL WINAPI SetStdHandle(DWORD stdHandle, HANDLE handle);
    BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
    // Shrinking the height drops the oldest lines.
    BOOL WINAPI SetConsoleScreenBufferSize(HANDLE console, COORD size);
    BOOL WINAPI WriteConsoleA(HANDLE console, const void* text, DWORD count, LPDWORD written,
                              LPVOID reserved);
    BOOL WINAPI WriteConsoleW(HANDLE console, const void* text, DWORD count, LPDWORD written,
                              LPVOID reserved);
}

// Only the console's output and error handles can become descriptors here; other handles fail
// with EBADF.
int _open_osfhandle(std::intptr_t handle, int flags);
// A descriptor from _open_osfhandle as an unbuffered-capable C stream; mode "w" or "a".
FILE* _fdopen(int descriptor, const char* mode);

namespace sim
{
// The screen buffer's lines joined by "\n" (UTF-8); empty without a console.
std::string ConsoleText();
} // namespace sim
