/*
 * Checks the clipboard from both sides: as the program that owns the data, and through
 * ForeignClipboard as another program that reads or replaces it. The tests cover the sequence
 * number, data promised now and rendered later, and the notice an owner gets when it loses the
 * clipboard. Changes follow the Win32 order of opening, emptying and setting, where emptying makes
 * the opening window the owner. The fixture's logging window plays that owner, and its log shows
 * which clipboard messages it was sent.
 */
#include "tests/ui/UiFixture.h"

#include <cstring>

namespace sim
{
namespace
{

class ClipboardTest : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        RegisterLogClass();
        m_Window = CreateLogWindow(WS_POPUP, {0, 0, 10, 10});
    }

    // Copies the text with its terminator into movable memory, the kind SetClipboardData takes.
    // Once set, the block belongs to the clipboard, so the tests do not free it.
    static HGLOBAL Block(const char* text)
    {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, std::strlen(text) + 1);
        std::memcpy(GlobalLock(memory), text, std::strlen(text) + 1);
        GlobalUnlock(memory);
        return memory;
    }

    HWND m_Window = nullptr;
};

TEST_F(ClipboardTest, SequenceNumberChangesWithEveryChangeOnly)
{
    const UINT marker = RegisterClipboardFormatW(u"Q6M Object");
    // Registered formats are numbered from 0xC000, and the same name in other letter case gives
    // the same number.
    EXPECT_GE(marker, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormatW(u"q6m object"), marker);
    const DWORD start = GetClipboardSequenceNumber();
    ASSERT_TRUE(OpenClipboard(m_Window));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_NE(SetClipboardData(CF_TEXT, Block("utf-8 text")), nullptr);
    EXPECT_NE(SetClipboardData(marker, Block("")), nullptr);
    EXPECT_TRUE(CloseClipboard());
    // Emptying and the two sets count one each; opening and closing add nothing.
    EXPECT_EQ(GetClipboardSequenceNumber(), start + 3);
    EXPECT_EQ(GetClipboardOwner(), m_Window);
    EXPECT_TRUE(IsClipboardFormatAvailable(marker));
    // Just the formats that were set are offered; CF_TEXT does not bring wide text with it here.
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));

    // Reading changes nothing; the clipboard must be open for it.
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT))), "utf-8 text");
    CloseClipboard();
    EXPECT_EQ(GetClipboardSequenceNumber(), start + 3);
}

TEST_F(ClipboardTest, DelayedFormatsAreRenderedByTheOwner)
{
    s_Handler = [](const LoggedMessage& item, LRESULT&) {
        if (item.message == WM_RENDERFORMAT)
        {
            // The clipboard is not opened here, because the program asking for the data already
            // holds it open. WM_RENDERALLFORMATS has no such caller, so its branch opens and
            // closes the clipboard itself.
            SetClipboardData(static_cast<UINT>(item.wParam), Block("rendered"));
        }
        if (item.message == WM_RENDERALLFORMATS)
        {
            OpenClipboard(item.window);
            SetClipboardData(CF_TEXT, Block("all"));
            CloseClipboard();
        }
        return false;
    };
    ASSERT_TRUE(OpenClipboard(m_Window));
    EmptyClipboard();
    // Null data promises the format for later. The call returns null even when it succeeds, so the
    // last error has to tell success from failure.
    EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));

    // Another program asks: the owner renders then.
    const std::vector<BYTE> bytes = ForeignClipboard::Get(CF_TEXT);
    // The last byte is the terminator and is left out of the comparison.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), "rendered");
    EXPECT_EQ(Logged(WM_RENDERFORMAT).size(), 1u);

    // An owner going away renders what it still delays.
    ASSERT_TRUE(OpenClipboard(m_Window));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, nullptr);
    CloseClipboard();
    // The format is still only promised, so the window must supply it before it goes; the text
    // outlives its owner.
    DestroyWindow(m_Window);
    EXPECT_EQ(Logged(WM_RENDERALLFORMATS).size(), 1u);
    const std::vector<BYTE> all = ForeignClipboard::Get(CF_TEXT);
    EXPECT_EQ(std::string(all.begin(), all.end() - 1), "all");
}

TEST_F(ClipboardTest, OwnerHearsWhenAnotherProgramEmptiesTheClipboard)
{
    ASSERT_TRUE(OpenClipboard(m_Window));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, Block("ours"));
    // While the program holds it open, the other program cannot take it.
    EXPECT_FALSE(ForeignClipboard::SetText(u"theirs"));
    CloseClipboard();
    // Drops what taking the clipboard logged, so the list below shows the other program's effect
    // alone.
    ClearLog();
    const DWORD before = GetClipboardSequenceNumber();

    ASSERT_TRUE(ForeignClipboard::SetText(u"theirs"));
    EXPECT_EQ(LoggedKinds(m_Window), (std::vector<UINT>{WM_DESTROYCLIPBOARD}));
    // The new owner is not a window of this program, so there is none to name.
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    // Asks just for a rise, since the count depends on how many changes the other program makes.
    EXPECT_GT(GetClipboardSequenceNumber(), before);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(OpenClipboard(m_Window));
    EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)))),
              u"theirs");
    CloseClipboard();
}

} // namespace
} // namespace sim
