#pragma once

// The input interface of every control: the root window hands mouse, key, size and focus
// events to one control through it. User-interface thread only.

#include "ovframework/ObjectBase/RCPtr.h"

namespace OV
{
class LKeyParam;
class LMouseButtonParam;
class LMouseWheelParam;
class LPointWithModifiersParam;

class UITarget
{
public:
    virtual int OnMouseEnter() = 0;
    virtual int OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>& param) = 0;
    virtual int OnMouseDown(const ConstRCPtr<LMouseButtonParam>& param) = 0;
    virtual int OnMouseUp(const ConstRCPtr<LMouseButtonParam>& param) = 0;
    virtual int OnMouseLeave() = 0;
    // The point is in the control's own coordinates. 0 captured, 1 refused.
    virtual int BeginMouseCapture(int button, int x, int y) = 0;
    // 1 when the target held no capture.
    virtual int EndMouseCapture() = 0;
    virtual void OnKey(const ConstRCPtr<LKeyParam>& key) = 0;
    virtual int OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& param) = 0;
    virtual int OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& param) = 0;
    virtual int OnWindowSize(int width, int height) = 0;
    virtual bool CanReleaseFocus() = 0;
    virtual int OnWindowFocusLost() = 0;

protected:
    UITarget() = default;
    virtual ~UITarget() = default;
};
} // namespace OV
