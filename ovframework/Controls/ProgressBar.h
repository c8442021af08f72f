#pragma once

// A bar that fills from the left with the progress (the control's value, 0..1, scaled to
// 0..100 percent), the percentage as text and, on request, an estimate of the time left in
// words, extrapolated from the average speed since the estimate started. Parts:
// "activeOverlay", "timeRemainingLabel", "percentCompleteLabel". User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LLabel;

class LProgressBar : public LControl
{
public:
    LProgressBar(const ConstRCPtr<LControl>& parent, const Text& name);

    void OnValueChanged() override;
    int Initialize() override;
    int OnCreated() override;

    // Shows the time label; a negative count reads as 0 seconds.
    virtual int SetTimeRemaining(int seconds);
    virtual int SetTimeEstimation(bool on);

    bool IsEstimating() const { return m_Estimating; }

private:
    static double Now();

    RCPtr<LControl> m_ActiveOverlay;
    RCPtr<LLabel> m_TimeRemainingLabel;
    RCPtr<LLabel> m_PercentCompleteLabel;
    Text m_HourText;
    Text m_HoursText;
    Text m_MinuteText;
    Text m_MinutesText;
    Text m_SecondText;
    Text m_SecondsText;
    Text m_RemainingText;
    double m_EstimateStartTime = 0.0;
    double m_EstimateStartValue = 0.0;
    double m_LastEstimateTime = 0.0;
    double m_LastEstimateValue = 0.0;
    bool m_Estimating = false;
};
} // namespace OV
