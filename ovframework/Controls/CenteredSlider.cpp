/*
 * Moves two optional panels along with the slider's thumb. SetPosition and the thumb's mouse moves
 * both let LSlider place the thumb first and then call SetBoundsPosFromThumbPos, which copies the
 * thumb's centre into the panels' layout. The reverse order would leave the panels one step
 * behind.
 */
#include "ovframework/Controls/CenteredSlider.h"

#include "ovframework/Controls/Button.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/FailedResultException.h"

namespace OV
{
LCenteredSlider::LCenteredSlider(const ConstRCPtr<LControl>& parent, const Text& name) : LSlider(parent, name) {}

int LCenteredSlider::Initialize()
{
    // Any negative result of the base class becomes E_FAIL.
    if (LSlider::Initialize() < 0)
    {
        return E_FAIL;
    }
    m_CenteredHandlers = new LNotificationHandler<LCenteredSlider>(this);
    m_LowBound = FindChild(Text(u"lowRangeBounds"));
    m_HighBound = FindChild(Text(u"highRangeBounds"));
    // Either panel may be missing from the skin; here and in SetBoundsPosFromThumbPos a null one
    // is skipped.
    for (const RCPtr<LControl>& bound : {m_LowBound, m_HighBound})
    {
        if (bound)
        {
            bound->SetMouseTransparent(true);
            if (const RCPtr<LControl>& fill = bound->FindChild(Text(u"fill")))
            {
                fill->SetMouseTransparent(true);
            }
        }
    }
    if (const RCPtr<LButton>& thumb = GetThumb())
    {
        CheckResult(m_CenteredHandlers->AddHandler(&LCenteredSlider::OnThumbMouseMove,
                                                   RCPtr<LNotificationDistributor>(thumb), u"NID_MOUSE_MOVE"),
                    "OV::LCenteredSlider::Initialize", "Controls\\CenteredSlider", 40);
    }
    // Puts the panels in place before the first move. This call is also what throws when there is
    // no thumb, since the registration above is merely skipped then.
    SetBoundsPosFromThumbPos();
    return 0;
}

double LCenteredSlider::SetPosition(double normalized)
{
    const double result = LSlider::SetPosition(normalized);
    SetBoundsPosFromThumbPos();
    return result;
}

void LCenteredSlider::SetBoundsPosFromThumbPos()
{
    const RCPtr<LButton>& thumb = GetThumb();
    if (!thumb || !thumb->GetLayout())
    {
        ThrowNullPointer("Thumb Child was not created.", "OV::LCenteredSlider::SetBoundsPosFromThumbPos",
                         "Controls\\CenteredSlider", 67);
    }
    const RCPtr<LControl>& start = FindChild(Text(u"thumbStart"));
    const RCPtr<LControl>& end = FindChild(Text(u"thumbEnd"));
    if (!start || !end)
    {
        return;
    }
    // Equal Y of the two end markers means a horizontal track (axis 0), equal X a vertical one
    // (axis 1). The comparison is exact, and markers at the same point count as horizontal.
    int axis = -1;
    if (start->GetY() == end->GetY())
    {
        axis = 0;
    }
    else if (start->GetX() == end->GetX())
    {
        axis = 1;
    }
    if (axis < 0)
    {
        return;
    }
    // A thumb at 40 with a size of 10 gives a centre of 45.
    const double centre = thumb->GetLayout()->Position(axis).abs + thumb->GetLayout()->Size(axis).abs * 0.5;
    for (const RCPtr<LControl>& bound : {m_LowBound, m_HighBound})
    {
        if (bound && bound->GetLayout())
        {
            LayoutPosition position;
            LayoutSize size;
            // Read first and written back whole, so that only the absolute position changes and
            // the size stays as the skin set it.
            bound->GetLayout()->GetAxisLayout(axis, position, size);
            position.abs = centre;
            bound->SetAxisLayout(axis, position, size);
        }
    }
}

int LCenteredSlider::OnThumbMouseMove(const ConstRCPtr<LNotificationDistributor>& sender,
                                      const ConstRCPtr<LNotification>& notification)
{
    // The slider moves the thumb first; the bounds follow where it went.
    LSlider::Receive(sender, notification);
    SetBoundsPosFromThumbPos();
    // LSlider has already had this notification above; returning 1 keeps Receive from passing it
    // on a second time.
    return 1;
}

void LCenteredSlider::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    if (m_CenteredHandlers && m_CenteredHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LSlider::Receive(sender, notification);
}

int LCenteredSlider::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_CenteredHandlers)
    {
        m_CenteredHandlers->RemoveHandler(distributor, id);
    }
    return LSlider::OnRegistrationDropped(distributor, id);
}
} // namespace OV
