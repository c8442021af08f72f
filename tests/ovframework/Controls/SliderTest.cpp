#include "ovframework/Controls/Slider.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/ObjectBase/Holder.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
using controlstest::WindowSkinWith;
using OV::LSlider;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

std::string Marker(const char* name, const char* type, int x, int y)
{
    return std::string("<SubControl Class=\"") + type + "\" Name=\"" + name + "\" XPositionAbs=\"" +
           std::to_string(x) + "\" YPositionAbs=\"" + std::to_string(y) +
           "\" XSizeAbs=\"20\" YSizeAbs=\"20\"><Skin Name=\"" + name +
           "Skin\" LookList=\"buttonLooks\"/></SubControl>";
}

// A slider at (x, y) of width x height whose thumb travels from (startX, startY) to (endX, endY).
std::string Slider(const char* name, int x, int y, int width, int height, const std::string& markers)
{
    return std::string("<SubControl Class=\"Framework.Slider\" Name=\"") + name + "\" XPositionAbs=\"" +
           std::to_string(x) + "\" YPositionAbs=\"" + std::to_string(y) + "\" XSizeAbs=\"" +
           std::to_string(width) + "\" YSizeAbs=\"" + std::to_string(height) +
           "\"><Skin Name=\"sliderSkin\" LookList=\"oneLook\"/>" + markers + "</SubControl>";
}

std::string Track(int startX, int startY, int endX, int endY)
{
    return Marker("thumbStart", "Framework.Button", startX, startY) +
           Marker("thumbEnd", "Framework.Button", endX, endY);
}

