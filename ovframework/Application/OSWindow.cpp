/*
 * Connects one native window to one root window. AttachRenderer creates the render context and
 * root window; from then on the message handlers turn Windows input, size, paint and focus
 * messages into root window calls, and before that they mostly just pass the message on. The
 * remaining methods act on the HWND, largely in client coordinates. The mouse handlers share the
 * pressed buttons, press count, last point and capture flag, which must stay in step with the real
 * capture. The object deletes itself when its window is destroyed, so code that destroys the
 * window must not touch members afterwards.
 */
#include "ovframework/Application/OSWindow.h"

#include "ovframework/Application/ApplicationBase.h"
#include "ovframework/Application/Clipboard.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Renderer/RenderContextInfo.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/System/KeyCode.h"
#include "ovframework/Utilities/Storage/UTFConversion.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// CS_DBLCLKS is what makes Windows send the double-click messages at all. CS_OWNDC gives each
// window a device context of its own, and the two redraw bits invalidate the whole client area
// when its size changes.
constexpr UINT kClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
constexpr DWORD kClipStyles = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr int kWheelNotch = 120;

// The cursor last set through any OS window.
HCURSOR g_CurrentCursor = nullptr;

bool IsDown(int virtualKey)
{
    // GetKeyState gives the key's state as of the message being handled, not at this instant, so
    // modifiers match the event they came with. The high bit means down.
    return (::GetKeyState(virtualKey) & 0x8000) != 0;
}

std::uint32_t MouseModifiers(UINT flags)
{
    std::uint32_t modifiers = 0;
    modifiers |= (flags & MK_CONTROL) != 0 ? KeyCode::kFlagCtrl : 0;
    modifiers |= (flags & MK_SHIFT) != 0 ? KeyCode::kFlagShift : 0;
    // The mouse message flags have no bit for Alt, so it is read from the keyboard state.
    modifiers |= IsDown(VK_MENU) ? KeyCode::kFlagAlt : 0;
    return modifiers;
}

// Each modifier sets a general bit plus one for the side: Ctrl 0x1 with 0x2 or 0x4, Shift 0x8 with
// 0x10 or 0x20, Alt 0x40 with 0x80 or 0x100, Windows 0x200 with 0x400 or 0x800. Left Ctrl with
// right Alt gives 0x1 + 0x2 + 0x40 + 0x100 = 0x143.
std::uint32_t KeyModifiers(UINT flags)
{
    std::uint32_t modifiers = 0;
    if (IsDown(VK_SHIFT))
    {
        modifiers |= 0x8 | (IsDown(VK_LSHIFT) ? 0x10 : 0) | (IsDown(VK_RSHIFT) ? 0x20 : 0);
    }
    if (IsDown(VK_CONTROL))
    {
        modifiers |= 0x1 | (IsDown(VK_LCONTROL) ? 0x2 : 0) | (IsDown(VK_RCONTROL) ? 0x4 : 0);
    }
    if (IsDown(VK_LWIN))
    {
        modifiers |= 0x200 | 0x400;
    }
    if (IsDown(VK_RWIN))
    {
        modifiers |= 0x200 | 0x800;
    }
    // Alt comes from the message's own flag; the key state only tells which side it is.
    if ((flags & KF_ALTDOWN) != 0)
    {
        modifiers |= 0x40 | (IsDown(VK_LMENU) ? 0x80 : 0) | (IsDown(VK_RMENU) ? 0x100 : 0);
    }
    return modifiers;
}

// The modifier bits of a key code (24 Ctrl, 25 Shift, 26 Alt, 27 Windows key) alone.
std::uint32_t ModifierOnlyCode(std::uint32_t modifiers)
{
    std::uint32_t code = 0;
    code |= (modifiers & KeyCode::kFlagCtrl) != 0 ? KeyCode::kCtrl : 0;
    code |= (modifiers & KeyCode::kFlagShift) != 0 ? KeyCode::kShift : 0;
    code |= (modifiers & KeyCode::kFlagAlt) != 0 ? KeyCode::kAlt : 0;
    code |= (modifiers & KeyCode::kFlagCmd) != 0 ? KeyCode::kCmd : 0;
    return code;
}

// The text of a WM_COPYDATA block from another process: only a block holding its terminating
// NUL and valid UTF-8 before it is taken.
bool ReadCommandLine(const COPYDATASTRUCT* data, Text& text)
{
    if (data == nullptr || data->lpData == nullptr || data->cbData == 0)
    {
        return false;
    }
    const char* bytes = static_cast<const char*>(data->lpData);
    const char* end = bytes;
    const char* limit = bytes + data->cbData;
    // The scan stops at the block's size, so a block without a NUL is never read past its end.
    // Bytes after the first NUL are ignored.
    while (end != limit && *end != 0)
    {
        ++end;
    }
    if (end == limit)
    {
        return false;
    }
    for (const char* at = bytes; at != end;)
    {
        const unsigned char lead = static_cast<unsigned char>(*at);
        // The lead byte gives the sequence length: 0xC3 means 2. A stray continuation byte such as
        // 0x85 also gets 2 and is left for IsLegalUTF8Sequence to judge.
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The remaining length is tested first, so a sequence cut off by the NUL is rejected
        // before the checker reads beyond it.
        if (end - at < length || !IsLegalUTF8Sequence(at, length))
        {
            return false;
        }
        at += length;
    }
    text = Text(StringT<char, WCHAR>(bytes));
    return true;
}
} // namespace

