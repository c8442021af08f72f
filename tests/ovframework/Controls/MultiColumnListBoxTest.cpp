/*
 * Drives a table made of several list boxes side by side and checks that they behave as one list:
 * sorting, selection, hover and scrolling must reach the same row in every column. Each test loads
 * a generated skin, fills the columns row by row and then acts on one column, one header or the
 * table itself. The results are read back from the individual columns, and a log on the table
 * counts the selection notifications that reach the outside.
 */
#include "ovframework/Controls/MultiColumnListBox.h"

#include "ovframework/Controls/Button.h"
#include "tests/ovframework/Controls/ListBoxFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::RCPtr;
using Strings = std::vector<std::string>;
using Text = OV::StringT<WCHAR, char>;

// Columns of 80 x 80 pixels (four rows of 20) below headers 20 pixels high.
std::string TableSkin(int columns, int headers)
{
    std::string parts;
    for (int n = 1; n <= columns; ++n)
    {
        // Part names are numbered from 1 while GetColumn counts from 0: listboxNoScroll1 is column
        // 0 at x 0, and listboxNoScroll2 is column 1 at x 80.
        parts += R"(<SubControl Class="Framework.listboxNoScroll" Name="listboxNoScroll)" +
                 std::to_string(n) + R"(" XPositionAbs=")" + std::to_string((n - 1) * 80) +
                 R"(" YPositionAbs="20" XSizeAbs="80" YSizeAbs="80"><Skin Name="listSkin" LookList="oneLook"/>
                 <SubControl Class="Framework.ListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
                 YSizeAbs="20"><Skin Name="itemSkin" LookList="buttonLooks"/></SubControl></SubControl>)";
    }
    for (int n = 1; n <= headers; ++n)
    {
        parts +=
            R"(<SubControl Class="Framework.Button" Name="buttonColumnHeader)" + std::to_string(n) +
            R"(" XPositionAbs=")" + std::to_string((n - 1) * 80) +
            R"(" XSizeAbs="80" YSizeAbs="20"><Skin Name="headerSkin" LookList="buttonLooks"/></SubControl>)";
    }
    return controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class="Framework.listbox2ColumnSortable"
        Name="table" XPositionAbs="10" YPositionAbs="10" XSizeAbs="300" YSizeAbs="100">
        <Skin Name="tableSkin" LookList="oneLook"/>)" +
        parts + "</SubControl>");
}

// Keeps the loaded table and offers row-wise filling and column-wise reading, since the table's
// contents live in its columns.
class MultiColumnListBoxTest : public listtest::ListBoxFixture
{
protected:
    // The column count is checked here because the helpers below loop over it; a skin part that
    // was not picked up would otherwise shorten those loops unnoticed.
    void Load(int columns, int headers)
    {
        LoadInWindow(TableSkin(columns, headers));
        m_Table = Find<OV::LMultiColumnListBox>(u"table");
        ASSERT_TRUE(m_Table);
        ASSERT_EQ(m_Table->GetColumnCount(), columns);
    }
    void TearDown() override
    {
        // The handle is given up before the base fixture tears down, so it does not keep the table
        // alive past that point.
        m_Table = nullptr;
        listtest::ListBoxFixture::TearDown();
    }
    // Row r holds rows[r][c] in column c.
    void FillRows(const std::vector<std::vector<const char16_t*>>& rows)
    {
        for (const auto& row : rows)
        {
            // Each row needs at least as many texts as the table has columns, because the index
            // into it is not checked.
            for (int c = 0; c < m_Table->GetColumnCount(); ++c)
            {
                const RCPtr<OV::LListBox> column = m_Table->GetColumn(c);
                // Appending at the current count keeps the columns level, so one index names the
                // same row in all of them.
                column->InsertItem(column->GetItemCount(),
                                   OV::MakeStringTag(Text(row[static_cast<size_t>(c)])));
            }
        }
    }
    Strings ColumnTexts(int c) const
    {
        Strings texts;
        const RCPtr<OV::LListBox> column = m_Table->GetColumn(c);
        for (int i = 0; i < column->GetItemCount(); ++i)
        {
            texts.push_back(column->GetItemDisplayText(i).ToUTF8().GetString());
        }
        return texts;
    }
    std::vector<int> SelectedIn(int c) const
    {
        std::vector<int> rows;
        const RCPtr<OV::LListBox> column = m_Table->GetColumn(c);
        for (int i = 0; i < column->GetItemCount(); ++i)
        {
            if (column->IsItemSelected(i))
            {
                rows.push_back(i);
            }
        }
        return rows;
    }
    // Header numbers start at 1 like the names in the skin: Header(1) sorts column 0.
    RCPtr<OV::LControl> Header(int n)
    {
        return Find<OV::LControl>(Text::Format(u"table/buttonColumnHeader%d", n).GetString());
    }

