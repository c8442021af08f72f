/*
 * Runs the framework's whole main function over a small test program, and checks the parsing of
 * the debug console option. RunProgram builds the MFC application object and runs the program on
 * the test's own thread, while an optional script plays the user from a worker thread. The program
 * creates its application and controls itself, so they report through the global g_Seen, and the
 * checks follow once the program has ended. Values in g_Seen that steer the program must be set
 * after SetUp, which resets them, and before RunProgram.
 */
#include "ovframework/Application/FrameworkWinMain.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/MFCFrameworkApp.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/System/DebugStream.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "ovframework/notification/NotificationID.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ui/Golden.h"
#include "tests/support/ui/OwnProcess.h"
#include "tests/support/ui/TestApplication.h"
#include "win32/ModuleLoader.h"
#include "win32/UserHarness.h"
#include "win32/Win32Process.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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
    std::vector<std::string> clicked;
    int exitCommands = 0;
    int startups = 0;
    // An input, copied when ShellProgram is constructed. A name the skin does not have makes the
    // program fail at start-up, which some tests use to end it early.
    Text mainControlName = Text(u"mainControl");
    // A key ends the program (the tests that do not script the exit key).
    bool keyEnds = true;
    DWORD localeId = 0;
};
// Global because a test has no pointer to the program's objects. The worker's script reads it too
// while the program is running.
Seen g_Seen;

// The fixture skin's controls: they count keys and clicks, and a label shows its look 2 while
// the left button holds it.
class ShellControl : public LControl
{
public:
    using LControl::LControl;

    // The changed mask tells whether the left button state moved at all, the new mask which way: a
    // press has the bit in both and selects look 2, a release only in the first and selects look
    // 0. Controls with fewer than three looks have no look 2 and are left alone.
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override
    {
        LControl::OnConditionsChanged(param);
        if (GetLookCount() > 2 && (param->GetChangedConditions() & kLeftPressed) != 0)
        {
            SelectLook((param->GetNewConditions() & kLeftPressed) != 0 ? 2 : 0, true);
        }
    }

