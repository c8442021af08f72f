/*
 * Tests a tree kept as a flat list of records in pre-order, where each record names its parent by
 * index and -1 means top level. BuildTree fills six items and nests them through SetItemParent,
 * which returns the item's index after the call. Tree() then reads the records, while Rows() reads
 * what the row controls display, so a test can tell a wrong record from a stale row. Clicks on a
 * row's expander box and direct calls are both checked against the selection, the notifications
 * and the count of expanded items.
 */
#include "ovframework/Controls/TreeView.h"

#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/TreeViewItem.h"
#include "tests/ovframework/Controls/ListBoxFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::RCPtr;
using Strings = std::vector<std::string>;
using Text = OV::StringT<WCHAR, char>;

// Ten rows of 20 pixels; each row's expander is 16 pixels wide.
std::string TreeSkin()
{
    // The box is centred in its row: 2 above, 16 high and 2 below make the 20 of the row.
    return controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class="Framework.TreeView" Name="list"
        XPositionAbs="10" YPositionAbs="10" XSizeAbs="200" YSizeAbs="200"><Skin Name="listSkin" LookList="oneLook"/>
        <SubControl Class="Framework.TreeViewItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
        YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/>
        <SubControl Class="Framework.Button" Name="checkBox" XSizeAbs="16" YSizeAbs="16" YPositionAbs="2">
        <Skin Name="boxSkin" LookList="buttonLooks"/></SubControl></SubControl></SubControl>)");
}

class TreeViewTest : public listtest::ListBoxFixture
{
protected:
    void SetUp() override
    {
        listtest::ListBoxFixture::SetUp();
        LoadInWindow(TreeSkin());
        // The fixture's m_List is the same control seen as a list box. If it is not a tree, the
        // failed ASSERT in SetUp keeps the test body from running.
        m_Tree = RCPtr<OV::LTreeView>(dynamic_cast<OV::LTreeView*>(m_List.Get()));
        ASSERT_TRUE(m_Tree);
    }
    void TearDown() override
    {
        m_Tree = nullptr;
        listtest::ListBoxFixture::TearDown();
    }

    // a(b(c), d), e, f: a and b expanded by taking children.
    void BuildTree()
    {
        // All six start at top level. Each item that gets a parent already stands right behind
        // that parent's subtree, so every call returns the index it was given and only the parent
        // changes.
        Fill({u"a", u"b", u"c", u"d", u"e", u"f"});
        EXPECT_EQ(m_Tree->SetItemParent(1, 0), 1);
        EXPECT_EQ(m_Tree->SetItemParent(2, 1), 2);
        EXPECT_EQ(m_Tree->SetItemParent(3, 0), 3);
        sim::PumpUntilIdle();
    }
    // Item texts in record order, with each item's parent.
    std::vector<std::pair<std::string, int>> Tree() const
    {
        std::vector<std::pair<std::string, int>> records;
        for (int i = 0; i < m_Tree->GetItemCount(); ++i)
        {
            records.emplace_back(m_Tree->GetItemDisplayText(i).ToUTF8().GetString(), m_Tree->GetParent(i));
        }
        return records;
    }
    // The texts of the rows that show an item.
    Strings Rows() const
    {
        Strings rows;
        // Unused rows show empty text and are skipped. An item whose own text is empty would be
        // skipped too.
        for (const std::string& text : Shown())
        {
            if (!text.empty())
            {
                rows.push_back(text);
            }
        }
        return rows;
    }
    RCPtr<OV::LTreeViewItem> Row(int slot) const
    {
        return RCPtr<OV::LTreeViewItem>(dynamic_cast<OV::LTreeViewItem*>(m_Tree->GetItemControl(slot).Get()));
    }
    RCPtr<OV::LButton> Box(int slot) const
    {
        return OV::GetCheckBoxButton(OV::ConstRCPtr<OV::LControl>(m_Tree->GetItemControl(slot)));
    }

    RCPtr<OV::LTreeView> m_Tree;
};

