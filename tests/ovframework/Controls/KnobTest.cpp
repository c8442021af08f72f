#include "ovframework/Controls/Knob.h"

#include "tests/ovframework/Controls/WindowFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using OV::LKnob;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// A look list of frames plain looks, then a gap and the focus overlay look.
std::string FrameLooks(const std::string& name, int frames)
{
    std::string looks;
    for (int i = 0; i < frames; ++i)
    {
        looks += "<Look Name=\"plain\" Index=\"" + std::to_string(i) + "\"/>";
    }
    return "<LookList Name=\"" + name + "\" NumLooks=\"" + std::to_string(frames + 2) + "\">" + looks +
           "<Look Name=\"plain\" Index=\"" + std::to_string(frames + 1) + "\"/></LookList>";
}

std::string Knob(const std::string& name, int x, const std::string& looks, const std::string& params = {})
{
    return "<SubControl Class=\"Framework.Knob\" Name=\"" + name + "\" XPositionAbs=\"" + std::to_string(x) +
           R"(" YPositionAbs="100" XSizeAbs="40" YSizeAbs="40">)" +
           (looks.empty() ? std::string() : "<Skin Name=\"" + name + "Skin\" LookList=\"" + looks + "\"/>") +
           (params.empty() ? std::string() : "<CreateParamList>" + params + "</CreateParamList>") + "</SubControl>";
}

std::string Param(const std::string& id, const std::string& value)
{
    return "<CreateParam ID=\"" + id + "\">" + value + "</CreateParam>";
}

// The fixture skin with the frame look lists added and a top control the pointer can reach.
std::string KnobSkin(const std::string& controls)
{
    std::string skin = controlstest::SkinWith(controls, true);
    const std::string anchor = "</LookLists>";
    skin.insert(skin.find(anchor), FrameLooks("frames64", 64) + FrameLooks("frames100", 100));
    return skin;
}

class KnobTest : public controlstest::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        Show(KnobSkin(
            Knob("linear", 10, "frames64", Param("FINE_ADJUST_MULTIPLIER", "0.5")) +
            Knob("hundred", 60, "frames100") +
            Knob("ranged", 110, "frames64", Param("LINEAR_GESTURE_FULL_RANGE", "200")) +
            Knob("bare", 160, "") + Knob("tiny", 260, "frames64", Param("LINEAR_GESTURE_FULL_RANGE", "1")) +
            Knob("minute", 310, "frames64", Param("FINE_ADJUST_MULTIPLIER", "1e-307")) +
            Knob("radial", 210, "frames64",
                 Param("RADIAL_GESTURE_START_ANGLE", "225") + Param("RADIAL_GESTURE_END_ANGLE", "-225"))));
    }
    RCPtr<LKnob> Get(const char16_t* name)
    {
        RCPtr<LKnob> knob = Find<LKnob>(name);
        EXPECT_TRUE(knob);
        return knob;
    }
    // The scaled value (0..127).
    static double Scaled(const RCPtr<LKnob>& knob) { return knob->ValueFromNormalized(knob->GetValue()); }
};

