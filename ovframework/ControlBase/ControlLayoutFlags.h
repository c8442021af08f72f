#pragma once

// A control's layout flags as the drawing, hit-test, drag and child-order code reads them.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"

namespace OV
{
// What a control without a layout counts as: the defaults of a new layout.
inline bool ClipsToParent(const LControl& control)
{
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    return !layout || layout->GetClipToParent();
}

// The number of axes (0 to 2) on which the control is docked.
inline int DockedAxes(const LControl& control)
{
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    if (!layout)
    {
        return 0;
    }
    return (layout->Position(0).isDocked ? 1 : 0) + (layout->Position(1).isDocked ? 1 : 0);
}
} // namespace OV
