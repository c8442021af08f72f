#pragma once

// GoogleTest fixture for the application framework: a fresh machine per test, the class
// library's application object with the shell's idle bridge, and a TestApplication. Windows
// come from the application's helpers; the loop is the class library's (CWinApp::Run), driven
// by input a worker thread scripts in virtual time. Tear-down destroys what is left, shuts the
// application down and checks that it went away.

#include "mfc/afxwin.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ui/TestApplication.h"
#include "win32/UserHarness.h"

#include <functional>
#include <memory>

namespace uitest
{
// CWinApp with the shell's bridge: idle processing while no exit is requested, first pass at
// count 0, at most counts 0, 1 and 2 per idle period.
class BridgeWinApp : public CWinApp
{
public:
    BOOL OnIdle(LONG count) override;
    // Calls of OnIdle that reached the application, and the highest idle count among them.
    int bridgedIdles = 0;
    LONG highestIdleCount = 0;
};

class AppFixture : public sim::MachineFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the application (replacing one made before).
    TestApplication& MakeApp(const OV::RCPtr<OV::LControlFactory>& factory,
                             const OV::ConstRCPtr<OV::LStringTable>& frameworkStringTable = nullptr);
    TestApplication& App() { return *m_App; }
    BridgeWinApp& WinApp() { return *m_WinApp; }

    // Runs script on a machine thread (it may Sleep in virtual time and use sim::Input) while
    // the caller runs body, typically the application's loop; joins the thread afterwards.
    void WithScript(const std::function<void()>& script, const std::function<void()>& body);

    OV::RCPtr<TestApplication> m_App;

private:
    std::unique_ptr<BridgeWinApp> m_WinApp;
};
} // namespace uitest