TEST_F(KnobTest, FramesRangeAndGestureDefaultsComeFromTheSkin)
{
    struct Row
    {
        const char16_t* name;
        int frames;
        int fullRange;
        bool radial;
        double fine;
    } rows[] = {
        {u"linear", 64, 128, false, 0.5},
        {u"hundred", 100, 100, false, 0.25},
        {u"ranged", 64, 200, false, 0.25},
        // No frames: a plain default range and no frame to select.
        {u"bare", 0, 128, false, 0.25},
        {u"radial", 64, 0, true, 0.25},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Text(row.name).ToUTF8().GetString());
        RCPtr<LKnob> knob = Get(row.name);
        EXPECT_EQ(knob->GetFrameCount(), row.frames);
        EXPECT_EQ(knob->GetLinearFullRange(), row.fullRange);
        EXPECT_EQ(knob->IsRadial(), row.radial);
        EXPECT_EQ(knob->GetFineMultiplier(), row.fine);
        EXPECT_EQ(knob->GetValueMaximum(), 127.0);
    }
    RCPtr<LKnob> radial = Get(u"radial");
    // -225 degrees normalised.
    EXPECT_EQ(radial->GetEndAngle(), 135.0);
    EXPECT_EQ(radial->GetCentre().x, 20);

    RCPtr<LKnob> knob = Get(u"linear");
    knob->SetValue(1.0);
    EXPECT_EQ(knob->GetVisibleLookIndex(), 63);
    knob->SetValue(0.0);
    EXPECT_EQ(knob->GetVisibleLookIndex(), 0);
    knob->SetValue(knob->NormalizedFromValue(64.0));
    EXPECT_EQ(knob->GetVisibleLookIndex(), 32);
    Get(u"bare")->SetValue(0.5);
    EXPECT_EQ(Get(u"bare")->GetValue(), 0.5);
}

TEST_F(KnobTest, LinearDragStepsByPixelAndCtrlHalvesTheSpeedWithTwiceTheSteps)
{
    RCPtr<LKnob> knob = Get(u"linear");
    Log().Listen(knob, u"NID_VALUE_CHANGE_CAPTURE");
    Press(30, 120);
    MoveTo(40, 120);
    EXPECT_DOUBLE_EQ(Scaled(knob), 10.0);
    // Up increases as right does.
    MoveTo(40, 115);
    EXPECT_DOUBLE_EQ(Scaled(knob), 15.0);
    sim::Input::KeyDown(VK_CONTROL);
    MoveTo(50, 115);
    sim::Input::KeyUp(VK_CONTROL);
    EXPECT_DOUBLE_EQ(knob->GetValue(), std::round(255.0 * 20.0 / 127.0) / 255.0);
    MoveTo(400, 115);
    EXPECT_EQ(knob->GetValue(), 1.0);
    Release();
    EXPECT_EQ(Log().Ids(), (std::vector<std::string>{"NID_VALUE_CHANGE_CAPTURE", "NID_VALUE_CHANGE_CAPTURE"}));

    // A one-pixel range still has one step: no division by zero.
    RCPtr<LKnob> tiny = Get(u"tiny");
    Press(280, 120);
    MoveTo(281, 120);
    EXPECT_EQ(tiny->GetValue(), 1.0);
    sim::Input::KeyDown(VK_CONTROL);
    MoveTo(270, 120);
    sim::Input::KeyUp(VK_CONTROL);
    EXPECT_EQ(tiny->GetValue(), 0.0);
    Release();
}

// Fine steps of so small a multiplier are more than a double counts: the step the drag rounds to
// is not a number, and the knob keeps its value rather than take it.
TEST_F(KnobTest, FineDragWithAVanishingMultiplierKeepsTheValue)
{
    RCPtr<LKnob> knob = Get(u"minute");
    knob->SetValue(0.5);
    Press(330, 120);
    sim::Input::KeyDown(VK_CONTROL);
    MoveTo(340, 120);
    sim::Input::KeyUp(VK_CONTROL);
    Release();
    EXPECT_EQ(knob->GetValue(), 0.5);
    EXPECT_EQ(knob->GetVisibleLookIndex(), 32);
}

TEST_F(KnobTest, AValueSetDuringADragWaitsForItsEndAndOnlyInsideTheRange)
{
    RCPtr<LKnob> knob = Get(u"linear");
    struct Row
    {
        double set;
        double afterRelease;
    } rows[] = {{0.5, 0.5}, {2.0, 10.0 / 127.0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.set);
        knob->SetValue(0.0);
        Press(30, 120);
        MoveTo(40, 120);
        EXPECT_EQ(knob->SetValue(row.set), 10.0 / 127.0);
        EXPECT_EQ(knob->GetValue(), 10.0 / 127.0);
        Release();
        EXPECT_DOUBLE_EQ(knob->GetValue(), row.afterRelease);
    }
}

