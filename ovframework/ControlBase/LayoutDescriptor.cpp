/*
 * Compares layout records by value, and creates, copies and guards access to the per-axis records
 * of a descriptor. Callers obtain a descriptor through Create or Clone, since the constructors are
 * private. The axis accessors check the index before touching either record, so a refused call
 * changes nothing on either side.
 */
#include "ovframework/ControlBase/LayoutDescriptor.h"

namespace OV
{
bool LayoutPosition::operator==(const LayoutPosition& other) const
{
    // A name counts only under kControl, so a leftover name under kParent or kClient does not make
    // equal positions differ. Numbers are compared exactly, without a tolerance.
    return anchor == other.anchor && kind == other.kind && rel == other.rel && abs == other.abs &&
           isDocked == other.isDocked && (kind != kControl || name == other.name);
}

bool LayoutSize::operator==(const LayoutSize& other) const
{
    return kind == other.kind && rel == other.rel && abs == other.abs && (kind != kControl || name == other.name);
}

bool LayoutSizeLimit::operator==(const LayoutSizeLimit& other) const
{
    // Without toControl the name is ignored, but rel still counts: two limits with abs 100 and rel
    // 0 and 0.5 are unequal.
    return toControl == other.toControl && rel == other.rel && abs == other.abs &&
           (!toControl || name == other.name);
}

LLayoutDescriptor::LLayoutDescriptor()
{
    // The size kind defaults to kSelf, so abs alone gives the size on both axes.
    m_Size[0].abs = 16.0;
    m_Size[1].abs = 40.0;
}

// The list must name each member: one left out would silently take its default in a clone instead
// of the source's value.
LLayoutDescriptor::LLayoutDescriptor(const LLayoutDescriptor& other)
    : LRefCountedObject(other), m_ClipToParent(other.m_ClipToParent), m_ZOrder(other.m_ZOrder),
      m_TabStop(other.m_TabStop), m_IsVisible(other.m_IsVisible), m_Enabled(other.m_Enabled),
      m_Position{other.m_Position[0], other.m_Position[1]}, m_Size{other.m_Size[0], other.m_Size[1]},
      m_MinimumSize{other.m_MinimumSize[0], other.m_MinimumSize[1]},
      m_MaximumSize{other.m_MaximumSize[0], other.m_MaximumSize[1]}, m_TextDecoration(other.m_TextDecoration),
      m_TextOverflowX(other.m_TextOverflowX), m_TextOverflowY(other.m_TextOverflowY),
      m_LayoutOrder(other.m_LayoutOrder)
{
}

RCPtr<LLayoutDescriptor> LLayoutDescriptor::Create()
{
    return RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
}

RCPtr<LLayoutDescriptor> LLayoutDescriptor::Clone() const
{
    return RCPtr<LLayoutDescriptor>(new LLayoutDescriptor(*this));
}

OVRESULT LLayoutDescriptor::GetAxisLayout(int axis, LayoutPosition& position, LayoutSize& size) const
{
    if (axis != 0 && axis != 1)
    {
        return E_INVALIDARG;
    }
    position = m_Position[axis];
    size = m_Size[axis];
    return 0;
}

OVRESULT LLayoutDescriptor::SetAxisLayout(int axis, const LayoutPosition& position, const LayoutSize& size)
{
    if (axis != 0 && axis != 1)
    {
        return E_INVALIDARG;
    }
    m_Position[axis] = position;
    m_Size[axis] = size;
    return 0;
}

OVRESULT LLayoutDescriptor::GetAxisSizeLimits(int axis, LayoutSizeLimit& minimum, LayoutSizeLimit& maximum) const
{
    if (axis != 0 && axis != 1)
    {
        return E_INVALIDARG;
    }
    minimum = m_MinimumSize[axis];
    maximum = m_MaximumSize[axis];
    return 0;
}

OVRESULT LLayoutDescriptor::SetAxisSizeLimits(int axis, const LayoutSizeLimit& minimum,
                                              const LayoutSizeLimit& maximum)
{
    if (axis != 0 && axis != 1)
    {
        return E_INVALIDARG;
    }
    m_MinimumSize[axis] = minimum;
    m_MaximumSize[axis] = maximum;
    return 0;
}
} // namespace OV
