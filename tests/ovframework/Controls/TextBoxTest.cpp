/*
 * Exercises a text box without a window: keys, edit commands and menu queries are handed straight
 * to its methods, and the text, caret, selection and return codes are read back. A recording
 * client subscribed to the box writes its change and validation notifications into a log shared by
 * the fixture, so tests can check which were sent and in what order. Most tests first call Start,
 * which puts the box in a known state and empties that log, so only later notifications count.
 * Clipboard tests also play another program that fills, reads or empties the clipboard.
 */
#include "ovframework/Controls/TextBox.h"

#include "ovframework/Application/Clipboard.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/System/KeyCode.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/notification/RecordingClient.h"
#include "tests/support/ui/TestApplication.h"
#include "tests/support/ui/UiHarness.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using OV::ConstRCPtr;
using OV::KeyCode;
using OV::LTextBox;
using OV::LTextValidationParams;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

constexpr std::uint32_t kCtrl = KeyCode::kFlagCtrl;
constexpr std::uint32_t kShift = KeyCode::kFlagShift;

ConstRCPtr<OV::LKeyParam> Down(std::uint32_t virtualKey, std::uint32_t flags = 0)
{
    return ConstRCPtr<OV::LKeyParam>(new OV::LKeyParam(KeyCode::FromVirtualKey(virtualKey, true, false, flags), true));
}

ConstRCPtr<OV::LKeyParam> Up(std::uint32_t virtualKey)
{
    return ConstRCPtr<OV::LKeyParam>(new OV::LKeyParam(KeyCode::FromVirtualKey(virtualKey, false, true, 0), true));
}

// Builds the key from the character itself instead of a virtual key. The two kinds act differently
// on the box: Down('B') is consumed but adds no text, while a character key is what inserts.
ConstRCPtr<OV::LKeyParam> Char(char16_t c)
{
    return ConstRCPtr<OV::LKeyParam>(new OV::LKeyParam(KeyCode(c, 0), true));
}

std::u16string Str(const Text& text)
{
    return std::u16string(text.GetString());
}

class TextBoxTest : public sim::MachineFixture
{
protected:
    // The base sets up the simulated machine before the application and the box are created on it.
    // The box is registered with only after Initialize has succeeded.
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        app = uitest::TestApplication::Create();
        box = new LTextBox(nullptr, Text(u"box"));
        ASSERT_EQ(box->Initialize(), 0);
        // One client takes all three notifications, so a single log shows their order relative to
        // each other.
        for (const char16_t* id : {u"NID_TEXTBOX_TEXT_CHANGE", u"NID_TEXTBOX_VALIDATING", u"NID_TEXTBOX_VALIDATED"})
        {
            ASSERT_EQ(box->RegisterClient(RCPtr<OV::LNotificationReceiver>(owner.Get()), id, 0), 0);
        }
    }
    // Undoes SetUp in reverse: the box lets go of its internal references and is dropped while the
    // application still exists, and the machine goes last.
    void TearDown() override
    {
        box->ReleaseInternalReferences();
        box = nullptr;
        app = nullptr;
        sim::MachineFixture::TearDown();
    }

    // The box holding text with the caret at caret and no selection, the log empty.
    void Start(const char16_t* text, int caret)
    {
        box->SetText(Text(text));
        // Cleared explicitly because SetText does not count an equal text as a change. The ctrl+a
        // row, for example, ends with all of "abc" selected and the next row starts from "abc"
        // again.
        box->ClearSelection();
        // The caret may be anywhere from 0 to the text's length, both included; a position outside
        // gives a negative error code and fails the test here.
        ASSERT_GE(box->SetCaretPosition(caret, true), 0);
        // Must come last, since setting a different text sends a change notification of its own.
        log.clear();
    }

    std::vector<std::u16string> Ids() const
    {
        std::vector<std::u16string> ids;
        for (const notifytest::Delivery& delivery : log)
        {
            ids.emplace_back(delivery.id);
        }
        return ids;
    }

    RCPtr<uitest::TestApplication> app;
    RCPtr<LTextBox> box;
    std::vector<notifytest::Delivery> log;
    // Declared after log, whose address it receives, so the fixture gives up this reference before
    // the log is destroyed.
    RCPtr<notifytest::RecordingClient> owner = new notifytest::RecordingClient("owner", &log);
};

