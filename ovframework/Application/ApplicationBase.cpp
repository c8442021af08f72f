/*
 * Answers the framework's questions to the operating system through Win32 and MFC, and adds its
 * own steps to the framework's start-up, exit and shutdown. RunApplicationStartup publishes the
 * window-class name, runs the base start-up, then registers for the exit request and binds a hot
 * key to it. Receive turns that request into a close message and a quit message, which ends the
 * loop in Run. The locale and the class name are process-wide variables rather than members, so
 * they can be reached without an application object.
 */
#include "ovframework/Application/ApplicationBase.h"

#include "mfc/afxwin.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Application/Version.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Utilities/Storage/IniFileManager.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "ovframework/notification/NotificationID.h"
#include "win32/MMSystem.h"
#include "win32/ShellApi.h"
#include "win32/windows.h"

#include <cstdlib>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// Marks that no locale was chosen; GetLocaleId then asks the system on each call instead of
// keeping an answer.
constexpr DWORD kUserLocale = static_cast<DWORD>(-1);
constexpr WORD kIconId = 128;

DWORD g_LocaleId = kUserLocale;
Text g_WindowClassName;

struct CursorRow
{
    const WCHAR* name;
    LPCWSTR cursor;
};

// The names backed by a system cursor. Those from UI_CURSOR_DROP_MOVE on in GetCursorName have no
// row, so LoadCursorByName answers them with the arrow.
const CursorRow kCursors[] = {
    {u"UI_CURSOR_ARROW", IDC_ARROW},
    {u"UI_CURSOR_IBEAM", IDC_IBEAM},
    {u"UI_CURSOR_WAIT", IDC_WAIT},
    {u"UI_CURSOR_CROSS", IDC_CROSS},
    {u"UI_CURSOR_UP_ARROW", IDC_UPARROW},
    {u"UI_CURSOR_SIZE_ALL", IDC_SIZEALL},
    {u"UI_CURSOR_SIZE_NWSE", IDC_SIZENWSE},
    {u"UI_CURSOR_SIZE_NESW", IDC_SIZENESW},
    {u"UI_CURSOR_SIZE_WE", IDC_SIZEWE},
    {u"UI_CURSOR_SIZE_NS", IDC_SIZENS},
    {u"UI_CURSOR_NO_DROP", IDC_NO},
    {u"UI_CURSOR_HAND", IDC_HAND},
    {u"UI_CURSOR_APP_STARTING", IDC_APPSTARTING},
    {u"UI_CURSOR_HELP", IDC_HELP},
};

HMODULE ProgramModule()
{
    return GetModuleHandleW(nullptr);
}

Text VersionString(const WCHAR* key)
{
    return Version(ProgramModule()).GetString(Text(key));
}

// A system folder with the company and product below it, each made when missing; empty when
// the system folder is not known.
Text DataFolder(int csidl, const Text& company, const Text& product)
{
    WCHAR path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
    {
        return Text();
    }
    // Each name goes through MakeValidFileName by itself, so the backslashes joined in here stay
    // separators. The company folder is made first because the product folder lies inside it.
    Text folder = Text(path) + Text(u"\\") + MakeValidFileName(company);
    EnsureDirectory(folder);
    folder += Text(u"\\") + MakeValidFileName(product);
    EnsureDirectory(folder);
    return folder;
}
} // namespace

LApplicationBase::LApplicationBase(const RCPtr<LControlFactory>& factory,
                                   const ConstRCPtr<LStringTable>& frameworkStringTable,
                                   const StringT<char, WCHAR>& commandLine)
    : LFrameworkApp(factory, frameworkStringTable, commandLine), m_SettingsManager(new LIniFileManager())
{
    // The starting point for GetElapsedSeconds, which adds up differences from here.
    m_LastMilliseconds = timeGetTime();
}

