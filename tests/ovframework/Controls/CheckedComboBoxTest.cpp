/*
 * Checks a combo box whose drop-down list has a check box in each row. Two states are kept apart
 * throughout: the combo box's own look depends on whether any entry is checked, while its
 * "checkBox" button shows the state, and with shared icons the icon, of the chosen entry. The
 * helpers write the skin and string table text for four combo boxes, and SetUp loads them together
 * in one window. The tests then change the list or click at fixed window points and compare looks,
 * values and icon bitmaps. Click points follow from the positions given in SetUp.
 */
#include "ovframework/Controls/CheckedComboBox.h"

#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/VisualPart.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/CheckedListBox.h"
#include "ovframework/Controls/CheckedListBoxItem.h"
#include "ovframework/Controls/IndexedDataParam.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"
#include "tests/support/graphics/GdiplusSession.h"

#include <gtest/gtest.h>

namespace
{
using OV::LCheckedComboBox;
using OV::LControl;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// A combo box of 120 x 20 at (x, y) whose list of 20-pixel rows (a 12-pixel check box at each
// row's left) opens below it; its own "checkBox" covers its left 16 pixels.
std::string Combo(const char* type, const char* name, int x, int y, const char* listType,
                  bool checkBox = true, int initial = -1)
{
    // Any list type other than the plain Framework.ListBox gets rows with a check box.
    const bool checkedList = std::string(listType) != "Framework.ListBox";
    const std::string item =
        checkedList
            ? R"(<SubControl Class="Framework.CheckedListBoxItem" Name="templateItem" XSizeToControl="Client"
              XSizeRel="1" YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/><SubControl
              Class="Framework.Button" Name="checkBox" XSizeAbs="12" YSizeAbs="12" YPositionAbs="4"><Skin
              Name="rowBoxSkin" LookList="buttonLooks"/></SubControl></SubControl>)"
            : R"(<SubControl Class="Framework.ListBoxItem" Name="templateItem" XSizeToControl="Client"
              XSizeRel="1" YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/></SubControl>)";
    const std::string box = checkBox ? R"(<SubControl Class="Framework.Button" Name="checkBox" XSizeAbs="16"
              YSizeAbs="20"><Skin Name="boxSkin" LookList="buttonLooks"/></SubControl>)"
                                     : "";
    const bool icons = std::string(listType) == "Framework.ListBoxWithIcons";
    // The list is 60 high in a combo box only 20 high, so ClipToParent is off to let it show
    // below, and the Z order puts it above its neighbours.
    return std::string("<SubControl Class=\"") + type + "\" Name=\"" + name + "\" XPositionAbs=\"" +
           std::to_string(x) + "\" YPositionAbs=\"" + std::to_string(y) +
           R"(" XSizeAbs="120" YSizeAbs="20"><Skin Name="comboSkin" LookList="buttonLooks"/>)" +
           (initial >= 0 ? "<CreateParamList><CreateParam ID=\"INITIAL_SELECTED_INDEX\">" +
                               std::to_string(initial) + "</CreateParam></CreateParamList>"
                         : "") +
           "<SubControl Class=\"" + listType +
           R"(" Name="listBox" XSizeAbs="120" YSizeAbs="60" ClipToParent="false" Z_Order="10"><Skin
              Name="listSkin" LookList=")" +
           (icons ? "iconLooks" : "oneLook") + "\"/>" + item + "</SubControl>" + box + "</SubControl>";
}

