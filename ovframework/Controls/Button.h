#pragma once

// The framework's push button, also used as toggle, radio, auto-repeating button and as the
// part of other controls (thumbs, step buttons, check boxes). Fourteen looks: 0 normal,
// 1 hover, 2 pressed, +3 focused, 6 disabled; +7 when on (value 0.5 or more).
// User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LButton : public LControl
{
public:
    LButton(const ConstRCPtr<LControl>& parent, const Text& name);

    void OnValueChanged() override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    void SetEnabled(bool enabled) override;
    void LeftClickHook(const ConstRCPtr<LMouseButtonParam>& param) override;
    bool ContainsPoint(PointT<int> point) const override;
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    void OnTimer() override;
    int Initialize() override;
    Text GetToolTipText() const override;

    virtual int SetAutoValueSet(bool autoValueSet);
    virtual int SetRadio(bool radio);
    // True when the value is then on.
    virtual bool SetChecked(bool checked);
    virtual int UpdateLook();
    virtual void SimulateClick();

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // Owners set these directly; no skin attribute reaches them. Switching auto-repeat on also
    // ends a repeat in progress.
    void SetAutoRepeat(bool autoRepeat);
    void SetDisplayOnly(bool displayOnly) { m_DisplayOnly = displayOnly; }
    void SetPressedLookOutside(bool outside) { m_PressedLookOutside = outside; }
    void SetRepeatTimes(double firstDelay, double interval);

    bool IsAutoValueSet() const { return m_AutoValueSet; }
    bool IsRadio() const { return m_Radio; }
    bool IsAutoRepeat() const { return m_AutoRepeat; }
    bool IsDisplayOnly() const { return m_DisplayOnly; }
    bool IsRepeating() const { return m_Repeating; }
    bool IsSimulatedClickPending() const { return m_SimulatedClickPending; }
    bool IsOn() const { return GetValue() >= 0.5; }

    // The control's own text when it is clipped, else its tooltip attribute; labels share it.
    static Text ClippedTextToolTip(const LControl& control);

private:
    int OnSimulateClick(const ConstRCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification);
    void CompleteSimulatedClick(bool endSubscription);
    void SendAutoRepeat();
    static double Now();

    RCPtr<LNotificationHandler<LButton>> m_ButtonHandlers;
    bool m_AutoValueSet = false;
    bool m_Radio = false;
    bool m_AutoRepeat = false;
    bool m_DisplayOnly = false;
    bool m_Repeating = false;
    bool m_PressedLookOutside = false;
    double m_RepeatInterval = 0.1;
    double m_FirstRepeatDelay = 0.3;
    double m_LastTickTime = 0.0;
    double m_TimeToNextRepeat = 0.0;
    double m_SimulatedClickHold = 0.15;
    double m_SimulatedClickStart = 0.0;
    bool m_SimulatedClickPending = false;
};
} // namespace OV
