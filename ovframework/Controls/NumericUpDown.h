#pragma once

// Numeric entry: a panel with the text box "textBox" showing the control's value and the
// buttons "buttonUp" and "buttonDown" stepping it, with auto-repeat. Typed text is limited to
// digits (and a minus sign when the range allows negatives), corrected to the current value
// when malformed and clamped to the range when the box validates. All three parts are
// required: without one, Initialize answers E_FAIL. User-interface thread only.

#include "ovframework/ControlBase/Panel.h"

namespace OV
{
class LButton;
class LTextBox;

class LNumericUpDown : public LPanel
{
public:
    LNumericUpDown(const ConstRCPtr<LControl>& parent, const Text& name);

    using LControl::SetText;
    // The leading decimal number of text (0 without one), clamped to the range.
    int SetText(const Text& text) override;
    void OnValueChanged() override;
    int SetValueRange(double minimum, double maximum, int scale) override;
    void OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key) override;
    int Initialize() override;
    int OnCreated() override;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    Text FormatValue() const;
    const Text& GetFilter() const { return m_Filter; }

private:
    int OnTextBoxValidating(const ConstRCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification);
    int OnTextBoxValidated(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    int OnButtonAutoRepeat(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    void BuildFilter();
    void ShowValue();
    void SetScaledValue(double value);

    RCPtr<LNotificationHandler<LNumericUpDown>> m_UpDownHandlers;
    RCPtr<LTextBox> m_TextBox;
    RCPtr<LButton> m_UpButton;
    RCPtr<LButton> m_DownButton;
    double m_Step = 1.0;
    int m_DecimalPlaces = 0;
    Text m_Filter;
};
} // namespace OV
