/*
 * Exercises a level meter built from skin text, which drives its named child controls: an overlay
 * sized by the level, a marker moved by the peak and a button used as the clip light. The tests
 * push levels, peaks and clip counts into the meter and read the results back from it and from
 * those children. The fixture members hold the one meter that has all these parts.
 */
#include "ovframework/Controls/LevelMeter.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/Controls/Button.h"
#include "tests/ovframework/Controls/ControlsFixture.h"

#include <gtest/gtest.h>

namespace
{
using controlstest::SkinWith;
using OV::LLevelMeter;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// Calls the button's handler directly, so no window or pointer routing takes part and the tests
// see just how the meter reacts to its button.
void Click(const RCPtr<OV::LButton>& button)
{
    button->OnLeftClick(OV::CreateMouseButtonParam(1, {1, 1}, 0, false, 0, 0));
}

// The vertical position comes from the length of the name, so h, vv and bare start at 40, 80 and
// 160; names of equal length would land on the same spot.
std::string Meter(const std::string& name, int width, int height, const std::string& parts)
{
    return "<SubControl Class=\"Framework.LevelMeter\" Name=\"" + name + "\" XSizeAbs=\"" + std::to_string(width) +
           "\" YSizeAbs=\"" + std::to_string(height) + "\" YPositionAbs=\"" + std::to_string(name.size() * 40) +
           "\">" + parts + "</SubControl>";
}

const std::string kOverlay = R"(<SubControl Class="Framework.Panel" Name="activeOverlay" XSizeAbs="5" YSizeAbs="5"/>)";
const std::string kPeaks = R"(<SubControl Class="Framework.Panel" Name="peakLo" XSizeAbs="2" YSizeAbs="20"/>
    <SubControl Class="Framework.Panel" Name="peakHi" XPositionAbs="190" XSizeAbs="2" YSizeAbs="20"/>)";
const std::string kClip = R"(<SubControl Class="Framework.Button" Name="clipButton" XPositionAbs="195" XSizeAbs="5"
    YSizeAbs="5"><Skin Name="clipSkin" LookList="buttonLooks"/></SubControl>)";

class LevelMeterTest : public controlstest::ControlsFixture
{
protected:
    // h has the full set of parts, vv is taller than wide, and bare lacks peakHi and the clip
    // button.
    void SetUp() override
    {
        ControlsFixture::SetUp();
        Load(SkinWith(Meter("h", 200, 20, kOverlay + kPeaks + kClip) + Meter("vv", 20, 100, kOverlay) +
                      Meter("bare", 200, 20, kOverlay + R"(<SubControl Class="Framework.Panel" Name="peakLo"/>)")));
        meter = Find<LLevelMeter>(u"h");
        ASSERT_TRUE(meter);
        overlay = Find<OV::LControl>(u"h/activeOverlay");
        marker = Find<OV::LControl>(u"h/peakLo");
        clip = Find<OV::LButton>(u"h/clipButton");
        ASSERT_TRUE(overlay && marker && clip);
    }
    void TearDown() override
    {
        // The references go before the base fixture tears down; as members they would otherwise
        // live until the test object is destroyed.
        meter = nullptr;
        overlay = marker = nullptr;
        clip = nullptr;
        ControlsFixture::TearDown();
    }

    RCPtr<LLevelMeter> meter;
    RCPtr<OV::LControl> overlay, marker;
    RCPtr<OV::LButton> clip;
};