// "h" runs 200 pixels to the right along y 10, "s" diagonally, "v" 100 pixels down, "dot" not at
// all; "bare" has no markers and "labelled" a start marker that is no button.
class SliderTest : public controlstest::WindowInputFixture
{
protected:
    void SetUp() override
    {
        controlstest::WindowInputFixture::SetUp();
        Load(WindowSkinWith(Slider("h", 0, 0, 240, 40, Track(0, 10, 200, 10)) +
                            Slider("s", 0, 50, 150, 150, Track(0, 0, 100, 100)) +
                            Slider("v", 300, 0, 40, 200, Track(10, 0, 10, 100)) +
                            Slider("bare", 300, 250, 40, 40, "") +
                            Slider("dot", 250, 250, 40, 40, Track(10, 10, 10, 10)) +
                            Slider("labelled", 350, 250, 40, 40,
                                   Marker("thumbStart", "Framework.Label", 0, 0) +
                                       Marker("thumbEnd", "Framework.Label", 10, 0))));
        m_H = Find<LSlider>(u"h");
        ASSERT_TRUE(m_H);
        ASSERT_TRUE(m_H->GetThumb());
        for (const char16_t* id : {u"NID_VALUE_CHANGE", u"NID_VALUE_CHANGE_CAPTURE",
                                   u"NID_VALUE_CHANGE_KEY_DOWN", u"NID_VALUE_CHANGE_KEY_UP"})
        {
            Log().Listen(RCPtr<OV::LControl>(m_H), id);
        }
        m_Captures.clear();
    }
    void TearDown() override
    {
        m_H = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    static std::pair<double, double> ThumbAt(const LSlider& slider)
    {
        return {slider.GetThumb()->GetX(), slider.GetThumb()->GetY()};
    }
    std::vector<std::string> TakeIds()
    {
        std::vector<std::string> ids = Log().Ids();
        Log().heard.clear();
        Log().values.clear();
        return ids;
    }

    RCPtr<LSlider> m_H;
    std::vector<bool> m_Captures;
};

TEST_F(SliderTest, ThumbSitsOnTheTrackAtTheValueOrItsSquareRoot)
{
    struct Row
    {
        const char16_t* slider;
        bool squareLaw;
        double value;
        std::pair<double, double> thumb;
    } rows[] = {
        {u"h", false, 0.0, {0, 10}},   {u"h", false, 0.5, {100, 10}},  {u"h", false, 1.0, {200, 10}},
        {u"h", true, 0.25, {100, 10}}, {u"h", true, 0.01, {20, 10}},   {u"s", false, 0.5, {50, 50}},
        {u"s", true, 0.25, {50, 50}},  {u"v", false, 0.333, {10, 33}}, {u"v", false, 1.0, {10, 100}},
    };
    for (const Row& row : rows)
    {
        RCPtr<LSlider> slider = Find<LSlider>(row.slider);
        SCOPED_TRACE(std::string(Text(row.slider).ToUTF8().GetString()) + " " + std::to_string(row.value));
        slider->SetSquareLaw(row.squareLaw);
        slider->SetValue(row.value);
        EXPECT_EQ(ThumbAt(*slider), row.thumb);
        // Reading the thumb back gives the value it was placed for, under either law.
        EXPECT_NEAR(slider->ValueFromPoint(row.thumb.first, row.thumb.second), row.value, 0.006);
    }
    EXPECT_EQ(m_H->SetSquareLaw(true), 1);
    EXPECT_EQ(m_H->SetSquareLaw(false), 0);
    EXPECT_EQ(m_H->GetValueMaximum(), 127.0);
    // The markers are hidden; the thumb copies the start marker's size and is shown.
    EXPECT_FALSE(Find<OV::LControl>(u"h/thumbStart")->IsVisible(false));
    EXPECT_FALSE(Find<OV::LControl>(u"h/thumbEnd")->IsVisible(false));
    EXPECT_TRUE(m_H->GetThumb()->IsVisible(true));
    EXPECT_EQ(m_H->GetThumb()->GetWidth(), 20);
    EXPECT_EQ(m_H->GetCentreOffset(), (OV::PointT<int>{10, 10}));
    // Without markers, or with a start marker that is no button, there is no thumb to place.
    for (const char16_t* name : {u"bare", u"labelled"})
    {
        RCPtr<LSlider> slider = Find<LSlider>(name);
        ASSERT_TRUE(slider);
        EXPECT_FALSE(slider->GetThumb());
        EXPECT_DOUBLE_EQ(slider->SetValue(0.5), 0.5);
    }
}

TEST_F(SliderTest, DraggingTheThumbFollowsThePointerAlongTheTrack)
{
    struct Row
    {
        const char16_t* slider;
        bool squareLaw;
        POINT from, to; // window coordinates; the thumb is grabbed at its centre
        double value;
        std::pair<double, double> thumb;
    } rows[] = {
        {u"h", true, {10, 20}, {110, 20}, 0.25, {100, 10}},
        {u"h", false, {10, 20}, {110, 90}, 0.5, {100, 10}},
        {u"h", false, {10, 20}, {400, 20}, 1.0, {200, 10}},
        // Across the diagonal: the thumb goes to the foot of the perpendicular.
        {u"s", false, {10, 60}, {70, 90}, 0.45, {45, 45}},
        {u"v", false, {320, 10}, {390, 60}, 0.5, {10, 50}},
    };
    for (const Row& row : rows)
    {
        RCPtr<LSlider> slider = Find<LSlider>(row.slider);
        SCOPED_TRACE(std::string(Text(row.slider).ToUTF8().GetString()) + " " + std::to_string(row.to.x));
        slider->SetSquareLaw(row.squareLaw);
        slider->SetValue(0.0);
        Drag(row.from.x, row.from.y, row.to.x, row.to.y);
        EXPECT_FALSE(slider->IsDragging());
        EXPECT_NEAR(slider->GetValue(), row.value, 1e-9);
        EXPECT_EQ(ThumbAt(*slider), row.thumb);
    }
}

TEST_F(SliderTest, ADragReportsItsCaptureAndHoldsOutsideValuesUntilItEnds)
{
    struct Row
    {
        bool applyPending;
        bool notifyAtEnd;
        double outside; // set while dragging; -1 none
        double after;
        std::vector<std::string> ids;
    } rows[] = {
        {true,
         false,
         0.75,
         0.75,
         {"NID_VALUE_CHANGE_CAPTURE", "NID_VALUE_CHANGE", "NID_VALUE_CHANGE", "NID_VALUE_CHANGE_CAPTURE"}},
        {true, false, 1.5, 0.5, {"NID_VALUE_CHANGE_CAPTURE", "NID_VALUE_CHANGE", "NID_VALUE_CHANGE_CAPTURE"}},
        {false,
         false,
         0.75,
         0.5,
         {"NID_VALUE_CHANGE_CAPTURE", "NID_VALUE_CHANGE", "NID_VALUE_CHANGE_CAPTURE"}},
        {true,
         true,
         -1,
         0.5,
         {"NID_VALUE_CHANGE_CAPTURE", "NID_VALUE_CHANGE", "NID_VALUE_CHANGE_CAPTURE", "NID_VALUE_CHANGE"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.outside) + (row.notifyAtEnd ? " notify" : ""));
        m_H->SetValue(0.0);
        m_H->SetApplyPendingValue(row.applyPending);
        m_H->SetNotifyAtCaptureEnd(row.notifyAtEnd);
        TakeIds();
        Press(10, 20);
        MoveTo(110, 20);
        EXPECT_TRUE(m_H->IsDragging());
        if (row.outside >= 0)
        {
            EXPECT_DOUBLE_EQ(m_H->SetValue(row.outside), 0.5);
            EXPECT_EQ(ThumbAt(*m_H).first, 100);
        }
        Release();
        EXPECT_DOUBLE_EQ(m_H->GetValue(), row.after);
        EXPECT_EQ(TakeIds(), row.ids);
    }
}

TEST_F(SliderTest, TrackClicksStepTowardsThePointerButNeverPastIt)
{
    struct Row
    {
        double from;
        LONG x; // window x of the click, y 20; the thumb's centre lies 10 pixels right of its position
        double to;
    } rows[] = {
        {0.5, 230, 0.6},  // far beyond: one step
        {0.5, 120, 0.55}, // 0.05 beyond the thumb: onto the click
        {0.5, 5, 0.4},    // far before: one step back
        {0.5, 95, 0.425}, // just before the thumb: onto the click
        {1.0, 235, 1.0},  // past the end at the top
        {0.05, 5, 0.0},   // behind the start: the bottom, not the distance back
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.x);
        m_H->SetValue(row.from);
        Click(row.x, 20);
        EXPECT_NEAR(m_H->GetValue(), row.to, 1e-9);
    }