// clang-format off
BEGIN_MESSAGE_MAP(OSWindow, CWnd)
    ON_WM_PAINT()
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
    ON_WM_SYSKEYDOWN()
    ON_WM_SYSKEYUP()
    ON_WM_CHAR()
    ON_WM_LBUTTONDOWN()
    ON_WM_MBUTTONDOWN()
    ON_WM_RBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MBUTTONUP()
    ON_WM_RBUTTONUP()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_MBUTTONDBLCLK()
    ON_WM_RBUTTONDBLCLK()
    ON_WM_NCLBUTTONDOWN()
    ON_WM_NCMBUTTONDOWN()
    ON_WM_NCRBUTTONDOWN()
    ON_WM_SIZING()
    ON_WM_SIZE()
    ON_WM_MOVE()
    ON_WM_CLOSE()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSEWHEEL()
    ON_WM_MOUSEHWHEEL()
    ON_WM_CAPTURECHANGED()
    ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_SYSCOMMAND()
    ON_WM_COPYDATA()
    ON_WM_DESTROYCLIPBOARD()
    ON_WM_RENDERFORMAT()
    ON_WM_RENDERALLFORMATS()
    ON_MESSAGE(WM_DISPLAYCHANGE, OnDisplayChange)
    ON_WM_POWERBROADCAST()
END_MESSAGE_MAP()
// clang-format on

OSWindow::OSWindow() = default;

OSWindow::~OSWindow()
{
    if (m_RootWindow)
    {
        // The application's list is updated while m_RootWindow still holds its reference.
        // Detaching then keeps a root window that others still hold from calling into this dead
        // object.
        if (LFrameworkApp* app = LFrameworkApp::GetApp())
        {
            app->RemoveRootWindow(m_RootWindow);
        }
        m_RootWindow.GetMutable()->DetachOSWindow();
    }
    if (LApplicationBase* app = dynamic_cast<LApplicationBase*>(LFrameworkApp::GetApp());
        app != nullptr && app->GetMainOSWindow() == this)
    {
        app->SetMainOSWindow(nullptr);
    }
    // MFC's main window pointer is a raw pointer too and would dangle after this destructor.
    if (CWinApp* winApp = AfxGetApp(); winApp != nullptr && winApp->m_pMainWnd == this)
    {
        winApp->m_pMainWnd = nullptr;
    }
    m_RenderContext = nullptr;
    m_Renderer = nullptr;
    m_RootWindow = nullptr;
}

// The main window is the one whose root window is at index 0 in the application's list, so a
// window without a root window is never the main one.
bool OSWindow::IsMainWindow() const
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return m_RootWindow && app != nullptr && app->IndexOfRootWindow(m_RootWindow.Get()) == 0;
}

BOOL OSWindow::DestroyWindow()
{
    CWinApp* winApp = AfxGetApp();
    // The placement has to be read before the base call, after which both the handle and this
    // object are gone. It is saved under the application class name, and only for a main window
    // that does not sit inside a frame.
    if (IsMainWindow() && GetParentFrame() == nullptr && winApp != nullptr && m_hWnd != nullptr)
    {
        WINDOWPLACEMENT placement = {};
        placement.length = sizeof placement;
        if (::GetWindowPlacement(m_hWnd, &placement))
        {
            winApp->WriteProfileBinary(GetApplicationWindowClassName().GetString(), u"WP",
                                       reinterpret_cast<LPBYTE>(&placement), sizeof placement);
        }
    }
    return CWnd::DestroyWindow();
}

BOOL OSWindow::PreCreateWindow(CREATESTRUCT& cs)
{
    if (!CWnd::PreCreateWindow(cs))
    {
        return FALSE;
    }
    cs.style |= static_cast<LONG>(kClipStyles);
    const Text& applicationClass = GetApplicationWindowClassName();
    // The application class is registered under its exact name because a second start looks for
    // the running window by it.
    if (!applicationClass.IsEmpty() && cs.lpszClass != nullptr && applicationClass == cs.lpszClass)
    {
        WNDCLASSW existing = {};
        if (!GetClassInfoW(cs.hInstance, cs.lpszClass, &existing))
        {
            WNDCLASSW windowClass = {};
            windowClass.style = kClassStyle;
            // MFC puts its own window procedure in place while the window is created, so this one
            // only serves as the default handler behind the message map.
            windowClass.lpfnWndProc = &DefWindowProcW;
            windowClass.hInstance = cs.hInstance;
            windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            windowClass.lpszClassName = applicationClass.GetString();
            if (!AfxRegisterClass(&windowClass))
            {
                AfxThrowResourceException();
            }
        }
    }
    else
    {
        // MFC builds the class name from these arguments, so all other windows share one class.
        // The null brush leaves the background to the painting code.
        cs.lpszClass = AfxRegisterWndClass(kClassStyle, LoadCursorW(nullptr, IDC_ARROW), nullptr, nullptr);
    }
    return TRUE;
}

