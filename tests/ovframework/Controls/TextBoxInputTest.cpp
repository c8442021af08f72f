#include "ovframework/Application/Clipboard.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "tests/ovframework/Controls/TextBoxFixture.h"
#include "tests/support/notification/RecordingClient.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace textboxtest
{
namespace
{
std::u16string Str(const Text& text)
{
    return std::u16string(text.GetString());
}

class TextBoxInput : public TextBoxWindowFixture
{
protected:
    // The calls of an operation drawn for "box" (its looks' origin, or its text area's).
    std::vector<std::string> BoxCalls(const std::string& operation) const
    {
        std::vector<std::string> calls;
        for (const OV::RecordedCall& call : m_Renderer->GetCalls())
        {
            if (call.operation == operation && (call.origin.y == 40.0 || call.origin.y == 42.0))
            {
                calls.push_back(call.Text());
            }
        }
        return calls;
    }
    std::vector<std::string> Lines() const { return BoxCalls("DrawLine"); }
};

TEST_F(TextBoxInput, AClickPutsTheCaretAtTheNearerSideOfTheCharacterUnderThePointer)
{
    box->SetText(Text(u"hello world"));
    struct Case
    {
        int x;
        int caret;
    };
    // Character i covers x = 4 + 6i .. 4 + 6i + 4; past its middle the caret goes after it.
    const Case cases[] = {{1, 0}, {4, 0}, {6, 0}, {7, 1}, {22, 3}, {25, 4}, {69, 11}, {95, 11}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        Click(c.x, 10);
        EXPECT_EQ(box->GetCaretPosition(), c.caret);
        EXPECT_FALSE(box->HasSelection());
        EXPECT_EQ(box->GetCaretRect(), (OV::RectT<float>{3.0f + 6.0f * static_cast<float>(c.caret), 3.0f, 1.0f, 14.0f}));
    }

    // Shift extends the selection from the caret to the click.
    Click(10, 10);
    sim::Input::KeyDown(VK_SHIFT);
    Click(40, 10);
    sim::Input::KeyUp(VK_SHIFT);
    sim::PumpUntilIdle();
    EXPECT_EQ(box->GetSelectionStart(), 1);
    EXPECT_EQ(box->GetSelectionLength(), 5);
    EXPECT_EQ(box->GetCaretPosition(), 6);
}

TEST_F(TextBoxInput, TheCaretIsDrawnInAColourThatContrastsWithTheLookBeneath)
{
    box->SetText(Text(u"abc"));
    Click(17, 10);
    ASSERT_TRUE(box->HasFocus());
    ASSERT_EQ(box->GetCaretPosition(), 2);

    // The pointer rests over the focused box: look 4, light, so a black caret.
    Paint();
    EXPECT_EQ(box->GetVisibleLookIndex(), 4);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"DrawLine (15, 3) (15, 17) 0xff000000 1"}));

    // Away from it, look 3 is dark and the caret white.
    MoveTo(200, 200);
    Paint();
    EXPECT_EQ(box->GetVisibleLookIndex(), 3);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"DrawLine (15, 3) (15, 17) 0xffffffff 1"}));

    // A hidden caret and an unfocused box draw none.
    IdleInWindow(600, 1);
    ASSERT_FALSE(box->IsCaretVisible());
    Paint();
    EXPECT_TRUE(Lines().empty());
    Click(5, 65);
    ASSERT_TRUE(other->HasFocus());
    Paint();
    EXPECT_TRUE(Lines().empty());
}