    void OnKey(const ConstRCPtr<LKeyParam>& key) override
    {
        ++g_Seen.keys;
        LControl::OnKey(key);
        if (g_Seen.keyEnds)
        {
            GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
        }
    }
    int OnLeftClick(const ConstRCPtr<LMouseButtonParam>& param) override
    {
        // Stored as UTF-8 so that tests can compare with plain narrow strings.
        g_Seen.clicked.push_back(GetName().ToUTF8().GetString());
        return LControl::OnLeftClick(param);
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

    // The control types are registered before the base start-up and the exit command after it. The
    // base result is held meanwhile, so the command is registered whatever that result is.
    OVRESULT RunApplicationStartup() override
    {
        ++g_Seen.startups;
        g_Seen.localeId = GetLocaleId();
        GetControlFactory()->RegisterControlType(Text(u"Test.Panel"), &CreateControlOfClass<ShellControl>);
        GetControlFactory()->RegisterControlType(Text(u"Test.Label"), &CreateControlOfClass<ShellControl>);
        const OVRESULT result = LApplicationBase::RunApplicationStartup();
        // The fixture's string table binds the exit key to this command.
        Register(GetApplicationNotificationCenter(), u"CMD_EXIT", 0);
        return result;
    }
    // Handles the exit command itself by posting the exit request; a null notification and all
    // others go on to the base class.
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override
    {
        if (notification && GetNotificationIDText(notification->GetID()) == u"CMD_EXIT")
        {
            ++g_Seen.exitCommands;
            GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
            return;
        }
        TestApplication::Receive(sender, notification);
    }
    // Names LApplicationBase directly, so the framework's own window creation runs and not one
    // from TestApplication.
    OVRESULT CreateMainWindow(int kind) override { return LApplicationBase::CreateMainWindow(kind); }
    // Gives the main control the focus, without which the keys a script types would not reach
    // ShellControl::OnKey. SetFocusControl is given a mutable pointer, hence GetMutable.
    void OnBeforeRun() override
    {
        RCPtr<LControl> top(GetRootWindow(0)->GetMainControl().GetMutable());
        GetRootWindow(0)->SetFocusControl(top);
    }
private:
    ShellProgram(const RCPtr<LControlFactory>& factory, const ConstRCPtr<LStringTable>& frameworkStringTable,
                 const StringT<char, WCHAR>& commandLine)
        : TestApplication(factory, frameworkStringTable, commandLine)
    {
        // Read once, here: changing the name in g_Seen after construction has no effect on this
        // program.
        mainControlName = g_Seen.mainControlName;
        rendererType = LRenderer::kGdiPlus;
    }
};

class ShellTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        g_Seen = Seen();
        // The module path belongs to the process, not to one test, so it is remembered here and
        // put back in TearDown.
        m_ModulePath = sim::ModuleLoader::MainModulePath();
    }
    void TearDown() override
    {
        sim::ModuleLoader::SetMainModulePath(m_ModulePath);
        sim::MachineFixture::TearDown();
    }

    // The shell over a fresh MFC application object, as the program's static one would be.
    int RunProgram(const std::function<void()>& script = {}, DWORD localeId = static_cast<DWORD>(-1))
    {
        // Has to exist before the main function is called, because MFC finds the application
        // through the object that registered itself on construction.
        MFCFrameworkApp<ShellProgram> app;
        HANDLE worker = nullptr;
        // Taken outside the lambda, which runs on the worker thread and would get that thread's
        // id.
        const DWORD mainThread = GetCurrentThreadId();
        // A script that did not end the program ends its loop, so that the test fails rather than hangs.
        const std::function<void()> guarded = [&script, mainThread, this] {
            script();
            // Gives a program that was told to end two seconds to remove its window before it
            // counts as hanging.
            Sleep(2000);
            if (FindWindowW(uitest::TestApplication::kWindowClassName, nullptr) != nullptr)
            {
                m_LoopForcedToEnd = true;
                // WM_QUIT posted to the thread ends its message loop without the help of any
                // window.
                PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
            }
        };
        // With an empty script there is no worker and no guard, so such a program has to end by
        // itself.
        if (script)
        {
            worker = CreateThread(nullptr, 0, &RunScript, const_cast<std::function<void()>*>(&guarded), 0, nullptr);
        }
        const int exitCode = FrameworkWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(u""),
                                              SW_SHOW, localeId, u"Splash.png");
        if (worker != nullptr)
        {
            // The worker uses guarded and script, which live in this call, so it must finish
            // before the function returns. The wait also makes everything the script wrote final
            // for the checks that follow.
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        }
        // Copied now, because app and the strings it holds are gone once this function returns; a
        // null string becomes an empty one.
        m_AppName = app.m_pszAppName != nullptr ? app.m_pszAppName : u"";
        m_RegistryKey = app.m_pszRegistryKey != nullptr ? app.m_pszRegistryKey : u"";
        return exitCode;
    }

    // The main window once it is shown, waited for in virtual time.
    static HWND WaitForMainWindow()
    {
        // At most 200 rounds of 10 ms, so two seconds; after that the caller gets null and must
        // give up.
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

    // Reads the value back through a second application object with the same program name and
    // registry key as the shell. An empty result means that nothing was stored.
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
            // GetProfileBinary allocates the buffer and leaves it to the caller to delete.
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
    // Set on the worker thread and read by tests only after RunProgram has waited for it. True
    // means that the program did not end by its own means.
    bool m_LoopForcedToEnd = false;
    std::u16string m_ModulePath;

private:
    // Borrows the function object; RunProgram keeps it alive until this thread has ended.
    static DWORD WINAPI RunScript(LPVOID parameter)
    {
        (*static_cast<const std::function<void()>*>(parameter))();
        return 0;
    }
};

// The program paints its window (as the golden pictures show, plain and with the title held
// down), takes a click and a key, and ends through the exit key of the application's hot
// keys. Alone in its process: other tests measure the skin's fonts with the recording renderer.
TEST_F(ShellTest, ProgramRunsToAPaintedWindowTakesAClickAndAKeyAndEndsCleanly)
{
    if (!sim::RunsInOwnProcess())
    {
        return;
    }
    // The file name without its extension is the application name expected below.
    sim::ModuleLoader::SetMainModulePath(u"C:\\Program\\program.exe");
    // Otherwise the letter typed first would already end the program, and the exit key would not
    // be tested.
    g_Seen.keyEnds = false;
    HWND seenWindow = nullptr;
    sim::WindowImage plain;
    sim::WindowImage pressed;
    int keysBeforeExit = 0;
    const int exitCode = RunProgram([&] {
        HWND window = WaitForMainWindow();
        if (window == nullptr)
        {
            return;
        }
        seenWindow = window;
        // Each pause lets the program's thread handle the input and paint before the next step.
        Sleep(100);
        plain = sim::WindowImage::Capture(window);
        POINT origin = {0, 0};
        // The simulated mouse works in screen coordinates, so the client area's corner is
        // translated first.
        ClientToScreen(window, &origin);
        sim::Input::Activate(window);
        // The title sits at the top left of the main control.
        sim::Input::MoveTo({origin.x + 10, origin.y + 10});
        sim::Input::Press(VK_LBUTTON);
        Sleep(100);
        // Captured between press and release, while the label still shows its look 2.
        pressed = sim::WindowImage::Capture(window);
        sim::Input::Release(VK_LBUTTON);
        Sleep(100);
        sim::Input::KeyDown('Q');
        sim::Input::KeyUp('Q');
        Sleep(100);
        // Taken before the exit key, so the keys of that combination cannot make up for a lost
        // letter.
        keysBeforeExit = g_Seen.keys;
        // The exit combination becomes CMD_EXIT through the hot keys; ShellProgram::Receive counts
        // it and posts the exit request that ends the loop.
        sim::Input::KeyDown(VK_MENU);
        sim::Input::KeyDown(VK_F4);
        sim::Input::KeyUp(VK_F4);
        sim::Input::KeyUp(VK_MENU);
    });
    EXPECT_FALSE(m_LoopForcedToEnd);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(seenWindow, nullptr);
    EXPECT_FALSE(IsWindow(seenWindow));
    EXPECT_EQ(g_Seen.startups, 1);
    EXPECT_EQ(g_Seen.clicked, std::vector<std::string>{"title"});
    EXPECT_GE(keysBeforeExit, 1);
    EXPECT_EQ(g_Seen.exitCommands, 1);
    EXPECT_EQ(m_AppName, u"program");
    EXPECT_EQ(m_RegistryKey, u"Test/Works: UI");
    const std::vector<BYTE> stored = StoredPlacement();
    // Closing the window has stored its placement; only the length of the record is checked, not
    // its contents.
    EXPECT_EQ(stored.size(), 44u);
    // Zero means that each timer period the program requested was also given back.
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
    EXPECT_EQ(LFrameworkApp::GetApp(), nullptr);
    EXPECT_TRUE(sim::MessageBoxes::Log().empty());
    EXPECT_TRUE(sim::MatchesGolden(plain, "tests/ovframework/Application/golden/shell-window.png"));
    EXPECT_TRUE(sim::MatchesGolden(pressed, "tests/ovframework/Application/golden/shell-window-pressed.png"));
}

