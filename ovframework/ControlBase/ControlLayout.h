#pragma once

// The placement of a control's rectangle from its layout descriptor, apart from the control
// itself: the references come from the parent, or, for a top control (parent null), from the
// screen rectangle, the window's client size and the pointer, all in client coordinates.

#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"

namespace OV
{
class LControl;

// E_INVALIDARG without a layout. The result has whole-number edges.
OVRESULT CalculatePlacement(const ConstRCPtr<LLayoutDescriptor>& layout, const LControl* parent,
                            const RectT<double>& screenRect, const PointT<double>& clientSize,
                            const PointT<double>& pointerPoint, RectT<double>& out);
} // namespace OV
