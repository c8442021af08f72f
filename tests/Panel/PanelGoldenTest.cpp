// The control panel as its user sees it, drawn by GDI+ after the device's values arrived: each
// skin's window, and the normal skin with its sample-rate list open, against golden pictures
// (Q6M_UPDATE_GOLDEN=1 renews them).

#include "Panel/Application.h"
#include "ovframework/Application/RootWindow.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/support/ui/Golden.h"
#include "win32/UserHarness.h"

#include <string>

namespace
{
using namespace paneltest;

class PanelGoldenTest : public ProgramFixture, public ::testing::WithParamInterface<int>
{
protected:
    // A point inside the named control, in screen coordinates, found on the user-interface thread.
    static POINT PointIn(const char16_t* name, HWND window)
    {
        POINT at = {-1, -1};
        OnUiThread([&] {
            OV::RCPtrArray<OV::LControl, 4, 0> found;
            OV::LFrameworkApp::GetApp()->GetRootWindow(0)->GetMainControl()->FindDescendants(Text(name), found);
            if (found.GetCount() == 1)
            {
                const OV::PointT<double> corner = found.ElementAt(0)->GetRootRect();
                at = {static_cast<LONG>(corner.x) + 20, static_cast<LONG>(corner.y) + 10};
            }
        });
        ClientToScreen(window, &at);
        return at;
    }
};

TEST_P(PanelGoldenTest, TheConnectedPanelLooksAsItsGolden)
{
    const int dpi = GetParam();
    const std::string skin = dpi >= 160 ? "1" : "0";
    sim::DisplaySettings::Current().dpi = dpi;
    sim::ProductInstall().Apply();
    sim::DriverRig rig;
    ASSERT_TRUE(rig.WaitForControlFilter());
    sim::WindowImage connected;
    sim::WindowImage listOpen;
    EXPECT_EQ(RunProgram([&] {
                  HWND window = WaitForMainWindow();
                  if (window == nullptr || !WaitForText("labelAttachedState", "Hardware Connected", 10000))
                  {
                      return;
                  }
                  // The rest of the device's report follows its arrival.
                  Sleep(500);
                  connected = sim::WindowImage::Capture(window);
                  if (skin == "0")
                  {
                      sim::Input::MoveTo(PointIn(u"comboBoxSampleRate", window));
                      Sleep(50);
                      sim::Input::Press(VK_LBUTTON);
                      Sleep(50);
                      sim::Input::Release(VK_LBUTTON);
                      Sleep(300);
                      listOpen = sim::WindowImage::Capture(window);
                  }
                  OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
              }),
              0);
    EXPECT_TRUE(sim::MatchesGolden(connected, "tests/Panel/golden/panel-skin" + skin + ".png"));
    if (skin == "0")
    {
        EXPECT_TRUE(sim::MatchesGolden(listOpen, "tests/Panel/golden/panel-skin0-rate-list.png"));
    }
    EXPECT_EQ(rig.Unload(), "");
}

INSTANTIATE_TEST_SUITE_P(Dpi, PanelGoldenTest, ::testing::Values(96, 160));
} // namespace
