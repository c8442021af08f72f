/*
 * Keeps a map of the windows on screen, each with its place and last presented frame, and answers
 * looks at the screen from it. The window callbacks feed the map: showing adds an entry, moving
 * and presenting update it, hiding, minimising and destroying drop it. CaptureScreen composes a
 * view from the entry and lays the test's settings over it. Size, minimise and restore requests
 * return at once and are carried out later by AnswerLater's threads, which the destructor waits
 * for. One non-recursive lock guards the state, so it is let go before a sleep or a call that
 * takes it again.
 */
#include "tests/Panel/ScreenStandIn.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace paneltest
{
ScreenStandIn::~ScreenStandIn()
{
    // Each delivery thread works through a plain pointer to this object, so all must have ended
    // before the members go.
    for (HANDLE delivery : m_Deliveries)
    {
        WaitForSingleObject(delivery, INFINITE);
        CloseHandle(delivery);
    }
}

void ScreenStandIn::Misplace(const RECT& by)
{
    std::lock_guard guard(m_Lock);
    m_Misplaced = by;
}

void ScreenStandIn::Alter(std::optional<size_t> pixel, unsigned looks)
{
    std::lock_guard guard(m_Lock);
    m_Altered = pixel;
    m_AlteredLooks = looks;
}

void ScreenStandIn::SlowLooks(DWORD ms)
{
    std::lock_guard guard(m_Lock);
    m_LookMs = ms;
}

void ScreenStandIn::BusyLooks(LONGLONG ms)
{
    std::lock_guard guard(m_Lock);
    m_BusyMs = ms;
}

void ScreenStandIn::Cover(bool covered)
{
    std::lock_guard guard(m_Lock);
    m_Covered = covered;
}

void ScreenStandIn::FailReads(bool failing)
{
    std::lock_guard guard(m_Lock);
    m_Failing = failing;
}

void ScreenStandIn::IgnoreMinimise(bool ignoring)
{
    std::lock_guard guard(m_Lock);
    m_IgnoringMinimise = ignoring;
}

void ScreenStandIn::TakeKeyboardAtRestore(bool taking)
{
    std::lock_guard guard(m_Lock);
    m_TakingKeyboard = taking;
}

// The count lives in the window's entry, so it reads 0 for a window not shown and starts again
// from 0 once the window was hidden.
unsigned ScreenStandIn::Notices(HWND window)
{
    std::lock_guard guard(m_Lock);
    const auto found = m_Windows.find(window);
    return found != m_Windows.end() ? found->second.notices : 0;
}

std::optional<POINT> ScreenStandIn::Pointer()
{
    std::lock_guard guard(m_Lock);
    return m_Pointer;
}

bool ScreenStandIn::MovePointer(POINT screen)
{
    std::lock_guard guard(m_Lock);
    m_Pointer = screen;
    return true;
}

void ScreenStandIn::OnShown(HWND window)
{
    {
        std::lock_guard guard(m_Lock);
        m_Windows[window].place = ClientOnScreen(window);
    }
    // OnPresented skips a window without an entry and takes the lock itself, so the entry is made
    // first and the lock released before this call.
    OnPresented(window);
}

void ScreenStandIn::OnHidden(HWND window)
{
    std::lock_guard guard(m_Lock);
    m_Windows.erase(window);
}

void ScreenStandIn::OnMoved(HWND window)
{
    std::lock_guard guard(m_Lock);
    // A move of a window that is not shown must not create an entry, or the hidden window would
    // appear on the screen.
    if (const auto found = m_Windows.find(window); found != m_Windows.end())
    {
        found->second.place = ClientOnScreen(window);
    }
}

void ScreenStandIn::OnMinimized(HWND window)
{
    {
        std::lock_guard guard(m_Lock);
        if (m_IgnoringMinimise)
        {
            // Leaving the entry alone keeps the window on the screen with its last place and
            // frame.
            return;
        }
    }
    OnHidden(window);
}

void ScreenStandIn::OnRestored(HWND window)
{
    OnShown(window);
}

void ScreenStandIn::OnPresented(HWND window)
{
    const sim::SurfaceView surface = sim::WindowSurface(window);
    std::lock_guard guard(m_Lock);
    const auto found = m_Windows.find(window);
    // Without pixels to copy, the frame presented before stays.
    if (found == m_Windows.end() || surface.pixels == nullptr)
    {
        return;
    }
    found->second.width = surface.width;
    found->second.height = surface.height;
    // The screen shows colour only.
    std::vector<std::uint32_t>& pixels = found->second.pixels;
    pixels.assign(surface.pixels,
                  surface.pixels + static_cast<size_t>(surface.width) * static_cast<size_t>(surface.height));
    for (std::uint32_t *pixel = pixels.data(), *end = pixel + pixels.size(); pixel != end; ++pixel)
    {
        *pixel &= 0xFFFFFFu;
    }
}

void ScreenStandIn::OnDestroyed(HWND window)
{
    OnHidden(window);
}

std::optional<sim::ScreenView> ScreenStandIn::CaptureScreen(HWND window)
{
    DWORD lookMs = 0;
    LONGLONG busyMs = 0;
    {
        std::lock_guard guard(m_Lock);
        lookMs = m_LookMs;
        busyMs = m_BusyMs;
    }
    // The delays were copied out so that the lock is free while the look lasts. The window is
    // looked up only afterwards, so the view shows the screen as it is at the look's end.
    Sleep(lookMs);
    if (busyMs != 0)
    {
        sim::Machine::Current().GetScheduler().AdvanceWall(busyMs * sim::kTicksPerMs);
    }
    std::lock_guard guard(m_Lock);
    const auto found = m_Windows.find(window);
    if (found == m_Windows.end())
    {
        return std::nullopt;
    }
    const Shown& shown = found->second;
    sim::ScreenView view;
    view.notices = shown.notices;
    // The offsets are added edge by edge, so they can move or resize: for a 480 x 320 window {3,
    // 0, 3, 0} shifts it 3 to the right, while {0, 0, 0, 5} makes it 480 x 325.
    view.place = {shown.place.left + m_Misplaced.left, shown.place.top + m_Misplaced.top,
                  shown.place.right + m_Misplaced.right, shown.place.bottom + m_Misplaced.bottom};
    const LONG width = view.place.right - view.place.left;
    const LONG height = view.place.bottom - view.place.top;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    view.pixels.assign(count, 0);
    view.seen.assign(count, 0);
    view.failed = m_Failing;
    // A failed read and a covered window both give a place with no pixel seen; only the failed
    // flag tells them apart.
    if (m_Failing || m_Covered)
    {
        return view;
    }
    // What was presented shows from the place's corner; the rest of the place is never seen. Row by
    // row, the presented frame's colours kept as they are.
    const LONG rows = std::min(height, shown.height);
    // A negative width would turn into a huge size_t, hence the clamp at 0. With a place 480 wide
    // and a frame 479 wide, 479 columns are copied and the last one stays unseen.
    const auto columns = static_cast<size_t>(std::max<LONG>(0, std::min(width, shown.width)));
    for (LONG y = 0; y < rows; ++y)
    {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width);
        // The source steps by the frame's width and the target by the place's, as the two may
        // differ.
        std::copy_n(shown.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(shown.width), columns,
                    view.pixels.data() + at);
        std::memset(view.seen.data() + at, 1, columns);
    }
    // The index counts in the displaced view. Looks that failed, were covered or are too small for
    // the index do not use up the count. With one look asked for, this look shows the pixel
    // inverted, the count falls to 0 and the next look is right again.
    if (m_Altered && *m_Altered < count)
    {
        view.pixels[*m_Altered] ^= 0xFFFFFFu;
        if (--m_AlteredLooks == 0)
        {
            m_Altered.reset();
        }
    }
    return view;
}