TEST_F(TextBoxInput, ADoubleClickSelectsTheWordWithoutTheBlanksAfterItAndHighlightsIt)
{
    box->SetText(Text(u"one  two  three"));
    sim::Input::MoveTo(OnScreen(4 + 6 * 6 + 1, 10));
    sim::Input::DoubleClick(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_EQ(box->GetSelectionStart(), 5);
    EXPECT_EQ(box->GetSelectionLength(), 3);
    EXPECT_EQ(box->GetCaretPosition(), 8);
    EXPECT_EQ(Str(box->GetSelectedText()), u"two");

    // The selection overlay (with the pointer over the box) covers "two" from the left of its first
    // character to the right of its last; the base look the rest.
    Paint();
    EXPECT_EQ(box->GetVisibleLookIndex(), 4);
    EXPECT_EQ(box->GetLookWeight(11), 1.0f);
    EXPECT_EQ(FillsIn("0xff3060c0"), (std::vector<OV::RectT<double>>{{34, 3, 17, 14}}));

    // Ctrl with a single click does the same.
    Click(4 + 6 * 12, 10);
    ASSERT_FALSE(box->HasSelection());
    sim::Input::KeyDown(VK_CONTROL);
    Click(4 + 6 * 12, 10);
    sim::Input::KeyUp(VK_CONTROL);
    sim::PumpUntilIdle();
    EXPECT_EQ(Str(box->GetSelectedText()), u"three");

    // Losing the focus drops the overlay.
    Click(5, 65);
    EXPECT_EQ(box->GetLookWeight(11), 0.0f);
    EXPECT_EQ(box->GetVisibleLookIndex(), 0);
}

TEST_F(TextBoxInput, DraggingBeyondTheBoxScrollsTheTextInApplicationTimeAndSelectsAsItGoes)
{
    // 30 characters: 180 pixels of text in a 92-pixel area, so the offset ends at 180 - 92 + 3.
    box->SetText(Text(u"abcdefghijklmnopqrstuvwxyz0123"));
    EXPECT_EQ(box->GetClientExtent().x, 180.0);
    sim::Input::MoveTo(OnScreen(5, 10));
    sim::Input::Press(VK_LBUTTON);
    sim::PumpUntilIdle();
    MoveTo(40, 10);
    EXPECT_EQ(box->GetSelectionLength(), 6);
    EXPECT_FALSE(box->IsScrollAnimationRunning(0));

    // 34 pixels beyond the text area's right edge (96): (34 + 1) x 15 pixels per second.
    MoveTo(130, 10);
    ASSERT_TRUE(box->IsScrollAnimationRunning(0));
    EXPECT_EQ(box->GetScrollAnimationVelocity(0), 525.0);
    // The selection follows the pointer clamped to the area's last pixel (95): 15 characters.
    EXPECT_EQ(box->GetSelectionLength(), 15);
    IdleInWindow(100, 1);
    EXPECT_EQ(box->GetScrollOffset().x, 53.0);
    // 95 + 53 = 148 is the left of character 24.
    EXPECT_EQ(box->GetSelectionLength(), 24);
    EXPECT_EQ(box->GetCaretPosition(), 24);

    // The text, the selection (up to the right of character 23) and the caret are drawn scrolled.
    Paint();
    for (const std::string& text : BoxCalls("DrawText"))
    {
        EXPECT_NE(text.find("0123\" \"Fixture Sans\" 10 0 (-53, 1)"), std::string::npos) << text;
    }
    EXPECT_EQ(FillsIn("0xff3060c0"), (std::vector<OV::RectT<double>>{{4, 3, 90, 14}}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"DrawLine (94, 3) (94, 17) 0xff000000 1"}));

    // The offset stops at the end of the text and the animation with it.
    IdleInWindow(100, 1);
    EXPECT_EQ(box->GetScrollOffset().x, 91.0);
    EXPECT_FALSE(box->IsScrollAnimationRunning(0));
    EXPECT_EQ(box->GetSelectionLength(), 30);

    // Back over the box and beyond its left side: it scrolls back, and the release stops it.
    MoveTo(-20, 10);
    ASSERT_TRUE(box->IsScrollAnimationRunning(0));
    EXPECT_EQ(box->GetScrollAnimationVelocity(0), -375.0);
    IdleInWindow(100, 1);
    EXPECT_EQ(box->GetScrollOffset().x, 53.0);
    // The pointer is clamped to the area's left edge: position 53 / 6 rounded to the nearer side.
    EXPECT_EQ(box->GetCaretPosition(), 9);
    sim::Input::Release(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_FALSE(box->IsScrollAnimationRunning(0));
    EXPECT_EQ(box->GetIdleUseCount(), 1);
    EXPECT_EQ(box->GetSelectionStart(), 0);
    EXPECT_EQ(box->GetSelectionLength(), 9);
}

TEST_F(TextBoxInput, TheEditMenuOffersWhatTheSelectionAndTheClipboardAllow)
{
    const OV::ConstRCPtr<OV::LMenuDescriptor>& menu = box->GetContextMenu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->GetItemCount(), 4);
    struct Item
    {
        const char16_t* label;
        const char16_t* command;
    };
    const Item items[] = {{u"Cut", u"NID_EDIT_CUT_REQ"},
                         {u"Copy", u"NID_EDIT_COPY_REQ"},
                         {u"Paste", u"NID_EDIT_PASTE_REQ"},
                         {u"Delete", u"NID_EDIT_DELETE_REQ"}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Str(menu->GetItem(i)->GetLabel()), items[i].label);
        EXPECT_EQ(Str(menu->GetItem(i)->GetCommandId()), items[i].command);
    }
    auto states = [&] {
        std::string enabled;
        for (int i = 0; i < 4; ++i)
        {
            OV::LMenuItemState state;
            EXPECT_EQ(box->QueryCommandState(menu, i, menu->GetItem(i)->GetCommandId().GetString(), state), 0);
            enabled += state.enabled ? '+' : '-';
        }
        return enabled;
    };

    box->SetText(Text(u"hello"));
    ASSERT_TRUE(sim::ForeignClipboard::Empty());
    EXPECT_EQ(states(), "----");
    ASSERT_TRUE(sim::ForeignClipboard::SetText(u"pasted"));
    EXPECT_EQ(states(), "--+-");
    sim::Input::MoveTo(OnScreen(5, 10));
    sim::Input::DoubleClick(VK_LBUTTON);
    sim::PumpUntilIdle();
    ASSERT_TRUE(box->HasSelection());
    EXPECT_EQ(states(), "++++");

    // The commands reach the focused box through the application's clipboard service.
    OV::LClipboard& clipboard = *App().GetClipboard();
    EXPECT_EQ(clipboard.PerformEdit(OV::LClipboard::kCopy), 0);
    Click(60, 10);
    EXPECT_EQ(clipboard.PerformEdit(OV::LClipboard::kPaste), 0);
    EXPECT_EQ(Str(box->GetText()), u"hellohello");
    ASSERT_TRUE(sim::ForeignClipboard::SetText(u"bye"));
    box->SelectRange(0, -1);
    EXPECT_EQ(clipboard.PerformEdit(OV::LClipboard::kPaste), 0);
    EXPECT_EQ(Str(box->GetText()), u"bye");
}
} // namespace
} // namespace textboxtest

