#pragma once

// The control panel's process entry: the framework's main function with the user's default
// locale and the splash image "Splash.png". The process's MFC application object
// (OV::MFCFrameworkApp<OV::LApplication>) must exist before it is called.

#include "win32/windows.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand);
