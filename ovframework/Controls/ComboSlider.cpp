/*
 * Keeps a control's value, its text and a slider in a drop-down panel in step. A value set on the
 * control is pushed to the slider, while a change made on the slider arrives as a notification
 * through Receive and is stored with the base class's SetValue, which avoids writing it back.
 * Initialize finds the panel and subscribes to the slider; without a panel the control still works
 * as a value display, but ShowDropDown fails. Presses open the panel through the base class, and
 * keys open or close it here.
 */
#include "ovframework/Controls/ComboSlider.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Controls/Slider.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/notification/Notification.h"

#include <algorithm>

namespace OV
{
namespace
{
// Compared for equality with the complete key code, so a code that differs in any bit does not
// match.
constexpr std::uint32_t kDownKey = 0x20280000;
constexpr std::uint32_t kEnterKey = 0x200D0000;
constexpr std::uint32_t kEscapeKey = 0x201B0000;
} // namespace

LComboSlider::LComboSlider(const ConstRCPtr<LControl>& parent, const Text& name)
    : LDropDownControl(parent, name)
{
}

RCPtr<LSlider> LComboSlider::GetSlider() const
{
    // The panel is null before Initialize and when the skin has none, so every use of the slider
    // in this class tests for null.
    if (!m_DropDownPanel)
    {
        return RCPtr<LSlider>();
    }
    return RCPtr<LSlider>(dynamic_cast<LSlider*>(m_DropDownPanel->FindChild(Text(u"slider")).Get()));
}

int LComboSlider::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
    {
        return E_FAIL;
    }
    m_DropDownPanel = RCPtr<LPanel>(dynamic_cast<LPanel*>(FindChild(Text(u"dropDownPanel")).Get()));
    // A missing panel is not an error: the answer is 0, and no handler table is created.
    if (!m_DropDownPanel)
    {
        return 0;
    }
    // Starts closed, since IsDroppedDown reads the panel's own visibility.
    m_DropDownPanel->SetVisible(false);
    m_ComboSliderHandlers = new LNotificationHandler<LComboSlider>(this);
    if (const RCPtr<LSlider> slider = GetSlider())
    {
        CheckResult(m_ComboSliderHandlers->AddHandler(&LComboSlider::OnSliderValueChange,
                                                      RCPtr<LNotificationDistributor>(slider),
                                                      u"NID_VALUE_CHANGE"),
                    "OV::LComboSlider::Initialize", "Controls\\ComboSlider", 57);
        // The end of every thumb drag reports the value once more.
        slider->SetNotifyAtCaptureEnd(true);
    }
    return 0;
}

double LComboSlider::SetValue(double normalized)
{
    RCPtr<LControl> self(this);
    if (const RCPtr<LSlider> slider = GetSlider())
    {
        slider->SetValue(normalized);
    }
    // The base stores the value and supplies the result; the slider's answer is not used.
    return LControl::SetValue(normalized);
}

void LComboSlider::OnValueChanged()
{
    if (const RCPtr<LSlider> slider = GetSlider())
    {
        slider->SetValue(GetValue());
    }
    // The text shows the scaled value, not the normalized one: a scaled 42.4 appears as "42".
    LControl::SetText(Text::Format(u"%0.0f", ValueFromNormalized(GetValue())));
}

bool LComboSlider::IsDroppedDown() const
{
    // A visible panel with no width or height counts as closed, so a key or press can still open
    // it.
    return m_DropDownPanel && m_DropDownPanel->GetLayout() && m_DropDownPanel->GetLayout()->GetIsVisible() &&
           m_DropDownPanel->GetWidth() > 0.0 && m_DropDownPanel->GetHeight() > 0.0;
}

