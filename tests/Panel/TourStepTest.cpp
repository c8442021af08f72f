// Steps of the tour held against wrong pictures, in virtual time: the program started without its
// device on a screen stand-in, a step's action leaving the window or the screen showing something
// other than the window's state. A wrong picture fails its step within the picture's wait, one that
// comes late inside the wait passes as a lag, a fresh picture that cannot be drawn fails the step
// and the tour goes on, and an operation that scrolls the panel fails against the picture before
// it. A size asked through the screen is answered once the window has heard of it.

#include "Panel/Host/HostApplication.h"
#include "Panel/Host/Tour.h"
#include "ovframework/Application/RootWindow.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/Panel/ScreenStandIn.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <memory>
#include <string>

namespace
{
using namespace paneltest;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs action on a thread of its own after ms of virtual time.
class Later
{
public:
    Later(DWORD ms, std::function<void()> action) : m_Ms(ms), m_Action(std::move(action))
    {
        m_Thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    }
    ~Later()
    {
        WaitForSingleObject(m_Thread, INFINITE);
        CloseHandle(m_Thread);
    }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

private:
    static DWORD WINAPI Run(LPVOID parameter)
    {
        auto* later = static_cast<Later*>(parameter);
        Sleep(later->m_Ms);
        later->m_Action();
        return 0;
    }

    DWORD m_Ms;
    std::function<void()> m_Action;
    HANDLE m_Thread = nullptr;
};

class TourStepTest : public ProgramFixture
{
protected:
    // The program without its device on the screen stand-in; script once its window shows.
    void RunTour(const std::function<void(pexlo::Tour&, ScreenStandIn&, HWND)>& script)
    {
        sim::ProductInstall().Apply();
        sim::DriverRig rig({}, false);
        const std::string folder = ::testing::TempDir() + "tour-step-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        {
            ScreenStandIn screen;
            sim::SetWindowObserver(&screen);
            pexlo::Tour tour(rig, folder);
            const int exitCode = RunProgramOf<pexlo::TourApplication>([&tour, &screen, &script] {
                if (tour.WaitForWindow())
                {
                    script(tour, screen, FindWindowW(OV::LApplication::kWindowClassName, nullptr));
                }
                OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
            });
            sim::SetWindowObserver(nullptr);
            EXPECT_EQ(exitCode, 0);
            EXPECT_FALSE(m_LoopForcedToEnd);
        }
        EXPECT_EQ(rig.Unload(), "");
        std::filesystem::remove_all(folder);
    }

    // The step's answer and what it printed.
    static bool Step(pexlo::Tour& tour, const std::string& name, const std::function<void()>& action,
                     std::string& printed, pexlo::Tour::Keep keep = pexlo::Tour::Keep::Nothing)
    {
        ::testing::internal::CaptureStdout();
        const bool passed = tour.Step(
            name,
            [&action] {
                action();
                return true;
            },
            keep);
        printed = ::testing::internal::GetCapturedStdout();
        return passed;
    }
};

size_t LastPixel(HWND window)
{
    const sim::SurfaceView surface = sim::WindowSurface(window);
    return static_cast<size_t>(surface.width) * static_cast<size_t>(surface.height) - 1;
}

void ChangeLastSurfacePixel(HWND window, ScreenStandIn&)
{
    sim::WindowSurface(window).pixels[LastPixel(window)] ^= 0x00FFFFFFu;
}

void Repaint(HWND window, ScreenStandIn&)
{
    InvalidateRect(window, nullptr, FALSE);
}

struct WrongPicture
{
    const char* name;
    std::function<void(HWND, ScreenStandIn&)> spoil;
    std::function<void(HWND, ScreenStandIn&)> heal;
    // A part of the line the step prints.
    const char* line;
};

const WrongPicture kWrongPictures[] = {
    {"surface-pixel", &ChangeLastSurfacePixel, &Repaint,
     "the window's surface: 1 of 153600 pixels differ from the fresh picture, within (479, 319) to "
     "(479, 319)"},
    {"surface-narrower",
     [](HWND window, ScreenStandIn&) {
         // Behind the window manager's back: the client area stays as it was.
         sim::WindowManager& state = sim::WindowManager::Get();
         std::lock_guard guard(state.lock);
         sim::Window& shown = *state.Find(window);
         --shown.surfaceWidth;
         shown.surface.resize(static_cast<size_t>(shown.surfaceWidth) *
                              static_cast<size_t>(shown.surfaceHeight));
     },
     [](HWND window, ScreenStandIn& screen) {
         {
             sim::WindowManager& state = sim::WindowManager::Get();
             std::lock_guard guard(state.lock);
             state.ResizeSurface(*state.Find(window));
         }
         Repaint(window, screen);
     },
     "the window's surface is 479 x 320, its client area 480 x 320"},
    {"screen-moved", [](HWND, ScreenStandIn& screen) { screen.Misplace({3, 0, 3, 0}); },
     [](HWND, ScreenStandIn& screen) { screen.Misplace({}); }, "the screen shows the window 480 x 320 at ("},
    {"screen-resized", [](HWND, ScreenStandIn& screen) { screen.Misplace({0, 0, 0, 5}); },
     [](HWND, ScreenStandIn& screen) { screen.Misplace({}); }, "the screen shows the window 480 x 325 at ("},
    {"screen-pixel", [](HWND window, ScreenStandIn& screen) { screen.Alter(LastPixel(window)); },
     [](HWND, ScreenStandIn& screen) { screen.Alter(std::nullopt); },
     "the screen: 1 of 153600 pixels differ from the fresh picture, within (479, 319) to (479, 319)"},
};

