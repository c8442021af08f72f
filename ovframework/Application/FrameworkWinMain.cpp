#include "ovframework/Application/FrameworkWinMain.h"

#include "ovframework/Application/MFCFrameworkAppBase.h"

namespace OV
{
namespace
{
constexpr DWORD kUserLocale = static_cast<DWORD>(-1);
// Running the application raised an error after the start-up that has its own handler.
constexpr int kRunFailedExitCode = 1;
} // namespace

int FrameworkWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand,
                     DWORD localeId, const WCHAR* splashImageName)
{
    auto* app = dynamic_cast<MFCFrameworkAppBase*>(AfxGetApp());
    if (app == nullptr)
    {
        return kRunFailedExitCode;
    }
    int exitCode = 0;
    if (AfxWinInit(instance, previousInstance, commandLine, showCommand))
    {
        const DWORD locale = localeId == kUserLocale ? GetUserDefaultLCID() & 0xFFFF : localeId;
        app->SetStartParameters(locale, MFCFrameworkAppBase::Text(splashImageName != nullptr ? splashImageName : u""));
        if (app->InitApplication())
        {
            if (!app->InitInstance())
            {
                if (app->m_pMainWnd != nullptr)
                {
                    app->m_pMainWnd->DestroyWindow();
                }
                app->ExitInstance();
            }
            else
            {
                try
                {
                    app->Run();
                }
                catch (...)
                {
                    // Nothing above the shell would catch it: report it and end with a failure.
                    app->ReportRunError();
                    exitCode = kRunFailedExitCode;
                }
            }
        }
    }
    app->EndProcess();
    AfxWinTerm();
    return exitCode;
}
} // namespace OV
