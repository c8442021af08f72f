#pragma once

// MFC value types over the Win32 records, and the private messages the framework exchanges.

#include "win32/windows.h"

using LPCTSTR = LPCWSTR;
using LPTSTR = LPWSTR;
using TCHAR = WCHAR;
using CREATESTRUCT = CREATESTRUCTW;
using LPCREATESTRUCT = CREATESTRUCTW*;
using WNDCLASS = WNDCLASSW;

// Sent by a modal loop while it is idle: wParam MSGF_DIALOGBOX, lParam the idle count; a window
// answers non-zero while it wants more idle time.
#define WM_KICKIDLE 0x036A

// CWnd::m_nFlags.
#define WF_CONTINUEMODAL 0x0080
#define WF_MODALLOOP 0x0800

// RunModalLoop flags.
#define MLF_NOIDLEMSG 0x0001
#define MLF_NOKICKIDLE 0x0002
#define MLF_SHOWONIDLE 0x0004

#define afx_msg

class CPoint : public POINT
{
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
    // The packed point of a mouse message.
    explicit CPoint(LPARAM packed) : POINT{GET_X_LPARAM(packed), GET_Y_LPARAM(packed)} {}
};

class CSize : public SIZE
{
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx, int cy) : SIZE{cx, cy} {}
};

class CRect : public RECT
{
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& rect) : RECT(rect) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// MFC throws exceptions by pointer; the catcher calls Delete.
class CException
{
public:
    virtual ~CException() = default;
    void Delete() { delete this; }
};

class CResourceException : public CException
{
};

[[noreturn]] void AfxThrowResourceException();