TEST_F(ShellTest, ErrorRaisedByRunIsReportedAndEndsTheProcessWithAFailure)
{
    g_Seen.mainControlName = Text(u"noSuchControl");
    // No script and so no guard: the error itself has to end the program.
    const int exitCode = RunProgram();
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(g_Seen.startups, 1);
    ASSERT_EQ(sim::MessageBoxes::Log().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes::Log()[0].text, u"The application encountered problems during startup and will now close.");
    // The fixture's framework table has the caption.
    EXPECT_EQ(sim::MessageBoxes::Log()[0].caption, u"Error");
    EXPECT_EQ(sim::MessageBoxes::Log()[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    // The failure must leave neither a window nor, as the next checks show, a timer request or an
    // application object behind.
    EXPECT_EQ(FindWindowW(uitest::TestApplication::kWindowClassName, nullptr), nullptr);
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
    EXPECT_EQ(LFrameworkApp::GetApp(), nullptr);
}

TEST_F(ShellTest, ApplicationAnswersTheLocaleGivenToTheMainFunction)
{
    struct Row
    {
        DWORD given;
        DWORD user;
        DWORD answered;
    };
    // The value -1 stands for no choice and gives the user's locale, 0x0407 in the first row. The
    // other rows differ from the user's locale, which shows that the given value wins and is
    // passed on unchanged.
    const Row rows[] = {
        {static_cast<DWORD>(-1), 0x0407, 0x0407}, {0x0411, 0x0407, 0x0411}, {0x0009, 0x0407, 0x0009}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.given);
        sim::DisplaySettings::Current().userLcid = row.user;
        // The main control is missing: the program ends right after its start-up.
        g_Seen.mainControlName = Text(u"noSuchControl");
        RunProgram({}, row.given);
        EXPECT_EQ(g_Seen.startups, 1);
        EXPECT_EQ(g_Seen.localeId, row.answered);
        // Each row gets a new machine and a reset g_Seen, so the start-up count is 1 every time.
        // The SetUp after the last row is matched by the TearDown that the test framework calls
        // itself.
        TearDown();
        SetUp();
    }
}

// The test plays the running first instance: its mutex and a window of the program's class.
TEST_F(ShellTest, SecondInstanceHandsItsCommandLineToTheFirstAndEnds)
{
    const std::u16string className = uitest::TestApplication::kWindowClassName;
    // The name is the window class name plus a fixed suffix; the program looks for this mutex to
    // find out whether it is the first instance.
    HANDLE first = CreateMutexW(nullptr, TRUE, (className + u"Prevent").c_str());
    ASSERT_NE(first, nullptr);
    // Static because the window procedure is a lambda without captures, the only kind that
    // converts to a plain function pointer. Cleared in case the test runs more than once in a
    // process.
    static std::vector<std::string> s_Forwarded;
    s_Forwarded.clear();
    WNDCLASSW windowClass = {};
    windowClass.lpszClassName = className.c_str();
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_COPYDATA)
        {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data->dwData == 1125)
            {
                // The size includes the terminating zero, which is left out of the string.
                s_Forwarded.emplace_back(static_cast<const char*>(data->lpData), data->cbData - 1);
                return TRUE;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    };
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    HWND panel = CreateWindowExW(0, className.c_str(), u"Panel", WS_CAPTION | WS_SYSMENU, 0, 0, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
    // Minimized so that the check below can tell whether the second instance restored it.
    ShowWindow(panel, SW_MINIMIZE);
    sim::DisplaySettings::Current().commandLine = u"\"C:\\Program\\program.exe\" open \u00e9t\u00e9.wav";

    EXPECT_EQ(RunProgram(), 0);
    // No start-up was run: the second instance left before it set up its application.
    EXPECT_EQ(g_Seen.startups, 0);
    // The command line was given as UTF-16 and arrives as UTF-8, where each accented letter takes
    // two bytes. It is passed on whole, with the program path and its quotes.
    EXPECT_EQ(s_Forwarded, (std::vector<std::string>{"\"C:\\Program\\program.exe\" open \xc3\xa9t\xc3\xa9.wav"}));
    EXPECT_FALSE(IsIconic(panel));
    EXPECT_TRUE(sim::MessageBoxes::Log().empty());
    DestroyWindow(panel);
    CloseHandle(first);
}

TEST_F(ShellTest, FirstInstanceWithoutAWindowYetLeavesTheSecondRunning)
{
    // Only the mutex exists and no window of the class, so there is nobody to hand the command
    // line to and the program starts normally.
    HANDLE first = CreateMutexW(nullptr, TRUE, (std::u16string(uitest::TestApplication::kWindowClassName) + u"Prevent").c_str());
    const int exitCode = RunProgram([] {
        // If the window never shows, nothing is posted here and the guard in RunProgram ends the
        // loop.
        if (WaitForMainWindow() != nullptr)
        {
            GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
        }
    });
    EXPECT_FALSE(m_LoopForcedToEnd);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(g_Seen.startups, 1);
    CloseHandle(first);
}

TEST(DebugConsoleOption, FormsOfTheOption)
{
    struct Row
    {
        const char* line;
        bool console;
        bool datagrams;
        const char* host;
        int port;
    };
    // The lines are in upper case, and the option name is matched in that form. The host ends at
    // the next blank, so the -X that follows is not part of it, and a colon with nothing after it
    // gives an empty host.
    const Row rows[] = {
        {"\"C:\\P\\PROGRAM.EXE\"", false, false, "", 0},
        {"\"C:\\P\\PROGRAM.EXE\" -DEBUG_CONSOLE", true, false, "", 0},
        {"\"C:\\P\\PROGRAM.EXE\" -DEBUG_CONSOLE:7", false, false, "", 0},
        {"\"C:\\P\\PROGRAM.EXE\" -DEBUG_CONSOLE:4711 -X", false, true, "", 4711},
        {"\"C:\\P\\PROGRAM.EXE\" -DEBUG_CONSOLE:4711:LOGHOST -X", false, true, "LOGHOST", 4711},
        {"\"C:\\P\\PROGRAM.EXE\" -DEBUG_CONSOLE:4711:", false, true, "", 4711},
    };
    for (const Row& row : rows)
    {
        const MFCFrameworkAppBase::DebugConsoleOption option = MFCFrameworkAppBase::ParseDebugConsoleOption(row.line);
        // Streaming the line names the failing row in the output.
        EXPECT_EQ(option.console, row.console) << row.line;
        EXPECT_EQ(option.datagrams, row.datagrams) << row.line;
        EXPECT_EQ(option.host, row.host) << row.line;
        EXPECT_EQ(option.port, row.port) << row.line;
    }
}

TEST_F(ShellTest, DebugOptionIsFoundInAnyCaseAndNamesTheHostInUpperCase)
{
    sim::DisplaySettings::Current().commandLine = u"\"C:\\Program\\program.exe\" -debug_console:4711:loghost";
    // Goes through the MFC steps by hand and stops after InitInstance, so no message loop runs. As
    // in RunProgram, the object has to exist before AfxWinInit.
    MFCFrameworkApp<ShellProgram> app;
    ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW));
    EXPECT_TRUE(app.InitInstance());
    // The host was typed in lower case: the line is turned to upper case before it is parsed, so
    // the host name changes with it.
    EXPECT_EQ(DebugOutput::Get().GetUdpHost(), "LOGHOST");
    EXPECT_EQ(DebugOutput::Get().GetUdpPort(), 4711);
    EXPECT_EQ(std::u16string(app.m_pszRegistryKey), u"Test/Works: UI");
    // The debug output is shared by the whole process, so the target is cleared to keep later
    // tests from sending to it.
    DebugOutput::Get().SetUdpTarget("", -1);
    AfxWinTerm();
}
} // namespace
} // namespace shelltest
