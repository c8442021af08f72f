/*
 * Turns thumb drags, track presses, wheel turns and arrow keys into one normalized value, and
 * turns that value back into a thumb position between two marker controls. A drag moves the thumb
 * first and reads the value off its place; the other inputs set the value, and UpdateThumbPosition
 * then moves the thumb. While m_Dragging is set the thumb is not placed from the value, and values
 * from SetValue wait in m_PendingValue until the drag ends. Initialize must find the markers and
 * create the handler table before it makes and attaches the thumb. OnCreated then hides the
 * markers and measures the thumb's centre.
 */
#include "ovframework/Controls/Slider.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/notification/Notification.h"

#include <algorithm>
#include <cmath>

namespace OV
{
namespace
{
// The virtual key sits from bit 16 up, so 0x26 here is VK_UP. OnUnhandledChildKey compares whole
// codes, so an arrow with further bits set does not match and goes to the panel.
constexpr std::uint32_t kUpKey = 0x20260000;
constexpr std::uint32_t kRightKey = 0x20270000;
constexpr std::uint32_t kLeftKey = 0x20250000;
constexpr std::uint32_t kDownKey = 0x20280000;
// Seconds: a held press on the track repeats first after 0.3, then every 0.1.
constexpr double kFirstTrackRepeat = 0.3;
constexpr double kTrackRepeatInterval = 0.1;
// Differences of the clock's seconds carry rounding: a step due to the microsecond is due.
constexpr double kDueTolerance = 1e-6;

// Thumb and markers are compared and placed in whole pixels, so fractional layout results are
// rounded the same way everywhere.
PointT<int> RoundedPosition(const LControl& control)
{
    return PointT<int>{static_cast<int>(RoundHalfAwayFromZero(control.GetX())),
                       static_cast<int>(RoundHalfAwayFromZero(control.GetY()))};
}

double Distance(double x0, double y0, double x1, double y1)
{
    return std::hypot(x1 - x0, y1 - y0);
}

// A key-up message's code: a virtual key without the key-down marker.
bool IsArrowRelease(std::uint32_t code)
{
    // 0x25 to 0x28 are the four arrow keys: left, up, right and down.
    const std::uint32_t virtualKey = (code & KeyCode::kVirtualKeyMask) >> 16;
    return virtualKey >= 0x25 && virtualKey <= 0x28 && (code & (KeyCode::kVirtual | KeyCode::kNoKey)) == 0;
}
} // namespace

LSlider::LSlider(const ConstRCPtr<LControl>& parent, const Text& name) : LPanel(parent, name) {}

// Without an application the clock stands at 0, so differences between two readings are 0 too.
double LSlider::Now()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

double LSlider::SetValue(double normalized)
{
    if (m_Dragging)
    {
        // Only the last value set during a drag is kept. The caller gets the current value back,
        // not the one that waits.
        m_PendingValue = normalized;
        return m_Value;
    }
    return SetPosition(normalized);
}

// Sets the value at once, even during a drag, which is how the drag itself changes it.
// UpdateThumbPosition does nothing then, so the thumb stays where the pointer put it.
double LSlider::SetPosition(double normalized)
{
    LControl::SetValue(normalized);
    UpdateThumbPosition();
    return GetValue();
}

double LSlider::GetValue() const
{
    return m_Value;
}

// Changes only how value and track position map to each other. The value stays and the thumb
// moves: at 0.25 it goes from a quarter of the track to half of it when the square law is turned
// on.
int LSlider::SetSquareLaw(bool squareLaw)
{
    if (m_SquareLaw == squareLaw)
    {
        return 1;
    }
    m_SquareLaw = squareLaw;
    UpdateThumbPosition();
    return 0;
}

// Initialize and OnCreated call this as well, to place the thumb once it exists and again after
// creation. The search by name covers a thumb that Initialize did not make.
void LSlider::EndLookChange()
{
    LPanel::EndLookChange();
    if (!m_Thumb)
    {
        m_Thumb = RCPtr<LButton>(dynamic_cast<LButton*>(FindChild(Text(u"thumb")).Get()));
    }
    if (m_Thumb)
    {
        UpdateThumbPosition();
    }
}

// Places the thumb on the straight line between the markers, the inverse of ValueFromPoint. With
// markers at x 10 and 110, a value of 0.25 gives x 35, or 60 under the square law, since the root
// of 0.25 is 0.5.
void LSlider::UpdateThumbPosition()
{
    if (m_Dragging || !m_Thumb || !m_ThumbStart || !m_ThumbEnd)
    {
        return;
    }
    const PointT<int> start = RoundedPosition(*m_ThumbStart);
    const PointT<int> end = RoundedPosition(*m_ThumbEnd);
    // The root of a negative value would be NaN, so the value is first raised to 0.
    const double fraction = m_SquareLaw ? std::sqrt(std::max(m_Value, 0.0)) : m_Value;
    const PointT<int> position{
        static_cast<int>(RoundHalfAwayFromZero(start.x + (end.x - start.x) * fraction)),
        static_cast<int>(RoundHalfAwayFromZero(start.y + (end.y - start.y) * fraction))};
    if (position.x != m_Thumb->GetX() || position.y != m_Thumb->GetY())
    {
        SetThumbPosition(position);
    }
}

// Writes the position into the absolute part of the thumb's layout and keeps the rest. This lands
// on the exact pixel because MakeThumbDescriptor cleared the docking, anchor and relative parts.
// An axis whose layout can't be read stays as it is.
void LSlider::SetThumbPosition(PointT<int> position)
{
    if (!m_Thumb->GetLayout())
    {
        return;
    }
    for (int axis = 0; axis < 2; ++axis)
    {
        LayoutPosition axisPosition;
        LayoutSize size;
        if (m_Thumb->GetLayout()->GetAxisLayout(axis, axisPosition, size) >= 0)
        {
            axisPosition.abs = axis == 0 ? position.x : position.y;
            m_Thumb->SetAxisLayout(axis, axisPosition, size);
        }
    }
}

// The value is the point's distance from the start divided by the track's length. With markers at
// x 10 and 110 on one height, x 35 gives 0.25, or 0.0625 under the square law. The distance has no
// sign and no upper limit: a point behind the start gives a positive value and one past the end
// gives more than 1, so callers bring the point onto the track first.
double LSlider::ValueFromPoint(double x, double y)
{
    if (!m_ThumbStart || !m_ThumbEnd)
    {
        return 0.0;
    }
    const double startX = m_ThumbStart->GetX();
    const double startY = m_ThumbStart->GetY();
    const double endX = m_ThumbEnd->GetX();
    const double endY = m_ThumbEnd->GetY();
    const double length = Distance(startX, startY, endX, endY);
    // A track of no length has no values to give.
    if (length <= 0.0)
    {
        return 0.0;
    }
    const double fraction = Distance(startX, startY, x, y) / length;
    return m_SquareLaw ? fraction * fraction : fraction;
}

// Reads the value from where the thumb now stands, so the thumb has to be moved before this is
// called.
void LSlider::UpdateValueFromThumb()
{
    if (!m_Thumb)
    {
        return;
    }
    const PointT<int> at = RoundedPosition(*m_Thumb);
    SetPosition(ValueFromPoint(at.x, at.y));
}

// Takes off the grab offset, projects the point onto the track and clamps it between the markers.
// Without a thumb or a marker the point comes back unchanged.
PointT<int> LSlider::GetThumbOffset(int x, int y)
{
    if (!m_Thumb || !m_ThumbStart || !m_ThumbEnd)
    {
        return PointT<int>{x, y};
    }
    const PointT<int> start = RoundedPosition(*m_ThumbStart);
    const PointT<int> end = RoundedPosition(*m_ThumbEnd);
    const int pointX = x - m_GrabOffset.x;
    const int pointY = y - m_GrabOffset.y;
    PointT<int> result;
    if (start.x != end.x && start.y != end.y)
    {
        // The foot of the perpendicular from the point to the track's line.
        const float slope = static_cast<float>(end.y - start.y) / static_cast<float>(end.x - start.x);
        // The track is y = slope * x + offset, and the perpendicular through the point has slope
        // -1 / slope; footX is where they meet. For a track from (0,0) to (100,50) and the point
        // (40,70), footX is (70 + 80) / 2.5 = 60 and y is 30. Neither division is by zero, because
        // this branch needs the markers to differ on both axes.
        const float offset = static_cast<float>(start.y) - static_cast<float>(start.x) * slope;
        const float footX = (static_cast<float>(pointY) + static_cast<float>(pointX) / slope - offset) /
                            (slope + 1.0f / slope);
        result.x = static_cast<int>(std::lround(footX));
        result.y = static_cast<int>(std::lround(static_cast<float>(result.x) * slope + offset));
    }
    else if (start.y == end.y)
    {
        result = PointT<int>{pointX, static_cast<int>(RoundHalfAwayFromZero(m_Thumb->GetY()))};
    }
    else
    {
        result = PointT<int>{static_cast<int>(RoundHalfAwayFromZero(m_Thumb->GetX())), pointY};
    }
    // The track may run right to left or upwards, so the markers are ordered before clamping;
    // std::clamp needs its lower bound first. On a level or upright track this also puts the fixed
    // axis exactly on the markers' line.
    result.x = std::clamp(result.x, std::min(start.x, end.x), std::max(start.x, end.x));
    result.y = std::clamp(result.y, std::min(start.y, end.y), std::max(start.y, end.y));
    return result;
}

// Takes off the client area's origin and adds the scroll offset: with an origin of 4 and a scroll
// of 10, local 30 becomes 36.
PointT<double> LSlider::LocalToClient(PointT<double> local) const
{
    const RectT<double> client = GetLookClientRect(-1);
    return PointT<double>{local.x - client.x + m_ScrollOffset.x, local.y - client.y + m_ScrollOffset.y};
}

// Shared by the first press and its repeats. It moves the value towards the point by at most
// m_TrackStep and stops on the point, so repeats under a still pointer come to rest there.
void LSlider::StepTowards(PointT<double> point)
{
    if (!m_Thumb || !m_ThumbStart)
    {
        return;
    }
    // A thumb position is its top left corner. Taking off the centre offset makes the thumb's
    // centre, not its corner, arrive under the pointer.
    double x = point.x - m_CentreOffset.x;
    double y = point.y - m_CentreOffset.y;
    const double startX = m_ThumbStart->GetX();
    const double startY = m_ThumbStart->GetY();
    // A point's value is its distance from the start on either side: a press behind the start
    // steps towards the start, never away from the pointer.
    if (m_ThumbEnd &&
        (x - startX) * (m_ThumbEnd->GetX() - startX) + (y - startY) * (m_ThumbEnd->GetY() - startY) < 0.0)
    {
        x = startX;
        y = startY;
    }
    const double target = ValueFromPoint(x, y);
    // Both distances are measured from the start, so the test works for any direction of the
    // track. From 0.5 with a step of 0.1, a target of 0.1 gives 0.4, while a target of 0.45 is
    // reached exactly.
    const bool thumbBeyond =
        Distance(startX, startY, m_Thumb->GetX(), m_Thumb->GetY()) > Distance(startX, startY, x, y);
    // Never past the pointer, never more than one step.
    SetPosition(thumbBeyond ? std::max(target, m_Value - m_TrackStep)
                            : std::min(target, m_Value + m_TrackStep));
}

// Steps in units of the scaled range, not of the normalized one. It goes through SetValue, so a
// wheel turn or arrow key during a thumb drag waits for the drag's end.
void LSlider::StepScaled(double delta)
{
    SetValue(NormalizedFromValue(ValueFromNormalized(m_Value) + delta));
}

// Makes the one step of the press itself; the repeats while the button stays down come from
// OnTimer.
void LSlider::LeftClickHook(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (param)
    {
        StepTowards(LocalToClient(
            PointT<double>{static_cast<double>(param->GetX()), static_cast<double>(param->GetY())}));
    }
}

int LSlider::HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    if (param)
    {
        // Code 1 turns away from the user: up.
        StepScaled(param->GetWheelCode() == 1 ? 1.0 : -1.0);
    }
    return 0;
}