void OSWindow::BeginModalState()
{
    EnableWindow(FALSE);
}

void OSWindow::EndModalState()
{
    EnableWindow(TRUE);
}

void OSWindow::PostNcDestroy()
{
    // The only place the object goes: every path that ends the window (WM_CLOSE, EndWindow, the
    // end of a modal loop) destroys it, and MFC calls this once the window is gone.
    delete this;
}

int OSWindow::ReleaseDC(HDC dc)
{
    return ::ReleaseDC(m_hWnd, dc);
}

HDC OSWindow::GetDC()
{
    return ::GetDC(m_hWnd);
}

void OSWindow::Show(bool show)
{
    ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// Needs an existing window and a non-null renderer. The context must be set up before the root
// window takes messages, since OnPaint uses it without a check.
OVRESULT OSWindow::AttachRenderer(const ConstRCPtr<LRenderer>& renderer)
{
    m_Renderer = renderer;
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    m_Renderer.GetMutable()->InitRenderContextInfo(
        RectT<LONG>{client.left, client.top, client.right - client.left, client.bottom - client.top}, m_hWnd,
        false, &m_RenderContext);
    RCPtr<LRootWindow> rootWindow(new LRootWindow(m_Renderer, this));
    // The root window is made its own notification distributor.
    rootWindow->SetDistributor(ConstRCPtr<LNotificationDistributor>(rootWindow.Get()));
    rootWindow->AddInternalReferences(1);
    // Stored before the application is told, so IsMainWindow already works on this window during
    // that call.
    m_RootWindow = rootWindow;
    if (LFrameworkApp* app = LFrameworkApp::GetApp())
    {
        app->AddRootWindow(m_RootWindow);
    }
    return 0;
}

OVRESULT OSWindow::CreateRenderer(int kind)
{
    // The zeros matter: GetClientRect leaves its outputs untouched when the rectangle is inverted.
    LONG x = 0;
    LONG y = 0;
    LONG width = 0;
    LONG height = 0;
    GetClientRect(x, y, width, height);
    RCPtr<LRenderer> renderer = LRenderer::Create(kind, RectT<LONG>{x, y, width, height}, m_hWnd);
    // Leaves the window without an idle timer or root window, so its handlers stay passive.
    if (!renderer)
    {
        return E_FAIL;
    }
    ::SetTimer(m_hWnd, kIdleTimerId, kIdleTimerMs, nullptr);
    return AttachRenderer(renderer);
}

void OSWindow::ConstrainWindowRect(RECT& rect)
{
    if (!m_RootWindow)
    {
        return;
    }
    RECT window = {};
    RECT client = {};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    // Border and title bar size is the window minus the client area. With a 816 x 639 window and
    // an 800 x 600 client the frame is 16 x 39, so a proposed 416 x 339 is checked as 400 x 300.
    // If that is corrected to 500 x 400, the rectangle becomes 516 x 439 with its left and top
    // edges kept.
    const LONG frameWidth = (window.right - window.left) - (client.right - client.left);
    const LONG frameHeight = (window.bottom - window.top) - (client.bottom - client.top);
    PointT<LONG> size{(rect.right - rect.left) - frameWidth, (rect.bottom - rect.top) - frameHeight};
    if (m_RootWindow.GetMutable()->ConstrainClientSize(size))
    {
        rect.right = rect.left + size.x + frameWidth;
        rect.bottom = rect.top + size.y + frameHeight;
    }
}

OVRESULT OSWindow::SetTitle(const Text& text)
{
    if (m_hWnd == nullptr)
    {
        return E_FAIL;
    }
    SetWindowText(text.GetString());
    CWnd* frame = GetParentFrame();
    // A non-popup window directly inside a frame has no visible title bar of its own in this
    // setup, so the frame gets the text as well.
    if ((GetStyle() & WS_POPUP) == 0 && frame != nullptr && frame == GetParent())
    {
        frame->SetWindowText(text.GetString());
    }
    return 0;
}

OVRESULT OSWindow::Invalidate()
{
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return 0;
}

OVRESULT OSWindow::InvalidateRect(LONG x, LONG y, LONG width, LONG height)
{
    RECT rect = {x, y, x + width, y + height};
    ::InvalidateRect(m_hWnd, &rect, FALSE);
    return 0;
}

OVRESULT OSWindow::GetClientRect(LONG& x, LONG& y, LONG& width, LONG& height)
{
    RECT client = {};
    ::GetClientRect(m_hWnd, &client);
    if (client.right < client.left || client.bottom < client.top)
    {
        return 0;
    }
    x = client.left;
    y = client.top;
    width = client.right - client.left;
    height = client.bottom - client.top;
    return 0;
}

OVRESULT OSWindow::ScreenToClient(PointT<LONG>& out, const PointT<LONG>& in)
{
    POINT point = {in.x, in.y};
    ::ScreenToClient(m_hWnd, &point);
    out = {point.x, point.y};
    return 0;
}

OVRESULT OSWindow::ClientToScreen(PointT<LONG>& out, const PointT<LONG>& in)
{
    POINT point = {in.x, in.y};
    ::ClientToScreen(m_hWnd, &point);
    out = {point.x, point.y};
    return 0;
}

// The bounds describe the client area, not the outer window. With the window at 100, its client
// origin at 108 and x = 200, the window moves to 200 - 108 + 100 = 192, which puts the client at
// 200. The frame's size is added to width and height in the same way.
OVRESULT OSWindow::SetScreenBounds(LONG x, LONG y, LONG width, LONG height)
{
    RECT window = {};
    RECT client = {};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    POINT origin = {0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    ::SetWindowPos(m_hWnd, HWND_TOP, x - origin.x + window.left, y - origin.y + window.top,
                   width + (window.right - window.left) - (client.right - client.left),
                   height + (window.bottom - window.top) - (client.bottom - client.top), SWP_NOZORDER);
    return 0;
}

bool OSWindow::Show(int command)
{
    // ShowWindow reports whether the window was visible before, so false here does not mean
    // failure.
    return ShowWindow(command) != FALSE;
}

OVRESULT OSWindow::RedrawNow()
{
    // RDW_UPDATENOW makes Windows deliver WM_PAINT before this call returns instead of when the
    // queue runs empty.
    return ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE) ? 0 : E_FAIL;
}

OVRESULT OSWindow::BringToTop()
{
    if (m_hWnd == nullptr)
    {
        return E_FAIL;
    }
    ::BringWindowToTop(m_hWnd);
    return 0;
}

OVRESULT OSWindow::SetTopmost(bool topmost)
{
    if (m_hWnd == nullptr)
    {
        return E_FAIL;
    }
    ::SetWindowPos(m_hWnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return 0;
}

OVRESULT OSWindow::EndWindow(int result)
{
    if (m_Modal)
    {
        // Only ends the loop: RunModalLoop destroys the window once its loop has returned.
        EndModalLoop(result);
        m_Modal = false;
        ::EndDialog(m_hWnd, result);
        return 0;
    }
    // The object is gone once this returns.
    DestroyWindow();
    return 0;
}

int OSWindow::RunModalLoop()
{
    m_Modal = true;
    HWND parent = ::GetParent(m_hWnd);
    // Only a parent that is enabled now is disabled and later enabled again. A nested loop thus
    // leaves alone a parent that an outer loop disabled.
    const bool disableParent = parent != nullptr && parent != GetDesktopWindow() && ::IsWindowEnabled(parent);
    if (disableParent)
    {
        ::EnableWindow(parent, FALSE);
    }
    EnableWindow(TRUE);
    int result = CWnd::RunModalLoop(MLF_SHOWONIDLE);
    // The parent is enabled before this window is destroyed; otherwise Windows could not activate
    // it and might bring another program's window forward.
    if (disableParent)
    {
        ::EnableWindow(parent, TRUE);
    }
    if (parent != nullptr && ::GetActiveWindow() == m_hWnd)
    {
        ::SetActiveWindow(parent);
    }
    m_Modal = false;
    // Deletes this object through PostNcDestroy, so only the local result may be used afterwards.
    DestroyWindow();
    return result;
}

bool OSWindow::IsActive()
{
    HWND active = ::GetActiveWindow();
    if (active == nullptr || m_hWnd == nullptr)
    {
        return false;
    }
    // A main window hosted in a parent also counts as active when that parent is the active
    // window.
    return active == m_hWnd || (IsMainWindow() && active == ::GetParent(m_hWnd));
}

bool OSWindow::HasFocus()
{
    return m_hWnd != nullptr && ::GetFocus() == m_hWnd;
}

OVRESULT OSWindow::SetFocus()
{
    if (m_hWnd == nullptr)
    {
        return E_FAIL;
    }
    CWnd::SetFocus();
    return 0;
}

HCURSOR OSWindow::SetCursor(HCURSOR cursor)
{
    HCURSOR previous = g_CurrentCursor;
    // The class cursor is changed along with the current one, because Windows puts the class
    // cursor back on the next mouse move over the client area. The return value is the last cursor
    // set through any OS window.
    if (cursor != g_CurrentCursor)
    {
        ::SetClassLongPtrW(m_hWnd, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
        ::SetCursor(cursor);
        g_CurrentCursor = cursor;
    }
    return previous;
}

// While the capture is held, the point from the last mouse message is returned, so it agrees with
// the event being handled. Otherwise the real position is read and remembered.
PointT<LONG> OSWindow::GetCursorPos()
{
    if (!m_HoldsCapture)
    {
        POINT point = {};
        ::GetCursorPos(&point);
        ::ScreenToClient(m_hWnd, &point);
        m_LastMousePoint = point;
    }
    return {m_LastMousePoint.x, m_LastMousePoint.y};
}

std::uint32_t OSWindow::GetMouseButtons()
{
    if (!m_HoldsCapture)
    {
        // The bits match the values the button handlers pass: left 1, middle 2, right 4, so left
        // and right together give 5.
        m_MouseButtons =
            (IsDown(VK_LBUTTON) ? 1u : 0u) | (IsDown(VK_MBUTTON) ? 2u : 0u) | (IsDown(VK_RBUTTON) ? 4u : 0u);
    }
    return m_MouseButtons;
}

OVRESULT OSWindow::SetTextInputActive(bool, void*)
{
    return 0;
}

void OSWindow::OnPaint()
{
    if (!m_RootWindow)
    {
        return;
    }
    // The local reference keeps the root window alive for the whole paint, even if a callback
    // makes this object drop its own.
    ConstRCPtr<LRootWindow> rootWindow = m_RootWindow;
    // The update rectangle must be read before the validation, which empties it. There is no
    // BeginPaint here, so without validating, Windows would keep sending WM_PAINT.
    RECT update = {};
    ::GetUpdateRect(m_hWnd, &update, FALSE);
    ::ValidateRect(m_hWnd, nullptr);
    RectRegion region;
    rootWindow.GetMutable()->TakeDirtyRegion(region);
    LRenderContextInfo* context = m_RenderContext.GetMutable();
    RectRegion& contextRegion = context->GetUpdateRegion();
    contextRegion.Clear();
    contextRegion.Append(region);
    // The context's region combines what the root window marked dirty with what Windows uncovered;
    // an empty system rectangle adds nothing.
    if (update.right > update.left && update.bottom > update.top)
    {
        contextRegion.AddRect(RectRegion::Rect{update.left, update.top, update.right, update.bottom});
    }
    LRenderer* renderer = m_Renderer.GetMutable();
    renderer->RenderStart(m_RenderContext);
    const RectT<LONG>& viewport = context->GetViewport();
    Array<RectT<LONG>> rects;
    contextRegion.GetRects(rects);
    // If the combined region is exactly the viewport, all of it is painted. Otherwise Paint gets
    // just the root window's own dirty region.
    const bool whole = rects.GetCount() == 1 && rects.ElementAt(0) == viewport;
    rootWindow.GetMutable()->Paint(whole ? contextRegion : region);
    renderer->RenderFinish(m_RenderContext);
    region.Clear();
}

// Common path of the four key handlers. Unlike OnChar it does not call Default, so DefWindowProc
// does not see these key messages from here.
void OSWindow::Key(UINT message, UINT virtualKey, UINT flags)
{
    if (!m_RootWindow)
    {
        return;
    }
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const std::uint32_t modifiers = KeyModifiers(flags);
    KeyCode key;
    if (virtualKey != 0)
    {
        // Only key presses carry a meaningful repeat flag here; releases are always reported with
        // true.
        const bool repeat = down ? (flags & KF_REPEAT) != 0 : true;
        key = KeyCode::FromVirtualKey(virtualKey, down, repeat, modifiers);
    }
    else if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP)
    {
        // A system key message without a key is passed on as its modifiers alone. An ordinary one
        // without a key counts only when Ctrl and Alt are both down, and is dropped otherwise.
        key = KeyCode(ModifierOnlyCode(modifiers), KeyCode::GetModifierMask(modifiers), 0);
    }
    else if ((modifiers & KeyCode::kFlagCtrl) != 0 && (modifiers & KeyCode::kFlagAlt) != 0)
    {
        key = KeyCode(0u, modifiers);
    }
    else
    {
        return;
    }
    ConstRCPtr<LRootWindow> rootWindow = m_RootWindow;
    rootWindow.GetMutable()->OnKey(CreateKeyParam(key, true));
}

void OSWindow::OnKeyDown(UINT virtualKey, UINT, UINT flags)
{
    Key(WM_KEYDOWN, virtualKey, flags);
}

void OSWindow::OnKeyUp(UINT virtualKey, UINT, UINT flags)
{
    Key(WM_KEYUP, virtualKey, flags);
}

void OSWindow::OnSysKeyDown(UINT virtualKey, UINT, UINT flags)
{
    Key(WM_SYSKEYDOWN, virtualKey, flags);
}

void OSWindow::OnSysKeyUp(UINT virtualKey, UINT, UINT flags)
{
    Key(WM_SYSKEYUP, virtualKey, flags);
}

void OSWindow::OnChar(UINT character, UINT, UINT flags)
{
    // Characters typed with a Windows key held are not given to the root window, but Default still
    // runs for them.
    if (m_RootWindow && !IsDown(VK_LWIN) && !IsDown(VK_RWIN))
    {
        std::uint32_t modifiers = 0;
        modifiers |= IsDown(VK_SHIFT) ? KeyCode::kFlagShift : 0;
        modifiers |= IsDown(VK_CONTROL) ? KeyCode::kFlagCtrl : 0;
        modifiers |= (flags & KF_ALTDOWN) != 0 ? KeyCode::kFlagAlt : 0;
        ConstRCPtr<LRootWindow> rootWindow = m_RootWindow;
        rootWindow.GetMutable()->OnKey(
            CreateKeyParam(KeyCode(static_cast<std::uint32_t>(character), modifiers), true));
    }
    Default();
}

// Handles presses (kind 0) and double clicks (kind 2); ButtonUp reports releases as kind 1. The
// button value is the bit kept in m_MouseButtons.
void OSWindow::ButtonDown(int button, int kind, UINT flags, CPoint point)
{
    m_LastMousePoint = point;
    if (m_RootWindow)
    {
        ConstRCPtr<LRootWindow> rootWindow = m_RootWindow;
        // The window takes the keyboard focus only if no control inside it has the focus yet.
        if (!rootWindow->GetFocusControl())
        {
            CWnd::SetFocus();
        }
        m_MouseButtons |= static_cast<std::uint32_t>(button);
        // Capturing on the first press lets a release outside the window still arrive here.
        // ButtonUp does not count down: the count returns to zero on a final release outside or
        // when the capture changes.
        if (m_PressCount++ == 0 && !m_HoldsCapture)
        {
            ::SetCapture(m_hWnd);
            m_HoldsCapture = true;
        }
        rootWindow.GetMutable()->OnMouseButton(kind, button, MouseModifiers(flags),
                                               {m_LastMousePoint.x, m_LastMousePoint.y}, 0);
    }
    Default();
}

void OSWindow::ButtonUp(int button, UINT flags, CPoint point)
{
    m_MouseButtons &= ~static_cast<std::uint32_t>(button);
    m_LastMousePoint = point;
    if (m_RootWindow)
    {
        ConstRCPtr<LRootWindow> rootWindow = m_RootWindow;
        // WindowFromPoint needs screen coordinates, while the message brings client ones.
        POINT screen = point;
        ::ClientToScreen(m_hWnd, &screen);
        const bool outside = ::WindowFromPoint(screen) != m_hWnd;
        const bool noButton = !IsDown(VK_LBUTTON) && !IsDown(VK_MBUTTON) && !IsDown(VK_RBUTTON);
        const PointT<LONG> at{point.x, point.y};
        if (outside && noButton && m_PressCount != 0)
        {
            // The capture state is cleared before the root window hears of the release, and the
            // real capture goes after it. ReleaseCapture sends WM_CAPTURECHANGED at once, so in
            // this order the control gets the release before OnCaptureLost.
            m_PressCount = 0;
            m_HoldsCapture = false;
            rootWindow.GetMutable()->OnMouseButton(1, button, MouseModifiers(flags), at, 0);
            ::ReleaseCapture();
        }
        else
        {
            rootWindow.GetMutable()->OnMouseButton(1, button, MouseModifiers(flags), at, 0);
        }
    }
    Default();
}

void OSWindow::OnLButtonDown(UINT flags, CPoint point)
{
    ButtonDown(1, 0, flags, point);
}

void OSWindow::OnMButtonDown(UINT flags, CPoint point)
{
    ButtonDown(2, 0, flags, point);
}

void OSWindow::OnRButtonDown(UINT flags, CPoint point)
{
    ButtonDown(4, 0, flags, point);
}

void OSWindow::OnLButtonUp(UINT flags, CPoint point)
{
    ButtonUp(1, flags, point);
}

void OSWindow::OnMButtonUp(UINT flags, CPoint point)
{
    ButtonUp(2, flags, point);
}

void OSWindow::OnRButtonUp(UINT flags, CPoint point)
{
    ButtonUp(4, flags, point);
}

void OSWindow::OnLButtonDblClk(UINT flags, CPoint point)
{
    // Windows sends this in place of the second press, so it takes the same path to keep the
    // button and capture bookkeeping right.
    ButtonDown(1, 2, flags, point);
}

void OSWindow::OnMButtonDblClk(UINT flags, CPoint point)
{
    ButtonDown(2, 2, flags, point);
}

void OSWindow::OnRButtonDblClk(UINT flags, CPoint point)
{
    ButtonDown(4, 2, flags, point);
}

void OSWindow::OnNcLButtonDown(UINT, CPoint)
{
    if (m_RootWindow)
    {
        m_RootWindow.GetMutable()->RestoreFocus();
    }
    Default();
}

void OSWindow::OnNcMButtonDown(UINT hitTest, CPoint point)
{
    OnNcLButtonDown(hitTest, point);
}

void OSWindow::OnNcRButtonDown(UINT hitTest, CPoint point)
{
    OnNcLButtonDown(hitTest, point);
}

void OSWindow::OnSizing(UINT, LPRECT rect)
{
    if (rect != nullptr)
    {
        // Windows sizes the window to whatever the rectangle holds on return, so correcting it in
        // place limits the drag.
        ConstrainWindowRect(*rect);
    }
    Default();
}

void OSWindow::OnSize(UINT type, int cx, int cy)
{
    // The render context takes the size before the root window hears of it: a top control that
    // keeps its size sets the window back from in there, and the size of that nested WM_SIZE is
    // the one the window keeps. Taken after, this size would outlive it, and every later frame
    // would be drawn at a size the window does not have.
    if (m_RenderContext)
    {
        m_RenderContext.GetMutable()->SetViewport(RectT<LONG>{0, 0, cx, cy});
    }
    // A minimized window reports 0 x 0; leaving that type out keeps the controls from being laid
    // out at no size.
    if (m_RootWindow && (type == SIZE_RESTORED || type == SIZE_MAXIMIZED))
    {
        ConstRCPtr<LRootWindow> rootWindow = m_RootWindow;
        rootWindow.GetMutable()->OnWindowSize({cx, cy});
        rootWindow.GetMutable()->SetRedrawAll();
    }
    Default();
}

void OSWindow::OnMove(int, int)
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (m_RootWindow && app != nullptr)
    {
        // Tested before the new position is judged, so the repaint comes on the move after the one
        // that left the work area, including the move that brings the window back. With a work
        // area 1040 high, a bottom edge at 1050 sets the flag.
        if (m_LeftWorkArea)
        {
            m_RootWindow.GetMutable()->SetRedrawAll();
            m_LeftWorkArea = false;
        }
        RECT window = {};
        ::GetWindowRect(m_hWnd, &window);
        RectT<LONG> work = app->GetWorkArea();
        if (window.left < work.x || window.top < work.y || window.right > work.x + work.width ||
            window.bottom > work.y + work.height)
        {
            m_LeftWorkArea = true;
        }
    }
    Default();
}

void OSWindow::OnClose()
{
    // Destroying the window deletes this object (PostNcDestroy): nothing may follow.
    DestroyWindow();
}

void OSWindow::OnMouseMove(UINT flags, CPoint point)
{
    RECT client = {};
    RECT window = {};
    ::GetClientRect(m_hWnd, &client);
    ::GetWindowRect(m_hWnd, &window);
    POINT screen = point;
    ::ClientToScreen(m_hWnd, &screen);
    const bool inClient = ::PtInRect(&client, point) != FALSE;
    const bool inFrame = !inClient && ::PtInRect(&window, screen) != FALSE;
    // The capture is also held while the mouse merely hovers, as Windows otherwise sends no moves
    // once the pointer is outside. The root window therefore also gets points beyond the client
    // area, including negative ones.
    if (m_HoldsCapture)
    {
        const bool noButton = !IsDown(VK_LBUTTON) && !IsDown(VK_MBUTTON) && !IsDown(VK_RBUTTON);
        const bool overThis = ::WindowFromPoint(screen) == m_hWnd;
        // With no button down, the capture is given up when the pointer is over another window or
        // over this window's border or title bar, so those get their own mouse messages again.
        if (noButton && (!overThis || inFrame))
        {
            ::ReleaseCapture();
            m_HoldsCapture = false;
        }
    }
    else
    {
        HWND foreground = ::GetForegroundWindow();
        CWnd* frame = GetParentFrame();
        // Hover capture is taken only while this window or its frame is in the foreground, so a
        // background window does not draw input away from the active program.
        if ((frame != nullptr && foreground == frame->m_hWnd) || (foreground == m_hWnd && !inFrame))
        {
            ::SetCapture(m_hWnd);
            m_HoldsCapture = true;
        }
    }
    m_LastMousePoint = point;
    if (m_RootWindow)
    {
        m_RootWindow.GetMutable()->OnMouseMove({point.x, point.y}, MouseModifiers(flags), 0);
    }
    Default();
}

void OSWindow::Wheel(int axis, short delta, CPoint screenPoint, UINT flags)
{
    // Each axis keeps its own remainder, so fine-grained wheels add up: four deltas of 30 give one
    // step at 120. A single delta of 300 also gives one step and leaves 300 % 120 = 60.
    LONG& remainder = m_WheelRemainder[axis];
    remainder += delta;
    int code = 0;
    if (remainder >= kWheelNotch)
    {
        remainder %= kWheelNotch;
        // Codes are 1 and 0 for vertical forward and backward, 3 and 2 for horizontal positive and
        // negative.
        code = axis == 0 ? 1 : 3;
    }
    else if (remainder <= -kWheelNotch)
    {
        remainder = -(-remainder % kWheelNotch);
        code = axis == 0 ? 0 : 2;
    }
    else
    {
        return;
    }
    // Wheel messages carry screen coordinates, unlike the other client mouse messages, so they are
    // converted before being stored.
    POINT point = screenPoint;
    ::ScreenToClient(m_hWnd, &point);
    m_LastMousePoint = point;
    if (m_RootWindow)
    {
        m_RootWindow.GetMutable()->OnMouseWheel({point.x, point.y}, MouseModifiers(flags), code);
    }
}

BOOL OSWindow::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    Wheel(0, delta, point, flags);
    return static_cast<BOOL>(Default());
}

