/*
 * Keeps a normalized value from 0 to 1 and the position of a thumb in a channel in step with each
 * other. Step buttons, scroll keys and presses in the channel go through SetValue, and PlaceThumb
 * derives the thumb position from the result. A drag runs the other way: OnThumbMove places the
 * thumb and ValueFromThumb derives the value, while SetValue only parks what it is given until the
 * drag ends. Initialize finds the parts and registers the handlers that Receive dispatches to;
 * EndLookChange measures the channel, on which the thumb arithmetic rests. A press held in the
 * channel repeats its page step from OnTimer.
 */
#include "ovframework/Controls/Scrollbar.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/SiblingKeyParam.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"

#include <cmath>

namespace OV
{
namespace
{
double Clamp01(double value)
{
    return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

double Along(PointT<double> point, int orientation)
{
    return orientation == 0 ? point.x : point.y;
}

// The control's origin in root-window coordinates.
PointT<double> RootOrigin(const LControl* control)
{
    // Adds up the offsets of the control and its ancestors, so two such origins can be subtracted
    // to convert between controls.
    PointT<double> origin;
    for (; control != nullptr; control = control->GetParent().Get())
    {
        origin.x += control->GetX();
        origin.y += control->GetY();
    }
    return origin;
}
} // namespace

LScrollbar::LScrollbar(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name)
{
    // The base version is named because the override would also convert the current value and
    // place a thumb that has not been found yet.
    LControl::SetValueRange(0.0, 100.0, 0);
}

double LScrollbar::Now()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

// During a drag the pointer owns the value: the new one is parked, a later one replaces it, and
// the caller gets the unchanged current value back. OnThumbDrag decides on release whether the
// parked value counts.
double LScrollbar::SetValue(double normalized)
{
    if (m_Dragging)
    {
        m_PendingValue = normalized;
        return m_Value;
    }
    LControl::SetValue(Clamp01(normalized));
    PlaceThumb();
    return m_Value;
}

int LScrollbar::SetValueRange(double minimum, double maximum, int scale)
{
    // Read under the old range and normalized again under the new one, so that the bar keeps its
    // scaled value. With a linear mapping, 50 in 0..100 is 0.5 and becomes 0.25 in 0..200.
    const double scaled = ValueFromNormalized(m_Value);
    const int result = LControl::SetValueRange(minimum, maximum, scale);
    SetValue(NormalizedFromValue(scaled));
    PlaceThumb();
    return result < 0 ? E_INVALIDARG : 0;
}

// Measures the channel along the bar's axis. Start and end are in the channel's client
// coordinates, as is the thumb position, while m_ChannelOrigin is in the bar's own and serves
// OnThumbMove. Does nothing until both channel and thumb are found.
void LScrollbar::EndLookChange()
{
    if (!m_Thumb || !m_Channel)
    {
        return;
    }
    const RectT<double> client = m_Channel->GetLookClientRect(-1);
    m_ChannelStart = 0.0;
    m_ChannelEnd = m_Orientation == 0 ? client.width : client.height;
    m_ChannelOrigin = m_Orientation == 0 ? m_Channel->GetX() + client.x : m_Channel->GetY() + client.y;
    UpdateThumbSize();
}

void LScrollbar::UpdateThumbSize()
{
    if (!m_Thumb || !m_Thumb->GetLayout())
    {
        return;
    }
    // A channel of 200 with a visible fraction of 0.25 gives a thumb of 50. At 0.02 the fitted
    // length is 4, and a minimum of 16 would win.
    const double fitted = (m_ChannelEnd - m_ChannelStart) * m_VisibleFraction;
    m_ThumbLength = std::floor(std::max(m_MinimumThumbLength, fitted) + 0.5);
    LayoutPosition position;
    LayoutSize size;
    if (m_Thumb->GetLayout()->GetAxisLayout(m_Orientation, position, size) >= 0)
    {
        size.abs = m_ThumbLength;
        m_Thumb->SetAxisLayout(m_Orientation, position, size);
    }
    // The travel depends on the thumb length, so the same value now belongs to another position.
    PlaceThumb();
}

double LScrollbar::GetThumbPosition() const
{
    return m_Thumb && m_Thumb->GetLayout() ? m_Thumb->GetLayout()->Position(m_Orientation).abs : 0.0;
}

// The caller must have a thumb with a layout.
void LScrollbar::SetThumbPosition(double position)
{
    LayoutPosition axisPosition;
    LayoutSize size;
    if (m_Thumb->GetLayout()->GetAxisLayout(m_Orientation, axisPosition, size) >= 0)
    {
        axisPosition.abs = position;
        m_Thumb->SetAxisLayout(m_Orientation, axisPosition, size);
    }
}

// Derives the thumb position from the value. It does nothing during a drag, where the position is
// the source and the value follows.
void LScrollbar::PlaceThumb()
{
    if (m_Dragging || !m_Thumb || !m_Thumb->GetLayout())
    {
        return;
    }
    // The thumb travels the channel less its own length: channel 200, thumb 50 and value 0.5 give
    // 75.
    const double position =
        std::round(m_ChannelStart + (m_ChannelEnd - m_ChannelStart - m_ThumbLength) * m_Value);
    // An unchanged position is not laid out again.
    if (position != GetThumbPosition())
    {
        SetThumbPosition(position);
    }
}

// The inverse of PlaceThumb: position 75 in a travel of 150 gives 0.5. It sets the value through
// the base class, since the bar's own SetValue would park it during the drag.
void LScrollbar::ValueFromThumb()
{
    const double travel = m_ChannelEnd - m_ChannelStart - m_ThumbLength;
    // A thumb as long as the channel has nowhere to go.
    const double value = travel > 0.0 ? (GetThumbPosition() - m_ChannelStart) / travel : 0.0;
    LControl::SetValue(Clamp01(value));
    PlaceThumb();
}

// Sets the value without the drag test of SetValue. OnThumbDrag uses it for the parked value.
double LScrollbar::ApplyValue(double normalized)
{
    LControl::SetValue(Clamp01(normalized));
    PlaceThumb();
    return m_Value;
}

// Answers 1 before the thumb, 2 behind it and 0 on it or outside the channel. With the thumb at 75
// and 50 long, 75 gives 1, 100 gives 0 and 125 gives 2, so both thumb edges count as channel.
int LScrollbar::HitTestChannel(PointT<int> point) const
{
    if (!m_Thumb)
    {
        return 0;
    }
    const double at = m_Orientation == 0 ? point.x : point.y;
    const double thumbStart = GetThumbPosition();
    if (at >= m_ChannelStart && at <= thumbStart)
    {
        return 1;
    }
    if (at >= thumbStart + m_ThumbLength && at <= m_ChannelEnd)
    {
        return 2;
    }
    return 0;
}

int LScrollbar::Initialize()
{
    if (LControl::Initialize() < 0)
    {
        return E_FAIL;
    }
    // Made before the registrations below and before SetKeyMask, which registers nothing without
    // it.
    m_BarHandlers = new LNotificationHandler<LScrollbar>(this);
    const char* function = "OV::LScrollbar::Initialize";
    m_Channel = FindChild(Text(u"channel"));
    if (m_Channel)
    {
        RCPtr<LNotificationDistributor> channel(m_Channel);
        CheckResult(m_BarHandlers->AddHandler(&LScrollbar::OnChannelPress, channel,
                                              u"NID_LEFT_DRAG_CONDITION_CHANGE"),
                    function, "Controls\\Scrollbar", __LINE__);
        CheckResult(
            m_BarHandlers->AddHandler(&LScrollbar::OnChannelHover, channel, u"NID_HOVER_CONDITION_CHANGE"),
            function, "Controls\\Scrollbar", __LINE__);
        m_Thumb = RCPtr<LButton>(dynamic_cast<LButton*>(m_Channel->FindChild(Text(u"thumb")).Get()));
        if (m_Thumb)
        {
            RCPtr<LNotificationDistributor> thumb(m_Thumb);
            CheckResult(m_BarHandlers->AddHandler(&LScrollbar::OnThumbMove, thumb, u"NID_MOUSE_MOVE"),
                        function, "Controls\\Scrollbar", __LINE__);
            CheckResult(
                m_BarHandlers->AddHandler(&LScrollbar::OnThumbDrag, thumb, u"NID_LEFT_DRAG_CONDITION_CHANGE"),
                function, "Controls\\Scrollbar", __LINE__);
            m_Thumb->SetPressedLookOutside(true);
        }
    }
    RCPtr<LButton> dec(dynamic_cast<LButton*>(FindChild(Text(u"dec")).Get()));
    RCPtr<LButton> inc(dynamic_cast<LButton*>(FindChild(Text(u"inc")).Get()));
    for (const RCPtr<LButton>& step : {dec, inc})
    {
        if (step)
        {
            CheckResult(m_BarHandlers->AddHandler(&LScrollbar::OnStep, RCPtr<LNotificationDistributor>(step),
                                                  u"NID_BUTTON_AUTOREPEAT"),
                        function, "Controls\\Scrollbar", __LINE__);
            step->SetAutoRepeat(true);
        }
    }
    if (dec && inc)
    {
        // The larger distance between the step buttons decides the axis: inc 180 below dec and 0
        // beside it makes the bar vertical (1). Equal distances also count as vertical.
        m_Orientation = inc->GetX() - dec->GetX() <= inc->GetY() - dec->GetY() ? 1 : 0;
    }
    // Must follow the orientation, which selects the axis to measure.
    EndLookChange();
    SetKeyMask(0xFF);
    return 0;
}

int LScrollbar::SetKeyMask(std::uint32_t mask)
{
    if (mask > 0xFF)
    {
        return E_INVALIDARG;
    }
    // Handlers are added when the mask leaves zero; exchanging one nonzero mask for another adds
    // none.
    if (mask != 0 && m_KeyMask == 0 && m_BarHandlers)
    {
        // Keys its siblings and the parent leave alone, and keys the bar itself is given.
        const char* function = "OV::LScrollbar::SetKeyMask";
        if (GetParent())
        {
            CheckResult(m_BarHandlers->AddHandler(&LScrollbar::OnSiblingKeyNotification,
                                                  RCPtr<LNotificationDistributor>(GetParent()), u"NID_SIBLING_KEY"),
                        function, "Controls\\Scrollbar", __LINE__);
        }
        CheckResult(m_BarHandlers->AddLocalHandler(&LScrollbar::OnSiblingKeyNotification, u"NID_SIBLING_KEY"),
                    function, "Controls\\Scrollbar", __LINE__);
    }
    m_KeyMask = static_cast<std::uint8_t>(mask);
    return 0;
}

int LScrollbar::OnSiblingKeyNotification(const ConstRCPtr<LNotificationDistributor>&,
                                         const ConstRCPtr<LNotification>& notification)
{
    auto* sibling = dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get());
    if (sibling == nullptr || !HandleScrollKey(sibling->GetKeyCode()))
    {
        // Left to the bar's own local hot keys.
        return 0;
    }
    // Marks the key as used, and the answer 1 is what Receive takes as handled if the dispatch
    // passes it on.
    sibling->MarkHandled();
    return 1;
}

bool LScrollbar::HandleScrollKey(const KeyCode& key)
{
    // A hidden bar takes no keys, so they remain for others.
    if (!IsVisible(true))
    {
        return false;
    }
    struct KeyRow
    {
        std::uint32_t virtualKey;
        std::uint8_t maskBit;
        int orientation; // -1 either
        int kind;        // -1 line back, 1 line on, -2 page back, 2 page on, 0 start, 3 end
    };
    // Windows virtual keys in the order up, down, left, right, page up, page down, home, end. The
    // page keys are tied to a vertical bar; home and end work in both directions.
    static constexpr KeyRow kKeys[] = {
        {0x26, 0x01, 1, -1}, {0x28, 0x02, 1, 1}, {0x25, 0x04, 0, -1}, {0x27, 0x08, 0, 1},
        {0x21, 0x10, 1, -2}, {0x22, 0x20, 1, 2}, {0x24, 0x40, -1, 0}, {0x23, 0x80, -1, 3},
    };
    for (const KeyRow& row : kKeys)
    {
        // The whole code is compared, so a code with additional bits set matches no row.
        if (key.code != (KeyCode::kVirtual | (row.virtualKey << 16)))
        {
            continue;
        }
        // A key that is masked out or meant for the other axis is reported as unused, not
        // swallowed.
        if (!(m_KeyMask & row.maskBit) || (row.orientation >= 0 && row.orientation != m_Orientation))
        {
            return false;
        }
        switch (row.kind)
        {
        case -1:
            // The steps below may overshoot, since SetValue limits the result: 1.05 becomes 1. The
            // key counts as used even if the value was at its end already.
            SetValue(m_Value - m_LineStep);
            break;
        case 1:
            SetValue(m_Value + m_LineStep);
            break;
        case -2:
            SetValue(m_Value - m_PageStep);
            break;
        case 2:
            SetValue(m_Value + m_PageStep);
            break;
        case 0:
            SetValue(0.0);
            break;
        default:
            SetValue(1.0);
            break;
        }
        return true;
    }
    return false;
}

int LScrollbar::OnCreated()
{
    SetNotFocusable(true);
    for (const char16_t* part : {u"dec", u"inc", u"channel"})
    {
        if (const RCPtr<LControl>& child = FindChild(Text(part)))
        {
            child->SetNotFocusable(true);
        }
    }
    if (m_Thumb)
    {
        m_Thumb->SetNotFocusable(true);
        // The thumb is never shorter than it is thick.
        m_MinimumThumbLength = m_Orientation == 0 ? m_Thumb->GetHeight() : m_Thumb->GetWidth();
    }
    // Repeated here so that the minimum length just taken from the thumb enters its size.
    EndLookChange();
    return 0;
}

int LScrollbar::OnStep(const ConstRCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&)
{
    // Both buttons share this handler, and the sender's name gives the direction.
    const auto* step = dynamic_cast<const LControl*>(sender.Get());
    if (step != nullptr && step->GetName() == u"dec")
    {
        SetValue(m_Value - m_LineStep);
    }
    else if (step != nullptr && step->GetName() == u"inc")
    {
        SetValue(m_Value + m_LineStep);
    }
    return 1;
}

int LScrollbar::OnThumbDrag(const ConstRCPtr<LNotificationDistributor>&,
                            const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    if (param == nullptr || !m_Thumb)
    {
        return 1;
    }
    // Old and new conditions are compared so that just the changes start or end a drag, not a
    // condition that persists.
    const std::uint32_t cameOn = param->GetNewConditions() & ~param->GetOldConditions();
    const std::uint32_t wentOff = param->GetOldConditions() & ~param->GetNewConditions();
    if (cameOn & kLeftDrag)
    {
        m_Dragging = true;
        const PointT<double> press = param->GetPoint();
        // The distance between press and thumb start, which OnThumbMove subtracts so that the
        // thumb does not jump to the pointer.
        m_GrabOffset = PointT<int>{static_cast<int>(std::round(press.x - m_Thumb->GetX())),
                                   static_cast<int>(std::round(press.y - m_Thumb->GetY()))};
        // -1 stands for no parked value, which drops one left from before the drag.
        m_PendingValue = -1.0;
    }
    else if ((wentOff & kLeftDrag) && m_Dragging)
    {
        // Cleared before ApplyValue, because PlaceThumb would otherwise leave the thumb where the
        // drag ended.
        m_Dragging = false;
        // A parked value outside 0 to 1 is dropped, as is the -1 mark.
        if (m_ApplyPendingValue && m_PendingValue >= 0.0 && m_PendingValue <= 1.0)
        {
            ApplyValue(m_PendingValue);
        }
        m_PendingValue = -1.0;
    }
    return 1;
}

int LScrollbar::OnThumbMove(const ConstRCPtr<LNotificationDistributor>&,
                            const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LPointWithModifiersParam*>(notification->GetParameter().Get());
    if (param == nullptr || !m_Dragging || !m_Thumb)
    {
        return 1;
    }
    // The pointer arrives in the thumb's coordinates.
    const PointT<double> thumbOrigin = RootOrigin(m_Thumb.Get());
    const PointT<double> barOrigin = RootOrigin(this);
    const PointT<double> pointer{param->GetPoint().x + thumbOrigin.x - barOrigin.x,
                                 param->GetPoint().y + thumbOrigin.y - barOrigin.y};
    const RectT<double> client = GetLookClientRect(-1);
    const double clientOffset = m_Orientation == 0 ? client.x : client.y;
    const double grab = m_Orientation == 0 ? m_GrabOffset.x : m_GrabOffset.y;
    // Turns the bar coordinate into a thumb position in the channel: pointer 130, channel origin
    // 20, client offset 0 and grab 10 give 100.
    double position = std::round(Along(pointer, m_Orientation) - m_ChannelOrigin - clientOffset - grab);
    // The outer max makes the channel start win when the thumb is longer than the channel.
    position = std::max(m_ChannelStart, std::min(position, m_ChannelEnd - m_ThumbLength));
    if (position != GetThumbPosition())
    {
        SetThumbPosition(position);
        ValueFromThumb();
    }
    return 1;
}

// Any zone other than 1 pages forward, so callers make sure that a zone is set.
void LScrollbar::PageOnce()
{
    SetValue(m_PagingZone == 1 ? m_Value - m_PageStep : m_Value + m_PageStep);
}

int LScrollbar::OnChannelPress(const ConstRCPtr<LNotificationDistributor>&,
                               const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    if (param == nullptr)
    {
        return 1;
    }
    const std::uint32_t cameOn = param->GetNewConditions() & ~param->GetOldConditions();
    const std::uint32_t wentOff = param->GetOldConditions() & ~param->GetNewConditions();
    if (cameOn & kLeftPressed)
    {
        const PointT<double> press = param->GetPoint();
        // The zone is fixed at the press and kept until the capture ends, even if the pointer
        // leaves it meanwhile. A press on the thumb gives 0 and starts no paging.
        m_PagingZone = HitTestChannel(
            PointT<int>{static_cast<int>(std::round(press.x)), static_cast<int>(std::round(press.y))});
        if (m_PagingZone != 0)
        {
            // The first page comes at once; the next waits for m_PageFirstDelay and later ones for
            // m_PageRepeatInterval.
            PageOnce();
            UpdateChannelLook();
            m_LastPageTick = Now();
            m_TimeToNextPage = m_PageFirstDelay;
            SubscribeIdle();
        }
    }
    else if ((wentOff & kCapture) && m_PagingZone != 0)
    {
        // Cleared first, since a zone of 0 is what stops OnTimer and UpdateChannelLook.
        m_PagingZone = 0;
        ResetChannelLook();
        UnsubscribeIdle();
    }
    if (m_PagingZone != 0)
    {
        UpdateChannelLook();
    }
    return 1;
}

int LScrollbar::OnChannelHover(const ConstRCPtr<LNotificationDistributor>&,
                               const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    if (param != nullptr && (param->GetNewConditions() & ~param->GetOldConditions() & kHover))
    {
        // OnTimer leaves the tick alone while the pointer is outside, so it restarts here;
        // otherwise the time spent away would count towards the next page.
        m_LastPageTick = Now();
    }
    if (m_PagingZone != 0)
    {
        UpdateChannelLook();
    }
    return 1;
}

// Counts down to the next page while the pointer rests in the pressed zone. Leaving the zone
// pauses the countdown without ending it.
void LScrollbar::OnTimer()
{
    if (m_PagingZone == 0 || !IsPointerInPagingZone())
    {
        return;
    }
    const double now = Now();
    m_TimeToNextPage -= now - m_LastPageTick;
    m_LastPageTick = now;
    // At most one page for each call, however late it comes: 0.05 seconds left and 0.2 passed give
    // one page and a full new interval.
    if (m_TimeToNextPage <= 0.0)
    {
        m_TimeToNextPage = m_PageRepeatInterval;
        PageOnce();
        UpdateChannelLook();
    }
}

// Tests against the thumb's present position, which ends the paging once the thumb reaches the
// pointer. With the pointer at 140 and a thumb of 50 moving from 75 to 100, zone 2 shrinks from
// 125 onwards to 150 onwards, and 140 now hits the thumb.
bool LScrollbar::IsPointerInPagingZone()
{
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (!m_Channel || !m_Channel->IsMouseOver() || !root)
    {
        return false;
    }
    const PointT<LONG> cursor = root.GetMutable()->GetCursorPosition();
    const PointT<double> origin = RootOrigin(m_Channel.Get());
    const RectT<double> client = m_Channel->GetLookClientRect(-1);
    // From root-window to channel client coordinates, the ones HitTestChannel expects.
    const PointT<int> local{static_cast<int>(std::round(cursor.x - origin.x - client.x)),
                            static_cast<int>(std::round(cursor.y - origin.y - client.y))};
    return HitTestChannel(local) == m_PagingZone;
}

// Marks the part of the channel between the thumb and the end being paged towards, and falls back
// to the plain look when the pointer is not in the zone. It is called after each page, as the
// thumb has then moved.
void LScrollbar::UpdateChannelLook()
{
    if (!m_Channel || !m_Thumb || m_PagingZone == 0 || !IsPointerInPagingZone())
    {
        ResetChannelLook();
        return;
    }
    const RectT<double> client = m_Channel->GetLookClientRect(-1);
    const double thumbStart = GetThumbPosition();
    double from = 0.0;
    double to = 0.0;
    if (m_PagingZone == 1)
    {
        from = Along(PointT<double>{client.x, client.y}, m_Orientation);
        to = from + thumbStart;
    }
    else
    {
        // The client offset is added because the region is in the channel control's coordinates:
        // offset 2, thumb at 75, length 50 and channel end 200 mark 127 to 202.
        from = Along(PointT<double>{client.x, client.y}, m_Orientation) + thumbStart + m_ThumbLength;
        to = Along(PointT<double>{client.x, client.y}, m_Orientation) + m_ChannelEnd;
    }
    const LONG start = static_cast<LONG>(std::floor(from + 0.5));
    const LONG end = static_cast<LONG>(std::floor(to + 0.5));
    const LONG across = static_cast<LONG>(
        std::floor((m_Orientation == 0 ? m_Channel->GetHeight() : m_Channel->GetWidth()) + 0.5));
    RectRegion region;
    region.AddRect(m_Orientation == 0 ? RectRegion::Rect{start, 0, end, across}
                                      : RectRegion::Rect{0, start, across, end});
    // Look 1 gets the marked part as its region, and look 0 is set to leave that region out.
    m_Channel->SetLookWeight(1, 1.0f, false);
    m_Channel->SetLookRegion(1, region);
    m_Channel->SetLookRegionExcluding(0, 1);
}

void LScrollbar::ResetChannelLook()
{
    if (m_Channel)
    {
        m_Channel->ClearLookRegions();
        m_Channel->SelectLook(0, true);
    }
}

void LScrollbar::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification)
{
    // Notifications that arrive before the control is built are dropped, for the base class too.
    if (!m_Built)
    {
        return;
    }
    // A nonzero answer ends the matter here; otherwise the base class gets its turn.
    if (m_BarHandlers && m_BarHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LControl::Receive(sender, notification);
}

int LScrollbar::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_BarHandlers)
    {
        // The bar's own entry goes first, then the base class drops what it holds for the same
        // registration.
        m_BarHandlers->RemoveHandler(distributor, id);
    }
    return LControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
