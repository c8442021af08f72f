// The tour and the exploration scripts/panel plays, in virtual time, on the screen stand-in and
// with each renderer. The tour: the sample rate chosen in its combo box reaches the kernel driver
// and comes back in the device's report, the buffer size steps up on its slider, an audio
// application streams and stops, then the device is unplugged and plugged back, and the panel shows
// the fresh device's rate and buffer size (it kept 96000 while the driver outlived its last device).
// The exploration: every step, the window operations among them (sizes asked from outside and
// through the screen, maximising, minimising, a move half off the work area, each followed by
// input), must leave the window and the screen showing the picture of its state pixel for pixel, as
// a window drawn afresh by a new renderer of its kind shows it and as the step's stored picture
// (tests/Panel/golden/steps) shows it, at the first look; a window operation must leave it showing
// what it showed before, and a minimised window nothing on the screen.

#include "Panel/Host/HostApplication.h"
#include "Panel/Host/StepPictures.h"
#include "Panel/Host/Tour.h"
#include "ovframework/Renderer/Renderer.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/Panel/ScreenStandIn.h"
#include "tests/support/asio/AsioHost.h"
#include "tests/support/graphics/GLFixture.h"
#include "tests/support/ui/Golden.h"
#include "tests/support/ui/OwnProcess.h"
#include "win32/TextConvert.h"

#include <filesystem>
#include <string>

namespace
{
using namespace paneltest;

constexpr const char16_t* kAsioDriverPath = u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll";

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

    // Plays the script with the stored renderer on the screen stand-in; whether it passed.
    bool Play(sim::DriverRig& rig, const std::string& name, const std::function<bool(pexlo::Tour&)>& script)
    {
        pexlo::HostApplication::StoreRendererType(GetParam());
        const std::string folder = ::testing::TempDir() + "panel-" + name + "-" + std::to_string(GetParam()) +
                                   "-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        bool passed = false;
        {
            ScreenStandIn screen;
            sim::SetWindowObserver(&screen);
            pexlo::Tour tour(rig, folder, sim::SourcePath("tests/Panel/golden/steps"));
            const int exitCode =
                RunProgramOf<pexlo::TourApplication>([&tour, &passed, &script] { passed = script(tour); });
            sim::SetWindowObserver(nullptr);
            EXPECT_EQ(exitCode, 0);
            EXPECT_FALSE(m_LoopForcedToEnd);
        }
        std::filesystem::remove_all(folder);
        return passed;
    }

    // A run that wrote the stored pictures instead of comparing them proves nothing: it never
    // passes.
    static void FailWhenWritten()
    {
        if (pexlo::StepPictures::ModeOf() == pexlo::StepPictures::Mode::Update)
        {
            ADD_FAILURE() << "Q6M_UPDATE_GOLDEN: wrote the steps' stored pictures, compared none";
        }
    }

    // The tour, an audio application streaming during a step, on a screen of that many dots per inch.
    void PlayTheTour(int dpi)
    {
        sim::DisplaySettings::Current().dpi = dpi;
        sim::ProductInstall().Apply();
        sim::ModuleLoader::Install(kAsioDriverPath, sim::ProductInstall::BuiltModuleFile("Wavebridge"));
        sim::DriverRig rig;
        ASSERT_TRUE(rig.WaitForControlFilter());
        // An audio application in this process shares the device library with the program: it lets
        // it go only after the program ended.
        asiohost::AsioHost host;
        EXPECT_TRUE(Play(rig, "tour", [&host](pexlo::Tour& tour) {
            tour.StreamWith(
                [&host] {
                    return host.Load(sim::Utf16ToUtf8(kAsioDriverPath).c_str()) == S_OK && host.Init() &&
                           host.CreateAllBuffers(host.Describe().PreferredSize) == ASE_OK &&
                           host.Start() == ASE_OK;
                },
                [&host] { return host.Stop() == ASE_OK && host.DisposeBuffers() == ASE_OK; });
            return tour.Play();
        }));
        host.Unload();
        EXPECT_EQ(rig.Unload(), "");
        FailWhenWritten();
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
    EXPECT_TRUE(Play(rig, "explore", [](pexlo::Tour& tour) { return tour.Explore(); }));
    EXPECT_EQ(rig.Unload(), "");
    FailWhenWritten();
}

TEST_P(ProgramExplorationTest, TheScriptedTourPasses)
{
    if (!sim::RunsInOwnProcess())
    {
        return;
    }
    PlayTheTour(96);
}

// The high-DPI skin, held against its own stored pictures: content an unplug leaves scrolled fails.
TEST_P(ProgramExplorationTest, TheScriptedTourPassesOnAHighDpiScreen)
{
    if (!sim::RunsInOwnProcess())
    {
        return;
    }
    PlayTheTour(160);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ProgramExplorationTest,
                         ::testing::Values(OV::LRenderer::kOpenGL, OV::LRenderer::kGdiPlus),
                         [](const ::testing::TestParamInfo<LONG>& info) {
                             return info.param == OV::LRenderer::kOpenGL ? std::string("OpenGL")
                                                                         : std::string("GdiPlus");
                         });
} // namespace
