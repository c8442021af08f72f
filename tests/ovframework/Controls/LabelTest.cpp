/*
 * Checks that a label refuses the focus, offers clipped text as its tooltip, keeps its font within
 * the largest size and still reports clicks. Most tests load a small skin from text, find the
 * label by name and query it directly. The last one uses the input fixture, because there the
 * focus and the notification have to result from clicks.
 */
#include "ovframework/Controls/Label.h"

#include "ovframework/Controls/Button.h"
#include "tests/ovframework/Controls/ControlsFixture.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace
{
using controlstest::SkinWith;
using OV::LLabel;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

class LabelTest : public controlstest::ControlsFixture
{
};

TEST_F(LabelTest, NeverFocusableWhateverItsTabStop)
{
    // The skin asks for a tab stop, so the refusal below comes from the label itself and not from
    // a missing attribute.
    Load(SkinWith(
        R"(<SubControl Class="Framework.Label" Name="caption" TabStop="1" XSizeAbs="40" YSizeAbs="20">
        <Skin Name="captionSkin" LookList="oneLook"/></SubControl>)"));
    RCPtr<LLabel> label = Find<LLabel>(u"caption");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->IsNotFocusable());
    EXPECT_FALSE(label->CanTakeFocus());
    EXPECT_FALSE(m_Top->HasFocusableChild());
}

TEST_F(LabelTest, ClippedTextIsItsOwnTooltip)
{
    // A character of the 10-point fixture font is 6 pixels wide: 6 of them fill the 36 pixels.
    Load(SkinWith(R"(<SubControl Class="Framework.Label" Name="clip" XSizeAbs="36" YSizeAbs="20"
        TextOverflowXType="Clip"><Skin Name="clipSkin" LookList="oneLook"/></SubControl>)"));
    RCPtr<LLabel> label = Find<LLabel>(u"clip");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->GetToolTipText().IsEmpty());
    // One label serves all the rows, so their order matters: six characters just fit, seven need
    // 42 pixels and clip, and the empty text last shows that the earlier tooltip goes away.
    struct Row
    {
        const char16_t* text;
        const char16_t* tooltip;
    } rows[] = {
        {u"abcdef", u""},
        {u"abcdefg", u"abcdefg"},
        {u"", u""},
    };
    for (const Row& row : rows)
    {
        label->SetText(Text(row.text));
        EXPECT_TRUE(label->GetToolTipText() == row.tooltip) << Text(row.text).ToUTF8().GetString();
    }
}
// Sizes past the largest font, given by the skin or made by multiplying relative sizes, are
// taken as the largest: metrics in pixels stay whole 32-bit numbers.
TEST_F(LabelTest, FontSizesPastTheLargestAreTakenAsIt)
{
    // plain names no size and takes the program default replaced below; 3e9 is past a signed
    // 32-bit number. In big/product the relative 3e38 multiplies the parent's capped size, which
    // leaves the float range of about 3.4e38. normal/half is the ordinary case, 20 * 0.5 = 10, and
    // must stay as it is.
    std::string skin = SkinWith(
        R"(<SubControl Class="Framework.Label" Name="plain" XSizeAbs="40" YSizeAbs="20">
        <Skin Name="s" LookList="oneLook"/></SubControl>
        <SubControl Class="Framework.Label" Name="huge" FontSize="3e9" XSizeAbs="40" YSizeAbs="20">
        <Skin Name="s" LookList="oneLook"/></SubControl>
        <SubControl Class="Framework.Panel" Name="big" FontSize="3e38" XSizeAbs="40" YSizeAbs="20">
        <Skin Name="s" LookList="oneLook"/>
          <SubControl Class="Framework.Label" Name="product" FontInheritsFromParent="True"
            FontSizeIsRelative="True" FontSize="3e38" XSizeAbs="40" YSizeAbs="20"><Skin Name="s" LookList="oneLook"/>
          </SubControl></SubControl>
        <SubControl Class="Framework.Panel" Name="normal" FontSize="20" XSizeAbs="40" YSizeAbs="20">
        <Skin Name="s" LookList="oneLook"/>
          <SubControl Class="Framework.Label" Name="half" FontInheritsFromParent="True"
            FontSizeIsRelative="True" FontSize="0.5" XSizeAbs="40" YSizeAbs="20"><Skin Name="s" LookList="oneLook"/>
          </SubControl></SubControl>)");
    // The program's default font from the top-level skin.
    const std::string fixtureSize = "FontSize=\"10\"";
    // The swap has to come before Load and needs this exact text in the skin: if find returned
    // npos, replace would throw std::out_of_range.
    skin.replace(skin.find(fixtureSize), fixtureSize.size(), "FontSize=\"1e38\"");
    Load(skin);
    const float largest = OV::LFont::kMaxSize;
    struct Row
    {
        const char16_t* path;
        float size;
    } rows[] = {{u"plain", largest},
                {u"huge", largest},
                {u"big", largest},
                {u"big/product", largest},
                {u"normal/half", 10.0f}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Text(row.path).ToUTF8().GetString());
        RCPtr<OV::LControl> control = Find<OV::LControl>(row.path);
        ASSERT_TRUE(control);
        ASSERT_TRUE(control->GetFont());
        // Size 10 gives 13.33, so a height of 14. The expected height fits a LONG only because the
        // size is capped; 3e38 would not.
        EXPECT_EQ(control->GetFont()->GetSize(), row.size);
        // The test renderer's line height: 4/3 of the size in points, rounded up.
        EXPECT_EQ(control->GetFont()->GetHeight(), static_cast<LONG>(std::ceil(row.size * 4.0f / 3.0f)));
    }
}

class LabelInputTest : public controlstest::WindowInputFixture
{
};

// A press on a label leaves the focus where it was, and the click still reaches the label.
TEST_F(LabelInputTest, PressOnALabelKeepsTheFocus)
{
    Load(controlstest::WindowSkinWith(
        R"(<SubControl Class="Framework.Button" Name="button" XSizeAbs="40" YSizeAbs="20">
        <Skin Name="buttonSkin" LookList="buttonLooks"/></SubControl>
        <SubControl Class="Framework.Label" Name="caption" XPositionAbs="50" XSizeAbs="40" YSizeAbs="20">
        <Skin Name="captionSkin" LookList="oneLook"/></SubControl>)"));
    RCPtr<OV::LButton> button = Find<OV::LButton>(u"button");
    RCPtr<LLabel> label = Find<LLabel>(u"caption");
    ASSERT_TRUE(button && label);
    // Only the label is listened to, so the click on the button adds nothing to the log and the
    // single entry at the end is the label's.
    Log().Listen(label, u"NID_LEFT_CLICK");
    // The button is clicked first so that there is a focus to lose; x 70 then falls inside the
    // label, which starts at 50.
    Click(20, 10);
    ASSERT_TRUE(button->HasFocus());
    Click(70, 10);
    EXPECT_TRUE(button->HasFocus());
    EXPECT_FALSE(label->HasFocus());
    EXPECT_EQ(Log().Ids(), std::vector<std::string>{"NID_LEFT_CLICK"});
}
} // namespace
