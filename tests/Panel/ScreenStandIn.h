#pragma once

// A screen for the program's top-level windows in virtual time, as the X11 mirror gives one: each
// window shown at its client area's place with the last frame it presented, none while minimised.
// A size asked of the screen takes effect there at once and reaches the window as a notice a
// moment later, on a thread of its own, as a window manager's does; so do the screen's own minimise
// and restore, the restore as a manager de-iconifies: the screen's focus first, given while the
// window is still minimised, then the restore. A test makes the screen show a
// window otherwise than the program has it: put elsewhere, with a pixel changed, wholly covered,
// read in vain, or still shown after a minimise; and makes its looks slow or busy.

#include "win32/WindowManager.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace paneltest
{
class ScreenStandIn : public sim::WindowObserver
{
public:
    // How long the screen takes to carry out what it was asked (a size, a minimise, a restore).
    static constexpr DWORD kNoticeDelayMs = 300;

    ScreenStandIn() = default;
    // Waits for the notices still on their way: the machine must be up.
    ~ScreenStandIn() override;
    ScreenStandIn(const ScreenStandIn&) = delete;
    ScreenStandIn& operator=(const ScreenStandIn&) = delete;

    // From now on the screen puts every window's picture this much off its client area (edge by
    // edge); an empty rectangle puts it back.
    void Misplace(const RECT& by);
    // From now on the screen shows the pixel at that index (top-down, row by row) of every window
    // in another colour, for that many looks; none shows them all as presented.
    void Alter(std::optional<size_t> pixel, unsigned looks = UINT_MAX);
    // From now on each look at the screen takes that long, as a server's round trip does.
    void SlowLooks(DWORD ms);
    // From now on each look keeps the host busy that long on the wall while the machine's clock
    // stands, as a loaded host's does: a real-time machine on a manual wall (Scheduler::UseManualWall).
    void BusyLooks(LONGLONG ms);
    // From now on every window is wholly covered by another program's (true), or not.
    void Cover(bool covered);
    // From now on every read fails, so nothing is seen.
    void FailReads(bool failing);
    // From now on a window minimised stays shown, as on a screen that never carried the minimise
    // out.
    void IgnoreMinimise(bool ignoring);
    // From now on the screen's restore leaves the restored window without its keyboard, as another
    // program that takes it at once would.
    void TakeKeyboardAtRestore(bool taking);
    // How many notices of a size asked of the screen the window has taken.
    unsigned Notices(HWND window);
    // Where the screen's pointer was put last; none before.
    std::optional<POINT> Pointer();

    void OnShown(HWND window) override;
    void OnHidden(HWND window) override;
    void OnMoved(HWND window) override;
    // A minimised window shows nothing, as an iconified one does; restored, it shows again.
    void OnMinimized(HWND window) override;
    void OnRestored(HWND window) override;
    void OnPresented(HWND window) override;
    void OnDestroyed(HWND window) override;
    std::optional<sim::ScreenView> CaptureScreen(HWND window) override;
    bool RequestSize(HWND window, SIZE client) override;
    bool MovePointer(POINT screen) override;
    bool MinimizeFromScreen(HWND window) override;
    bool RestoreFromScreen(HWND window) override;

private:
    struct Shown
    {
        RECT place = {};
        LONG width = 0;
        LONG height = 0;
        std::vector<std::uint32_t> pixels;
        unsigned notices = 0;
    };
    // What the screen does to a window a moment after it was asked, on a thread of its own.
    struct Answer
    {
        ScreenStandIn* screen;
        HWND window;
        std::function<void(ScreenStandIn&, HWND)> run;
    };
    static DWORD WINAPI Deliver(LPVOID parameter);
    bool AnswerLater(HWND window, std::function<void(ScreenStandIn&, HWND)> run);

    std::mutex m_Lock;
    std::map<HWND, Shown> m_Windows;
    RECT m_Misplaced = {};
    std::optional<size_t> m_Altered;
    unsigned m_AlteredLooks = 0;
    DWORD m_LookMs = 0;
    LONGLONG m_BusyMs = 0;
    bool m_Covered = false;
    bool m_Failing = false;
    bool m_IgnoringMinimise = false;
    bool m_TakingKeyboard = false;
    std::optional<POINT> m_Pointer;
    std::vector<HANDLE> m_Deliveries;
};
} // namespace paneltest
