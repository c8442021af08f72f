/*
 * Drives the rows of a list box shown in a real window and checks which look, text and tooltip
 * each row ends up with. State is set through the list, by item index, while hover and press come
 * from simulated pointer input. The results are read from the row controls, and in the last test
 * from the mouse capture.
 */
#include "ovframework/Controls/ListBoxItem.h"

#include "tests/ovframework/Controls/ListBoxFixture.h"

#include <gtest/gtest.h>

namespace
{
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

class ListBoxItemTest : public listtest::ListBoxFixture
{
protected:
    // Four items fill the four visible rows exactly, so nothing scrolls and slot n shows item n
    // with the text "in"; the tests rely on this when they mix the two indices.
    void SetUp() override
    {
        ListBoxFixture::SetUp();
        LoadInWindow(listtest::ListSkin());
        ASSERT_TRUE(m_List);
        FillNumbered(4);
    }
    RCPtr<OV::LListBoxItem> Row(int slot) { return m_List->GetItemControl(slot); }
};

TEST_F(ListBoxItemTest, LooksFollowSelectionHighlightAndPointer)
{
    enum Pointer
    {
        Away,
        Over,
        DraggedOff,
        DraggedBack
    };
    // The looks add up: 7 for selected, 3 for highlighted, then 1 for hover or 2 for pressed. A
    // highlighted row that is pressed, and so selected, and dragged back shows 7 + 3 + 2 = 12.
    struct Case
    {
        const char* name;
        bool selected, highlight;
        Pointer pointer;
        int look;
    } cases[] = {
        {"normal", false, false, Away, 0},
        {"hover", false, false, Over, 1},
        {"highlighted", false, true, Away, 3},
        {"highlighted hover", false, true, Over, 4},
        {"selected", true, false, Away, 7},
        {"selected hover", true, false, Over, 8},
        {"selected highlighted", true, true, Away, 10},
        // A press selects the row; dragged off it keeps the hover look, back on it shows pressed.
        {"dragged off", false, false, DraggedOff, 8},
        {"dragged back", false, false, DraggedBack, 9},
        {"highlighted dragged off", false, true, DraggedOff, 11},
        {"highlighted dragged back", false, true, DraggedBack, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one list, so each starts without a selection and with the pointer parked
        // outside it.
        m_List->ClearSelection();
        MoveOver(m_Top, 300, 250);
        if (c.selected)
        {
            m_List->SelectItems(1, 1, true);
        }
        m_List->SetItemHighlight(1, c.highlight);
        if (c.pointer != Away)
        {
            MoveOver(Row(1));
        }
        if (c.pointer == DraggedOff || c.pointer == DraggedBack)
        {
            sim::Input::Press(VK_LBUTTON);
            MoveOver(Row(1), 8, 8);
            MoveOver(m_Top, 300, 250);
            if (c.pointer == DraggedBack)
            {
                MoveOver(Row(1), 6, 6);
            }
        }
        EXPECT_EQ(Row(1)->GetVisibleLookIndex(), c.look);
        // The button stays down until the look is read, and has to come up before the next case
        // moves the pointer.
        sim::Input::Release(VK_LBUTTON);
        sim::PumpUntilIdle();
    }
}

TEST_F(ListBoxItemTest, DisabledAndSeparatorLooks)
{
    m_List->SelectItems(1, 1, true);
    m_List->SetEnabled(false);
    // The pointer must not matter while the list is disabled: the selected row shows 13, not its
    // hover look 8.
    MoveOver(Row(1));
    EXPECT_EQ(Row(0)->GetVisibleLookIndex(), 6);
    EXPECT_EQ(Row(1)->GetVisibleLookIndex(), 13);
    m_List->SetEnabled(true);

    // A separator shows look 13 and no text, selected or hovered, also after a refresh.
    m_List->SetItemSeparator(2, true);
    m_List->SelectItems(2, 2, true);
    MoveOver(Row(2));
    EXPECT_EQ(Row(2)->GetVisibleLookIndex(), 13);
    EXPECT_TRUE(Row(2)->GetText().IsEmpty());
    m_List->RefreshItemControls(0);
    EXPECT_TRUE(Row(2)->GetText().IsEmpty());
    // The item keeps its text while it is a separator, so clearing the flag brings "i2" back.
    m_List->SetItemSeparator(2, false);
    EXPECT_EQ(Row(2)->GetText(), u"i2");
    // An index past the four items is accepted without an error.
    EXPECT_EQ(m_List->SetItemSeparator(9, true), 0);
}

TEST_F(ListBoxItemTest, ClippedTextIsTheTooltip)
{
    const Text longText(u"a text far wider than the hundred pixels of a row");
    m_List->SetItemData(0, OV::MakeStringTag(longText));
    EXPECT_EQ(Row(0)->GetToolTipText(), longText);
    EXPECT_TRUE(Row(1)->GetToolTipText().IsEmpty());
}

TEST_F(ListBoxItemTest, InHoverTrackingThePressCapturesTheList)
{
    // With hover tracking on, the list and not the pressed row holds the capture, until the button
    // is released.
    m_List->SetHoverTracking(true);
    MoveOver(Row(2));
    sim::Input::Press(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_FALSE(Row(2)->HasCapture());
    EXPECT_TRUE(m_List->HasCapture());
    EXPECT_EQ(m_Window->GetRootWindow()->GetCaptureControl().Get(), m_List.Get());
    sim::Input::Release(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_FALSE(m_List->HasCapture());
}
} // namespace
