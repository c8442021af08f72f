// The scripts the tour plays: the tour itself (Play), the exploration (Explore) and the window
// operations the exploration asks for, as other programs, the caption's buttons and a window
// manager's border drag ask them.

#include "Panel/Host/Tour.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "rig/DriverRig.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"

#include <iostream>
#include <optional>
#include <string>

namespace pexlo
{
bool Tour::Play()
{
    if (!WaitForWindow())
    {
        return false;
    }
    UseStoredPictures("tour");
    // The pointer starts on the window, on none of its controls, as the steps leave it.
    ParkPointer();
    const auto attached = [this] { return Attached(); };
    // Every step runs, so each leaves its picture; the tour passes when all of them did.
    bool passed = Step("connected", [this, attached] { return WaitFor(attached); });
    if (m_StartStreaming && m_StopStreaming)
    {
        // While an application streams, the driver holds its rate: the chooser takes none.
        passed &= Step("streaming", [this, attached] {
            return m_StartStreaming() && WaitFor([] {
                       return WatchedText(u"labelStreamingStatus") == u"Streaming" &&
                              WatchedText(u"labelSampleRate") == u"Streaming Sample Rate";
                   }) &&
                   WaitFor(attached) && WaitFor([] { return !NamedEnabled(u"comboBoxSampleRate"); });
        });
        passed &= Step("streaming-stopped", [this, attached] {
            return m_StopStreaming() && WaitFor([] {
                       return WatchedText(u"labelStreamingStatus") == u"Not Streaming" &&
                              WatchedText(u"labelSampleRate") == u"ASIO Sample Rate" &&
                              NamedEnabled(u"comboBoxSampleRate");
                   }) &&
                   WaitFor(attached);
        });
    }
    passed &= Step("sample-rate-96000", [this, attached] {
        return ClickControl(u"comboBoxSampleRate") && PressKeys({VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}) &&
               WaitFor([this] { return m_Rig.HasDevice() && m_Rig.Q6M().Rate() == 96000; }) &&
               WaitFor(attached);
    });
    // This skin offers the buffer sizes on a slider: one step up with its "+" button.
    passed &= Step("buffer-size-up", [this] { return StepBufferSize(u"buttonInc"); });
    passed &= Step("unplugged", [this] { return Unplug(); });
    passed &= Step("replugged", [this] { return Replug(); });
    OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    return passed;
}

bool Tour::Explore()
{
    if (!WaitForWindow())
    {
        return false;
    }
    UseStoredPictures("explore");
    ParkPointer();
    // Started before the device is plugged in, the panel looks as after an unplug: detached, with
    // no clock source to pick.
    bool passed = Step("started-without-device", [this] {
        return WaitFor([] {
            return WatchedText(u"labelAttachedState") == u"Hardware Not Connected" &&
                   !NamedEnabled(u"comboBoxClockSource");
        });
    });
    // The keyboard starts on a setting, so a first Enter opens no web page.
    passed &= Step("focus-on-a-setting", [] {
        bool onSetting = false;
        const std::u16string focus = FocusName(&onSetting);
        std::cout << "       the keyboard's focus is on \"" << sim::Utf16ToUtf8(focus) << "\"" << std::endl;
        return onSetting;
    });
    // Without a connected device the engine refuses every write: a step up on the buffer size
    // shows the size held before it again.
    passed &= Step("step-refused-without-device", [this] {
        const std::u16string held = WatchedText(u"labelValue");
        const bool clicked = ClickControl(u"buttonInc");
        Sleep(500);
        return clicked && !held.empty() && WatchedText(u"labelValue") == held;
    });
    // The device's rates, choosable now, leave the focus on the control the user clicked last.
    passed &= Step("plugged-in", [this] {
        const std::u16string used = FocusName();
        const bool shown = OnUiThread([this] { m_Rig.Plug(); }) && WaitFor([this] { return Attached(); }) &&
                           WaitFor([] { return NamedEnabled(u"comboBoxSampleRate"); });
        Sleep(300);
        const std::u16string focus = FocusName();
        if (focus != used)
        {
            std::cout << "       the keyboard's focus moved from \"" << sim::Utf16ToUtf8(used) << "\" to \""
                      << sim::Utf16ToUtf8(focus) << "\"" << std::endl;
        }
        return shown && focus == used;
    });
    for (unsigned rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
    {
        passed &= Step("rate-" + std::to_string(rate) + "-by-mouse",
                       [this, rate] { return PickRateWithTheMouse(rate); });
    }
    passed &= Step("support-link-clicked", [this] {
        const size_t opened = sim::ShellExecuteLog().size();
        return ClickControl(u"buttonSupport") &&
               WaitFor([opened] { return sim::ShellExecuteLog().size() > opened; }, 2000);
    });
    passed &= ExploreWindowOperations();
    OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    return passed;
}

bool Tour::ExploreWindowOperations()
{
    const auto unplug = [this] { return Unplug(); };
    const auto replug = [this] { return Replug(); };
    const auto tab = [this] { return PressKeys({VK_TAB}); };
    // Sizes asked from outside: the window keeps the size its controls take and shows what it
    // showed before, whole and unmoved, in that frame and every later one.
    bool passed = Step(
        "size-asked-larger", [this] { return AskSize(240, 160); }, Keep::Picture);
    passed &= Step("tab-after-larger", tab);
    passed &= Step(
        "size-asked-smaller", [this] { return AskSize(-180, -120); }, Keep::Picture);
    passed &= Step("click-after-smaller", [this] { return StepBufferSize(u"buttonInc"); });
    passed &= Step(
        "size-asked-same", [this] { return AskSize(0, 0); }, Keep::Picture);
    passed &= Step("unplugged-after-same", unplug);
    passed &= Step("replugged-after-same", replug);
    // The caption's buttons (a double click on the title maximises).
    passed &= Step(
        "maximised", [this] { return SystemCommand(SC_MAXIMIZE, &IsZoomed, true); }, Keep::Picture);
    passed &= Step(
        "restored-from-maximised", [this] { return SystemCommand(SC_RESTORE, &IsZoomed, false); },
        Keep::EarlierPicture);
    passed &= Step("tab-after-maximise", tab);
    passed &= Step(
        "minimised", [this] { return SystemCommand(SC_MINIMIZE, &IsIconic, true); }, Keep::Picture);
    passed &= Step(
        "restored-from-minimised", [this] { return SystemCommand(SC_RESTORE, &IsIconic, false); },
        Keep::EarlierPicture);
    passed &= Step("click-after-minimise", [this] { return StepBufferSize(u"buttonDec"); });
    // A border drag's request through the screen: the window keeps its size, and so must the screen.
    if (m_OnScreen)
    {
        passed &= Step(
            "screen-asks-larger",
            [this] {
                return AskScreenSize({720, 480});
            },
            Keep::Picture, Await::Screen);
        passed &= Step("tab-after-screen-larger", tab);
        passed &= Step(
            "screen-asks-smaller",
            [this] {
                return AskScreenSize({300, 200});
            },
            Keep::Picture, Await::Screen);
        passed &= Step("click-after-screen-smaller", [this] { return StepBufferSize(u"buttonInc"); });
    }
    else
    {
        std::cout << "       no screen: the screen's size requests are left out" << std::endl;
    }
    // Half off the work area and back: the part that was off is drawn again.
    LONG offBy = 0;
    passed &= Step(
        "moved-partly-off",
        [this, &offBy] {
            RECT frame = {};
            GetWindowRect(m_Window, &frame);
            const RECT& work = sim::DisplaySettings::Current().workArea;
            offBy = frame.left - work.left + (frame.right - frame.left) / 2;
            return MoveBy(-offBy);
        },
        Keep::Picture);
    passed &= Step(
        "moved-back", [this, &offBy] { return MoveBy(offBy); }, Keep::EarlierPicture);
    passed &= Step("unplugged-after-move", unplug);
    passed &= Step("replugged-after-move", replug);
    return passed;
}

bool Tour::AskSize(LONG widthChange, LONG heightChange)
{
    // Another program's request reaches the window on its own thread.
    return OnUiThread([this, widthChange, heightChange] {
        RECT frame = {};
        GetWindowRect(m_Window, &frame);
        SetWindowPos(m_Window, nullptr, 0, 0, frame.right - frame.left + widthChange,
                     frame.bottom - frame.top + heightChange, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

bool Tour::MoveBy(LONG widthChange)
{
    return OnUiThread([this, widthChange] {
        RECT frame = {};
        GetWindowRect(m_Window, &frame);
        SetWindowPos(m_Window, nullptr, frame.left + widthChange, frame.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

bool Tour::SystemCommand(WPARAM command, BOOL(WINAPI* state)(HWND), bool in)
{
    // Taken once the window's queue has been worked through.
    return PostMessageW(m_Window, WM_SYSCOMMAND, command, 0) != FALSE && OnUiThread([] {}) &&
           WaitFor([this, state, in] { return (state(m_Window) != FALSE) == in; });
}

bool Tour::AskScreenSize(SIZE client)
{
    const std::optional<sim::ScreenView> before = sim::ScreenOf(m_Window);
    return before && sim::AskScreenSize(m_Window, client) && WaitFor([this, &before] {
               const std::optional<sim::ScreenView> now = sim::ScreenOf(m_Window);
               return now && now->notices > before->notices;
           }) &&
           OnUiThread([] {});
}
} // namespace pexlo
