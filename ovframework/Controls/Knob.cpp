/*
 * Turns pointer drags, arrow keys and wheel steps into one normalized value and shows it by
 * selecting a frame look. Initialize reads the skin's gesture settings; OnCreated then counts the
 * frames, finds the overlay looks and fixes the centre that drags are measured from. Drags write
 * through LControl::SetValue at once, while the knob's own SetValue, which keys and wheel reach
 * through Step, is held back in m_PendingValue during a left drag. OnConditionsChanged opens and
 * closes the drag.
 */
#include "ovframework/Controls/Knob.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ObjectBase/Holder.h"

#include <algorithm>
#include <cmath>

namespace OV
{
namespace
{
constexpr std::uint32_t kLeftKey = 0x25;
constexpr std::uint32_t kUpKey = 0x26;
constexpr std::uint32_t kRightKey = 0x27;
constexpr std::uint32_t kDownKey = 0x28;
// A linear turn of about this many pixels covers the whole range when the skin gives none.
constexpr double kDefaultFullRange = 128.0;

// Degrees into [0, 360) in one step: a remainder is exact, where adding or subtracting 360 in a
// loop takes as many steps as the angle has turns and never ends once 360 is below the angle's
// rounding. An infinite or NaN angle is none (0).
double NormalizeAngle(double degrees)
{
    if (!std::isfinite(degrees))
    {
        return 0.0;
    }
    double turned = std::fmod(degrees, 360.0);
    if (turned < 0.0)
    {
        // A tiny negative remainder rounds up to 360 itself.
        turned += 360.0;
    }
    return turned < 360.0 ? turned : 0.0;
}

// A press carries the kVirtual bit and a release does not. HandleKey compares whole codes, so any
// further bit makes the key no arrow key.
std::uint32_t PressCode(std::uint32_t virtualKey)
{
    return KeyCode::kVirtual | (virtualKey << 16);
}

std::uint32_t ReleaseCode(std::uint32_t virtualKey)
{
    return virtualKey << 16;
}
} // namespace

LKnob::LKnob(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

int LKnob::Initialize()
{
    const int result = LControl::Initialize();
    if (result < 0)
    {
        return result;
    }
    if (m_Descriptor)
    {
        Text text;
        if (m_Descriptor->GetCreateParameter(Text(u"LINEAR_GESTURE_FULL_RANGE"), text))
        {
            m_LinearFullRange = text.ToInt();
        }
        m_Descriptor->GetFloatCreateParameter(Text(u"RADIAL_GESTURE_START_ANGLE"), m_StartAngle);
        m_Descriptor->GetFloatCreateParameter(Text(u"RADIAL_GESTURE_END_ANGLE"), m_EndAngle);
        m_Descriptor->GetFloatCreateParameter(Text(u"FINE_ADJUST_MULTIPLIER"), m_FineMultiplier);
    }
    // Decided on the raw angles: a full circle given as 0 and 360 normalizes to 0 and 0 and would
    // otherwise pass for a linear knob.
    m_Radial = m_StartAngle != 0.0 || m_EndAngle != 0.0;
    m_StartAngle = NormalizeAngle(m_StartAngle);
    m_EndAngle = NormalizeAngle(m_EndAngle);
    // LinearDrag divides by the multiplier, so zero must not get through.
    if (m_FineMultiplier == 0.0)
    {
        m_FineMultiplier = 0.25;
    }
    SetValueRange(0.0, 127.0, 0);
    return result;
}

int LKnob::OnCreated()
{
    // The strip ends at the first empty look, and the overlays follow that gap: with frames 0 to
    // 30 and look 31 empty, look 32 is the focus overlay and look 33 the disabled one.
    m_FrameCount = 0;
    while (m_FrameCount < GetLookCount() && m_Looks.ElementAt(static_cast<unsigned>(m_FrameCount)))
    {
        ++m_FrameCount;
    }
    const auto exists = [this](int index) {
        return index < GetLookCount() && m_Looks.ElementAt(static_cast<unsigned>(index));
    };
    m_FocusOverlayLook = exists(m_FrameCount + 1) ? m_FrameCount + 1 : -1;
    m_DisabledOverlayLook = exists(m_FrameCount + 2) ? m_FrameCount + 2 : -1;
    UpdateOverlays();
    // With 31 frames, 128 / 31 rounds to 4 pixels a frame, giving a range of 124.
    if (!m_Radial && m_LinearFullRange == 0)
    {
        // Whole pixels per frame; a knob without frames keeps the plain default.
        m_LinearFullRange =
            m_FrameCount > 0
                ? static_cast<int>(std::round(kDefaultFullRange / m_FrameCount)) * m_FrameCount
                : static_cast<int>(kDefaultFullRange);
    }
    const RectT<double> client = GetLookClientRect(-1);
    m_Centre = {static_cast<int>(client.x + client.width * 0.5), static_cast<int>(client.y + client.height * 0.5)};
    OnValueChanged();
    return 0;
}

double LKnob::SetValue(double normalized)
{
    if (m_LeftDrag)
    {
        m_PendingValue = normalized;
        return GetValue();
    }
    return LControl::SetValue(normalized);
}

void LKnob::OnValueChanged()
{
    if (m_FrameCount > 0)
    {
        // The first frame is value 0 and the last is value 1: of 31 frames, 0.5 selects frame 15.
        SelectLook(static_cast<int>(std::round((m_FrameCount - 1) * GetValue())), true);
    }
}

void LKnob::SendCapture(bool capturing)
{
    Send(LNotification::Create(u"NID_VALUE_CHANGE_CAPTURE",
                               RCPtr<LRefCountedObject>(new LHolder<bool>(capturing))));
}

void LKnob::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    if (!param)
    {
        return;
    }
    const std::uint32_t before = param->GetOldConditions();
    const std::uint32_t now = param->GetNewConditions();
    const std::uint32_t cameOn = now & ~before;
    const std::uint32_t wentOff = before & ~now;
    if (cameOn & kLeftDrag)
    {
        const PointT<int> press{static_cast<int>(std::round(m_PressPoint.x - m_X)),
                                static_cast<int>(std::round(m_PressPoint.y - m_Y))};
        m_LastPoint = m_PointBeforeLast = press;
        if (m_Radial)
        {
            RadialDrag(press);
        }
        // Cleared before the notification, so a value that a receiver sets in answer is kept for
        // the drag's end.
        m_PendingValue = -1.0;
        SendCapture(true);
    }
    else if (wentOff & kLeftDrag)
    {
        // Below 0 means that nothing was set during the drag. The value is applied before the
        // closing notification, so its receivers find the final value in force.
        if (m_ApplyPendingAtDragEnd && m_PendingValue >= 0.0 && m_PendingValue <= 1.0)
        {
            LControl::SetValue(m_PendingValue);
        }
        m_PendingValue = -1.0;
        SendCapture(false);
    }
    // Without the focus the knob can miss the key's release, so the key-up notification is sent
    // here, without a key.
    if ((wentOff & kHasFocus) && m_KeyHeld)
    {
        m_KeyHeld = false;
        Send(LNotification::Create(u"NID_VALUE_CHANGE_KEY_UP", nullptr));
    }
    if ((cameOn | wentOff) & (kHasFocus | kEnabled))
    {
        UpdateOverlays();
    }
}

// One overlay at most is shown, disabled before focus. Its bitmap comes from the overlay look's
// first non-client part and is set as the icon of each frame, so it stays whichever frame the
// value selects.
void LKnob::UpdateOverlays()
{
    int overlay = -1;
    if (m_DisabledOverlayLook >= 0 && !IsEnabled(false))
    {
        overlay = m_DisabledOverlayLook;
    }
    else if (m_FocusOverlayLook >= 0 && HasFocus())
    {
        overlay = m_FocusOverlayLook;
    }
    ConstRCPtr<LBitmap> bitmap;
    LONG resizeType = 0;
    if (overlay >= 0)
    {
        const RCPtr<LLook>& look = m_Looks.ElementAt(static_cast<unsigned>(overlay));
        const ConstRCPtr<LLookDescriptor>& descriptor = look->GetDescriptor();
        if (descriptor && descriptor->GetNonClientParts().GetCount() > 0)
        {
            if (ConstRCPtr<LVisualPart> part = descriptor->GetNonClientParts().ElementAt(0)->GetVisualPart())
            {
                bitmap = part->GetBitmap();
                resizeType = part->GetResizeType();
            }
        }
    }
    for (int frame = 0; frame < m_FrameCount; ++frame)
    {
        // Without a bitmap only frames that have an icon part are touched, to clear the old
        // overlay.
        if (bitmap || m_Looks.ElementAt(static_cast<unsigned>(frame))->GetIconPart())
        {
            SetLookIcon(bitmap, resizeType, frame, false);
        }
    }
}

void LKnob::OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param)
{
    if (!param || !m_LeftDrag)
    {
        return;
    }
    if (m_Radial)
    {
        RadialDrag(param->GetPoint());
    }
    else
    {
        LinearDrag(param->GetPoint());
    }
}