TEST_F(KnobTest, RadialDragFollowsTheAngleAndTheDeadZoneSnapsToTheNearerEnd)
{
    RCPtr<LKnob> knob = Get(u"radial");
    // A 270-degree arc from 225 through the top to 135; the centre is at (230, 120).
    Press(230, 120);
    struct Row
    {
        const char* where;
        LONG x, y;
        double value;
    } rows[] = {
        {"straight up", 230, 100, 0.5},
        {"right", 250, 120, 0.75 + 0.25 / 3.0},
        {"straight down", 230, 140, 1.0},
        {"just past the bottom towards the end", 233, 140, 1.0},
        {"just past the bottom towards the start", 223, 139, 0.0},
        {"left", 210, 120, 1.0 / 6.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.where);
        MoveTo(row.x, row.y);
        EXPECT_NEAR(knob->GetValue(), row.value, 1e-12);
    }
    Release();
}

TEST_F(KnobTest, ArrowKeysAndTheWheelStepOnePosition)
{
    RCPtr<LKnob> knob = Get(u"linear");
    Click(30, 120);
    ASSERT_TRUE(knob->HasFocus());
    knob->SetValue(knob->NormalizedFromValue(60.0));
    Log().Listen(knob, u"NID_VALUE_CHANGE_KEY_DOWN");
    Log().Listen(knob, u"NID_VALUE_CHANGE_KEY_UP");
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        sim::Input::KeyDown(VK_RIGHT);
    }
    sim::PumpUntilIdle();
    EXPECT_DOUBLE_EQ(Scaled(knob), 63.0);
    sim::Input::KeyUp(VK_RIGHT);
    sim::PumpUntilIdle();
    EXPECT_EQ(Log().Ids(), (std::vector<std::string>{"NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE_KEY_UP"}));
    Key(VK_DOWN);
    Key(VK_LEFT);
    EXPECT_DOUBLE_EQ(Scaled(knob), 61.0);

    // Focus lost with an arrow still held ends the key gesture.
    Log().heard.clear();
    sim::Input::KeyDown(VK_UP);
    sim::PumpUntilIdle();
    Click(80, 120);
    ASSERT_FALSE(knob->HasFocus());
    EXPECT_EQ(Log().Ids(), (std::vector<std::string>{"NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE_KEY_UP"}));
    sim::Input::KeyUp(VK_UP);
    sim::PumpUntilIdle();
    EXPECT_DOUBLE_EQ(Scaled(knob), 62.0);
    Click(30, 120);

    MoveTo(30, 120);
    sim::Input::Wheel(120);
    sim::PumpUntilIdle();
    EXPECT_DOUBLE_EQ(Scaled(knob), 63.0);
    sim::Input::Wheel(-120);
    sim::Input::Wheel(-120);
    sim::PumpUntilIdle();
    EXPECT_DOUBLE_EQ(Scaled(knob), 61.0);
}

// Knobs built from skins without a window: a creation parameter per knob.
class KnobSkinValues : public controlstest::ControlsFixture
{
protected:
    struct Row
    {
        const char* params;
        bool radial;
        double start;
        double end;
        double fine;
        double value;
    };
    // One knob per row, named k0, k1, ...
    void Build(const std::vector<Row>& rows)
    {
        std::string knobs;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            knobs += Knob("k" + std::to_string(i), 0, "frames64", rows[i].params);
        }
        Load(KnobSkin(knobs));
    }
    void Check(const std::vector<Row>& rows)
    {
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const Row& row = rows[i];
            SCOPED_TRACE(row.params);
            RCPtr<LKnob> knob = Find<LKnob>(Text(("k" + std::to_string(i)).c_str()).GetString());
            ASSERT_TRUE(knob);
            ASSERT_EQ(knob->IsRadial(), row.radial);
            ASSERT_EQ(knob->GetStartAngle(), row.start);
            ASSERT_EQ(knob->GetEndAngle(), row.end);
            ASSERT_EQ(knob->GetFineMultiplier(), row.fine);
            ASSERT_EQ(knob->GetValue(), row.value);
            ASSERT_EQ(knob->GetVisibleLookIndex(), static_cast<int>(std::round(63 * row.value)));
        }
    }
};

