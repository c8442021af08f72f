#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/Scrollbar.h"
#include "tests/ovframework/Controls/ControlsFixture.h"

#include <gtest/gtest.h>

namespace
{
using controlstest::SkinWith;
using OV::LScrollbar;
using OV::LScrollView;
using OV::PointT;
using OV::RCPtr;
using OV::RectT;

// A bar of the framework's parts, its length following its parent: step buttons at both ends,
// the channel between them, a 16-pixel thumb.
std::string Bar(const char* name, bool vertical, const std::string& placement)
{
    const std::string along = vertical ? "Y" : "X";
    const std::string across = vertical ? "X" : "Y";
    const std::string fill =
        across + "SizeToControl=\"Client\" " + across + "SizeRel=\"1\" " + across + "SizeAbs=\"0\" ";
    auto button = [&](const char* part, const std::string& where) {
        return std::string("<SubControl Class=\"Framework.Button\" Name=\"") + part + "\" " + fill + where +
               " " + along + "SizeAbs=\"16\"><Skin Name=\"" + part + "Skin\" LookList=\"buttonLooks\"/></SubControl>";
    };
    return std::string("<SubControl Class=\"Framework.ScrollBar\" Name=\"") + name +
           "\" XIsDocked=\"True\" YIsDocked=\"True\" XSizeAbs=\"0\" YSizeAbs=\"0\" " + placement + "><Skin Name=\"barSkin\" LookList=\"oneLook\"/>" +
           button("dec", "") + button("inc", along + "PositionRel=\"1\" " + along + "PlacementAnchor=\"1\"") +
           "<SubControl Class=\"Test.Panel\" Name=\"channel\" " + fill + along + "PositionAbs=\"16\" " + along +
           "SizeToControl=\"inc\" " + along + "SizeAbs=\"0\"><Skin Name=\"channelSkin\" LookList=\"oneLook\"/>" + button("thumb", "") +
           "</SubControl></SubControl>";
}

// A 200 x 100 panel with a 16 x 16 corner at its bottom right that sizes both bars.
std::string ViewSkin()
{
    return SkinWith(
        R"(<SubControl Class="Framework.Panel" Name="view" XSizeAbs="200" YSizeAbs="100">
        <SubControl Class="Test.Panel" Name="corner" XIsDocked="True" YIsDocked="True" XPositionRel="1"
            XPlacementAnchor="1" YPositionRel="1" YPlacementAnchor="1" XSizeAbs="16" YSizeAbs="16"/>)" +
        Bar("vBar", true,
            R"(XPositionToControl="corner" XSizeToControl="corner" XSizeRel="1" YSizeToControl="corner")") +
        Bar("hBar", false,
            R"(YPositionToControl="corner" YSizeToControl="corner" YSizeRel="1" XSizeToControl="corner")") +
        "</SubControl>");
}

class ScrollViewBarsTest : public controlstest::ControlsFixture
{
protected:
    void SetUp() override
    {
        ControlsFixture::SetUp();
        Load(ViewSkin());
        m_View = Find<LScrollView>(u"view");
        ASSERT_TRUE(m_View);
        m_H = m_View->GetHorizontalBar();
        m_V = m_View->GetVerticalBar();
        ASSERT_TRUE(m_H && m_V);
    }
    void TearDown() override
    {
        m_View = nullptr;
        m_H = nullptr;
        m_V = nullptr;
        ControlsFixture::TearDown();
    }
    void Wheel(bool vertical, int code, std::uint32_t modifiers, int expected)
    {
        const auto param = OV::CreateMouseWheelParam({10, 10}, modifiers, code);
        EXPECT_EQ(vertical ? m_View->HandleVerticalWheel(param) : m_View->HandleHorizontalWheel(param), expected);
    }

    RCPtr<LScrollView> m_View;
    RCPtr<LScrollbar> m_H;
    RCPtr<LScrollbar> m_V;
};

// Which bars show for an extent, what is left of the view, and what each shown bar is given:
// the range of hidden pixels, the visible fraction for its thumb, a page of the view and a
// tenth of it per line.
TEST_F(ScrollViewBarsTest, BarsRangesAndStepsFollowTheExtent)
{
    struct Case
    {
        const char* what;
        PointT<double> extent;
        bool horizontal;
        bool vertical;
        RectT<double> view;
    };
    const Case cases[] = {
        {"no extent", {0.0, 0.0}, false, false, {0, 0, 200, 100}},
        {"fits", {200.0, 100.0}, false, false, {0, 0, 200, 100}},
        // The horizontal bar takes 16 pixels of the height, so the vertical one is needed too.
        {"10 px wider, as high", {210.0, 100.0}, true, true, {0, 0, 184, 84}},
        {"taller only", {150.0, 300.0}, false, true, {0, 0, 184, 100}},
        {"wider only", {400.0, 80.0}, true, false, {0, 0, 200, 84}},
        {"shrunk again", {10.0, 10.0}, false, false, {0, 0, 200, 100}},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        m_View->SetClientExtent(item.extent.x, item.extent.y);
        EXPECT_EQ(m_H->IsVisible(false), item.horizontal);
        EXPECT_EQ(m_V->IsVisible(false), item.vertical);
        const RectT<double> view = m_View->GetViewRect();
        EXPECT_EQ(view.width, item.view.width);
        EXPECT_EQ(view.height, item.view.height);
        const std::pair<const LScrollbar*, std::pair<double, double>> bars[] = {
            {m_H.Get(), {view.width, item.extent.x}}, {m_V.Get(), {view.height, item.extent.y}}};
        for (const auto& [bar, sizes] : bars)
        {
            const auto [v, e] = sizes;
            if (!bar->IsVisible(false))
            {
                continue;
            }
            EXPECT_EQ(bar->GetValueMaximum(), e - v);
            EXPECT_DOUBLE_EQ(bar->GetVisibleFraction(), v / e);
            const double page = std::min(1.0, v / (e - v));
            EXPECT_DOUBLE_EQ(bar->GetPageStep(), page);
            EXPECT_DOUBLE_EQ(bar->GetLineStep(), page / 10.0);
        }
    }
    // The thumb shows the visible third of the 68-pixel channel (100 - 2 x 16).
    m_View->SetClientExtent(150.0, 300.0);
    EXPECT_EQ(m_V->GetThumbLength(), 23.0);
}

