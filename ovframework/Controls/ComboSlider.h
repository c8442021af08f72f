#pragma once

// Shows a number as its text and, when pressed, drops down the panel "dropDownPanel" holding
// the slider "slider" that sets it; the combo slider and its slider share one normalized value.
// The panel opens kept inside the top control. User-interface thread only.

#include "ovframework/Controls/DropDownControl.h"

namespace OV
{
class LPanel;
class LSlider;

class LComboSlider : public LDropDownControl
{
public:
    LComboSlider(const ConstRCPtr<LControl>& parent, const Text& name);

    double SetValue(double normalized) override;
    // The slider follows; the text becomes the scaled value without decimals.
    void OnValueChanged() override;
    // Opens or closes as any drop-down control does, then picks the look: 0 closed ... 6 disabled.
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    // Down and Enter open, Escape closes.
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    // Escape the panel's controls left alone closes the panel; nothing climbs further.
    void OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key) override;
    int Initialize() override;
    bool IsDroppedDown() const override;
    // E_FAIL without the panel.
    int ShowDropDown(bool show) override;

    const RCPtr<LPanel>& GetDropDownPanel() const { return m_DropDownPanel; }
    // Looked up in the panel on every use; null without one.
    RCPtr<LSlider> GetSlider() const;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    int OnSliderValueChange(const ConstRCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification);
    // The panel's skin position, moved left as far as needed to end inside the top control.
    double PanelPosition();

    RCPtr<LNotificationHandler<LComboSlider>> m_ComboSliderHandlers;
    RCPtr<LPanel> m_DropDownPanel;
};
} // namespace OV
