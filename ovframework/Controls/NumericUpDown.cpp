/*
 * Ties a text box and two buttons to one number, which is stored as the control's normalized
 * value. Button steps, accepted text and SetText all go through SetScaledValue, and OnValueChanged
 * writes the formatted result back into the box. Initialize fails unless it finds all three
 * children, and Receive ignores notifications until the control is built. Typed text is settled
 * during validation: the owner may refuse it, then malformed or out-of-range input is replaced.
 */
#include "ovframework/Controls/NumericUpDown.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/TextBox.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/Utilities/Storage/NumberText.h"

#include <algorithm>

namespace OV
{
namespace
{
// Up and Down without modifiers, as packed key codes.
constexpr std::uint32_t kUpKey = 0x20260000;
constexpr std::uint32_t kDownKey = 0x20280000;
} // namespace

LNumericUpDown::LNumericUpDown(const ConstRCPtr<LControl>& parent, const Text& name) : LPanel(parent, name) {}

int LNumericUpDown::Initialize()
{
    const int result = LPanel::Initialize();
    m_TextBox = RCPtr<LTextBox>(dynamic_cast<LTextBox*>(FindChild(Text(u"textBox")).Get()));
    m_UpButton = RCPtr<LButton>(dynamic_cast<LButton*>(FindChild(Text(u"buttonUp")).Get()));
    m_DownButton = RCPtr<LButton>(dynamic_cast<LButton*>(FindChild(Text(u"buttonDown")).Get()));
    if (!m_TextBox || !m_UpButton || !m_DownButton)
    {
        return E_FAIL;
    }
    for (const RCPtr<LButton>& button : {m_UpButton, m_DownButton})
    {
        // Also clears a repeat in progress.
        button->SetAutoRepeat(true);
    }
    // Comes after the text box is found, because BuildFilter hands it the filter; earlier, only
    // m_Filter would be set.
    BuildFilter();
    m_UpDownHandlers = new LNotificationHandler<LNumericUpDown>(this);
    const char* function = "OV::LNumericUpDown::Initialize";
    const RCPtr<LNotificationDistributor> textBox(m_TextBox);
    CheckResult(m_UpDownHandlers->AddHandler(&LNumericUpDown::OnTextBoxValidating, textBox, u"NID_TEXTBOX_VALIDATING"),
                function, "Controls\\NumericUpDown", 62);
    CheckResult(m_UpDownHandlers->AddHandler(&LNumericUpDown::OnTextBoxValidated, textBox, u"NID_TEXTBOX_VALIDATED"),
                function, "Controls\\NumericUpDown", 63);
    CheckResult(m_UpDownHandlers->AddHandler(&LNumericUpDown::OnButtonAutoRepeat,
                                             RCPtr<LNotificationDistributor>(m_UpButton), u"NID_BUTTON_AUTOREPEAT"),
                function, "Controls\\NumericUpDown", 64);
    CheckResult(m_UpDownHandlers->AddHandler(&LNumericUpDown::OnButtonAutoRepeat,
                                             RCPtr<LNotificationDistributor>(m_DownButton), u"NID_BUTTON_AUTOREPEAT"),
                function, "Controls\\NumericUpDown", 65);
    return result;
}

int LNumericUpDown::OnCreated()
{
    SetNotFocusable(false);
    for (const RCPtr<LButton>& button : {m_UpButton, m_DownButton})
    {
        if (button)
        {
            button->SetNotFocusable(true);
        }
    }
    return 0;
}

// The text is read as a number, so the box shows that number formatted, not the characters passed
// in.
int LNumericUpDown::SetText(const Text& text)
{
    SetScaledValue(text.ToFloat());
    return 0;
}

void LNumericUpDown::SetScaledValue(double value)
{
    SetValue(NormalizedFromValue(value));
}

void LNumericUpDown::OnValueChanged()
{
    if (m_TextBox)
    {
        ShowValue();
        m_TextBox->CanReleaseFocus();
    }
}

// A new minimum can allow or forbid the minus sign, and the same normalized value can now mean
// another number, so filter and text are both renewed. If the base class refuses the range, this
// method touches neither.
int LNumericUpDown::SetValueRange(double minimum, double maximum, int scale)
{
    const int result = LPanel::SetValueRange(minimum, maximum, scale);
    if (result < 0)
    {
        return result;
    }
    BuildFilter();
    ShowValue();
    return result;
}

// Builds the format first: with 2 decimal places it is "%0.2f", so 1.5 is shown as "1.50".
LControl::Text LNumericUpDown::FormatValue() const
{
    Text format(u"%0.");
    format += IntToString(m_DecimalPlaces, 0);
    format += Text(u"f");
    return Text::Format(format.GetString(), ValueFromNormalized(GetValue()));
}

// The point is allowed only with decimal places and the minus only with a negative minimum: 0
// places and a range of -10 to 10 give the digits and "-".
void LNumericUpDown::BuildFilter()
{
    m_Filter = Text(u"0123456789");
    if (m_DecimalPlaces > 0)
    {
        m_Filter += Text(u".");
    }
    if (GetValueMinimum() < 0.0)
    {
        m_Filter += Text(u"-");
    }
    if (m_TextBox)
    {
        m_TextBox->SetFilter(m_Filter, true);
    }
}

void LNumericUpDown::ShowValue()
{
    if (m_TextBox)
    {
        m_TextBox->SetText(FormatValue());
    }
}

void LNumericUpDown::OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key)
{
    // A missing key counts as code 0, which matches neither arrow and so goes to the base class.
    const std::uint32_t code = key ? key->GetKeyCode().code : 0;
    const RCPtr<LButton>& button = code == kUpKey ? m_UpButton : code == kDownKey ? m_DownButton : RCPtr<LButton>();
    if (button)
    {
        DeliverNotification(RCPtr<LNotificationReceiver>(button), u"NID_SIMULATE_CLICK", nullptr);
        return;
    }
    LPanel::OnUnhandledChildKey(key);
}