int LSlider::HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    if (param)
    {
        StepScaled(param->GetWheelCode() == 3 ? 1.0 : -1.0);
    }
    return 0;
}

// The key may be null: OnConditionsChanged passes none when lost focus, not a key, ends the press.
void LSlider::SendKeyNotification(const WCHAR* id, const ConstRCPtr<LKeyParam>& key)
{
    Send(LNotification::Create(id, RCPtr<LRefCountedObject>(key.GetMutable())));
}

void LSlider::OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return;
    }
    // Listeners run inside Send and may release the slider; this reference keeps it alive until
    // the method returns.
    RCPtr<LControl> self(this);
    const std::uint32_t code = key->GetKeyCode().code;
    if (IsArrowRelease(code))
    {
        m_ArrowKeyDown = false;
        SendKeyNotification(u"NID_VALUE_CHANGE_KEY_UP", key);
        return;
    }
    double delta = 0.0;
    if (code == kUpKey || code == kRightKey)
    {
        delta = 1.0;
    }
    else if (code == kLeftKey || code == kDownKey)
    {
        delta = -1.0;
    }
    else
    {
        LPanel::OnUnhandledChildKey(key);
        return;
    }
    // A held key arrives again and again. The flag lets only its first arrival send the key-down
    // notification, ahead of the value change, while each arrival makes a step.
    if (!m_ArrowKeyDown)
    {
        m_ArrowKeyDown = true;
        SendKeyNotification(u"NID_VALUE_CHANGE_KEY_DOWN", key);
    }
    StepScaled(delta);
}

