// Steps of the tour held against wrong pictures, on a screen stand-in: the program started without
// its device, a step's action leaving the window or the screen showing something other than the
// window's state. In virtual time a wrong picture fails its step within the picture's wait, and so
// does one that comes only after the first look (a paint taken late, or never: the window still has
// a region to paint) unless the step waits on the screen; in real time the wait counts the wall,
// which runs on while a loaded host keeps the machine's clock standing, and a late picture passes as
// a lag. A screen that sees none of the window, or still shows it minimised, fails; an operation
// that scrolls the panel fails against the picture before it, a step back to another place against
// the earlier one, and a step against its stored picture. A fresh picture that cannot be drawn
// fails the step and the tour goes on. The screen's pointer goes where the tour's goes, and a size
// asked through the screen is answered once the window has heard of it.

#include "Panel/Host/HostApplication.h"
#include "Panel/Host/StepPictures.h"
#include "Panel/Host/Tour.h"
#include "machine/Scheduler.h"
#include "ovframework/Application/RootWindow.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/Panel/ScreenStandIn.h"
#include "tests/support/ui/Golden.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <memory>
#include <string>

namespace
{
using namespace paneltest;
using ::testing::HasSubstr;
using ::testing::Not;
using Keep = pexlo::Tour::Keep;
using Await = pexlo::Tour::Await;
using Activation = pexlo::Tour::Activation;

// Runs action on a thread of its own after ms of the machine's time.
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

// The step's answer and what it printed.
bool StepOf(pexlo::Tour& tour, const std::string& name, const std::function<bool()>& action,
            std::string& printed, Keep keep = Keep::Nothing, Activation activation = Activation::Program,
            Await await = Await::Program)
{
    ::testing::internal::CaptureStdout();
    const bool passed = tour.Step(name, action, keep, await, activation);
    printed = ::testing::internal::GetCapturedStdout();
    return passed;
}

// A step whose action cannot fail.
bool Step(pexlo::Tour& tour, const std::string& name, const std::function<void()>& action,
          std::string& printed, Keep keep = Keep::Nothing, Await await = Await::Program)
{
    return StepOf(
        tour, name,
        [&action] {
            action();
            return true;
        },
        printed, keep, Activation::Program, await);
}

// Whether the tour took the stored pictures of the script, and what it said.
bool UseStored(pexlo::Tour& tour, const std::string& script, std::string& printed)
{
    ::testing::internal::CaptureStdout();
    const bool used = tour.UseStoredPictures(script);
    printed = ::testing::internal::GetCapturedStdout();
    return used;
}

class TourStepTest : public ProgramFixture
{
protected:
    // The program without its device on the screen stand-in; script once its window shows. The
    // tour's stored pictures, when it is given a folder of them, are its.
    void RunTour(const std::function<void(pexlo::Tour&, ScreenStandIn&, HWND)>& script,
                 const std::string& references = {})
    {
        sim::ProductInstall().Apply();
        sim::DriverRig rig({}, false);
        const std::string folder = ::testing::TempDir() + "tour-step-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        {
            ScreenStandIn screen;
            sim::SetWindowObserver(&screen);
            pexlo::Tour tour(rig, folder, references);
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
};

// The program in real time on a manual wall: what the machine waits for comes at once, and a busy
// host moves the wall on while the machine's clock stands.
class TourStepRealTimeTest : public TourStepTest
{
protected:
    sim::MachineConfig Config() const override
    {
        sim::MachineConfig config;
        config.RealTime = true;
        return config;
    }
    void SetUp() override
    {
        TourStepTest::SetUp();
        TheMachine().GetScheduler().UseManualWall();
    }
    LONGLONG WallMs() { return TheMachine().GetScheduler().WallNow() / sim::kTicksPerMs; }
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

void ScrollPanel(double by)
{
    pexlo::OnUiThread([by] {
        OV::LFrameworkApp::GetApp()->GetRootWindow(0)->GetMainControl().GetMutable()->SetScrollOffset(
            {0.0, by});
    });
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
    {"screen-moved",
     [](HWND, ScreenStandIn& screen) {
         screen.Misplace({3, 0, 3, 0});
     },
     [](HWND, ScreenStandIn& screen) { screen.Misplace({}); }, "the screen shows the window 480 x 320 at ("},
    {"screen-resized",
     [](HWND, ScreenStandIn& screen) {
         screen.Misplace({0, 0, 0, 5});
     },
     [](HWND, ScreenStandIn& screen) { screen.Misplace({}); }, "the screen shows the window 480 x 325 at ("},
    {"screen-pixel", [](HWND window, ScreenStandIn& screen) { screen.Alter(LastPixel(window)); },
     [](HWND, ScreenStandIn& screen) { screen.Alter(std::nullopt); },
     "the screen: 1 of 153600 pixels differ from the fresh picture, within (479, 319) to (479, 319)"},
    {"screen-covered", [](HWND, ScreenStandIn& screen) { screen.Cover(true); },
     [](HWND, ScreenStandIn& screen) { screen.Cover(false); },
     "the screen showed no pixel of the window: it is wholly covered or off the screen, and nothing was "
     "compared"},
    {"screen-read-failed", [](HWND, ScreenStandIn& screen) { screen.FailReads(true); },
     [](HWND, ScreenStandIn& screen) { screen.FailReads(false); },
     "the screen's read failed: no pixel of the window was seen"},
    {"screen-lost-the-window", [](HWND window, ScreenStandIn& screen) { screen.OnHidden(window); },
     [](HWND window, ScreenStandIn& screen) { screen.OnShown(window); },
     "the screen does not show the window"},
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
            EXPECT_FALSE(Step(
                tour, c.name, [&c, &screen, window] { c.spoil(window, screen); }, printed));
            EXPECT_LT(GetTickCount() - start, kStepBoundMs);
            EXPECT_THAT(printed, HasSubstr("[FAIL] " + std::string(c.name)));
            EXPECT_THAT(printed, HasSubstr("not the picture of its state: " + std::string(c.line)));
        }
    });
}

