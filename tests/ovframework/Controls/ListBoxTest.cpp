#include "ovframework/Controls/ListBox.h"

#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/CheckedListBox.h"
#include "ovframework/Controls/CheckedListBoxItem.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "tests/ovframework/Controls/ListBoxFixture.h"

#include <gtest/gtest.h>
#include <ostream>
#include <set>

namespace
{
using listtest::ListBoxFixture;
using listtest::ListSkin;
using OV::RCPtr;
using Strings = std::vector<std::string>;
using Indices = std::vector<int>;
using Text = OV::StringT<WCHAR, char>;

class ListBoxTest : public ListBoxFixture
{
protected:
    void SetUp() override
    {
        ListBoxFixture::SetUp();
        LoadInWindow(ListSkin());
        ASSERT_TRUE(m_List);
    }
};

TEST_F(ListBoxTest, AnEmptyListFillsItsViewWithDisabledEmptyRows)
{
    EXPECT_EQ(m_List->GetItemHeight(), 20);
    ASSERT_EQ(m_List->GetItemControlCount(), 4);
    EXPECT_FALSE(m_List->FindChild(Text(u"templateItem")));
    for (int slot = 0; slot < 4; ++slot)
    {
        const RCPtr<OV::LListBoxItem> item = m_List->GetItemControl(slot);
        EXPECT_EQ(item->GetName(), Text::Format(u"ItemControl%d", slot + 1));
        EXPECT_EQ(item->GetY(), 20.0 * slot);
        EXPECT_FALSE(item->IsEnabled(true));
        EXPECT_EQ(item->GetVisibleLookIndex(), 6);
    }
    EXPECT_EQ(Shown(), (Strings{"", "", "", ""}));

    // Clicks on empty rows select nothing; Up without a caret does nothing, Down selects item 0.
    listtest::ListLog& log = Log(m_List, {u"NID_SELECTION_CHANGE"});
    Click(m_List->GetItemControl(0));
    Key(VK_DOWN);
    EXPECT_TRUE(log.entries.empty());
    Fill({u"a", u"b"});
    EXPECT_EQ(Shown(), (Strings{"a", "b", "", ""}));
    EXPECT_FALSE(m_List->GetItemControl(2)->IsEnabled(true));
    m_List->SetFocus(true);
    Key(VK_UP);
    EXPECT_EQ(m_List->m_Caret, -1);
    Key(VK_DOWN);
    EXPECT_EQ(Selected(), (Indices{0}));
    Click(m_List->GetItemControl(3));
    EXPECT_EQ(Selected(), (Indices{0}));
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE"}));
}

TEST_F(ListBoxTest, TenThousandItemsUseOnlyTheControlsTheViewNeeds)
{
    const int children = m_List->GetChildCount();
    EXPECT_EQ(m_List->SetItemCount(10000), 10000);
    EXPECT_EQ(m_List->GetItemControlCount(), 4);
    EXPECT_EQ(m_List->GetChildCount(), children);
    EXPECT_EQ(m_List->GetClientExtent().y, 10000 * 20.0);
    m_List->SetItemData(9999, OV::MakeStringTag(Text(u"last")));
    EXPECT_EQ(m_List->ScrollItemIntoView(9999), 0);
    EXPECT_EQ(m_List->GetTopItem(), 9996);
    EXPECT_EQ(Shown(), (Strings{"", "", "", "last"}));
    EXPECT_EQ(m_List->GetItemControlCount(), 4);
}

class ListBoxRowSizeTest : public ListBoxFixture, public testing::WithParamInterface<const char*>
{
};

// Rows that do not move down the view (no height, a fraction of a pixel) would never fill it: the
// pool stops at the first such row however often the list asks for more.
TEST_P(ListBoxRowSizeTest, RowsUnderAPixelTallStopThePool)
{
    LoadInWindow(ListSkin(std::string(), std::string(), GetParam()));
    ASSERT_TRUE(m_List);
    ASSERT_LE(m_List->GetItemControlCount(), 2);
    FillNumbered(40);
    EXPECT_LE(m_List->GetItemControlCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListBoxRowSizeTest,
                         testing::Values(R"(YSizeAbs="0")", R"(YSizeAbs="0.25")",
                                         R"(YSizeToControl="Client" YSizeAbs="20")"));

class ListBoxHugeRowTest : public ListBoxFixture, public testing::WithParamInterface<const char*>
{
};

// Rows wider or taller than the pixel range: the list's sizes saturate instead of overflowing.
TEST_P(ListBoxHugeRowTest, RowsBeyondThePixelRangeGiveTheLargestSizes)
{
    LoadInWindow(ListSkin(std::string(), std::string(), GetParam()));
    ASSERT_TRUE(m_List);
    FillNumbered(3);
    EXPECT_GT(m_List->GetItemHeight(), 0);
    EXPECT_GE(m_List->GetContentHeight(), m_List->GetItemHeight());
    EXPECT_GT(m_List->GetItemTextWidth(2), 0);
    EXPECT_GT(m_List->GetWidestItemWidth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListBoxHugeRowTest,
                         testing::Values(R"(YSizeAbs="20" XSizeAbs="3000000000")",
                                         R"(YSizeAbs="3000000000")"));

struct RowNameCase
{
    const char* name;
    // Beside the template in the list's skin.
    const char* listExtra;
    bool closeMiddleRow;
};

void PrintTo(const RowNameCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every row control the factory makes for the list, kept alive here: a control freed while the list
// still held it would make any look at it undefined, and only a sanitizer would tell.
std::vector<RCPtr<OV::LControl>> g_RowsMade;

RCPtr<OV::LControl> MakeKeptRow(const RCPtr<OV::LControl>& parent,
                                const OV::ConstRCPtr<OV::LControlDescriptor>& descriptor)
{
    RCPtr<OV::LControl> row = OV::CreateControlOfClass<OV::LListBoxItem>(parent, descriptor);
    g_RowsMade.push_back(row);
    return row;
}

class ListBoxRowNameTest : public ListBoxFixture, public testing::WithParamInterface<RowNameCase>
{
protected:
    void SetUp() override
    {
        ListBoxFixture::SetUp();
        m_RegisterExtra = [](OV::LControlFactory& factory) {
            ASSERT_EQ(0, factory.RegisterControlType(Text(u"Test.KeptRow"), &MakeKeptRow));
        };
    }
    void TearDown() override
    {
        g_RowsMade.clear();
        ListBoxFixture::TearDown();
    }
};

// Every row the list makes, also after a row left from the middle of the pool or beside a child
// that holds a row's name, is a live child of the list under a name of its own; a row the list
// could not take as its child is closed and never one of its rows.
TEST_P(ListBoxRowNameTest, EveryRowIsALiveChildWithItsOwnName)
{
    std::string skin = ListSkin(GetParam().listExtra);
    const std::string plainRow = R"(Class="Framework.ListBoxItem" Name="templateItem")";
    skin.replace(skin.find(plainRow), plainRow.size(), R"(Class="Test.KeptRow" Name="templateItem")");
    LoadInWindow(skin);
    ASSERT_TRUE(m_List);
    FillNumbered(10);
    if (GetParam().closeMiddleRow)
    {
        m_List->GetItemControl(1)->Close();
    }
    m_List->SetScrollOffset({0.0, 20.0});
    std::set<std::string> names;
    for (int slot = 0; slot < m_List->GetItemControlCount(); ++slot)
    {
        SCOPED_TRACE(slot);
        const RCPtr<OV::LListBoxItem> row = m_List->GetItemControl(slot);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->GetParent().Get(), m_List.Get()) << "a row that is not the list's child";
        EXPECT_EQ(m_List->FindChild(row->GetName()).Get(), row.Get())
            << "a row the list does not find by its name";
        names.insert(row->GetName().ToUTF8().GetString());
    }
    // The template, the closed row and the refused one among them.
    for (const RCPtr<OV::LControl>& made : g_RowsMade)
    {
        if (made->GetParent().Get() != m_List.Get())
        {
            SCOPED_TRACE(made->GetName().ToUTF8().GetString());
            EXPECT_EQ(m_List->GetItemIndexForControl(made.Get()), -1)
                << "a control the list refused or let go is one of its rows";
            EXPECT_FALSE(made->IsVisible(false)) << "a control the list refused or let go is left open";
        }
    }
    EXPECT_EQ(m_List->GetTopItem(), 1);
    EXPECT_EQ(m_List->GetItemControlCount(), 4);
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(Shown(), (Strings{"i1", "i2", "i3", "i4"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListBoxRowNameTest,
    testing::Values(RowNameCase{"MiddleRowClosed", "", true},
                    RowNameCase{
                        "ChildWithARowsName",
                        R"(<SubControl Class="Test.Panel" Name="ItemControl2" XSizeAbs="1" YSizeAbs="1"/>)",
                        false}),
    [](const testing::TestParamInfo<RowNameCase>& info) { return std::string(info.param.name); });

class ListBoxPoolTest : public ListBoxFixture
{
};

TEST_F(ListBoxPoolTest, AListTallerThanAnyScreenMakesNoMoreThanTheLargestPool)
{
    // 8000 pixels of 20-pixel rows would be 400 rows.
    LoadInWindow(controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class="Framework.ListBox" Name="list" XSizeAbs="100"
            YSizeAbs="8000"><Skin Name="listSkin" LookList="oneLook"/>
            <SubControl Class="Framework.ListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
            YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/></SubControl></SubControl>)"));
    ASSERT_TRUE(m_List);
    ASSERT_EQ(m_List->GetItemControlCount(), OV::LListBox::kMaxItemControls);
    FillNumbered(300);
    EXPECT_EQ(m_List->GetItemControlCount(), OV::LListBox::kMaxItemControls);
    EXPECT_EQ(m_List->GetItemControl(255)->GetText(), u"i255");
    EXPECT_EQ(m_List->ScrollItemIntoView(299), 0);
    EXPECT_EQ(m_List->GetItemControl(0)->GetText(), Text::Format(u"i%d", m_List->GetTopItem()));
}

TEST_F(ListBoxTest, ItemScrollingStepsByWholeRows)
{
    FillNumbered(10);
    EXPECT_EQ(m_List->GetItemHeight(), m_List->OV::LScrollView::GetItemHeight());
    EXPECT_EQ(m_List->GetScrollRange().height, 120.0);
    for (int row = 0; row <= 6; ++row)
    {
        SCOPED_TRACE(row);
        m_List->SetScrollOffset({0.0, 20.0 * row});
        EXPECT_EQ(m_List->GetTopItem(), row);
        EXPECT_EQ(Shown()[0], "i" + std::to_string(row));
        EXPECT_EQ(Shown()[3], "i" + std::to_string(row + 3));
    }
    // Into view: after the last page its top, before the view the item itself, below the view
    // the item as the last whole row.
    struct Case
    {
        int topBefore;
        int item;
        int top;
    } cases[] = {{0, 9, 6}, {6, 2, 2}, {0, 5, 2}, {2, 3, 2}, {3, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.item);
        m_List->SetScrollOffset({0.0, 20.0 * c.topBefore});
        EXPECT_EQ(m_List->ScrollItemIntoView(c.item), 0);
        EXPECT_EQ(m_List->GetTopItem(), c.top);
        EXPECT_EQ(m_List->GetScrollOffset().y, 20.0 * c.top);
    }
    EXPECT_EQ(m_List->ScrollItemIntoView(10), E_INVALIDARG);
}

TEST_F(ListBoxTest, SelectItemsByRangeAndDirection)
{
    FillNumbered(10);
    listtest::ListLog& log = Log(m_List, {u"NID_SELECTION_CHANGE"});
    struct Case
    {
        const char* name;
        int first, last;
        bool replace;
        int result;
        Indices selected;
        int anchor, caret;
        size_t notifications;
    } cases[] = {
        {"range", 2, 5, true, 2, {2, 3, 4, 5}, 2, 5, 1},
        {"backwards", 5, 2, true, 5, {2, 3, 4, 5}, 5, 2, 0},
        {"single", 7, -1, true, 7, {7}, 7, 7, 1},
        {"reselect only scrolls", 7, 7, true, 7, {7}, 7, 7, 0},
        {"added", 1, 2, false, 1, {1, 2, 7}, 1, 2, 1},
        {"already in, not alone", 2, 2, false, 2, {1, 2, 7}, 1, 2, 0},
        {"past the end", 8, 12, true, 8, {8, 9}, 8, 9, 1},
        {"first out of range", 10, 10, true, E_INVALIDARG, {8, 9}, 8, 9, 0},
        {"negative first", -1, 3, true, E_INVALIDARG, {8, 9}, 8, 9, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.entries.clear();
        EXPECT_EQ(m_List->SelectItems(c.first, c.last, c.replace), c.result);
        EXPECT_EQ(Selected(), c.selected);
        EXPECT_EQ(m_List->GetSelectedCount(), static_cast<int>(c.selected.size()));
        EXPECT_EQ(m_List->m_Anchor, c.anchor);
        EXPECT_EQ(m_List->m_Caret, c.caret);
        EXPECT_EQ(log.entries.size(), c.notifications);
    }
    // The caret's item is scrolled into view, and its control shows the selected look.
    EXPECT_EQ(m_List->GetTopItem(), 6);
    EXPECT_EQ(m_List->GetItemControl(3)->GetVisibleLookIndex(), 7);

    log.entries.clear();
    EXPECT_EQ(m_List->DeselectItem(3), 1);
    EXPECT_EQ(m_List->DeselectItem(9), 0);
    EXPECT_EQ(m_List->m_Caret, 8);
    m_List->ClearSelection();
    EXPECT_EQ(m_List->m_Anchor, -1);
    EXPECT_EQ(m_List->m_Caret, -1);
    m_List->ClearSelection();
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST_F(ListBoxTest, RemovalsMoveAnchorAndCaretInsertionsDoNot)
{
    struct Case
    {
        const char* name;
        int first, last;
        int removed;
        int anchor, caret;
        size_t notifications;
    } cases[] = {
        {"caret of a single selection", 4, 4, 4, -1, -1, 1},
        {"before both", 4, 6, 1, 3, 5, 0},
        {"between them", 4, 6, 5, -1, -1, 1},
        {"the anchor: its neighbour takes over", 4, 6, 4, 4, 5, 1},
        {"after both", 4, 6, 8, 4, 6, 0},
    };
    listtest::ListLog& log = Log(m_List, {u"NID_SELECTION_CHANGE"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_List->RemoveAllItems();
        FillNumbered(10);
        m_List->SelectItems(c.first, c.last, true);
        log.entries.clear();
        EXPECT_EQ(m_List->RemoveItem(c.removed), 9);
        EXPECT_EQ(m_List->m_Anchor, c.anchor);
        EXPECT_EQ(m_List->m_Caret, c.caret);
        EXPECT_EQ(log.entries.size(), c.notifications);
    }
    m_List->SelectItems(2, 2, true);
    m_List->InsertItem(0, OV::MakeStringTag(Text(u"new")));
    EXPECT_EQ(m_List->m_Caret, 2);
    EXPECT_EQ(m_List->RemoveItem(10), E_INVALIDARG);
    EXPECT_EQ(m_List->RemoveItem(-1), E_INVALIDARG);
    EXPECT_EQ(m_List->RemoveAllItems(), 0);
    EXPECT_EQ(m_List->RemoveAllItems(), 1);
    EXPECT_EQ(m_List->GetSelectedCount(), 0);
}

TEST_F(ListBoxTest, SortIsCaseInsensitiveAndKeepsTheSelection)
{
    Fill({u"b", u"A", u"a", u"c"});
    m_List->SelectItems(0, 0, true);
    m_List->SetItemHighlight(3, true);
    EXPECT_TRUE(m_List->SortAllItems());
    const std::string first = m_List->GetItemDisplayText(0).ToUTF8().GetString();
    const std::string second = m_List->GetItemDisplayText(1).ToUTF8().GetString();
    EXPECT_TRUE((first == "A" && second == "a") || (first == "a" && second == "A"));
    EXPECT_EQ(m_List->GetItemDisplayText(2), u"b");
    EXPECT_EQ(Selected(), (Indices{2}));
    EXPECT_EQ(m_List->m_Caret, 2);
    EXPECT_EQ(m_List->m_Anchor, 2);
    EXPECT_TRUE(m_List->GetItemHighlight(3));
    EXPECT_EQ(m_List->GetItemControl(2)->GetText(), u"b");
    EXPECT_EQ(m_List->SortItems(0, 0), 1);
    EXPECT_EQ(m_List->SortItems(2, 3), E_INVALIDARG);
}

TEST_F(ListBoxTest, HiddenItemsTakeNoRow)
{
    FillNumbered(10);
    m_List->SetScrollOffset({0.0, 40.0});
    ASSERT_EQ(m_List->GetTopItem(), 2);
    EXPECT_EQ(m_List->SetItemHidden(2, true), 0);
    EXPECT_EQ(m_List->SetItemHidden(2, true), 1);
    EXPECT_EQ(m_List->SetItemHidden(10, true), E_INVALIDARG);
    m_List->RefreshItemControls(0);
    m_List->UpdateClientExtent();
    EXPECT_EQ(m_List->GetTopItem(), 1);
    EXPECT_EQ(Shown(), (Strings{"i1", "i3", "i4", "i5"}));
    EXPECT_EQ(m_List->GetClientExtent().y, 9 * 20.0);
    EXPECT_EQ(m_List->GetItemControlIndex(2), -1);
    EXPECT_EQ(m_List->GetItemControlIndex(3), 1);

    // Hiding the first item moves the view to the next one; a hidden selection goes.
    m_List->SetScrollOffset({0.0, 0.0});
    m_List->SelectItems(0, 0, true);
    m_List->SetItemHidden(0, true);
    m_List->RefreshItemControls(0);
    EXPECT_EQ(m_List->GetTopItem(), 1);
    EXPECT_EQ(m_List->GetSelectedCount(), 0);
    EXPECT_EQ(Shown(), (Strings{"i1", "i3", "i4", "i5"}));

    // A hidden item removed takes no row with it; the last one shown again, every item has its row.
    EXPECT_EQ(m_List->RemoveItem(2), 9);
    m_List->UpdateClientExtent();
    EXPECT_EQ(m_List->GetClientExtent().y, 8 * 20.0);
    EXPECT_EQ(m_List->SetItemHidden(0, false), 0);
    m_List->RefreshItemControls(0);
    m_List->UpdateClientExtent();
    EXPECT_EQ(m_List->GetClientExtent().y, 9 * 20.0);
    EXPECT_EQ(m_List->ScrollItemIntoView(0), 0);
    EXPECT_EQ(Shown(), (Strings{"i0", "i1", "i3", "i4"}));
    EXPECT_EQ(m_List->GetItemControlIndex(3), 3);
}

// A program filling a list one item at a time: each insertion counts the rows rather than walking
// the items before it, so 4n items take about four times the work of n.
TEST_F(ListBoxTest, ItemsAddedOneAtATimeCostWorkThatGrowsWithThem)
{
    const auto work = [&](int items) {
        m_List->RemoveAllItems();
        const std::uint64_t before = OV::LListBox::GetItemSteps();
        for (int i = 0; i < items; ++i)
        {
            EXPECT_EQ(m_List->InsertItem(i, OV::MakeStringTag(Text(u"row"))), i);
        }
        EXPECT_EQ(m_List->GetClientExtent().y, items * 20.0);
        return OV::LListBox::GetItemSteps() - before;
    };
    const std::uint64_t n = work(500);
    EXPECT_LT(work(2000), 6 * n);
}

TEST_F(ListBoxTest, ItemsFromTheStringTableByNumber)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char16_t*, const char16_t*>> entries;
        Strings items;
    } cases[] = {
        {"only the third", {{u"ITEM.2", u"two"}, {u"OTHER", u"x"}}, {"", "", "two"}},
        {"no digits land on 0", {{u"ITEM.", u"zero"}, {u"ITEM.1", u"one"}}, {"zero", "one"}},
        {"case-sensitive prefix, negative numbers dropped",
         {{u"item.0", u"x"}, {u"ITEM.-1", u"y"}, {u"ITEM.1x", u"one"}},
         {"", "one"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OV::LStringTable::StringMap map;
        for (const auto& [id, text] : c.entries)
        {
            map[Text(id)] = Text(text);
        }
        EXPECT_EQ(m_List->LoadItemsFromStringTable(OV::LStringTable::Create(map)), 0);
        Strings items;
        for (int i = 0; i < m_List->GetItemCount(); ++i)
        {
            items.push_back(m_List->GetItemDisplayText(i).ToUTF8().GetString());
        }
        EXPECT_EQ(items, c.items);
    }
    EXPECT_EQ(m_List->LoadItemsFromStringTable(nullptr), E_INVALIDARG);
}

TEST_F(ListBoxTest, StringTableNumbersFarBeyondTheTableAreIgnored)
{
    // Gaps become empty items up to kMaxStringTableGap beyond the table's entry count.
    static_assert(OV::LListBox::kMaxStringTableGap == 256);
    struct Case
    {
        const char* name;
        std::vector<const char16_t*> ids;
        int items;
    } cases[] = {
        {"the widest gap one entry may leave", {u"ITEM.256"}, 257},
        {"one past it", {u"ITEM.257"}, 0},
        {"every entry widens it", {u"OTHER", u"ITEM.257"}, 258},
        {"a far number beside a real item", {u"ITEM.0", u"ITEM.100000"}, 1},
        {"past the int range", {u"ITEM.99999999999"}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OV::LStringTable::StringMap map;
        for (const char16_t* id : c.ids)
        {
            map[Text(id)] = Text(u"last");
        }
        EXPECT_EQ(m_List->LoadItemsFromStringTable(OV::LStringTable::Create(map)), 0);
        ASSERT_EQ(m_List->GetItemCount(), c.items);
        if (c.items > 0)
        {
            EXPECT_EQ(m_List->GetItemDisplayText(c.items - 1), u"last");
        }
    }
}

TEST_F(ListBoxTest, PointerSelectsDoubleClicksAndRightClicks)
{
    FillNumbered(6);
    listtest::ListLog& log = Log(m_List, {u"NID_SELECTION_CHANGE", u"NID_ITEM_DOUBLE_CLICKED",
                                          u"NID_ITEM_RIGHT_CLICK", u"NID_ITEM_ACTIVATED"});
    Click(m_List->GetItemControl(1));
    EXPECT_EQ(Selected(), (Indices{1}));
    Click(m_List->GetItemControl(1));
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE"}));

    log.entries.clear();
    MoveOver(m_List->GetItemControl(2));
    sim::Input::DoubleClick(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE", "NID_ITEM_DOUBLE_CLICKED"}));

    // A right press reports its item and leaves the selection; a right double click's second
    // press reports nothing.
    log.entries.clear();
    Click(m_List->GetItemControl(3), VK_RBUTTON);
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_RIGHT_CLICK 3"}));
    EXPECT_EQ(Selected(), (Indices{2}));
    log.entries.clear();
    sim::Input::DoubleClick(VK_RBUTTON);
    sim::PumpUntilIdle();
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_RIGHT_CLICK 3"}));

    // Keys: Down and Up move the caret, Enter activates it.
    log.entries.clear();
    m_List->SetFocus(true);
    Key(VK_DOWN);
    Key(VK_DOWN);
    Key(VK_UP);
    Key(VK_RETURN);
    EXPECT_EQ(m_List->m_Caret, 3);
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE", "NID_SELECTION_CHANGE", "NID_SELECTION_CHANGE",
                                    "NID_ITEM_ACTIVATED"}));
}

TEST_F(ListBoxTest, HoverTrackingSelectsUnderThePointerAndActivatesOnRelease)
{
    m_List->SetHoverTracking(true);
    FillNumbered(6);
    // The drop-down list is as tall as its rows.
    EXPECT_EQ(m_List->GetHeight(), 6 * 20.0);
    listtest::ListLog& log = Log(m_List, {u"NID_SELECTION_CHANGE", u"NID_ITEM_ACTIVATED"});
    MoveOver(m_List->GetItemControl(1));
    EXPECT_EQ(Selected(), (Indices{1}));

    // The press on an item gives the capture to the list; the selection follows the drag.
    sim::Input::Press(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_TRUE(m_List->HasCapture());
    MoveOver(m_List->GetItemControl(3));
    EXPECT_EQ(Selected(), (Indices{3}));
    MoveOver(m_List, 150, 5);
    EXPECT_EQ(Selected(), (Indices{}));
    MoveOver(m_List->GetItemControl(4));
    sim::Input::Release(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_EQ(Selected(), (Indices{4}));
    EXPECT_FALSE(m_List->IsVisible(false));
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_ACTIVATED"}));
}

TEST_F(ListBoxTest, ScrollingUnderARestingPointerMovesTheHoverToTheNewItem)
{
    FillNumbered(10);
    listtest::ListLog& log = Log(m_List, {u"NID_ITEM_HOVER_CONDITION_CHANGE"});
    MoveOver(m_List->GetItemControl(1));
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_HOVER_CONDITION_CHANGE 1"}));
    log.entries.clear();
    m_List->SetScrollOffset({0.0, 20.0});
    sim::PumpUntilIdle();
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back(), "NID_ITEM_HOVER_CONDITION_CHANGE 2");
    EXPECT_EQ(m_List->GetItemControl(1)->GetVisibleLookIndex(), 1);
}
} // namespace

namespace
{
TEST_F(ListBoxTest, ANewRowControlShowsTheItemOfItsSlotPastHiddenItems)
{
    FillNumbered(10);
    m_List->SetItemHidden(1, true);
    m_List->RefreshItemControls(0);
    ASSERT_EQ(m_List->GetItemControlCount(), 4);
    OV::LayoutSize size = m_List->GetLayout()->Size(1);
    size.abs = 100.0;
    m_List->SetAxisLayout(1, m_List->GetLayout()->Position(1), size);
    ASSERT_EQ(m_List->GetItemControlCount(), 5);
    EXPECT_EQ(Shown(), (Strings{"i0", "i2", "i3", "i4", "i5"}));
}

TEST_F(ListBoxTest, ChildrenLeavingKeepEverySlotOnItsControl)
{
    FillNumbered(10);
    // A control in the middle of the pool leaves: its slot goes, the later ones stay right, and a
    // new row fills the view's bottom again.
    ASSERT_EQ(m_List->GetItemControlCount(), 4);
    m_List->GetItemControl(1)->Close();
    ASSERT_EQ(m_List->GetItemControlCount(), 4);
    EXPECT_EQ(m_List->GetItemControl(0)->GetName(), u"ItemControl1");
    EXPECT_EQ(m_List->GetItemControl(1)->GetName(), u"ItemControl3");
    EXPECT_EQ(m_List->GetItemControl(2)->GetName(), u"ItemControl4");
    EXPECT_EQ(m_List->GetItemControl(3)->GetName(), u"ItemControl5");
}

// A row leaving from the middle of the pool closes its slot up: each later row, moved up a slot,
// knows its new slot, so once the rows are refreshed it maps to the item it shows and a press on it
// selects that item.
TEST_F(ListBoxTest, ARowLeavingFromTheMiddleLeavesEveryLaterRowOnItsItem)
{
    FillNumbered(10);
    m_List->SetScrollOffset({0.0, 40.0});
    ASSERT_EQ(m_List->GetTopItem(), 2);
    m_List->GetItemControl(1)->Close();
    ASSERT_EQ(m_List->GetItemControlCount(), 4);
    m_List->RefreshItemControls(0);
    EXPECT_EQ(Shown(), (Strings{"i2", "i3", "i4", "i5"}));
    for (int slot = 0; slot < 4; ++slot)
    {
        SCOPED_TRACE(slot);
        EXPECT_EQ(m_List->GetItemIndexForControl(m_List->GetItemControl(slot).Get()), 2 + slot);
    }
    Click(m_List->GetItemControl(2));
    EXPECT_EQ(Selected(), (Indices{4}));
}

// With no refresh asked for, the rows after one leaving from the middle or the top move up a slot
// and show that slot's item, as drawn, and a press where a row shows an item selects that item.
TEST_F(ListBoxTest, RowsAfterOneLeavingMoveUpAndShowTheirSlotsItemsAtOnce)
{
    FillNumbered(10);
    m_List->SetScrollOffset({0.0, 40.0});
    ASSERT_EQ(m_List->GetTopItem(), 2);
    for (const int leaving : {1, 0})
    {
        SCOPED_TRACE(leaving);
        m_List->GetItemControl(leaving)->Close();
        // Each row's text at the row's corner in the window: the list's rows are 20 pixels apart
        // from its top at (10, 10).
        EXPECT_EQ(DrawnTexts("i"), (Strings{"i2 10,10", "i3 10,30", "i4 10,50", "i5 10,70"}));
        m_List->ClearSelection();
        PressAt(15, 55);
        EXPECT_EQ(Selected(), (Indices{4}));
    }
}

struct FixedRowCase
{
    const char* name;
    // Between the tops of two rows 20 pixels tall.
    int spacing;
    int leaving;
    // What the rows show after it left, slot by slot.
    Strings texts;
    // Rows in the skin, items in the list (those past the rows added by the program), and the
    // list's scroll offset when the row leaves. A scrolled list's rows are docked, as the pool's
    // are, so they stay in place while the items move through them.
    int rows = 5;
    int items = 5;
    int scroll = 0;
};

void PrintTo(const FixedRowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListBoxFixedRowTest : public ListBoxFixture, public testing::WithParamInterface<FixedRowCase>
{
};

// A fixed row that leaves takes its own item with it, the one it shows with the list at its top,
// from the top, the middle or the end of the list and also while the list is scrolled and the row
// shows another item: each later row moves into the place of the slot above and shows its slot's
// item there at once, as drawn, a press on a row selects the item it shows, every item keeps a
// row, and the selection stays on its item. The rows' spacing in the skin stays, whether they
// touch or leave gaps.
TEST_P(ListBoxFixedRowTest, ALeavingRowTakesItsItemAndTheLaterRowsMoveUp)
{
    const FixedRowCase& c = GetParam();
    std::string rows;
    for (int n = 1; n <= c.rows; ++n)
    {
        rows +=
            R"(<SubControl Class="Framework.ListBoxItem" Name="item)" + std::to_string(n) +
            R"(" YPositionAbs=")" + std::to_string(c.spacing * (n - 1)) + "\"" +
            (c.scroll > 0 ? R"( YIsDocked="True")" : "") +
            R"( XSizeAbs="80" YSizeAbs="20"><Skin Name="fixedSkin" LookList="buttonLooks"/></SubControl>)";
    }
    // A scrolled list shows just its rows.
    const int height = c.scroll > 0 ? c.rows * c.spacing : 140;
    LoadInWindow(controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class="Framework.ListBox" Name="list"
        XPositionAbs="10" YPositionAbs="10" XSizeAbs="100" YSizeAbs=")" +
        std::to_string(height) + R"("><Skin Name="listSkin" LookList="oneLook"/>)" + rows + "</SubControl>"));
    ASSERT_TRUE(m_List);
    ASSERT_EQ(m_List->GetItemControlCount(), c.rows);
    m_List->SetItemCount(c.items);
    for (int i = 0; i < c.items; ++i)
    {
        m_List->SetItemData(i, OV::MakeStringTag(Text::Format(u"f%d", i)));
    }
    m_List->SelectItems(3, 3, true);
    m_List->SetScrollOffset({0.0, static_cast<double>(c.scroll)});
    ASSERT_EQ(m_List->GetScrollOffset().y, c.scroll);
    // Where each slot's text is drawn before the row leaves.
    const Strings before = DrawnTexts("f");
    ASSERT_EQ(before.size(), static_cast<size_t>(c.rows));

    m_List->GetItemControl(c.leaving)->Close();
    // The row of slot n stands for item n.
    Strings kept;
    Strings left;
    for (int i = 0; i < c.items; ++i)
    {
        if (i != c.leaving)
        {
            kept.push_back("f" + std::to_string(i));
        }
        if (i < m_List->GetItemCount())
        {
            left.push_back(m_List->GetItemDisplayText(i).ToUTF8().GetString());
        }
    }
    EXPECT_EQ(left, kept) << "the row took another item than its own";
    EXPECT_EQ(m_List->GetItemControlCount(), c.rows - 1);
    Strings selected;
    for (const int i : Selected())
    {
        selected.push_back(m_List->GetItemDisplayText(i).ToUTF8().GetString());
    }
    EXPECT_EQ(selected, Strings{"f3"}) << "the selection left its item";
    Strings expected;
    for (size_t slot = 0; slot < c.texts.size(); ++slot)
    {
        expected.push_back(c.texts[slot] + before[slot].substr(before[slot].find(' ')));
    }
    const Strings drawn = DrawnTexts("f");
    EXPECT_EQ(drawn, expected) << "each row's text where its slot was drawn before";
    for (size_t slot = 0; slot < drawn.size(); ++slot)
    {
        SCOPED_TRACE(drawn[slot]);
        const size_t space = drawn[slot].find(' ');
        const size_t comma = drawn[slot].find(',');
        PressAt(std::stoi(drawn[slot].substr(space + 1, comma - space - 1)) + 5,
                std::stoi(drawn[slot].substr(comma + 1)) + 5);
        const Indices selected = Selected();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(m_List->GetItemDisplayText(selected[0]).ToUTF8().GetString(), drawn[slot].substr(0, space))
            << "a press on a row selected another item than the one it shows";
    }
    // Last, as it may scroll the list.
    for (int item = 0; item < m_List->GetItemCount(); ++item)
    {
        SCOPED_TRACE(item);
        m_List->ScrollItemIntoView(item);
        const RCPtr<OV::LListBoxItem> row = m_List->GetItemControl(m_List->GetItemControlIndex(item));
        ASSERT_TRUE(row) << "an item without a row";
        EXPECT_EQ(std::string(row->GetText().ToUTF8().GetString()),
                  m_List->GetItemDisplayText(item).ToUTF8().GetString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListBoxFixedRowTest,
    testing::Values(FixedRowCase{"Top", 20, 0, {"f1", "f2", "f3", "f4"}},
                    FixedRowCase{"Middle", 20, 2, {"f0", "f1", "f3", "f4"}},
                    FixedRowCase{"End", 20, 4, {"f0", "f1", "f2", "f3"}},
                    FixedRowCase{"MiddleOfRowsWithGaps", 25, 1, {"f0", "f2", "f3", "f4"}},
                    // Two rows down the list the row of f1 shows f3; one row down, the row of f2
                    // shows f3 and the row above it f2.
                    FixedRowCase{"MiddleOfAScrolledList", 20, 1, {"f3", "f4"}, 3, 6, 40},
                    FixedRowCase{"EndOfAListScrolledByARow", 20, 2, {"f1", "f3"}, 3, 6, 20}),
    [](const testing::TestParamInfo<FixedRowCase>& info) { return std::string(info.param.name); });

// With no item hidden, the rows from the top item fill the slots: the last row's item has the
// last slot and the item after it none, at the top of the list, in its middle and on its last page.
TEST_F(ListBoxTest, WithNoHiddenItemTheSlotsEndAtTheLastRow)
{
    FillNumbered(10);
    for (const int top : {0, 3, 6})
    {
        SCOPED_TRACE(top);
        m_List->SetScrollOffset({0.0, 20.0 * top});
        ASSERT_EQ(m_List->GetTopItem(), top);
        const int count = m_List->GetItemControlCount();
        ASSERT_EQ(count, 4);
        EXPECT_EQ(m_List->GetItemControlIndex(top - 1), -1);
        EXPECT_EQ(m_List->GetItemControlIndex(top), 0);
        EXPECT_EQ(m_List->GetItemControlIndex(top + count - 1), count - 1);
        EXPECT_EQ(m_List->GetItemControlIndex(top + count), -1);
    }
}

class ListBoxChildrenTest : public ListBoxFixture
{
};

TEST_F(ListBoxChildrenTest, AnyDepartingChildShiftsTheSlotsBehindIt)
{
    LoadInWindow(ListSkin(R"(<SubControl Class="Test.Panel" Name="extra" XSizeAbs="1" YSizeAbs="1"/>)"));
    ASSERT_TRUE(m_List);
    FillNumbered(3);
    const int count = m_List->GetItemControlCount();
    ASSERT_GT(count, 0);
    m_List->FindChild(Text(u"extra"))->Close();
    ASSERT_EQ(m_List->GetItemControlCount(), count);
    for (int slot = 0; slot < count; ++slot)
    {
        ASSERT_TRUE(m_List->GetItemControl(slot));
        EXPECT_EQ(m_List->GetItemControl(slot)->GetName(), Text::Format(u"ItemControl%d", slot + 1));
    }
    EXPECT_EQ(Shown()[2], "i2");
}

// A checked list's row made after another left from the middle has its check box wired as any
// other: clicking it checks the item that row shows.
TEST_F(ListBoxChildrenTest, ACheckedListWiresTheRowMadeAfterOneLeftFromTheMiddle)
{
    LoadInWindow(controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class="Framework.CheckedListBox" Name="list"
        XPositionAbs="10" YPositionAbs="10" XSizeAbs="100" YSizeAbs="80"><Skin Name="listSkin" LookList="oneLook"/>
        <SubControl Class="Framework.CheckedListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
        YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/><SubControl Class="Framework.Button"
        Name="checkBox" XSizeAbs="12" YSizeAbs="12" YPositionAbs="4"><Skin Name="boxSkin" LookList="buttonLooks"/>
        </SubControl></SubControl></SubControl>)"));
    const RCPtr<OV::LCheckedListBox> list(dynamic_cast<OV::LCheckedListBox*>(m_List.Get()));
    ASSERT_TRUE(list);
    FillNumbered(10);
    list->GetItemControl(1)->Close();
    ASSERT_EQ(list->GetItemControlCount(), 4);
    ASSERT_EQ(list->GetItemControl(3)->GetName(), u"ItemControl5");
    listtest::ListLog& log = Log(m_List, {u"NID_ITEM_CHECK_CHANGE"});
    Click(OV::GetCheckBoxButton(OV::ConstRCPtr<OV::LControl>(list->GetItemControl(3))));
    EXPECT_TRUE(list->IsItemChecked(3));
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_CHECK_CHANGE"}));
}

TEST_F(ListBoxChildrenTest, FixedItemsAreTheRowsAndScrollByTheirHeight)
{
    std::string items;
    for (int n = 1; n <= 3; ++n)
    {
        items +=
            "<SubControl Class=\"Framework.ListBoxItem\" Name=\"item" + std::to_string(n) +
            "\" YPositionAbs=\"" + std::to_string(25 * (n - 1)) +
            R"(" XSizeAbs="80" YSizeAbs="25"><Skin Name="fixedSkin" LookList="buttonLooks"/></SubControl>)";
    }
    LoadInWindow(controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class="Framework.listboxNoScroll" Name="list"
        XPositionAbs="10" YPositionAbs="10" XSizeAbs="100" YSizeAbs="80"><Skin Name="listSkin" LookList="oneLook"/>)" +
        items + "</SubControl>"));
    ASSERT_TRUE(m_List);
    ASSERT_EQ(m_List->GetItemCount(), 3);
    ASSERT_EQ(m_List->GetItemControlCount(), 3);
    EXPECT_EQ(m_List->GetItemControl(1)->GetName(), u"item2");
    // Without a template every row is as wide as the widest, here the rows' own width.
    EXPECT_EQ(m_List->GetWidestItemWidth(), 80);
    EXPECT_EQ(m_List->GetItemControl(2)->GetWidth(), 80.0);
    EXPECT_EQ(m_List->GetItemHeight(), 25);
    EXPECT_EQ(m_List->OV::LScrollView::GetItemHeight(), 25);
    listtest::ListLog& log = Log(m_List, {u"NID_SELECTION_CHANGE"});
    Click(m_List->GetItemControl(1));
    EXPECT_EQ(Selected(), (Indices{1}));
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE"}));
}
} // namespace

namespace
{
TEST_F(ListBoxTest, TextSearchWrapsAfterTheStartAndSkipsItemsWithoutData)
{
    Fill({u"44100", u"48000", u"Auto", u"auto"});
    m_List->InsertItem(4, nullptr);
    struct Case
    {
        const char16_t* text;
        int after;
        bool caseSensitive;
        int found;
    } cases[] = {
        {u"48000", -1, true, 1}, {u"auto", -1, false, 2}, {u"auto", 2, false, 3}, {u"auto", 3, false, 2},
        {u"AUTO", -1, true, -1}, {u"auto", 99, true, 3},  {u"", -1, false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Text(c.text).ToUTF8().GetString() + std::string(" after ") + std::to_string(c.after));
        m_List->ClearSelection();
        EXPECT_EQ(m_List->SelectItemByText(Text(c.text), c.after, c.caseSensitive), c.found);
        EXPECT_EQ(Selected(), c.found >= 0 ? Indices{c.found} : Indices{});
    }
    EXPECT_EQ(m_List->FindItemByText(Text(u"AUTO"), false), 3);
    EXPECT_EQ(m_List->FindItemByText(Text(u"AUTO"), true), -1);
}

TEST_F(ListBoxTest, SnappedHeightShowsWholeRows)
{
    OV::LayoutSize size = m_List->GetLayout()->Size(1);
    size.abs = 70.0;
    m_List->SetAxisLayout(1, m_List->GetLayout()->Position(1), size);
    EXPECT_EQ(m_List->SnapHeightToItems(), 0);
    EXPECT_EQ(m_List->GetHeight(), 60.0);
    size.abs = 5.0;
    m_List->SetAxisLayout(1, m_List->GetLayout()->Position(1), size);
    m_List->SnapHeightToItems();
    EXPECT_EQ(m_List->GetHeight(), 20.0);
}
} // namespace

namespace
{
// Stands in for a drop-down owner: the list knows its owners by their class names.
class ComboBoxStandIn : public OV::LControl
{
public:
    using LControl::LControl;
};

TEST_F(ListBoxChildrenTest, AReleaseOutsideTheListClosesItOnlyOutsideItsDropDownOwner)
{
    m_RegisterExtra = [](OV::LControlFactory& factory) {
        factory.RegisterControlType(Text(u"Test.ComboBox"), &OV::CreateControlOfClass<ComboBoxStandIn>);
    };
    const std::string skin = ListSkin();
    const std::string start = R"(<SubControl Class="Framework.ListBox")";
    std::string wrapped = skin;
    wrapped.insert(wrapped.find(start), R"(<SubControl Class="Test.ComboBox" Name="combo" XPositionAbs="10"
        YPositionAbs="10" XSizeAbs="200" YSizeAbs="150"><Skin Name="comboSkin" LookList="oneLook"/>)");
    wrapped.insert(wrapped.rfind("</SubControl></Skin>"), "</SubControl>");
    LoadInWindow(wrapped);
    m_List = Find<OV::LListBox>(u"combo/list");
    ASSERT_TRUE(m_List);
    m_List->SetHoverTracking(true);
    FillNumbered(3);
    const RCPtr<OV::LControl> combo = Find<OV::LControl>(u"combo");
    struct Case
    {
        const char* name;
        const RCPtr<OV::LControl>& releasedOver;
        int x, y;
        bool visible;
    } cases[] = {
        {"over the owner", combo, 150, 120, true},
        {"outside the owner", m_Top, 300, 250, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_List->SetVisible(true);
        MoveOver(m_List->GetItemControl(0));
        sim::Input::Press(VK_LBUTTON);
        MoveOver(m_List->GetItemControl(0), 8, 8);
        MoveOver(c.releasedOver, c.x, c.y);
        sim::Input::Release(VK_LBUTTON);
        sim::PumpUntilIdle();
        EXPECT_EQ(m_List->IsVisible(false), c.visible);
        EXPECT_EQ(m_List->GetSelectedCount(), 0);
    }
}
} // namespace

namespace
{
TEST_F(ListBoxTest, PressingAPartlyShownRowScrollsItInAndItsNewControlHoldsTheCapture)
{
    FillNumbered(10);
    OV::LayoutSize size = m_List->GetLayout()->Size(1);
    size.abs = 90.0;
    m_List->SetAxisLayout(1, m_List->GetLayout()->Position(1), size);
    ASSERT_EQ(m_List->GetItemControlCount(), 5);
    const RCPtr<OV::LListBoxItem> pressed = m_List->GetItemControl(4);
    MoveOver(pressed, 5, 5);
    sim::Input::Press(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_EQ(m_List->GetTopItem(), 1);
    EXPECT_EQ(Selected(), (Indices{4}));
    const RCPtr<OV::LListBoxItem> now = m_List->GetItemControl(3);
    EXPECT_EQ(now->GetText(), u"i4");
    EXPECT_TRUE(now->HasCapture());
    EXPECT_FALSE(pressed->HasCapture());
    EXPECT_EQ(m_Window->GetRootWindow()->GetCaptureControl().Get(), now.Get());
    sim::Input::Release(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_FALSE(now->HasCapture());
    EXPECT_FALSE(pressed->HasCapture());
}
} // namespace

namespace
{
TEST_F(ListBoxTest, ARebuildKeepsRecordsSelectionAndTopItemAndRefillsThePool)
{
    FillNumbered(10);
    m_List->SelectItems(5, 5, true);
    m_List->SetScrollOffset({0.0, 40.0});
    ASSERT_EQ(m_List->GetTopItem(), 2);
    EXPECT_EQ(m_List->BuildFromDescriptor(m_List->GetDescriptor()), 0);
    EXPECT_EQ(m_List->GetItemCount(), 10);
    EXPECT_EQ(Selected(), (Indices{5}));
    EXPECT_EQ(m_List->GetTopItem(), 2);
    EXPECT_EQ(m_List->GetItemHeight(), 20);
    ASSERT_EQ(m_List->GetItemControlCount(), 4);
    EXPECT_EQ(m_List->GetChildCount(), 4);
    EXPECT_EQ(Shown(), (Strings{"i2", "i3", "i4", "i5"}));
    EXPECT_EQ(m_List->GetItemControl(3)->GetVisibleLookIndex(), 7);
}
} // namespace

namespace
{
// A list whose first item can never be selected, as a menu's leading separator.
class LeadingGapList : public OV::LListBox
{
public:
    using OV::LListBox::LListBox;
    bool IsItemSelectable(int index) const override { return index != 0; }
};

std::string GapListSkin()
{
    return R"(<SubControl Class="Test.LeadingGapList" Name="gapped" XPositionAbs="200" YPositionAbs="10"
        XSizeAbs="100" YSizeAbs="80"><Skin Name="gappedSkin" LookList="oneLook"/>
        <SubControl Class="Framework.ListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
        YSizeAbs="20"><Skin Name="gappedItemSkin" LookList="buttonLooks"/></SubControl></SubControl>)";
}

class ListBoxKeysTest : public ListBoxFixture
{
protected:
    void SetUp() override
    {
        ListBoxFixture::SetUp();
        m_RegisterExtra = [](OV::LControlFactory& factory) {
            ASSERT_EQ(0, factory.RegisterControlType(Text(u"Test.LeadingGapList"),
                                                     &OV::CreateControlOfClass<LeadingGapList>));
        };
        LoadInWindow(ListSkin(std::string(), GapListSkin()));
        ASSERT_TRUE(m_List);
    }
};

// Up and Down step to the nearest selectable item and stop at the ends; the page and end keys
// belong to the scroll bars (none here) and leave the selection alone. The caret starts at the
// first, second and last selectable item, on a plain list and on one whose item 0 is unselectable.
TEST_F(ListBoxKeysTest, UpDownPageHomeAndEndAtTheEnds)
{
    const RCPtr<OV::LListBox> gapped = Find<OV::LListBox>(u"gapped");
    ASSERT_TRUE(gapped);
    for (const RCPtr<OV::LListBox>& list : {m_List, gapped})
    {
        for (int i = 0; i < 10; ++i)
        {
            list->InsertItem(i, OV::MakeStringTag(Text::Format(u"i%d", i)));
        }
    }
    struct Case
    {
        bool gapped;
        int caret;
        int key;
        int expected;
    } cases[] = {
        {false, 0, VK_UP, 0},     {false, 1, VK_UP, 0},     {false, 9, VK_UP, 8},
        {false, 0, VK_DOWN, 1},   {false, 1, VK_DOWN, 2},   {false, 9, VK_DOWN, 9},
        {false, 0, VK_PRIOR, 0},  {false, 1, VK_PRIOR, 1},  {false, 9, VK_PRIOR, 9},
        {false, 0, VK_HOME, 0},   {false, 1, VK_HOME, 1},   {false, 9, VK_HOME, 9},
        {false, 0, VK_END, 0},    {false, 1, VK_END, 1},    {false, 9, VK_END, 9},
        {true, 1, VK_UP, 1},      {true, 2, VK_UP, 1},      {true, 9, VK_UP, 8},
        {true, 1, VK_DOWN, 2},    {true, -1, VK_DOWN, 1},   {true, 9, VK_DOWN, 9},
        {true, 1, VK_HOME, 1},    {true, 9, VK_END, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.gapped ? "gapped" : "plain") + " caret " + std::to_string(c.caret) + " key " +
                     std::to_string(c.key));
        const RCPtr<OV::LListBox>& list = c.gapped ? gapped : m_List;
        list->ClearSelection();
        if (c.caret >= 0)
        {
            ASSERT_EQ(list->SelectItems(c.caret, -1, true), c.caret);
        }
        list->SetFocus(true);
        Key(c.key);
        EXPECT_EQ(list->m_Caret, c.expected);
        ASSERT_EQ(list->GetSelectedCount(), 1);
        EXPECT_TRUE(list->IsItemSelected(c.expected));
        EXPECT_LE(list->GetTopItem(), c.expected);
        EXPECT_GT(list->GetTopItem() + 4, c.expected) << "the caret's item is in view";
    }
}
} // namespace