// Look 2 is for a disabled slider, whatever the focus; otherwise look 1 shows focus inside the
// slider and look 0 its absence.
void LSlider::UpdateTrackLook()
{
    const std::uint32_t conditions = GetConditions();
    if (!(conditions & kEnabled))
    {
        SelectLook(2, true);
    }
    else
    {
        SelectLook(conditions & kContainsFocus ? 1 : 0, true);
    }
}

void LSlider::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    LPanel::OnConditionsChanged(param);
    if (!param)
    {
        return;
    }
    RCPtr<LControl> self(this);
    // Bits set now but not before, and the reverse below. Acting on changes alone keeps an
    // unrelated condition from restarting the repeat.
    const std::uint32_t cameOn = param->GetNewConditions() & ~param->GetOldConditions();
    const std::uint32_t wentOff = param->GetOldConditions() & ~param->GetNewConditions();
    // This is a press on the slider itself; a drag of the thumb arrives in OnThumbDrag.
    // m_TrackRepeating pairs each idle subscription with one removal, also when the slider is
    // disabled between press and release.
    if ((cameOn & kLeftDrag) && IsEnabled(true) && !m_TrackRepeating)
    {
        m_TrackRepeating = true;
        SubscribeIdle();
        m_LastTrackTick = Now();
        m_TimeToNextStep = kFirstTrackRepeat;
    }
    else if ((wentOff & kLeftDrag) && m_TrackRepeating)
    {
        m_TrackRepeating = false;
        UnsubscribeIdle();
    }
    // Once focus has left, the key's release may go to another control, so the open key-down is
    // closed here.
    if ((wentOff & kContainsFocus) && m_ArrowKeyDown)
    {
        m_ArrowKeyDown = false;
        SendKeyNotification(u"NID_VALUE_CHANGE_KEY_UP", nullptr);
    }
    if ((cameOn | wentOff) & (kContainsFocus | kEnabled))
    {
        UpdateTrackLook();
    }
}

