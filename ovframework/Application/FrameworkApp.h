#pragma once

// The framework's application object: one per process, reached through its process-wide
// pointer. It holds the control factory, the string tables, the root windows, the global hot
// keys and the clipboard service, runs the start-up, the loop with idle processing, the exit
// request and the shutdown, and applies skins. The operating-system half of its interface is
// LApplicationBase's; the program's own class completes it. User-interface thread only.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/IniFileManager.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/notification/NotificationClient.h"

#include <cstdint>

namespace OV
{
class LControl;
class LClipboard;
class LControlFactory;
class LFont;
class LGlobalHotKeyManager;
class LMeasurementRenderer;
class LRootWindow;
class LStringTable;

// The eight fields of the local time, in this order.
struct LocalTimeFields
{
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t dayOfWeek = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t milliseconds = 0;
};

class LFrameworkApp : public LNotificationClient
{
public:
    using Text = StringT<WCHAR, char>;

    // The one application of the process, null while none exists.
    static LFrameworkApp* GetApp();
    // The framework's control types in the order start-up registers them: the name at index,
    // null outside [0, 40).
    static const WCHAR* GetFrameworkControlType(int index);

    // The exit request ("NID_APP_EXIT_REQ"); other ids are ignored.
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;

    virtual OVRESULT ProcessCommandLine(const Text& commandLine);
    virtual OVRESULT ProcessCommandLineAfterStartup(const Text& commandLine);
    // The command line a second instance handed over; ignored.
    virtual OVRESULT HandleForwardedCommandLine(const Text& commandLine);
    // First paint, OnBeforeRun, first idle pass, the loop, the final idle pass; answers the
    // last pass's result.
    virtual bool StartAndRun();
    virtual bool IsExitRequested() const;
    virtual Text GetCompanyName() = 0;
    virtual Text GetProductName() = 0;
    virtual Text GetProductVersion() = 0;
    virtual Text GetSettingsVersion() = 0;
    virtual Text GetApplicationName() = 0;
    virtual Text GetMainControlName() = 0;
    virtual HCURSOR LoadCursorByName(const Text& name) = 0;
    virtual RCPtr<LControl> GetStatusBar();
    virtual DWORD GetLocaleId() const = 0;
    // Style bits 1 bold, 2 italic, 4 underline, 8 strike-out.
    virtual OVRESULT GetSystemUIFont(Text& name, float& size, std::int32_t& style) = 0;
    virtual RectT<LONG> GetWorkArea() = 0;
    virtual Text GetFolder(int id) = 0;
    // The renderer of root window 0, else a null reference.
    virtual ConstRCPtr<LMeasurementRenderer> GetMeasurementRenderer() const;
    virtual int GetCurrentSkinIndex();
    virtual OVRESULT SetSkin(int index);
    virtual double GetElapsedSeconds() = 0;
    // The multimedia timer's millisecond count.
    virtual DWORD GetSystemMilliseconds() const = 0;
    virtual OVRESULT GetLocalTime(LocalTimeFields& fields) = 0;
    virtual OVRESULT GetKeyState(int virtualKey, bool& down, bool& toggled) = 0;
    virtual int ShowMessageBox(const Text& text, const Text& caption, UINT style) = 0;
    // The window's index when listed already, else the insertion result.
    virtual int AddRootWindow(const ConstRCPtr<LRootWindow>& rootWindow);
    // The number of root windows left, negative for a window not listed.
    virtual int RemoveRootWindow(const ConstRCPtr<LRootWindow>& rootWindow);
    virtual IIniFileManager* GetConstSettingsManager() const;
    virtual IIniFileManager* GetSettingsManager() const = 0;
    // 0 when the file is not open and cannot be opened.
    virtual IIniFileManager::Handle GetSettingsFile(int index) = 0;
    virtual RCPtr<LControl> CreateControl(const Text& name) = 0;
    virtual int ShowRootWindow(const RCPtr<LControl>& control, bool systemMenu) = 0;
    virtual int OpenRootWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox,
                               bool maximizeBox) = 0;
    virtual int ShowCursor(bool show) = 0;
    virtual OVRESULT SetCursorPos(int x, int y) = 0;
    // Screen coordinates.
    virtual PointT<LONG> GetCursorPosition();
    // Bits 1 left, 2 middle, 4 right.
    virtual std::uint32_t GetMouseButtonState();
    // True while work remains.
    virtual bool OnIdle(bool firstPass);
    virtual int GetRendererType() = 0;
    virtual LRESULT OnPowerBroadcast(WPARAM wParam, LPARAM lParam) = 0;
    virtual OVRESULT CreateMainWindow(int rendererType) = 0;
    virtual OVRESULT RunApplicationStartup();
    virtual void OnBeforeRun();
    // The message loop, until WM_QUIT.
    virtual int Run() = 0;
    virtual OVRESULT Shutdown();
    virtual bool CanExit() = 0;
    virtual HICON GetApplicationIcon() = 0;

