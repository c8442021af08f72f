/*
 * Declares the user32 types, constants and functions that window code is written against. A
 * program registers a class that names its window procedure, creates windows of that class, then
 * loops over fetching, translating and dispatching messages, which brings each one back to the
 * procedure. Message details travel packed in WPARAM and LPARAM, and the macros here build them
 * and take them apart. Numeric values and field orders follow Windows, so code and stored data
 * that rely on them keep working.
 */
#pragma once

// user32 stand-in: window classes, in-memory windows, per-thread message queues, timers, input
// state, focus and capture, cursors, clipboard, system settings and message boxes. Handles and
// message parameters are pointer-sized. Windows live in one process-wide table that a new machine
// boot empties; window procedures run on the calling thread.

#include "common/WinTypes.h"
#include "win32/WinDef.h"

// Each handle type points to its own undefined struct, so passing an HDC where an HWND is expected
// does not compile.
struct HWND__;
using HWND = HWND__*;
struct HDC__;
using HDC = HDC__*;
// Icons and cursors share one type, so the compiler will not notice when one is passed for the
// other.
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
using HGDIOBJ = void*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using COLORREF = DWORD;
using LPCOLORREF = DWORD*;
using PUINT = UINT*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);

// Signed, since points left of or above the origin have negative coordinates.
struct POINT
{
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;
using PPOINT = POINT*;

struct SIZE
{
    LONG cx;
    LONG cy;
};
using LPSIZE = SIZE*;

// The right and bottom edges lie just outside the area, so width is right - left: from 10 to 110
// is 100 pixels, and the last column is 109.
struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// One queued message, with the time and cursor position that go with it. The first four fields are
// what DispatchMessageW passes to the window procedure.
struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

// The class name and the procedure tie a class to its windows: CreateWindowExW finds the class by
// name, and messages then go to lpfnWndProc.
struct WNDCLASSW
{
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
using LPWNDCLASSW = WNDCLASSW*;

// The extended form adds a small icon and starts with its own size, which the caller sets to
// sizeof(WNDCLASSEXW) before registering.
struct WNDCLASSEXW
{
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

// Reaches the window procedure through the LPARAM of WM_NCCREATE and WM_CREATE. lpCreateParams
// carries the last argument of CreateWindowExW, the usual way to hand an object pointer to a new
// window. Size and position run backwards (cy, cx, y, x), so fill it by field name.
struct CREATESTRUCTW
{
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTW = CREATESTRUCTW*;

// Payload of WM_COPYDATA: cbData counts the bytes at lpData. The receiver may rely on that memory
// only while it handles the message and must copy what it wants to keep.
struct COPYDATASTRUCT
{
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

// Persisted as a profile binary: its layout and size are fixed.
struct WINDOWPLACEMENT
{
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
// Three 4-byte fields, two points of 8 and a rectangle of 16 make 12 + 16 + 16 = 44. A wider LONG
// or an added field would stop the build here instead of making stored placements unreadable.
static_assert(sizeof(WINDOWPLACEMENT) == 44);

// The caller sets cbSize before asking. rcWork is the part of rcMonitor that task bars and the
// like leave free.
struct MONITORINFO
{
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;

// Packs a 16-bit id into a pointer that must never be read as text. The WORD cast cuts larger
// numbers: 65537 becomes id 1.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// True when everything above the low 16 bits is zero, that is for ids up to 65535 and also for
// null. Test this before treating a name as a string.
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

// The static_cast accepts numbers but not pointers, so a pointer has to be converted to an integer
// first.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
// The first argument is the low half: MAKELONG(0x1234, 0x5678) is 0x56781234. The WORD casts stop
// a negative first argument from spilling into the high half.
#define MAKELONG(a, b)                                                                                       \
    (static_cast<LONG>((static_cast<DWORD>(static_cast<WORD>(a))) |                                          \
                       (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// The step through DWORD prevents sign extension. With a high word of 0xFFFF, MAKELONG is
// negative, and widening it directly would fill the upper 32 bits of a 64-bit parameter with ones.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
// The cast through short restores the sign: a low word of 0xFFF6 is -10, where plain LOWORD would
// yield 65526. Points left of the origin depend on this.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
// Signed for the same reason: a high word of 0xFF88 is -120, one notch of WHEEL_DELTA towards the
// user.
#define GET_WHEEL_DELTA_WPARAM(wParam) (static_cast<short>(HIWORD(wParam)))
#define GET_KEYSTATE_WPARAM(wParam) (LOWORD(wParam))
#define WHEEL_DELTA 120

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Equals WS_BORDER | WS_DLGFRAME, so a nonzero test also matches a window that has just a border.
// Compare (style & WS_CAPTION) with WS_CAPTION.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Sum of caption, system menu, sizing frame and both boxes: 0xC00000 + 0x80000 + 0x40000 + 0x20000
// + 0x10000 = 0xCF0000.
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
// WS_POPUP, WS_BORDER and WS_SYSMENU together.
#define WS_POPUPWINDOW 0x80880000L
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_LAYERED 0x00080000L

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020

// The smallest int, far from any real coordinate, marks a position or size left to the system.
#define CW_USEDEFAULT (static_cast<int>(0x80000000))
// These are markers for the insertAfter argument of SetWindowPos, not windows. HWND_TOP equals
// null, so a null there means the top and not "no change"; SWP_NOZORDER says that.
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
#define HWND_MESSAGE (reinterpret_cast<HWND>(-3))

// Bits to be combined. The SWP_NO ones tell SetWindowPos which of its arguments to disregard, so a
// pure move passes SWP_NOSIZE and any cx and cy.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200

// Plain numbers, not bits: compare them for equality and never combine them.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define WPF_SETMINPOSITION 0x0001
#define WPF_RESTORETOMAXIMIZED 0x0002

// Negative indexes name built-in fields, while those from 0 up address the extra bytes a class
// asked for. Window and class indexes overlap (GWLP_ID and GCLP_HCURSOR are both -12), so each
// belongs with its own pair of functions.
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_USERDATA (-21)
#define GWLP_ID (-12)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCL_STYLE (-26)

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_POWERBROADCAST 0x0218
#define WM_COPYDATA 0x004A
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCACTIVATE 0x0086
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCMBUTTONDOWN 0x00A7
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_SYSTIMER 0x0118
#define WM_ENTERIDLE 0x0121
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSEHWHEEL 0x020E
#define WM_SIZING 0x0214
#define WM_CAPTURECHANGED 0x0215
#define WM_RENDERFORMAT 0x0305
#define WM_RENDERALLFORMATS 0x0306
#define WM_DESTROYCLIPBOARD 0x0307
#define WM_DISPLAYCHANGE 0x007E
// Numbers from WM_USER to 0x7FFF are private to a window class, and those from WM_APP to 0xBFFF to
// an application. Use them as offsets, such as WM_APP + 1.
#define WM_USER 0x0400
#define WM_APP 0x8000

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define ICON_SMALL 0
#define ICON_BIG 1
#define MSGF_DIALOGBOX 0

// The system uses the low four bits of a WM_SYSCOMMAND wParam itself, so mask with 0xFFF0 before
// comparing: 0xF008 & 0xFFF0 is SC_SIZE.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

// Corners are sums of their edges: top 3 + left 1 = 4, bottom 6 + right 2 = 8. Still, they are not
// bits: WMSZ_TOP is also 1 | 2, so compare whole values.
#define WMSZ_LEFT 1
#define WMSZ_RIGHT 2
#define WMSZ_TOP 3
#define WMSZ_TOPLEFT 4
#define WMSZ_TOPRIGHT 5
#define WMSZ_BOTTOM 6
#define WMSZ_BOTTOMLEFT 7
#define WMSZ_BOTTOMRIGHT 8

#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTCLOSE 20

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Mouse and keyboard.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
// These apply to the high word of a key message's lParam. KF_REPEAT, for example, is bit 14 there
// and bit 30 of the whole parameter.
#define KF_EXTENDED 0x0100
#define KF_ALTDOWN 0x2000
#define KF_REPEAT 0x4000
#define KF_UP 0x8000

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
// Shift, Control and Menu (Alt) have a code for either side here and separate left and right codes
// from 0xA0 on.
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
// The other digits follow on: keypad 5 is 0x60 + 5 = 0x65.
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
// Function keys are consecutive, so Fn is VK_F1 + n - 1: F4 gives 0x73 and F12 gives 0x7B.
#define VK_F1 0x70
#define VK_F4 0x73
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5

// Redraw.
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400

// Cursors and icons.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_UPARROW MAKEINTRESOURCEW(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)
#define IDC_HELP MAKEINTRESOURCEW(32651)
// Same id as IDC_ARROW. Whether it means an icon or a cursor depends on the function it is passed
// to, LoadIconW or LoadCursorW.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)

// Monitors and system parameters.
#define MONITOR_DEFAULTTONULL 0
#define MONITOR_DEFAULTTOPRIMARY 1
#define MONITOR_DEFAULTTONEAREST 2
#define MONITORINFOF_PRIMARY 1
#define SPI_GETWORKAREA 0x0030
#define SPI_GETICONTITLELOGFONT 0x001F

// Message boxes.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONERROR 0x00000010L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// Clipboard formats.
#define CF_TEXT 1
#define CF_UNICODETEXT 13
#define CF_PRIVATEFIRST 0x0200
#define CF_PRIVATELAST 0x02FF

// Values for GetLastError, as the functions below report failure through their return value alone.
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

extern "C"
{

    // Classes.
    ATOM WINAPI RegisterClassW(const WNDCLASSW* windowClass);
    ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass);
    BOOL WINAPI GetClassInfoW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSW windowClass);
    ULONG_PTR WINAPI GetClassLongPtrW(HWND window, int index);
    // Changes the class, so it affects all its windows; SetWindowLongPtrW changes a single one.
    ULONG_PTR WINAPI SetClassLongPtrW(HWND window, int index, LONG_PTR value);

    // Windows.
    HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                                int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                LPVOID param);
    BOOL WINAPI DestroyWindow(HWND window);
    BOOL WINAPI IsWindow(HWND window);
    HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName);
    HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);
    HWND WINAPI GetDesktopWindow();
    HWND WINAPI GetParent(HWND window);
    LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
    LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
    BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
    // maxCount includes the terminating NUL, so allow GetWindowTextLengthW plus one.
    int WINAPI GetWindowTextW(HWND window, LPWSTR text, int maxCount);
    int WINAPI GetWindowTextLengthW(HWND window);

