#include "ovframework/Controls/Label.h"

#include "ovframework/Controls/Button.h"
#include "tests/ovframework/Controls/ControlsFixture.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <gtest/gtest.h>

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
    Log().Listen(label, u"NID_LEFT_CLICK");
    Click(20, 10);
    ASSERT_TRUE(button->HasFocus());
    Click(70, 10);
    EXPECT_TRUE(button->HasFocus());
    EXPECT_FALSE(label->HasFocus());
    EXPECT_EQ(Log().Ids(), std::vector<std::string>{"NID_LEFT_CLICK"});
}
} // namespace
