// The exploration scripts/panel plays, in virtual time and with each renderer: every step, the
// window operations among them (sizes asked from outside, maximising, minimising, a move half
// off the work area, each followed by input), must leave the window showing the picture of its
// state pixel for pixel, as a window drawn afresh by a new renderer of its kind shows it; and a
// window operation must leave it showing what it showed before.

#include "Panel/Host/HostApplication.h"
#include "Panel/Host/Tour.h"
#include "ovframework/Renderer/Renderer.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/support/graphics/GLFixture.h"
#include "tests/support/ui/OwnProcess.h"

#include <filesystem>
#include <string>

namespace
{
using namespace paneltest;

class ProgramExplorationTest : public ProgramFixture, public ::testing::WithParamInterface<LONG>
{
protected:
    void SetUp() override
    {
        if (GetParam() == OV::LRenderer::kOpenGL)
        {
            sim::UseSoftpipe();
        }
        ProgramFixture::SetUp();
    }
    void TearDown() override
    {
        pexlo::HostApplication::StoreRendererType(-1);
        ProgramFixture::TearDown();
    }
};

// Alone in its process: the framework keeps the font metrics of the first renderer that measured.
TEST_P(ProgramExplorationTest, EveryStepShowsThePictureOfTheWindowsState)
{
    if (!sim::RunsInOwnProcess())
    {
        return;
    }
    sim::ProductInstall().Apply();
    sim::DriverRig rig({}, false);
    pexlo::HostApplication::StoreRendererType(GetParam());
    const std::string folder =
        ::testing::TempDir() + "panel-explore-" + std::to_string(GetParam()) + "-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    pexlo::Tour tour(rig, folder);
    bool passed = false;
    const int exitCode = RunProgramOf<pexlo::TourApplication>([&tour, &passed] { passed = tour.Explore(); });
    EXPECT_TRUE(passed);
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(m_LoopForcedToEnd);
    EXPECT_EQ(rig.Unload(), "");
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ProgramExplorationTest,
                         ::testing::Values(OV::LRenderer::kOpenGL, OV::LRenderer::kGdiPlus),
                         [](const ::testing::TestParamInfo<LONG>& info) {
                             return info.param == OV::LRenderer::kOpenGL ? std::string("OpenGL")
                                                                         : std::string("GdiPlus");
                         });
} // namespace