    BOOL WINAPI ShowWindow(HWND window, int command);
    BOOL WINAPI IsWindowVisible(HWND window);
    BOOL WINAPI IsIconic(HWND window);
    BOOL WINAPI IsZoomed(HWND window);
    BOOL WINAPI EnableWindow(HWND window, BOOL enable);
    // Ends a modal window: it is hidden at once; its loop (the caller's) destroys it. FALSE for a
    // handle that is no window.
    BOOL WINAPI EndDialog(HWND window, INT_PTR result);
    BOOL WINAPI IsWindowEnabled(HWND window);
    BOOL WINAPI BringWindowToTop(HWND window);
    BOOL WINAPI SetForegroundWindow(HWND window);
    HWND WINAPI GetForegroundWindow();
    HWND WINAPI GetActiveWindow();
    HWND WINAPI SetActiveWindow(HWND window);
    HWND WINAPI GetLastActivePopup(HWND window);

    // Geometry.
    BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
    BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
    BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
    BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
    BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL WINAPI GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
    BOOL WINAPI SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
    // Converts the point in place; keep a copy if the screen position is still needed.
    BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
    BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
    HWND WINAPI WindowFromPoint(POINT point);
    BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom);
    BOOL WINAPI IsRectEmpty(const RECT* rect);
    BOOL WINAPI PtInRect(const RECT* rect, POINT point);
    BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy);
    BOOL WINAPI IntersectRect(LPRECT result, const RECT* a, const RECT* b);