void OSWindow::OnMouseHWheel(UINT flags, short delta, CPoint point)
{
    Wheel(1, delta, point, flags);
}

void OSWindow::OnCaptureChanged(CWnd* window)
{
    // The argument is the window gaining the capture, or null if there is none. If that is this
    // window itself, nothing was lost and the state stays.
    if (window == nullptr || window->m_hWnd != m_hWnd)
    {
        m_PressCount = 0;
        m_HoldsCapture = false;
        if (m_RootWindow)
        {
            m_RootWindow.GetMutable()->OnCaptureLost();
        }
    }
    Default();
}

// MFC's modal loop sends WM_KICKIDLE with its idle count in lParam, which keeps the application's
// idle work going while RunModalLoop runs. Zero ends the idle series.
LRESULT OSWindow::OnKickIdle(WPARAM, LPARAM lParam)
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr)
    {
        return 0;
    }
    const bool more = app->OnIdle(lParam == 0);
    return more && lParam < 2 ? 1 : 0;
}

void OSWindow::OnSetFocus(CWnd*)
{
    if (m_RootWindow)
    {
        m_RootWindow.GetMutable()->RestoreFocus();
    }
    Default();
}

void OSWindow::OnKillFocus(CWnd*)
{
    if (m_HoldsCapture)
    {
        // Cleared first because ReleaseCapture calls OnCaptureChanged before it returns. The root
        // window thus learns of the lost capture before the lost focus.
        m_HoldsCapture = false;
        ::ReleaseCapture();
    }
    if (m_RootWindow)
    {
        m_RootWindow.GetMutable()->OnWindowFocusLost();
    }
    Default();
}