// The list look list "iconLooks": a fourth look whose three parts are the shared icons.
std::string WithIconLooks(std::string skin)
{
    // Inserts in front of the first match, so each addition becomes the last child of that
    // element.
    auto insertBefore = [&skin](const std::string& marker, const std::string& text) {
        skin.insert(skin.find(marker), text);
    };
    std::string parts;
    std::string colours;
    std::string docked;
    const char* names[] = {"red", "green", "blue"};
    const char* argb[] = {"0xFFFF0000", "0xFF00FF00", "0xFF0000FF"};
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = names[i];
        // Both ends of the gradient have the same colour, which makes a solid one.
        colours += "<Colorizer Name=\"" + name + "\" ColorType=\"LinearGradient\" Color=\"" + argb[i] +
                   "\" GradientEndColor=\"" + argb[i] +
                   "\" GradientStartX=\"0\" GradientStartY=\"0\" GradientEndX=\"1\" GradientEndY=\"1\"/>";
        parts += "<Part Name=\"" + name +
                 "Part\" Width=\"4\" Height=\"4\" ResizeType=\"Stretch\" ColorizerName=\"" + name + "\"/>";
        // The parts are docked side by side at 0, 1 and 2, so red, green and blue become icons 0,
        // 1 and 2.
        docked +=
            "<NonClientPart Name=\"" + name + "Part\" OffsetLeft=\"" + std::to_string(i) + "\" Width=\"1\"/>";
    }
    insertBefore("</Colorizers>", colours);
    insertBefore("</Parts>", parts);
    insertBefore("</Looks>", R"(<Look Name="icons"><ClientPart Name="fillPart" OffsetLeft="0" OffsetTop="0"
        OffsetRight="0" OffsetBottom="0"/><NonClientParts>)" +
                                 docked + "</NonClientParts></Look>");
    // The icons look has index 3; "plain" fills indices 0 to 2 before it.
    insertBefore("</LookLists>", R"(<LookList Name="iconLooks" NumLooks="4"><Look Name="plain" Index="0"/>
        <Look Name="plain" Index="1"/><Look Name="plain" Index="2"/><Look Name="icons" Index="3"/></LookList>)");
    return skin;
}

// The table's ID joins the panel type and the combo box's name, so each combo box needs a table of
// its own. Each gets three entries, 0 to 2.
std::string Entries(const std::string& name)
{
    std::string table = "<StringTable ID=\"Test.Panel|" + name + "\">";
    const char* texts[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i)
    {
        table += "<String ID=\"ITEM." + std::to_string(i) + "\"><Locale LCID=\"9\">" + texts[i] +
                 "</Locale></String>";
    }
    return table + "</StringTable>";
}

