#pragma once

// What a root window asks of the operating-system window behind it. Results are 0 for success
// unless stated. User-interface thread only.

#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "win32/windows.h"

namespace OV
{
struct IWindowOSServices
{
    // E_FAIL without a window.
    virtual OVRESULT SetTitle(const StringT<WCHAR, char>& text) = 0;
    virtual OVRESULT Invalidate() = 0;
    virtual OVRESULT InvalidateRect(LONG x, LONG y, LONG width, LONG height) = 0;
    // The outputs stay untouched for an inverted rectangle.
    virtual OVRESULT GetClientRect(LONG& x, LONG& y, LONG& width, LONG& height) = 0;
    virtual OVRESULT ScreenToClient(PointT<LONG>& out, const PointT<LONG>& in) = 0;
    virtual OVRESULT ClientToScreen(PointT<LONG>& out, const PointT<LONG>& in) = 0;
    // Places the client area at that screen rectangle.
    virtual OVRESULT SetScreenBounds(LONG x, LONG y, LONG width, LONG height) = 0;
    // Whether the window was visible before.
    virtual bool Show(int command) = 0;
    virtual OVRESULT RedrawNow() = 0;
    virtual OVRESULT BringToTop() = 0;
    virtual OVRESULT SetTopmost(bool topmost) = 0;
    // Ends the modal loop with result, or destroys the window.
    virtual OVRESULT EndWindow(int result) = 0;
    virtual int RunModalLoop() = 0;
    virtual bool IsModal() = 0;
    virtual bool IsActive() = 0;
    virtual bool HasFocus() = 0;
    virtual OVRESULT SetFocus() = 0;
    // The cursor that was current.
    virtual HCURSOR SetCursor(HCURSOR cursor) = 0;
    // Client coordinates.
    virtual PointT<LONG> GetCursorPos() = 0;
    // 1 left, 2 middle, 4 right.
    virtual std::uint32_t GetMouseButtons() = 0;
    virtual HWND GetWindowHandle() = 0;
    virtual OVRESULT SetTextInputActive(bool start, void* context) = 0;

protected:
    ~IWindowOSServices() = default;
};
} // namespace OV
