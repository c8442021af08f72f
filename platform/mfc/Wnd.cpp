/*
 * Ties C++ window objects to window handles and routes window messages to them. CreateEx leaves
 * the object in a per-thread slot, and a create hook attaches it to the new window. From then on
 * AfxWndProc finds the object in the permanent map and calls its WindowProc, which searches the
 * message maps and passes the rest to the earlier window procedure. WM_NCDESTROY ends the tie: the
 * object is detached and PostNcDestroy runs last. The handle maps are shared between threads under
 * one mutex, while the creation slot and the current message belong to each thread.
 */
#include "mfc/Wnd.h"

#include "mfc/WinApp.h"
#include "win32/UserHarness.h"

#include <map>
#include <memory>
#include <mutex>

namespace
{

// Pointers in permanent are borrowed from whoever created the objects; temporary owns its
// wrappers. The lock guards both maps and is not recursive.
struct Handles
{
    std::mutex lock;
    std::map<HWND, CWnd*> permanent;
    std::map<HWND, std::unique_ptr<CWnd>> temporary;
};

Handles& Map()
{
    static Handles handles;
    return handles;
}

// The object a CreateEx on this thread is creating a window for.
thread_local CWnd* t_Creating = nullptr;

// The message a window object is handling, for Default(); saved around nested sends.
thread_local MSG t_Current = {};

} // namespace

// The slot is emptied before attaching, so a window created while this one handles its first
// messages cannot take the same object. The empty slot also tells CreateEx that the object did
// reach a window.
void AttachCreated(HWND window)
{
    CWnd* object = t_Creating;
    t_Creating = nullptr;
    if (object != nullptr)
    {
        object->Attach(window);
    }
}

void AfxClearTemporaryWindows()
{
    Handles& handles = Map();
    std::lock_guard guard(handles.lock);
    handles.temporary.clear();
}

BOOL CCmdTarget::OnCmdMsg(UINT, int, void*, void*)
{
    return FALSE;
}