// Counts down to the next track step while the button is held and the pointer is over the slider.
// The time spent elsewhere is taken off in one go on return, so a step may then be due at once.
void LSlider::OnTimer()
{
    LPanel::OnTimer();
    if (!m_TrackRepeating || !(m_MouseOver || m_ForcedHover) || !IsEnabled(true))
    {
        return;
    }
    const double now = Now();
    m_TimeToNextStep -= now - m_LastTrackTick;
    m_LastTrackTick = now;
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (m_TimeToNextStep > kDueTolerance || !root)
    {
        return;
    }
    // The wait starts afresh and overrun is dropped, so a late timer call makes one step, not
    // several in a row.
    m_TimeToNextStep = kTrackRepeatInterval;
    // The cursor is read anew for each repeat, so steps follow a pointer that has moved since the
    // press. Taking off the slider's corner in the root window gives local coordinates.
    const PointT<LONG> cursor = root.GetMutable()->GetCursorPosition();
    const PointT<double> corner = GetRootRect();
    StepTowards(LocalToClient(PointT<double>{cursor.x - corner.x, cursor.y - corner.y}));
}

// Builds the thumb's descriptor from clones of thumbStart's layout and descriptor, so the marker
// keeps its own. Null when the marker, its layout or descriptor, or the control factory is absent.
ConstRCPtr<LControlDescriptor> LSlider::MakeThumbDescriptor() const
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (!m_ThumbStart || !m_ThumbStart->GetLayout() || !m_ThumbStart->GetDescriptor() || app == nullptr ||
        !app->GetControlFactory())
    {
        return nullptr;
    }
    // The thumb is placed by absolute positions alone.
    RCPtr<LLayoutDescriptor> layout = m_ThumbStart->GetLayout()->Clone();
    for (int axis = 0; axis < 2; ++axis)
    {
        layout->Position(axis).isDocked = false;
        layout->Position(axis).anchor = 0.0f;
        layout->Position(axis).rel = 0.0f;
    }
    layout->SetTabStop(0);
    RCPtr<LControlDescriptor> descriptor = m_ThumbStart->GetDescriptor()->Clone(Text(u"thumb"));
    descriptor->SetLayoutDescriptor(ConstRCPtr<LLayoutDescriptor>(layout));
    // The thumb takes thumbStart's class, looks and parameters without its sub-controls: those
    // are built under thumbStart, and built again under the thumb they would double the work at
    // every slider that a thumb holds.
    descriptor->RemoveAllChildren();
    return descriptor;
}

