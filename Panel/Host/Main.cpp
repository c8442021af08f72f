// "Pexlo Q6M" on the simulated machine: boots it in real time, installs the product (drivers'
// key, uninstall record, Paramlink), loads the kernel driver with the Q6M plugged in, makes this
// process the installed 32-bit program and runs its process entry. With DISPLAY set the window
// is mirrored to the X server. "--tour FOLDER" plays the scripted tour (Tour.h) alongside and
// exits 1 when a step fails; "--first-frame" prints the CPU time until the first frame that shows
// the device's values and ends the program; every other argument goes to the program's command
// line.

#include "Panel/Application.h"
#include "Panel/Host/Tour.h"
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

#include <chrono>
#include <ctime>
#include <iostream>
#include <string>

namespace
{
constexpr const char16_t* kProgramPath = u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Pexlo Q6M.exe";

struct TourRun
{
    pexlo::Tour* tour = nullptr;
    bool firstFrame = false;
    std::chrono::steady_clock::time_point started;
    bool passed = false;
};

DWORD WINAPI PlayTour(LPVOID parameter)
{
    auto* run = static_cast<TourRun*>(parameter);
    run->passed = run->firstFrame ? run->tour->ReportFirstFrame(run->started) : run->tour->Play();
    return 0;
}

double ProcessCpuMs()
{
    timespec cpu = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
}

int RunProgram(std::u16string arguments)
{
    return wWinMain(GetModuleHandleW(nullptr), nullptr, arguments.data(), SW_SHOWNORMAL);
}
} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    std::u16string arguments;
    std::string tourFolder;
    bool firstFrame = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--tour" && i + 1 < argc)
        {
            tourFolder = argv[++i];
            continue;
        }
        if (std::string(argv[i]) == "--first-frame")
        {
            firstFrame = true;
            continue;
        }
        arguments += (arguments.empty() ? u"" : u" ") + sim::Utf8ToUtf16(argv[i]);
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
        if (tourFolder.empty() && !firstFrame)
        {
            OV::MFCFrameworkApp<OV::LApplication> application;
            exitCode = RunProgram(arguments);
        }
        else
        {
            pexlo::Tour tour(rig, tourFolder);
            TourRun run{&tour, firstFrame, started};
            if (firstFrame)
            {
                std::cout << "program entry: " << ProcessCpuMs()
                          << " ms CPU since the process started (machine, install, driver and device)"
                          << std::endl;
            }
            OV::MFCFrameworkApp<pexlo::TourApplication> application;
            HANDLE player = CreateThread(nullptr, 0, &PlayTour, &run, 0, nullptr);
            exitCode = RunProgram(arguments);
            WaitForSingleObject(player, INFINITE);
            CloseHandle(player);
            exitCode = exitCode == 0 && run.passed ? 0 : 1;
        }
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
