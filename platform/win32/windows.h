#pragma once

// Win32 stand-in umbrella: kernel32 (with the console), advapi32, winmm, avrt, the C run-time's
// wide file functions; user32 and gdi32 over in-memory windows, resources and version records,
// ole32 memory streams; kernel streaming's user-mode requests.

#include "common/Interlocked.h"
#include "common/WinTypes.h"
#include "win32/Avrt.h"
#include "win32/CommCtrl.h"
#include "win32/Console.h"
#include "win32/Crt.h"
#include "win32/KsUser.h"
#include "win32/MMSystem.h"
#include "win32/ObjIdl.h"
#include "win32/ShellApi.h"
#include "win32/Unknwn.h"
#include "win32/WinBase.h"
#include "win32/WinDef.h"
#include "win32/WinError.h"
#include "win32/WinGdi.h"
#include "win32/WinReg.h"
#include "win32/WinResource.h"
#include "win32/WinSystem.h"
#include "win32/WinUser.h"