// Needs m_SliderHandlers and m_Thumb. The two registrations bring the thumb's moves and drag
// changes to Receive, which hands them to the handlers named here.
void LSlider::AttachThumb()
{
    const char* function = "OV::LSlider::Initialize";
    RCPtr<LNotificationDistributor> thumb(m_Thumb);
    CheckResult(m_SliderHandlers->AddHandler(&LSlider::OnThumbMove, thumb, u"NID_MOUSE_MOVE"), function,
                "Controls\\Slider", __LINE__);
    CheckResult(m_SliderHandlers->AddHandler(&LSlider::OnThumbDrag, thumb, u"NID_LEFT_DRAG_CONDITION_CHANGE"),
                function, "Controls\\Slider", __LINE__);
    m_Thumb->SetPressedLookOutside(true);
}

int LSlider::Initialize()
{
    if (LPanel::Initialize() < 0)
    {
        return E_FAIL;
    }
    m_SliderHandlers = new LNotificationHandler<LSlider>(this);
    m_ThumbEnd = FindChild(Text(u"thumbEnd"));
    m_ThumbStart = FindChild(Text(u"thumbStart"));
    if (m_ThumbStart)
    {
        const ConstRCPtr<LControlDescriptor> descriptor = MakeThumbDescriptor();
        RCPtr<LControl> created = descriptor ? LFrameworkApp::GetApp()->GetControlFactory()->CreateControl(
                                                   descriptor, RCPtr<LControl>(this))
                                             : nullptr;
        // Stays null when nothing was created or the control is not an LButton; the methods that
        // use the thumb check for that.
        m_Thumb = RCPtr<LButton>(dynamic_cast<LButton*>(created.Get()));
        if (m_Thumb)
        {
            m_Thumb->SetVisible(true);
            AttachThumb();
        }
    }
    EndLookChange();
    LControl::SetValueRange(0.0, 127.0, 0);
    SetDragThreshold(0);
    return 0;
}

// A child that comes without a descriptor is accepted only under the name "thumb" and gets the one
// made from thumbStart. It is shown explicitly, since the marker it copies is kept hidden.
int LSlider::AddSubControl(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor)
{
    if (descriptor || !child)
    {
        return LControl::AddSubControl(child, descriptor);
    }
    if (child->GetName() != u"thumb")
    {
        return E_FAIL;
    }
    const int result = LControl::AddSubControl(child, MakeThumbDescriptor());
    child->SetVisible(true);
    return result;
}

int LSlider::OnCreated()
{
    const int result = LPanel::OnCreated();
    if (result < 0)
    {
        return result;
    }
    if (m_ThumbEnd)
    {
        m_ThumbEnd->SetVisible(false);
    }
    if (m_ThumbStart)
    {
        m_ThumbStart->SetVisible(false);
        // The centre is the layout's anchor times the size, or half the size where the anchor is
        // 0. A width of 20 with anchor 0.25 gives 5; a width of 15 without one gives 8.
        const double sizes[2] = {m_ThumbStart->GetWidth(), m_ThumbStart->GetHeight()};
        int offsets[2] = {};
        for (int axis = 0; axis < 2; ++axis)
        {
            const float anchor =
                m_ThumbStart->GetLayout() ? m_ThumbStart->GetLayout()->Position(axis).anchor : 0.0f;
            offsets[axis] = static_cast<int>(anchor != 0.0f ? RoundHalfAwayFromZero(anchor * sizes[axis])
                                                            : std::lround(sizes[axis] / 2.0));
        }
        m_CentreOffset = PointT<int>{offsets[0], offsets[1]};
    }
    EndLookChange();
    return 0;
}