// A step starts from the current number: at 5 with a step of 1, up asks for 6 and down for 4.
int LNumericUpDown::OnButtonAutoRepeat(const ConstRCPtr<LNotificationDistributor>& sender,
                                       const ConstRCPtr<LNotification>&)
{
    const double current = ValueFromNormalized(GetValue());
    if (sender.Get() == static_cast<const LNotificationDistributor*>(m_UpButton.Get()))
    {
        SetScaledValue(current + m_Step);
    }
    else if (sender.Get() == static_cast<const LNotificationDistributor*>(m_DownButton.Get()))
    {
        SetScaledValue(current - m_Step);
    }
    return 1;
}

int LNumericUpDown::OnTextBoxValidating(const ConstRCPtr<LNotificationDistributor>&,
                                        const ConstRCPtr<LNotification>& notification)
{
    auto* params = dynamic_cast<LTextValidationParams*>(notification->GetParameter().Get());
    if (params == nullptr)
    {
        return 1;
    }
    // The owner sees the text first and may reject it.
    Send(LNotification::Create(u"NID_TEXTBOX_VALIDATING", notification->GetParameter()));
    if (!params->IsValid())
    {
        return 1;
    }
    const Text text = params->GetText();
    const double current = ValueFromNormalized(GetValue());
    // Formats the control's current value, so after a change it must run behind SetScaledValue to
    // show the new number.
    const auto replace = [this, params] {
        params->SetText(FormatValue());
        params->SetValid(true);
    };
    const int dots = static_cast<int>(std::count(text.GetString(), text.GetString() + text.GetLength(), u'.'));
    // The filter names characters, not their order, so "1-2", "1.2.3", "-", "." and empty text are
    // caught here. The current value is then shown again and kept.
    const bool malformed = text.Find(Text(u"-"), 1) >= 0 || text == Text(u"-") || dots > 1 || text == Text(u".") ||
                           text.IsEmpty();
    double candidate = text.ToFloat();
    if (malformed)
    {
        replace();
        candidate = current;
    }
    // std::clamp needs the lower bound first, and this also holds for a range given from high to
    // low.
    candidate = std::clamp(candidate, std::min(GetValueMinimum(), GetValueMaximum()),
                           std::max(GetValueMinimum(), GetValueMaximum()));
    if (candidate != current)
    {
        SetScaledValue(candidate);
        replace();
    }
    else if (current == GetValueMinimum() || current == GetValueMaximum() || current == 0.0)
    {
        // The text can be wrong although the number is unchanged: in a range of 0 to 100 with the
        // value at 100, "250" is clamped to 100 and equals it, so the box must be rewritten here.
        // Between the limits, "05" for a value of 5 stays as typed.
        replace();
    }
    return 1;
}

int LNumericUpDown::OnTextBoxValidated(const ConstRCPtr<LNotificationDistributor>&,
                                       const ConstRCPtr<LNotification>& notification)
{
    // Passed on with the same parameter, so receivers of this control need not know its text box.
    Send(LNotification::Create(u"NID_TEXTBOX_VALIDATED", notification->GetParameter()));
    return 1;
}

void LNumericUpDown::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    if (m_UpDownHandlers && m_UpDownHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LPanel::Receive(sender, notification);
}

int LNumericUpDown::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_UpDownHandlers)
    {
        m_UpDownHandlers->RemoveHandler(distributor, id);
    }
    return LPanel::OnRegistrationDropped(distributor, id);
}
} // namespace OV