    // The last root window whose OS window is active, else null.
    RCPtr<LRootWindow> GetActiveRootWindow() const;
    // -1 when absent.
    int IndexOfRootWindow(const LRootWindow* rootWindow) const;
    int GetRootWindowCount() const { return m_RootWindows.GetCount(); }
    // Null outside the list.
    RCPtr<LRootWindow> GetRootWindow(int index) const;

    // The status bar the status texts go to (an LStatusBar; null for none), held process-wide
    // until the application goes.
    static void SetStatusBar(const RCPtr<LControl>& statusBar);
    // E_FAIL without a root window or a status bar.
    OVRESULT SetStatusText(const Text& text, bool immediate);
    OVRESULT RefreshStatusText(bool immediate);

    const RCPtr<LControlFactory>& GetControlFactory() const { return m_ControlFactory; }
    const ConstRCPtr<LStringTable>& GetFrameworkStringTable() const { return m_FrameworkStringTable; }
    const ConstRCPtr<LStringTable>& GetApplicationStringTable() const { return m_ApplicationStringTable; }
    const ConstRCPtr<LFont>& GetDefaultFont() const { return m_DefaultFont; }
    const RCPtr<LGlobalHotKeyManager>& GetGlobalHotKeyManager() const { return m_GlobalHotKeys; }
    const RCPtr<LClipboard>& GetClipboard() const { return m_Clipboard; }
    const StringT<char, WCHAR>& GetCommandLine() const { return m_CommandLine; }

protected:
    LFrameworkApp(const RCPtr<LControlFactory>& factory, const ConstRCPtr<LStringTable>& frameworkStringTable,
                  const StringT<char, WCHAR>& commandLine);
    ~LFrameworkApp() override;

private:
    RCPtr<LControlFactory> m_ControlFactory;
    StringT<char, WCHAR> m_CommandLine;
    RCPtrArray<LRootWindow, 4, 0> m_RootWindows;
    ConstRCPtr<LStringTable> m_FrameworkStringTable;
    ConstRCPtr<LStringTable> m_ApplicationStringTable;
    bool m_ExitRequested = false;
    ConstRCPtr<LFont> m_DefaultFont;
    RCPtr<LGlobalHotKeyManager> m_GlobalHotKeys;
    RCPtr<LClipboard> m_Clipboard;
};

// LFrameworkApp::LoadCursorByName on the process-wide application; null without one.
HCURSOR GetApplicationCursor(const StringT<WCHAR, char>& name);

// A scoped busy indicator on the active root window (else root window 0): the wait cursor and
// a status text while it lives.
class CAutoWaitCursor
{
public:
    explicit CAutoWaitCursor(const StringT<WCHAR, char>& statusText);
    ~CAutoWaitCursor();
    CAutoWaitCursor(const CAutoWaitCursor&) = delete;
    CAutoWaitCursor& operator=(const CAutoWaitCursor&) = delete;

private:
    RCPtr<LRootWindow> m_RootWindow;
    HCURSOR m_PreviousCursor = nullptr;
};
} // namespace OV