// Each look keeps a loaded host busy for a second while the machine's own clock stands: counted on
// the machine's clock, the wait would go on for ten looks.
TEST_F(TourStepRealTimeTest, AWrongPictureFailsWithinThePicturesWaitOnTheWallOfABusyMachine)
{
    constexpr LONGLONG kBusyLookMs = 1000;
    RunTour([this](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        screen.BusyLooks(kBusyLookMs);
        const Later healing(kHealedAfterMs, [&screen, window] { Repaint(window, screen); });
        const LONGLONG start = WallMs();
        std::string printed;
        EXPECT_FALSE(Step(
            tour, "surface-pixel", [&screen, window] { ChangeLastSurfacePixel(window, screen); }, printed));
        EXPECT_LT(WallMs() - start, 2000 + 2 * kBusyLookMs)
            << "the picture's wait did not count the wall: " << printed;
        EXPECT_THAT(printed, HasSubstr("[FAIL] surface-pixel"));
        screen.BusyLooks(0);
    });
}

// The screen shows a pixel wrong at the first look only. In virtual time nothing else runs, so
// only a step that waits on the screen may be right later; in real time any may, with a lag line.
struct LatePicture
{
    const char* name;
    Await await;
    unsigned wrongLooks;
    bool passes;
    // A part of the lines the step prints; null for neither a lag nor a late line.
    const char* line;
};

const LatePicture kLatePictures[] = {
    {"on-time", Await::Program, 0, true, nullptr},
    {"late", Await::Program, 1, false, "late: the picture of its state showed only at check 2, "},
    {"late-awaiting-the-screen", Await::Screen, 1, true, "lag: the picture of its state showed at check 2, "},
};

void PlayLatePicture(pexlo::Tour& tour, ScreenStandIn& screen, HWND window, const LatePicture& c)
{
    SCOPED_TRACE(c.name);
    std::string printed;
    EXPECT_EQ(Step(
                  tour, c.name,
                  [&screen, &c, window] {
                      if (c.wrongLooks > 0)
                      {
                          screen.Alter(LastPixel(window), c.wrongLooks);
                      }
                  },
                  printed, Keep::Nothing, c.await),
              c.passes)
        << printed;
    if (c.line != nullptr)
    {
        EXPECT_THAT(printed, HasSubstr(c.line));
    }
    else
    {
        EXPECT_THAT(printed, Not(HasSubstr("lag")));
        EXPECT_THAT(printed, Not(HasSubstr("late")));
    }
}

TEST_F(TourStepTest, APictureRightOnlyAfterItsFirstLookFailsUnlessTheStepAwaitsTheScreen)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        for (const LatePicture& c : kLatePictures)
        {
            PlayLatePicture(tour, screen, window, c);
        }
    });
}

