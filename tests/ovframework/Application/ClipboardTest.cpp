/*
 * Checks the clipboard service against the simulated machine's clipboard: a test writes on one
 * side, through the service or as another program, and looks at the other side. Tag wraps a
 * literal as the reference-counted object the service takes, TextOf unwraps what it returns, and
 * PutRaw places exact bytes for blocks that lack a proper end. Comparing object pointers tells
 * content the service has kept from content it has read anew. The tests here create no window, so
 * edit requests find no target.
 */
#include "ovframework/Application/Clipboard.h"

#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ui/UiHarness.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{
using OV::ConstRCPtr;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

RCPtr<OV::LRefCountedObject> Tag(const char16_t* text)
{
    return RCPtr<OV::LRefCountedObject>(OV::LStringTag::Create(Text(text)));
}

// A null pointer and an object that is no string both fail the cast and give the marker text, so a
// wrong result shows up as a failed comparison instead of a null access.
std::u16string TextOf(const ConstRCPtr<OV::LRefCountedObject>& content)
{
    const auto* tag = dynamic_cast<const OV::LStringTag*>(content.Get());
    return tag != nullptr ? std::u16string(tag->GetString()) : std::u16string(u"<not text>");
}

// Puts one block of exactly these bytes on the clipboard, as another program might.
void PutRaw(UINT format, const void* bytes, SIZE_T count)
{
    // An ASSERT leaves only this helper, not the calling test, which goes on and then fails on
    // what it reads.
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    // SetClipboardData wants a movable block, hence the lock around the copy.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, count);
    std::memcpy(GlobalLock(memory), bytes, count);
    GlobalUnlock(memory);
    // Once this succeeds the system owns the block, so it is not freed here.
    ASSERT_NE(SetClipboardData(format, memory), nullptr);
    ASSERT_TRUE(CloseClipboard());
}

class ClipboardTest : public sim::MachineFixture
{
protected:
    RCPtr<OV::LClipboard> clipboard = OV::CreateClipboard();
};

TEST_F(ClipboardTest, CopiedTextReadsBackAsTheSameObjectWithoutOpeningTheClipboard)
{
    RCPtr<OV::LRefCountedObject> text = Tag(u"copied");
    ASSERT_EQ(clipboard->SetText(text), 0);
    // A read of the clipboard would make a new object.
    EXPECT_EQ(clipboard->GetText().Get(), text.Get());
}

TEST_F(ClipboardTest, TextIsPutAsUtf16AndAsUtf8CompleteEvenBeyondAscii)
{
    // Seven UTF-16 units: four plain ASCII characters, two that take two bytes in UTF-8 and the
    // euro sign, which takes three.
    const char16_t* text = u"Gr\u00fc\u00dfe \u20ac";
    ASSERT_EQ(clipboard->SetText(Tag(text)), 0);

    std::vector<BYTE> wide = sim::ForeignClipboard::Get(CF_UNICODETEXT);
    // The block must hold the terminator too: 7 + 1 units, or 16 bytes.
    std::u16string wideText(std::char_traits<char16_t>::length(text) + 1, u'\0');
    ASSERT_EQ(wide.size(), wideText.size() * sizeof(char16_t));
    std::memcpy(wideText.data(), wide.data(), wide.size());
    EXPECT_EQ(wideText, std::u16string(text) + u'\0');

    std::vector<BYTE> utf8 = sim::ForeignClipboard::Get(CF_TEXT);
    // The literal is split because a hex escape swallows every hex digit after it, so the letter e
    // would become part of the escape. Its size is 4 + 2 * 2 + 3 = 11 bytes, plus the terminator.
    const char expected[] = "Gr\xc3\xbc\xc3\x9f"
                            "e \xe2\x82\xac";
    ASSERT_EQ(utf8.size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(utf8.data(), expected, sizeof(expected)), 0);
    // 11 bytes against 7 units: a block sized by the character count would cut the text short.
    EXPECT_GT(utf8.size() - 1, std::char_traits<char16_t>::length(text));
}

