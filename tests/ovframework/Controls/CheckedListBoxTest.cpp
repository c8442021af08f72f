/*
 * Tests the checked list box by loading a generated skin into a window and driving it with
 * simulated clicks and pointer moves. CheckedSkin builds the skin, LoadList loads it and hands
 * back the list as a checked list box, and Box reaches the check box inside a row. The tests then
 * compare the list's item states, its count of checked items and the notifications it sent. They
 * cover automatic and owner-driven checking, recounting, shared icons, hover and rows without a
 * check box. One last test checks the text form of the indexed notification parameter.
 */
#include "ovframework/Controls/CheckedListBox.h"

#include "ovframework/ControlBase/Look.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/CheckedListBoxItem.h"
#include "ovframework/Controls/IndexedDataParam.h"
#include "tests/ovframework/Controls/ListBoxFixture.h"
#include "tests/support/graphics/GdiplusSession.h"

#include <gtest/gtest.h>

namespace
{
using OV::RCPtr;
using Strings = std::vector<std::string>;
using Text = OV::StringT<WCHAR, char>;

// Rows of 20 pixels with a 12-pixel check box at their left; with icons, the list's look list
// has a fourth look whose three parts are the shared icons (one-colour gradients, so that each
// part has a bitmap).
std::string CheckedSkin(const std::string& listClass, bool icons, bool checkBox = true)
{
    // Without a check box the template item stays otherwise the same, so a test can tell what
    // depends on the box alone.
    const std::string box =
        checkBox
            ? R"(<SubControl Class="Framework.Button" Name="checkBox" XSizeAbs="12" YSizeAbs="12" YPositionAbs="4">
                      <Skin Name="boxSkin" LookList="buttonLooks"/></SubControl>)"
            : std::string();
    // The icon colours, parts and looks are added below in both cases; the icons flag merely
    // decides which look list the list box names. With "oneLook" the list has no fourth look and
    // so no shared icons.
    std::string skin = controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class=")" + listClass +
        R"(" Name="list" XPositionAbs="10" YPositionAbs="10" XSizeAbs="100" YSizeAbs="80">
        <Skin Name="listSkin" LookList=")" +
        (icons ? "iconLooks" : "oneLook") + R"("/>
        <SubControl Class="Framework.CheckedListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
        YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/>)" +
        box + "</SubControl></SubControl>");
    // Start and end colour are the same, which gives a gradient that looks like a solid fill.
    auto colour = [](const std::string& name, const std::string& argb) {
        return "<Colorizer Name=\"" + name + "\" ColorType=\"LinearGradient\" Color=\"" + argb +
               "\" GradientEndColor=\"" + argb +
               "\" GradientStartX=\"0\" GradientStartY=\"0\" GradientEndX=\"1\" GradientEndY=\"1\"/>";
    };
    // The text begins inside the Colorizers element and closes it itself, so that the new parts
    // land at the head of the Parts element that follows.
    const std::string extra = colour("red", "0xFFFF0000") + colour("green", "0xFF00FF00") +
                              colour("blue", "0xFF0000FF") + R"(</Colorizers><Parts>
        <Part Name="redPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="red"/>
        <Part Name="greenPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="green"/>
        <Part Name="bluePart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="blue"/>)";
    // The marker must occur in the base skin exactly as written, with nothing between the two
    // tags: otherwise find returns npos and replace throws std::out_of_range.
    skin.replace(skin.find("</Colorizers><Parts>"), std::string("</Colorizers><Parts>").size(), extra);
    // The three non-client parts sit side by side at offsets 0, 1 and 2, one pixel wide each;
    // their order is the order of the shared icons.
    const std::string iconLook =
        R"(<Look Name="icons"><ClientPart Name="fillPart" OffsetLeft="0" OffsetTop="0"
        OffsetRight="0" OffsetBottom="0"/><NonClientParts><NonClientPart Name="redPart" OffsetLeft="0" Width="1"/>
        <NonClientPart Name="greenPart" OffsetLeft="1" Width="1"/><NonClientPart Name="bluePart" OffsetLeft="2"
        Width="1"/></NonClientParts></Look></Looks>)";
    skin.replace(skin.find("</Looks>"), std::string("</Looks>").size(), iconLook);
    // The icon look has to be at index 3, the fourth place, since the first three are filled with
    // the plain look.
    const std::string iconList = R"(<LookList Name="iconLooks" NumLooks="4"><Look Name="plain" Index="0"/>
        <Look Name="plain" Index="1"/><Look Name="plain" Index="2"/><Look Name="icons" Index="3"/></LookList>
        </LookLists>)";
    skin.replace(skin.find("</LookLists>"), std::string("</LookLists>").size(), iconList);
    return skin;
}

