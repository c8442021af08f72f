/*
 * Checks that the two bound panels of a centered slider stay at the middle of its thumb, that they
 * let presses through to the slider, and that a slider without a thumb fails with a fixed message.
 * The fixture loads one slider in a window and keeps a reference to it. The tests set a value and
 * read positions back from the layout, where x = value * 188 for the thumb's left edge and 6 more
 * for its centre.
 */
#include "ovframework/Controls/CenteredSlider.h"

#include "ovframework/Controls/Button.h"
#include "tests/ovframework/Controls/WindowFixture.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using OV::LCenteredSlider;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// A 12 x 20 button; the fixture places one at each end of the thumb's travel, 0 and 200 - 12 =
// 188.
std::string Marker(const char* name, int x)
{
    return std::string("<SubControl Class=\"Framework.Button\" Name=\"") + name + "\" XPositionAbs=\"" +
           std::to_string(x) + "\" XSizeAbs=\"12\" YSizeAbs=\"20\"><Skin Name=\"" + name +
           "Skin\" LookList=\"buttonLooks\"/></SubControl>";
}

// A 200-pixel horizontal track at (10, 100) whose 12-pixel thumb travels from x 0 to x 188,
// with a bound panel on either side of the thumb's centre, the low one holding a "fill".
class CenteredSliderTest : public controlstest::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        Show(controlstest::SkinWith(
            R"(<SubControl Class="Framework.CenteredSlider" Name="slider" XPositionAbs="10" YPositionAbs="100"
                XSizeAbs="200" YSizeAbs="20"><Skin Name="sliderSkin" LookList="oneLook"/>
              <SubControl Class="Framework.CenteredSliderBounds" Name="lowRangeBounds" XPlacementAnchor="1"
                XSizeAbs="60" YSizeAbs="20"><Skin Name="lowSkin" LookList="oneLook"/>
                <SubControl Class="Framework.Panel" Name="fill" XSizeAbs="60" YSizeAbs="20">
                  <Skin Name="fillSkin" LookList="oneLook"/></SubControl></SubControl>
              <SubControl Class="Framework.CenteredSliderBounds" Name="highRangeBounds" XSizeAbs="60"
                YSizeAbs="20"><Skin Name="highSkin" LookList="oneLook"/></SubControl>)" +
                Marker("thumbStart", 0) + Marker("thumbEnd", 188) + "</SubControl>",
            true));
        slider = Find<LCenteredSlider>(u"slider");
        ASSERT_TRUE(slider);
        ASSERT_TRUE(slider->GetThumb());
    }
    void TearDown() override
    {
        // The reference is dropped before the base class tears down, so that it does not keep the
        // slider alive beyond that.
        slider = nullptr;
        WindowFixture::TearDown();
    }
    double BoundAt(const char16_t* name)
    {
        // Position(0) is the horizontal axis; abs is its part in pixels.
        return Find<OV::LControl>(name)->GetLayout()->Position(0).abs;
    }

    RCPtr<LCenteredSlider> slider;
};

TEST_F(CenteredSliderTest, BothBoundsFollowTheThumbsCentre)
{
    // Puts the thumb's left edge at 188 * 40 / 188 = 40, so both bounds belong at 40 + 12 / 2 =
    // 46. At value 1 the same sum is 188 + 6 = 194.
    slider->SetValue(40.0 / 188.0);
    ASSERT_EQ(slider->GetThumb()->GetLayout()->Position(0).abs, 40.0);
    EXPECT_EQ(BoundAt(u"slider/lowRangeBounds"), 46.0);
    EXPECT_EQ(BoundAt(u"slider/highRangeBounds"), 46.0);
    slider->SetValue(1.0);
    EXPECT_EQ(BoundAt(u"slider/lowRangeBounds"), 194.0);
    EXPECT_EQ(BoundAt(u"slider/highRangeBounds"), 194.0);
}

TEST_F(CenteredSliderTest, APressOnAFillReachesTheSlider)
{
    slider->SetValue(1.0);
    // The low bound's fill covers x 144..204 of the track, left of the thumb.
    OV::RCPtr<OV::LControl> hit;
    OV::PointT<LONG> local;
    // Window x 170 is x 160 on the track, as the slider starts at 10. The hit must be the slider
    // itself, neither the bound nor the "fill" panel inside it.
    WindowRoot().HitTest(hit, OV::PointT<LONG>{10 + 160, 110}, local, false);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->GetName() == u"slider");
}

TEST_F(CenteredSliderTest, WithoutAThumbInitializeThrowsTheNullPointerText)
{
    // Made directly and not from a skin, so it has no child controls.
    RCPtr<LCenteredSlider> bare(new LCenteredSlider(nullptr, Text(u"bare")));
    try
    {
        bare->Initialize();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // The whole text is compared, including the function, the source name and the line number
        // written in it, so these belong to the expected message.
        EXPECT_STREQ(error.what(), "Runtime Error : Null Pointer : Thumb Child was not created. : "
                                   "OV::LCenteredSlider::SetBoundsPosFromThumbPos : Controls\\CenteredSlider : Line 67");
    }
    bare->ReleaseInternalReferences();
}
} // namespace
