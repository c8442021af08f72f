#pragma once

// The application class of UI tests: the program's overrides in their test form (settings
// files in the data folders, the main control's name, the renderer kind, the window class) and
// the windows a test asks for, made as the program's shell makes them; windows for root controls
// are the framework's own. A test changes the public fields before the calls that read them.

#include "ovframework/Application/ApplicationBase.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/Utilities/Storage/StringTable.h"

#include <vector>

namespace OV
{
class LRenderer;
class OSWindow;
} // namespace OV

namespace uitest
{
class TestApplication : public OV::LApplicationBase
{
public:
    static constexpr const WCHAR* kWindowClassName = u"{00000000-0000-0000-0000-0000000000a6}_ControlPanel";

    static OV::RCPtr<TestApplication> Create(
        const OV::RCPtr<OV::LControlFactory>& factory = nullptr,
        const OV::ConstRCPtr<OV::LStringTable>& frameworkStringTable = nullptr,
        const OV::StringT<char, WCHAR>& commandLine = OV::StringT<char, WCHAR>());
    ~TestApplication() override;

    Text GetSettingsVersion() override { return Text(u"1_0_0"); }
    Text GetMainControlName() override { return mainControlName; }
    // 0 "AppSettings.ini" in folder 2, 1 "UserSettings.ini" in folder 3, opened on first request.
    OV::IIniFileManager::Handle GetSettingsFile(int index) override;
    int GetRendererType() override { return rendererType; }
    Text GetWindowClassName() override { return Text(kWindowClassName); }
    bool CanExit() override { return canExit; }
    // The set measurement renderer, else root window 0's.
    OV::ConstRCPtr<OV::LMeasurementRenderer> GetMeasurementRenderer() const override;
    // The main window at mainWindowRect with a renderer of that kind (and its idle timer).
    OV::OVRESULT CreateMainWindow(int kind) override;

    // The main window drawing through renderer (no idle timer).
    OV::OSWindow* CreateMainWindowWith(const OV::ConstRCPtr<OV::LRenderer>& renderer);
    // A further top-level window at rect (screen) sharing root window 0's renderer.
    OV::OSWindow* OpenWindow(const RECT& rect);
    // The OS window of root window index, null outside the list.
    OV::OSWindow* WindowAt(int index) const;

    Text mainControlName = Text(u"mainControl");
    int rendererType = 2;
    bool canExit = true;
    RECT mainWindowRect = {100, 100, 500, 400};
    OV::ConstRCPtr<OV::LMeasurementRenderer> measurementRenderer;
    // Forwarded command lines, in order.
    std::vector<Text> forwardedCommandLines;

    OV::OVRESULT HandleForwardedCommandLine(const Text& commandLine) override;

protected:
    TestApplication(const OV::RCPtr<OV::LControlFactory>& factory,
                    const OV::ConstRCPtr<OV::LStringTable>& frameworkStringTable,
                    const OV::StringT<char, WCHAR>& commandLine);

private:
    OV::OSWindow* CreateMain();

    OV::IIniFileManager::Handle m_SettingsFiles[2] = {};
};
} // namespace uitest