TEST_F(TreeViewTest, ParentsMoveWholeSubtreesAndKeepPreOrder)
{
    BuildTree();
    using Records = std::vector<std::pair<std::string, int>>;
    // Index 2 is c, whose chain c, b, a gives depth 2. The descendants of a are b, c and d, hence
    // 3.
    EXPECT_EQ(Tree(), (Records{{"a", -1}, {"b", 0}, {"c", 1}, {"d", 0}, {"e", -1}, {"f", -1}}));
    EXPECT_EQ(m_Tree->GetDepth(2), 2);
    EXPECT_EQ(m_Tree->CountDescendants(0), 3);
    EXPECT_TRUE(m_Tree->IsAncestor(0, 2));
    EXPECT_FALSE(m_Tree->IsAncestor(2, 0));

    // f becomes b's last child, after c.
    EXPECT_EQ(m_Tree->SetItemParent(5, 1), 3);
    // b's subtree ends with c at 2, so f lands at 3 and pushes d and e to 4 and 5.
    EXPECT_EQ(Tree(), (Records{{"a", -1}, {"b", 0}, {"c", 1}, {"f", 1}, {"d", 0}, {"e", -1}}));
    // b moves with its subtree under e, the last item.
    EXPECT_EQ(m_Tree->SetItemParent(1, 5), 3);
    // Taking out b, c and f moves e from 5 to 2, so b lands at 3 and its parent is recorded as 2.
    // The parent of c and f follows b from 1 to 3.
    EXPECT_EQ(Tree(), (Records{{"a", -1}, {"d", 0}, {"e", -1}, {"b", 2}, {"c", 3}, {"f", 3}}));
    // Back to the top level: b and its subtree go last.
    EXPECT_EQ(m_Tree->SetItemParent(3, -1), 3);
    // b's subtree was already at the end, so its index stays 3 and only its parent becomes -1.
    EXPECT_EQ(Tree(), (Records{{"a", -1}, {"d", 0}, {"e", -1}, {"b", -1}, {"c", 3}, {"f", 3}}));
    EXPECT_EQ(Rows(), (Strings{"a", "d", "e", "b", "c", "f"}));

    // Nothing moves: the first item, out of range, own parent, same parent, under a descendant.
    const Records before = Tree();
    // At this point b is 3 and c is 4, and the last index is 5. {4, 3} names the parent c already
    // has, {3, 4} would put b under its own child, and 9 is no item. A refused call returns the
    // index it was given, even -1 or 6, so the result alone does not tell a refusal from a move
    // that kept its place.
    const std::vector<std::pair<int, int>> refused = {{0, 1}, {-1, 0}, {6, 0}, {4, 4},
                                                      {4, 3}, {3, 4},  {3, 9}};
    for (const auto& [index, parent] : refused)
    {
        EXPECT_EQ(m_Tree->SetItemParent(index, parent), index) << index << " under " << parent;
    }
    EXPECT_EQ(Tree(), before);
}

TEST_F(TreeViewTest, ExpanderEnabledOnlyWithDescendantsAndRowsIndentByDepth)
{
    BuildTree();
    ASSERT_EQ(Rows(), (Strings{"a", "b", "c", "d", "e", "f"}));
    const std::vector<bool> enabled = {true, true, false, false, false, false};
    // Sixteen pixels for each level: c at depth 2 gets 32.
    const std::vector<double> indent = {0, 16, 32, 16, 0, 0};
    for (int slot = 0; slot < 6; ++slot)
    {
        EXPECT_EQ(Box(slot)->IsEnabled(false), enabled[static_cast<size_t>(slot)]) << slot;
        EXPECT_EQ(Row(slot)->GetLayout()->Position(0).abs, indent[static_cast<size_t>(slot)]) << slot;
        // Only a and b have children, and taking a child left them expanded, which the box shows
        // as 1.
        EXPECT_EQ(Box(slot)->GetValue(), slot < 2 ? 1.0 : 0.0) << slot;
    }
    // A row reused for a shallower item loses the indentation.
    m_Tree->RemoveItem(1);
    // Removing b took c along. Row 1 now holds d at depth 1, and row 2, which held c at 32, holds
    // e at 0.
    EXPECT_EQ(Rows(), (Strings{"a", "d", "e", "f"}));
    EXPECT_EQ(Row(1)->GetLayout()->Position(0).abs, 16.0);
    EXPECT_EQ(Row(2)->GetLayout()->Position(0).abs, 0.0);
}