    // An owner's track step: one press far beyond moves by that step alone.
    m_H->SetTrackStep(1.0 / 127.0);
    m_H->SetValue(0.5);
    Click(230, 20);
    EXPECT_NEAR(m_H->GetValue(), 0.5 + 1.0 / 127.0, 1e-9);

    // A track of no length has no values to give: a click beside it goes to the bottom, not a
    // step towards a value infinitely far.
    RCPtr<LSlider> dot = Find<LSlider>(u"dot");
    ASSERT_TRUE(dot->GetThumb());
    EXPECT_EQ(dot->ValueFromPoint(10, 10), 0.0);
    dot->SetValue(0.5);
    Click(285, 285); // beside the thumb, which covers 260 .. 280
    EXPECT_EQ(dot->GetValue(), 0.0);
}

TEST_F(SliderTest, APointsValueIsItsDistanceFromTheStartOverTheTracksLengthOnEitherSide)
{
    struct Row
    {
        const char16_t* slider;
        bool squareLaw;
        double x;
        double y;
        double value;
    } rows[] = {
        {u"h", false, 50, 10, 0.25},  {u"h", false, -50, 10, 0.25},  {u"h", true, -100, 10, 0.25},
        {u"h", false, 300, 10, 1.5},  {u"v", false, 10, -20, 0.2},   {u"v", true, 10, -50, 0.25},
        {u"s", false, -30, -40, 0.5 / std::sqrt(2.0)}, {u"dot", false, 0, 0, 0.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(Text(row.slider).ToUTF8().GetString()) + " " + std::to_string(row.x) + "," +
                     std::to_string(row.y));
        RCPtr<LSlider> slider = Find<LSlider>(row.slider);
        slider->SetSquareLaw(row.squareLaw);
        EXPECT_NEAR(slider->ValueFromPoint(row.x, row.y), row.value, 1e-12);
    }
}