TEST_F(ClipboardTest, AnotherProgramsTextOrEmptyingIsSeenOnTheNextRead)
{
    ConstRCPtr<OV::LRefCountedObject> own = Tag(u"own");
    ASSERT_EQ(clipboard->SetText(own), 0);

    ASSERT_TRUE(sim::ForeignClipboard::SetText(u"foreign"));
    ConstRCPtr<OV::LRefCountedObject> read = clipboard->GetText();
    EXPECT_NE(read.Get(), own.Get());
    EXPECT_EQ(TextOf(read), u"foreign");
    // The foreign text is turned into an object once; while the clipboard stays unchanged, a
    // second read returns that same object.
    EXPECT_EQ(clipboard->GetText().Get(), read.Get());

    ASSERT_TRUE(sim::ForeignClipboard::Empty());
    EXPECT_FALSE(clipboard->GetText());
    // Writes still work afterwards.
    ASSERT_EQ(clipboard->SetText(Tag(u"again")), 0);
    EXPECT_EQ(TextOf(clipboard->GetText()), u"again");
    // Five characters and the terminator.
    EXPECT_EQ(sim::ForeignClipboard::Get(CF_UNICODETEXT).size(), 6 * sizeof(char16_t));
}

TEST_F(ClipboardTest, ReadsStopAtTheEndOfABlockThatHoldsNoTerminator)
{
    struct Case
    {
        const char* name;
        UINT format;
        std::string bytes;
        std::u16string expected;
    };
    // The UTF-16 rows state their length because a plain literal would end at its first zero byte.
    // In the last row 3 bytes make one whole unit, and the odd byte is dropped.
    const Case cases[] = {
        {"UTF-16 without NUL", CF_UNICODETEXT, std::string("a\0b\0c\0", 6), u"abc"},
        {"UTF-8 without NUL", CF_TEXT, "x\xc3\xa9y", u"x\u00e9y"},
        {"UTF-16 odd byte count", CF_UNICODETEXT, std::string("a\0b", 3), u"a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PutRaw(c.format, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(TextOf(clipboard->GetText()), c.expected);
    }
}

TEST_F(ClipboardTest, ANullObjectOnlyForgetsTheContent)
{
    ASSERT_EQ(clipboard->SetText(Tag(u"kept")), 0);
    // Null succeeds and drops the service's object but leaves the system clipboard alone: the four
    // characters and terminator of the earlier text are still there below.
    EXPECT_EQ(clipboard->SetText(nullptr), 0);
    EXPECT_FALSE(clipboard->GetText());
    EXPECT_EQ(sim::ForeignClipboard::Get(CF_UNICODETEXT).size(), 5 * sizeof(char16_t));
}

TEST_F(ClipboardTest, AFailedWriteKeepsThePreviousContent)
{
    ConstRCPtr<OV::LRefCountedObject> before = Tag(u"before");
    ASSERT_EQ(clipboard->SetText(before), 0);
    // Another thread of the machine holds the clipboard open.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Two manual-reset events order the threads: the first says the clipboard is held, the second
    // lets the holder go only after the failed write has been checked.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Holder
    {
        HANDLE ready;
        HANDLE release;
        static DWORD WINAPI Run(LPVOID context)
        {
            auto* holder = static_cast<Holder*>(context);
            OpenClipboard(nullptr);
            SetEvent(holder->ready);
            WaitForSingleObject(holder->release, INFINITE);
            CloseClipboard();
            return 0;
        }
    } holder{ready, release};
    HANDLE thread = CreateThread(nullptr, 0, &Holder::Run, &holder, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);

    EXPECT_EQ(clipboard->SetText(Tag(u"after")), E_FAIL);
    EXPECT_EQ(clipboard->GetText().Get(), before.Get());

    SetEvent(release);
    // The thread uses the local holder and both events, so it must have ended before they go away.
    WaitForSingleObject(thread, INFINITE);
    for (HANDLE handle : {thread, ready, release})
    {
        CloseHandle(handle);
    }
    // Not stuck as busy: the next write goes through.
    EXPECT_EQ(clipboard->SetText(Tag(u"after")), 0);
}

TEST_F(ClipboardTest, EditRequestsWithoutAnActiveWindowDoNothing)
{
    ASSERT_EQ(clipboard->Initialize(), 0);
    EXPECT_TRUE(clipboard->IsInitialized());
    for (int operation :
         {OV::LClipboard::kDelete, OV::LClipboard::kCut, OV::LClipboard::kCopy, OV::LClipboard::kPaste})
    {
        EXPECT_FALSE(clipboard->CanPerformEdit(operation));
        // The result 1 means that nothing was performed; the controls' own PerformEdit reports 0.
        EXPECT_EQ(clipboard->PerformEdit(operation), 1);
    }
    RCPtr<OV::LNotificationCenter> center = OV::GetApplicationNotificationCenter();
    EXPECT_EQ(center->Send(OV::LNotification::Create(u"NID_EDIT_COPY_REQ", nullptr)), 0);
    // Ends the service's registrations, so that notifications sent after this test no longer reach
    // it.
    clipboard->UnregisterAll();
}
} // namespace
