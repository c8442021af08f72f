#pragma once

// The framework's MFC application object, apart from the application class: start-up before
// the application exists (GDI+, splash, skins and string tables, the single-instance rule),
// the debug output option, OLE and the registry key, the run order, the idle bridge and the
// process end. MFCFrameworkApp completes it for one application class. Main thread only.

#include "mfc/afxwin.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <string>

namespace OV
{
class LApplicationBase;
class LControlFactory;
class LStringTable;
class SplashWindow;

class MFCFrameworkAppBase : public CWinApp
{
public:
    using Text = StringT<WCHAR, char>;

    // Dispatched as the debug option of a command line (upper-cased UTF-8) asks.
    struct DebugConsoleOption
    {
        bool console = false;
        bool datagrams = false;
        std::string host;
        int port = 0;
    };

    MFCFrameworkAppBase();
    ~MFCFrameworkAppBase() override;

    BOOL InitApplication() override;
    BOOL InitInstance() override;
    int Run() override;
    BOOL OnIdle(LONG count) override;
    int ExitInstance() override;

    virtual Text GetSplashImagePath();
    virtual void ShowSplash();
    virtual void HideSplash();

    void SetStartParameters(DWORD localeId, const Text& splashImageName);
    DWORD GetStartLocaleId() const { return m_LocaleId; }
    bool IsFirstInstance() const { return m_FirstInstance; }
    const SplashWindow* GetSplash() const { return m_Splash; }
    // The end of the main function: GDI+ stopped when it was started, factory and framework
    // string table released.
    void EndProcess();
    // Run raised error: whatever it left is taken down and the start-up error is shown.
    void ReportRunError();

    static DebugConsoleOption ParseDebugConsoleOption(const std::string& upperLine);

protected:
    // The application object of the program's class, created from the shell's references.
    virtual RCPtr<LApplicationBase> CreateApplication(const RCPtr<LControlFactory>& factory,
                                                      const ConstRCPtr<LStringTable>& frameworkStringTable,
                                                      const StringT<char, WCHAR>& commandLine) = 0;
    // The program's unique window-class name, known before its application object exists.
    virtual const WCHAR* GetWindowClassNameForStartup() const = 0;

private:
    void ShowStartupError();
    void TakeDownApplication();

    bool m_StartupPending = true;
    RCPtr<LControlFactory> m_ControlFactory;
    ConstRCPtr<LStringTable> m_FrameworkStringTable;
    SplashWindow* m_Splash = nullptr;
    bool m_FirstInstance = true;
    ULONG_PTR m_GdiplusToken = 0;
    DWORD m_LocaleId = 0;
    Text m_SplashImageName;
    RCPtr<LApplicationBase> m_Application;
};
} // namespace OV