    // Messages.
    LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
    void WINAPI PostQuitMessage(int exitCode);
    BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
    BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
    BOOL WINAPI TranslateMessage(const MSG* message);
    LRESULT WINAPI DispatchMessageW(const MSG* message);
    LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Used by a replacement procedure to pass messages on to the one it displaced with
    // GWLP_WNDPROC.
    LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam);

    // Timers (the machine's clock). The callback form is not supported.
    UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC callback);
    BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

    // Painting (the window's surface; see sim::WindowSurface).
    BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
    BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
    BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
    BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags);
    BOOL WINAPI UpdateWindow(HWND window);
    // Pair each call with ReleaseDC for the same window.
    HDC WINAPI GetDC(HWND window);
    int WINAPI ReleaseDC(HWND window, HDC dc);

    // Input state, capture, focus.
    SHORT WINAPI GetKeyState(int virtualKey);
    HWND WINAPI SetCapture(HWND window);
    BOOL WINAPI ReleaseCapture();
    HWND WINAPI GetCapture();
    HWND WINAPI SetFocus(HWND window);
    HWND WINAPI GetFocus();
    BOOL WINAPI GetCursorPos(LPPOINT point);
    BOOL WINAPI SetCursorPos(int x, int y);
    // Works on a counter and not a switch: hiding twice takes two calls to show the cursor again.
    int WINAPI ShowCursor(BOOL show);
    HCURSOR WINAPI SetCursor(HCURSOR cursor);
    HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);
    HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name);

    // Monitors and system settings (see sim::DisplaySettings).
    BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT winIni);
    HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags);
    BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);

    // Clipboard (shared by the machine).
    BOOL WINAPI OpenClipboard(HWND owner);
    BOOL WINAPI CloseClipboard();
    BOOL WINAPI EmptyClipboard();
    // On success the clipboard owns the data, and the caller must not free it. A null handle
    // promises the data for later, to be delivered on WM_RENDERFORMAT.
    HANDLE WINAPI SetClipboardData(UINT format, HANDLE data);
    HANDLE WINAPI GetClipboardData(UINT format);
    BOOL WINAPI IsClipboardFormatAvailable(UINT format);
    DWORD WINAPI GetClipboardSequenceNumber();
    HWND WINAPI GetClipboardOwner();
    UINT WINAPI RegisterClipboardFormatW(LPCWSTR name);

    // Recorded and answered from the script of sim::MessageBoxes.
    int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

} // extern "C"
