/*
 * Forwards the Windows entry arguments unchanged to the framework, whose return value becomes the
 * process exit code.
 */
#include "Panel/WinMain.h"

#include "ovframework/Application/FrameworkWinMain.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand)
{
    return OV::FrameworkWinMain(instance, previousInstance, commandLine, showCommand, static_cast<DWORD>(-1),
                                u"Splash.png");
}