void OSWindow::OnSysCommand(UINT command, LPARAM)
{
    // Windows uses the low four bits of the command for itself, so they are masked off before
    // comparing.
    if ((command & 0xFFF0) != SC_CLOSE)
    {
        Default();
        return;
    }
    if (IsMainWindow())
    {
        // The main window only asks for the application's exit; it is not destroyed here. Default
        // is skipped for SC_CLOSE in every case, so Windows does not follow up with WM_CLOSE.
        GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    }
    else if (m_RootWindow)
    {
        m_RootWindow.GetMutable()->Close();
    }
}

BOOL OSWindow::OnCopyData(CWnd*, COPYDATASTRUCT* data)
{
    Text commandLine;
    LFrameworkApp* app = LFrameworkApp::GetApp();
    // The tag is checked before the bytes are read. A disabled window, such as the parent of a
    // modal loop, ignores the line. The sending process waits until this handler returns, so long
    // work here holds it up.
    if (data != nullptr && data->dwData == kCommandLineData && ReadCommandLine(data, commandLine) &&
        IsWindowEnabled() && app != nullptr)
    {
        app->HandleForwardedCommandLine(commandLine);
    }
    return static_cast<BOOL>(Default());
}

void OSWindow::OnDestroyClipboard()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app != nullptr && app->GetClipboard())
    {
        // Windows sends this message to the clipboard owner when the clipboard is emptied, so the
        // text kept by the framework is dropped too.
        app->GetClipboard()->SetText(nullptr);
    }
}