CWnd::~CWnd()
{
    if (m_hWnd != nullptr)
    {
        Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
    Handles& handles = Map();
    std::lock_guard guard(handles.lock);
    auto it = handles.permanent.find(window);
    return it == handles.permanent.end() ? nullptr : it->second;
}

// An attached object wins over a wrapper. Otherwise one wrapper is made per handle and the same
// pointer is answered on later calls. The wrapper gets its handle directly rather than through
// Attach, so the window's procedure stays as it was and no messages reach the wrapper.
CWnd* CWnd::FromHandle(HWND window)
{
    if (window == nullptr)
    {
        return nullptr;
    }
    // This lookup takes and releases the map lock itself, so it has to come before the guard
    // below.
    if (CWnd* permanent = FromHandlePermanent(window))
    {
        return permanent;
    }
    Handles& handles = Map();
    std::lock_guard guard(handles.lock);
    auto& temporary = handles.temporary[window];
    if (!temporary)
    {
        temporary = std::make_unique<CWnd>();
        temporary->m_hWnd = window;
    }
    return temporary.get();
}

void CWnd::Attach(HWND window)
{
    m_hWnd = window;
    {
        Handles& handles = Map();
        std::lock_guard guard(handles.lock);
        handles.permanent[window] = this;
        handles.temporary.erase(window);
    }
    // The permanent entry is already in place, so the first message AfxWndProc receives finds its
    // object. The call answers the previous procedure, which DefWindowProc chains to.
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
}

// Only the map entry and the handle go; the window keeps AfxWndProc as its procedure. Messages
// that still arrive then take the DefWindowProcW branch there.
void CWnd::Detach()
{
    Handles& handles = Map();
    std::lock_guard guard(handles.lock);
    handles.permanent.erase(m_hWnd);
    m_hWnd = nullptr;
}

LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (object == nullptr)
    {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // A handler may send another message and re-enter this function on the same thread. Saving and
    // restoring keeps Default() in the outer handler working on the outer message.
    const MSG saved = t_Current;
    t_Current = {window, message, wParam, lParam, 0, {}};
    LRESULT result = 0;
    // Nothing throws across a window procedure.
    try
    {
        result = object->WindowProc(message, wParam, lParam);
    }
    catch (CException* exception)
    {
        // A handler that throws leaves the result at 0, and the exception object is released here.
        exception->Delete();
    }
    t_Current = saved;
    // The map is asked again because the handler may have detached or deleted the object; the
    // pointer is only compared until the map confirms it.
    if (message == WM_NCDESTROY && CWnd::FromHandlePermanent(window) == object)
    {
        // The old procedure is restored while m_pfnSuper can still be read. PostNcDestroy comes
        // last because it may delete the object, which is not touched afterwards.
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(object->m_pfnSuper));
        object->Detach();
        object->PostNcDestroy();
    }
    return result;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, LPVOID param)
{
    // CREATESTRUCT lists height before width and y before x, so the order differs from the
    // parameters.
    CREATESTRUCT cs = {param, AfxGetInstanceHandle(),   menu,       parent,    height, width, y,
                       x,     static_cast<LONG>(style), windowName, className, exStyle};
    // An override can change cs, and the creation below uses the changed fields. A refusal ends in
    // PostNcDestroy, which may delete this object, so nothing is read from it after that.
    if (!PreCreateWindow(cs))
    {
        PostNcDestroy();
        return FALSE;
    }
    t_Creating = this;
    sim::SetCreateHook(&AttachCreated);
    HWND window =
        CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                        cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // The hook attaches the object to a window that exists; a creation refused before that never
    // reached the object, so it ends here, as one refused later ended through WM_NCDESTROY. Either
    // way a failed CreateEx has called PostNcDestroy once.
    const bool neverAttached = t_Creating != nullptr;
    // Cleared on success and failure alike; a slot left filled would hand this object to the next
    // window created on the thread.
    t_Creating = nullptr;
    sim::SetCreateHook(nullptr);
    if (window == nullptr && neverAttached)
    {
        PostNcDestroy();
    }
    // Only the local handle is read, since a failed creation may already have deleted the object.
    return window != nullptr ? TRUE : FALSE;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&)
{
    return TRUE;
}

// ::DestroyWindow sends WM_NCDESTROY before it returns, so the object is detached by then and may
// have deleted itself in PostNcDestroy.
BOOL CWnd::DestroyWindow()
{
    return m_hWnd != nullptr ? ::DestroyWindow(m_hWnd) : FALSE;
}

// The root of the map chain: it has no base function, and its single entry has the null handler
// that ends the scan in WindowProc.
const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY kEntries[] = {{0, nullptr}};
    static const AFX_MSGMAP kMap = {nullptr, &kEntries[0]};
    return &kMap;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

// The first matching entry wins, so a derived class hides its base's handler for the same message.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr)
    {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn != nullptr; ++entry)
        {
            if (entry->nMessage == message)
            {
                return entry->pfn(this, wParam, lParam);
            }
        }
        if (map->pfnGetBaseMap == nullptr)
        {
            break;
        }
    }
    return DefWindowProc(message, wParam, lParam);
}

// CallWindowProcW is used because a procedure obtained from SetWindowLongPtrW may be a handle that
// cannot be called directly.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC super = m_pfnSuper != nullptr ? m_pfnSuper : &DefWindowProcW;
    return CallWindowProcW(super, m_hWnd, message, wParam, lParam);
}

// Repeats the message with the parameters it arrived with, whatever the handler did to its own
// arguments.
LRESULT CWnd::Default()
{
    return DefWindowProc(t_Current.message, t_Current.wParam, t_Current.lParam);
}

void CWnd::PostNcDestroy() {}

void CWnd::CalcWindowRect(LPRECT clientRect, UINT)
{
    AdjustWindowRectEx(clientRect, GetStyle(), FALSE, GetExStyle());
}

