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
    const bool unlimited = layout.MaximumSize(0).abs == 0.0 && layout.MaximumSize(1).abs == 0.0 &&
                           !layout.MaximumSize(0).toControl && !layout.MaximumSize(1).toControl;
    return kMainStyle | WS_THICKFRAME | (unlimited ? WS_MAXIMIZEBOX : 0);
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
        delete window;
        m_MainOSWindow = nullptr;
        ThrowNullPointer("Invalid Control Name", "OV::LApplicationBase<class LApplication>::CreateMainWindow",
                         "ApplicationBaseWin", 1272);
    }
    const LLayoutDescriptor& layout = *descriptor->GetLayoutDescriptor();
    const Text& className = GetApplicationWindowClassName();
    if (!window->CreateEx(0, className.GetString(), caption.GetString(), MainWindowStyle(layout),
                          static_cast<int>(layout.Position(0).abs), static_cast<int>(layout.Position(1).abs),
                          static_cast<int>(layout.Size(0).abs), static_cast<int>(layout.Size(1).abs), nullptr,
                          nullptr))
    {
        delete window;
        m_MainOSWindow = nullptr;
        return E_FAIL;
    }
    SetIcons(window->GetSafeHwnd(), GetApplicationIcon());
    if (CWinApp* winApp = AfxGetApp())
    {
        winApp->m_pMainWnd = window;
    }
    const OVRESULT result = window->CreateRenderer(rendererType);
    RestoreWindowPlacement();
    return result;
}

void LApplicationBase::RestoreWindowPlacement()
{
    if (m_MainOSWindow == nullptr || m_MainOSWindow->GetSafeHwnd() == nullptr)
    {
        return;
    }
    const HWND window = m_MainOSWindow->GetSafeHwnd();
    if (CWinApp* winApp = AfxGetApp())
    {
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
            if (placement.length == kPlacementBytes &&
                placement.rcNormalPosition.right >= placement.rcNormalPosition.left &&
                placement.rcNormalPosition.bottom >= placement.rcNormalPosition.top)
            {
                ::SetWindowPlacement(window, &placement);
            }
            delete[] data;
        }
    }
    if (::IsIconic(window))
    {
        ::ShowWindow(window, SW_RESTORE);
    }
    RECT rect = {};
    ::GetWindowRect(window, &rect);
    RECT desktop = {};
    ::GetClientRect(::GetDesktopWindow(), &desktop);
    const LONG desktopWidth = desktop.right - desktop.left;
    const LONG desktopHeight = desktop.bottom - desktop.top;
    if (rect.right - rect.left > desktopWidth)
    {
        rect.right = rect.left + desktopWidth;
    }
    if (rect.bottom - rect.top > desktopHeight)
    {
        rect.bottom = rect.top + desktopHeight;
    }
    m_MainOSWindow->ConstrainWindowRect(rect);
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    if (rect.left < 0)
    {
        rect.left = 0;
        rect.right = width;
    }
    if (rect.top < 0)
    {
        rect.top = 0;
        rect.bottom = height;
    }
    if (rect.right > desktop.right)
    {
        rect.right = desktopWidth < width ? width : desktop.right;
        rect.left = rect.right - width;
    }
    if (rect.bottom > desktop.bottom)
    {
        rect.bottom = desktopHeight < height ? height : desktop.bottom;
        rect.top = rect.bottom - height;
    }
    m_MainOSWindow->MoveWindow(&rect, TRUE);
}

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
        delete window;
        return E_FAIL;
    }
    const RectT<LONG> work = GetWorkArea();
    RECT frame = {};
    window->GetWindowRect(&frame);
    const auto shift = [&frame](LONG dx, LONG dy) {
        frame.left += dx;
        frame.right += dx;
        frame.top += dy;
        frame.bottom += dy;
    };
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
    RCPtr<LRootWindow> rootWindow = GetRootWindow(index);
    return rootWindow && rootWindow->GetOSWindow() != nullptr ? rootWindow->GetOSWindow()->RunModalLoop() : E_FAIL;
}

int LApplicationBase::OpenRootWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox,
                                     bool maximizeBox)
{
    return CreateRootWindow(control, true, systemMenu, minimizeBox, maximizeBox);
}
} // namespace OV
