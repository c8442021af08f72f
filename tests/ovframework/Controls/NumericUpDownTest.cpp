/*
 * Tests a number field made of a text box and two buttons, checking both the value it holds and
 * the text it shows. The value is kept normalised, so Start sets a range before a value and Value
 * converts back for the comparisons. Typed text counts only once the box is asked to give up the
 * focus, whereas SetText on the control and the buttons act by themselves.
 */
#include "ovframework/Controls/NumericUpDown.h"

#include "ovframework/Controls/TextBox.h"
#include "tests/ovframework/Controls/WindowFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::LNumericUpDown;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

class NumericUpDownTest : public controlstest::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The control sits at (10, 10), which puts the text box at x 10 to 70, the up button at x
        // 80 to 110 and y 10 to 30, and the down button below it at y 30 to 50. The click
        // positions in the tests depend on this.
        Show(controlstest::SkinWith(
            R"(<SubControl Class="Framework.NumericUpDown" Name="number" XPositionAbs="10" YPositionAbs="10"
                XSizeAbs="100" YSizeAbs="40"><Skin Name="numberSkin" LookList="oneLook"/>
              <SubControl Class="Framework.TextBox" Name="textBox" XSizeAbs="60" YSizeAbs="40">
                <Skin Name="boxSkin" LookList="buttonLooks"/></SubControl>
              <SubControl Class="Framework.Button" Name="buttonUp" XPositionAbs="70" XSizeAbs="30" YSizeAbs="20">
                <Skin Name="upSkin" LookList="buttonLooks"/></SubControl>
              <SubControl Class="Framework.Button" Name="buttonDown" XPositionAbs="70" YPositionAbs="20"
                XSizeAbs="30" YSizeAbs="20"><Skin Name="downSkin" LookList="buttonLooks"/></SubControl>
            </SubControl>)",
            true));
        number = Find<LNumericUpDown>(u"number");
        ASSERT_TRUE(number);
        box = Find<OV::LTextBox>(u"number/textBox");
        ASSERT_TRUE(box);
    }
    void TearDown() override
    {
        // Both handles are dropped before the window is torn down.
        number = nullptr;
        box = nullptr;
        WindowFixture::TearDown();
    }
    void Start(double minimum, double maximum, double value)
    {
        // The range must come first, because the normalised form of a value depends on it.
        ASSERT_EQ(number->SetValueRange(minimum, maximum, 0), 0);
        number->SetValue(number->NormalizedFromValue(value));
    }
    double Value() const { return number->ValueFromNormalized(number->GetValue()); }
    std::u16string Shown() const { return box->GetText().GetString(); }

    RCPtr<LNumericUpDown> number;
    RCPtr<OV::LTextBox> box;
};

TEST_F(NumericUpDownTest, TypedTextIsCorrectedAndClampedWhenTheBoxValidates)
{
    // Numbers outside the range are clamped, so 500 becomes 100 and -9 becomes -5. Text that is no
    // number, such as "3-" or "1.2.3", brings the old value back. "050" stays as typed, while "00"
    // is shortened to "0".
    struct Case
    {
        double minimum, maximum, value;
        const char16_t* typed;
        const char16_t* shown;
        double expected;
    } cases[] = {
        {0, 100, 50, u"500", u"100", 100},
        {0, 100, 50, u"", u"50", 50},
        {0, 100, 50, u"050", u"050", 50},
        {0, 100, 50, u"7", u"7", 7},
        {-5, 5, 0, u"00", u"0", 0},
        {-5, 5, 0, u"-3", u"-3", -3},
        {-5, 5, 2, u"3-", u"2", 2},
        {-5, 5, 2, u"-", u"2", 2},
        {-5, 5, 2, u"-9", u"-5", -5},
        {0, 10, 5, u"1.2.3", u"5", 5},
        {0, 10, 5, u".", u"5", 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Text(c.typed).ToUTF8().GetString());
        Start(c.minimum, c.maximum, c.value);
        box->SetText(Text(c.typed));
        // Asking whether the focus may go makes the box validate its text; SetText on the box
        // alone does not.
        box->CanReleaseFocus();
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_DOUBLE_EQ(Value(), c.expected);
    }

    // The minus sign is accepted only in the range that reaches below zero.
    Start(0, 100, 50);
    EXPECT_TRUE(number->GetFilter() == u"0123456789");
    Start(-5, 5, 0);
    EXPECT_TRUE(number->GetFilter() == u"0123456789-");
}

// A text read as NaN is no value: the old one stays. An infinite one is clamped as any other.
TEST_F(NumericUpDownTest, SetTextOfNoNumberKeepsTheValue)
{
    // "-1e999" is too large for a double and is read as minus infinity, so it ends at the minimum
    // 0 just as "inf" ends at 100.
    struct Case
    {
        const char16_t* text;
        const char16_t* shown;
        double expected;
    } cases[] = {
        {u"nan", u"50", 50},  {u"-NaN", u"50", 50}, {u"inf", u"100", 100},
        {u"-1e999", u"0", 0}, {u"7", u"7", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Text(c.text).ToUTF8().GetString());
        Start(0, 100, 50);
        EXPECT_EQ(number->SetText(Text(c.text)), 0);
        EXPECT_DOUBLE_EQ(Value(), c.expected);
        EXPECT_EQ(Shown(), c.shown);
    }
}

TEST_F(NumericUpDownTest, ButtonsStepByOneWithinTheRangeAndUpInTheBoxClicksTheUpButton)
{
    Start(0, 10, 10);
    // The value already stands at the maximum, so the up button must leave it at 10.
    Click(85, 20);
    EXPECT_EQ(Value(), 10.0);
    EXPECT_EQ(Shown(), u"10");
    Click(85, 40);
    EXPECT_EQ(Value(), 9.0);
    EXPECT_EQ(Shown(), u"9");

    // A click into the text box gives it the focus, so the arrow keys below go there.
    Click(30, 30);
    ASSERT_TRUE(box->HasFocus());
    Key(VK_UP);
    // The key only presses the up button; the step follows when the button is let go.
    EXPECT_EQ(Value(), 9.0);
    // The simulated click completes after its hold time.
    RunForMs(200);
    WindowIdle();
    EXPECT_EQ(Value(), 10.0);
    Key(VK_DOWN);
    RunForMs(200);
    WindowIdle();
    EXPECT_EQ(Value(), 9.0);
}

TEST_F(NumericUpDownTest, ABadScaleKeepsTheRangeAndAMissingPartFailsInitialize)
{
    Start(0, 10, 5);
    // The refused calls must leave the maximum and the scale set by Start in place.
    EXPECT_EQ(number->SetValueRange(0, 10, 1), E_INVALIDARG);
    EXPECT_EQ(number->SetValueRange(1, 10, 2), E_INVALIDARG);
    EXPECT_EQ(number->GetValueMaximum(), 10.0);
    EXPECT_EQ(number->GetValueScale(), 0);

    // The number at the start of the text counts and the letters after it are dropped.
    ASSERT_EQ(number->SetText(Text(u"8abc")), 0);
    EXPECT_EQ(Value(), 8.0);
    EXPECT_EQ(Shown(), u"8");

    // Created by hand without a skin, so it has no text box and no buttons to find.
    RCPtr<LNumericUpDown> partless(new LNumericUpDown(nullptr, Text(u"partless")));
    EXPECT_EQ(partless->Initialize(), E_FAIL);
    partless->ReleaseInternalReferences();
}
} // namespace
