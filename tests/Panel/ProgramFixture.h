#pragma once

// Fixture of the tests that run the whole control panel from its process entry on the simulated
// machine in virtual time: the program's MFC application object over a test subclass of the
// application, which fills in control types the framework does not offer yet, records what the
// views show after each idle pass and runs the test's actions on the user-interface thread (the
// thread that drives the machine). A script on a machine thread waits for what it expects.

#include "Panel/Application.h"
#include "Panel/UI/Common/MainControl.h"
#include "Panel/WinMain.h"
#include "ovframework/Application/MFCFrameworkApp.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/Panel.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/support/MachineFixture.h"
#include "win32/ModuleLoader.h"
#include "win32/UserHarness.h"
#include "win32/Win32Process.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace paneltest
{
using Text = OV::StringT<WCHAR, char>;

// What the user-interface thread saw and what it is asked to do; shared with the script.
struct ProgramState
{
    std::mutex lock;
    std::map<std::string, std::string> texts;
    std::vector<std::function<void()>> actions;
    int startups = 0;
    int skin = -1;
    int rendererType = -1;
    bool hasEngine = false;

    void Reset()
    {
        std::lock_guard guard(lock);
        texts.clear();
        actions.clear();
        startups = 0;
        skin = -1;
        rendererType = -1;
        hasEngine = false;
    }
};
ProgramState& Program();

class ProgramUnderTest : public OV::LApplication
{
public:
    static OV::RCPtr<ProgramUnderTest> Create(const OV::RCPtr<OV::LControlFactory>& factory,
                                              const OV::ConstRCPtr<OV::LStringTable>& frameworkStringTable,
                                              const OV::StringT<char, WCHAR>& commandLine)
    {
        return OV::RCPtr<ProgramUnderTest>(new ProgramUnderTest(factory, frameworkStringTable, commandLine));
    }

    OV::OVRESULT RunApplicationStartup() override;
    bool OnIdle(bool firstPass) override;

private:
    using OV::LApplication::LApplication;
};

class ProgramFixture : public sim::MachineFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The program from its process entry until it ends, with script on a machine thread; a script
    // that leaves the program running ends its loop after two seconds (m_LoopForcedToEnd).
    int RunProgram(const std::function<void()>& script = {})
    {
        return RunProgramOf<ProgramUnderTest>(script);
    }
    template <class Application> int RunProgramOf(const std::function<void()>& script)
    {
        OV::MFCFrameworkApp<Application> application;
        return RunEntry(script);
    }

    // Waits (virtual time, at most ms) until the text of the named control is expected.
    static bool WaitForText(const std::string& control, const std::string& expected, int ms = 5000);
    static std::string TextOf(const std::string& control);
    // Runs action on the user-interface thread at its next idle pass and waits for it.
    static void OnUiThread(const std::function<void()>& action);
    static HWND WaitForMainWindow();

    bool m_LoopForcedToEnd = false;

private:
    // The process entry over the MFC application object that exists.
    int RunEntry(const std::function<void()>& script);
};
} // namespace paneltest
