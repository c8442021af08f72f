#pragma once

// Records and handle types shared by the Win32 stand-in's headers.

#include "common/WinTypes.h"

#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
// Windows declares it returning INT_PTR; void() is the one function type compilers let callers cast
// to the export's real type without a warning.
using FARPROC = void (*)();
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using LPLONG = LONG*;
using LPHANDLE = HANDLE*;

struct SECURITY_ATTRIBUTES
{
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

#ifndef MAX_PATH
#define MAX_PATH 260
#endif
