#pragma once

// A screen for the program's top-level windows in virtual time, as the X11 mirror gives one: each
// window shown at its client area's place with the last frame it presented. A size asked of the
// screen takes effect there at once and reaches the window as a notice a moment later, on a thread
// of its own, as a window manager's does. A test makes the screen show a window otherwise than the
// program has it: put elsewhere, or with a pixel changed.

#include "win32/WindowManager.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace paneltest
{
class ScreenStandIn : public sim::WindowObserver
{
public:
    // How long a size asked of the screen takes to reach the window.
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
    // in another colour; none shows them all as presented.
    void Alter(std::optional<size_t> pixel);
    // From now on each look at the screen takes that long, as a server's round trip does.
    void SlowLooks(DWORD ms);
    // How many notices of a size asked of the screen the window has taken.
    unsigned Notices(HWND window);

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

private:
    struct Shown
    {
        RECT place = {};
        LONG width = 0;
        LONG height = 0;
        std::vector<std::uint32_t> pixels;
        unsigned notices = 0;
    };
    struct Notice
    {
        ScreenStandIn* screen;
        HWND window;
        SIZE client;
    };
    static DWORD WINAPI Deliver(LPVOID parameter);
    static RECT ClientOnScreen(HWND window);

    std::mutex m_Lock;
    std::map<HWND, Shown> m_Windows;
    RECT m_Misplaced = {};
    std::optional<size_t> m_Altered;
    DWORD m_LookMs = 0;
    std::vector<HANDLE> m_Deliveries;
};
} // namespace paneltest
