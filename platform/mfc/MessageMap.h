/*
 * BEGIN_MESSAGE_MAP opens a static function with a table inside it, the ON_ macros add rows, and
 * END_MESSAGE_MAP closes the table and returns it linked to the base class's map, so they must be
 * used together and in that order. A row pairs a message number with a captureless lambda that
 * casts the window to the map's class, unpacks the parameters and calls the handler. Where the
 * sender needs an answer from the handler the row returns it; otherwise the row supplies a
 * constant.
 */
#pragma once

// Message-map macros: each entry cracks wParam/lParam as the handler's signature wants.

#include "mfc/Wnd.h"

// Leaves the class in its protected section, so members declared after it need their own access
// specifier. The static function names one class's map without an object, which lets a derived map
// link to it; the virtual one finds the map of the object's real class.
#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const AFX_MSGMAP* GetThisMessageMap();                                                            \
    const AFX_MSGMAP* GetMessageMap() const override;

// Ends inside an open array initialiser, so only entries may follow until END_MESSAGE_MAP. The two
// aliases give the later macros the class names without passing them again. The rows sit in a
// member function, so their lambdas can call protected handlers.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const AFX_MSGMAP* theClass::GetMessageMap() const                                                        \
    {                                                                                                        \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                          \
    {                                                                                                        \
        using ThisClass = theClass;                                                                          \
        using TheBaseClass = baseClass;                                                                      \
        static const AFX_MSGMAP_ENTRY kEntries[] = {

// The row with message 0 and no handler marks the end, since the map holds a pointer to the first
// row and no length. The base link is the address of a function, not its result. Both tables are
// function-local statics, so the returned pointer stays valid after the call.
#define END_MESSAGE_MAP()                                                                                    \
    {                                                                                                        \
        0, nullptr                                                                                           \
    }                                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    static const AFX_MSGMAP kMap = {&TheBaseClass::GetThisMessageMap, &kEntries[0]};                         \
    return &kMap;                                                                                            \
    }

// The cast is unchecked, so a row may only run for a window that really is a ThisClass. A comma in
// body has to stand inside parentheses, or the preprocessor reads it as a further argument. The
// expansion ends with its own comma, so maps list entries without separators.
#define AFX_ENTRY(message, body)                                                                             \
    {message, [](CWnd* w, WPARAM wParam, LPARAM lParam) -> LRESULT {                                         \
         (void)wParam;                                                                                       \
         (void)lParam;                                                                                       \
         ThisClass* self = static_cast<ThisClass*>(w);                                                       \
         body                                                                                                \
     }},

#define ON_MESSAGE(message, memberFxn) AFX_ENTRY(message, return self->memberFxn(wParam, lParam);)
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, self->OnPaint(); return 0;)
#define ON_WM_CLOSE() AFX_ENTRY(WM_CLOSE, self->OnClose(); return 0;)
#define ON_WM_DESTROY() AFX_ENTRY(WM_DESTROY, self->OnDestroy(); return 0;)
// The result is passed on because Windows abandons the window's creation when WM_CREATE answers
// -1.
#define ON_WM_CREATE() AFX_ENTRY(WM_CREATE, return self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));)
// Width and height are unsigned words: lParam 0x00C80140 gives 320 and 200.
#define ON_WM_SIZE()                                                                                         \
    AFX_ENTRY(WM_SIZE, self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
// lParam points at the drag rectangle itself, so OnSizing changes the size by writing to it; 1
// tells Windows the message was processed.
#define ON_WM_SIZING()                                                                                       \
    AFX_ENTRY(WM_SIZING, self->OnSizing(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam));        \
              return 1;)
// Positions are signed, unlike sizes: a low word of 0xFFF6 is x = -10, where LOWORD would give
// 65526.
#define ON_WM_MOVE() AFX_ENTRY(WM_MOVE, self->OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;)
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, self->OnTimer(wParam); return 0;)
// The low word is the repeat count and the high word holds the scan code and state bits: lParam
// 0x001E0001 gives a count of 1 and flags 0x1E.
#define AFX_KEY_ENTRY(message, member)                                                                       \
    AFX_ENTRY(message, self->member(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
#define ON_WM_KEYDOWN() AFX_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_SYSKEYDOWN() AFX_KEY_ENTRY(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_SYSKEYUP() AFX_KEY_ENTRY(WM_SYSKEYUP, OnSysKeyUp)
#define ON_WM_CHAR() AFX_KEY_ENTRY(WM_CHAR, OnChar)
// CPoint sign-extends both halves, so points left of or above the origin stay negative. The
// meaning of the first argument depends on the message: held keys and buttons for client messages,
// a hit-test code for non-client ones.
#define AFX_MOUSE_ENTRY(message, member)                                                                     \
    AFX_ENTRY(message, self->member(static_cast<UINT>(wParam), CPoint(lParam)); return 0;)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
// Windows sends double-clicks only to windows whose class has the CS_DBLCLKS style.
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MBUTTONDOWN() AFX_MOUSE_ENTRY(WM_MBUTTONDOWN, OnMButtonDown)
#define ON_WM_MBUTTONUP() AFX_MOUSE_ENTRY(WM_MBUTTONUP, OnMButtonUp)
#define ON_WM_MBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_MBUTTONDBLCLK, OnMButtonDblClk)
// Non-client points are in screen coordinates, while the client button messages above use client
// coordinates.
#define ON_WM_NCLBUTTONDOWN() AFX_MOUSE_ENTRY(WM_NCLBUTTONDOWN, OnNcLButtonDown)
#define ON_WM_NCRBUTTONDOWN() AFX_MOUSE_ENTRY(WM_NCRBUTTONDOWN, OnNcRButtonDown)
#define ON_WM_NCMBUTTONDOWN() AFX_MOUSE_ENTRY(WM_NCMBUTTONDOWN, OnNcMButtonDown)
// The high word of wParam is a signed delta: 0xFF880008 means -120 with Ctrl held. The point is in
// screen coordinates, and the handler's result becomes the message's result.
#define ON_WM_MOUSEWHEEL()                                                                                   \
    AFX_ENTRY(WM_MOUSEWHEEL, return self->OnMouseWheel(GET_KEYSTATE_WPARAM(wParam),                          \
                                                       GET_WHEEL_DELTA_WPARAM(wParam), CPoint(lParam));)
#define ON_WM_MOUSEHWHEEL()                                                                                  \
    AFX_ENTRY(WM_MOUSEHWHEEL, self->OnMouseHWheel(GET_KEYSTATE_WPARAM(wParam),                               \
                                                  GET_WHEEL_DELTA_WPARAM(wParam), CPoint(lParam));           \
              return 0;)
// lParam names the window gaining the capture, not the one losing it.
#define ON_WM_CAPTURECHANGED()                                                                               \
    AFX_ENTRY(WM_CAPTURECHANGED, self->OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(lParam)));   \
              return 0;)
