// The application's top-level windows: the main window from the main control's layout with its
// stored placement, and further windows for root controls.

#include "ovframework/Application/ApplicationBase.h"

#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "mfc/afxwin.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace OV
{
namespace
{
constexpr DWORD kMainStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kPopupStyle = WS_POPUP | WS_CAPTION;
constexpr UINT kPlacementBytes = sizeof(WINDOWPLACEMENT);
static_assert(kPlacementBytes == 44, "the stored placement is the 44-byte record");

bool SameLimit(const LayoutSizeLimit& a, const LayoutSizeLimit& b)
{
    return a.toControl == b.toControl && a.name == b.name && a.abs == b.abs && a.rel == b.rel;
}

// Whether the user may size a window holding a control with this layout: not when its
// minimum equals its maximum (and there is a minimum), nor when every limit follows a control.
bool IsResizable(const LLayoutDescriptor& layout)
{
    // Each flag starts true and is cleared by the first axis that contradicts it. One axis with a
    // minimum clears noMinimum, while fixed needs equal limits on both: 300 x 200 as minimum and
    // maximum gives a fixed window, a height from 200 to 400 a resizable one. Zero limits bound to
    // no control are equal too, but stay resizable because noMinimum holds.
    bool noMinimum = true;
    bool fixed = true;
    bool allBound = true;
    for (int axis = 0; axis < 2; ++axis)
    {
        const LayoutSizeLimit& minimum = layout.MinimumSize(axis);
        const LayoutSizeLimit& maximum = layout.MaximumSize(axis);
        noMinimum = noMinimum && minimum.abs == 0.0 && minimum.rel == 0.0f;
        fixed = fixed && SameLimit(minimum, maximum);
        allBound = allBound && minimum.toControl && maximum.toControl;
    }
    return !((!noMinimum && fixed) || allBound);
}

DWORD MainWindowStyle(const LLayoutDescriptor& layout)
{
    if (!IsResizable(layout))
    {
        return kMainStyle;
    }
    // Maximizing is offered only when neither axis has an absolute maximum or one bound to a
    // control: a maximum width of 800 with a free height still gets the sizing frame, but no
    // maximize box.
    const bool unlimited = layout.MaximumSize(0).abs == 0.0 && layout.MaximumSize(1).abs == 0.0 &&
                           !layout.MaximumSize(0).toControl && !layout.MaximumSize(1).toControl;
    return kMainStyle | WS_THICKFRAME | (unlimited ? WS_MAXIMIZEBOX : 0);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
LONG ToLong(LONGLONG value)
{
    return static_cast<LONG>(std::clamp<LONGLONG>(value, INT32_MIN, INT32_MAX));
}

// A rectangle no wider or taller than the desktop, keeping its top-left corner. Sums are taken
// wide: a stored placement is the user's to edit and may hold any coordinates.
RECT CutToDesktop(const RECT& rect, const RECT& desktop)
{
    // On a desktop 1920 wide, 100 to 2100 is cut to a width of 1920 and ends at 2020. It still
    // hangs over the edge, so callers follow with PullOntoDesktop.
    const LONGLONG width =
        std::min<LONGLONG>(LONGLONG{rect.right} - rect.left, LONGLONG{desktop.right} - desktop.left);
    const LONGLONG height =
        std::min<LONGLONG>(LONGLONG{rect.bottom} - rect.top, LONGLONG{desktop.bottom} - desktop.top);
    return {rect.left, rect.top, ToLong(rect.left + width), ToLong(rect.top + height)};
}

// The rectangle moved onto the desktop keeping its size: a negative left or top becomes 0, a
// right or bottom past the desktop's comes back to it, or to the size where the desktop is
// smaller.
RECT PullOntoDesktop(const RECT& rect, const RECT& desktop)
{
    const LONGLONG width = LONGLONG{rect.right} - rect.left;
    const LONGLONG height = LONGLONG{rect.bottom} - rect.top;
    LONGLONG left = rect.left;
    LONGLONG top = rect.top;
    if (left < 0)
    {
        left = 0;
    }
    if (top < 0)
    {
        top = 0;
    }
    // Left and top are corrected first, because this test needs the moved position. On a desktop
    // 1920 wide, a 400-wide rectangle at 1800 moves to 1520, while a 2400-wide one gets left 0 and
    // runs past the right edge.
    if (left + width > desktop.right)
    {
        left = (LONGLONG{desktop.right} - desktop.left < width ? width : LONGLONG{desktop.right}) - width;
    }
    if (top + height > desktop.bottom)
    {
        top = (LONGLONG{desktop.bottom} - desktop.top < height ? height : LONGLONG{desktop.bottom}) - height;
    }
    return {ToLong(left), ToLong(top), ToLong(left + width), ToLong(top + height)};
}

void SetIcons(HWND window, HICON icon)
{
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}
} // namespace

OVRESULT LApplicationBase::CreateMainWindow(int rendererType)
{
    auto* window = new OSWindow();
    m_MainOSWindow = window;
    const Text caption = GetCompanyName();
    const ConstRCPtr<LControlDescriptor>& descriptor = GetControlFactory()
                                                           ? GetControlFactory()->FindTopLevelDescriptor(GetMainControlName())
                                                           : ConstRCPtr<LControlDescriptor>();
    if (!descriptor || !descriptor->GetLayoutDescriptor())
    {
        // No OS window exists yet, so no PostNcDestroy will end the object and it must be deleted
        // here, before the throw.
        delete window;
        m_MainOSWindow = nullptr;
        ThrowNullPointer("Invalid Control Name", "OV::LApplicationBase<class LApplication>::CreateMainWindow",
                         "ApplicationBaseWin", 1272);
    }
    const LLayoutDescriptor& layout = *descriptor->GetLayoutDescriptor();
    const Text& className = GetApplicationWindowClassName();
    // Only the absolute parts of position and size are used, cut to whole numbers: 640.9 becomes
    // 640.
    if (!window->CreateEx(0, className.GetString(), caption.GetString(), MainWindowStyle(layout),
                          static_cast<int>(layout.Position(0).abs), static_cast<int>(layout.Position(1).abs),
                          static_cast<int>(layout.Size(0).abs), static_cast<int>(layout.Size(1).abs), nullptr,
                          nullptr))
    {
        // A failed creation has ended the object already (PostNcDestroy).
        m_MainOSWindow = nullptr;
        return E_FAIL;
    }
    SetIcons(window->GetSafeHwnd(), GetApplicationIcon());
    // MFC ends the application's message loop when the window in m_pMainWnd is destroyed.
    if (CWinApp* winApp = AfxGetApp())
    {
        winApp->m_pMainWnd = window;
    }
    const OVRESULT result = window->CreateRenderer(rendererType);
    RestoreWindowPlacement();
    return result;
}

// Applies the stored placement when there is a usable one, then fits the window's actual rectangle
// to the desktop and its own size constraints whether or not anything was stored. Does nothing
// without a created main window.
void LApplicationBase::RestoreWindowPlacement()
{
    if (m_MainOSWindow == nullptr || m_MainOSWindow->GetSafeHwnd() == nullptr)
    {
        return;
    }
    const HWND window = m_MainOSWindow->GetSafeHwnd();
    RECT desktop = {};
    ::GetClientRect(::GetDesktopWindow(), &desktop);
    if (CWinApp* winApp = AfxGetApp())
    {
        // GetProfileBinary allocates the buffer with new[] and leaves it to the caller, hence the
        // delete[] on success.
        LPBYTE data = nullptr;
        UINT bytes = 0;
        if (winApp->GetProfileBinary(GetApplicationWindowClassName().GetString(), u"WP", &data, &bytes))
        {
            // The value is the user's to edit: anything but a whole record of the known length
            // stays unused.
            WINDOWPLACEMENT placement = {};
            if (bytes == kPlacementBytes)
            {
                std::memcpy(&placement, data, kPlacementBytes);
            }
            // A record of the wrong size left the structure zeroed, so its length of 0 fails here
            // too. Inverted rectangles are refused because the fitting works with widths and
            // heights.
            if (placement.length == kPlacementBytes &&
                placement.rcNormalPosition.right >= placement.rcNormalPosition.left &&
                placement.rcNormalPosition.bottom >= placement.rcNormalPosition.top)
            {
                // Fitted before it is applied: a window the size of stored nonsense is never made.
                placement.rcNormalPosition =
                    PullOntoDesktop(CutToDesktop(placement.rcNormalPosition, desktop), desktop);
                ::SetWindowPlacement(window, &placement);
            }
            delete[] data;
        }
    }
    // The stored show state may have minimized the window. It is restored before measuring, since
    // a minimized window reports a parking position off the screen instead of its real rectangle.
    if (::IsIconic(window))
    {
        ::ShowWindow(window, SW_RESTORE);
    }
    RECT rect = {};
    ::GetWindowRect(window, &rect);
    // The order matters: ConstrainWindowRect may change the size, so the move onto the desktop
    // comes last and works with the final one.
    rect = CutToDesktop(rect, desktop);
    m_MainOSWindow->ConstrainWindowRect(rect);
    rect = PullOntoDesktop(rect, desktop);
    m_MainOSWindow->MoveWindow(&rect, TRUE);
}

// Returns the new root window's index, or E_FAIL, which is negative. An independent window has no
// parent and takes its resizability from the control's layout; a dependent one is owned by the
// host window and gets no sizing frame.
int LApplicationBase::CreateRootWindow(const RCPtr<LControl>& control, bool independent, bool systemMenu,
                                       bool minimizeBox, bool maximizeBox)
{
    if (!control)
    {
        return E_FAIL;
    }
    auto* window = new OSWindow();
    const int count = GetRootWindowCount();
    bool resizable = false;
    if (independent)
    {
        const ConstRCPtr<LControlDescriptor>& descriptor = control->GetDescriptor();
        if (!descriptor || !descriptor->GetLayoutDescriptor())
        {
            delete window;
            ThrowNullPointer("Control descriptor is null", "OV::LApplicationBase<class LApplication>::CreateRootWindow",
                             "ApplicationBaseWin", 981);
        }
        resizable = IsResizable(*descriptor->GetLayoutDescriptor());
    }
    DWORD style = kPopupStyle;
    if (systemMenu || minimizeBox || maximizeBox)
    {
        // The minimize and maximize boxes appear only together with WS_SYSMENU, so asking for
        // either brings in the system menu.
        style |= WS_SYSMENU | (maximizeBox ? WS_MAXIMIZEBOX : 0) | (minimizeBox ? WS_MINIMIZEBOX : 0);
    }
    if (resizable)
    {
        style |= WS_THICKFRAME;
    }
    RCPtr<LRootWindow> host = GetActiveRootWindow();
    if (!host)
    {
        host = GetRootWindow(0);
    }
    if (!host || host->GetOSWindow() == nullptr)
    {
        delete window;
        return E_FAIL;
    }
    const RectT<std::int32_t> bounds =
        RoundToIntRect(RectT<double>{control->GetX(), control->GetY(), control->GetWidth(), control->GetHeight()});
    PointT<LONG> origin;
    host->GetOSWindow()->ClientToScreen(origin, PointT<LONG>{bounds.x, bounds.y});
    const HWND parent = independent ? nullptr : host->GetOSWindow()->GetWindowHandle();
    if (!window->CreateEx(independent ? 0 : WS_EX_DLGMODALFRAME, u"OVFrameworkWindow", control->GetText().GetString(),
                          style, origin.x, origin.y, bounds.width, bounds.height, parent, nullptr))
    {
        // A failed creation has ended the object already (PostNcDestroy).
        return E_FAIL;
    }
    // The control's rectangle is the client area: the frame goes around it.
    const RectT<LONG> work = GetWorkArea();
    // CreateEx took origin and size as the outer window. CalcWindowRect grows the same rectangle
    // by caption and borders, so that after MoveWindow the client area has the control's size.
    RECT frame = {origin.x, origin.y, origin.x + bounds.width, origin.y + bounds.height};
    window->CalcWindowRect(&frame);
    const auto shift = [&frame](LONG dx, LONG dy) {
        frame.left += dx;
        frame.right += dx;
        frame.top += dy;
        frame.bottom += dy;
    };
    // Moves without resizing. With a work area from 0 to 1920, a frame from 1800 to 2200 shifts by
    // -280 and then spans 1520 to 1920.
    if (frame.left < work.x)
    {
        shift(work.x - frame.left, 0);
    }
    if (frame.top < work.y)
    {
        shift(0, work.y - frame.top);
    }
    if (frame.right > work.x + work.width)
    {
        shift(work.x + work.width - frame.right, 0);
    }
    if (frame.bottom > work.y + work.height)
    {
        shift(0, work.y + work.height - frame.bottom);
    }
    window->MoveWindow(&frame, TRUE);
    SetIcons(window->GetSafeHwnd(), GetApplicationIcon());
    window->AttachRenderer(host->GetRenderer());
    // Attaching the renderer has to add exactly one root window to the list; otherwise index count
    // would not be the new window, and the OS window is destroyed again.
    if (GetRootWindowCount() != count + 1)
    {
        window->DestroyWindow();
        return E_FAIL;
    }
    GetRootWindow(count)->SetMainControl(control);
    return count;
}

int LApplicationBase::ShowRootWindow(const RCPtr<LControl>& control, bool systemMenu)
{
    const int index = CreateRootWindow(control, false, systemMenu, false, false);
    if (index < 0)
    {
        return E_FAIL;
    }
    // Held here so that the root window outlives its removal from the list while its modal loop
    // still runs.
    RCPtr<LRootWindow> rootWindow = GetRootWindow(index);
    return rootWindow && rootWindow->GetOSWindow() != nullptr ? rootWindow->GetOSWindow()->RunModalLoop() : E_FAIL;
}

int LApplicationBase::OpenRootWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox,
                                     bool maximizeBox)
{
    return CreateRootWindow(control, true, systemMenu, minimizeBox, maximizeBox);
}
} // namespace OV
