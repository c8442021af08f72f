/*
 * Draws progress as an overlay of matching width and a percentage text, and can extrapolate the
 * time left. Initialize finds the parts by name and loads the time words, and OnCreated draws the
 * first state through OnValueChanged, which turns the value into width, texts and estimate.
 * SetTimeEstimation records a start time and value; OnValueChanged compares them with the present
 * ones and hands whole seconds to SetTimeRemaining. A missing part is skipped, so the bar works
 * without any of the three.
 */
#include "ovframework/Controls/ProgressBar.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Utilities/Storage/NumberText.h"
#include "ovframework/Utilities/Storage/StringTable.h"

#include <climits>
#include <cmath>

namespace OV
{
LProgressBar::LProgressBar(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

// Without an application the time is 0, which is not later than an estimate start of 0, so
// OnValueChanged then shows no estimate.
double LProgressBar::Now()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

int LProgressBar::Initialize()
{
    const int result = LControl::Initialize();
    m_ActiveOverlay = FindChild(Text(u"activeOverlay"));
    m_TimeRemainingLabel = RCPtr<LLabel>(dynamic_cast<LLabel*>(FindChild(Text(u"timeRemainingLabel")).Get()));
    m_PercentCompleteLabel =
        RCPtr<LLabel>(dynamic_cast<LLabel*>(FindChild(Text(u"percentCompleteLabel")).Get()));
    // Stays hidden until SetTimeRemaining has a text to show.
    if (m_TimeRemainingLabel)
    {
        m_TimeRemainingLabel->SetVisible(false);
    }
    // The time words live with the framework's own texts.
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app != nullptr && app->GetFrameworkStringTable())
    {
        const LStringTable& table = *app->GetFrameworkStringTable();
        table.GetString(Text(u"HOURS_SINGULAR"), m_HourText);
        table.GetString(Text(u"HOURS_PLURAL"), m_HoursText);
        table.GetString(Text(u"MINUTES_SINGULAR"), m_MinuteText);
        table.GetString(Text(u"MINUTES_PLURAL"), m_MinutesText);
        table.GetString(Text(u"SECONDS_SINGULAR"), m_SecondText);
        table.GetString(Text(u"SECONDS_PLURAL"), m_SecondsText);
        table.GetString(Text(u"REMAINING"), m_RemainingText);
    }
    SetValue(0.0);
    SetValueRange(0.0, 100.0, 0);
    return result;
}

int LProgressBar::OnCreated()
{
    SetNotFocusable(true);
    OnValueChanged();
    return 0;
}

void LProgressBar::OnValueChanged()
{
    const double value = GetValue();
    const double percent = value * 100.0;
    if (m_ActiveOverlay)
    {
        // Rounded to whole pixels: a bar 250 wide at value 0.5 gives 125.
        const double width = std::round(GetWidth() * percent / 100.0);
        // A part under one pixel is hidden rather than laid out: 300 wide at 0.001 rounds to 0.
        if (width < 1.0)
        {
            m_ActiveOverlay->SetVisible(false);
        }
        else
        {
            m_ActiveOverlay->SetVisible(true);
            LayoutPosition position;
            LayoutSize size;
            m_ActiveOverlay->GetLayout()->GetAxisLayout(0, position, size);
            size.kind = LayoutSize::kSelf;
            size.abs = width;
            m_ActiveOverlay->SetAxisLayout(0, position, size);
        }
    }
    if (m_PercentCompleteLabel)
    {
        m_PercentCompleteLabel->SetText(DoubleToString(percent, 0));
    }
    if (!m_Estimating)
    {
        return;
    }
    const double now = Now();
    // Needs progress beyond the reference value, so a repeated or falling value leaves the shown
    // time as it is.
    if (value > m_LastEstimateValue && now > m_LastEstimateTime)
    {
        // The reference point moves at most once a second and only gates the refresh.
        if (now - m_LastEstimateTime > 1.0)
        {
            m_LastEstimateTime = now;
            m_LastEstimateValue = value;
        }
        // value > start value and now > start time here, so the speed is positive.
        const double speed = (value - m_EstimateStartValue) / (now - m_EstimateStartTime);
        // From 0.2 to 0.5 in 15 seconds is a speed of 0.02, which leaves 0.5 / 0.02 = 25 seconds.
        const double remaining = std::round((1.0 - value) / speed);
        // A very slow start can give more seconds than an int holds, and converting such a double
        // is undefined in C++, hence the cap.
        SetTimeRemaining(remaining >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(remaining));
    }
    // Comes after the refresh, so that the step to 1.0 can still show 0 seconds. A further
    // estimate needs another SetTimeEstimation(true).
    if (value >= 1.0)
    {
        m_Estimating = false;
    }
}

int LProgressBar::SetTimeEstimation(bool on)
{
    // Asking again while an estimate runs keeps its start point.
    if (on == m_Estimating)
    {
        return 0;
    }
    m_Estimating = on;
    if (on)
    {
        m_EstimateStartTime = m_LastEstimateTime = Now();
        m_EstimateStartValue = m_LastEstimateValue = GetValue();
    }
    return 0;
}

int LProgressBar::SetTimeRemaining(int seconds)
{
    if (!m_TimeRemainingLabel)
    {
        return E_FAIL;
    }
    m_TimeRemainingLabel->SetVisible(true);
    const Text space(u" ");
    Text text;
    if (seconds == 0)
    {
        text = IntToString(0, 0) + space + m_SecondsText + space + m_RemainingText;
    }
    else
    {
        // 3725 seconds split into 1 hour, 2 minutes and 5 seconds.
        const int hours = seconds >= 3600 ? seconds / 3600 : 0;
        const int minutes = seconds >= 60 ? seconds % 3600 / 60 : 0;
        const int rest = seconds > 0 ? seconds % 3600 % 60 : 0;
        if (hours > 0)
        {
            text = text + IntToString(hours, 0) + space + (hours == 1 ? m_HourText : m_HoursText) + space;
            // Once hours are shown, zero minutes are named too: 3605 reads as 1 hour, 0 minutes, 5
            // seconds. Below an hour they are left out.
            if (minutes == 0)
            {
                text = text + IntToString(0, 0) + space + m_MinutesText + space;
            }
        }
        if (minutes > 0)
        {
            text = text + IntToString(minutes, 0) + space + (minutes == 1 ? m_MinuteText : m_MinutesText) + space;
        }
        text = text + IntToString(rest, 0) + space + (rest == 1 ? m_SecondText : m_SecondsText) + space +
               m_RemainingText;
    }
    m_TimeRemainingLabel->SetText(text);
    return 0;
}
} // namespace OV
