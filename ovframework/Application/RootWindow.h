#pragma once

// The framework side of one top-level window: its top control and the window's input state
// (focus, last focus, hover, tooltip owner, capture), routing of the input its OS window hands
// it, the dirty region and the paint walk, the idle step (key queue, own notification queue,
// pending end), its own hot keys and the closing protocol. Every operating-system service goes
// through the OS window's IWindowOSServices. User-interface thread only; the dirty region and
// the key queue carry locks of their own.

#include "ovframework/Application/WindowOSServices.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/System/Mutex.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"
#include "ovframework/Utilities/Storage/RCPtrQueue.h"
#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationQueue.h"

#include <cstdint>

namespace OV
{
class LControl;
class LGlobalHotKeyManager;
class LKeyParam;
class LRenderer;

class LRootWindow : public LNotificationDistributor, public LNotificationQueue
{
public:
    static constexpr int kPointerCount = 10;

    LRootWindow(const ConstRCPtr<LRenderer>& renderer, IWindowOSServices* osWindow);
    ~LRootWindow() override;

    // localPoint is the point in the found control's coordinates; with updateHover the hover
    // follows the result (also when nothing is hit).
    virtual void HitTest(RCPtr<LControl>& control, const PointT<LONG>& point, PointT<LONG>& localPoint,
                         bool updateHover);
    // 0 only when nothing but the caller's reference remains.
    OVRESULT ReleaseInternalReferences() override;

    // Null removes the top control.
    OVRESULT SetMainControl(const RCPtr<LControl>& control);
    // An empty name removes the top control; otherwise the factory's top-level control of that name.
    OVRESULT CreateMainControl(const StringT<WCHAR, char>& name);
    const ConstRCPtr<LControl>& GetMainControl() const { return m_TopControl; }

    // Input from the OS window, points in client coordinates. kind 0 press, 1 release, 2 double
    // click; button 1 left, 2 middle, 4 right.
    void OnMouseButton(int kind, int button, std::uint32_t modifiers, const PointT<LONG>& point,
                       int pointerIndex);
    void OnMouseMove(const PointT<LONG>& point, std::uint32_t modifiers, int pointerIndex);
    // wheelCode 0 towards the user, 1 away, 2 horizontal negative, 3 horizontal positive.
    void OnMouseWheel(const PointT<LONG>& point, std::uint32_t modifiers, int wheelCode);
    void OnKey(const ConstRCPtr<LKeyParam>& keyParam);
    void OnWindowSize(const PointT<LONG>& size);
    void OnWindowFocusLost();
    void RestoreFocus();
    void OnCaptureLost();
    // Fits a proposed client size to the top control's limits; true when it changed.
    bool ConstrainClientSize(PointT<LONG>& size);
    void TakeDirtyRegion(RectRegion& region);
    void Paint(const RectRegion& region);
    // The same walk through another renderer, into its current context: a picture of the window
    // drawn afresh, to hold against what the window shows.
    void Paint(const RectRegion& region, const ConstRCPtr<LRenderer>& renderer);

    // rect as x, y, width, height in client coordinates; clipped to the client area.
    void InvalidateRect(const RectT<LONG>& rect);
    OVRESULT RedrawAll();
    void SetRedrawAll() { m_RedrawAll = true; }
    RectT<LONG> GetScreenBounds();
    PointT<LONG> GetClientSize();
    PointT<LONG> GetCursorPosition();
    std::uint32_t GetMouseButtonState();
    void SetFocusControl(const ConstRCPtr<LControl>& control);
    void KillFocusControl();
    // E_INVALIDARG for null.
    OVRESULT SetCaptureControl(const ConstRCPtr<LControl>& control);
    OVRESULT ReleaseCaptureControl();
    OVRESULT SetHoverControl(const ConstRCPtr<LControl>& control);
    // Zero selects the arrow; answers the previous cursor.
    HCURSOR SetCursor(HCURSOR cursor);
    void SetScreenBounds(const RectT<LONG>& rect);
    void SetTextInputActive(bool start, const ConstRCPtr<LControl>& editControl, void* context);
    void ActivateNextRootWindow(const ConstRCPtr<LKeyParam>& keyParam);
    void Close();
    // Deferred to the next idle step; E_FAIL without an OS window.
    OVRESULT EndWindow(int result);
    // True while notifications remain queued.
    bool ProcessIdle(bool sendIdle);

    // A key for the idle step; any thread.
    int QueueKey(const RCPtr<LKeyParam>& keyParam);

    IWindowOSServices* GetOSWindow() const { return m_OSWindow; }
    // The OS window is going away.
    void DetachOSWindow() { m_OSWindow = nullptr; }
    const ConstRCPtr<LRenderer>& GetRenderer() const { return m_Renderer; }
    const ConstRCPtr<LControl>& GetFocusControl() const { return m_FocusControl; }
    const ConstRCPtr<LControl>& GetLastFocusControl() const { return m_LastFocusControl; }
    const ConstRCPtr<LControl>& GetHoverControl() const { return m_HoverControl; }
    const ConstRCPtr<LControl>& GetToolTipOwner() const { return m_ToolTipOwner; }
    const ConstRCPtr<LControl>& GetCaptureControl() const { return m_CaptureControl; }
    const RCPtr<LGlobalHotKeyManager>& GetHotKeyManager() const { return m_HotKeys; }
    std::uint32_t GetPressedButtons(int pointerIndex) const;
    bool IsEndPending() const { return m_EndPending; }

private:
    void DrawControlTree(const ConstRCPtr<LRenderer>& renderer, const ConstRCPtr<LControl>& control,
                         const RectRegion& region, bool nested);
    void DrawChild(const ConstRCPtr<LRenderer>& renderer, const ConstRCPtr<LControl>& parent,
                   const ConstRCPtr<LControl>& child, const RectRegion& region);
    // The capture control and the point in its coordinates; null without a capture.
    RCPtr<LControl> CaptureTarget(const PointT<LONG>& point, PointT<LONG>& local);
    void HideToolTip();

    ConstRCPtr<LRenderer> m_Renderer;
    IWindowOSServices* m_OSWindow = nullptr;
    RectT<LONG> m_ScreenBounds{0, 0, 1024, 768};
    ConstRCPtr<LControl> m_TopControl;
    RectRegion m_DirtyRegion;
    Mutex m_DirtyRegionLock;
    bool m_RedrawAll = false;
    std::uint32_t m_DoubleClickButtons = 0;
    RCPtr<LGlobalHotKeyManager> m_HotKeys;
    ConstRCPtr<LControl> m_FocusControl;
    ConstRCPtr<LControl> m_LastFocusControl;
    ConstRCPtr<LControl> m_HoverControl;
    ConstRCPtr<LControl> m_ToolTipOwner;
    ConstRCPtr<LControl> m_CaptureControl;
    bool m_EndPending = false;
    int m_EndResult = 0;
    Mutex m_KeyQueueLock;
    RCPtrQueue<LKeyParam, 256, Mutex> m_KeyQueue;
    std::uint32_t m_PressedButtons[kPointerCount] = {};
};

} // namespace OV
