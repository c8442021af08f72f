#include "tests/ovframework/Controls/TextBoxFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace textboxtest
{
namespace
{
using TextBoxLooks = TextBoxWindowFixture;

TEST_F(TextBoxLooks, TheLabelOfTheStringTableBecomesThePromptNotTheText)
{
    EXPECT_TRUE(other->GetText().IsEmpty());
    EXPECT_TRUE(other->GetPrompt() == u"Search");
    EXPECT_EQ(other->GetVisibleLookIndex(), 2);
    EXPECT_EQ(other->GetLookWeight(9), 1.0f);
    // Focused with the pointer over it.
    Click(5, 65);
    EXPECT_EQ(other->GetVisibleLookIndex(), 4);
    EXPECT_EQ(other->GetLookWeight(9), 0.0f);
}

TEST_F(TextBoxLooks, ThePromptShowsInItsOwnLookWhileTheBoxIsEmptyAndUnfocused)
{
    // The prompt look covers its text ("Search", 36 pixels) at the text area's origin only. The
    // window focused the first box when it took the top control: only the other shows its prompt.
    const std::vector<OV::RectT<double>> promptFill{{4, 2, 36, 16}};
    Paint();
    EXPECT_EQ(FillsIn("0xffc0c0c0"), promptFill);
    Click(5, 65);
    EXPECT_EQ(box->GetVisibleLookIndex(), 0);
    box->SetPrompt(Text(u"Search"));
    EXPECT_EQ(box->GetVisibleLookIndex(), 2);
    EXPECT_EQ(box->GetLookWeight(9), 1.0f);
    // Now the other box holds the focus and this one shows its prompt.
    Paint();
    EXPECT_EQ(FillsIn("0xffc0c0c0"), promptFill);

    struct Row
    {
        bool focus;
        bool over;
        const char16_t* text;
        int look;
    };
    const Row rows[] = {
        {false, false, u"", 2}, {false, true, u"", 2},  {true, false, u"", 3},  {true, true, u"", 4},
        {false, false, u"x", 0}, {false, true, u"x", 1}, {true, true, u"x", 4},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.focus << row.over << row.look);
        Click(5, row.focus ? 10 : 65);
        MoveTo(row.over ? 50 : 200, 10);
        box->SetText(Text(row.text));
        EXPECT_EQ(box->HasFocus(), row.focus);
        EXPECT_EQ(box->GetVisibleLookIndex(), row.look);
        EXPECT_EQ(box->GetLookWeight(9), row.look == 2 ? 1.0f : 0.0f);
    }

    Click(5, 65);
    box->SetEnabled(false);
    EXPECT_EQ(box->GetVisibleLookIndex(), 6);
}

TEST_F(TextBoxLooks, ThePointerOverTheBoxIsAnIBeam)
{
    EXPECT_EQ(box->GetCursor(), nullptr);
    MoveTo(50, 10);
    const HCURSOR beam = App().LoadCursorByName(Text(u"UI_CURSOR_IBEAM"));
    EXPECT_EQ(box->GetCursor(), beam);
    // The window shows it at once (setting it again answers the one shown).
    EXPECT_EQ(WindowRoot()->SetCursor(beam), beam);
}

TEST_F(TextBoxLooks, TheCaretBlinksInApplicationTimeOnlyWhileFocused)
{
    box->SetText(Text(u"ab"));
    Click(5, 10);
    ASSERT_TRUE(box->HasFocus());
    EXPECT_EQ(box->GetIdleUseCount(), 1);
    std::string timeline;
    // Sampled every 70 ms so that no toggle falls on a sample: shown until 0.56 s, hidden
    // until 0.91 s (the first passes 0.5 s and 0.3 s after their toggles), then shown again.
    for (int i = 0; i < 21; ++i)
    {
        IdleInWindow(70, 1);
        timeline += box->IsCaretVisible() ? '|' : '.';
    }
    EXPECT_EQ(timeline, "|||||||.....||||||||.");

    // A caret move shows it at once and restarts the shown time.
    sim::Input::KeyDown(VK_RIGHT);
    sim::Input::KeyUp(VK_RIGHT);
    sim::PumpUntilIdle();
    EXPECT_EQ(box->GetCaretPosition(), 1);
    EXPECT_TRUE(box->IsCaretVisible());

    Click(5, 65);
    EXPECT_EQ(box->GetIdleUseCount(), 0);
    EXPECT_FALSE(box->IsCaretVisible());
}
} // namespace
} // namespace textboxtest