// Infinities, NaN and numbers past the double range read from a skin's text count as absent,
// like layout decimals; a finite value is clamped into the range.
TEST_F(KnobSkinValues, DecimalsThatAreNotFiniteCountAsAbsent)
{
    const std::vector<Row> rows = {
        {"<CreateParam ID=\"INITIAL_VALUE\">nan</CreateParam>", false, 0, 0, 0.25, 0},
        {"<CreateParam ID=\"INITIAL_VALUE\">inf</CreateParam>", false, 0, 0, 0.25, 0},
        {"<CreateParam ID=\"INITIAL_VALUE\">-1e999</CreateParam>", false, 0, 0, 0.25, 0},
        {"<CreateParam ID=\"INITIAL_VALUE\">0.75</CreateParam>", false, 0, 0, 0.25, 0.75},
        {"<CreateParam ID=\"INITIAL_VALUE\">1e300</CreateParam>", false, 0, 0, 0.25, 1},
        {"<CreateParam ID=\"FINE_ADJUST_MULTIPLIER\">NaN</CreateParam>", false, 0, 0, 0.25, 0},
        {"<CreateParam ID=\"FINE_ADJUST_MULTIPLIER\">-infinity</CreateParam>", false, 0, 0, 0.25, 0},
        {"<CreateParam ID=\"RADIAL_GESTURE_START_ANGLE\">nan</CreateParam>", false, 0, 0, 0.25, 0},
        {"<CreateParam ID=\"RADIAL_GESTURE_START_ANGLE\">nan</CreateParam>"
         "<CreateParam ID=\"RADIAL_GESTURE_END_ANGLE\">90</CreateParam>",
         true, 0, 90, 0.25, 0},
    };
    Build(rows);
    Check(rows);
}

// Angles reduce into [0, 360) in one step whatever their size; an infinite one is none.
TEST_F(KnobSkinValues, AnglesOfAnySizeNormaliseInOneStep)
{
    // An angle that is not a number must not be taken for one: the rows below would never finish
    // building on code that reduces such angles 360 degrees at a time.
    const std::vector<Row> guard = {
        {"<CreateParam ID=\"RADIAL_GESTURE_END_ANGLE\">nan</CreateParam>", false, 0, 0, 0.25, 0}};
    Build(guard);
    ASSERT_NO_FATAL_FAILURE(Check(guard));

    const auto angles = [](const char* start, const char* end) {
        return std::string("<CreateParam ID=\"RADIAL_GESTURE_START_ANGLE\">") + start +
               "</CreateParam><CreateParam ID=\"RADIAL_GESTURE_END_ANGLE\">" + end + "</CreateParam>";
    };
    const std::string texts[] = {angles("inf", "-inf"),    angles("1e999", "90"),
                                 angles("1e17", "-1e17"),  angles("7200045", "-225"),
                                 angles("-1e-300", "360"), angles("1.7e308", "-1.7e308")};
    const std::vector<Row> rows = {
        {texts[0].c_str(), false, 0, 0, 0.25, 0},
        {texts[1].c_str(), true, 0, 90, 0.25, 0},
        // 10^17 is 280 past a whole number of turns.
        {texts[2].c_str(), true, 280, 80, 0.25, 0},
        {texts[3].c_str(), true, 45, 135, 0.25, 0},
        // A tiny negative angle is a whole turn after rounding: 0, never 360.
        {texts[4].c_str(), true, 0, 0, 0.25, 0},
        // Near the double limit, where 360 is far below the rounding of the angle.
        {texts[5].c_str(), true, 152, 208, 0.25, 0},
    };
    Build(rows);
    Check(rows);
}
} // namespace
