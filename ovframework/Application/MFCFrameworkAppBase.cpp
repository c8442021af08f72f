/*
 * Takes an MFC program from process start to its end, in an order the code depends on.
 * SetStartParameters has to come first, because InitApplication reads the locale and splash name.
 * InitApplication then leaves the control factory and framework string table in members, and Run
 * hands both to the application object it creates. The splash pointer is shared by these stages,
 * and HideSplash may be called from any of them. An error inside InitApplication is caught there,
 * while one thrown by Run leaves m_Application set so that ReportRunError can take it down.
 */
#include "ovframework/Application/MFCFrameworkAppBase.h"

#include "ovframework/Application/ApplicationBase.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Application/SplashWindow.h"
#include "ovframework/Application/Version.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/System/DebugStream.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "gdiplus/gdiplusflat.h"
#include "win32/CommCtrl.h"
#include "win32/windows.h"

#include <cstdlib>
#include <vector>

namespace OV
{
namespace
{
using Text = MFCFrameworkAppBase::Text;

// The program's resources: the framework reads its skins, string tables and splash from there.
const WCHAR kResourceFolder[] = u"::";
// Goes out as dwData. OSWindow::OnCopyData drops a block whose dwData differs from its own
// constant, so the two must agree.
constexpr DWORD kCopyDataCommandLine = 1125;

// Start-up results that Run does not treat as errors: it skips the main window, runs the plain MFC
// loop and shuts down normally.
const DWORD kSoftStops[] = {0x8000A000, 0x8000A001, 0x8000A002, 0x8000A003, 0x8000A010, 0x8000A020};

// A null module name means the executable itself, so the strings come from the program's version
// resource even if this code sits in a DLL.
Text ProgramVersionString(const WCHAR* key)
{
    return Version(GetModuleHandleW(nullptr)).GetString(Text(key));
}

bool IsSoftStop(OVRESULT result)
{
    for (DWORD code : kSoftStops)
    {
        if (static_cast<OVRESULT>(code) == result)
        {
            return true;
        }
    }
    return false;
}

// Hands the command line to the running instance's window.
void ForwardCommandLine(HWND first)
{
    BringWindowToTop(first);
    if (IsIconic(first))
    {
        ShowWindow(first, SW_RESTORE);
    }
    // GetLastActivePopup returns the window itself when it has no popup, hence the second test
    // below. An open dialog of the running instance ends up in front of its main window.
    HWND popup = GetLastActivePopup(first);
    if (popup != nullptr && popup != first)
    {
        BringWindowToTop(popup);
    }
    const StringT<char, WCHAR> line(GetCommandLineW());
    if (line.IsEmpty())
    {
        return;
    }
    // The length includes the terminating NUL, since the receiver rejects a block without one: a
    // 10-byte line is sent as 11 bytes.
    COPYDATASTRUCT data = {kCopyDataCommandLine, static_cast<DWORD>(line.GetLength() + 1),
                           const_cast<char*>(line.GetString())};
    // SendMessageW returns only after the other process has handled the block, so the local string
    // outlives its use. A posted message would not give that guarantee.
    SendMessageW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}
} // namespace

MFCFrameworkAppBase::MFCFrameworkAppBase() = default;

MFCFrameworkAppBase::~MFCFrameworkAppBase()
{
    delete m_Splash;
}

void MFCFrameworkAppBase::SetStartParameters(DWORD localeId, const Text& splashImageName)
{
    m_LocaleId = localeId;
    m_SplashImageName = splashImageName;
    // The application answers GetLocaleId with the locale the program was started with.
    LApplicationBase::SetLocaleId(localeId);
}

// The built-in texts stand until the table supplies a replacement, each on its own. A failure
// before the framework table is loaded therefore still shows a readable message.
void MFCFrameworkAppBase::ShowStartupError()
{
    Text text(u"The application encountered problems during startup and will now close.");
    Text caption(u"Error");
    if (m_FrameworkStringTable)
    {
        Text value;
        if (m_FrameworkStringTable->GetString(Text(u"STARTUP_ERROR"), value))
        {
            text = value;
        }
        if (m_FrameworkStringTable->GetString(Text(u"STARTUP_ERROR_CAPTION"), value))
        {
            caption = value;
        }
    }
    MessageBoxW(nullptr, text.GetString(), caption.GetString(), MB_ICONERROR);
}

// Returns TRUE to go on starting. FALSE means either that the command line went to a running
// instance or that start-up failed and the error was already shown.
BOOL MFCFrameworkAppBase::InitApplication()
{
    CWinApp::InitApplication();
    // From here on EndProcess calls GdiplusShutdown; if this method never ran, it leaves GDI+
    // alone.
    m_StartupPending = false;
    try
    {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&m_GdiplusToken, &input, nullptr);
        ShowSplash();
        m_ControlFactory = LControlFactory::Create(ProgramVersionString(u"ProductName"));
        if (m_ControlFactory->LoadStringTablesAndSkins(Text(kResourceFolder), static_cast<LONG>(m_LocaleId)) < 0)
        {
            // Caught by the handler below. The framework table is not fetched yet at this point,
            // so the message box uses the built-in texts.
            ThrowException<FailedResultException>("OV::MFCFrameworkApp<class LApplication>::InitApplication",
                                                  "ApplicationBaseWin", 169);
        }
        m_FrameworkStringTable = m_ControlFactory->GetStringTable(Text(u"Framework"));
        const Text className(GetWindowClassNameForStartup());
        // Creating a mutex that exists still succeeds and reports ERROR_ALREADY_EXISTS, so the
        // last error has to be read before another API call replaces it. Only the existence of the
        // name counts, not who owns the mutex. A class name "Demo" gives "DemoPrevent".
        HANDLE mutex = CreateMutexW(nullptr, TRUE, (className + Text(u"Prevent")).GetString());
        m_FirstInstance = GetLastError() != ERROR_ALREADY_EXISTS;
        if (mutex != nullptr)
        {
            // The handle stays open for the process's life: it is what a second start finds.
            ReleaseMutex(mutex);
        }
        if (m_FirstInstance)
        {
            return TRUE;
        }
        HWND first = FindWindowW(className.GetString(), nullptr);
        // Another instance holds the mutex but has no window of this class yet. This one then
        // starts as usual, with IsFirstInstance returning false.
        if (first == nullptr)
        {
            return TRUE;
        }
        HideSplash();
        ForwardCommandLine(first);
        return FALSE;
    }
    catch (...)
    {
        HideSplash();
        ShowStartupError();
        return FALSE;
    }
}

