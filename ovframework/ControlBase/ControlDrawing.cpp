// Drawing, invalidation and scrolling operations of LControl in their plain form: the client
// area is the whole control and nothing is painted or invalidated.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"

namespace OV
{
namespace
{
constexpr double kUnbounded = 4503599627370496.0;
} // namespace

void LControl::ScrollClientArea(PointT<double>, PointT<double>) {}

int LControl::InvalidateChild(const ConstRCPtr<LControl>&)
{
    return 0;
}

int LControl::SetScrollOffset(PointT<double> offset)
{
    offset.Round();
    if (offset == m_ScrollOffset)
    {
        return 1;
    }
    m_ScrollOffset = offset;
    return 0;
}

RectT<double> LControl::GetScrollRange() const
{
    return RectT<double>{0.0, 0.0, kUnbounded, kUnbounded};
}

RectT<double> LControl::GetViewRect() const
{
    return RectT<double>{0.0, 0.0, m_Width, m_Height};
}

OVRESULT LControl::Draw(const RCPtr<LRenderer>&, const RectRegion&, RCPtrArray<LControl, 4, 0>&, bool)
{
    return 0;
}

int LControl::PropagateInvalidRect(const RectT<double>&, bool, const RectT<double>&)
{
    return 0;
}

int LControl::InvalidateRect(const RectT<double>&, bool)
{
    return 0;
}

int LControl::DrawOverLooks(const RCPtr<LRenderer>&)
{
    return 0;
}

int LControl::DrawOverChildren(const RCPtr<LRenderer>&)
{
    return 0;
}

RectT<double> LControl::GetClientRect() const
{
    return RectT<double>{m_ScrollOffset.x, m_ScrollOffset.y, m_Width, m_Height};
}
} // namespace OV
