/*
 * Simulates the Win32 message layer of a thread: posting, retrieval, dispatch and timers, run on
 * the scheduler's virtual time. Posts and input are appended to the receiving thread's queue and
 * wake it; Take picks the next message for both GetMessageW and PeekMessageW, and DispatchMessageW
 * hands it to a window procedure or timer callback. Paint and timer messages are never queued:
 * Take makes them from a window's update region or a timer's due flag. Queues, windows, timers and
 * the paint hold are shared under state.lock, which is released before a thread waits or a
 * callback runs. The sim functions let a test inject input, delay painting and pump messages.
 */
#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/MMSystem.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"
#include "win32/WindowManager.h"

#include <algorithm>
#include <map>

namespace
{

using sim::MessageQueue;
using sim::QueuedMessage;
using sim::Window;
using sim::WindowManager;

constexpr UINT kMinimumTimerMs = 10;

// Looked up on each call rather than cached, so code here follows whichever machine is current.
sim::Scheduler& Scheduler()
{
    return sim::Machine::Current().GetScheduler();
}

// Walks up the parent chain from handle. A window counts as its own descendant; a null handle, or
// a chain that meets a window no longer known, gives false.
bool IsDescendant(WindowManager& state, HWND handle, HWND ancestor)
{
    while (handle != nullptr)
    {
        if (handle == ancestor)
        {
            return true;
        }
        Window* window = state.Find(handle);
        handle = window == nullptr ? nullptr : window->parent;
    }
    return false;
}

// A window filter admits messages for that window and its children, so thread messages, whose hwnd
// is null, fail it. A range of 0 to 0 means no range limit; otherwise both ends are included.
bool Matches(WindowManager& state, const MSG& msg, HWND filter, UINT first, UINT last)
{
    if (filter != nullptr && !IsDescendant(state, msg.hwnd, filter))
    {
        return false;
    }
    return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

// Stamps the message with the time and cursor position of this call: the moment of posting for
// queued messages, the moment of retrieval for WM_PAINT and WM_TIMER. The callers here hold
// state.lock, which covers the read of cursorPos.
MSG Make(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowManager& state = WindowManager::Get();
    return {window, message, wParam, lParam, timeGetTime(), state.cursorPos};
}

// Takes the oldest entry that passes the filter, skipping others without disturbing their order.
// The caller must hold state.lock.
bool TakeFrom(WindowManager& state, std::deque<QueuedMessage>& items, MessageQueue& queue, LPMSG out,
              HWND filter, UINT first, UINT last, bool remove)
{
    for (auto it = items.begin(); it != items.end(); ++it)
    {
        if (!Matches(state, it->msg, filter, first, last))
        {
            continue;
        }
        *out = it->msg;
        // Input carries a snapshot of the keyboard, which becomes the thread's key state once the
        // message is seen, even by a peek that leaves it queued. Posted messages carry none and
        // keep the last one. This must come before the erase, which invalidates the iterator.
        if (it->keys)
        {
            queue.keys = it->keys;
        }
        if (remove)
        {
            items.erase(it);
        }
        return true;
    }
    return false;
}

// A test's hold on WM_PAINT (sim::HoldPaint), for the machine that set it; state.lock guards it.
struct PaintHold
{
    ULONG generation = 0;
    // Zero holds nothing, a positive value delays each window's WM_PAINT by that many
    // milliseconds, and a negative one holds it without limit.
    LONGLONG heldMs = 0;
    // Since when (machine ticks) each window's update region has waited, as the retrieval first
    // found it; empty while nothing is held.
    std::map<HWND, LONGLONG> waitingSince;
};

// The hold is static and so outlives a machine; comparing generations drops whatever a previous
// machine's test left behind. Go through this function rather than keep a reference across
// machines.
PaintHold& Hold()
{
    static PaintHold hold;
    if (hold.generation != sim::Machine::Generation())
    {
        hold = PaintHold();
        hold.generation = sim::Machine::Generation();
    }
    return hold;
}

// Starts the window's wait on the first call and tests it on later ones, since try_emplace keeps
// an existing time. With heldMs 50, a window first seen at tick T is held until Now reaches T + 50
// * kTicksPerMs. Nothing is scheduled for that moment: the time is tested when a retrieval runs.
bool Held(PaintHold& hold, HWND window)
{
    if (hold.heldMs == 0)
    {
        return false;
    }
    const LONGLONG since = hold.waitingSince.try_emplace(window, Scheduler().Now()).first->second;
    return hold.heldMs < 0 || Scheduler().Now() - since < hold.heldMs * sim::kTicksPerMs;
}

// Posted messages first, then WM_QUIT, input, WM_PAINT (update region not empty) and due WM_TIMER,
// as Windows orders them.
bool Take(LPMSG out, HWND filter, UINT first, UINT last, bool remove)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    MessageQueue& queue = state.CurrentQueue();
    if (TakeFrom(state, queue.posted, queue, out, filter, first, last, remove))
    {
        return true;
    }
    // WM_QUIT ignores the filter and waits behind posted messages that match. With a WM_CHAR
    // posted and quit set, an unfiltered call returns WM_CHAR first, while a call filtered to
    // WM_TIMER gets WM_QUIT at once.
    if (queue.quit)
    {
        *out = Make(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        if (remove)
        {
            queue.quit = false;
        }
        return true;
    }
    if (TakeFrom(state, queue.input, queue, out, filter, first, last, remove))
    {
        return true;
    }
    PaintHold& hold = Hold();
    for (auto& [handle, window] : state.windows)
    {
        const RECT& update = window->update;
        const bool pending = update.right > update.left && update.bottom > update.top;
        if (!pending)
        {
            // An emptied region ends its wait, so the next invalidation is held for the full time
            // again.
            hold.waitingSince.erase(handle);
        }
        // Held comes last because it starts the clock: a window that is hidden, being destroyed or
        // owned by another thread must not use up its hold.
        if (window->threadId != queue.threadId || !pending || window->destroying || !state.IsShown(*window) ||
            Held(hold, handle))
        {
            continue;
        }
        // The remove flag plays no part here. The update region is left as it is, so WM_PAINT
        // keeps coming back until something else empties the region.
        const MSG paint = Make(handle, WM_PAINT, 0, 0);
        if (Matches(state, paint, filter, first, last))
        {
            *out = paint;
            return true;
        }
    }
    for (auto& timer : state.timers)
    {
        if (timer->threadId != queue.threadId || !timer->due)
        {
            continue;
        }
        const MSG tick = Make(timer->window, WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->callback));
        if (Matches(state, tick, filter, first, last))
        {
            *out = tick;
            // A peek without removal leaves the flag set, so the same tick can be retrieved again.
            if (remove)
            {
                timer->due = false;
            }
            return true;
        }
    }
    return false;
}

// Sets a flag instead of queueing a message, so missed ticks merge: a 10 ms timer left unread for
// 35 ms comes due three times but yields one WM_TIMER. It then rearms itself, which makes the
// timer periodic until KillTimer cancels the event.
void OnTimerDue(sim::TimedEvent* event)
{
    auto* timer = static_cast<sim::Timer*>(event->Context);
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    timer->due = true;
    Scheduler().Schedule(timer->event, Scheduler().Now() + timer->periodTicks);
    state.Wake(timer->threadId);
}

// Maps a key to a character for letters, digits and a few control keys, with 0 meaning none. In
// the key array, bit 0x80 means held down and bit 0x01 means toggled on.
WCHAR CharacterOf(UINT virtualKey, const BYTE* keys)
{
    const bool shift = (keys[VK_SHIFT] & 0x80) != 0;
    const bool control = (keys[VK_CONTROL] & 0x80) != 0;
    const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z')
    {
        // Control wins over Shift and Caps Lock, giving codes 1 to 26: Ctrl+C is 67 - 65 + 1 = 3.
        if (control)
        {
            return static_cast<WCHAR>(virtualKey - 'A' + 1);
        }
        // Shift and Caps Lock cancel each other out. Virtual keys equal the uppercase codes, so
        // adding 32 gives lowercase: 65 becomes 97.
        return static_cast<WCHAR>(shift != caps ? virtualKey : virtualKey + 32);
    }
    if (virtualKey >= '0' && virtualKey <= '9')
    {
        // Indexed by digit in US layout order: Shift+1 gives '!', and Shift+0 gives ')'.
        static constexpr char16_t kShifted[] = u")!@#$%^&*(";
        return shift ? kShifted[virtualKey - '0'] : static_cast<WCHAR>(virtualKey);
    }
    switch (virtualKey)
    {
    case VK_SPACE:
        return u' ';
    case VK_RETURN:
        return u'\r';
    case VK_BACK:
        return 8;
    case VK_TAB:
        return u'\t';
    case VK_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

} // namespace

namespace sim
{

void HoldPaint(LONGLONG heldMs)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    PaintHold& hold = Hold();
    hold.heldMs = heldMs;
    // Waits measured under an earlier hold are dropped, so a new hold counts each window from its
    // next retrieval.
    hold.waitingSince.clear();
}

// Counts the timers of every thread, with or without a window, due or not.
int TimerCount()
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    return static_cast<int>(state.timers.size());
}

// Alternates between draining this thread's messages and running the machine, as each can make
// work for the other. It ends when a pass dispatched nothing and the machine run left nothing to
// retrieve. WM_QUIT does not stop it: the message is removed and dispatch ignores its null window.
void PumpUntilIdle()
{
    Machine& machine = Machine::Current();
    for (;;)
    {
        MSG msg;
        bool any = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            any = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        machine.RunUntilIdle();
        if (!any && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE))
        {
            return;
        }
    }
}