    RCPtr<OV::LMultiColumnListBox> m_Table;
};

TEST_F(MultiColumnListBoxTest, HeadersSortRowsTogetherAlternatingDirectionPerColumn)
{
    Load(2, 2);
    FillRows({{u"cherry", u"2"}, {u"apple", u"3"}, {u"Banana", u"1"}});
    // The highlight is set in each column by itself, but the selection in column 0 only; the table
    // carries the selection over to column 1, as the check after the sort shows.
    m_Table->GetColumn(1)->SetItemHighlight(0, true);
    m_Table->GetColumn(0)->SetItemHighlight(0, true);
    m_Table->GetColumn(0)->SelectItems(1, -1, true);
    // The log starts after the selection above, so it can hold only what the sorting sends, which
    // must be nothing.
    listtest::ListLog& log = Log(RCPtr<OV::LControl>(m_Table), {u"NID_SELECTION_CHANGE"});

    Click(Header(1));
    // Case is ignored: by character code the capital B would put Banana before apple. Column 1
    // follows its rows, so apple's 3 comes first.
    EXPECT_EQ(ColumnTexts(0), (Strings{"apple", "Banana", "cherry"}));
    EXPECT_EQ(ColumnTexts(1), (Strings{"3", "1", "2"}));
    // The selected and highlighted rows moved with their texts, in every column.
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(SelectedIn(c), (std::vector<int>{0})) << c;
        EXPECT_TRUE(m_Table->GetColumn(c)->GetItemHighlight(2)) << c;
        EXPECT_FALSE(m_Table->GetColumn(c)->GetItemHighlight(0)) << c;
    }
    // The second click on the same header turns the order round, and the third turns it back.
    Click(Header(1));
    EXPECT_EQ(ColumnTexts(0), (Strings{"cherry", "Banana", "apple"}));
    Click(Header(1));
    EXPECT_EQ(ColumnTexts(0), (Strings{"apple", "Banana", "cherry"}));
    // The other column's first sort is ascending too.
    Click(Header(2));
    EXPECT_EQ(ColumnTexts(1), (Strings{"1", "2", "3"}));
    EXPECT_EQ(ColumnTexts(0), (Strings{"Banana", "cherry", "apple"}));
    // The selected row is still apple with its 3, which now comes last, at index 2.
    EXPECT_EQ(SelectedIn(0), (std::vector<int>{2}));
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(MultiColumnListBoxTest, SelectingInAnyColumnSelectsTheRowEverywhereWithOneNotification)
{
    Load(3, 3);
    FillRows({{u"a", u"b", u"c"}, {u"d", u"e", u"f"}, {u"g", u"h", u"i"}});
    listtest::ListLog& log = Log(RCPtr<OV::LControl>(m_Table), {u"NID_SELECTION_CHANGE"});
    Click(RCPtr<OV::LControl>(m_Table->GetColumn(2)->GetItemControl(1)));
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(SelectedIn(c), (std::vector<int>{1})) << c;
    }
    // Three columns change their selection, yet the table passes on a single notification.
    EXPECT_EQ(log.entries, (Strings{"NID_SELECTION_CHANGE"}));
}