// Expects an upper-cased line. "-DEBUG_CONSOLE" alone asks for the console,
// "-DEBUG_CONSOLE:9000:HOST" for datagrams to port 9000 on HOST, and a line without the name for
// neither.
MFCFrameworkAppBase::DebugConsoleOption MFCFrameworkAppBase::ParseDebugConsoleOption(const std::string& upperLine)
{
    DebugConsoleOption option;
    const std::string name = "-DEBUG_CONSOLE";
    if (upperLine.find(name) == std::string::npos)
    {
        return option;
    }
    const size_t colon = upperLine.find(name + ":");
    if (colon == std::string::npos)
    {
        option.console = true;
        return option;
    }
    const size_t start = colon + name.size() + 1;
    size_t end = upperLine.find(' ', start);
    end = end == std::string::npos ? upperLine.size() : end;
    size_t portEnd = upperLine.find(':', start);
    // A colon beyond the space belongs to a later argument. In "-DEBUG_CONSOLE:9000 C:\X" the
    // space is at 19 and the next colon at 21, so the port ends at 19.
    portEnd = portEnd == std::string::npos || portEnd > end ? end : portEnd;
    const std::string port = upperLine.substr(start, portEnd - start);
    // A port of fewer than two characters turns nothing on: "-DEBUG_CONSOLE:7" returns the
    // defaults.
    if (port.size() < 2)
    {
        return option;
    }
    option.datagrams = true;
    option.port = std::atoi(port.c_str());
    if (portEnd < end)
    {
        option.host = upperLine.substr(portEnd + 1, end - portEnd - 1);
    }
    return option;
}

BOOL MFCFrameworkAppBase::InitInstance()
{
    InitCommonControls();
    const StringT<char, WCHAR> line = StringT<char, WCHAR>(GetCommandLineW()).ToUpper();
    const DebugConsoleOption option = ParseDebugConsoleOption(line.GetString());
    if (option.console)
    {
        OpenDebugConsole();
    }
    else if (option.datagrams)
    {
        // The host was upper-cased with the rest of the line. A missing host, or one left empty
        // after a trailing colon, is passed as null.
        SetDebugDatagramTarget(option.host.empty() ? nullptr : option.host.c_str(), option.port);
    }
    if (!AfxOleInit())
    {
        ShowStartupError();
        return FALSE;
    }
    const Text company = ProgramVersionString(u"CompanyName");
    // Sends MFC's profile calls to the registry under the company name instead of an INI file.
    // OSWindow::DestroyWindow stores the main window's placement through them.
    SetRegistryKey(company.GetString());
    return TRUE;
}

int MFCFrameworkAppBase::Run()
{
    const StringT<char, WCHAR> commandLine(m_lpCmdLine != nullptr ? m_lpCmdLine : u"");
    RCPtr<LApplicationBase> application = CreateApplication(m_ControlFactory, m_FrameworkStringTable, commandLine);
    // Set before start-up runs, so that OnIdle can reach the application and TakeDownApplication
    // still finds it after a throw below.
    m_Application = application;
    const Text line(application->GetCommandLine());
    application->ProcessCommandLine(line);
    const OVRESULT startup = application->RunApplicationStartup();
    if (startup < 0 && IsSoftStop(startup))
    {
        HideSplash();
        CWinApp::Run();
    }
    else
    {
        if (startup < 0)
        {
            ThrowException<FailedResultException>("OV::MFCFrameworkApp<class LApplication>::Run", "ApplicationBaseWin",
                                                  380);
        }
        application->ProcessCommandLineAfterStartup(line);
        if (application->CreateMainWindow(application->GetRendererType()) < 0)
        {
            ThrowException<FailedResultException>("OV::MFCFrameworkApp<class LApplication>::Run", "ApplicationBaseWin",
                                                  361);
        }
        RCPtr<LRootWindow> rootWindow = application->GetRootWindow(0);
        if (!rootWindow || rootWindow->CreateMainControl(application->GetMainControlName()) < 0)
        {
            ThrowException<FailedResultException>("OV::MFCFrameworkApp<class LApplication>::Run", "ApplicationBaseWin",
                                                  362);
        }
        // The main window is shown and painted while the splash is still up, so there is no moment
        // with neither on screen.
        if (m_pMainWnd != nullptr)
        {
            m_pMainWnd->ShowWindow(SW_SHOW);
            m_pMainWnd->UpdateWindow();
        }
        HideSplash();
        application->StartAndRun();
    }
    application->Shutdown();
    m_Application = nullptr;
    application = nullptr;
    HideSplash();
    return TRUE;
}

