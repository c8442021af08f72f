#pragma once

// The sample-rate chooser of the properties panel: a combo box of the rates the device reports
// and up to eight fixed-rate radio buttons, both optional. The user's choice goes out as
// "NID_SAMPLE_RATE_CHANGE" (LHolder<double>); the panel's own state changes only when the
// device reports back. User-interface thread only.

#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Utilities/Storage/Array.h"

#include <cstdint>

namespace OV
{
class LButton;
class LComboBox;

class LSampleRatePanel : public LPanel
{
public:
    static constexpr int kRateButtonCount = 8;

    LSampleRatePanel(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LSampleRatePanel() override;

    int Initialize() override;
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;

    // 0 when the list or the index changed, 1 when both were as before; E_INVALIDARG for an
    // empty list or an index not below its count, E_NOTIMPL without any chooser.
    int SetRateList(const Array<double>& rates, std::uint32_t index, bool selectable);
    // The rate is stored in every case; E_NOTIMPL without any chooser, else 0.
    int SetSampleRate(double rate);
    double GetSampleRate() const { return m_CurrentRate; }
    // While locked (and without rate buttons) the panel shows the device's reported rate.
    void SetClockLocked(bool locked);
    // Shows the rate held from the device again in the combo box (once a list is known), as
    // after a choice the device never took.
    void ShowHeldRate();
    bool HasRateButtons() const;

    const RCPtr<LComboBox>& GetComboBox() const { return m_ComboBox; }
    const RCPtr<LButton>& GetRateButton(int index) const { return m_RateButtons[index]; }

private:
    void UpdateRateButtons(bool onlyCurrent);
    void DisableRateButtons();
    void ShowRateNotSupported(double rate);
    void ShowRateInComboBox(double rate);
    int ButtonIndexOfRate(double rate) const;
    void SendSampleRateChange(double rate);
    void OfferStartFocus();

    int OnComboSelection(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification);
    int OnRateButton(const ConstRCPtr<LNotificationDistributor>& sender,
                     const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LSampleRatePanel>> m_RateHandlers;
    RCPtr<LComboBox> m_ComboBox;
    RCPtr<LButton> m_RateButtons[kRateButtonCount];
    Array<double> m_Rates;
    std::uint32_t m_CurrentIndex = 0;
    double m_CurrentRate = 0.0;
    bool m_FollowReportedRate = true;
    bool m_Updating = false;
    bool m_StartFocusOffered = false;
};
} // namespace OV