LApplicationBase::~LApplicationBase()
{
    // Closed explicitly, because dropping this reference would not end the manager while someone
    // else still holds one.
    m_SettingsManager->CloseAll();
    m_SettingsManager = nullptr;
    g_WindowClassName.Empty();
}

void LApplicationBase::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification)
{
    // A null notification and every other id take the base's path unchanged. A refused exit
    // request returns before the base sees it.
    if (!notification || GetNotificationIDText(notification->GetID()) != u"NID_APP_EXIT_REQ")
    {
        LFrameworkApp::Receive(sender, notification);
        return;
    }
    if (!CanExit())
    {
        return;
    }
    LFrameworkApp::Receive(sender, notification);
    CWinApp* winApp = AfxGetApp();
    if (winApp != nullptr && winApp->m_pMainWnd != nullptr)
    {
        // Posted, not sent, so this handler finishes before the window starts to close.
        winApp->m_pMainWnd->PostMessage(WM_CLOSE);
    }
    // WM_QUIT is handed out only when no other posted message is waiting, so the WM_CLOSE above is
    // retrieved first. It also ends the loop when there is no main window.
    PostQuitMessage(0);
}

Text LApplicationBase::GetCompanyName()
{
    return VersionString(u"CompanyName");
}

Text LApplicationBase::GetProductName()
{
    return VersionString(u"ProductName");
}

Text LApplicationBase::GetProductVersion()
{
    return VersionString(u"ProductVersion");
}

Text LApplicationBase::GetApplicationName()
{
    return GetProductName();
}

const Text& LApplicationBase::GetCursorName(Cursor cursor)
{
    // Never destroyed: a text handed out stays valid until the process ends.
    static const Text* const kNames = new Text[]{
        // The order must match the Cursor enumeration, whose values index this array: Hand is 11
        // and picks the twelfth text. A new enumerator needs its text at the same position.
        Text(u"UI_CURSOR_ARROW"),        Text(u"UI_CURSOR_IBEAM"),     Text(u"UI_CURSOR_WAIT"),
        Text(u"UI_CURSOR_CROSS"),        Text(u"UI_CURSOR_UP_ARROW"),  Text(u"UI_CURSOR_SIZE_ALL"),
        Text(u"UI_CURSOR_SIZE_NWSE"),    Text(u"UI_CURSOR_SIZE_NESW"), Text(u"UI_CURSOR_SIZE_WE"),
        Text(u"UI_CURSOR_SIZE_NS"),      Text(u"UI_CURSOR_NO_DROP"),   Text(u"UI_CURSOR_HAND"),
        Text(u"UI_CURSOR_APP_STARTING"), Text(u"UI_CURSOR_HELP"),      Text(u"UI_CURSOR_DROP_MOVE"),
        Text(u"UI_CURSOR_DROP_COPY"),    Text(u"UI_CURSOR_SPLIT_V"),   Text(u"UI_CURSOR_SPLIT_H"),
        Text(u"UI_CURSOR_ROTATE"),       Text(u"UI_CURSOR_MAG"),       Text(u"UI_CURSOR_MAG_PLUS"),
        Text(u"UI_CURSOR_MAG_MINUS"),
    };
    return kNames[static_cast<int>(cursor)];
}

// Compares by content, unlike callers that go by the identity of the shared texts. System cursors
// are shared, so the handle must not be destroyed.
HCURSOR LApplicationBase::LoadCursorByName(const Text& name)
{
    for (const CursorRow& row : kCursors)
    {
        if (name == row.name)
        {
            return LoadCursorW(nullptr, row.cursor);
        }
    }
    return LoadCursorW(nullptr, IDC_ARROW);
}

DWORD LApplicationBase::GetLocaleId() const
{
    // The mask drops the sort order above the 16-bit language id: 0x00010407 becomes 0x0407. A
    // locale given to SetLocaleId comes back unmasked.
    return g_LocaleId == kUserLocale ? GetUserDefaultLCID() & 0xFFFF : g_LocaleId;
}

