/*
 * Exercises the combo slider through a skin written as XML text: five instances are loaded into
 * one window and driven by mouse, keyboard and direct calls. The string helpers nest controls, so
 * a combo holds a drop-down panel, which holds a slider with its two end buttons. Values pass both
 * ways between a combo and its slider, so the tests compare the stored value, the shown text and
 * the slider's position. Pointer positions are window coordinates, the sums of the nested offsets
 * in the skin, so moving a box means recalculating the presses.
 */
#include "ovframework/Controls/ComboSlider.h"

#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/Slider.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"
#include "tests/support/notification/RecordingClient.h"

#include <gtest/gtest.h>

namespace
{
using OV::LComboSlider;
using OV::LControl;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// Children go in through inside, after the control's own Skin element, and positions count from
// the parent's corner. The text is joined without escaping, so each argument must already be valid
// XML.
std::string Box(const char* type, const char* name, int x, int y, int width, int height,
                const std::string& inside = "", const std::string& extra = "")
{
    return std::string("<SubControl Class=\"") + type + "\" Name=\"" + name + "\" XPositionAbs=\"" +
           std::to_string(x) + "\" YPositionAbs=\"" + std::to_string(y) + "\" XSizeAbs=\"" +
           std::to_string(width) + "\" YSizeAbs=\"" + std::to_string(height) + "\" " + extra +
           "><Skin Name=\"" + name + "Skin\" LookList=\"buttonLooks\"/>" + inside + "</SubControl>";
}

// A slider of 140 x 40 whose 20-pixel thumb travels 100 pixels from (10, 10) to the right.
std::string Slider()
{
    // The two end buttons lie 110 - 10 = 100 pixels apart, so over the range 0 to 100 one pixel of
    // drag is one unit of value.
    return Box("Framework.Slider", "slider", 0, 0, 140, 40,
               Box("Framework.Button", "thumbStart", 10, 10, 20, 20) +
                   Box("Framework.Button", "thumbEnd", 110, 10, 20, 20));
}

// A combo slider of 60 x 20 at (x, y) whose panel opens below it at its left edge.
std::string Combo(const char* name, int x, int y, int panelWidth, const std::string& panelInside)
{
    // A width of 0 leaves the panel out altogether. Its y of 20 equals the combo's height, which
    // puts it wholly outside the parent's 60 x 20 box, so it must not be clipped to the parent.
    const std::string panel = panelWidth > 0
                                  ? Box("Framework.ComboSlider.DropDownPanel", "dropDownPanel", 0, 20,
                                        panelWidth, 40, panelInside, "ClipToParent=\"false\" Z_Order=\"10\"")
                                  : "";
    return Box("Framework.ComboSlider", name, x, y, 60, 20, panel);
}

// "level" opens its panel where the skin puts it, "edge" near the window's right edge and
// "wide" with a panel wider than the window must move theirs; "bare" has no panel and "empty"
// a panel without a slider.
class ComboSliderTest : public controlstest::WindowInputFixture
{
protected:
    void SetUp() override
    {
        controlstest::WindowInputFixture::SetUp();
        Load(controlstest::WindowSkinWith(
            Combo("level", 10, 10, 140, Slider()) + Combo("edge", 330, 100, 140, Slider()) +
            Combo("wide", 100, 200, 500, Slider()) + Combo("bare", 200, 10, 0, "") +
            Combo("empty", 200, 60, 140, "") + Box("Framework.Button", "other", 300, 270, 40, 20)));
        m_Level = Find<LComboSlider>(u"level");
        ASSERT_TRUE(m_Level);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_Level
        // and its slider without checking for null.
        ASSERT_TRUE(m_Level->GetSlider());
        m_Level->SetValueRange(0.0, 100.0, 0);
    }
    void TearDown() override
    {
        // Only the drag test creates a client. It is unregistered from the combo before the
        // references go, and the combo is released before the base fixture tears down.
        if (m_Client)
        {
            m_Client->UnregisterAll();
            m_Client = nullptr;
        }
        m_Level = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    static std::string Shown(const LControl& control) { return control.GetText().ToUTF8().GetString(); }

    RCPtr<LComboSlider> m_Level;
    RCPtr<notifytest::RecordingClient> m_Client;
};

TEST_F(ComboSliderTest, TheTextIsTheScaledValueWithoutDecimalsAndTheSliderFollows)
{
    // The text is the normalized value times the maximum, rounded to a whole number: 0.2504 of
    // 1000 is 250.4 and shows 250, while 63.5 shows 64. An input of 1.5 lies above the normalized
    // range and is stored as 1.0.
    struct Row
    {
        double maximum;
        double value;
        double stored; // normalized
        const char* text;
    } rows[] = {
        {127.0, 0.5, 0.5, "64"}, // 63.5
        {127.0, 1.0, 1.0, "127"}, {1000.0, 0.2504, 0.2504, "250"},
        {100.0, 1.5, 1.0, "100"}, {100.0, 0.0, 0.0, "0"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        m_Level->SetValueRange(0.0, row.maximum, 0);
        EXPECT_DOUBLE_EQ(m_Level->SetValue(row.value), row.stored);
        EXPECT_EQ(Shown(*m_Level), row.text);
        EXPECT_DOUBLE_EQ(m_Level->GetSlider()->GetValue(), row.stored);
    }
    // The slider moved from code carries the combo slider along.
    m_Level->GetSlider()->SetValue(0.25);
    // The last row left the range at 0 to 100, which is why 0.25 reads 25 here.
    EXPECT_DOUBLE_EQ(m_Level->GetValue(), 0.25);
    EXPECT_EQ(Shown(*m_Level), "25");
}

TEST_F(ComboSliderTest, ThePanelOpensKeptInsideTheTopControl)
{
    struct Row
    {
        const char16_t* combo;
        LONG pressX; // window coordinates, on the combo slider
        LONG pressY;
        // The window is 400 wide. The panel of "edge" would reach 330 + 140 = 470, so it moves
        // back to 400 - 140 = 260. At 500 the one of "wide" cannot fit at all and starts at 0.
        double panelX; // in the window
    } rows[] = {
        {u"level", 40, 20, 10},   // where the skin puts it
        {u"edge", 360, 110, 260}, // its right edge at the window's
        {u"wide", 130, 210, 0},   // wider than the window: at its left edge
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Text(row.combo).ToUTF8().GetString());
        RCPtr<LComboSlider> combo = Find<LComboSlider>(row.combo);
        EXPECT_FALSE(combo->IsDroppedDown());
        Click(row.pressX, row.pressY);
        ASSERT_TRUE(combo->IsDroppedDown());
        EXPECT_EQ(combo->GetDropDownPanel()->GetRootRect().x, row.panelX);
        // The pointer still rests on the combo after the click, which gives look 5 while open and
        // 3 while closed. The keyboard test moves no pointer and sees 4 and 1 instead.
        EXPECT_EQ(combo->GetVisibleLookIndex(), 5);
        // Pressed again: closed, and opened once more at the same place.
        Click(row.pressX, row.pressY);
        EXPECT_FALSE(combo->IsDroppedDown());
        EXPECT_EQ(combo->GetVisibleLookIndex(), 3);
        // Opening from code has to place the panel just as a press does. 0 means success; a combo
        // without a panel returns E_FAIL.
        EXPECT_EQ(combo->ShowDropDown(true), 0);
        EXPECT_EQ(combo->GetDropDownPanel()->GetRootRect().x, row.panelX);
        combo->ShowDropDown(false);
    }
}

TEST_F(ComboSliderTest, DraggingTheSliderReportsEveryChangeAndOnceMoreWhenTheDragEnds)
{
    std::vector<notifytest::Delivery> log;
    std::vector<double> scaled;
    m_Client = new notifytest::RecordingClient("level", &log);
    m_Client->action = [&scaled](const OV::ConstRCPtr<OV::LNotification>& notification) {
        // A parameter of another type is logged as -1.0, a value the range 0 to 100 cannot
        // produce, so it fails the comparison below.
        const auto* value = dynamic_cast<const OV::LValueParam*>(notification->GetParameter().Get());
        scaled.push_back(value != nullptr ? value->GetScaled() : -1.0);
    };
    // Registered before the panel opens, so a change raised merely by opening would appear in
    // front of the 25.
    m_Client->Register(RCPtr<OV::LNotificationDistributor>(m_Level), u"NID_VALUE_CHANGE");
    Click(40, 20);
    ASSERT_TRUE(m_Level->IsDroppedDown());
    // The thumb's centre sits at (30, 50) in the window at value 0.
    Press(30, 50);
    MoveTo(55, 50);
    MoveTo(80, 50);
    EXPECT_TRUE(m_Level->GetSlider()->IsDragging());
    Release();
    // Moves of 25 and 50 pixels give 25 and 50; the release repeats the final value.
    EXPECT_EQ(scaled, (std::vector<double>{25.0, 50.0, 50.0}));
    for (const notifytest::Delivery& delivery : log)
    {
        // Listeners hear the combo itself as the sender, not the slider inside its panel.
        EXPECT_EQ(delivery.sender, m_Level.Get());
    }
    EXPECT_DOUBLE_EQ(m_Level->GetSlider()->GetValue(), 0.5);
    EXPECT_EQ(Shown(*m_Level), "50");
    EXPECT_TRUE(m_Level->IsDroppedDown());
}

TEST_F(ComboSliderTest, DownAndEnterOpenEscapeClosesFromTheBoxOrThePanel)
{
    m_Level->SetFocus(true);
    EXPECT_EQ(m_Level->GetVisibleLookIndex(), 1);
    Keys({VK_DOWN});
    ASSERT_TRUE(m_Level->IsDroppedDown());
    EXPECT_EQ(m_Level->GetVisibleLookIndex(), 4);
    Keys({VK_ESCAPE});
    EXPECT_FALSE(m_Level->IsDroppedDown());
    EXPECT_EQ(m_Level->GetVisibleLookIndex(), 1);
    Keys({VK_RETURN});
    ASSERT_TRUE(m_Level->IsDroppedDown());
    // Escape the slider leaves alone closes the panel; its arrows are its own.
    m_Level->GetSlider()->GetThumb()->SetFocus(true);
    ASSERT_TRUE(m_Level->IsDroppedDown());
    Keys({VK_RIGHT});
    // The arrow key moves the slider, and its change travels up into the combo's text, from 0 to
    // 1.
    EXPECT_EQ(Shown(*m_Level), "1");
    Keys({VK_ESCAPE});
    EXPECT_FALSE(m_Level->IsDroppedDown());
    m_Level->SetEnabled(false);
    EXPECT_EQ(m_Level->GetVisibleLookIndex(), 6);
}

TEST_F(ComboSliderTest, WithoutAPanelOnlyTheTextShowsWithoutASliderNothingFollows)
{
    RCPtr<LComboSlider> bare = Find<LComboSlider>(u"bare");
    EXPECT_FALSE(bare->GetDropDownPanel());
    // With no panel to show, the call fails and the click below leaves the combo closed as well.
    EXPECT_EQ(bare->ShowDropDown(true), E_FAIL);
    Click(230, 20);
    EXPECT_FALSE(bare->IsDroppedDown());
    RCPtr<LComboSlider> empty = Find<LComboSlider>(u"empty");
    EXPECT_FALSE(empty->GetSlider());
    for (const RCPtr<LComboSlider>& combo : {bare, empty})
    {
        // The combo keeps value and text by itself: 0.3 of the range 0 to 10 shows 3 although
        // there is no slider to update.
        combo->SetValueRange(0.0, 10.0, 0);
        EXPECT_DOUBLE_EQ(combo->SetValue(0.3), 0.3);
        EXPECT_EQ(Shown(*combo), "3");
    }
    Click(230, 70);
    // Opening depends on the panel alone, so one without a slider still drops down.
    EXPECT_TRUE(empty->IsDroppedDown());
}
} // namespace