class CheckedListBoxTest : public listtest::ListBoxFixture
{
protected:
    // The cast gives null when the skin's class is not a checked list box. EXPECT_TRUE does not
    // stop the test, so callers assert the result before they use it.
    RCPtr<OV::LCheckedListBox> LoadList(const std::string& listClass, bool icons, bool checkBox = true)
    {
        LoadInWindow(CheckedSkin(listClass, icons, checkBox));
        RCPtr<OV::LCheckedListBox> list(dynamic_cast<OV::LCheckedListBox*>(m_List.Get()));
        EXPECT_TRUE(list);
        return list;
    }
    // The slot counts row controls, not items: the two agree while the list is not scrolled. The
    // result is null when the row has no check box.
    RCPtr<OV::LButton> Box(const RCPtr<OV::LCheckedListBox>& list, int slot)
    {
        return OV::GetCheckBoxButton(OV::ConstRCPtr<OV::LControl>(list->GetItemControl(slot)));
    }
};

TEST_F(CheckedListBoxTest, AutoCheckTogglesSelectsAndReportsOnce)
{
    // No icons here, so the boxes can be clicked: they are not display-only, yet they do not take
    // the focus from the list.
    RCPtr<OV::LCheckedListBox> list = LoadList("Framework.CheckedListBox", false);
    ASSERT_TRUE(list);
    FillNumbered(10);
    EXPECT_EQ(list->GetSharedIconCount(), 0);
    EXPECT_FALSE(Box(list, 0)->IsDisplayOnly());
    EXPECT_TRUE(Box(list, 0)->IsNotFocusable());
    listtest::ListLog& log = Log(m_List, {u"NID_ITEM_CHECK_CHANGE", u"NID_SELECTION_CHANGE"});
    std::vector<double> values;
    // One click on the box does two things in a fixed order: the row is selected first, then the
    // item's check changes.
    Click(Box(list, 2));
    EXPECT_TRUE(list->IsItemChecked(2));
    EXPECT_EQ(list->m_CheckedCount, 1);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE", "NID_ITEM_CHECK_CHANGE"}));

    // Rows showing other items after scrolling report nothing of their own.
    log.entries.clear();
    // 40 pixels are two rows of 20, so the rows show other items and their boxes take on other
    // values. That must not be mistaken for a user's check, hence the empty log after scrolling
    // back.
    list->SetScrollOffset({0.0, 40.0});
    list->SetScrollOffset({0.0, 0.0});
    EXPECT_EQ(Box(list, 2)->GetValue(), 1.0);
    EXPECT_EQ(Box(list, 0)->GetValue(), 0.0);
    EXPECT_TRUE(log.entries.empty());

    // The item is selected already, so this click reports the check change without a selection
    // change.
    Click(Box(list, 2));
    EXPECT_FALSE(list->IsItemChecked(2));
    EXPECT_EQ(list->m_CheckedCount, 0);
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_CHECK_CHANGE"}));
}

TEST_F(CheckedListBoxTest, WithoutAutoCheckOnlyTheOwnerChecks)
{
    RCPtr<OV::LCheckedListBox> list = LoadList("Framework.CheckedListBox", false);
    ASSERT_TRUE(list);
    FillNumbered(3);
    // The return value tells whether the setting changed: 0 for the switch from on to off, 1 when
    // it was off already.
    EXPECT_EQ(list->SetAutoCheck(false), 0);
    EXPECT_EQ(list->SetAutoCheck(false), 1);
    listtest::ListLog& log = Log(m_List, {u"NID_ITEM_CHECK_CHANGE", u"NID_ITEM_CHECKBOX_CLICKED"});
    // The click is passed on as a notification, and the box goes back to the item's unchanged
    // state instead of keeping a value of its own.
    Click(Box(list, 1));
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_CHECKBOX_CLICKED"}));
    EXPECT_FALSE(list->IsItemChecked(1));
    EXPECT_EQ(Box(list, 1)->GetValue(), 0.0);
    // A check set from code reaches the box of the row that shows the item.
    list->SetItemChecked(1, true);
    EXPECT_EQ(Box(list, 1)->GetValue(), 1.0);
    EXPECT_EQ(list->m_CheckedCount, 1);

    // Back on, a click toggles again.
    log.entries.clear();
    list->SetAutoCheck(true);
    Click(Box(list, 0));
    EXPECT_TRUE(list->IsItemChecked(0));
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_CHECK_CHANGE"}));
}

