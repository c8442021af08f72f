// The control panel as its user sees it, drawn by GDI+ after the device's values arrived: each
// skin's window against its golden picture (Q6M_UPDATE_GOLDEN=1 renews them).

#include "Panel/Application.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/support/ui/Golden.h"

#include <string>

namespace
{
using namespace paneltest;

class PanelGoldenTest : public ProgramFixture, public ::testing::WithParamInterface<int>
{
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
    EXPECT_EQ(RunProgram([&] {
                  HWND window = WaitForMainWindow();
                  if (window == nullptr || !WaitForText("labelAttachedState", "Hardware Connected", 10000))
                  {
                      return;
                  }
                  // The rest of the device's report follows its arrival.
                  Sleep(500);
                  connected = sim::WindowImage::Capture(window);
                  OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
              }),
              0);
    EXPECT_TRUE(sim::MatchesGolden(connected, "tests/Panel/golden/panel-skin" + skin + ".png"));
    EXPECT_EQ(rig.Unload(), "");
}

INSTANTIATE_TEST_SUITE_P(Dpi, PanelGoldenTest, ::testing::Values(96, 160));
} // namespace