bool ScreenStandIn::RequestSize(HWND window, SIZE client)
{
    {
        std::lock_guard guard(m_Lock);
        const auto found = m_Windows.find(window);
        if (found == m_Windows.end() || client.cx <= 0 || client.cy <= 0)
        {
            return false;
        }
        // The screen has the new size before the window hears of it; a move reported in between
        // would put the window's own client area back.
        RECT& place = found->second.place;
        place.right = place.left + client.cx;
        place.bottom = place.top + client.cy;
    }
    return AnswerLater(window, [client](ScreenStandIn& screen, HWND shown) {
        // The size reaches the window on this thread, as the mirror's notices do on its event thread.
        RECT frame = {};
        RECT area = {};
        GetWindowRect(shown, &frame);
        GetClientRect(shown, &area);
        // SetWindowPos takes the outer size, so the frame's share is added: with an outer width of
        // 496 around a client width of 480, a client width of 720 asks for 736.
        SetWindowPos(shown, nullptr, 0, 0, client.cx + (frame.right - frame.left) - area.right,
                     client.cy + (frame.bottom - frame.top) - area.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Locked only now, since the resize can call back into OnMoved. Counting after
        // SetWindowPos has returned means that whoever sees the count rise knows the window has
        // been told. A window hidden meanwhile is not counted.
        std::lock_guard guard(screen.m_Lock);
        if (const auto found = screen.m_Windows.find(shown); found != screen.m_Windows.end())
        {
            ++found->second.notices;
        }
    });
}

bool ScreenStandIn::MinimizeFromScreen(HWND window)
{
    {
        std::lock_guard guard(m_Lock);
        if (m_Windows.count(window) == 0)
        {
            return false;
        }
    }
    return AnswerLater(
        window, [](ScreenStandIn&, HWND shown) { PostMessageW(shown, WM_SYSCOMMAND, SC_MINIMIZE, 0); });
}

bool ScreenStandIn::RestoreFromScreen(HWND window)
{
    // The window itself is asked, as a minimised one normally has no entry in the map.
    if (IsIconic(window) == FALSE)
    {
        return false;
    }
    // The order that left a restored window without its keyboard: activated while still minimised,
    // which gives no focus, then restored while already the active window.
    return AnswerLater(window, [](ScreenStandIn& screen, HWND iconic) {
        sim::Input::Activate(iconic);
        PostMessageW(iconic, WM_SYSCOMMAND, SC_RESTORE, 0);
        bool taking = false;
        {
            std::lock_guard guard(screen.m_Lock);
            taking = screen.m_TakingKeyboard;
        }
        // The restore is only posted, so this waits until the window has taken it, for at most 100
        // looks of 10 ms, about a second.
        for (int look = 0; taking && look < 100 && IsIconic(iconic) != FALSE; ++look)
        {
            Sleep(10);
        }
        if (taking)
        {
            SetFocus(nullptr);
        }
    });
}

bool ScreenStandIn::AnswerLater(HWND window, std::function<void(ScreenStandIn&, HWND)> run)
{
    auto answer = std::make_unique<Answer>(Answer{this, window, std::move(run)});
    HANDLE delivery = CreateThread(nullptr, 0, &Deliver, answer.get(), 0, nullptr);
    if (delivery == nullptr)
    {
        return false;
    }
    // The thread owns the answer from its start and may already have freed it; release only
    // forgets the pointer. Had the thread not started, the unique_ptr would have freed it.
    answer.release();
    std::lock_guard guard(m_Lock);
    m_Deliveries.push_back(delivery);
    return true;
}

DWORD WINAPI ScreenStandIn::Deliver(LPVOID parameter)
{
    // Takes over the answer that AnswerLater let go, and frees it once the action has run.
    const std::unique_ptr<Answer> answer(static_cast<Answer*>(parameter));
    Sleep(kNoticeDelayMs);
    answer->run(*answer->screen, answer->window);
    return 0;
}
} // namespace paneltest