void LApplicationBase::SetLocaleId(DWORD localeId)
{
    g_LocaleId = localeId;
}

OVRESULT LApplicationBase::GetSystemUIFont(Text& name, float& size, std::int32_t& style)
{
    // Cleared first, so a failed query leaves an empty name, size 0 and no style.
    name.Empty();
    size = 0.0f;
    style = 0;
    LOGFONTW font = {};
    if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0))
    {
        return E_FAIL;
    }
    name = Text(font.lfFaceName);
    // The height is in pixels and negative when it means character height, hence the absolute
    // value. At 96 pixels to the inch, -12 becomes 9 points.
    size = static_cast<float>(std::abs(font.lfHeight)) * 72.0f / 96.0f;
    // The style is a sum of bits: 1 bold, 2 italic, 4 underlined, 8 struck out; bold italic gives
    // 3.
    style |= font.lfWeight >= FW_BOLD ? 1 : 0;
    style |= font.lfItalic != 0 ? 2 : 0;
    style |= font.lfUnderline != 0 ? 4 : 0;
    style |= font.lfStrikeOut != 0 ? 8 : 0;
    return 0;
}

RectT<LONG> LApplicationBase::GetWorkArea()
{
    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // The rectangle is filled as position and size, not as two corners: edges 100 and 1920 give a
    // width of 1820.
    return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

Text LApplicationBase::GetFolder(int id)
{
    switch (id)
    {
    case 0: {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(ProgramModule(), path, MAX_PATH);
        Text folder(path);
        int end = -1;
        for (int i = 0; i < folder.GetLength(); ++i)
        {
            // Ends on the last backslash: for C:\App\x.exe that is index 6, and Left(6) gives
            // C:\App without a trailing separator. With no backslash, end stays -1 and the folder
            // is empty.
            end = folder.GetString()[i] == u'\\' ? i : end;
        }
        return end >= 0 ? folder.Left(end) : Text();
    }
    case 1:
        return Text(u"::");
    case 2:
        return DataFolder(CSIDL_COMMON_APPDATA, GetCompanyName(), GetProductName());
    case 3:
        return DataFolder(CSIDL_LOCAL_APPDATA, GetCompanyName(), GetProductName());
    case 4: {
        // The user's documents folder itself, with no company or product folder below it, unlike
        // ids 2 and 3.
        WCHAR path[MAX_PATH] = {};
        if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                    path)))
        {
            return Text();
        }
        return Text(path);
    }
    default:
        ThrowException<std::out_of_range>("Unknown Path ID.",
                                          "OV::MFCFrameworkApp<class LApplication>::GetFolder",
                                          "ApplicationBaseWin", 582);
    }
}

double LApplicationBase::GetElapsedSeconds()
{
    const DWORD now = timeGetTime();
    // Unsigned subtraction survives the wrap of the 32-bit millisecond counter: from 0xFFFFFFF0 to
    // 0x10 is 32 ms, or 0.032 s. The signed cast requires less than 2^31 ms, about 24 days,
    // between two calls.
    m_ElapsedSeconds += static_cast<std::int32_t>(now - m_LastMilliseconds) / 1000.0;
    m_LastMilliseconds = now;
    return m_ElapsedSeconds;
}

DWORD LApplicationBase::GetSystemMilliseconds() const
{
    return timeGetTime();
}