// Nothing is rendered on demand here or below, so clipboard data has to be supplied in full when
// it is set.
void OSWindow::OnRenderFormat(UINT) {}

void OSWindow::OnRenderAllFormats() {}

void OSWindow::InvalidateClient()
{
    if (m_RootWindow)
    {
        // Goes through the root window's own invalidation, so the area enters the dirty region
        // that OnPaint collects.
        ConstRCPtr<LRootWindow> rootWindow = m_RootWindow;
        PointT<LONG> size = rootWindow.GetMutable()->GetClientSize();
        rootWindow.GetMutable()->InvalidateRect({0, 0, size.x, size.y});
    }
}

LRESULT OSWindow::OnDisplayChange(WPARAM, LPARAM)
{
    InvalidateClient();
    return 1;
}

UINT OSWindow::OnPowerBroadcast(UINT event, LPARAM data)
{
    UINT answer = 1;
    LFrameworkApp* app = LFrameworkApp::GetApp();
    // Only the main window asks the application, so with several windows it hears of the event
    // once. The others answer 1, and every window with a root window repaints.
    if (IsMainWindow() && app != nullptr)
    {
        answer = static_cast<UINT>(app->OnPowerBroadcast(event, data));
    }
    InvalidateClient();
    return answer;
}
} // namespace OV