void LKnob::LinearDrag(PointT<int> point)
{
    const bool fine = (GetModifierState() & 0x1) != 0;
    int dx = point.x - m_LastPoint.x;
    int dy = point.y - m_LastPoint.y;
    // The trend over the last two moves: positive when together they went more towards increase
    // (right or up) than decrease.
    const int e = (point.x - m_PointBeforeLast.x) - (point.y - m_PointBeforeLast.y);
    // A diagonal move whose axes would cancel follows the dominant recent direction.
    if (dx > 0 && dy > 0)
    {
        // Right and down cancel in dx - dy. After a move of (5, 1), one of (2, 3) has e = 7 - 4 =
        // 3, so dy is dropped and the value goes on rising by 2 pixels.
        if (e > 0 && dx < dy)
        {
            dy = 0;
        }
        else if (e < 0 && dx > dy)
        {
            dx = 0;
        }
    }
    else if (dx < 0 && dy < 0)
    {
        if (e > 0 && dx < dy)
        {
            dx = 0;
        }
        else if (e < 0 && dx > dy)
        {
            dy = 0;
        }
    }
    // At least one step, whatever range and multiplier the skin gives.
    const double fullRange = m_LinearFullRange;
    // A range of 128 makes one pixel 1/127 of the value. Fine mode at 0.25 makes it a quarter of
    // that, and the grid grows to 128 / 0.25 - 1 = 511 steps so that rounding does not swallow
    // such a small move.
    double delta = (dx - dy) / std::max(fullRange - 1.0, 1.0);
    double steps = fullRange - 1.0;
    if (fine)
    {
        delta *= m_FineMultiplier;
        steps = fullRange / m_FineMultiplier - 1.0;
    }
    steps = std::max(steps, 1.0);
    const double t = std::clamp(GetValue() + delta, 0.0, 1.0);
    LControl::SetValue(std::round(steps * t) / steps);
    m_PointBeforeLast = m_LastPoint;
    m_LastPoint = point;
}

