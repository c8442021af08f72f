// The virtual layout operations of LControl, over the placement of ControlLayout.cpp.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
PointT<double> LControl::GetMinimumSize() const
{
    if (!m_Layout)
    {
        return PointT<double>();
    }
    // Measured by placing the control with a Self size of 0: what remains is what its minimum
    // rules (fixed size, text, children) demand.
    LControl& self = const_cast<LControl&>(*this);
    double minimum[2] = {0.0, 0.0};
    for (int axis = 0; axis < 2; ++axis)
    {
        LayoutPosition position = m_Layout->Position(axis);
        LayoutSize size = m_Layout->Size(axis);
        LayoutSize measuring;
        measuring.kind = LayoutSize::kSelf;
        measuring.rel = 0.0f;
        measuring.abs = 0.0;
        self.SetAxisLayout(axis, position, measuring);
        minimum[axis] = axis == 0 ? m_Width : m_Height;
        self.SetAxisLayout(axis, position, size);
    }
    return PointT<double>{minimum[0], minimum[1]};
}

PointT<double> LControl::GetMaximumSize() const
{
    PointT<double> maximum;
    if (m_Layout)
    {
        maximum.x = m_Layout->MaximumSize(0).toControl ? 0.0 : m_Layout->MaximumSize(0).abs;
        maximum.y = m_Layout->MaximumSize(1).toControl ? 0.0 : m_Layout->MaximumSize(1).abs;
    }
    return maximum;
}

int LControl::OnParentResized(PointT<double>, PointT<double>)
{
    if (m_Layout && (m_Layout->Position(0).isDocked || m_Layout->Position(1).isDocked))
    {
        UpdatePlacement();
    }
    return 0;
}

int LControl::OnChildResized(const ConstRCPtr<LControl>& child)
{
    // A control busy with its children re-places itself once they are done.
    if (!m_InSizeChange && m_PlacingChildren == 0)
    {
        UpdatePlacement();
    }
    InvalidateChild(child);
    return 0;
}

void LControl::OnChildrenPlaced() {}
} // namespace OV
