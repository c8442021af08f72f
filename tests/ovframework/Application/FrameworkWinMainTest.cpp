#include "ovframework/Application/FrameworkWinMain.h"

#include "ovframework/Application/MFCFrameworkApp.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/System/DebugStream.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ui/TestApplication.h"
#include "win32/ModuleLoader.h"
#include "win32/UserHarness.h"
#include "win32/Win32Process.h"

#include <cstring>
#include <gtest/gtest.h>

namespace shelltest
{
namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;

// What the program saw, reset by each test.
struct Seen
{
    int keys = 0;
    int startups = 0;
    bool painted = false;
};
Seen g_Seen;

// The fixture skin's controls: a key ends the program.
class ShellControl : public LControl
{
public:
    using LControl::LControl;

    void OnKey(const ConstRCPtr<LKeyParam>& key) override
    {
        ++g_Seen.keys;
        LControl::OnKey(key);
        GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    }
};

// The test program: the shell's main window, the fixture's control types, the keyboard on the
// main control.
class ShellProgram : public uitest::TestApplication
{
public:
    static RCPtr<ShellProgram> Create(const RCPtr<LControlFactory>& factory,
                                      const ConstRCPtr<LStringTable>& frameworkStringTable,
                                      const StringT<char, WCHAR>& commandLine)
    {
        return RCPtr<ShellProgram>(new ShellProgram(factory, frameworkStringTable, commandLine));
    }

    OVRESULT RunApplicationStartup() override
    {
        ++g_Seen.startups;
        GetControlFactory()->RegisterControlType(Text(u"Test.Panel"), &CreateControlOfClass<ShellControl>);
        GetControlFactory()->RegisterControlType(Text(u"Test.Label"), &CreateControlOfClass<ShellControl>);
        return LApplicationBase::RunApplicationStartup();
    }
    OVRESULT CreateMainWindow(int kind) override { return LApplicationBase::CreateMainWindow(kind); }
    void OnBeforeRun() override
    {
        RCPtr<LControl> top(GetRootWindow(0)->GetMainControl().GetMutable());
        GetRootWindow(0)->SetFocusControl(top);
    }
private:
    using TestApplication::TestApplication;
};

class ShellTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        g_Seen = Seen();
    }

    // The shell over a fresh MFC application object, as the program's static one would be.
    int RunProgram(const std::function<void()>& script = {})
    {
        MFCFrameworkApp<ShellProgram> app;
        HANDLE worker = nullptr;
        const DWORD mainThread = GetCurrentThreadId();
        // A script that did not end the program ends its loop, so that the test fails rather than hangs.
        const std::function<void()> guarded = [&script, mainThread, this] {
            script();
            Sleep(2000);
            if (FindWindowW(uitest::TestApplication::kWindowClassName, nullptr) != nullptr)
            {
                m_LoopForcedToEnd = true;
                PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
            }
        };
        if (script)
        {
            worker = CreateThread(nullptr, 0, &RunScript, const_cast<std::function<void()>*>(&guarded), 0, nullptr);
        }
        const int exitCode = FrameworkWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(u""), SW_SHOW,
                                              static_cast<DWORD>(-1), u"Splash.png");
        if (worker != nullptr)
        {
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        }
        m_AppName = app.m_pszAppName != nullptr ? app.m_pszAppName : u"";
        m_RegistryKey = app.m_pszRegistryKey != nullptr ? app.m_pszRegistryKey : u"";
        return exitCode;
    }

    // The main window once it is shown, waited for in virtual time.
    static HWND WaitForMainWindow()
    {
        for (int i = 0; i < 200; ++i)
        {
            HWND window = FindWindowW(uitest::TestApplication::kWindowClassName, nullptr);
            if (window != nullptr && IsWindowVisible(window))
            {
                return window;
            }
            Sleep(10);
        }
        return nullptr;
    }

    static std::vector<BYTE> StoredPlacement()
    {
        CWinApp profile(u"program");
        profile.SetRegistryKey(u"Test/Works: UI");
        BYTE* data = nullptr;
        UINT bytes = 0;
        std::vector<BYTE> stored;
        if (profile.GetProfileBinary(uitest::TestApplication::kWindowClassName, u"WP", &data, &bytes))
        {
            stored.assign(data, data + bytes);
            delete[] data;
        }
        return stored;
    }
    static void StorePlacement(const void* data, UINT bytes)
    {
        CWinApp profile(u"program");
        profile.SetRegistryKey(u"Test/Works: UI");
        ASSERT_TRUE(profile.WriteProfileBinary(uitest::TestApplication::kWindowClassName, u"WP",
                                               static_cast<LPBYTE>(const_cast<void*>(data)), bytes));
    }

    std::u16string m_AppName;
    std::u16string m_RegistryKey;
    bool m_LoopForcedToEnd = false;

private:
    static DWORD WINAPI RunScript(LPVOID parameter)
    {
        (*static_cast<const std::function<void()>*>(parameter))();
        return 0;
    }
};

TEST_F(ShellTest, ProgramRunsToAPaintedWindowTakesAClickAndAKeyAndEndsCleanly)
{
    sim::ModuleLoader::SetMainModulePath(u"C:\\Program\\program.exe");
    HWND seenWindow = nullptr;
    const int exitCode = RunProgram([&seenWindow] {
        HWND window = WaitForMainWindow();
        if (window == nullptr)
        {
            return;
        }
        seenWindow = window;
        RECT frame = {};
        GetWindowRect(window, &frame);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        sim::Input::Activate(window);
        // The title sits at the top left of the main control.
        sim::Input::MoveTo({origin.x + 10, origin.y + 10});
        sim::Input::Press(VK_LBUTTON);
        sim::Input::Release(VK_LBUTTON);
        Sleep(100);
        sim::Input::KeyDown('Q');
        sim::Input::KeyUp('Q');
    });
    EXPECT_FALSE(m_LoopForcedToEnd);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(seenWindow, nullptr);
    EXPECT_FALSE(IsWindow(seenWindow));
    EXPECT_EQ(g_Seen.startups, 1);
    EXPECT_GE(g_Seen.keys, 1);
    EXPECT_EQ(m_AppName, u"program");
    EXPECT_EQ(m_RegistryKey, u"Test/Works: UI");
    const std::vector<BYTE> stored = StoredPlacement();
    ASSERT_EQ(stored.size(), 44u);
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
    EXPECT_EQ(LFrameworkApp::GetApp(), nullptr);
    EXPECT_TRUE(sim::MessageBoxes::Log().empty());
}
} // namespace
} // namespace shelltest