void LKnob::RadialDrag(PointT<int> point)
{
    const int dx = point.x - m_Centre.x;
    const int dy = point.y - m_Centre.y;
    if (dx == 0 && dy == 0)
    {
        return;
    }
    // Adding a quarter turn puts 0 degrees straight up, and with y growing downwards the angle
    // runs clockwise: right is 90, left is 270.
    const double angle = NormalizeAngle((std::atan2(dy, dx) + 1.5707963267948966) * 57.29577951308232);
    // End and pointer are unrolled past the start so that the arc is one rising interval. Start
    // 225 and end 135 give an end of 495; a pointer at 0 becomes 360 and t = 135 / 270 = 0.5.
    const double end = m_EndAngle <= m_StartAngle ? m_EndAngle + 360.0 : m_EndAngle;
    const double pointer = angle <= m_StartAngle ? angle + 360.0 : angle;
    double t = 0.0;
    if (m_StartAngle <= pointer && pointer <= end)
    {
        t = (pointer - m_StartAngle) / (end - m_StartAngle);
        if (t < 0.0 || t > 1.0)
        {
            return;
        }
    }
    else
    {
        // The dead zone between the end and the start: the nearer end wins.
        t = pointer <= end + (m_StartAngle + 360.0 - end) * 0.5 ? 1.0 : 0.0;
    }
    LControl::SetValue(t);
}

// Works in value units and goes through SetValue, so a step made during a left drag waits like any
// outside value.
void LKnob::Step(double delta)
{
    SetValue(NormalizedFromValue(ValueFromNormalized(GetValue()) + delta));
}

int LKnob::HandleKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return 1;
    }
    const std::uint32_t code = key->GetKeyCode().code;
    for (std::uint32_t arrow : {kLeftKey, kUpKey, kRightKey, kDownKey})
    {
        if (code == ReleaseCode(arrow))
        {
            m_KeyHeld = false;
            Send(LNotification::Create(u"NID_VALUE_CHANGE_KEY_UP", RCPtr<LRefCountedObject>(key.GetMutable())));
            return 0;
        }
    }
    double delta = 0.0;
    if (code == PressCode(kUpKey) || code == PressCode(kRightKey))
    {
        delta = 1.0;
    }
    else if (code == PressCode(kLeftKey) || code == PressCode(kDownKey))
    {
        delta = -1.0;
    }
    else
    {
        return 1;
    }
    // A repeating press steps each time but announces itself once, until the release or the loss
    // of focus clears the flag.
    if (!m_KeyHeld)
    {
        m_KeyHeld = true;
        Send(LNotification::Create(u"NID_VALUE_CHANGE_KEY_DOWN", RCPtr<LRefCountedObject>(key.GetMutable())));
    }
    Step(delta);
    return 0;
}

int LKnob::HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    Step(param && param->GetWheelCode() == 1 ? 1.0 : -1.0);
    return 0;
}

int LKnob::HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>& param)
{
    Step(param && param->GetWheelCode() == 3 ? 1.0 : -1.0);
    return 0;
}
} // namespace OV