TEST_F(CheckedListBoxTest, CheckedCountFollowsRemovalAndRecount)
{
    RCPtr<OV::LCheckedListBox> list = LoadList("Framework.CheckedListBox", false);
    ASSERT_TRUE(list);
    FillNumbered(6);
    list->SetItemChecked(1, true);
    list->SetItemChecked(4, true);
    // Checking item 4 twice counts once, and index 9 is past the six items and is ignored, so the
    // count is 2.
    list->SetItemChecked(4, true);
    list->SetItemChecked(9, true);
    EXPECT_EQ(list->m_CheckedCount, 2);
    // Removing the checked item 1 takes it off the count and moves the later items up: the checked
    // item 4 is now item 3.
    list->RemoveItem(1);
    EXPECT_EQ(list->m_CheckedCount, 1);
    EXPECT_TRUE(list->IsItemChecked(3));
    // Writing the flag through the reference bypasses the count, which still says 1. SetItemCount
    // counts afresh: of the four items left, 0 and 3 are checked, which makes 2.
    list->GetCheckItem(0).checked = true;
    EXPECT_EQ(list->SetItemCount(4), 4);
    EXPECT_EQ(list->m_CheckedCount, 2);

    // Rows past the last item show no check box.
    list->SetItemCount(2);
    EXPECT_TRUE(Box(list, 1)->IsVisible(false));
    EXPECT_FALSE(Box(list, 2)->IsVisible(false));
    EXPECT_FALSE(Box(list, 3)->IsVisible(false));
    // The index is past the end, and the answer is a null icon rather than a failure.
    EXPECT_FALSE(list->GetItemIcon(5));
}

TEST_F(CheckedListBoxTest, SharedIconsTakeTurnsAndMakeTheBoxesDisplayOnly)
{
    // The icon parts' bitmaps are made when the skin is read.
    sim::StartGdiplus();
    RCPtr<OV::LCheckedListBox> list = LoadList("Framework.ListBoxWithIcons", true);
    ASSERT_TRUE(list);
    FillNumbered(7);
    ASSERT_EQ(list->GetSharedIconCount(), 3);
    EXPECT_TRUE(list->IsCheckBoxesDisplayOnly());
    EXPECT_TRUE(Box(list, 0)->IsDisplayOnly());
    // With three icons, items 0, 3 and 6 share the first one, 1 and 4 the second, 2 and 5 the
    // third.
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->GetItemIcon(i).Get(), list->GetItemIcon(i % 3).Get());
    }
    // Without these two checks the loop above would also pass if one icon served every item.
    EXPECT_NE(list->GetItemIcon(0).Get(), list->GetItemIcon(1).Get());
    EXPECT_NE(list->GetItemIcon(1).Get(), list->GetItemIcon(2).Get());
    // Slot 3 is the one that wraps round, back to the first icon. The bitmaps are compared because
    // the box's look has a part of its own to show the icon.
    for (int slot = 0; slot < 4; ++slot)
    {
        const OV::ConstRCPtr<OV::LVisualPart>& icon = Box(list, slot)->GetLook(0)->GetIconPart();
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->GetBitmap().Get(), list->GetItemIcon(slot).Get());
    }
    // Display-only boxes are never hit: a click on one selects its row instead.
    Click(Box(list, 1));
    EXPECT_FALSE(list->IsItemChecked(1));
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
}

TEST_F(CheckedListBoxTest, ItemKeepsItsHoverOnTheCheckBoxAndWorksWithoutOne)
{
    RCPtr<OV::LCheckedListBox> list = LoadList("Framework.CheckedListBox", false);
    ASSERT_TRUE(list);
    FillNumbered(3);
    const RCPtr<OV::LCheckedListBoxItem> row = list->GetItemControl(1);
    // The point is right of the 12-pixel box, on the row itself.
    MoveOver(row, 50, 10);
    EXPECT_EQ(row->GetVisibleLookIndex(), 1);
    // The coordinates are now the check box's own. The pointer is over a child control, yet the
    // row must keep its hover look.
    MoveOver(Box(list, 1), 3, 3);
    EXPECT_EQ(row->GetVisibleLookIndex(), 1);
    // This point lies outside the list, so the row's hover ends.
    MoveOver(m_Top, 300, 250);
    EXPECT_EQ(row->GetVisibleLookIndex(), 0);
}

TEST_F(CheckedListBoxTest, RowsWithoutCheckBoxesAreListRows)
{
    RCPtr<OV::LCheckedListBox> list = LoadList("Framework.CheckedListBox", false, false);
    ASSERT_TRUE(list);
    FillNumbered(3);
    EXPECT_FALSE(Box(list, 0));
    // The check belongs to the item, not to the box, so it is kept and counted even when no row
    // can show it.
    list->SetItemChecked(0, true);
    EXPECT_EQ(list->m_CheckedCount, 1);
    Click(list->GetItemControl(2));
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
}

TEST(IndexedDataParam, TextNamesIndexDataAndValue)
{
    EXPECT_EQ(OV::LIndexedDataParam(OV::MakeStringTag(Text(u"x")), 3).ToString(),
              u"LIndexedDataParam: Index = 3, Data = x");
    // Null data prints as nothing, which leaves two spaces before "Value"; the value follows with
    // six decimals.
    EXPECT_EQ(OV::CreateIndexedDataWithValueParam(nullptr, 2, 1.0)->ToString(),
              u"LIndexedDataParam: Index = 2, Data =  Value = 1.000000");
}
} // namespace
