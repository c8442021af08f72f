/*
 * Holds the table of windows, classes, queues, timers and DCs behind the windowing calls, with its
 * geometry and paint bookkeeping. Get builds one WindowManager per machine generation; callers
 * then take its lock before working on it. Positions build on each other: ScreenRect adds the
 * parent's client origin, ClientScreenRect takes the frame off, and ClientSize, ResizeSurface and
 * Invalidate start from that. Wake signals a thread's queue, and RemoveWindow clears a window out
 * of the lists and slots that name it.
 */
#include "win32/WindowManager.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"
#include "win32/WinBase.h"

#include <algorithm>

namespace sim
{

namespace
{

std::mutex g_StateLock;
std::unique_ptr<WindowManager> g_State;
WindowObserverFactory g_ObserverFactory = nullptr;

} // namespace

void SetWindowObserverFactory(WindowObserverFactory factory)
{
    // The factory is used when Get next builds a state; one that already exists keeps its
    // observer.
    std::lock_guard guard(g_StateLock);
    g_ObserverFactory = factory;
}

RECT WindowObserver::ClientOnScreen(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    // The client rectangle starts at (0, 0), so its right and bottom are the width and height to
    // add to the origin.
    return {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

WindowManager& WindowManager::Get()
{
    Machine::Current();
    const ULONG generation = Machine::Generation();
    std::lock_guard guard(g_StateLock);
    // Replacing the state destroys the old one, so a reference from an earlier generation must not
    // be kept.
    if (!g_State || g_State->generation != generation)
    {
        // The old machine's scheduler is gone: its timers are dropped, not cancelled.
        if (g_State)
        {
            for (auto& timer : g_State->timers)
            {
                timer->event.HeapSlot = 0;
            }
        }
        g_State = std::make_unique<WindowManager>();
        g_State->generation = generation;
        RegisterSystemClasses(*g_State);
        if (g_ObserverFactory != nullptr)
        {
            g_State->observer = g_ObserverFactory();
        }
    }
    return *g_State;
}

WindowManager::~WindowManager() = default;

Window* WindowManager::Find(HWND handle)
{
    auto it = windows.find(handle);
    return it == windows.end() ? nullptr : it->second.get();
}

Window* WindowManager::Checked(HWND handle)
{
    Window* window = Find(handle);
    if (window == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return window;
}

MessageQueue& WindowManager::QueueOf(DWORD threadId)
{
    auto& queue = queues[threadId];
    // Queues are made on first use, so waking a thread that has none yet creates one.
    if (!queue)
    {
        queue = std::make_unique<MessageQueue>();
        queue->threadId = threadId;
        InitializeDispatcher(queue->wake, kSynchronizationEvent, 0);
    }
    return *queue;
}

MessageQueue& WindowManager::CurrentQueue()
{
    return QueueOf(GetCurrentThreadId());
}

HANDLE WindowManager::NewHandle()
{
    const ULONG_PTR value = nextHandle;
    nextHandle += 4;
    return reinterpret_cast<HANDLE>(value);
}

const WindowClass* WindowManager::FindClass(std::u16string_view name)
{
    // Names are folded before the lookup, so a class must be stored under its folded name to be
    // found.
    auto it = classes.find(FoldCase(name));
    return it == classes.end() ? nullptr : &it->second;
}

RECT WindowManager::FrameInsets(DWORD style, DWORD exStyle)
{
    // Fixed frame sizes: thick frame 8, dialog or thin caption frame 3, border 1, caption 23.
    LONG frame = 0;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so it is compared whole;
    // WS_BORDER alone gives a frame of 1 and no caption. A captioned thick frame gives {8, 31, 8,
    // 8}.
    if ((style & WS_THICKFRAME) != 0)
    {
        frame = 8;
    }
    else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) != 0 ||
             (exStyle & WS_EX_DLGMODALFRAME) != 0)
    {
        frame = 3;
    }
    else if ((style & WS_BORDER) != 0)
    {
        frame = 1;
    }
    const LONG caption = (style & WS_CAPTION) == WS_CAPTION ? 23 : 0;
    return {frame, frame + caption, frame, frame};
}

RECT WindowManager::ScreenRect(const Window& window)
{
    RECT rect = window.rect;
    // Climbs the parents by way of ClientScreenRect. A child at {10, 10, 60, 40} in a client area
    // at (108, 131) lies at {118, 141, 168, 171}.
    if (window.parent != nullptr)
    {
        if (Window* parent = Find(window.parent))
        {
            const RECT client = ClientScreenRect(*parent);
            rect.left += client.left;
            rect.right += client.left;
            rect.top += client.top;
            rect.bottom += client.top;
        }
    }
    return rect;
}

RECT WindowManager::ClientScreenRect(const Window& window)
{
    const RECT outer = ScreenRect(window);
    // A minimised window has an empty client area at its corner, with no frame taken off.
    if (window.minimized)
    {
        return {outer.left, outer.top, outer.left, outer.top};
    }
    const RECT insets = FrameInsets(window.style, window.exStyle);
    RECT client = {outer.left + insets.left, outer.top + insets.top, outer.right - insets.right,
                   outer.bottom - insets.bottom};
    // A window smaller than its frame would come out inverted. Clamping keeps sizes at 0 or more,
    // which ResizeSurface needs for its pixel count.
    client.right = std::max(client.right, client.left);
    client.bottom = std::max(client.bottom, client.top);
    return client;
}

SIZE WindowManager::ClientSize(const Window& window)
{
    const RECT client = ClientScreenRect(window);
    return {client.right - client.left, client.bottom - client.top};
}

HWND WindowManager::TopLevelOf(HWND handle)
{
    Window* window = Find(handle);
    while (window != nullptr && window->parent != nullptr)
    {
        handle = window->parent;
        window = Find(handle);
    }
    // A chain of parents that breaks off gives null; a top-level handle gives itself.
    return window == nullptr ? nullptr : handle;
}

std::vector<HWND> WindowManager::ChildrenOf(HWND parent)
{
    // Children in creation order are bottom to top; answer topmost first.
    std::vector<HWND> result;
    for (auto& [handle, window] : windows)
    {
        if (window->parent == parent)
        {
            result.push_back(handle);
        }
    }
    std::reverse(result.begin(), result.end());
    return result;
}

bool WindowManager::IsShown(const Window& window)
{
    const Window* current = &window;
    while (current != nullptr)
    {
        if ((current->style & WS_VISIBLE) == 0)
        {
            return false;
        }
        // A hidden parent hides its children even while their own WS_VISIBLE stays set.
        current = current->parent == nullptr ? nullptr : Find(current->parent);
    }
    return true;
}

void WindowManager::ResizeSurface(Window& window)
{
    // Minimising leaves the surface alone; otherwise the 0 by 0 client would discard the pixels.
    if (window.minimized)
    {
        return;
    }
    const SIZE size = ClientSize(window);
    if (size.cx == window.surfaceWidth && size.cy == window.surfaceHeight)
    {
        return;
    }
    std::vector<std::uint32_t> pixels(static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy), 0);
    // The shared top-left part is kept and the rest is 0. Going from 100 by 50 to 80 by 60 copies
    // 50 rows of 80 pixels and leaves 10 zero rows below.
    const LONG rows = std::min(size.cy, window.surfaceHeight);
    const LONG columns = std::min(size.cx, window.surfaceWidth);
    for (LONG y = 0; y < rows; ++y)
    {
        std::copy_n(window.surface.begin() + static_cast<std::ptrdiff_t>(y) * window.surfaceWidth, columns,
                    pixels.begin() + static_cast<std::ptrdiff_t>(y) * size.cx);
    }
    window.surface = std::move(pixels);
    window.surfaceWidth = size.cx;
    window.surfaceHeight = size.cy;
}

void WindowManager::Invalidate(Window& window, const RECT* clientRect, bool erase)
{
    const SIZE size = ClientSize(window);
    RECT rect = clientRect != nullptr ? *clientRect : RECT{0, 0, size.cx, size.cy};
    rect.left = std::max<LONG>(rect.left, 0);
    rect.top = std::max<LONG>(rect.top, 0);
    rect.right = std::min(rect.right, size.cx);
    rect.bottom = std::min(rect.bottom, size.cy);
    // Nothing is left after clipping to the client area, so the thread is not woken.
    if (rect.right <= rect.left || rect.bottom <= rect.top)
    {
        return;
    }
    RECT& update = window.update;
    if (update.right <= update.left || update.bottom <= update.top)
    {
        update = rect;
    }
    else
    {
        // One bounding rectangle is kept: {0, 0, 10, 10} joined with {50, 50, 60, 60} becomes {0,
        // 0, 60, 60}.
        update = {std::min(update.left, rect.left), std::min(update.top, rect.top),
                  std::max(update.right, rect.right), std::max(update.bottom, rect.bottom)};
    }
    // An erase request stays set when a later call does not ask for one.
    window.erase = window.erase || erase;
    Wake(window.threadId);
}

void WindowManager::Wake(DWORD threadId)
{
    MessageQueue& queue = QueueOf(threadId);
    Machine::Current().GetScheduler().SetEvent(queue.wake);
}

void WindowManager::RemoveWindow(HWND handle)
{
    auto it = windows.find(handle);
    if (it == windows.end())
    {
        return;
    }
    if (it->second->ownDc != nullptr)
    {
        dcs.erase(it->second->ownDc);
    }
    for (auto dc = dcs.begin(); dc != dcs.end();)
    {
        dc = dc->second->window == handle ? dcs.erase(dc) : std::next(dc);
    }
    topLevel.erase(std::remove(topLevel.begin(), topLevel.end(), handle), topLevel.end());
    Scheduler& scheduler = Machine::Current().GetScheduler();
    for (auto timer = timers.begin(); timer != timers.end();)
    {
        if ((*timer)->window == handle)
        {
            // Cancelled before the erase drops the timer that holds the event.
            scheduler.Cancel((*timer)->event);
            timer = timers.erase(timer);
        }
        else
        {
            ++timer;
        }
    }
    for (auto& [id, queue] : queues)
    {
        // Messages still queued for this handle would otherwise outlive the window they name.
        auto gone = [handle](const QueuedMessage& item) { return item.msg.hwnd == handle; };
        queue->posted.erase(std::remove_if(queue->posted.begin(), queue->posted.end(), gone),
                            queue->posted.end());
        queue->input.erase(std::remove_if(queue->input.begin(), queue->input.end(), gone),
                           queue->input.end());
    }
    for (HWND* slot : {&capture, &focus, &active, &foreground})
    {
        if (*slot == handle)
        {
            *slot = nullptr;
        }
    }
    // Comes last, because the entry is read above and the erase invalidates the iterator.
    windows.erase(it);
}

} // namespace sim