TEST_F(ScrollViewBarsTest, OffsetAndBarsMoveTogetherAndShrinkingResetsTheOffset)
{
    m_View->SetClientExtent(150.0, 400.0);
    ASSERT_TRUE(m_V->IsVisible(false));
    m_V->SetValue(0.5);
    EXPECT_EQ(m_View->GetScrollOffset().y, 150.0);
    m_View->SetScrollOffset({0.0, 30.0});
    EXPECT_DOUBLE_EQ(m_V->GetValue(), 0.1);
    EXPECT_EQ(m_View->GetScrollOffset().y, 30.0);

    // Growing keeps the pixel offset; shrinking below the view brings it back to 0.
    m_View->SetClientExtent(150.0, 600.0);
    EXPECT_EQ(m_View->GetScrollOffset().y, 30.0);
    m_View->SetClientExtent(150.0, 50.0);
    EXPECT_FALSE(m_V->IsVisible(false));
    EXPECT_EQ(m_View->GetScrollOffset().y, 0.0);
}

TEST_F(ScrollViewBarsTest, WheelStepsByLineOrPageOnTheBarThatShows)
{
    constexpr std::uint32_t kShift = 0x8;
    constexpr std::uint32_t kAlt = 0x40;
    Wheel(true, 0, 0, 1); // no bar: not this view's wheel

    // 300 hidden pixels, a page of 100: a line is 10.
    m_View->SetClientExtent(150.0, 400.0);
    Wheel(true, 0, 0, 0);
    EXPECT_EQ(m_View->GetScrollOffset().y, 10.0);
    Wheel(true, 0, kShift, 0);
    EXPECT_EQ(m_View->GetScrollOffset().y, 110.0);
    Wheel(true, 1, 0, 0);
    EXPECT_EQ(m_View->GetScrollOffset().y, 100.0);
    // The horizontal wheel falls back on the only bar there is.
    Wheel(false, 3, 0, 0);
    EXPECT_EQ(m_View->GetScrollOffset().y, 90.0);

    // Only the horizontal bar: the vertical wheel scrolls sideways (200 hidden of 400).
    m_View->SetClientExtent(400.0, 80.0);
    ASSERT_FALSE(m_V->IsVisible(false));
    Wheel(true, 0, 0, 0);
    EXPECT_EQ(m_View->GetScrollOffset().x, 20.0);
    Wheel(false, 2, 0, 0);
    EXPECT_EQ(m_View->GetScrollOffset().x, 40.0);

    // Both bars: Alt turns the vertical wheel sideways.
    m_View->SetClientExtent(400.0, 400.0);
    const double y = m_View->GetScrollOffset().y;
    Wheel(true, 1, kAlt, 0);
    EXPECT_EQ(m_View->GetScrollOffset().y, y);
    EXPECT_LT(m_View->GetScrollOffset().x, 40.0);
}

// Ten items of 25 pixels in a 100-pixel view: four visible, six to scroll past one by one.
TEST_F(ScrollViewBarsTest, ItemScrollingCountsWholeItems)
{
    m_View->SetItemScrolling(true, 25);
    m_View->SetClientExtent(150.0, 250.0);
    ASSERT_TRUE(m_V->IsVisible(false));
    EXPECT_EQ(m_V->GetValueMinimum(), 0.0);
    EXPECT_EQ(m_V->GetValueMaximum(), 6.0);
    EXPECT_DOUBLE_EQ(m_V->GetLineStep(), 1.0 / 6.0);
    EXPECT_DOUBLE_EQ(m_V->GetPageStep(), 4.0 / 6.0);
    EXPECT_DOUBLE_EQ(m_V->GetVisibleFraction(), 0.4);
    m_V->SetValue(m_V->NormalizedFromValue(2.6));
    EXPECT_EQ(m_View->GetScrollOffset().y, 50.0);
    // Fewer items: the bar's item is kept within the new range.
    m_View->SetClientExtent(150.0, 300.0);
    EXPECT_EQ(m_V->GetValueMaximum(), 8.0);
    m_View->SetClientExtent(150.0, 150.0);
    EXPECT_EQ(m_V->GetValueMaximum(), 2.0);
    EXPECT_EQ(m_V->ValueFromNormalized(m_V->GetValue()), 2.0);

    // Items without a height cannot be counted: the view scrolls by pixels.
    m_View->SetItemScrolling(true, 0);
    m_View->SetClientExtent(150.0, 400.0);
    EXPECT_EQ(m_V->GetValueMaximum(), 300.0);
    m_V->SetValue(0.5);
    EXPECT_EQ(m_View->GetScrollOffset().y, 150.0);
}
} // namespace