TEST_F(TourStepRealTimeTest, APictureRightOnlyAfterItsFirstLookPassesAsALag)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        PlayLatePicture(tour, screen, window,
                        {"late-in-real-time", Await::Program, 1, true,
                         "lag: the picture of its state showed at check 2, "});
    });
}

// The window's paint held back as a program slow to take WM_PAINT holds it: the picture comes late,
// or the window is read with a region still to paint, which the check never paints itself.
TEST_F(TourStepTest, APaintTakenLateFailsAndOneNeverTakenLeavesTheWindowToPaint)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn&, HWND) {
        std::string printed;
        sim::HoldPaint(1500);
        EXPECT_FALSE(Step(
            tour, "paint-taken-late", [] { ScrollPanel(40.0); }, printed));
        EXPECT_THAT(printed, HasSubstr("late: the picture of its state showed only at check "));
        sim::HoldPaint(sim::kPaintNever);
        EXPECT_FALSE(Step(
            tour, "paint-never-taken", [] { ScrollPanel(0.0); }, printed));
        EXPECT_THAT(printed,
                    HasSubstr("not the picture of its state: the window still has 480 x 320 at (0, 0) "
                              "to paint after working through its queue"));
        sim::HoldPaint(0);
        EXPECT_TRUE(Step(
            tour, "paint-taken", [] {}, printed))
            << printed;
    });
}

TEST_F(TourStepTest, AFreshPictureThatCannotBeDrawnFailsTheStepAndTheTourGoesOn)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn&, HWND) {
        sim::SetCreationFilter([](const CREATESTRUCTW& create) {
            const bool named = (reinterpret_cast<ULONG_PTR>(create.lpszClass) >> 16) != 0;
            return named && std::u16string_view(create.lpszClass) == u"Q6MFreshPicture"
                       ? sim::Creation::Refuse
                       : sim::Creation::Proceed;
        });
        std::string printed;
        EXPECT_FALSE(Step(
            tour, "no-fresh-window", [] {}, printed));
        EXPECT_THAT(printed, HasSubstr("no fresh picture: no window to draw it in could be made"));
        sim::SetCreationFilter({});
        EXPECT_TRUE(Step(
            tour, "fresh-window-again", [] {}, printed));
    });
}

// A restore, or a move back, holds its picture against the one from before what it undoes: back at
// another place, the panel is not as it was.
TEST_F(TourStepTest, AnOperationThatScrollsThePanelFailsAgainstThePictureBeforeIt)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn&, HWND) {
        std::string printed;
        EXPECT_TRUE(Step(
            tour, "kept", [] {}, printed, Keep::Picture));
        EXPECT_FALSE(Step(
            tour, "scrolled", [] { ScrollPanel(40.0); }, printed, Keep::Picture));
        EXPECT_THAT(printed, HasSubstr("pixels differ from the one before the operation"));
        EXPECT_FALSE(Step(
            tour, "back-to-another-place", [] { ScrollPanel(20.0); }, printed, Keep::EarlierPicture));
        EXPECT_THAT(printed, HasSubstr("pixels differ from the one before the operation"));
        EXPECT_TRUE(Step(
            tour, "scrolled-back", [] { ScrollPanel(0.0); }, printed, Keep::EarlierPicture))
            << printed;
    });
}

// Minimised, the window shows nothing on the screen: a minimise the screen never carried out fails.
TEST_F(TourStepTest, AMinimiseTheScreenDidNotCarryOutFails)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        const auto command = [window](WPARAM which, bool iconic) {
            PostMessageW(window, WM_SYSCOMMAND, which, 0);
            for (int i = 0; i < 100 && (IsIconic(window) != FALSE) != iconic; ++i)
            {
                Sleep(10);
            }
        };
        for (const bool carriedOut : {false, true})
        {
            SCOPED_TRACE(carriedOut ? "carried out" : "not carried out");
            screen.IgnoreMinimise(!carriedOut);
            std::string printed;
            EXPECT_EQ(Step(
                          tour, "minimised", [&command] { command(SC_MINIMIZE, true); }, printed),
                      carriedOut)
                << printed;
            EXPECT_THAT(printed, HasSubstr("window minimised"));
            if (!carriedOut)
            {
                EXPECT_THAT(printed,
                            HasSubstr("not the picture of its state: the screen still shows the minimised "
                                      "window, 480 x 320 at ("));
            }
            EXPECT_TRUE(Step(
                tour, "restored", [&command] { command(SC_RESTORE, false); }, printed))
                << printed;
        }
    });
}