TEST_F(TextBoxTest, TypingChangesTheTextOnceAndSettingTheSameTextIsSilent)
{
    EXPECT_EQ(box->HandleKey(Char(u'a')), 0);
    EXPECT_EQ(Str(box->GetText()), u"a");
    EXPECT_EQ(box->GetCaretPosition(), 1);
    EXPECT_EQ(Ids(), std::vector<std::u16string>{u"NID_TEXTBOX_TEXT_CHANGE"});

    log.clear();
    // The result 1 means that nothing changed, as opposed to 0 for a text that was taken.
    EXPECT_EQ(box->SetText(Text(u"a")), 1);
    EXPECT_EQ(box->GetCaretPosition(), 1);
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(box->SetText(Text(u"other")), 0);
    // A new text sends the caret back to the start, even though its old position 1 would also fit
    // in "other".
    EXPECT_EQ(box->GetCaretPosition(), 0);
}

TEST_F(TextBoxTest, KeysMoveTheCaretSelectAndDelete)
{
    struct Step
    {
        ConstRCPtr<OV::LKeyParam> key;
        // What HandleKey must return: 0 when the box consumes the key, 1 when it leaves it for
        // others.
        int result;
    };
    struct Case
    {
        const char* name;
        const char16_t* text;
        int caret;
        std::vector<Step> keys;
        const char16_t* expectedText;
        int expectedCaret;
        int selectionStart;
        int selectionLength;
    };
    // Shift keeps the end where the selection began fixed. From caret 3, left, left, right moves
    // the caret 2, 1, 2 and selects one character at 2; left, right, right moves it 2, 3, 4 and
    // selects one at 3. In the backspace row the key-down already deletes "b", so the '\b'
    // character that follows must be consumed without deleting again, or "c" would remain instead
    // of "ac".
    const Case cases[] = {
        {"ctrl+right to the next word", u"hello world", 2, {{Down(VK_RIGHT, kCtrl), 0}}, u"hello world", 6, 0, 0},
        {"ctrl+left to the word start", u"hello world", 8, {{Down(VK_LEFT, kCtrl), 0}}, u"hello world", 6, 0, 0},
        {"ctrl+left over blanks", u"hello world", 6, {{Down(VK_LEFT, kCtrl), 0}}, u"hello world", 0, 0, 0},
        {"ctrl+shift+right selects a word", u"hello world", 0, {{Down(VK_RIGHT, kCtrl | kShift), 0}},
         u"hello world", 6, 0, 6},
        {"shift+end from the caret", u"abcdef", 3, {{Down(VK_END, kShift), 0}}, u"abcdef", 6, 3, 3},
        {"shift+home up to the caret", u"abcdef", 3, {{Down(VK_HOME, kShift), 0}}, u"abcdef", 0, 0, 3},
        {"shift+left grows, shift+right shrinks", u"abcdef", 3,
         {{Down(VK_LEFT, kShift), 0}, {Down(VK_LEFT, kShift), 0}, {Down(VK_RIGHT, kShift), 0}}, u"abcdef", 2, 2, 1},
        {"shift+right past the anchor", u"abcdef", 3,
         {{Down(VK_LEFT, kShift), 0}, {Down(VK_RIGHT, kShift), 0}, {Down(VK_RIGHT, kShift), 0}}, u"abcdef", 4, 3, 1},
        {"left drops the selection", u"abcdef", 3, {{Down(VK_END, kShift), 0}, {Down(VK_LEFT), 0}}, u"abcdef", 5, 0,
         0},
        {"home and end", u"abcdef", 3, {{Down(VK_END), 0}, {Down(VK_HOME), 0}}, u"abcdef", 0, 0, 0},
        {"backspace at the start", u"abc", 0, {{Down(VK_BACK), 0}}, u"abc", 0, 0, 0},
        {"delete at the end", u"abc", 3, {{Down(VK_DELETE), 0}}, u"abc", 3, 0, 0},
        {"backspace", u"abc", 2, {{Down(VK_BACK), 0}, {Char(u'\b'), 0}}, u"ac", 1, 0, 0},
        {"shift+delete like backspace", u"abc", 2, {{Down(VK_DELETE, kShift), 0}}, u"ac", 1, 0, 0},
        {"delete", u"abc", 1, {{Down(VK_DELETE), 0}}, u"ac", 1, 0, 0},
        {"ctrl+delete to the end", u"abcdef", 2, {{Down(VK_DELETE, kCtrl), 0}}, u"ab", 2, 0, 0},
        {"delete takes a selection", u"abcdef", 1, {{Down(VK_END, kShift), 0}, {Down(VK_DELETE), 0}}, u"a", 1, 0, 0},
        {"typing replaces a selection", u"abcdef", 4, {{Down(VK_HOME, kShift), 0}, {Char(u'x'), 0}}, u"xef", 1, 0, 0},
        {"ctrl+a selects all and passes on", u"abc", 1, {{Down('A', kCtrl), 1}}, u"abc", 1, 0, 3},
        {"keys the box leaves alone", u"abc", 1,
         {{Down(VK_UP), 1}, {Down(VK_DOWN, kShift), 1}, {Up(VK_LEFT), 0}, {Down('B'), 0}, {Down(VK_SPACE), 0},
          {Down('B', kCtrl), 1}, {Down(VK_F4), 1}, {Char(u'\t'), 1}, {Char(0x1B), 1}},
         u"abc", 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Start(c.text, c.caret);
        for (const Step& step : c.keys)
        {
            EXPECT_EQ(box->HandleKey(step.key), step.result);
        }
        EXPECT_EQ(Str(box->GetText()), c.expectedText);
        EXPECT_EQ(box->GetCaretPosition(), c.expectedCaret);
        EXPECT_EQ(box->GetSelectionLength(), c.selectionLength);
        // Without a selection its start has no meaning, so the 0 in those rows is not compared.
        if (c.selectionLength > 0)
        {
            EXPECT_EQ(box->GetSelectionStart(), c.selectionStart);
        }
    }
}

TEST_F(TextBoxTest, CaretPositionsOutsideTheTextAreRefusedAndRemovalsPastTheEndDoNothing)
{
    Start(u"abc", 1);
    EXPECT_EQ(box->SetCaretPosition(-1, false), E_INVALIDARG);
    EXPECT_EQ(box->SetCaretPosition(4, true), E_INVALIDARG);
    EXPECT_EQ(box->GetCaretPosition(), 1);
    EXPECT_EQ(box->DeleteRange(3, 1), 1);
    // A range that fits only in part is refused whole, not cut down to what exists.
    EXPECT_EQ(box->DeleteRange(1, 5), 1);
    EXPECT_EQ(box->DeleteRange(-1, 2), 1);
    EXPECT_EQ(Str(box->GetText()), u"abc");
    EXPECT_TRUE(log.empty());
}

TEST_F(TextBoxTest, FilterRefusesCharactersButConsumesTheKey)
{
    struct Case
    {
        const char16_t* filter;
        bool allowList;
        const char16_t* typed;
        const char16_t* expected;
    };
    // With the allow list "0123456789", typing "a1b2" leaves "12"; with "xyz" as a deny list,
    // "axbz" leaves "ab". An empty filter lets everything through, even when marked as an allow
    // list.
    const Case cases[] = {
        {u"0123456789", true, u"a1b2", u"12"},
        {u"xyz", false, u"axbz", u"ab"},
        {u"", true, u"a b", u"a b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Text(c.filter).ToUTF8().GetString()));
        Start(u"", 0);
        box->SetFilter(Text(c.filter), c.allowList);
        for (const char16_t* p = c.typed; *p != 0; ++p)
        {
            EXPECT_EQ(box->HandleKey(Char(*p)), 0);
        }
        EXPECT_EQ(Str(box->GetText()), c.expected);
    }
}

TEST_F(TextBoxTest, ValidationHandlerCorrectsTheTextAndValidatedFollows)
{
    Start(u"12345", 5);
    owner->action = [](const ConstRCPtr<OV::LNotification>& notification) {
        if (auto* params = dynamic_cast<LTextValidationParams*>(notification->GetParameter().Get()))
        {
            // Limits the correction to the first phase, so that the later notification cannot set
            // the text again.
            if (std::u16string(notification->GetID()) == u"NID_TEXTBOX_VALIDATING")
            {
                EXPECT_EQ(Str(params->GetInitialText()), u"12345");
                params->SetText(Text(u"99"));
            }
        }
    };
    // Enter validates the text and, once it is accepted, is passed on with 1; a rejected text
    // makes it return 0.
    EXPECT_EQ(box->HandleKey(Down(VK_RETURN)), 1);
    EXPECT_EQ(Str(box->GetText()), u"99");
    // The caret stays where it was unless that is past the corrected text.
    EXPECT_EQ(box->GetCaretPosition(), 2);
    EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"NID_TEXTBOX_VALIDATING", u"NID_TEXTBOX_TEXT_CHANGE",
                                                   u"NID_TEXTBOX_VALIDATED"}));
}

