// The control panel drawn by the OpenGL renderer ("RendererType" 0, on softpipe) after the
// device's values arrived: each skin's window against its own golden picture
// (Q6M_UPDATE_GOLDEN=1 renews it) and, in the solid areas, against the GDI+ golden: the two
// renderers must agree on every fill, frame and bitmap, while text and smoothed edges may
// differ.

#include "Panel/Application.h"
#include "ovframework/Renderer/Renderer.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/support/graphics/GLFixture.h"
#include "tests/support/ui/Golden.h"
#include "tests/support/ui/OwnProcess.h"

#include <algorithm>
#include <string>

namespace
{
using namespace paneltest;

// Whether every pixel of image within radius of (x, y) has its colour.
bool FlatAround(const sim::WindowImage& image, LONG x, LONG y, int radius)
{
    for (LONG ny = std::max<LONG>(0, y - radius); ny <= std::min<LONG>(image.Height() - 1, y + radius); ++ny)
    {
        for (LONG nx = std::max<LONG>(0, x - radius); nx <= std::min<LONG>(image.Width() - 1, x + radius);
             ++nx)
        {
            if (image.At(nx, ny) != image.At(x, y))
            {
                return false;
            }
        }
    }
    return true;
}

// actual with expected's pixels wherever either picture is not flat within radius, so only the
// solid areas the two share are compared: text and smoothed edges drop out, while a fill, frame or
// bitmap of the wrong colour, place or size still shows.
sim::WindowImage SolidAreasOf(const sim::WindowImage& actual, const sim::WindowImage& expected, int radius)
{
    sim::WindowImage masked = actual;
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
    {
        return masked;
    }
    for (LONG y = 0; y < expected.Height(); ++y)
    {
        for (LONG x = 0; x < expected.Width(); ++x)
        {
            if (!FlatAround(expected, x, y, radius) || !FlatAround(actual, x, y, radius))
            {
                masked.At(x, y) = expected.At(x, y);
            }
        }
    }
    return masked;
}

// The first and last columns of the top rows of image, side by side: where the window's header
// band meets its side edges.
sim::WindowImage BandEndsOf(const sim::WindowImage& image, LONG rows, LONG columns)
{
    sim::WindowImage ends(2 * columns, rows);
    for (LONG y = 0; y < rows && y < image.Height(); ++y)
    {
        for (LONG x = 0; x < columns && x < image.Width(); ++x)
        {
            ends.At(x, y) = image.At(x, y);
            ends.At(columns + x, y) = image.At(image.Width() - columns + x, y);
        }
    }
    return ends;
}

class PanelGLTest : public ProgramFixture, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        sim::UseSoftpipe();
        ProgramFixture::SetUp();
    }
};

// Alone in its process: the other program tests measure the skin's fonts with GDI+.
TEST_P(PanelGLTest, TheConnectedPanelDrawnByOpenGLLooksAsItsGoldenAndAsGdiPlusInSolidAreas)
{
    if (!sim::RunsInOwnProcess())
    {
        return;
    }
    const int dpi = GetParam();
    const std::string skin = dpi >= 160 ? "1" : "0";
    sim::DisplaySettings::Current().dpi = dpi;
    sim::ProductInstall().Apply();
    {
        OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"Pexlo Q6M"));
        OV::RCPtr<OV::LApplication> earlier =
            OV::LApplication::Create(factory, nullptr, OV::StringT<char, WCHAR>());
        ASSERT_TRUE(earlier->SetRendererType(OV::LRenderer::kOpenGL));
        earlier->Shutdown();
    }
    sim::DriverRig rig;
    ASSERT_TRUE(rig.WaitForControlFilter());
    int renderer = -1;
    sim::WindowImage connected;
    EXPECT_EQ(RunProgram([&] {
                  HWND window = WaitForMainWindow();
                  if (window == nullptr || !WaitForText("labelAttachedState", "Hardware Connected", 10000))
                  {
                      return;
                  }
                  // The rest of the device's report follows its arrival.
                  Sleep(500);
                  OnUiThread([&renderer] { renderer = OV::LFrameworkApp::GetApp()->GetRendererType(); });
                  connected = sim::WindowImage::Capture(window);
                  OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
              }),
              0);
    EXPECT_EQ(renderer, OV::LRenderer::kOpenGL);
    EXPECT_TRUE(sim::MatchesGolden(connected, "tests/Panel/golden/panel-gl-skin" + skin + ".png"));
    const std::optional<sim::WindowImage> gdi =
        sim::WindowImage::Load(sim::SourcePath("tests/Panel/golden/panel-skin" + skin + ".png"));
    ASSERT_TRUE(gdi.has_value());
    EXPECT_TRUE(sim::WindowImage::Matches(SolidAreasOf(connected, *gdi, 2), *gdi, 2, 0,
                                          "panel-gl-skin" + skin + "-solid"));
    // The header band reaches both side edges as GDI+ draws it, unfaded.
    const LONG header = dpi >= 160 ? 112 : 64;
    EXPECT_TRUE(sim::WindowImage::Matches(BandEndsOf(connected, header, 4), BandEndsOf(*gdi, header, 4), 2, 0,
                                          "panel-gl-skin" + skin + "-band-ends"));
    EXPECT_EQ(rig.Unload(), "");
}

INSTANTIATE_TEST_SUITE_P(Dpi, PanelGLTest, ::testing::Values(96, 160));
} // namespace
