// The whole control panel driven as a user drives it (pointer presses through the simulated
// machine's input), with the kernel driver and the simulated Q6M: what one press on the buffer
// size's track moves, a choice the engine refuses after an unplug, the state a start without the
// device shows.

#include "Panel/Host/Tour.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/Slider.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "tests/Panel/ProgramFixture.h"
#include "win32/TextConvert.h"

#include <cmath>
#include <string>

namespace
{
using namespace paneltest;

class ProgramInputTest : public ProgramFixture
{
protected:
    // Waits (virtual time) until the watched control shows text.
    static bool Shows(const std::u16string& control, const std::string& text, int ms = 5000)
    {
        for (int waited = 0; waited <= ms; waited += 20)
        {
            if (pexlo::WatchedText(control) == sim::Utf8ToUtf16(text))
            {
                return true;
            }
            Sleep(20);
        }
        ADD_FAILURE() << sim::Utf16ToUtf8(control) << " shows \""
                      << sim::Utf16ToUtf8(pexlo::WatchedText(control)) << "\", not \"" << text << "\"";
        return false;
    }

    // Where the buffer size's thumb is on the screen.
    static bool ThumbOnScreen(RECT& thumb)
    {
        return pexlo::FindOnScreen(
            [](const OV::LControl& control) {
                return control.GetName() == u"thumb" && control.GetParent() &&
                       control.GetParent()->GetName() == u"slider";
            },
            thumb);
    }

    // Runs action on the user-interface thread with the buffer size's slider.
    static void OnSlider(const std::function<void(OV::LSlider&)>& action)
    {
        ASSERT_TRUE(pexlo::OnUiThread([&action] {
            OV::RCPtrArray<OV::LControl, 4, 0> found;
            OV::LFrameworkApp::GetApp()->GetRootWindow(0)->GetMainControl()->FindDescendants(Text(u"slider"),
                                                                                             found);
            ASSERT_EQ(found.GetCount(), 1);
            auto* slider = dynamic_cast<OV::LSlider*>(found.ElementAt(0).Get());
            ASSERT_NE(slider, nullptr);
            action(*slider);
        }));
    }

    // The program with the device plugged in, script once it shows the device's buffer size.
    void RunConnected(const std::function<void(sim::DriverRig&)>& script)
    {
        sim::ProductInstall().Apply();
        sim::DriverRig rig;
        ASSERT_TRUE(rig.WaitForControlFilter());
        const int exitCode = RunProgramOf<pexlo::TourApplication>([&rig, &script] {
            if (WaitForMainWindow() != nullptr && Shows(u"labelAttachedState", "Hardware Connected", 10000) &&
                Shows(u"labelValue", std::to_string(DefaultBufferSize)))
            {
                script(rig);
            }
            OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
        });
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(m_LoopForcedToEnd);
        EXPECT_EQ(rig.Unload(), "");
    }
};

// One press on the track beyond the thumb is one position (the driver's granularity, 16 samples),
// as a key or a wheel notch is; held, each repeat adds one more.
TEST_F(ProgramInputTest, APressOnTheBufferSizeTrackMovesOnePositionAndEachRepeatOneMore)
{
    RunConnected([](sim::DriverRig&) {
        const ULONG start = DefaultBufferSize;
        RECT track = {};
        ASSERT_TRUE(pexlo::NamedOnScreen(u"slider", track));
        // On the track's line near its far end, well beyond the thumb.
        const POINT beyond = {track.right - 8, (track.top + track.bottom) / 2};
        pexlo::ClickAt(beyond);
        EXPECT_TRUE(Shows(u"labelValue", std::to_string(start + 16)));
        // The first repeat comes 0.3 s after the press; the release adds the click's step.
        sim::Input::Press(VK_LBUTTON);
        Sleep(350);
        sim::Input::Release(VK_LBUTTON);
        EXPECT_TRUE(Shows(u"labelValue", std::to_string(start + 48)));
        EXPECT_EQ(DefaultBufferSize, start + 48);
    });
}

// Minimised and restored, the window keeps the keyboard where the user put it: the buffer size's
// thumb has the focus again, and an arrow key moves the size one position. So whatever the order in
// which a window manager's restore comes: the screen's focus before the restore (the window then
// activated while still minimised) or after it.
TEST_F(ProgramInputTest, ARestoredWindowKeepsItsKeyboardFocusWhateverTheOrder)
{
    RunConnected([](sim::DriverRig&) {
        HWND window = WaitForMainWindow();
        RECT thumb = {};
        ASSERT_TRUE(ThumbOnScreen(thumb));
        pexlo::ClickAt(pexlo::Centre(thumb));
        ASSERT_EQ(pexlo::FocusName(), u"thumb");
        const auto command = [window](WPARAM which) {
            PostMessageW(window, WM_SYSCOMMAND, which, 0);
            Sleep(50);
        };
        struct Case
        {
            const char* what;
            std::function<void()> restore;
        };
        const Case cases[] = {
            {"restored", [&] { command(SC_RESTORE); }},
            {"the screen's focus first, then restored",
             [&] {
                 ASSERT_TRUE(pexlo::OnUiThread([window] { sim::Input::Activate(window); }));
                 command(SC_RESTORE);
             }},
        };
        ULONG size = DefaultBufferSize;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            command(SC_MINIMIZE);
            ASSERT_NE(IsIconic(window), FALSE);
            c.restore();
            ASSERT_EQ(IsIconic(window), FALSE);
            EXPECT_EQ(GetFocus(), window);
            EXPECT_EQ(pexlo::FocusName(), u"thumb");
            ASSERT_TRUE(pexlo::OnUiThread([] {
                sim::Input::KeyDown(VK_RIGHT);
                sim::Input::KeyUp(VK_RIGHT);
            }));
            size += 16;
            EXPECT_TRUE(Shows(u"labelValue", std::to_string(size)));
        }
    });
}

