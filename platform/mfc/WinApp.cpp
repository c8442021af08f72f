/*
 * Runs the application's message loop and supplies the process-wide services around it: start-up,
 * registry-backed profile values and window class registration. Constructing a CWinApp records it
 * in g_App, through which the free functions reach it, so the object must exist before AfxWinInit
 * fills in its instance, command line and name. Run then alternates idle work with pumping until
 * WM_QUIT arrives, and ExitInstance turns that message into the exit code. The current message
 * lives in m_msgCur, shared by the loop, the pump and ExitInstance.
 */
#include "mfc/WinApp.h"

#include "win32/ModuleLoader.h"
#include "win32/TextConvert.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

void AfxClearTemporaryWindows();

namespace
{

CWinApp* g_App = nullptr;

// Builds Software\key\app, plus \section when one is given. The app name must not be null, which
// both callers check first.
std::u16string ProfileKey(const std::u16string& registryKey, const std::u16string& app, LPCTSTR section)
{
    std::u16string path = u"Software\\" + registryKey + u"\\" + app;
    if (section != nullptr)
    {
        path += u"\\";
        path += section;
    }
    return path;
}

} // namespace

[[noreturn]] void AfxThrowResourceException()
{
    throw new CResourceException();
}

BOOL CWinThread::InitInstance()
{
    return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG*)
{
    return FALSE;
}