TEST_F(TreeViewTest, CollapseHidesTheWholeSubtreeAndExpandShowsOpenBranches)
{
    BuildTree();
    // Expanding a parent selects it, as a click would.
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
    // With nothing selected, the click below has to change the selection as well as the check
    // state. The second click on the same box finds a already selected and reports the check
    // change alone.
    m_Tree->ClearSelection();
    listtest::ListLog& log = Log(m_List, {u"NID_ITEM_CHECK_CHANGE", u"NID_SELECTION_CHANGE"});
    Click(Box(0));
    EXPECT_FALSE(m_Tree->IsItemChecked(0));
    EXPECT_EQ(Rows(), (Strings{"a", "e", "f"}));
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    // The order matters: the selection is reported before the check change.
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE", "NID_ITEM_CHECK_CHANGE"}));

    // b, hidden, is collapsed meanwhile: expanding a shows b and d, not c.
    m_Tree->SetItemChecked(1, false);
    // Drops anything logged by collapsing b, so that only the next click is judged.
    log.entries.clear();
    Click(Box(0));
    EXPECT_EQ(Rows(), (Strings{"a", "b", "d", "e", "f"}));
    // a is expanded again and b is not, which leaves one.
    EXPECT_EQ(m_Tree->m_CheckedCount, 1);
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_CHECK_CHANGE"}));

    // Refilling rows (scrolling, refreshing) reports no check change.
    log.entries.clear();
    // Twenty pixels is the height of one row.
    m_Tree->SetScrollOffset({0.0, 20.0});
    m_Tree->SetScrollOffset({0.0, 0.0});
    m_Tree->RefreshItemControls(0);
    sim::PumpUntilIdle();
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(TreeViewTest, WithoutAutoCheckTheOwnerExpands)
{
    BuildTree();
    // Collapses a while the tree still reacts to clicks by itself, so that the next click would
    // expand it if auto check were on.
    Click(Box(0));
    m_Tree->SetAutoCheck(false);
    listtest::ListLog& log = Log(m_List, {u"NID_ITEM_CHECK_CHANGE", u"NID_ITEM_CHECKBOX_CLICKED"});
    Click(Box(0));
    EXPECT_EQ(log.entries, (Strings{"NID_ITEM_CHECKBOX_CLICKED"}));
    EXPECT_EQ(Rows(), (Strings{"a", "e", "f"}));
    // b kept its expanded state while hidden, so c comes back together with b and d.
    m_Tree->ExpandItem(0);
    EXPECT_TRUE(m_Tree->IsItemChecked(0));
    EXPECT_EQ(Rows(), (Strings{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(Box(0)->GetValue(), 1.0);
}

TEST_F(TreeViewTest, RemovingAnItemRemovesItsSubtreeAndRenumbersParents)
{
    BuildTree();
    // f already follows e, so it keeps index 5; taking it as a child expands e.
    EXPECT_EQ(m_Tree->SetItemParent(5, 4), 5);
    m_Tree->SelectItems(5, 5, true);
    // a goes with b, c and d, which leaves 2 of the 6 records. e moves from 4 to 0 and f from 5 to
    // 1, and f's parent, the selection and the caret are renumbered to match.
    EXPECT_EQ(m_Tree->RemoveItem(0), 2);
    using Records = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(Tree(), (Records{{"e", -1}, {"f", 0}}));
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
    EXPECT_EQ(m_Tree->m_Caret, 1);
    // The expanded a and b are gone, so only e still counts.
    EXPECT_EQ(m_Tree->m_CheckedCount, 1);
    EXPECT_EQ(Rows(), (Strings{"e", "f"}));

    // A top-level item inserted before a subtree shifts the parents behind it.
    m_Tree->InsertItem(0, OV::MakeStringTag(Text(u"n")));
    EXPECT_EQ(Tree(), (Records{{"n", -1}, {"e", -1}, {"f", 1}}));
}

TEST_F(TreeViewTest, OutOfRangeQueriesAndSorting)
{
    BuildTree();
    // -1 and 6 lie just outside the valid range of 0 to 5. Queries answer as for a top-level item
    // without children, while the two removing calls report an error.
    for (const int index : {-1, 6, 99})
    {
        EXPECT_EQ(m_Tree->GetParent(index), -1);
        EXPECT_EQ(m_Tree->GetDepth(index), 0);
        EXPECT_EQ(m_Tree->CountDescendants(index), 0);
        EXPECT_FALSE(m_Tree->IsAncestor(index, 0));
        EXPECT_FALSE(m_Tree->IsAncestor(0, index));
        EXPECT_EQ(m_Tree->EraseItemRecord(index), E_INVALIDARG);
        EXPECT_EQ(m_Tree->RemoveItem(index), E_INVALIDARG);
    }
    // A valid leaf gives 0 as well, so 0 does not show that an index is out of range.
    EXPECT_EQ(m_Tree->CountDescendants(5), 0);
    // Sorting is refused in both forms, and the rows must keep their pre-order.
    EXPECT_FALSE(m_Tree->SortAllItems());
    EXPECT_EQ(m_Tree->SortItems(0, 6), E_NOTIMPL);
    EXPECT_EQ(Rows(), (Strings{"a", "b", "c", "d", "e", "f"}));
}
} // namespace
