#include "ovframework/Application/SplashWindow.h"

#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "win32/CommCtrl.h"
#include "win32/DebugOutput.h"
#include "win32/UserHarness.h"

#include <gtest/gtest.h>
#include <string_view>

namespace
{
using namespace OV;

class SplashWindowTest : public sim::GdiplusFixture
{
protected:
    void SetUp() override
    {
        sim::GdiplusFixture::SetUp();
        sim::DebugOutput::Clear();
        m_Image = LBitmap::LoadCached(u"::Pattern 10x10.png");
        ASSERT_TRUE(m_Image);
    }

    static int Position(HWND bar) { return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)); }

    static RECT WindowRect(HWND window)
    {
        RECT rect = {};
        GetWindowRect(window, &rect);
        return rect;
    }

    // Start waits five seconds for a window that does not come, gives up and says so.
    void ExpectStartGivesUp(SplashWindow& splash)
    {
        const LONGLONG start = NowMs();
        splash.Start();
        EXPECT_EQ(NowMs() - start, 5000);
        EXPECT_EQ(splash.GetWindow(), nullptr);
        EXPECT_EQ(sim::DebugOutput::Text(), "Error starting SplashThread\n");
    }

    ConstRCPtr<LBitmap> m_Image;
};

TEST_F(SplashWindowTest, AnimationStepsThirtyTwoTimesByThreeAndStops)
{
    SplashWindow splash;
    splash.SetImage(m_Image);
    splash.Start();
    ASSERT_NE(splash.GetWindow(), nullptr);
    // The bar comes with the first position or animation message, not with the window.
    EXPECT_EQ(splash.GetProgressBar(), nullptr);

    splash.Animate(0, 100, 8);
    RunForMs(1);
    HWND bar = splash.GetProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Position(bar), 0);
    for (int step = 1; step <= 32; ++step)
    {
        RunForMs(SplashWindow::kStepMs);
        ASSERT_EQ(Position(bar), 3 * step) << "after step " << step;
    }
    // The timer is gone: a further step would carry the bar past its end and start it over.
    RunForMs(2000);
    EXPECT_EQ(Position(bar), 96);
    splash.Stop();
}

TEST_F(SplashWindowTest, SetProgressEndsTheAnimation)
{
    SplashWindow splash;
    splash.SetImage(m_Image);
    splash.Start();
    splash.Animate(0, 100, 8);
    RunForMs(1 + 5 * SplashWindow::kStepMs);
    HWND bar = splash.GetProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Position(bar), 15);
    splash.SetProgress(100);
    RunForMs(1);
    EXPECT_EQ(Position(bar), 100);
    RunForMs(8000);
    EXPECT_EQ(Position(bar), 100);
    splash.Stop();
}

TEST_F(SplashWindowTest, AnimationOverNoTimeOnlySetsItsStart)
{
    SplashWindow splash;
    splash.SetImage(m_Image);
    splash.Start();
    splash.Animate(20, 100, 0);
    RunForMs(1);
    HWND bar = splash.GetProgressBar();
    ASSERT_NE(bar, nullptr);
    RunForMs(2000);
    EXPECT_EQ(Position(bar), 20);
    splash.Stop();
}

TEST_F(SplashWindowTest, FirstPositionCreatesTheBarAlongTheImagesFoot)
{
    SplashWindow splash;
    splash.SetImage(m_Image);
    splash.Start();
    splash.SetProgress(40);
    RunForMs(1);
    HWND bar = splash.GetProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Position(bar), 40);
    // Work area 1920 x 1040, image 10 x 10: the splash at (955, 515); the bar inset by 10 / 25 = 0.
    const RECT splashRect = WindowRect(splash.GetWindow());
    EXPECT_EQ(splashRect.left, 955);
    EXPECT_EQ(splashRect.top, 515);
    EXPECT_EQ(splashRect.right, 965);
    EXPECT_EQ(splashRect.bottom, 525);
    const RECT barRect = WindowRect(bar);
    EXPECT_EQ(barRect.left, 955);
    EXPECT_EQ(barRect.top, 505);
    EXPECT_EQ(barRect.right, 965);
    EXPECT_EQ(barRect.bottom, 521);
    EXPECT_EQ(GetParent(bar), splash.GetWindow()) << "the bar's owner";
    splash.Stop();
}

TEST_F(SplashWindowTest, WindowIsLayeredClassSplashWndAndStopTakesItDown)
{
    SplashWindow splash;
    splash.SetImage(m_Image);
    splash.Start();
    HWND window = splash.GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindWindowW(u"SplashWnd", nullptr), window);
    EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    splash.SetProgress(10);
    RunForMs(1);
    HWND bar = splash.GetProgressBar();

    // Stop returns only once the thread is gone, with both windows.
    splash.Stop();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(bar));
    EXPECT_EQ(splash.GetWindow(), nullptr);
    EXPECT_EQ(splash.GetThreadId(), 0u);
    EXPECT_TRUE(sim::DebugOutput::Text().empty()) << sim::DebugOutput::Text();
}

TEST_F(SplashWindowTest, ImageWiderThanTheWorkAreaStartsAtItsCorner)
{
    // Unsigned halving would throw the window far off the screen.
    sim::DisplaySettings::Current().workArea = {100, 50, 106, 54};
    SplashWindow splash;
    splash.SetImage(m_Image);
    splash.Start();
    const RECT rect = WindowRect(splash.GetWindow());
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 50);
    EXPECT_EQ(rect.right, 110);
    EXPECT_EQ(rect.bottom, 60);
    splash.Stop();
}

TEST_F(SplashWindowTest, WithoutAnImageStartGivesUpAfterFiveSeconds)
{
    SplashWindow splash;
    ExpectStartGivesUp(splash);
    splash.Stop();
    // A controller never started stops without harm.
    SplashWindow idle;
    idle.Stop();
}
// The splash thread makes its window, and with it its queue, a second after Start stopped waiting
// for it: the quit that Stop sends must still reach it.
TEST_F(SplashWindowTest, StopEndsAThreadWhoseQueueCameAfterStartGaveUp)
{
    sim::SetCreationFilter([](const CREATESTRUCTW& create) {
        const bool named = reinterpret_cast<ULONG_PTR>(create.lpszClass) > 0xFFFF;
        if (named && std::u16string_view(create.lpszClass) == u"SplashWnd")
        {
            Sleep(SplashWindow::kStartTimeoutMs + 1000);
        }
        return sim::Creation::Proceed;
    });
    SplashWindow splash;
    splash.SetImage(m_Image);
    ExpectStartGivesUp(splash);
    splash.Stop();
    EXPECT_EQ(splash.GetWindow(), nullptr);
    EXPECT_EQ(FindWindowW(u"SplashWnd", nullptr), nullptr);
    sim::SetCreationFilter(nullptr);
}
} // namespace