// Well past the picture's wait: a wait that never ends would see the picture right again.
constexpr DWORD kHealedAfterMs = 6000;
// A look at the screen takes a while: the wait counts it.
constexpr DWORD kLookMs = 300;
// The picture's wait and the last look.
constexpr DWORD kStepBoundMs = 2000 + 2 * kLookMs;

TEST_F(TourStepTest, AWrongPictureFailsItsStepWithinThePicturesWait)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        screen.SlowLooks(kLookMs);
        for (const WrongPicture& c : kWrongPictures)
        {
            SCOPED_TRACE(c.name);
            const Later healing(kHealedAfterMs, [&c, &screen, window] { c.heal(window, screen); });
            const DWORD start = GetTickCount();
            std::string printed;
            EXPECT_FALSE(Step(tour, c.name, [&c, &screen, window] { c.spoil(window, screen); }, printed));
            EXPECT_LT(GetTickCount() - start, kStepBoundMs);
            EXPECT_THAT(printed, HasSubstr("[FAIL] " + std::string(c.name)));
            EXPECT_THAT(printed, HasSubstr("not the picture of its state: " + std::string(c.line)));
        }
    });
}

TEST_F(TourStepTest, APictureThatComesLateInsideTheWaitPassesAsALag)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        std::string printed;
        EXPECT_TRUE(Step(tour, "on-time", [] {}, printed));
        EXPECT_THAT(printed, Not(HasSubstr("lag")));
        const Later healing(300, [&screen, window] { Repaint(window, screen); });
        EXPECT_TRUE(Step(tour, "late", [&screen, window] { ChangeLastSurfacePixel(window, screen); }, printed));
        EXPECT_THAT(printed, HasSubstr("[ OK ] late"));
        EXPECT_THAT(printed, HasSubstr("lag: the picture of its state showed at check "));
    });
}

TEST_F(TourStepTest, AFreshPictureThatCannotBeDrawnFailsTheStepAndTheTourGoesOn)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn&, HWND) {
        sim::SetCreationFilter([](const CREATESTRUCTW& create) {
            const bool named = (reinterpret_cast<ULONG_PTR>(create.lpszClass) >> 16) != 0;
            return named && std::u16string_view(create.lpszClass) == u"Q6MFreshPicture" ? sim::Creation::Refuse
                                                                                        : sim::Creation::Proceed;
        });
        std::string printed;
        EXPECT_FALSE(Step(tour, "no-fresh-window", [] {}, printed));
        EXPECT_THAT(printed, HasSubstr("no fresh picture: no window to draw it in could be made"));
        sim::SetCreationFilter({});
        EXPECT_TRUE(Step(tour, "fresh-window-again", [] {}, printed));
    });
}

TEST_F(TourStepTest, AnOperationThatScrollsThePanelFailsAgainstThePictureBeforeIt)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn&, HWND) {
        const auto scroll = [](double by) {
            pexlo::OnUiThread([by] {
                OV::LFrameworkApp::GetApp()->GetRootWindow(0)->GetMainControl().GetMutable()->SetScrollOffset(
                    {0.0, by});
            });
        };
        std::string printed;
        EXPECT_TRUE(Step(tour, "kept", [] {}, printed, pexlo::Tour::Keep::Picture));
        EXPECT_FALSE(Step(tour, "scrolled", [&scroll] { scroll(40.0); }, printed, pexlo::Tour::Keep::Picture));
        EXPECT_THAT(printed, HasSubstr("pixels differ from the one before the operation"));
        EXPECT_TRUE(Step(tour, "scrolled-back", [&scroll] { scroll(0.0); }, printed,
                         pexlo::Tour::Keep::EarlierPicture));
    });
}

TEST_F(TourStepTest, AScreenSizeIsAnsweredOnceTheWindowHeardIt)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        for (const SIZE client : {SIZE{720, 480}, SIZE{300, 200}})
        {
            const unsigned before = screen.Notices(window);
            EXPECT_TRUE(tour.AskScreenSize(client));
            EXPECT_EQ(screen.Notices(window), before + 1);
            // The window keeps its size, and the screen follows it.
            RECT kept = {};
            GetClientRect(window, &kept);
            EXPECT_EQ(kept.right, 480);
            EXPECT_EQ(kept.bottom, 320);
            const std::optional<sim::ScreenView> shown = sim::ScreenOf(window);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->place.right - shown->place.left, 480);
            EXPECT_EQ(shown->place.bottom - shown->place.top, 320);
        }
    });
}

// OnUiThread gives up after ten seconds: an action the program has not taken by then never runs,
// one it is running then is waited for, so neither writes into a frame its caller has left.
TEST_F(TourStepTest, AnActionTakenLateIsWithdrawnBeforeItRunsOrWaitedForWhileItRuns)
{
    RunTour([](pexlo::Tour&, ScreenStandIn&, HWND) {
        auto ran = std::make_shared<bool>(false);
        {
            const Later busy(0, [] { pexlo::OnUiThread([] { Sleep(12000); }); });
            Sleep(100);
            EXPECT_FALSE(pexlo::OnUiThread([ran] { *ran = true; }));
        }
        EXPECT_TRUE(pexlo::OnUiThread([] {}));
        EXPECT_FALSE(*ran);
        bool finished = false;
        EXPECT_TRUE(pexlo::OnUiThread([&finished] {
            Sleep(12000);
            finished = true;
        }));
        EXPECT_TRUE(finished);
    });
}
} // namespace
