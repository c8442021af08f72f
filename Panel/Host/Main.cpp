// "Pexlo Q6M" on the simulated machine: boots it in real time, installs the product (drivers'
// key, uninstall record, Paramlink), loads the kernel driver with the Q6M plugged in, makes this
// process the installed 32-bit program and runs its process entry. With DISPLAY set the window
// is mirrored to the X server. Options, in any order:
//   --tour FOLDER     plays the scripted tour (Tour.h) alongside, pictures into FOLDER; exits 1
//                     when a step fails
//   --explore FOLDER  starts without the device and plays the exploration (Tour::Explore) the same way
//   --reference DIR   the stored pictures the tour's or the exploration's steps are held against
//                     (StepPictures: DIR/<script>-skin<N>-<dpi>dpi-<renderer>, named at the start of
//                     the run; a run whose set is missing fails once); without it each step is held
//                     against its fresh picture only, which the run says. Q6M_UPDATE_GOLDEN=1 writes
//                     them instead (refused where CI is set)
//   --first-frame     prints the CPU time until the first frame that shows the device's values,
//                     with the renderer that drew it, and ends the program
//   --dpi N           the simulated screen's logical pixels per inch (160 or more: the high-DPI skin)
//   --renderer N      the program starts with the all-users setting "RendererType" stored as N,
//                     as an earlier run would leave it: 0 OpenGL, 1 GDI+ (the default), 2 Direct3D 9
//   --stream          an audio application streams through the ASIO driver in this process
//                     during the tour's "streaming" step
// Every other argument goes to the program's command line.

#include "Panel/Host/HostApplication.h"
#include "Panel/Host/Tour.h"
#include "Panel/WinMain.h"
#include "machine/Machine.h"
#include "ovframework/Application/MFCFrameworkApp.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/support/asio/AsioHost.h"
#include "win32/DebugOutput.h"
#include "win32/ModuleLoader.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"
#include "win32/Win32Process.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

// The imaging library and fontconfig stay up until the process ends (see the GDI+ stand-in): what
// fontconfig holds then is not reported by a sanitizer's leak check at exit. Neither is what Mesa
// keeps of the buffers a GL context was made current on, which destroying the context (as the
// OpenGL renderer does at exit) does not give back.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libOSMesa\nleak:libgallium\nleak:libLLVM\n";
}

namespace
{
constexpr const char16_t* kProgramPath = u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Pexlo Q6M.exe";
constexpr const char16_t* kAsioDriverPath = u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";

enum class Script
{
    None,
    Tour,
    Explore,
    FirstFrame,
};

struct TourRun
{
    pexlo::Tour* tour = nullptr;
    Script script = Script::None;
    std::chrono::steady_clock::time_point started;
    bool passed = false;
};

DWORD WINAPI PlayTour(LPVOID parameter)
{
    auto* run = static_cast<TourRun*>(parameter);
    switch (run->script)
    {
    case Script::FirstFrame:
        run->passed = run->tour->ReportFirstFrame(run->started);
        break;
    case Script::Explore:
        run->passed = run->tour->Explore();
        break;
    default:
        run->passed = run->tour->Play();
        break;
    }
    return 0;
}

// The host sequence of an audio application up to streaming, and back.
bool StartStreaming(asiohost::AsioHost& host)
{
    if (host.Load(sim::Utf16ToUtf8(kAsioDriverPath).c_str()) != S_OK || !host.Init() ||
        host.CreateAllBuffers(host.Describe().PreferredSize) != ASE_OK || host.Start() != ASE_OK)
    {
        std::cout << "       the audio application could not stream: " << host.Error() << std::endl;
        return false;
    }
    return true;
}

bool StopStreaming(asiohost::AsioHost& host)
{
    return host.Stop() == ASE_OK && host.DisposeBuffers() == ASE_OK;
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
    std::string references;
    Script script = Script::None;
    int dpi = 0;
    bool stream = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if ((argument == "--tour" || argument == "--explore") && i + 1 < argc)
        {
            script = argument == "--tour" ? Script::Tour : Script::Explore;
            tourFolder = argv[++i];
        }
        else if (argument == "--reference" && i + 1 < argc)
        {
            references = argv[++i];
        }
        else if (argument == "--first-frame")
        {
            script = Script::FirstFrame;
        }
        else if (argument == "--dpi" && i + 1 < argc)
        {
            dpi = std::atoi(argv[++i]);
            if (dpi < 24 || dpi > 960)
            {
                std::cerr << "--dpi takes the screen's logical pixels per inch, 24 to 960 (96 normal, "
                             "160 or more the high-DPI skin)\n";
                return 2;
            }
        }
        else if (argument == "--renderer" && i + 1 < argc)
        {
            const std::string kind = argv[++i];
            if (kind != "0" && kind != "1" && kind != "2")
            {
                std::cerr << "--renderer takes the stored \"RendererType\": 0 OpenGL, 1 GDI+, 2 Direct3D 9\n";
                return 2;
            }
            pexlo::HostApplication::StoreRendererType(kind[0] - '0');
        }
        else if (argument == "--stream")
        {
            stream = true;
        }
        else
        {
            arguments += (arguments.empty() ? u"" : u" ") + sim::Utf8ToUtf16(argument);
        }
    }
    // What the program says to a debugger goes to the terminal.
    sim::DebugOutput::SetEcho(true);
    sim::MachineConfig config;
    config.RealTime = true;
    sim::Machine::Boot(config);
    int exitCode = 0;
    {
        sim::ProductInstall().Apply();
        // The exploration plugs the device in after the program started.
        sim::DriverRig rig({}, script != Script::Explore);
        if (dpi != 0)
        {
            sim::DisplaySettings::Current().dpi = dpi;
        }
        // An audio application in this process shares the device library with the program: it
        // lets it go only after the program ended.
        asiohost::AsioHost host;
        if (stream)
        {
            sim::ModuleLoader::Install(kAsioDriverPath, sim::ProductInstall::BuiltModuleFile("Wavebridge"));
        }
        sim::ModuleLoader::SetMainModulePath(kProgramPath);
        sim::Win32Process::Current().SetWordSizeBits(32);
        sim::DisplaySettings::Current().commandLine =
            u"\"" + std::u16string(kProgramPath) + u"\"" + (arguments.empty() ? u"" : u" " + arguments);
        if (script == Script::None)
        {
            OV::MFCFrameworkApp<pexlo::HostApplication> application;
            exitCode = RunProgram(arguments);
        }
        else
        {
            pexlo::Tour tour(rig, tourFolder, references);
            if (stream)
            {
                tour.StreamWith([&host] { return StartStreaming(host); },
                                [&host] { return StopStreaming(host); });
            }
            TourRun run{&tour, script, started};
            if (script == Script::FirstFrame)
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
        host.Unload();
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