// "checked" has a plain checked list, "icons" one with shared icons and the third entry chosen
// at start, "boxless" no check box of its own, "unchecked" a list that is no checked list.
class CheckedComboBoxTest : public controlstest::WindowInputFixture
{
protected:
    void SetUp() override
    {
        controlstest::WindowInputFixture::SetUp();
        // The shared icons' bitmaps are made when the skin is read.
        sim::StartGdiplus();
        Load(WithIconLooks(controlstest::WindowSkinWith(
                 Combo("Framework.CheckedComboBox", "checked", 10, 10, "Framework.CheckedListBox") +
                 Combo("Framework.ComboBoxWithIcons", "icons", 150, 10, "Framework.ListBoxWithIcons", true,
                       2) +
                 Combo("Framework.CheckedComboBox", "boxless", 10, 150, "Framework.CheckedListBox", false) +
                 Combo("Framework.CheckedComboBox", "unchecked", 150, 150, "Framework.ListBox") +
                 R"(<SubControl Class="Framework.Button" Name="other" XPositionAbs="300" YPositionAbs="260"
                    XSizeAbs="40" YSizeAbs="20"><Skin Name="otherSkin" LookList="buttonLooks"/></SubControl>)")),
             Entries("checked") + Entries("icons") + Entries("boxless") + Entries("unchecked"));
        m_Checked = Find<LCheckedComboBox>(u"checked");
        ASSERT_TRUE(m_Checked);
        // Stops here if the list is missing, because the tests use it without checking again.
        ASSERT_TRUE(m_Checked->GetCheckedList());
    }
    void TearDown() override
    {
        m_Checked = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    static RCPtr<OV::LButton> Box(const RCPtr<LCheckedComboBox>& combo)
    {
        return OV::GetCheckBoxButton(OV::ConstRCPtr<LControl>(combo));
    }
    // The icon bitmap of every look of the check box, in look order; null where none.
    static std::vector<const OV::LBitmap*> Icons(const OV::LButton& box)
    {
        std::vector<const OV::LBitmap*> icons;
        for (int look = 0; look < box.GetLookCount(); ++look)
        {
            const OV::ConstRCPtr<OV::LVisualPart>& part = box.GetLook(look)->GetIconPart();
            icons.push_back(part ? part->GetBitmap().Get() : nullptr);
        }
        return icons;
    }
    // Fourteen entries, one for each look of the box, so comparing with Icons also checks the
    // number of looks.
    static std::vector<const OV::LBitmap*> Everywhere(const OV::LBitmap* icon)
    {
        return std::vector<const OV::LBitmap*>(14, icon);
    }

    RCPtr<LCheckedComboBox> m_Checked;
};

TEST_F(CheckedComboBoxTest, AnyCheckedEntryMovesEveryStateToTheCheckedHalfOfTheLooks)
{
    // The order differs from a plain button's: focus is 1, hover 2, both together 3, and an open
    // list gives 4 or 5 depending on the pointer. With an entry checked, 7 is added, so "open"
    // goes from 5 to 12.
    struct Row
    {
        const char* state;
        int look; // with no entry checked
    } rows[] = {{"normal", 0}, {"focused", 1},   {"hover", 2},   {"hover focused", 3},
                {"open", 5},   {"open away", 4}, {"disabled", 6}};
    RCPtr<OV::LCheckedListBox> list = m_Checked->GetCheckedList();
    for (const bool checked : {false, true})
    {
        // Entry 1 is not the chosen one; any checked entry is enough to switch the look.
        list->SetItemChecked(1, checked);
        for (const Row& row : rows)
        {
            const std::string state = row.state;
            SCOPED_TRACE(state + (checked ? " checked" : ""));
            // The last row leaves the combo box disabled, so the second round must enable it again
            // before anything else works.
            m_Checked->SetEnabled(true);
            Find<LControl>(u"other")->SetFocus(true);
            // A point outside all the controls, so no hover is left from the row before.
            MoveTo(390, 200);
            if (state == "focused" || state == "hover focused")
            {
                m_Checked->SetFocus(true);
            }
            if (state == "hover" || state == "hover focused")
            {
                MoveTo(80, 20);
            }
            if (state == "open" || state == "open away")
            {
                // The point is right of the combo box's own check box, which ends at x 26 and
                // would take the click itself.
                Click(80, 20);
                ASSERT_TRUE(m_Checked->IsDroppedDown());
            }
            if (state == "open away")
            {
                MoveTo(390, 200);
            }
            if (state == "disabled")
            {
                m_Checked->SetEnabled(false);
            }
            m_Checked->ComputeLookIndex();
            EXPECT_EQ(m_Checked->GetVisibleLookIndex(), row.look + (checked ? 7 : 0));
            // Closes the list, so the next row's click opens it and does not close it.
            m_Checked->ShowDropDown(false);
        }
    }
}

TEST_F(CheckedComboBoxTest, CheckingInTheListSwitchesTheLookAndIsReportedByTheComboBox)
{
    Log().Listen(RCPtr<LControl>(m_Checked), u"NID_ITEM_CHECK_CHANGE");
    RCPtr<OV::LCheckedListBox> list = m_Checked->GetCheckedList();
    // Entry 0 is the chosen one from here on, which decides what the box beside the text shows.
    ASSERT_EQ(m_Checked->SetSelection(0), 0);
    Click(80, 20);
    ASSERT_TRUE(m_Checked->IsDroppedDown());
    EXPECT_EQ(m_Checked->GetVisibleLookIndex(), 5);
    // The list stays open while its check boxes are clicked: open, the pointer away from the box.
    // The chosen entry's state shows beside the text at once.
    for (const bool checked : {true, false})
    {
        SCOPED_TRACE(checked);
        // The list starts at y 30 below the combo box. The row's box is 4 lower and 12 high, so
        // its middle is (10 + 6, 30 + 4 + 6) = (16, 40).
        Click(16, 40); // the first row's check box
        EXPECT_EQ(list->IsItemChecked(0), checked);
        // The list is open with the pointer away, which is 4, or 4 + 7 = 11 once the entry is
        // checked.
        EXPECT_EQ(m_Checked->GetVisibleLookIndex(), checked ? 11 : 4);
        EXPECT_EQ(Box(m_Checked)->GetValue(), checked ? 1.0 : 0.0);
    }
    // Another entry's state is not the chosen one's.
    Click(16, 60);
    EXPECT_TRUE(list->IsItemChecked(1));
    EXPECT_EQ(m_Checked->GetVisibleLookIndex(), 11);
    EXPECT_EQ(Box(m_Checked)->GetValue(), 0.0);
    // Two clicks in the loop and one on the second row, each reported once with the combo box as
    // the sender listened to.
    EXPECT_EQ(Log().Ids(), (std::vector<std::string>(3, "NID_ITEM_CHECK_CHANGE")));
}

TEST_F(CheckedComboBoxTest, TheChosenEntrysStateAndIconShowOnEveryLookOfTheCheckBox)
{
    RCPtr<LCheckedComboBox> icons = Find<LCheckedComboBox>(u"icons");
    RCPtr<OV::LCheckedListBox> list = icons->GetCheckedList();
    // One icon for each part of the list's "icons" look.
    ASSERT_EQ(list->GetSharedIconCount(), 3);
    RCPtr<OV::LButton> box = Box(icons);
    // The entry chosen at start shows its icon from creation on.
    EXPECT_EQ(icons->GetSelectedIndex(), 2);
    EXPECT_EQ(Icons(*box), Everywhere(list->GetItemIcon(2).Get()));
    list->SetItemChecked(1, true);
    struct Row
    {
        int index;
        double value;
        // For indices -1 and 3 no entry is chosen, as there are only entries 0 to 2. The icon goes
        // away but the value is left as it was, so the 1.0 expected there is carried over from the
        // third row and the order of the rows matters.
        int icon; // -1 none
    } rows[] = {{1, 1.0, 1}, {0, 0.0, 0}, {1, 1.0, 1}, {-1, 1.0, -1}, {3, 1.0, -1}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.index);
        icons->SetSelection(row.index);
        EXPECT_EQ(box->GetValue(), row.value);
        EXPECT_EQ(Icons(*box), Everywhere(row.icon >= 0 ? list->GetItemIcon(row.icon).Get() : nullptr));
    }
    // The plain checked list has no icons to show, only the state.
    m_Checked->GetCheckedList()->SetItemChecked(2, true);
    EXPECT_EQ(m_Checked->SetSelection(2), 2);
    EXPECT_EQ(Box(m_Checked)->GetValue(), 1.0);
    EXPECT_EQ(Icons(*Box(m_Checked)), Everywhere(nullptr));
}

TEST_F(CheckedComboBoxTest, WithSharedIconsPressesOnTheCheckBoxReachTheComboBox)
{
    struct Row
    {
        const char16_t* combo;
        // The box is 16 wide at the combo box's left edge: 150 + 8 = 158 and 10 + 8 = 18.
        LONG x; // the middle of its check box
        bool displayOnly;
    } rows[] = {{u"icons", 158, true}, {u"checked", 18, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Text(row.combo).ToUTF8().GetString());
        RCPtr<LCheckedComboBox> combo = Find<LCheckedComboBox>(row.combo);
        EXPECT_EQ(combo->IsCheckBoxDisplayOnly(), row.displayOnly);
        EXPECT_EQ(Box(combo)->IsDisplayOnly(), row.displayOnly);
        EXPECT_TRUE(Box(combo)->UsesParentToolTip());
        Click(row.x, 20);
        // A display-only box lets the click through and the list opens. Otherwise the box takes
        // the click itself and the list stays closed.
        EXPECT_EQ(combo->IsDroppedDown(), row.displayOnly);
        combo->ShowDropDown(false);
    }
}

TEST_F(CheckedComboBoxTest, WithoutACheckedListItFailsWithoutACheckBoxItWorks)
{
    RCPtr<LCheckedComboBox> unchecked = Find<LCheckedComboBox>(u"unchecked");
    ASSERT_TRUE(unchecked);
    EXPECT_FALSE(unchecked->GetCheckedList());
    // The skin still yields the control, so Initialize is called again here to see the failure
    // code.
    EXPECT_EQ(unchecked->Initialize(), E_FAIL);

    RCPtr<LCheckedComboBox> boxless = Find<LCheckedComboBox>(u"boxless");
    // The check state and the choice now have no box to show them; both calls must still succeed.
    boxless->GetCheckedList()->SetItemChecked(0, true);
    EXPECT_EQ(boxless->SetSelection(0), 0);
    EXPECT_EQ(boxless->GetText().ToUTF8().GetString(), std::string("alpha"));
    EXPECT_EQ(boxless->SetItemCount(2), 2);
    // Without focus or hover the look is 0, and the checked entry 0 adds 7. Entry 0 is still there
    // after the count was cut from three to two.
    EXPECT_EQ(boxless->GetVisibleLookIndex(), 7);
    // The middle of the combo box's height, as it starts at y 150.
    Click(80, 160);
    EXPECT_TRUE(boxless->IsDroppedDown());
}
} // namespace