// Here wParam is the window that lost the focus; in WM_KILLFOCUS it is the one receiving it.
#define ON_WM_SETFOCUS()                                                                                     \
    AFX_ENTRY(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;)
#define ON_WM_KILLFOCUS()                                                                                    \
    AFX_ENTRY(WM_KILLFOCUS, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;)
// Windows uses the low four bits of wParam internally and they are not removed here, so a handler
// compares after masking with 0xFFF0: 0xF012 becomes 0xF010, SC_MOVE.
#define ON_WM_SYSCOMMAND()                                                                                   \
    AFX_ENTRY(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;)
// The structure and its data belong to the sender and last only for the call, so a handler that
// needs them later must copy them.
#define ON_WM_COPYDATA()                                                                                     \
    AFX_ENTRY(WM_COPYDATA, return self->OnCopyData(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)),         \
                                                   reinterpret_cast<COPYDATASTRUCT*>(lParam));)
#define ON_WM_DESTROYCLIPBOARD() AFX_ENTRY(WM_DESTROYCLIPBOARD, self->OnDestroyClipboard(); return 0;)
#define ON_WM_RENDERFORMAT()                                                                                 \
    AFX_ENTRY(WM_RENDERFORMAT, self->OnRenderFormat(static_cast<UINT>(wParam)); return 0;)
// Sent when the clipboard owner is about to be destroyed with formats still unrendered.
#define ON_WM_RENDERALLFORMATS() AFX_ENTRY(WM_RENDERALLFORMATS, self->OnRenderAllFormats(); return 0;)
#define ON_WM_POWERBROADCAST()                                                                               \
    AFX_ENTRY(WM_POWERBROADCAST, return self->OnPowerBroadcast(static_cast<UINT>(wParam), lParam);)
