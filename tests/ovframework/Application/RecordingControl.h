/*
 * Answers what a root window asks of a control: which control lies under a point, what happens on
 * input, and what to draw. HitTest carries the point down the tree in the coordinates of each
 * level, and the control found there then gets its input through handlers that write to the log by
 * way of Record. Controls of one test can share a log, so its order also shows which of them was
 * told first. SetFocus and OnWindowFocusLost call back into the root window as well, so its focus
 * holder changes along with the log. Parents have to exist before their children, since a control
 * takes its parent in the constructor.
 */
#pragma once

// A control for the window tests: a fixed rectangle, a hit test over its children (last added
// on top), and a log line for every input call a root window makes on it.

#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <cstdio>
#include <string>
#include <vector>

namespace windowtest
{
using Text = OV::StringT<WCHAR, char>;
using Log = std::vector<std::string>;

class RecordingControl : public OV::LControl
{
public:
    RecordingControl(const OV::ConstRCPtr<OV::LControl>& parent, const char* name, Log& log,
                     OV::RectT<double> rect)
        : OV::LControl(parent, Text(name)), m_Log(log)
    {
        m_Layout = OV::LLayoutDescriptor::Create();
        Place(rect);
        SetBuilt(true);
    }

    // Writes the base class's position and size directly, with no check and no request to redraw.
    // A test can therefore put a control at a fraction, at infinity or at a value that is not a
    // number, and move it again at any time.
    void Place(OV::RectT<double> rect)
    {
        m_X = rect.x;
        m_Y = rect.y;
        m_Width = rect.width;
        m_Height = rect.height;
    }

    // The point comes in relative to this control's own corner, and the answer's localPoint is
    // relative to the control that was hit. With a child at (10,10) sized 50x50, the point (20,20)
    // becomes (10,10) in the child, and that is what localPoint holds if the child has no child of
    // its own there.
    const OV::RCPtr<OV::LControl>& HitTest(OV::RCPtr<OV::LControl>& result, OV::PointT<int> point,
                                           bool withinParents, OV::PointT<int>& localPoint,
                                           int& bestLayer) override
    {
        // Counts down because the last child added lies on top; where two children overlap, the
        // later one takes the hit.
        for (int i = GetChildCount() - 1; i >= 0; --i)
        {
            const OV::RCPtr<OV::LControl>& child =
                GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder);
            OV::PointT<int> inChild{OV::RoundToInt(point.x - child->GetX()),
                                    OV::RoundToInt(point.y - child->GetY())};
            if (Inside(*child, inChild))
            {
                // The first child that contains the point decides, and its siblings below are not
                // asked. Children are tried before this control's own bounds, so a child reaching
                // outside its parent can still be hit there.
                return child->HitTest(result, inChild, withinParents, localPoint, bestLayer);
            }
        }
        // Reached when no child contains the point. Outside the control the result is null, yet
        // localPoint is still set.
        result = Inside(*this, point) ? OV::RCPtr<OV::LControl>(this) : nullptr;
        localPoint = point;
        return result;
    }

