/*
 * Makes the windows a UI test asks for and answers the framework's overrides from the test's own
 * fields. CreateMain creates the main window and registers it; CreateMainWindow and
 * CreateMainWindowWith build on it and differ in where the renderer comes from. OpenWindow borrows
 * the renderer of root window 0, so that root window must exist before the call.
 */
#include "tests/support/ui/TestApplication.h"

#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Renderer/Renderer.h"

namespace uitest
{
using namespace OV;

RCPtr<TestApplication> TestApplication::Create(const RCPtr<LControlFactory>& factory,
                                               const ConstRCPtr<LStringTable>& frameworkStringTable,
                                               const StringT<char, WCHAR>& commandLine)
{
    return RCPtr<TestApplication>(new TestApplication(factory, frameworkStringTable, commandLine));
}

TestApplication::TestApplication(const RCPtr<LControlFactory>& factory,
                                 const ConstRCPtr<LStringTable>& frameworkStringTable,
                                 const StringT<char, WCHAR>& commandLine)
    : LApplicationBase(factory, frameworkStringTable, commandLine)
{
}

TestApplication::~TestApplication() = default;

IIniFileManager::Handle TestApplication::GetSettingsFile(int index)
{
    if (index < 0 || index > 1)
    {
        return nullptr;
    }
    if (m_SettingsFiles[index] == nullptr)
    {
        const Text path =
            GetFolder(index == 0 ? 2 : 3) + Text(index == 0 ? u"\\AppSettings.ini" : u"\\UserSettings.ini");
        IIniFileManager::Handle handle = nullptr;
        // The handle is stored only when Open succeeds (zero or more). After a failure the slot
        // stays null, so this call answers null and the next one tries again.
        if (GetSettingsManager()->Open(path, GetSettingsVersion(), GetProductName(), handle) >= 0)
        {
            m_SettingsFiles[index] = handle;
        }
    }
    return m_SettingsFiles[index];
}

ConstRCPtr<LMeasurementRenderer> TestApplication::GetMeasurementRenderer() const
{
    return measurementRenderer ? measurementRenderer : LApplicationBase::GetMeasurementRenderer();
}

OVRESULT TestApplication::HandleForwardedCommandLine(const Text& commandLine)
{
    forwardedCommandLines.push_back(commandLine);
    return 0;
}

OSWindow* TestApplication::CreateMain()
{
    const Text caption = GetCompanyName();
    auto* window = new OSWindow();
    const RECT& r = mainWindowRect;
    // CreateEx takes a position and a size, so the edges are subtracted: the default {100, 100,
    // 500, 400} gives a window of 400 by 300.
    if (!window->CreateEx(0, kWindowClassName, caption.GetString(),
                          WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME |
                              WS_MAXIMIZEBOX,
                          r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr))
    {
        return nullptr;
    }
    // Registered once the window exists, so a failed creation leaves the earlier main window in
    // place.
    SetMainOSWindow(window);
    // MFC keeps a main window pointer of its own, set here to match; a process without a CWinApp
    // has none.
    if (CWinApp* winApp = AfxGetApp())
    {
        winApp->m_pMainWnd = window;
    }
    return window;
}

OVRESULT TestApplication::CreateMainWindow(int kind)
{
    OSWindow* window = CreateMain();
    return window != nullptr ? window->CreateRenderer(kind) : E_FAIL;
}

OSWindow* TestApplication::CreateMainWindowWith(const ConstRCPtr<LRenderer>& renderer)
{
    OSWindow* window = CreateMain();
    if (window != nullptr)
    {
        window->AttachRenderer(renderer);
    }
    return window;
}

OSWindow* TestApplication::OpenWindow(const RECT& rect)
{
    RCPtr<LRootWindow> host = GetRootWindow(0);
    if (!host)
    {
        return nullptr;
    }
    auto* window = new OSWindow();
    if (!window->CreateEx(0, u"OVFrameworkWindow", u"", WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                          rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr,
                          nullptr))
    {
        return nullptr;
    }
    window->AttachRenderer(host->GetRenderer());
    return window;
}

OSWindow* TestApplication::WindowAt(int index) const
{
    RCPtr<LRootWindow> rootWindow = GetRootWindow(index);
    // The cast also gives null when the root window's OS window is of another class.
    return rootWindow ? dynamic_cast<OSWindow*>(rootWindow->GetOSWindow()) : nullptr;
}
} // namespace uitest