void MFCFrameworkAppBase::TakeDownApplication()
{
    if (!m_Application)
    {
        return;
    }
    // The handles are collected first because destroying a window deletes its OSWindow, whose
    // destructor removes the root window from the list being walked. Walking down from the end
    // puts root window 0, the main window, last.
    std::vector<HWND> windows;
    for (int i = m_Application->GetRootWindowCount() - 1; i >= 0; --i)
    {
        RCPtr<LRootWindow> rootWindow = m_Application->GetRootWindow(i);
        if (rootWindow && rootWindow->GetOSWindow() != nullptr)
        {
            windows.push_back(rootWindow->GetOSWindow()->GetWindowHandle());
        }
    }
    for (HWND window : windows)
    {
        DestroyWindow(window);
    }
    if (OSWindow* main = m_Application->GetMainOSWindow(); main != nullptr && main->GetSafeHwnd() != nullptr)
    {
        // A main window that never got its root window.
        main->DestroyWindow();
    }
    // Both pointers are cleared before Shutdown, so nothing it runs can reach a destroyed window
    // through them.
    m_Application->SetMainOSWindow(nullptr);
    m_pMainWnd = nullptr;
    m_Application->Shutdown();
    m_Application = nullptr;
}

void MFCFrameworkAppBase::ReportRunError()
{
    HideSplash();
    TakeDownApplication();
    ShowStartupError();
}

BOOL MFCFrameworkAppBase::OnIdle(LONG count)
{
    if (!m_Application || m_Application->IsExitRequested())
    {
        return FALSE;
    }
    // Idle counts 0 and 1 may ask for another round; count 2 still runs the application's idle
    // work but ends the series. OSWindow::OnKickIdle applies the same limit in modal loops.
    return m_Application->OnIdle(count == 0) && count < 2 ? TRUE : FALSE;
}

int MFCFrameworkAppBase::ExitInstance()
{
    // Replaces the WM_QUIT exit code that the base class would return.
    return 1;
}

Text MFCFrameworkAppBase::GetSplashImagePath()
{
    const Text folder(kResourceFolder);
    const Text path = folder + m_SplashImageName;
    // Turns the path into the resource's name: "::Start Logo.png" loses its two-colon prefix and
    // becomes "START_LOGO_PNG". The path itself is returned unchanged, or empty when no such
    // GDIPLUS resource exists, and then ShowSplash does nothing.
    Text name = path.Mid(2).ToUpper();
    std::vector<WCHAR> characters(name.GetString(), name.GetString() + name.GetLength());
    for (WCHAR& c : characters)
    {
        c = c == u'.' || c == u' ' ? u'_' : c;
    }
    // The characters were copied without their NUL, which FindResourceW needs.
    characters.push_back(0);
    if (m_SplashImageName.IsEmpty() || FindResourceW(GetModuleHandleW(nullptr), characters.data(), u"GDIPLUS") == nullptr)
    {
        return Text();
    }
    return path;
}

void MFCFrameworkAppBase::ShowSplash()
{
    const Text path = GetSplashImagePath();
    if (path.IsEmpty() || m_Splash != nullptr)
    {
        return;
    }
    m_Splash = new SplashWindow();
    m_Splash->SetImage(LBitmap::LoadCached(path));
    m_Splash->Start();
    m_Splash->Animate(0, 100, 8);
}

void MFCFrameworkAppBase::HideSplash()
{
    if (m_Splash == nullptr)
    {
        return;
    }
    m_Splash->SetProgress(100);
    m_Splash->Stop();
    delete m_Splash;
    // Null marks the splash as gone: further calls return early, the destructor deletes nothing
    // twice, and ShowSplash could build a new one.
    m_Splash = nullptr;
}

void MFCFrameworkAppBase::EndProcess()
{
    if (!m_StartupPending)
    {
        Gdiplus::GdiplusShutdown(m_GdiplusToken);
        m_GdiplusToken = 0;
    }
    m_ControlFactory = nullptr;
    m_FrameworkStringTable = nullptr;
    LApplicationBase::SetLocaleId(static_cast<DWORD>(-1));
}
} // namespace OV