    int OnMouseEnter() override { return Record("enter"); }
    int OnMouseLeave() override { return Record("leave"); }
    int OnMouseMove(const OV::ConstRCPtr<OV::LPointWithModifiersParam>& p) override
    {
        return Record("move " + Point(p->GetX(), p->GetY()));
    }
    int OnMouseDown(const OV::ConstRCPtr<OV::LMouseButtonParam>& p) override
    {
        return Record("down " + std::to_string(p->GetButton()) + " " + Point(p->GetX(), p->GetY()) +
                      (p->IsDoubleClick() ? " double" : ""));
    }
    int OnMouseUp(const OV::ConstRCPtr<OV::LMouseButtonParam>& p) override
    {
        return Record("up " + std::to_string(p->GetButton()) + " " + Point(p->GetX(), p->GetY()) +
                      (p->IsDoubleClick() ? " double" : ""));
    }
    int OnMouseWheel(const OV::ConstRCPtr<OV::LMouseWheelParam>& p) override
    {
        Record("wheel " + std::to_string(p->GetWheelCode()) + " " + Point(p->GetX(), p->GetY()));
        return wheelAnswer;
    }
    int OnMouseHWheel(const OV::ConstRCPtr<OV::LMouseWheelParam>& p) override
    {
        Record("hwheel " + std::to_string(p->GetWheelCode()) + " " + Point(p->GetX(), p->GetY()));
        return wheelAnswer;
    }
    void OnKey(const OV::ConstRCPtr<OV::LKeyParam>& key) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "key %08x %x %u", key->GetKeyCode().code, key->GetKeyCode().sides,
                      key->GetKeyCode().previousState);
        Record(text);
    }
    int EndMouseCapture() override { return Record("end capture"); }
    int ShowToolTip(bool show) override { return Record(show ? "tooltip on" : "tooltip off"); }
    Text GetToolTipText() const override { return toolTip; }
    int OnWindowSize(int width, int height) override
    {
        return Record("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    int SetFocus(bool forward) override
    {
        // Logged before the root window is told, so the entry comes ahead of anything that the
        // change of focus holder may log.
        Record(forward ? "focus" : "focus backward");
        if (const OV::ConstRCPtr<OV::LRootWindow>& window = GetRootWindow())
        {
            window.GetMutable()->SetFocusControl(OV::ConstRCPtr<OV::LControl>(this));
        }
        return 0;
    }
    int OnWindowFocusLost() override
    {
        Record("focus lost");
        if (const OV::ConstRCPtr<OV::LRootWindow>& window = GetRootWindow())
        {
            window.GetMutable()->KillFocusControl();
        }
        return 0;
    }
    // Fills its rectangle (in its parent's coordinates, where the root window's walk leaves the
    // origin) and lists its children for the root window to draw.
    OV::OVRESULT Draw(const OV::RCPtr<OV::LRenderer>& renderer, const OV::RectRegion&,
                      OV::RCPtrArray<OV::LControl, 4, 0>& list, bool) override
    {
        // The casts drop the fraction toward zero, unlike the hit test, which rounds.
        renderer->FillRect({static_cast<LONG>(m_X), static_cast<LONG>(m_Y), static_cast<LONG>(m_Width),
                            static_cast<LONG>(m_Height)},
                           {1, 1, 1, 1}, true);
        // Lists the children in insertion order whatever their Z order; putting them into drawing
        // order is left to the caller.
        for (int i = 0; i < GetChildCount(); ++i)
        {
            list.PushBack(GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder));
        }
        return 0;
    }

    void SetOpacity(float opacity) { m_Opacity = opacity; }
    void SetUseParentToolTip(bool use) { m_UseParentToolTip = use; }

    // Returned by both wheel handlers. With 0 the root window stops at this control; a test sets 1
    // to have the event passed on to the focus control.
    int wheelAnswer = 0;
    Text toolTip;

private:
    // Takes a point relative to the control's corner. The left and top edges belong to the
    // control, the right and bottom ones do not: a width of 50 covers 0 to 49.
    static bool Inside(const OV::LControl& control, OV::PointT<int> point)
    {
        return point.x >= 0 && point.y >= 0 && point.x < control.GetWidth() && point.y < control.GetHeight();
    }
    static std::string Point(int x, int y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }
    // Puts the control's name in front, as in "a enter", and returns 0 so that a handler can log
    // and answer in one statement.
    int Record(const std::string& entry)
    {
        m_Log.push_back(std::string(GetName().ToUTF8().GetString()) + " " + entry);
        return 0;
    }

    // Held by reference, so the log has to outlive the control.
    Log& m_Log;
};

inline OV::RCPtr<RecordingControl> MakeControl(const OV::ConstRCPtr<OV::LControl>& parent, const char* name,
                                               Log& log, OV::RectT<double> rect)
{
    return OV::RCPtr<RecordingControl>(new RecordingControl(parent, name, log, rect));
}
} // namespace windowtest
