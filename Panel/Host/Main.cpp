// "Pexlo Q6M" on the simulated machine: boots it in real time, installs the product (drivers'
// key, uninstall record, Paramlink), loads the kernel driver with the Q6M plugged in, makes this
// process the installed 32-bit program and runs its process entry. With DISPLAY set the window
// is mirrored to the X server.

#include "Panel/Application.h"
#include "Panel/WinMain.h"
#include "machine/Machine.h"
#include "ovframework/Application/MFCFrameworkApp.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "win32/DebugOutput.h"
#include "win32/ModuleLoader.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"
#include "win32/Win32Process.h"

#include <iostream>
#include <string>

namespace
{
constexpr const char16_t* kProgramPath = u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Pexlo Q6M.exe";
}

int main(int argc, char** argv)
{
    std::u16string arguments;
    for (int i = 1; i < argc; ++i)
    {
        arguments += (i > 1 ? u" " : u"") + sim::Utf8ToUtf16(argv[i]);
    }
    // What the program says to a debugger goes to the terminal.
    sim::DebugOutput::SetEcho(true);
    sim::MachineConfig config;
    config.RealTime = true;
    sim::Machine::Boot(config);
    int exitCode = 0;
    {
        sim::ProductInstall().Apply();
        sim::DriverRig rig;
        sim::ModuleLoader::SetMainModulePath(kProgramPath);
        sim::Win32Process::Current().SetWordSizeBits(32);
        sim::DisplaySettings::Current().commandLine =
            u"\"" + std::u16string(kProgramPath) + u"\"" + (arguments.empty() ? u"" : u" " + arguments);
        OV::MFCFrameworkApp<OV::LApplication> application;
        exitCode = wWinMain(GetModuleHandleW(nullptr), nullptr, arguments.data(), SW_SHOWNORMAL);
        rig.Unload();
        for (const sim::MessageBoxCall& box : sim::MessageBoxes::Log())
        {
            std::cerr << "message box: " << sim::Utf16ToUtf8(box.caption) << ": "
                      << sim::Utf16ToUtf8(box.text) << "\n";
        }
    }
    sim::Machine::Shutdown();
    return exitCode;
}
