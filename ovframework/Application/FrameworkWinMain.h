#pragma once

// The framework's main function: runs the current MFC application, which must be an
// MFCFrameworkApp. A locale id of (DWORD)-1 stands for the user's default. Answers the process
// exit code: 0, or 1 when running the application raised an error (reported in a message box).

#include "win32/windows.h"

namespace OV
{
int FrameworkWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand,
                     DWORD localeId, const WCHAR* splashImageName);
} // namespace OV