TEST_F(TextBoxTest, RejectedTextKeepsTheFocusAndConsumesEnter)
{
    Start(u"bad", 3);
    owner->action = [](const ConstRCPtr<OV::LNotification>& notification) {
        if (auto* params = dynamic_cast<LTextValidationParams*>(notification->GetParameter().Get()))
        {
            params->SetValid(false);
        }
    };
    // Asking whether the focus may go runs the validation itself, which is why the log below holds
    // two requests: one from here and one from Enter. Neither is followed by a change or a
    // validated notification.
    EXPECT_FALSE(box->CanReleaseFocus());
    EXPECT_EQ(box->HandleKey(Down(VK_RETURN)), 0);
    EXPECT_EQ(Str(box->GetText()), u"bad");
    EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"NID_TEXTBOX_VALIDATING", u"NID_TEXTBOX_VALIDATING"}));

    // With no handler to object, the text counts as valid. This comes after the log check because
    // asking again may add to the log.
    owner->action = nullptr;
    EXPECT_TRUE(box->CanReleaseFocus());
}

TEST_F(TextBoxTest, WordSelectionLeavesTheFollowingBlanksOut)
{
    struct Case
    {
        int caret;
        int start;
        int length;
    };
    // "one  two  three": a caret inside a word, at the end of one, and in the last word.
    const Case cases[] = {{6, 5, 3}, {8, 5, 3}, {12, 10, 5}, {1, 0, 3}};
    // Caret 8 stands just behind "two", before the blanks, and still selects that word: start 5,
    // length 3, caret again at 8.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.caret);
        Start(u"one  two  three", c.caret);
        box->SelectWordAtCaret();
        EXPECT_EQ(box->GetSelectionStart(), c.start);
        EXPECT_EQ(box->GetSelectionLength(), c.length);
        EXPECT_EQ(box->GetCaretPosition(), c.start + c.length);
    }
}