TEST_F(MultiColumnListBoxTest, HoverOnARowShowsInEveryColumnAndLeavesEverywhere)
{
    Load(3, 3);
    FillRows({{u"a", u"b", u"c"}, {u"d", u"e", u"f"}});
    // Reads the hover condition of one row in each column, so a column that was missed shows up by
    // its position.
    auto hovered = [this](int row) {
        std::vector<bool> columns;
        for (int c = 0; c < 3; ++c)
        {
            columns.push_back(
                (m_Table->GetColumn(c)->GetItemControl(row)->GetConditions() & OV::LControl::kHover) != 0);
        }
        return columns;
    };
    MoveOver(RCPtr<OV::LControl>(m_Table->GetColumn(1)->GetItemControl(1)));
    EXPECT_EQ(hovered(1), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(hovered(0), (std::vector<bool>{false, false, false}));
    // Moving to another column and another row at once must clear the old row everywhere, not just
    // in the column the pointer left.
    MoveOver(RCPtr<OV::LControl>(m_Table->GetColumn(2)->GetItemControl(0)));
    EXPECT_EQ(hovered(1), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(hovered(0), (std::vector<bool>{true, true, true}));
}

TEST_F(MultiColumnListBoxTest, ThePanelScrollsEveryColumnAndFollowsColumnZero)
{
    Load(2, 2);
    // Eight rows of 20 pixels make 160 in a column 80 high, so the offsets of 40 and 20 used below
    // both lie within the scrollable 80.
    for (int i = 0; i < 8; ++i)
    {
        const Text text = Text::Format(u"r%d", i);
        FillRows({{text.GetString(), text.GetString()}});
    }
    const double headerY = Header(1)->GetRootRect().y;
    const double columnY = m_Table->GetColumn(1)->GetRootRect().y;
    m_Table->SetScrollOffset({0.0, 40.0});
    sim::PumpUntilIdle();
    EXPECT_EQ(m_Table->GetColumn(0)->GetScrollOffset().y, 40.0);
    EXPECT_EQ(m_Table->GetColumn(1)->GetScrollOffset().y, 40.0);
    // Headers and columns stay in place; only the columns' contents scroll.
    EXPECT_EQ(Header(1)->GetRootRect().y, headerY);
    EXPECT_EQ(m_Table->GetColumn(1)->GetRootRect().y, columnY);

    // Now the other way round: scrolling column 0 moves the table, and the table moves column 1.
    m_Table->GetColumn(0)->SetScrollOffset({0.0, 20.0});
    sim::PumpUntilIdle();
    EXPECT_EQ(m_Table->GetScrollOffset().y, 20.0);
    EXPECT_EQ(m_Table->GetColumn(1)->GetScrollOffset().y, 20.0);
}

TEST_F(MultiColumnListBoxTest, AHeaderWithoutColumnPartnerStillSortsItsOwnColumnAndEmptyTablesSortQuietly)
{
    // Two columns but one header.
    Load(2, 1);
    listtest::ListLog& log = Log(RCPtr<OV::LControl>(m_Table), {u"NID_SELECTION_CHANGE"});
    // Sorting without rows succeeds and stays silent, while an index beyond the columns is
    // refused.
    EXPECT_EQ(m_Table->PerformSort(1), 0);
    EXPECT_EQ(m_Table->PerformSort(5), E_INVALIDARG);
    EXPECT_TRUE(log.entries.empty());
    FillRows({{u"b", u"1"}, {u"a", u"2"}});
    Click(Header(1));
    EXPECT_EQ(ColumnTexts(0), (Strings{"a", "b"}));
    EXPECT_EQ(ColumnTexts(1), (Strings{"2", "1"}));
}
} // namespace