// While the buffer size's thumb is dragged it stays under the pointer, but the slider's value is
// the position the label shows, snapped to the nearest: a thumb between two positions reads as
// the nearer one, below and above the half. The size goes to the driver once, at the release.
TEST_F(ProgramInputTest, ADraggedThumbsValueIsTheNearestPositionAndItsSizeIsSentAtTheRelease)
{
    RunConnected([](sim::DriverRig&) {
        struct Row
        {
            const char* name;
            double low;
            double high;
        } rows[] = {{"rounded down", 0.2, 0.45}, {"rounded up", 0.55, 0.8}};
        // Where the thumb reads each row's fraction of a position, in the slider's client.
        int thumbX = 0;
        int targets[2] = {-1, -1};
        OnSlider([&](OV::LSlider& slider) {
            const OV::RCPtr<OV::LControl>& start = slider.FindChild(Text(u"thumbStart"));
            const OV::RCPtr<OV::LControl>& end = slider.FindChild(Text(u"thumbEnd"));
            ASSERT_TRUE(start && end && slider.GetThumb());
            ASSERT_EQ(start->GetY(), end->GetY()) << "a level track";
            thumbX = static_cast<int>(slider.GetThumb()->GetX());
            for (int x = static_cast<int>(start->GetX()); x <= static_cast<int>(end->GetX()); ++x)
            {
                const double scaled = slider.ValueFromNormalized(slider.ValueFromPoint(x, start->GetY()));
                const double fraction = scaled - std::floor(scaled);
                for (int r = 0; r < 2; ++r)
                {
                    if (targets[r] < 0 && scaled > 2.0 && fraction > rows[r].low && fraction < rows[r].high)
                    {
                        targets[r] = x;
                    }
                }
            }
        });
        ASSERT_GE(targets[0], 0);
        ASSERT_GE(targets[1], 0);
        RECT thumb = {};
        ASSERT_TRUE(ThumbOnScreen(thumb));
        const POINT grab = pexlo::Centre(thumb);
        sim::Input::MoveTo(grab);
        Sleep(50);
        sim::Input::Press(VK_LBUTTON);
        Sleep(50);
        std::string lastShown;
        for (int r = 0; r < 2; ++r)
        {
            SCOPED_TRACE(rows[r].name);
            sim::Input::MoveTo({grab.x + targets[r] - thumbX, grab.y});
            Sleep(100);
            OnSlider([&](OV::LSlider& slider) {
                ASSERT_TRUE(slider.IsDragging());
                const OV::LControl& dragged = *slider.GetThumb();
                ASSERT_EQ(static_cast<int>(dragged.GetX()), targets[r]) << "the thumb under the pointer";
                const double scaled =
                    slider.ValueFromNormalized(slider.ValueFromPoint(dragged.GetX(), dragged.GetY()));
                const double position = std::round(scaled);
                ASSERT_NE(scaled, position);
                EXPECT_DOUBLE_EQ(slider.GetValue(), slider.NormalizedFromValue(position));
                lastShown = std::to_string(16 + 16 * static_cast<int>(position));
            });
            EXPECT_TRUE(Shows(u"labelValue", lastShown));
        }
        const ULONG before = DefaultBufferSize;
        sim::Input::Release(VK_LBUTTON);
        Sleep(300);
        EXPECT_NE(std::to_string(before), lastShown);
        EXPECT_EQ(std::to_string(DefaultBufferSize), lastShown);
        EXPECT_TRUE(Shows(u"labelValue", lastShown));
    });
}