TEST_F(TextBoxTest, EditCommandsGoThroughTheClipboard)
{
    Start(u"hello world", 0);
    EXPECT_FALSE(box->CanPerformEdit(OV::LClipboard::kCopy));
    EXPECT_EQ(box->PerformEdit(OV::LClipboard::kCopy), E_FAIL);
    EXPECT_EQ(box->PerformEdit(OV::LClipboard::kDelete), E_FAIL);

    // Both ends are included, so 6 to 10 is the five characters of "world".
    box->SelectRange(6, 10);
    EXPECT_TRUE(box->CanPerformEdit(OV::LClipboard::kCut));
    EXPECT_EQ(box->PerformEdit(OV::LClipboard::kCut), 0);
    EXPECT_EQ(Str(box->GetText()), u"hello ");
    EXPECT_EQ(box->GetCaretPosition(), 6);
    std::vector<BYTE> wide = sim::ForeignClipboard::Get(CF_UNICODETEXT);
    // The size counts the terminating null, so the clipboard must hold six characters, not five.
    ASSERT_EQ(wide.size(), sizeof(u"world"));
    EXPECT_EQ(std::memcmp(wide.data(), u"world", wide.size()), 0);

    // Another program's text, pasted at the caret with its line break flattened.
    ASSERT_TRUE(sim::ForeignClipboard::SetText(u"big\r\nwide"));
    EXPECT_TRUE(box->CanPerformEdit(OV::LClipboard::kPaste));
    EXPECT_EQ(box->PerformEdit(OV::LClipboard::kPaste), 0);
    EXPECT_EQ(Str(box->GetText()), u"hello big wide");
    // The "\r\n" pair becomes a single blank, so eight characters are inserted at 6 and the caret
    // ends at 14.
    EXPECT_EQ(box->GetCaretPosition(), 14);

    // Pasting over a selection replaces it.
    ASSERT_TRUE(sim::ForeignClipboard::SetText(u"HI"));
    box->SelectRange(0, 4);
    EXPECT_EQ(box->PerformEdit(OV::LClipboard::kPaste), 0);
    EXPECT_EQ(Str(box->GetText()), u"HI big wide");
    EXPECT_EQ(box->GetCaretPosition(), 2);
    EXPECT_FALSE(box->HasSelection());

    // Takes three characters, "HI" and the blank after it.
    box->SelectRange(0, 2);
    EXPECT_EQ(box->PerformEdit(OV::LClipboard::kDelete), 0);
    EXPECT_EQ(Str(box->GetText()), u"big wide");

    ASSERT_TRUE(sim::ForeignClipboard::Empty());
    EXPECT_FALSE(box->CanPerformEdit(OV::LClipboard::kPaste));
    EXPECT_EQ(box->PerformEdit(OV::LClipboard::kPaste), E_FAIL);
    EXPECT_EQ(box->PerformEdit(7), E_FAIL);
}

TEST_F(TextBoxTest, EditRequestStatesFollowTheSelectionAndOtherCommandsPassOn)
{
    Start(u"abc", 0);
    // Starts out enabled, so the first query has to clear the flag actively; the label and the
    // checked flag are filled in to show that they survive.
    OV::LMenuItemState state{true, false, Text(u"Copy")};
    EXPECT_EQ(box->QueryCommandState(nullptr, 0, u"NID_EDIT_COPY_REQ", state), 0);
    EXPECT_FALSE(state.enabled);
    // An end of -1 selects up to the end of the text.
    box->SelectRange(0, -1);
    EXPECT_EQ(box->QueryCommandState(nullptr, 0, u"NID_EDIT_CUT_REQ", state), 0);
    EXPECT_TRUE(state.enabled);
    // Only the enabled flag is the box's to say.
    EXPECT_FALSE(state.checked);
    EXPECT_TRUE(state.label == u"Copy");
    // The result 1 tells the caller that the command is not one the box answers for.
    EXPECT_EQ(box->QueryCommandState(nullptr, 0, u"NID_OTHER", state), 1);
}
} // namespace
