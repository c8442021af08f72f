#include "ovframework/Controls/TextBox.h"

#include "tests/ovframework/Controls/ControlsFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using controlstest::SkinWith;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

class ProbeTextBox : public OV::LTextBox
{
public:
    using OV::LTextBox::LTextBox;

    void Focus(bool focus)
    {
        m_HasFocus = focus;
        UpdateConditions();
    }
    void Enter() { OnMouseEnter(); }
    void Leave() { OnMouseLeave(); }
};

class TextBoxLooksTest : public controlstest::ControlsFixture
{
protected:
    RCPtr<ProbeTextBox> LoadBox()
    {
        m_RegisterExtra = [](OV::LControlFactory& factory) {
            factory.RegisterControlType(Text(u"Test.TextBox"), &OV::CreateControlOfClass<ProbeTextBox>);
        };
        Load(SkinWith(R"(<SubControl Class="Test.TextBox" Name="box" XSizeAbs="100" YSizeAbs="20">
            <Skin Name="boxSkin" LookList="buttonLooks"/></SubControl>)"));
        return Find<ProbeTextBox>(u"box");
    }
};

TEST_F(TextBoxLooksTest, TheFrameworkCreatesTextBoxes)
{
    Load(SkinWith(R"(<SubControl Class="Framework.TextBox" Name="box" XSizeAbs="100" YSizeAbs="20">
        <Skin Name="boxSkin" LookList="buttonLooks"/></SubControl>)"));
    RCPtr<OV::LTextBox> box = Find<OV::LTextBox>(u"box");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->IsEditTarget());
}

TEST_F(TextBoxLooksTest, PromptShowsWhileEmptyAndUnfocused)
{
    RCPtr<ProbeTextBox> box = LoadBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetVisibleLookIndex(), 0);
    box->SetPrompt(Text(u"Search"));
    EXPECT_EQ(box->GetVisibleLookIndex(), 2);
    EXPECT_EQ(box->GetLookWeight(9), 1.0f);

    struct Row
    {
        bool focus;
        bool over;
        const char16_t* text;
        int look;
    } rows[] = {
        {false, false, u"", 2},   {false, true, u"", 2}, {true, false, u"", 3},
        {true, true, u"", 4},     {false, false, u"x", 0}, {false, true, u"x", 1},
        {true, true, u"x", 4},
    };
    for (const Row& row : rows)
    {
        box->Focus(row.focus);
        row.over ? box->Enter() : box->Leave();
        box->SetText(Text(row.text));
        EXPECT_EQ(box->GetVisibleLookIndex(), row.look) << row.focus << row.over << row.look;
    }

    box->Focus(false);
    box->SetEnabled(false);
    EXPECT_EQ(box->GetVisibleLookIndex(), 6);
}

TEST_F(TextBoxLooksTest, HoverTurnsTheCursorIntoAnIBeam)
{
    RCPtr<ProbeTextBox> box = LoadBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetCursor(), nullptr);
    box->Enter();
    EXPECT_EQ(box->GetCursor(), App().LoadCursorByName(Text(u"UI_CURSOR_IBEAM")));
}

TEST_F(TextBoxLooksTest, CaretBlinksInApplicationTimeOnlyWhileFocused)
{
    RCPtr<ProbeTextBox> box = LoadBox();
    ASSERT_TRUE(box);
    StartClock();
    box->Focus(true);
    EXPECT_EQ(box->GetIdleUseCount(), 1);
    std::string timeline;
    // Sampled every 70 ms so that no toggle falls on a sample: shown until 0.56 s, hidden
    // until 0.91 s (the first passes 0.5 s and 0.3 s after their toggles), then shown again.
    for (int i = 0; i < 21; ++i)
    {
        IdleEvery(70, 1);
        timeline += box->IsCaretVisible() ? '|' : '.';
    }
    EXPECT_EQ(timeline, "|||||||.....||||||||.");

    // A caret move shows it at once and restarts the shown time.
    box->SetText(Text(u"ab"));
    box->SetCaretPosition(1, false);
    EXPECT_TRUE(box->IsCaretVisible());

    box->Focus(false);
    EXPECT_EQ(box->GetIdleUseCount(), 0);
    EXPECT_FALSE(box->IsCaretVisible());
}
} // namespace