// After an unplug the engine refuses every write: a step up on the buffer size shows the driver's
// size again instead of a size that was never applied.
TEST_F(ProgramInputTest, AStepTheEngineRefusesAfterAnUnplugShowsTheDriversSizeAgain)
{
    RunConnected([](sim::DriverRig& rig) {
        const std::string held = std::to_string(DefaultBufferSize);
        ASSERT_TRUE(pexlo::OnUiThread([&rig] { rig.Unplug(); }));
        ASSERT_TRUE(Shows(u"labelAttachedState", "Hardware Not Connected", 10000));
        RECT up = {};
        ASSERT_TRUE(pexlo::NamedOnScreen(u"buttonInc", up));
        pexlo::ClickAt(pexlo::Centre(up));
        Sleep(300);
        EXPECT_EQ(sim::Utf16ToUtf8(pexlo::WatchedText(u"labelValue")), held);
    });
}

// The engine reports a device's arrival, never its absence at start: started without one, the
// panel shows the state an unplug leaves, the clock source greyed.
TEST_F(ProgramInputTest, AStartWithoutTheDeviceLooksLikeAnUnplug)
{
    sim::ProductInstall().Apply();
    sim::DriverRig rig({}, false);
    bool clockTakesInput = true;
    const int exitCode = RunProgramOf<pexlo::TourApplication>([&clockTakesInput] {
        if (WaitForMainWindow() != nullptr)
        {
            Sleep(1000);
            EXPECT_EQ(sim::Utf16ToUtf8(pexlo::WatchedText(u"labelAttachedState")), "Hardware Not Connected");
            RECT clock = {};
            EXPECT_TRUE(pexlo::NamedOnScreen(u"comboBoxClockSource", clock));
            clockTakesInput = pexlo::NamedEnabled(u"comboBoxClockSource");
        }
        OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    });
    EXPECT_FALSE(clockTakesInput);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(rig.Unload(), "");
}

// Started without the device, the window places the focus on a setting; the device's rates,
// once they can be chosen, take it from there, but never from a control the user moved it to.
TEST_F(ProgramInputTest, ThePluggedInDevicesRatesTakeTheFocusOnlyFromWhereTheStartPlacedIt)
{
    struct Case
    {
        const char* name;
        bool clickThumb;
        const char* focus;
    } cases[] = {
        {"the focus where the start placed it", false, "comboBoxSampleRate"},
        {"the user on the buffer size's slider", true, "slider/thumb"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::ProductInstall().Apply();
        sim::DriverRig rig({}, false);
        std::string focus;
        const int exitCode = RunProgramOf<pexlo::TourApplication>([&rig, &c, &focus] {
            if (WaitForMainWindow() == nullptr ||
                !Shows(u"labelAttachedState", "Hardware Not Connected", 10000))
            {
                return;
            }
            RECT thumb = {};
            if (c.clickThumb)
            {
                ASSERT_TRUE(ThumbOnScreen(thumb));
                pexlo::ClickAt(pexlo::Centre(thumb));
            }
            ASSERT_TRUE(pexlo::OnUiThread([&rig] { rig.Plug(); }));
            ASSERT_TRUE(Shows(u"labelAttachedState", "Hardware Connected", 10000));
            for (int waited = 0; waited < 5000 && !pexlo::NamedEnabled(u"comboBoxSampleRate"); waited += 20)
            {
                Sleep(20);
            }
            Sleep(300);
            pexlo::OnUiThread([&focus] {
                OV::RCPtr<OV::LRootWindow> window = OV::LFrameworkApp::GetApp()->GetRootWindow(0);
                const OV::LControl* control = window ? window->GetFocusControl().Get() : nullptr;
                focus = control == nullptr ? "nothing" : control->GetName().ToUTF8().GetString();
                if (control != nullptr && control->GetName() == u"thumb" && control->GetParent())
                {
                    focus = std::string(control->GetParent()->GetName().ToUTF8().GetString()) + "/" + focus;
                }
            });
            OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
        });
        EXPECT_EQ(focus, c.focus);
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(rig.Unload(), "");
        Program().Reset();
    }
}
} // namespace
