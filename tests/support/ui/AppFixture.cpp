/*
 * Builds the application stack around each test and takes it down again. SetUp starts the machine,
 * then the class library, then the application, and TearDown undoes them in reverse. In between,
 * BridgeWinApp passes the loop's idle calls on to the application, and WithScript supplies input
 * from a second thread.
 */
#include "tests/support/ui/AppFixture.h"

#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Renderer/Font.h"

#include <algorithm>
#include <vector>

namespace uitest
{
using namespace OV;

BOOL BridgeWinApp::OnIdle(LONG count)
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr || app->IsExitRequested())
    {
        return FALSE;
    }
    ++bridgedIdles;
    highestIdleCount = std::max(highestIdleCount, count);
    // The application's OnIdle stands first in the condition, so it also runs at count 2, where
    // the result is FALSE and the idle period ends.
    return app->OnIdle(count == 0) && count < 2 ? TRUE : FALSE;
}

void AppFixture::SetUp()
{
    sim::MachineFixture::SetUp();
    m_WinApp = std::make_unique<BridgeWinApp>();
    ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW));
    // The font list lives as long as the process and keeps a font's metrics from its first
    // measurement: the fixture font measured by an earlier test's renderer would keep that
    // renderer's metrics for this test's.
    const OV::StringT<WCHAR, char> fixtureFont(u"Fixture Sans");
    if (LFont::FindFont(fixtureFont, 10.0f, 0) >= 0)
    {
        LFont::GetFont(fixtureFont, 10.0f, 0).GetMutable()->ReleaseInternalReferences();
    }
    MakeApp(nullptr);
}

TestApplication& AppFixture::MakeApp(const RCPtr<LControlFactory>& factory,
                                     const ConstRCPtr<LStringTable>& frameworkStringTable)
{
    // Lets go of the old application before Create runs; assigning directly would hold both at
    // once.
    m_App = nullptr;
    m_App = TestApplication::Create(factory, frameworkStringTable);
    return *m_App;
}

void AppFixture::TearDown()
{
    if (m_App)
    {
        // Handles are collected first because destroying a window can change the list that
        // WindowAt indexes.
        std::vector<HWND> windows;
        for (int i = m_App->GetRootWindowCount() - 1; i >= 0; --i)
        {
            if (OSWindow* window = m_App->WindowAt(i))
            {
                windows.push_back(window->GetWindowHandle());
            }
        }
        for (HWND window : windows)
        {
            DestroyWindow(window);
        }
        m_App->Shutdown();
        EXPECT_EQ(m_App->GetRootWindowCount(), 0);
        m_App = nullptr;
    }
    EXPECT_EQ(LFrameworkApp::GetApp(), nullptr);
    AfxWinTerm();
    m_WinApp.reset();
    sim::MachineFixture::TearDown();
}

namespace
{
DWORD WINAPI RunScript(LPVOID parameter)
{
    (*static_cast<const std::function<void()>*>(parameter))();
    return 0;
}
} // namespace

void AppFixture::WithScript(const std::function<void()>& script, const std::function<void()>& body)
{
    // The thread gets only the address of script, which stays valid because this method waits for
    // the thread before returning.
    HANDLE worker =
        CreateThread(nullptr, 0, &RunScript, const_cast<std::function<void()>*>(&script), 0, nullptr);
    body();
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
}
} // namespace uitest
