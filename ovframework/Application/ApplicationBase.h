#pragma once

// The operating-system half of the application object on Win32 and MFC: folders, the version
// block, cursors by name, work area, locale, system font, time, keys, message boxes, the icon
// and the settings store; its part of the start-up (timer resolution, window-class name, the
// exit request and its hot key) and of the exit and shutdown. The program's class derives from
// it. User-interface thread only.

#include "ovframework/Application/FrameworkApp.h"

namespace OV
{
class LIniFileManager;
class OSWindow;

class LApplicationBase : public LFrameworkApp
{
public:
    // The cursor names.
    enum class Cursor
    {
        Arrow,
        IBeam,
        Wait,
        Cross,
        UpArrow,
        SizeAll,
        SizeNwse,
        SizeNesw,
        SizeWe,
        SizeNs,
        NoDrop,
        Hand,
        AppStarting,
        Help,
        DropMove,
        DropCopy,
        SplitV,
        SplitH,
        Rotate,
        Mag,
        MagPlus,
        MagMinus
    };
    // The name of a cursor as one process-wide shared text ("UI_CURSOR_ARROW", ...). An
    // application may tell its own cursors by the identity of these texts, so a caller asks with
    // them rather than with an equal text of its own.
    static const Text& GetCursorName(Cursor cursor);

    // The exit request: unless CanExit refuses, the framework's part, then WM_CLOSE to the main
    // window and the end of the message loop.
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;

    Text GetCompanyName() override;
    Text GetProductName() override;
    Text GetProductVersion() override;
    Text GetApplicationName() override;
    HCURSOR LoadCursorByName(const Text& name) override;
    DWORD GetLocaleId() const override;
    OVRESULT GetSystemUIFont(Text& name, float& size, std::int32_t& style) override;
    RectT<LONG> GetWorkArea() override;
    // Ids 0 to 4; anything else raises "Out of Range : Unknown Path ID.".
    Text GetFolder(int id) override;
    // Seconds since construction, advanced by every call.
    double GetElapsedSeconds() override;
    DWORD GetSystemMilliseconds() const override;
    OVRESULT GetLocalTime(LocalTimeFields& fields) override;
    OVRESULT GetKeyState(int virtualKey, bool& down, bool& toggled) override;
    // Owned by the active root window's OS window, else root window 0's, when MFC has a main window.
    int ShowMessageBox(const Text& text, const Text& caption, UINT style) override;
    IIniFileManager* GetSettingsManager() const override;
    // The factory's top-level control of that name, in no window; null without one.
    RCPtr<LControl> CreateControl(const Text& name) override;
    int ShowCursor(bool show) override;
    OVRESULT SetCursorPos(int x, int y) override;
    LRESULT OnPowerBroadcast(WPARAM wParam, LPARAM lParam) override;
    OVRESULT RunApplicationStartup() override;
    // MFC's loop until WM_QUIT.
    int Run() override;
    OVRESULT Shutdown() override;
    HICON GetApplicationIcon() override;
    // The main window sized and styled from the main control's layout, its renderer and root
    // window, then the stored placement.
    OVRESULT CreateMainWindow(int rendererType) override;
    // An owned window with a system menu at most, in a modal loop; its result or E_FAIL.
    int ShowRootWindow(const RCPtr<LControl>& control, bool systemMenu) override;
    // An independent window; its root-window index or E_FAIL.
    int OpenRootWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox,
                       bool maximizeBox) override;

    // The class of the main window; also what a second instance looks for.
    virtual Text GetWindowClassName() = 0;

    // The locale the shell was started with; (DWORD)-1 (the default) means the user's.
    static void SetLocaleId(DWORD localeId);

    OSWindow* GetMainOSWindow() const { return m_MainOSWindow; }
    void SetMainOSWindow(OSWindow* window) { m_MainOSWindow = window; }

    // A top-level window for control sharing the host's renderer; the new root window's index,
    // or E_FAIL.
    int CreateRootWindow(const RCPtr<LControl>& control, bool independent, bool systemMenu, bool minimizeBox,
                         bool maximizeBox);
    // The stored "WP" placement (only a whole record), fitted to the desktop and the main
    // control's size limits.
    void RestoreWindowPlacement();

protected:
    LApplicationBase(const RCPtr<LControlFactory>& factory,
                     const ConstRCPtr<LStringTable>& frameworkStringTable,
                     const StringT<char, WCHAR>& commandLine);
    // Closes every settings file (saving changed ones).
    ~LApplicationBase() override;

private:
    OSWindow* m_MainOSWindow = nullptr;
    DWORD m_LastMilliseconds = 0;
    double m_ElapsedSeconds = 0.0;
    RCPtr<LIniFileManager> m_SettingsManager;
    bool m_TimerPeriodSet = false;
};

// The process-wide class name of the application's windows, set by the start-up; empty before.
const StringT<WCHAR, char>& GetApplicationWindowClassName();

} // namespace OV