// Answers in this control's coordinates. The panel and its layout must exist, which ShowDropDown
// checks before calling.
double LComboSlider::PanelPosition()
{
    const ConstRCPtr<LControlDescriptor>& descriptor = m_DropDownPanel->GetDescriptor();
    // The skin's descriptor is preferred because ShowDropDown overwrites the position in the
    // layout, which serves only as the fallback.
    const LLayoutDescriptor* skin = descriptor ? descriptor->GetLayoutDescriptor().Get() : nullptr;
    const double skinX =
        skin != nullptr ? skin->Position(0).abs : m_DropDownPanel->GetLayout()->Position(0).abs;
    RCPtr<LControl> top = GetTopControl();
    if (!top)
    {
        return skinX;
    }
    PointT<double> point{skinX, 0.0};
    top->ConvertPoint(ConstRCPtr<LControl>(this), point);
    const double width = m_DropDownPanel->GetWidth();
    // An exact fit stays in place. With the panel at 500 in a top control 600 wide and a width of
    // 200, 700 is too far, so it starts at 400 there, which is 100 to the left of its skin
    // position.
    if (top->GetWidth() >= point.x + width)
    {
        return skinX;
    }
    // A panel wider than the top control starts at its left edge.
    point.x = std::max(top->GetWidth() - width, 0.0);
    ConvertPoint(ConstRCPtr<LControl>(top), point);
    return point.x;
}

int LComboSlider::ShowDropDown(bool show)
{
    if (!m_DropDownPanel || !m_DropDownPanel->GetLayout())
    {
        return E_FAIL;
    }
    RCPtr<LControl> self(this);
    if (show)
    {
        // Positioned before it is shown, so the panel does not appear at its old place first. If
        // the layout cannot be read, it opens where it is.
        const double x = PanelPosition();
        LayoutPosition position;
        LayoutSize size;
        if (m_DropDownPanel->GetLayout()->GetAxisLayout(0, position, size) >= 0 && position.abs != x)
        {
            position.abs = x;
            m_DropDownPanel->SetAxisLayout(0, position, size);
        }
    }
    m_DropDownPanel->SetVisible(show);
    return 0;
}

void LComboSlider::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    RCPtr<LControl> self(this);
    // The base goes first because a new press opens the panel there, and the look chosen below
    // depends on IsDroppedDown.
    LDropDownControl::OnConditionsChanged(param);
    int index = 0;
    if (!IsEnabled(true))
    {
        index = 6;
    }
    else if (IsDroppedDown())
    {
        index = IsMouseOver() ? 5 : 4;
    }
    else
    {
        // Closed looks add up: focus gives 1 and the pointer 2, so both together give 3. Focus
        // inside a child counts as focus here.
        index = (HasFocus() || ContainsFocus() ? 1 : 0) + (IsMouseOver() ? 2 : 0);
    }
    SelectLook(index, true);
}

// Answers 0 when the key was used and 1 when it was not, including for a null key. Enter on an
// open panel is left unused.
int LComboSlider::HandleKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return 1;
    }
    const std::uint32_t code = key->GetKeyCode().code;
    if (!IsDroppedDown() && (code == kDownKey || code == kEnterKey))
    {
        ShowDropDown(true);
        return 0;
    }
    if (IsDroppedDown() && code == kEscapeKey)
    {
        ShowDropDown(false);
        return 0;
    }
    return 1;
}

void LComboSlider::OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key)
{
    if (key && key->GetKeyCode().code == kEscapeKey && m_DropDownPanel)
    {
        ShowDropDown(false);
    }
}

int LComboSlider::OnSliderValueChange(const ConstRCPtr<LNotificationDistributor>&,
                                      const ConstRCPtr<LNotification>&)
{
    const RCPtr<LSlider> slider = GetSlider();
    if (!slider)
    {
        return 1;
    }
    RCPtr<LControl> self(this);
    const double value = slider->GetValue();
    // Storing an equal value again is not relied on to notify, so the notification is built and
    // sent here. With both at 0.5 it is repeated; with the slider at 0.6 the base stores 0.6
    // instead.
    if (value == GetValue())
    {
        // The slider repeats the value, as at the end of a drag: so does the combo slider.
        ConstRCPtr<LValueParam> param = CreateValueParam(value, ValueFromNormalized(value));
        Send(LNotification::Create(u"NID_VALUE_CHANGE", RCPtr<LRefCountedObject>(param.GetMutable())));
        return 1;
    }
    // The qualified call bypasses this class's SetValue, which would set the slider again.
    LControl::SetValue(value);
    return 1;
}

void LComboSlider::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_ComboSliderHandlers && m_ComboSliderHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LDropDownControl::Receive(sender, notification);
}

int LComboSlider::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_ComboSliderHandlers)
    {
        m_ComboSliderHandlers->RemoveHandler(distributor, id);
    }
    return LDropDownControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
