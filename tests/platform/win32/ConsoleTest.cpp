/*
 * Exercises the simulated Win32 console through its public calls. The fixture allocates a console
 * before a test and frees it afterwards, so tests that free it themselves allocate a new one to go
 * on. Text goes in through the error or output handle or a C stream, and sim::ConsoleText()
 * returns what the screen buffer still holds as UTF-8 lines.
 */
#include "win32/windows.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

class ConsoleTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(AllocConsole()); }
    void TearDown() override { FreeConsole(); }

    static void Write(const std::string& text)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), text.data(),
                                  static_cast<DWORD>(text.size()), &written, nullptr));
        EXPECT_EQ(text.size(), written);
    }

    static void SetSize(SHORT width, SHORT height)
    {
        ASSERT_TRUE(SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), {width, height}));
    }
};

TEST_F(ConsoleTest, OneConsolePerProcess)
{
    // SetUp already holds the process's one console, so a second allocation is refused.
    EXPECT_FALSE(AllocConsole());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    ASSERT_TRUE(FreeConsole());
    EXPECT_EQ(nullptr, GetStdHandle(STD_ERROR_HANDLE));
    DWORD written = 0;
    EXPECT_FALSE(WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), "x", 1, &written, nullptr));
    EXPECT_FALSE(FreeConsole());
    ASSERT_TRUE(AllocConsole());
    EXPECT_NE(nullptr, GetStdHandle(STD_ERROR_HANDLE));
}

TEST_F(ConsoleTest, OldLinesScrollAwayAtTheHeight)
{
    struct Case
    {
        SHORT width;
        SHORT height;
        const char* text;
        const char* expected;
    };
    // Case 2 writes four lines into a height of three, so "a" goes, and CR LF counts as one break.
    // In case 3 the empty line after the last newline takes a row, leaving only "c" above it. The
    // last case wraps by characters, not bytes: two two-byte letters fill a width of 2.
    const Case cases[] = {
        {80, 3, "a\nb\n", "a\nb\n"},   {80, 3, "a\nb\nc\r\nd", "b\nc\nd"},
        {80, 2, "a\nb\nc\n", "c\n"},   {3, 3, "abcdefgh", "abc\ndef\ngh"},
        {3, 2, "abcdefgh", "def\ngh"}, {2, 5, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\n\xC3\xA9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A new console for each case, so neither text nor size carries over.
        ASSERT_TRUE(FreeConsole());
        ASSERT_TRUE(AllocConsole());
        SetSize(c.width, c.height);
        Write(c.text);
        EXPECT_EQ(c.expected, sim::ConsoleText());
    }
}

TEST_F(ConsoleTest, ShrinkingTheBufferDropsTheOldestLines)
{
    Write("1\n2\n3\n4");
    SetSize(80, 2);
    EXPECT_EQ("3\n4", sim::ConsoleText());
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info));
    EXPECT_EQ(80, info.dwSize.X);
    EXPECT_EQ(2, info.dwSize.Y);
    // Positions count from zero: after "4" on the second of two rows the cursor is at column 1,
    // row 1.
    EXPECT_EQ(1, info.dwCursorPosition.X);
    EXPECT_EQ(1, info.dwCursorPosition.Y);
    EXPECT_FALSE(SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), {80, 0}));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_FALSE(GetConsoleScreenBufferInfo(GetStdHandle(STD_INPUT_HANDLE), &info));
}

TEST_F(ConsoleTest, ErrorHandleBecomesAnUnbufferedCStream)
{
    const int descriptor =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE)), _O_TEXT);
    ASSERT_GE(descriptor, 0);
    FILE* file = _fdopen(descriptor, "w");
    ASSERT_NE(nullptr, file);
    // Without buffering, fputs reaches the console at once and the next check needs no flush.
    ASSERT_EQ(0, std::setvbuf(file, nullptr, _IONBF, 0));
    std::fputs("line\n", file);
    EXPECT_EQ("line\n", sim::ConsoleText());
    const WCHAR wide[] = u"\u00e9";
    EXPECT_TRUE(WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide, 1, nullptr, nullptr));
    EXPECT_EQ("line\n\xC3\xA9", sim::ConsoleText());
    std::fclose(file);
    EXPECT_EQ(-1, _open_osfhandle(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE)), _O_TEXT));
    EXPECT_EQ(nullptr, _fdopen(3, "w"));
}

} // namespace