OVRESULT LApplicationBase::GetLocalTime(LocalTimeFields& fields)
{
    SYSTEMTIME time = {};
    ::GetLocalTime(&time);
    fields = {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
              time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
    return 0;
}

OVRESULT LApplicationBase::GetKeyState(int virtualKey, bool& down, bool& toggled)
{
    // The high bit says the key is down, the low bit that it is toggled, as for Caps Lock. The
    // state is that of the last message this thread retrieved, not of this instant.
    const SHORT state = ::GetKeyState(virtualKey);
    down = (state & 0x8000) != 0;
    toggled = (state & 0x1) != 0;
    return 0;
}

int LApplicationBase::ShowMessageBox(const Text& text, const Text& caption, UINT style)
{
    // Stays null without an MFC main window or a root window with an OS window; the box then has
    // no owner and disables no window.
    HWND owner = nullptr;
    CWinApp* winApp = AfxGetApp();
    if (winApp != nullptr && winApp->m_pMainWnd != nullptr)
    {
        RCPtr<LRootWindow> rootWindow = GetActiveRootWindow();
        if (!rootWindow)
        {
            rootWindow = GetRootWindow(0);
        }
        if (rootWindow && rootWindow->GetOSWindow() != nullptr)
        {
            owner = rootWindow->GetOSWindow()->GetWindowHandle();
        }
    }
    return MessageBoxW(owner, text.GetString(), caption.GetString(), style);
}

IIniFileManager* LApplicationBase::GetSettingsManager() const
{
    return m_SettingsManager.GetMutable();
}

RCPtr<LControl> LApplicationBase::CreateControl(const Text& name)
{
    return GetControlFactory() ? GetControlFactory()->CreateRootControl(name, nullptr) : nullptr;
}

int LApplicationBase::ShowCursor(bool show)
{
    // Returns the system's display counter; the cursor shows while it is 0 or more, so each hide
    // needs a matching show.
    return ::ShowCursor(show ? TRUE : FALSE);
}

OVRESULT LApplicationBase::SetCursorPos(int x, int y)
{
    return ::SetCursorPos(x, y) ? 0 : E_FAIL;
}

LRESULT LApplicationBase::OnPowerBroadcast(WPARAM, LPARAM)
{
    return 1;
}

OVRESULT LApplicationBase::RunApplicationStartup()
{
    // Each timeBeginPeriod needs one timeEndPeriod with the same value. The flag keeps them paired
    // if start-up runs twice, and after a failed start-up it leaves the release to Shutdown.
    if (!m_TimerPeriodSet)
    {
        timeBeginPeriod(1);
        m_TimerPeriodSet = true;
    }
    // Set before the base start-up, so whatever that runs already finds the name.
    g_WindowClassName = GetWindowClassName();
    if (LFrameworkApp::RunApplicationStartup() < 0)
    {
        return E_FAIL;
    }
    Register(GetApplicationNotificationCenter(), u"NID_APP_EXIT_REQ", 0);
    const KeyCode exitKey = ParseKeyCode(Text(u"Alt+VKEY_F4"));
    HotKeyMap& hotKeys = GetGlobalHotKeyManager()->GetHotKeys();
    // A command already bound to Alt+F4 is kept; the exit request is only the default.
    if (hotKeys.FindCommand(exitKey).IsEmpty())
    {
        hotKeys.Bind(exitKey, Text(u"NID_APP_EXIT_REQ"));
    }
    return 0;
}

int LApplicationBase::Run()
{
    CWinApp* winApp = AfxGetApp();
    // The qualified call bypasses virtual dispatch, so an override of Run in the program's CWinApp
    // is not entered. The result is the quit message's exit code, or -1 without a CWinApp.
    return winApp != nullptr ? winApp->CWinApp::Run() : -1;
}

OVRESULT LApplicationBase::Shutdown()
{
    // The base shuts down while the finer timer resolution still holds; clearing the flag
    // afterwards keeps a second call from releasing it twice.
    LFrameworkApp::Shutdown();
    if (m_TimerPeriodSet)
    {
        timeEndPeriod(1);
        m_TimerPeriodSet = false;
    }
    return 0;
}

HICON LApplicationBase::GetApplicationIcon()
{
    return LoadIconW(ProgramModule(), MAKEINTRESOURCEW(kIconId));
}

// Returns a reference to the shared text, not a copy, so a holder sees it filled at start-up and
// emptied when the application object is destroyed.
const Text& GetApplicationWindowClassName()
{
    return g_WindowClassName;
}
} // namespace OV