// Pumps for a span of virtual time. The queue is drained before the deadline is tested, so
// messages ready at the deadline itself are still dispatched, and a span of 0 drains once without
// waiting.
void PumpForMs(LONGLONG ms)
{
    sim::Scheduler& scheduler = Machine::Current().GetScheduler();
    const LONGLONG deadline = scheduler.Now() + ms * kTicksPerMs;
    for (;;)
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (scheduler.Now() >= deadline)
        {
            return;
        }
        // Only the address is taken under the lock. Waiting with the lock held would block the
        // posts and timers that need it to wake this queue.
        DispatcherHeader* wake = nullptr;
        {
            WindowManager& state = WindowManager::Get();
            std::lock_guard guard(state.lock);
            wake = &state.CurrentQueue().wake;
        }
        scheduler.Wait(1, &wake, false, deadline, "message pump");
    }
}

// Queues input as if from a device, with the keyboard state of this moment, so later key changes
// do not alter how it is translated. Input for an unknown window is dropped silently.
void PostInput(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowManager& state = WindowManager::Get();
    std::lock_guard guard(state.lock);
    Window* window = state.Find(handle);
    if (window == nullptr)
    {
        return;
    }
    MessageQueue& queue = state.QueueOf(window->threadId);
    queue.input.push_back({Make(handle, message, wParam, lParam), state.keys});
    state.Wake(window->threadId);
}

} // namespace sim

