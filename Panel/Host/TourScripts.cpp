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
    bool passed = UseStoredPictures("tour");
    // The pointer starts on the window, on none of its controls, as the steps leave it.
    ParkPointer();
    const auto attached = [this] { return Attached(); };
    // Every step runs, so each leaves its picture; the tour passes when all of them did. A window
    // manager decides whether the window it shows first is active.
    passed &= Step(
        "connected", [this, attached] { return WaitFor(attached); }, Keep::Nothing, Await::Program,
        Activation::Manager);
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
    bool passed = UseStoredPictures("explore");
    ParkPointer();
    // Started before the device is plugged in, the panel looks as after an unplug: detached, with
    // no clock source to pick.
    passed &= Step(
        "started-without-device",
        [this] {
            return WaitFor([] {
                return WatchedText(u"labelAttachedState") == u"Hardware Not Connected" &&
                       !NamedEnabled(u"comboBoxClockSource");
            });
        },
        Keep::Nothing, Await::Program, Activation::Manager);
    // The keyboard starts on a setting, so a first Enter opens no web page. A window the manager
    // did not activate has no keyboard yet (in virtual time the step fails then).
    passed &= Step(
        "focus-on-a-setting",
        [this] {
            if (GetActiveWindow() != m_Window)
            {
                std::cout
                    << "       the window manager did not activate the window: it has no keyboard to tell"
                    << std::endl;
                return true;
            }
            bool onSetting = false;
            const std::u16string focus = FocusName(&onSetting);
            std::cout << "       the keyboard's focus is on \"" << sim::Utf16ToUtf8(focus) << "\""
                      << std::endl;
            return onSetting;
        },
        Keep::Nothing, Await::Program, Activation::Manager);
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
    const auto tab = [this] { return PressTab(); };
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
    // The window manager's own minimise (the title bar) and restore (a taskbar, an icon): back with
    // its keyboard where it was, as a key typed then shows, unless the manager left it inactive. A
    // key typed while it is minimised reaches none of its controls.
    passed &= Step(
        "minimised-by-the-screen", [this] { return MinimiseOnScreen(); }, Keep::Picture);
    passed &= Step("tab-while-minimised", tab);
    passed &= Step(
        "restored-by-the-screen", [this] { return RestoreOnScreen(); }, Keep::EarlierPicture, Await::Program,
        Activation::Manager);
    passed &= Step("tab-after-screen-restore", tab, Keep::Nothing, Await::Program, Activation::Manager);
    // A click activates the window and puts the keyboard on the button, whatever the manager decided.
    passed &= Step("click-after-screen-restore", [this] { return StepBufferSize(u"buttonInc"); });
    // The program's own: its restore asks the manager to activate the window, which it may refuse.
    passed &= Step(
        "minimised", [this] { return SystemCommand(SC_MINIMIZE, &IsIconic, true); }, Keep::Picture);
    passed &= Step(
        "restored-from-minimised", [this] { return SystemCommand(SC_RESTORE, &IsIconic, false); },
        Keep::EarlierPicture, Await::Program, Activation::Manager);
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

bool Tour::MinimiseOnScreen()
{
    m_FocusBeforeMinimise = FocusName();
    if (!sim::MinimiseOnScreen(m_Window))
    {
        std::cout << "       no window manager on this screen: the program's own minimise instead"
                  << std::endl;
        return SystemCommand(SC_MINIMIZE, &IsIconic, true);
    }
    return WaitFor([this] { return IsIconic(m_Window) != FALSE; }) && OnUiThread([] {});
}

bool Tour::RestoreOnScreen()
{
    if (!sim::RestoreOnScreen(m_Window))
    {
        std::cout << "       no window manager on this screen: the program's own restore instead"
                  << std::endl;
        if (!SystemCommand(SC_RESTORE, &IsIconic, false))
        {
            return false;
        }
    }
    else if (!WaitFor([this] { return IsIconic(m_Window) == FALSE; }) || !OnUiThread([] {}))
    {
        return false;
    }
    // The screen's focus may come a moment after the restore.
    const auto keyboard = [this] {
        bool within = false;
        OnUiThread([this, &within] {
            HWND focus = GetFocus();
            while (focus != nullptr && focus != m_Window)
            {
                focus = GetParent(focus);
            }
            within = GetActiveWindow() == m_Window && focus == m_Window;
        });
        return within;
    };
    if (!WaitFor(keyboard, 1000))
    {
        if (GetActiveWindow() != m_Window)
        {
            std::cout << "       the window manager left the window inactive: its keyboard is not asked for"
                      << std::endl;
            return true;
        }
        std::cout << "       the window is active but has no keyboard: keys reach none of its controls"
                  << std::endl;
        return false;
    }
    const std::u16string focus = FocusName();
    if (focus != m_FocusBeforeMinimise)
    {
        std::cout << "       the keyboard's focus was on \"" << sim::Utf16ToUtf8(m_FocusBeforeMinimise)
                  << "\" before the minimise, on \"" << sim::Utf16ToUtf8(focus) << "\" after the restore"
                  << std::endl;
        return false;
    }
    return true;
}

bool Tour::PressTab()
{
    bool takesKeys = false;
    OnUiThread(
        [this, &takesKeys] { takesKeys = GetActiveWindow() == m_Window && IsIconic(m_Window) == FALSE; });
    const std::u16string from = FocusName();
    PressKeys({VK_TAB});
    const std::u16string to = FocusName();
    if ((to != from) == takesKeys)
    {
        return true;
    }
    if (takesKeys)
    {
        std::cout << "       the keyboard's focus stayed on \"" << sim::Utf16ToUtf8(from)
                  << "\": the Tab reached none of the window's controls" << std::endl;
    }
    else
    {
        std::cout << "       the keyboard's focus moved from \"" << sim::Utf16ToUtf8(from) << "\" to \""
                  << sim::Utf16ToUtf8(to) << "\", though the window is "
                  << (IsIconic(m_Window) ? "minimised" : "inactive") << std::endl;
    }
    return false;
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