// A set of stored pictures missing for the run (another dpi, skin or renderer) fails once, naming
// the dpi and the set, and its steps are held against their fresh pictures. Each step of a set is
// held against its stored picture for the window active or inactive as it is: none stored fails and
// says how to write it, another picture fails, and an activation the stored one does not share is
// said plainly.
TEST_F(TourStepTest, AStepIsHeldAgainstItsStoredPicture)
{
    const std::string references = ::testing::TempDir() + "tour-step-stored-" + std::to_string(getpid());
    std::filesystem::remove_all(references);
    RunTour(
        [&references](pexlo::Tour& tour, ScreenStandIn&, HWND window) {
            const std::string folder = references + "/steps-skin0-96dpi-gdiplus";
            std::string printed;
            EXPECT_FALSE(UseStored(tour, "steps", printed));
            EXPECT_THAT(printed, HasSubstr("[FAIL] no stored pictures of the steps at 96 dpi with skin 0 and "
                                           "gdiplus: " +
                                           folder + " holds none"));
            EXPECT_EQ(tour.StoredFolder(), "");
            EXPECT_TRUE(Step(
                tour, "in-a-missing-set", [] {}, printed))
                << printed;
            pexlo::Picture right;
            pexlo::OnUiThread([&right, window] { right = pexlo::PictureOf(window); });
            pexlo::Picture wrong = right;
            wrong.pixels.back() ^= 0x0000FFu;
            {
                pexlo::StepPictures stored(references, "steps-skin0-96dpi-gdiplus");
                std::string line;
                EXPECT_TRUE(stored.Record("another-stored", true, wrong, line)) << line;
                EXPECT_TRUE(stored.Record("stored", true, right, line)) << line;
            }
            EXPECT_TRUE(UseStored(tour, "steps", printed));
            EXPECT_THAT(printed,
                        HasSubstr("the steps' stored pictures: " + folder + " (skin 0 at 96 dpi, gdiplus)"));
            EXPECT_FALSE(Step(
                tour, "none-stored", [] {}, printed));
            EXPECT_THAT(printed,
                        HasSubstr("not the picture of its state: no stored picture of the step with the "
                                  "window active in " +
                                  folder + " (Q6M_UPDATE_GOLDEN=1 writes it)"));
            EXPECT_FALSE(Step(
                tour, "another-stored", [] {}, printed));
            EXPECT_THAT(
                printed,
                HasSubstr("the picture: 1 of 153600 pixels differ from the stored picture "
                          "steps-skin0-96dpi-gdiplus/another-stored.png, within (479, 319) to (479, 319)"));
            EXPECT_THAT(printed, HasSubstr("the stored one: "));
            EXPECT_THAT(printed,
                        HasSubstr("the screen's (magenta where it showed another window or none): "));
            EXPECT_TRUE(Step(
                tour, "stored", [] {}, printed))
                << printed;
            EXPECT_THAT(printed, HasSubstr("window active"));
            EXPECT_FALSE(Step(
                tour, "stored", [] { sim::Input::Deactivate(); }, printed));
            EXPECT_THAT(printed, HasSubstr("window inactive"));
            EXPECT_THAT(printed,
                        HasSubstr("no stored picture of the step with the window inactive in " + folder +
                                  ": the window is inactive, the stored picture "
                                  "steps-skin0-96dpi-gdiplus/stored.png shows it active"));
            sim::Input::Activate(window);
        },
        references);
    std::filesystem::remove_all(references);
}