extern "C"
{

    LRESULT WINAPI SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (!IsWindow(handle))
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Every simulated thread runs one at a time, so a send to another thread's window runs the
        // procedure on the sender's thread, as if the receiver were waiting in its loop.
        return sim::CallProcedure(handle, message, wParam, lParam);
    }

    BOOL WINAPI PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        if (handle == nullptr)
        {
            // PostThreadMessageW takes state.lock again on the same thread, so the lock must allow
            // re-entry. The call fails if this thread has no queue yet.
            return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
        }
        Window* window = state.Checked(handle);
        if (window == nullptr)
        {
            return FALSE;
        }
        state.QueueOf(window->threadId).posted.push_back({Make(handle, message, wParam, lParam), {}});
        state.Wake(window->threadId);
        return TRUE;
    }

    BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        // Only a thread that has a queue (made by a message call such as PeekMessage) receives.
        auto it = state.queues.find(threadId);
        if (it == state.queues.end())
        {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        it->second->posted.push_back({Make(nullptr, message, wParam, lParam), {}});
        state.Wake(threadId);
        return TRUE;
    }

    // Sets a flag rather than posting, so messages already posted are still delivered first. A
    // second call before retrieval replaces the exit code.
    void WINAPI PostQuitMessage(int exitCode)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        MessageQueue& queue = state.CurrentQueue();
        queue.quit = true;
        queue.quitCode = exitCode;
        state.Wake(queue.threadId);
    }

    BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
    {
        if (message == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            // The error value is nonzero, so a loop that tests only for FALSE would carry on;
            // callers must tell -1 apart.
            return -1;
        }
        // A wake does not promise a match, since the message may fail the filter, so each wake
        // leads to another Take.
        for (;;)
        {
            if (Take(message, window, filterMin, filterMax, true))
            {
                break;
            }
            sim::DispatcherHeader* wake = nullptr;
            {
                WindowManager& state = WindowManager::Get();
                std::lock_guard guard(state.lock);
                wake = &state.CurrentQueue().wake;
            }
            // In virtual time the clock jumps to the next timer or whatever else wakes the queue.
            Scheduler().Wait(1, &wake, false, sim::kNoDeadline, "GetMessage");
        }
        return message->message == WM_QUIT ? FALSE : TRUE;
    }

    BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage)
    {
        if (message == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return Take(message, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0) ? TRUE : FALSE;
    }

    // Turns a key press into WM_CHAR or WM_SYSCHAR for the same window, returning TRUE only when a
    // character was queued. It must run after the key message is retrieved, because retrieval sets
    // the key state used here.
    BOOL WINAPI TranslateMessage(const MSG* message)
    {
        if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN))
        {
            return FALSE;
        }
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        const MessageQueue& queue = state.CurrentQueue();
        // Prefers the snapshot that came with the input: if Shift was down at the press but is up
        // by now, the character is still shifted. The global state serves threads that have
        // retrieved no input.
        const BYTE* keys = queue.keys ? queue.keys->keys : state.keys.keys;
        const WCHAR character = CharacterOf(static_cast<UINT>(message->wParam), keys);
        if (character == 0)
        {
            return FALSE;
        }
        Window* window = state.Find(message->hwnd);
        if (window == nullptr)
        {
            return FALSE;
        }
        const UINT kind = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        // The character comes before any later input, as Windows posts it at the queue's head.
        MessageQueue& target = state.QueueOf(window->threadId);
        // The character keeps the key message's time, position and key snapshot, so retrieving it
        // leaves the thread's key state as it was for the press.
        target.posted.push_front(
            {{message->hwnd, kind, character, message->lParam, message->time, message->pt}, queue.keys});
        return TRUE;
    }

    LRESULT WINAPI DispatchMessageW(const MSG* message)
    {
        if (message == nullptr)
        {
            return 0;
        }
        if (message->message == WM_TIMER && message->lParam != 0)
        {
            // Only a timer's own callback is called: a posted WM_TIMER could name any address.
            TIMERPROC callback = nullptr;
            {
                WindowManager& state = WindowManager::Get();
                std::lock_guard guard(state.lock);
                for (const auto& timer : state.timers)
                {
                    if (timer->window == message->hwnd && timer->id == message->wParam &&
                        reinterpret_cast<LPARAM>(timer->callback) == message->lParam)
                    {
                        callback = timer->callback;
                    }
                }
            }
            // Called after the lock is released, so the callback can set or kill timers. If the
            // timer was killed, or given another callback, after its message was retrieved, no
            // match is found and nothing runs.
            if (callback != nullptr)
            {
                callback(message->hwnd, WM_TIMER, message->wParam, timeGetTime());
            }
            return 0;
        }
        if (message->hwnd == nullptr)
        {
            return 0;
        }
        const bool mouse = message->message == WM_MOUSEMOVE ||
                           (message->message >= WM_LBUTTONDOWN && message->message <= WM_MBUTTONDBLCLK);
        // The window gets to choose its cursor before it sees the mouse message. The range covers
        // left, right and middle buttons, not the wheel, and the hit test is given as HTCLIENT in
        // each case.
        if (mouse)
        {
            SendMessageW(message->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(message->hwnd),
                         MAKELPARAM(HTCLIENT, message->message));
        }
        const LRESULT result =
            sim::CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
        // Presented after the procedure returns, so that its drawing is complete.
        if (message->message == WM_PAINT)
        {
            sim::PresentWindow(message->hwnd);
        }
        return result;
    }

    LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (procedure == nullptr)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return procedure(window, message, wParam, lParam);
    }

    // Creates a timer, or resets the one with the same window, id and thread. Without a window, an
    // id that matches no existing timer is ignored and a fresh one is assigned, so callers must
    // keep the returned value for KillTimer.
    UINT_PTR WINAPI SetTimer(HWND handle, UINT_PTR id, UINT elapseMs, TIMERPROC callback)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        const DWORD thread = GetCurrentThreadId();
        if (handle != nullptr)
        {
            Window* window = state.Checked(handle);
            if (window == nullptr)
            {
                return 0;
            }
            if (window->threadId != thread)
            {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
        }
        sim::Timer* timer = nullptr;
        for (auto& item : state.timers)
        {
            if (item->window == handle && item->id == id && item->threadId == thread)
            {
                timer = item.get();
            }
        }
        if (timer == nullptr)
        {
            state.timers.push_back(std::make_unique<sim::Timer>());
            timer = state.timers.back().get();
            timer->window = handle;
            timer->id = handle != nullptr ? id : ++state.nextTimerId;
            timer->threadId = thread;
            timer->event.Callback = &OnTimerDue;
            // The event points back at its timer. Ownership by unique_ptr keeps that address fixed
            // while the list of timers grows or shrinks.
            timer->event.Context = timer;
            // Called for its effect, not its result: the thread needs a queue for OnTimerDue to
            // wake.
            state.CurrentQueue();
        }
        // Short periods are raised to the minimum, so 0 or 1 ms becomes 10 ms.
        timer->periodTicks = static_cast<LONGLONG>(std::max(elapseMs, kMinimumTimerMs)) * sim::kTicksPerMs;
        timer->callback = callback;
        // A tick that came due under the old settings is discarded, and the new period counts from
        // this call.
        timer->due = false;
        Scheduler().Schedule(timer->event, Scheduler().Now() + timer->periodTicks);
        // Zero means failure, so a window timer with id 0 reports 1. It stays stored under 0,
        // which is the id that KillTimer and WM_TIMER use for it.
        return handle != nullptr ? (id != 0 ? id : 1) : timer->id;
    }

    BOOL WINAPI KillTimer(HWND handle, UINT_PTR id)
    {
        WindowManager& state = WindowManager::Get();
        std::lock_guard guard(state.lock);
        for (auto it = state.timers.begin(); it != state.timers.end(); ++it)
        {
            if ((*it)->window == handle && (*it)->id == id)
            {
                // Cancel before erasing: the event lives inside the timer, and the scheduler would
                // otherwise keep a pointer to freed memory. An undelivered tick vanishes too, as
                // it was just a flag on the timer.
                Scheduler().Cancel((*it)->event);
                state.timers.erase(it);
                return TRUE;
            }
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

} // extern "C"
