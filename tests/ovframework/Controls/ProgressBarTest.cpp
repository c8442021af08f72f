/*
 * Drives a progress bar 300 pixels wide, built from skin markup, and reads the results back from
 * its child controls. A value between 0 and 1 is expected to resize the overlay and rewrite the
 * percent label, and while estimation is on it also updates the remaining-time label. The string
 * table with the unit words is created before the skin loads. RunForMs supplies the elapsed time,
 * so the estimates can be compared as exact texts.
 */
#include "ovframework/Controls/ProgressBar.h"

#include "ovframework/Controls/Label.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "tests/ovframework/Controls/ControlsFixture.h"

#include <gtest/gtest.h>

namespace
{
using controlstest::SkinWith;
using OV::LProgressBar;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// Holds counted references to the bar and its three children, so that a test sets values on the
// bar and checks the children directly.
class ProgressBarTest : public controlstest::ControlsFixture
{
protected:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        m_FrameworkStrings = OV::LStringTable::Create(
            {{Text(u"HOURS_SINGULAR"), Text(u"Hour")}, {Text(u"HOURS_PLURAL"), Text(u"Hours")},
             {Text(u"MINUTES_SINGULAR"), Text(u"Minute")}, {Text(u"MINUTES_PLURAL"), Text(u"Minutes")},
             {Text(u"SECONDS_SINGULAR"), Text(u"Second")}, {Text(u"SECONDS_PLURAL"), Text(u"Seconds")},
             {Text(u"REMAINING"), Text(u"Remaining")}});
        Load(SkinWith(R"(<SubControl Class="Framework.ProgressBar" Name="bar" XSizeAbs="300" YSizeAbs="20">
            <SubControl Class="Framework.Panel" Name="activeOverlay" XSizeAbs="10" YSizeAbs="20"/>
            <SubControl Class="Framework.Label" Name="percentCompleteLabel" XSizeAbs="40" YSizeAbs="20"/>
            <SubControl Class="Framework.Label" Name="timeRemainingLabel" XSizeAbs="200" YSizeAbs="20"/>
            </SubControl>)"));
        bar = Find<LProgressBar>(u"bar");
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // dereferences a null bar.
        ASSERT_TRUE(bar);
        overlay = Find<OV::LControl>(u"bar/activeOverlay");
        percent = Find<OV::LControl>(u"bar/percentCompleteLabel");
        time = Find<OV::LControl>(u"bar/timeRemainingLabel");
    }
    void TearDown() override
    {
        // The references go before the base TearDown runs, so the test itself keeps no control
        // alive while the fixture is taken down.
        bar = nullptr;
        overlay = percent = time = nullptr;
        ControlsFixture::TearDown();
    }
    static std::u16string Str(const Text& text) { return text.GetString(); }

    RCPtr<LProgressBar> bar;
    RCPtr<OV::LControl> overlay, percent, time;
};

TEST_F(ProgressBarTest, OverlayWidthAndPercentFollowTheValue)
{
    EXPECT_FALSE(overlay->IsVisible(false));
    EXPECT_FALSE(time->IsVisible(false));
    // Values are set as 0 to 1 but shown on a scale up to 100, so 0.5 reads as "50".
    EXPECT_EQ(bar->GetValueMaximum(), 100.0);
    // The width is the value times 300 pixels, rounded: 0.333 gives 99.9 and so 100, while the
    // label shows 33.
    struct Row
    {
        double value;
        bool shown;
        double width;
        const char16_t* percentText;
    } rows[] = {
        {0.5, true, 150.0, u"50"},
        // 0.3 pixels round to nothing.
        {0.001, false, 0.0, u"0"},
        {0.333, true, 100.0, u"33"},
        {1.0, true, 300.0, u"100"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.value);
        bar->SetValue(row.value);
        EXPECT_EQ(overlay->IsVisible(false), row.shown);
        if (row.shown)
        {
            EXPECT_EQ(overlay->GetWidth(), row.width);
        }
        EXPECT_EQ(Str(percent->GetText()), row.percentText);
    }
}

TEST_F(ProgressBarTest, EstimateExtrapolatesTheAverageSpeedAndStopsAtTheEnd)
{
    ASSERT_EQ(bar->SetTimeEstimation(true), 0);
    RunForMs(10000);
    // A quarter in 10 s is 0.025 per second, so the other 0.75 needs 30 s more.
    bar->SetValue(0.25);
    EXPECT_TRUE(time->IsVisible(false));
    EXPECT_EQ(Str(time->GetText()), u"30 Seconds Remaining");

    // Every step forward refreshes the text, also within a second of the last reference point.
    RunForMs(800);
    // The average runs from the start: 0.3 in 10.8 s leaves 0.7 * 10.8 / 0.3 = 25.2 s, shown as
    // 25.
    bar->SetValue(0.3);
    EXPECT_EQ(Str(time->GetText()), u"25 Seconds Remaining");
    // That step did not move the reference point (0.25 at 10 s): a value short of it waits.
    RunForMs(5000);
    bar->SetValue(0.2);
    EXPECT_EQ(Str(time->GetText()), u"25 Seconds Remaining");
    // No progress: nothing to extrapolate from.
    bar->SetValue(0.2);
    EXPECT_EQ(Str(time->GetText()), u"25 Seconds Remaining");

    RunForMs(10000);
    bar->SetValue(1.0);
    EXPECT_FALSE(bar->IsEstimating());
    EXPECT_EQ(Str(time->GetText()), u"0 Seconds Remaining");
    RunForMs(5000);
    // Reaching 1.0 ended the estimation, and a step back to 0.5 does not start it again.
    bar->SetValue(0.5);
    EXPECT_FALSE(bar->IsEstimating());
    EXPECT_EQ(Str(time->GetText()), u"0 Seconds Remaining");
}

TEST_F(ProgressBarTest, TimeRemainingInWords)
{
    // Units above the largest nonzero one are left out, but zeros below it are written: 61 has no
    // hours, 3600 keeps its minutes and seconds. Only a count of 1 takes the singular, and
    // negative times count as 0.
    struct Row
    {
        int seconds;
        const char16_t* text;
    } rows[] = {
        {3725, u"1 Hour 2 Minutes 5 Seconds Remaining"},
        {3600, u"1 Hour 0 Minutes 0 Seconds Remaining"},
        {7260, u"2 Hours 1 Minute 0 Seconds Remaining"},
        {61, u"1 Minute 1 Second Remaining"},
        {7, u"7 Seconds Remaining"},
        {0, u"0 Seconds Remaining"},
        {-5, u"0 Seconds Remaining"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.seconds);
        ASSERT_EQ(bar->SetTimeRemaining(row.seconds), 0);
        EXPECT_EQ(Str(time->GetText()), row.text);
    }
}
} // namespace