// The exploration's stored pictures of its first step hold the window inactive too, as a window
// manager may show it: an inactive panel drawn as an active one fails. A window an operation gives
// back inactive is held against that stored picture, not the active one from before the operation,
// and content it left scrolled fails there. Where no manager decides (in virtual time), a step a
// manager would decide must find the window active.
TEST_F(TourStepTest, AnInactiveWindowIsHeldAgainstTheStoredPictureOfThatState)
{
    RunTour(
        [](pexlo::Tour& tour, ScreenStandIn&, HWND window) {
            std::string printed;
            ASSERT_TRUE(UseStored(tour, "explore", printed)) << printed;
            const auto detached = [] {
                return pexlo::WatchedText(u"labelAttachedState") == u"Hardware Not Connected";
            };
            EXPECT_TRUE(StepOf(tour, "started-without-device", detached, printed, Keep::Picture)) << printed;
            EXPECT_THAT(printed, HasSubstr("window active"));
            EXPECT_FALSE(StepOf(
                tour, "started-without-device",
                [&detached] {
                    sim::Input::Deactivate();
                    ScrollPanel(40.0);
                    return detached();
                },
                printed, Keep::EarlierPicture));
            EXPECT_THAT(printed, HasSubstr("window inactive"));
            EXPECT_THAT(printed,
                        HasSubstr("pixels differ from the stored picture "
                                  "explore-skin0-96dpi-gdiplus/started-without-device-inactive.png"));
            EXPECT_TRUE(StepOf(
                tour, "started-without-device",
                [&detached] {
                    ScrollPanel(0.0);
                    return detached();
                },
                printed, Keep::EarlierPicture))
                << printed;
            EXPECT_THAT(printed, HasSubstr("window inactive"));
            EXPECT_THAT(printed,
                        HasSubstr("the window is inactive, the picture before the operation shows it "
                                  "active: held against the stored picture of its state"));
            EXPECT_FALSE(StepOf(tour, "started-without-device", detached, printed, Keep::Nothing,
                                Activation::Manager));
            EXPECT_THAT(printed, HasSubstr("inactive: in virtual time no window manager decides"));
            sim::Input::Activate(window);
        },
        sim::SourcePath("tests/Panel/golden/steps"));
}

// The screen's own minimise and restore, as a window manager's: the restored window has its keyboard
// where it was and a Tab moves it on, while a Tab to the minimised window reaches none of its
// controls. A restored window whose keyboard went elsewhere fails its restore and the Tab after it.
TEST_F(TourStepTest, TheScreensRestoreGivesTheKeyboardBackAndATabMovesIt)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND window) {
        for (const bool keyboardTaken : {false, true})
        {
            SCOPED_TRACE(keyboardTaken ? "the keyboard taken at the restore" : "restored");
            screen.TakeKeyboardAtRestore(keyboardTaken);
            std::string printed;
            EXPECT_TRUE(StepOf(
                tour, "minimised-by-the-screen", [&tour] { return tour.MinimiseOnScreen(); }, printed,
                Keep::Picture))
                << printed;
            EXPECT_THAT(printed, HasSubstr("window minimised"));
            EXPECT_TRUE(StepOf(
                tour, "tab-while-minimised", [&tour] { return tour.PressTab(); }, printed))
                << printed;
            EXPECT_EQ(StepOf(
                          tour, "restored-by-the-screen", [&tour] { return tour.RestoreOnScreen(); }, printed,
                          Keep::EarlierPicture, Activation::Manager),
                      !keyboardTaken)
                << printed;
            EXPECT_THAT(printed, HasSubstr("window active"));
            if (keyboardTaken)
            {
                EXPECT_THAT(printed, HasSubstr("the window is active but has no keyboard"));
            }
            EXPECT_EQ(StepOf(
                          tour, "tab-after-screen-restore", [&tour] { return tour.PressTab(); }, printed),
                      !keyboardTaken)
                << printed;
            if (keyboardTaken)
            {
                EXPECT_THAT(printed, HasSubstr("the Tab reached none of the window's controls"));
            }
        }
        EXPECT_EQ(IsIconic(window), FALSE);
    });
}

// The screen's pointer goes where the tour puts its own: a click's and one parked before a kept
// picture, so a window manager whose focus follows the pointer keeps the panel's.
TEST_F(TourStepTest, TheScreensPointerGoesWhereTheToursGoes)
{
    RunTour([](pexlo::Tour& tour, ScreenStandIn& screen, HWND) {
        RECT label = {};
        ASSERT_TRUE(pexlo::NamedOnScreen(u"labelAttachedState", label));
        pexlo::ClickAt(pexlo::Centre(label));
        ASSERT_TRUE(screen.Pointer()) << "the click left the screen's pointer where it was";
        EXPECT_EQ(screen.Pointer()->x, pexlo::Centre(label).x);
        EXPECT_EQ(screen.Pointer()->y, pexlo::Centre(label).y);
        std::string printed;
        EXPECT_TRUE(Step(
            tour, "kept", [] {}, printed, Keep::Picture))
            << printed;
        POINT cursor = {};
        GetCursorPos(&cursor);
        EXPECT_NE(cursor.x, pexlo::Centre(label).x);
        EXPECT_EQ(screen.Pointer()->x, cursor.x);
        EXPECT_EQ(screen.Pointer()->y, cursor.y);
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