namespace textboxtest
{
namespace
{
TEST_F(TextBoxInput, TypedKeysReachTheFocusedBoxAndAShorterTextIsNotLeftScrolledAway)
{
    Click(5, 10);
    Type(u"hello wide world, longer than the box");
    EXPECT_EQ(Str(box->GetText()), u"hello wide world, longer than the box");
    EXPECT_EQ(box->GetCaretPosition(), 37);
    sim::Input::KeyDown(VK_CONTROL);
    sim::Input::KeyDown(VK_LEFT);
    sim::Input::KeyUp(VK_LEFT);
    sim::Input::KeyUp(VK_CONTROL);
    sim::PumpUntilIdle();
    EXPECT_EQ(box->GetCaretPosition(), 34);

    // Scrolled to the end by a drag, then emptied: the offset comes back with the text.
    sim::Input::MoveTo(OnScreen(50, 10));
    sim::Input::Press(VK_LBUTTON);
    sim::PumpUntilIdle();
    MoveTo(150, 10);
    IdleInWindow(500, 2);
    ASSERT_EQ(box->GetScrollOffset().x, 37 * 6 - 92 + 3.0);
    sim::Input::Release(VK_LBUTTON);
    sim::PumpUntilIdle();
    sim::Input::KeyDown(VK_CONTROL);
    sim::Input::KeyDown('A');
    sim::Input::KeyUp('A');
    sim::Input::KeyUp(VK_CONTROL);
    sim::Input::KeyDown(VK_DELETE);
    sim::Input::KeyUp(VK_DELETE);
    sim::PumpUntilIdle();
    EXPECT_TRUE(box->GetText().IsEmpty());
    EXPECT_EQ(box->GetScrollOffset().x, 0.0);
    Type(u"new");
    Paint();
    EXPECT_EQ(BoxCalls("DrawText").back().find("DrawText \"new\" \"Fixture Sans\" 10 0 (0, 1)"), 0u)
        << BoxCalls("DrawText").back();
}

TEST_F(TextBoxInput, TextSetWithLineBreaksKeepsEveryPositionInsideIt)
{
    box->SetText(Text(u"one\ntwo"));
    for (int x : {0, 20, 40, 95})
    {
        SCOPED_TRACE(x);
        Click(x, 16);
        EXPECT_GE(box->GetCaretPosition(), 0);
        EXPECT_LE(box->GetCaretPosition(), 7);
    }
    sim::Input::MoveTo(OnScreen(95, 16));
    sim::Input::DoubleClick(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_EQ(Str(box->GetSelectedText()), u"two");
}

TEST_F(TextBoxInput, AClippedTextIsItsOwnTooltip)
{
    box->SetText(Text(u"short"));
    EXPECT_TRUE(box->GetToolTipText().IsEmpty());
    box->SetText(Text(u"a text too long for the box"));
    EXPECT_EQ(Str(box->GetToolTipText()), u"a text too long for the box");
}
} // namespace
} // namespace textboxtest

namespace textboxtest
{
namespace
{
TEST_F(TextBoxInput, ARejectedTextHoldsTheFocusAgainstAClickElsewhere)
{
    std::vector<notifytest::Delivery> log;
    OV::RCPtr<notifytest::RecordingClient> owner = new notifytest::RecordingClient("owner", &log);
    owner->action = [](const OV::ConstRCPtr<OV::LNotification>& notification) {
        if (auto* params = dynamic_cast<OV::LTextValidationParams*>(notification->GetParameter().Get()))
        {
            params->SetValid(params->GetText() != u"bad");
        }
    };
    ASSERT_EQ(box->RegisterClient(OV::RCPtr<OV::LNotificationReceiver>(owner.Get()), u"NID_TEXTBOX_VALIDATING", 0),
              0);
    Click(5, 10);
    Type(u"bad");
    Click(5, 65);
    EXPECT_TRUE(box->HasFocus());
    EXPECT_FALSE(other->HasFocus());

    sim::Input::KeyDown(VK_BACK);
    sim::Input::KeyUp(VK_BACK);
    Click(5, 65);
    EXPECT_TRUE(other->HasFocus());
    EXPECT_EQ(Str(box->GetText()), u"ba");
    owner->UnregisterAll();
}
} // namespace
} // namespace textboxtest