BOOL CWinThread::PumpMessage()
{
    // Zero means WM_QUIT was taken; m_msgCur keeps it, so ExitInstance can read the exit code.
    if (!GetMessageW(&m_msgCur, nullptr, 0, 0))
    {
        return FALSE;
    }
    // A message claimed by PreTranslateMessage is neither translated nor dispatched.
    if (!PreTranslateMessage(&m_msgCur))
    {
        TranslateMessage(&m_msgCur);
        DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

int CWinThread::Run()
{
    bool idle = true;
    LONG idleCount = 0;
    for (;;)
    {
        // Idle work runs only while the queue is empty. PM_NOREMOVE leaves a found message for
        // PumpMessage to take.
        while (idle && !PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
        {
            if (!OnIdle(idleCount++))
            {
                idle = false;
            }
        }
        // Pumps at least once even with an empty queue, so after idling ends the thread sleeps in
        // GetMessageW instead of spinning.
        do
        {
            if (!PumpMessage())
            {
                return ExitInstance();
            }
            if (IsIdleMessage(&m_msgCur))
            {
                idle = true;
                idleCount = 0;
            }
        } while (PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::OnIdle(LONG count)
{
    // Count 0 asks for another round and count 1 declines, so an undisturbed idle period makes two
    // calls.
    return count < 1 ? TRUE : FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* msg)
{
    if (msg->message == WM_MOUSEMOVE || msg->message == WM_NCMOUSEMOVE)
    {
        // Windows can repeat a mouse move without any motion. The first move to (10, 10) restarts
        // idling; the same message at the same point does not.
        if (msg->message == m_nMsgLast && msg->pt.x == m_ptCursorLast.x && msg->pt.y == m_ptCursorLast.y)
        {
            return FALSE;
        }
        m_ptCursorLast = msg->pt;
        m_nMsgLast = msg->message;
        return TRUE;
    }
    // Paints and system timers, such as the caret's blink, would otherwise keep restarting idle
    // work.
    return msg->message != WM_PAINT && msg->message != WM_SYSTIMER ? TRUE : FALSE;
}

int CWinThread::ExitInstance()
{
    return static_cast<int>(m_msgCur.wParam);
}

CWinApp::CWinApp(LPCTSTR appName)
{
    if (appName != nullptr)
    {
        m_AppName = appName;
        // Points into m_AppName, so the two must change together. With no name given, AfxWinInit
        // derives one.
        m_pszAppName = m_AppName.c_str();
    }
    g_App = this;
}

CWinApp::~CWinApp()
{
    // A later CWinApp may have replaced this one, and its registration must survive.
    if (g_App == this)
    {
        g_App = nullptr;
    }
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::Run()
{
    return CWinThread::Run();
}

BOOL CWinApp::OnIdle(LONG count)
{
    return CWinThread::OnIdle(count);
}

int CWinApp::ExitInstance()
{
    return CWinThread::ExitInstance();
}

void CWinApp::SetRegistryKey(LPCTSTR key)
{
    m_RegistryKey = key;
    m_pszRegistryKey = m_RegistryKey.c_str();
}

// On success the caller owns *data and frees it with delete[]. On failure past the argument check,
// *data is null and *bytes is 0.
BOOL CWinApp::GetProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE* data, UINT* bytes)
{
    if (data == nullptr || bytes == nullptr || m_pszRegistryKey == nullptr || m_pszAppName == nullptr)
    {
        return FALSE;
    }
    *data = nullptr;
    *bytes = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProfileKey(m_RegistryKey, m_pszAppName, section).c_str(), 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
    {
        return FALSE;
    }
    DWORD type = 0;
    DWORD size = 0;
    BOOL result = FALSE;
    // The first query fetches only type and size; a value of another type counts as missing. An
    // empty value still gets a one-byte buffer.
    if (RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY)
    {
        *data = new BYTE[size == 0 ? 1 : size];
        // Fails if the value has grown since its size was read, and the buffer is then released.
        if (RegQueryValueExW(key, entry, nullptr, &type, *data, &size) == ERROR_SUCCESS)
        {
            *bytes = size;
            result = TRUE;
        }
        else
        {
            delete[] * data;
            *data = nullptr;
        }
    }
    RegCloseKey(key);
    return result;
}

// Unlike reading, writing requires a section. The key is created if it doesn't exist.
BOOL CWinApp::WriteProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE data, UINT bytes)
{
    if (m_pszRegistryKey == nullptr || m_pszAppName == nullptr || section == nullptr)
    {
        return FALSE;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ProfileKey(m_RegistryKey, m_pszAppName, section).c_str(), 0,
                        nullptr, 0, KEY_WRITE | KEY_READ, nullptr, &key, nullptr) != ERROR_SUCCESS)
    {
        return FALSE;
    }
    const LSTATUS status = RegSetValueExW(key, entry, 0, REG_BINARY, data, bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? TRUE : FALSE;
}

CWinApp* AfxGetApp()
{
    return g_App;
}

CWinThread* AfxGetThread()
{
    // Only the application's own thread runs a CWinThread here.
    return g_App;
}

HINSTANCE AfxGetInstanceHandle()
{
    return g_App != nullptr && g_App->m_hInstance != nullptr ? g_App->m_hInstance : GetModuleHandleW(nullptr);
}

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE, LPTSTR commandLine, int show)
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
    {
        return FALSE;
    }
    app->m_hInstance = instance;
    app->m_lpCmdLine = commandLine;
    app->m_nCmdShow = show;
    if (app->m_pszAppName == nullptr)
    {
        // The program's base name, without folder or extension.
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::u16string name(path);
        // C:\Tools\Demo.exe becomes Demo.exe and then Demo; only the last dot counts, so
        // my.app.exe gives my.app.
        const size_t slash = name.find_last_of(u"\\/");
        name = slash == std::u16string::npos ? name : name.substr(slash + 1);
        const size_t dot = name.rfind(u'.');
        // Static because m_pszAppName keeps pointing at its characters after this function
        // returns.
        static std::u16string s_Name;
        s_Name = dot == std::u16string::npos ? name : name.substr(0, dot);
        app->m_pszAppName = s_Name.c_str();
    }
    return TRUE;
}

void AfxWinTerm()
{
    AfxClearTemporaryWindows();
}

BOOL AfxRegisterClass(WNDCLASS* windowClass)
{
    WNDCLASSW existing = {};
    // An existing class of that name counts as success and keeps its own attributes; they aren't
    // compared with the requested ones.
    if (GetClassInfoW(windowClass->hInstance, windowClass->lpszClassName, &existing))
    {
        return TRUE;
    }
    return RegisterClassW(windowClass) != 0 ? TRUE : FALSE;
}

LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon)
{
    static std::mutex lock;
    static std::set<std::u16string> names;
    char text[128];
    // The name encodes all the attributes, so equal requests share one class and differing ones
    // can't collide.
    std::snprintf(text, sizeof text, "Afx:%p:%x:%p:%p:%p", static_cast<void*>(AfxGetInstanceHandle()),
                  classStyle, static_cast<void*>(cursor), static_cast<void*>(background),
                  static_cast<void*>(icon));
    std::lock_guard guard(lock);
    // Set elements don't move and none are erased, so the returned pointer stays valid for later
    // calls.
    const std::u16string& name = *names.insert(sim::Utf8ToUtf16(text)).first;
    WNDCLASSW windowClass = {classStyle, &DefWindowProcW, 0,          0,       AfxGetInstanceHandle(),
                             icon,       cursor,          background, nullptr, name.c_str()};
    if (!AfxRegisterClass(&windowClass))
    {
        AfxThrowResourceException();
    }
    return name.c_str();
}

BOOL AfxPumpMessage()
{
    // Uses the application's own m_msgCur, so a nested loop pumping here overwrites the outer
    // loop's message.
    return AfxGetThread()->PumpMessage();
}

void AfxPostQuitMessage(int exitCode)
{
    PostQuitMessage(exitCode);
}

BOOL AfxIsIdleMessage(MSG* msg)
{
    return AfxGetThread()->IsIdleMessage(msg);
}

BOOL AfxOleInit()
{
    // S_FALSE, meaning OLE was already initialised on this thread, also counts as success.
    return SUCCEEDED(OleInitialize(nullptr)) ? TRUE : FALSE;
}