// Alternates between an idle phase, which runs while the queue is empty, and a pumping phase,
// which handles messages until the queue is empty again. With no idle work left, PumpMessage is
// entered on an empty queue and waits there.
int CWnd::RunModalLoop(DWORD flags)
{
    bool idle = true;
    LONG idleCount = 0;
    bool showOnIdle = (flags & MLF_SHOWONIDLE) != 0 && (GetStyle() & WS_VISIBLE) == 0;
    HWND parent = ::GetParent(m_hWnd);
    m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
    CWinThread* thread = AfxGetThread();
    MSG& current = thread->m_msgCur;
    for (;;)
    {
        // PM_NOREMOVE leaves the message in the queue for PumpMessage to take.
        while (idle && !PeekMessageW(&current, nullptr, 0, 0, PM_NOREMOVE))
        {
            if (showOnIdle)
            {
                ShowWindow(SW_SHOWNORMAL);
                UpdateWindow();
                showOnIdle = false;
            }
            if ((flags & MLF_NOIDLEMSG) == 0 && parent != nullptr && idleCount == 0)
            {
                ::SendMessageW(parent, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(m_hWnd));
            }
            // The count goes 0, 1, 2 in successive WM_KICKIDLE messages until one is answered with
            // 0. That ends the idle period.
            if ((flags & MLF_NOKICKIDLE) != 0 || !SendMessage(WM_KICKIDLE, MSGF_DIALOGBOX, idleCount++))
            {
                idle = false;
            }
        }
        do
        {
            if (!thread->PumpMessage())
            {
                // The quit belongs to the outer loop: hand it back.
                PostQuitMessage(static_cast<int>(current.wParam));
                m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
                return -1;
            }
            // Checked after each message, so a handler that calls EndModalLoop ends the loop
            // before the next message is taken.
            if (!ContinueModal())
            {
                m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
                return m_nModalResult;
            }
            if (thread->IsIdleMessage(&current))
            {
                idle = true;
                idleCount = 0;
            }
        } while (PeekMessageW(&current, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWnd::ContinueModal()
{
    return (m_nFlags & WF_CONTINUEMODAL) != 0 ? TRUE : FALSE;
}

// The result is stored before the flag is cleared. The posted WM_NULL gives a waiting PumpMessage
// something to return for; a second call replaces the result but posts nothing.
void CWnd::EndModalLoop(int result)
{
    m_nModalResult = result;
    if ((m_nFlags & WF_CONTINUEMODAL) != 0)
    {
        m_nFlags &= ~WF_CONTINUEMODAL;
        PostMessage(WM_NULL);
    }
}

void CWnd::BeginModalState()
{
    EnableWindow(FALSE);
}

void CWnd::EndModalState()
{
    EnableWindow(TRUE);
}

CWnd* CWnd::GetParent() const
{
    return FromHandle(::GetParent(m_hWnd));
}

CWnd* CWnd::GetParentFrame() const
{
    // The nearest ancestor that is not a child window stands in for the frame.
    for (HWND window = ::GetParent(m_hWnd); window != nullptr; window = ::GetParent(window))
    {
        if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) == 0)
        {
            return FromHandle(window);
        }
    }
    return nullptr;
}

DWORD CWnd::GetStyle() const
{
    return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const
{
    return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
}

BOOL CWnd::IsWindowEnabled() const
{
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    return ::EnableWindow(m_hWnd, enable);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCTSTR text)
{
    ::SetWindowTextW(m_hWnd, text);
}

CWnd* CWnd::SetFocus()
{
    return FromHandle(::SetFocus(m_hWnd));
}

BOOL CWnd::ShowWindow(int command)
{
    return ::ShowWindow(m_hWnd, command);
}

void CWnd::UpdateWindow()
{
    ::UpdateWindow(m_hWnd);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

// Edges become a position and a size: left 10, top 20, right 110, bottom 70 gives 100 by 50 at
// (10, 20).
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint)
{
    ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

void CWnd::GetWindowRect(LPRECT rect) const
{
    ::GetWindowRect(m_hWnd, rect);
}

void CWnd::GetClientRect(LPRECT rect) const
{
    ::GetClientRect(m_hWnd, rect);
}

void CWnd::Invalidate(BOOL erase)
{
    ::InvalidateRect(m_hWnd, nullptr, erase);
}
