#pragma once

// CWinThread and CWinApp: the message loop with the idle rules (an empty queue calls OnIdle with
// 0, 1, 2, ... until it answers FALSE; a message for which IsIdleMessage holds starts a new idle
// period), start-up and the profile in the registry.

#include "mfc/Wnd.h"

class CWinThread : public CCmdTarget
{
public:
    CWinThread() = default;

    virtual BOOL InitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    // FALSE on WM_QUIT.
    virtual BOOL PumpMessage();
    virtual BOOL OnIdle(LONG count);
    // WM_PAINT, WM_SYSTIMER and a mouse move to the point of the last one are not.
    virtual BOOL IsIdleMessage(MSG* msg);
    virtual int ExitInstance();

    CWnd* m_pMainWnd = nullptr;
    MSG m_msgCur = {};

private:
    POINT m_ptCursorLast = {-1, -1};
    UINT m_nMsgLast = 0;
};

class CWinApp : public CWinThread
{
public:
    // The new object is the current application.
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    BOOL InitInstance() override;
    int Run() override;
    BOOL OnIdle(LONG count) override;
    int ExitInstance() override;

    // Profile under HKCU\Software\<key>\<application name>.
    void SetRegistryKey(LPCTSTR key);
    // *data is allocated with new[]; the caller deletes it.
    BOOL GetProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE* data, UINT* bytes);
    BOOL WriteProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE data, UINT bytes);

    HINSTANCE m_hInstance = nullptr;
    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszRegistryKey = nullptr;
    LPTSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;

private:
    std::u16string m_AppName;
    std::u16string m_RegistryKey;
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
HINSTANCE AfxGetInstanceHandle();
BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPTSTR commandLine, int show);
void AfxWinTerm();
// Registers the class unless it exists; FALSE when registering fails.
BOOL AfxRegisterClass(WNDCLASS* windowClass);
// A generated class name ("Afx:...") for these settings, registered on first use.
LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);
BOOL AfxPumpMessage();
void AfxPostQuitMessage(int exitCode);
BOOL AfxIsIdleMessage(MSG* msg);
BOOL AfxOleInit();