// Opens and closes a thumb drag. The value change that was held back is applied before the capture
// notification with false goes out, so listeners then find the final value.
int LSlider::OnThumbDrag(const ConstRCPtr<LNotificationDistributor>&,
                         const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
    if (param == nullptr || !m_Thumb)
    {
        return 1;
    }
    RCPtr<LControl> self(this);
    const std::uint32_t cameOn = param->GetNewConditions() & ~param->GetOldConditions();
    const std::uint32_t wentOff = param->GetOldConditions() & ~param->GetNewConditions();
    if (cameOn & kLeftDrag)
    {
        m_Dragging = true;
        const PointT<double> press = param->GetPoint();
        // Where in the thumb it was grabbed: a press at 47 on a thumb at 40 gives 7.
        // GetThumbOffset takes this off again, so the thumb does not jump to the pointer.
        m_GrabOffset = PointT<int>{static_cast<int>(std::lround(press.x - m_Thumb->GetX())),
                                   static_cast<int>(std::lround(press.y - m_Thumb->GetY()))};
        m_PendingValue = -1.0;
        Send(LNotification::Create(u"NID_VALUE_CHANGE_CAPTURE",
                                   RCPtr<LRefCountedObject>(new LHolder<bool>(true))));
    }
    else if ((wentOff & kLeftDrag) && m_Dragging)
    {
        // Must come before SetPosition, because UpdateThumbPosition leaves the thumb alone while
        // the flag is set.
        m_Dragging = false;
        // -1 means that no value was held back, and the range test filters it out.
        if (m_ApplyPendingValue && m_PendingValue >= 0.0 && m_PendingValue <= 1.0)
        {
            SetPosition(m_PendingValue);
        }
        m_PendingValue = -1.0;
        Send(LNotification::Create(u"NID_VALUE_CHANGE_CAPTURE",
                                   RCPtr<LRefCountedObject>(new LHolder<bool>(false))));
        if (m_NotifyAtCaptureEnd)
        {
            ConstRCPtr<LValueParam> value = CreateValueParam(m_Value, ValueFromNormalized(m_Value));
            Send(LNotification::Create(u"NID_VALUE_CHANGE", RCPtr<LRefCountedObject>(value.GetMutable())));
        }
    }
    return 1;
}

int LSlider::OnThumbMove(const ConstRCPtr<LNotificationDistributor>&,
                         const ConstRCPtr<LNotification>& notification)
{
    const auto* param = dynamic_cast<const LPointWithModifiersParam*>(notification->GetParameter().Get());
    if (param == nullptr || !m_Dragging || !m_Thumb)
    {
        return 1;
    }
    // The pointer arrives in the thumb's coordinates; the thumb is placed in the slider's client.
    const PointT<int> at = RoundedPosition(*m_Thumb);
    // With the thumb at 40, a grab offset of 7 and the pointer at 12 inside the thumb, the new
    // position is 40 + 12 - 7 = 45.
    const PointT<int> position = GetThumbOffset(param->GetX() + at.x, param->GetY() + at.y);
    if (position.x != at.x || position.y != at.y)
    {
        SetThumbPosition(position);
        UpdateValueFromThumb();
    }
    return 1;
}

// Notifications that arrive before the slider is built are dropped. The slider's own handlers come
// first, and the panel sees only what they answer with 0.
void LSlider::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                      const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_SliderHandlers && m_SliderHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LPanel::Receive(sender, notification);
}

// Removes the slider's handler for the dropped registration before the panel does its own part.
int LSlider::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_SliderHandlers)
    {
        m_SliderHandlers->RemoveHandler(distributor, id);
    }
    return LPanel::OnRegistrationDropped(distributor, id);
}
} // namespace OV
