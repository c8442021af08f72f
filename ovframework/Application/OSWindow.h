#pragma once

// The Win32 window behind one root window: chooses its window class, turns window messages into
// the root window's input (framework modifier masks and key codes), paints through the renderer,
// runs modal loops, keeps the mouse capture that stands in for hover tracking, takes a second
// instance's command line and saves the main window's placement. It creates the root window
// when a renderer is attached. The object deletes itself once, after its window is gone
// (PostNcDestroy). User-interface thread only.

#include "mfc/MessageMap.h"
#include "mfc/afxwin.h"
#include "ovframework/Application/WindowOSServices.h"
#include "ovframework/ObjectBase/RCPtr.h"

namespace OV
{
class LRenderContextInfo;
class LRenderer;
class LRootWindow;

class OSWindow : public CWnd, public IWindowOSServices
{
public:
    static constexpr UINT_PTR kIdleTimerId = 1;
    static constexpr UINT kIdleTimerMs = 33;
    static constexpr ULONG_PTR kCommandLineData = 1125;

    OSWindow();
    ~OSWindow() override;

    // Saves the main window's placement "WP" first.
    BOOL DestroyWindow() override;
    // Adds WS_CLIPSIBLINGS | WS_CLIPCHILDREN and settles the window class.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void BeginModalState() override;
    void EndModalState() override;

    virtual int ReleaseDC(HDC dc);
    virtual HDC GetDC();
    virtual void Show(bool show);
    // Shares renderer (no timer): creates and registers the root window.
    virtual OVRESULT AttachRenderer(const ConstRCPtr<LRenderer>& renderer);
    // A renderer of kind for this window, the idle timer, then AttachRenderer.
    virtual OVRESULT CreateRenderer(int kind);

    // Fits a proposed window rectangle to the root window's size limits.
    void ConstrainWindowRect(RECT& rect);

    OVRESULT SetTitle(const StringT<WCHAR, char>& text) override;
    OVRESULT Invalidate() override;
    OVRESULT InvalidateRect(LONG x, LONG y, LONG width, LONG height) override;
    OVRESULT GetClientRect(LONG& x, LONG& y, LONG& width, LONG& height) override;
    OVRESULT ScreenToClient(PointT<LONG>& out, const PointT<LONG>& in) override;
    OVRESULT ClientToScreen(PointT<LONG>& out, const PointT<LONG>& in) override;
    OVRESULT SetScreenBounds(LONG x, LONG y, LONG width, LONG height) override;
    bool Show(int command) override;
    OVRESULT RedrawNow() override;
    OVRESULT BringToTop() override;
    OVRESULT SetTopmost(bool topmost) override;
    OVRESULT EndWindow(int result) override;
    using CWnd::RunModalLoop;
    // The modal loop with the framework's idle; answers the end result, -1 on WM_QUIT.
    int RunModalLoop() override;
    bool IsModal() override { return m_Modal; }
    bool IsActive() override;
    bool HasFocus() override;
    OVRESULT SetFocus() override;
    HCURSOR SetCursor(HCURSOR cursor) override;
    PointT<LONG> GetCursorPos() override;
    std::uint32_t GetMouseButtons() override;
    HWND GetWindowHandle() override { return m_hWnd; }
    OVRESULT SetTextInputActive(bool start, void* context) override;

    const ConstRCPtr<LRootWindow>& GetRootWindow() const { return m_RootWindow; }
    const ConstRCPtr<LRenderer>& GetRenderer() const { return m_Renderer; }
    const ConstRCPtr<LRenderContextInfo>& GetRenderContext() const { return m_RenderContext; }
    int GetPressCount() const { return m_PressCount; }
    bool HoldsCapture() const { return m_HoldsCapture; }
    LONG GetWheelRemainder(int axis) const { return m_WheelRemainder[axis & 1]; }

protected:
    void PostNcDestroy() override;

    afx_msg void OnPaint();
    afx_msg void OnKeyDown(UINT virtualKey, UINT repeatCount, UINT flags);
    afx_msg void OnKeyUp(UINT virtualKey, UINT repeatCount, UINT flags);
    afx_msg void OnSysKeyDown(UINT virtualKey, UINT repeatCount, UINT flags);
    afx_msg void OnSysKeyUp(UINT virtualKey, UINT repeatCount, UINT flags);
    afx_msg void OnChar(UINT character, UINT repeatCount, UINT flags);
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnMButtonDown(UINT flags, CPoint point);
    afx_msg void OnRButtonDown(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);
    afx_msg void OnMButtonUp(UINT flags, CPoint point);
    afx_msg void OnRButtonUp(UINT flags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
    afx_msg void OnMButtonDblClk(UINT flags, CPoint point);
    afx_msg void OnRButtonDblClk(UINT flags, CPoint point);
    afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
    afx_msg void OnNcMButtonDown(UINT hitTest, CPoint point);
    afx_msg void OnNcRButtonDown(UINT hitTest, CPoint point);
    afx_msg void OnSizing(UINT side, LPRECT rect);
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnMove(int x, int y);
    afx_msg void OnClose();
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    afx_msg void OnMouseHWheel(UINT flags, short delta, CPoint point);
    afx_msg void OnCaptureChanged(CWnd* window);
    afx_msg LRESULT OnKickIdle(WPARAM wParam, LPARAM lParam);
    afx_msg void OnSetFocus(CWnd* oldWindow);
    afx_msg void OnKillFocus(CWnd* newWindow);
    afx_msg void OnSysCommand(UINT command, LPARAM lParam);
    afx_msg BOOL OnCopyData(CWnd* sender, COPYDATASTRUCT* data);
    afx_msg void OnDestroyClipboard();
    afx_msg void OnRenderFormat(UINT format);
    afx_msg void OnRenderAllFormats();
    afx_msg LRESULT OnDisplayChange(WPARAM wParam, LPARAM lParam);
    afx_msg UINT OnPowerBroadcast(UINT event, LPARAM data);

    DECLARE_MESSAGE_MAP()

private:
    bool IsMainWindow() const;
    void Key(UINT message, UINT virtualKey, UINT flags);
    void ButtonDown(int button, int kind, UINT flags, CPoint point);
    void ButtonUp(int button, UINT flags, CPoint point);
    void Wheel(int axis, short delta, CPoint screenPoint, UINT flags);
    void InvalidateClient();

    ConstRCPtr<LRootWindow> m_RootWindow;
    ConstRCPtr<LRenderer> m_Renderer;
    ConstRCPtr<LRenderContextInfo> m_RenderContext;
    POINT m_LastMousePoint = {};
    std::uint32_t m_MouseButtons = 0;
    int m_PressCount = 0;
    LONG m_WheelRemainder[2] = {};
    bool m_HoldsCapture = false;
    bool m_Modal = false;
    bool m_LeftWorkArea = false;
};
} // namespace OV