TEST_F(SliderTest, HoldingOnTheTrackRepeatsStepsWhileThePointerStaysOver)
{
    m_H->SetValue(0.0);
    StartClock();
    TakeIds();
    Press(230, 20);
    EXPECT_TRUE(m_H->IsTrackRepeating());
    IdleEvery(100, 5);
    // Leaving the slider pauses the repeat.
    MoveTo(230, 100);
    IdleEvery(100, 3);
    MoveTo(230, 20);
    Release();
    EXPECT_FALSE(m_H->IsTrackRepeating());
    EXPECT_EQ(m_H->GetIdleUseCount(), 0);
    std::vector<LONGLONG> times;
    for (const controlstest::Heard& heard : Log().heard)
    {
        times.push_back(heard.atMs);
    }
    // Steps 0.3, 0.4 and 0.5 s after the press; back over the slider the time spent outside has
    // made the next step due at once, and the release clicks one more.
    EXPECT_EQ(times, (std::vector<LONGLONG>{300, 400, 500, 800, 800}));
    EXPECT_NEAR(m_H->GetValue(), 0.5, 1e-9);
}

TEST_F(SliderTest, ArrowKeysStepTheScaledValueAndReportTheirHold)
{
    Click(10, 20); // focuses the thumb
    ASSERT_TRUE(m_H->GetThumb()->HasFocus());
    EXPECT_EQ(m_H->GetVisibleLookIndex(), 1);
    TakeIds();
    for (int i = 0; i < 3; ++i)
    {
        KeyDown(VK_UP);
    }
    KeyUp(VK_UP);
    EXPECT_EQ(TakeIds(),
              (std::vector<std::string>{"NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE", "NID_VALUE_CHANGE",
                                        "NID_VALUE_CHANGE", "NID_VALUE_CHANGE_KEY_UP"}));
    EXPECT_DOUBLE_EQ(m_H->ValueFromNormalized(m_H->GetValue()), 3.0);
    Keys({VK_LEFT});
    Keys({VK_DOWN});
    EXPECT_DOUBLE_EQ(m_H->ValueFromNormalized(m_H->GetValue()), 1.0);
    // With a modifier held the key is not the slider's.
    Keys({VK_CONTROL, VK_RIGHT});
    EXPECT_DOUBLE_EQ(m_H->ValueFromNormalized(m_H->GetValue()), 1.0);
    // At the top Up changes nothing, though the hold is still reported.
    m_H->SetValue(1.0);
    TakeIds();
    Keys({VK_UP});
    EXPECT_EQ(TakeIds(), (std::vector<std::string>{"NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE_KEY_UP"}));
    EXPECT_DOUBLE_EQ(m_H->GetValue(), 1.0);

    // Losing the focus with an arrow down ends the hold.
    KeyDown(VK_RIGHT);
    TakeIds();
    Click(320, 20);
    EXPECT_EQ(TakeIds(), (std::vector<std::string>{"NID_VALUE_CHANGE_KEY_UP"}));
    EXPECT_FALSE(m_H->IsArrowKeyDown());
    EXPECT_EQ(m_H->GetVisibleLookIndex(), 0);
    m_H->SetEnabled(false);
    EXPECT_EQ(m_H->GetVisibleLookIndex(), 2);
}

TEST_F(SliderTest, EachWheelNotchStepsTheScaledValueByOne)
{
    m_H->SetValue(m_H->NormalizedFromValue(10));
    MoveTo(150, 20);
    sim::Input::Wheel(120);
    Pump();
    EXPECT_DOUBLE_EQ(m_H->ValueFromNormalized(m_H->GetValue()), 11.0);
    sim::Input::Wheel(-120);
    sim::Input::Wheel(-120);
    Pump();
    EXPECT_DOUBLE_EQ(m_H->ValueFromNormalized(m_H->GetValue()), 9.0);
    sim::Input::HorizontalWheel(120);
    Pump();
    EXPECT_DOUBLE_EQ(m_H->ValueFromNormalized(m_H->GetValue()), 10.0);
    // Over the thumb the wheel still reaches the slider.
    MoveTo(m_H->GetThumb()->GetX() + 5, 20);
    sim::Input::HorizontalWheel(-120);
    Pump();
    EXPECT_DOUBLE_EQ(m_H->ValueFromNormalized(m_H->GetValue()), 9.0);
}
} // namespace