TEST_F(LevelMeterTest, TheOverlayCoversTheLevelAlongTheMetersAxis)
{
    EXPECT_FALSE(meter->IsVertical());
    EXPECT_FALSE(overlay->IsVisible(false));
    EXPECT_FALSE(Find<OV::LControl>(u"h/peakHi")->IsVisible(false));
    // Widths are the level times 200 pixels, rounded: 0.0024 gives 0.48, which rounds to nothing
    // and hides the overlay, while 0.0025 gives 0.5 and shows one pixel.
    struct Row
    {
        double level;
        bool shown;
        double width;
    } rows[] = {
        {0.5, true, 100.0},
        {0.0024, false, 0.0},
        {0.0025, true, 1.0},
        // Only the meter's own value is clamped.
        {1.5, true, 300.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.level);
        ASSERT_EQ(meter->SetLevels(row.level, 0.0), 0);
        EXPECT_EQ(overlay->IsVisible(false), row.shown);
        if (row.shown)
        {
            EXPECT_EQ(overlay->GetWidth(), row.width);
        }
        EXPECT_EQ(meter->GetValue(), std::min(row.level, 1.0));
    }

    RCPtr<LLevelMeter> vertical = Find<LLevelMeter>(u"vv");
    ASSERT_TRUE(vertical);
    EXPECT_TRUE(vertical->IsVertical());
    // On the vertical meter the overlay takes what the level leaves: 100 - 0.25 * 100 = 75.
    vertical->SetLevels(0.25, 0.0);
    EXPECT_EQ(Find<OV::LControl>(u"vv/activeOverlay")->GetHeight(), 75.0);
}

TEST_F(LevelMeterTest, ThePeakMarkerTravelsTowardsPeakHiAndAValueFromOutsideShowsNoPeak)
{
    // peakLo starts at 0 and peakHi stands at 190, so a peak of 0.5 puts the marker at 95.
    meter->SetLevels(0.2, 0.5);
    EXPECT_TRUE(marker->IsVisible(false));
    EXPECT_EQ(marker->GetX(), 95.0);
    meter->SetLevels(0.2, 0.0);
    EXPECT_FALSE(marker->IsVisible(false));

    meter->SetLevels(0.2, 1.0);
    EXPECT_EQ(marker->GetX(), 190.0);
    // A plain value brings no peak with it, so the marker just shown at 190 has to disappear.
    meter->SetValue(0.7);
    EXPECT_EQ(overlay->GetWidth(), 140.0);
    EXPECT_FALSE(marker->IsVisible(false));

    // Without "peakHi" the marker is dropped and peaks are ignored.
    RCPtr<LLevelMeter> bare = Find<LLevelMeter>(u"bare");
    bare->SetLevels(0.5, 0.5);
    EXPECT_FALSE(Find<OV::LControl>(u"bare/peakLo")->IsVisible(false));
    EXPECT_EQ(bare->SetClipLatch(true), E_FAIL);
    EXPECT_FALSE(bare->IsClipLit());
    bare->SetLevelsAndClip(0.5, 0.0, 9);
    EXPECT_EQ(bare->GetClipCount(), 9);
}

TEST_F(LevelMeterTest, ClipLightFollowsTheCounterAndALatchedLightWaitsForAClick)
{
    Log().Listen(meter, u"NID_CLIPLIGHT_UNLATCHED");
    // A count higher than the last one turns the light on, and the same count again turns it off.
    meter->SetLevelsAndClip(0.1, 0.0, 2);
    EXPECT_TRUE(meter->IsClipLit());
    meter->SetLevelsAndClip(0.1, 0.0, 2);
    EXPECT_FALSE(meter->IsClipLit());
    meter->SetLevelsAndClip(0.1, 0.0, 3);
    EXPECT_TRUE(meter->IsClipLit());

    ASSERT_EQ(meter->SetClipLatch(true), 0);
    EXPECT_FALSE(meter->IsClipLit());
    meter->SetLevelsAndClip(0.1, 0.0, 4);
    // This call carries no new clip, which would put out an unlatched light; the latched one stays
    // lit until the click, and only that first click notifies.
    meter->SetLevels(0.1, 0.0);
    EXPECT_TRUE(meter->IsClipLit());
    Click(clip);
    EXPECT_FALSE(meter->IsClipLit());
    EXPECT_EQ(Log().Ids(), std::vector<std::string>{"NID_CLIPLIGHT_UNLATCHED"});
    Click(clip);
    EXPECT_EQ(Log().heard.size(), 1u);

    // Unlatched again: clicks are the button's own business.
    meter->SetLevelsAndClip(0.1, 0.0, 5);
    // Ending the latch also clears the light that count 5 turned on.
    ASSERT_EQ(meter->SetClipLatch(false), 0);
    EXPECT_FALSE(meter->IsClipLit());
    meter->SetLevelsAndClip(0.1, 0.0, 6);
    Click(clip);
    EXPECT_EQ(Log().heard.size(), 1u);
}
} // namespace
