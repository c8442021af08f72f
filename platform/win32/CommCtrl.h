#pragma once

// comctl32 stand-in: the progress bar class, painted into its surface.

#include "win32/WinUser.h"

#define PROGRESS_CLASSW u"msctls_progress32"
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define CLR_DEFAULT 0xFF000000L

extern "C"
{

    void WINAPI InitCommonControls();

} // extern "C"
