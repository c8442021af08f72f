/*
 * Pins down a string type, in a 16-bit and an 8-bit form, whose copies share one counted buffer
 * until one of them is changed. Much of it concerns Lock, which opens the buffer for direct
 * writing, and Unlock, which measures what was written and restores an exactly sized, terminated
 * text. Buffer addresses show whether texts share, and buffer sizes, counted in bytes with the
 * terminator, show whether they were trimmed. The rest covers editing, searching, number parsing,
 * conversion between UTF-8 and UTF-16, and formatting.
 */
#include "ovframework/Utilities/Storage/StringT.h"

#include "ovframework/Utilities/Storage/StringArray.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>

namespace OV
{
namespace
{
using Wide = StringT<WCHAR, char>;
using Narrow = StringT<char, WCHAR>;

// Gives test messages a readable form. The result is a std::string, so the characters are copied
// out before the temporary narrow text is gone.
std::string Utf8(const Wide& text)
{
    return text.ToUTF8().GetString();
}

TEST(StringT, CopiesShareOneBuffer)
{
    Wide original(u"shared");
    Wide copy(original);
    Wide assigned;
    assigned = original;
    EXPECT_EQ(original.GetString(), copy.GetString());
    EXPECT_EQ(original.GetString(), assigned.GetString());
    // Empty texts share a single buffer too, whether made from nothing, from an empty literal or
    // from a null pointer.
    EXPECT_EQ(Wide().GetString(), Wide(u"").GetString());
    EXPECT_EQ(Wide().GetString(), Wide(static_cast<const WCHAR*>(nullptr)).GetString());
}

TEST(StringT, NulCharacterGivesAnEmptyTextInABufferOfItsOwn)
{
    Wide nul(WCHAR(0));
    EXPECT_TRUE(nul.IsEmpty());
    // Two bytes hold just the terminator; one character and its terminator take four.
    EXPECT_EQ(2u, nul.GetBufferSize());
    EXPECT_NE(Wide().GetString(), nul.GetString());
    EXPECT_EQ(4u, Wide(WCHAR(u'x')).GetBufferSize());
}

TEST(StringT, LockAndUnlock)
{
    Wide text(u"abc");
    WCHAR* data = text.Lock(0);
    ASSERT_NE(nullptr, data);
    // Lock(0) keeps the present size: three characters and the terminator, two bytes each.
    EXPECT_EQ(8u, text.GetBufferSize());
    // A string that is already locked refuses a second lock with null, and the first lock stays in
    // force.
    EXPECT_EQ(nullptr, text.Lock(10));
    data[0] = u'x';
    data[1] = u'y';
    data[2] = 0;
    EXPECT_EQ(2, text.GetLength());
    // Unlock takes the text up to the first NUL and trims the buffer to it, here from 8 bytes to
    // 6. The next call returns 1 because nothing is locked any more.
    EXPECT_EQ(0, text.Unlock());
    EXPECT_EQ(1, text.Unlock());
    EXPECT_TRUE(text == u"xy");
    EXPECT_EQ(6u, text.GetBufferSize());
}

TEST(StringT, LockingASharedBufferLeavesTheCopyAlone)
{
    Wide original(u"keep");
    Wide copy(original);
    // Locking detaches the copy from the shared buffer and carries its text over, so changing one
    // character gives Keep. The argument counts characters: 8 of them make 16 bytes.
    WCHAR* data = copy.Lock(8);
    data[0] = u'K';
    EXPECT_TRUE(original == u"keep");
    EXPECT_EQ(16u, copy.GetBufferSize());
    copy.Unlock();
    EXPECT_TRUE(copy == u"Keep");
}

TEST(StringT, CopyOfALockedStringTakesOnlyTheText)
{
    Wide text(u"ab");
    WCHAR* data = text.Lock(10);
    Wide copy(text);
    Wide assigned;
    assigned = text;
    EXPECT_NE(data, copy.GetString());
    // Two characters and a terminator, not the 20 bytes that were locked.
    EXPECT_EQ(6u, copy.GetBufferSize());
    EXPECT_TRUE(assigned == u"ab");
    EXPECT_TRUE(text.IsLocked());
}

TEST(StringT, CopyOfALockedTextWithoutTerminatorStopsAtTheBufferEnd)
{
    // Filled to the last unit: no NUL anywhere in the locked buffer, so a copy that looked for
    // one would read past it (the sanitizers see that).
    Narrow text;
    std::memcpy(text.Lock(5), "abcde", 5);
    Narrow copy(text);
    Narrow assigned("x");
    assigned = text;
    Wide wide;
    std::memcpy(wide.Lock(3), u"uvw", 3 * sizeof(WCHAR));
    Wide wideCopy(wide);
    EXPECT_STREQ("abcde", copy.GetString());
    EXPECT_STREQ("abcde", assigned.GetString());
    EXPECT_TRUE(wideCopy == u"uvw");
    EXPECT_STREQ("uvw", wide.ToUTF8().GetString());
    EXPECT_TRUE(Wide(text) == u"abcde");
    text.Unlock();
    wide.Unlock();
}

TEST(StringT, UnlockOfAnEmptiedTextSharesTheEmptyBuffer)
{
    Wide text(u"abc");
    // A NUL in the first place makes the text empty, and Unlock then goes back to the common empty
    // buffer instead of keeping one of its own.
    text.Lock(0)[0] = 0;
    text.Unlock();
    EXPECT_EQ(Wide().GetString(), text.GetString());
}

TEST(StringT, UnlockTerminatesATextThatFilledTheBuffer)
{
    Narrow text;
    char* data = text.Lock(3);
    std::memcpy(data, "abc", 3);
    EXPECT_EQ(3, text.GetLength());
    text.Unlock();
    // The three locked bytes had no room for a terminator, so Unlock had to provide a fourth.
    EXPECT_EQ(4u, text.GetBufferSize());
    EXPECT_STREQ("abc", text.GetString());
}

TEST(StringT, EmptyKeepsALockedBuffer)
{
    Wide text(u"abc");
    WCHAR* data = text.Lock(6);
    // While locked, the text is emptied in place, so the pointer handed out by Lock stays valid.
    text.Empty();
    EXPECT_TRUE(text.IsLocked());
    EXPECT_EQ(data, text.GetString());
    EXPECT_TRUE(text.IsEmpty());
}

TEST(StringT, AssignIntoALockedBufferGrowsItWhenNeeded)
{
    Wide text;
    text.Lock(2);
    // Eleven characters do not fit in the two that were locked. The buffer may move when it grows,
    // so a pointer from the earlier Lock must not be used after this.
    text.Assign(u"longer text");
    EXPECT_TRUE(text.IsLocked());
    EXPECT_EQ(11, text.GetLength());
    text.Unlock();
    EXPECT_TRUE(text == u"longer text");
}

TEST(StringT, Assign)
{
    struct Case
    {
        const char* name;
        const WCHAR* text;
        int max;
        const WCHAR* expected;
    };
    const Case cases[] = {
        {"first three", u"abcdef", 3, u"abc"},
        {"NUL first", u"ab", 5, u"ab"},
        {"whole", u"abcdef", Wide::kWholeText, u"abcdef"},
        {"null", nullptr, 3, u""},
        {"empty", u"", 3, u""},
        {"max 0", u"abc", 0, u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Wide text(u"old");
        text.Assign(c.text, c.max);
        EXPECT_TRUE(text == c.expected);
        // The size is exact whatever was cut off: abc takes (3 + 1) * 2 = 8 bytes.
        EXPECT_EQ((std::char_traits<WCHAR>::length(c.expected) + 1) * 2, text.GetBufferSize());
    }
}

// A negative start counts from the end, so -2 in hello begins at index 3. A start that falls
// before the text uses up part of the count: -7 lands two places before it, so a count of 3 leaves
// only h and a count of 2 leaves nothing. A negative count means the rest of the text.
TEST(StringT, Mid)
{
    struct Case
    {
        int start;
        int count; // INT32_MIN: the one-argument form
        const WCHAR* expected;
    };
    const Case cases[] = {
        {-2, INT32_MIN, u"lo"}, {1, 100, u"ello"}, {5, 1, u""},        {1, 0, u""},      {-7, 3, u"h"},
        {-7, 2, u""},           {1, -1, u"ello"},  {-9, -1, u"hello"}, {0, 5, u"hello"}, {4, INT32_MIN, u"o"},
    };
    Wide hello(u"hello");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.count);
        Wide part = c.count == INT32_MIN ? hello.Mid(c.start) : hello.Mid(c.start, c.count);
        EXPECT_EQ(Utf8(Wide(c.expected)), Utf8(part));
    }
}

TEST(StringT, Insert)
{
    struct Case
    {
        int index;
        OVRESULT result;
        const WCHAR* expected;
    };
    // An index equal to the length appends; one beyond it or below zero is refused and leaves the
    // text as it was.
    const Case cases[] = {
        {6, E_INVALIDARG, u"hello"}, {-1, E_INVALIDARG, u"hello"}, {5, 0, u"hello--"},
        {0, 0, u"--hello"},          {2, 0, u"he--llo"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        Wide text(u"hello");
        EXPECT_EQ(c.result, text.Insert(c.index, Wide(u"--")));
        EXPECT_TRUE(text == c.expected);
    }
    Wide text(u"ab");
    EXPECT_EQ(0, text.Insert(1, u"xyz", 2u));
    EXPECT_TRUE(text == u"axyb");
    // The length counts units of the source: two UTF-8 bytes become one wide character, and the
    // exclamation mark is left out.
    EXPECT_EQ(0, text.Insert(0, "\xC3\xA9!", 2u));
    EXPECT_TRUE(text == u"\u00E9axyb");
}

TEST(StringT, AppendingNeverChangesASharedBuffer)
{
    Wide original(u"ab");
    Wide copy(original);
    copy += Wide(u"cd");
    copy += u'e';
    copy += 'f';
    copy += '\xC3'; // half a UTF-8 sequence adds nothing
    EXPECT_TRUE(original == u"ab");
    EXPECT_TRUE(copy == u"abcdef");
    EXPECT_EQ(14u, copy.GetBufferSize());
    // Source and target are the same buffer here, so the append must still read the old text
    // correctly while it grows.
    copy += copy;
    EXPECT_TRUE(copy == u"abcdefabcdef");
    EXPECT_TRUE((original + Wide(u"!")) == u"ab!");
}

TEST(StringT, AppendingToALockedStringKeepsItLocked)
{
    Narrow text("ab");
    text.Lock(10);
    text += Narrow("cd");
    EXPECT_TRUE(text.IsLocked());
    // The size follows the text, four characters and a terminator, and no longer the ten that were
    // locked.
    EXPECT_EQ(5u, text.GetBufferSize());
    EXPECT_STREQ("abcd", text.GetString());
}

// Appending piece after piece takes work in proportion to the text, in either width: the text's
// length is its buffer's size, and a buffer of the string's own grows geometrically, so 4n appends
// walk and copy about four times the characters of n appends and reallocate a few more times, not
// four times as often (a recount and an exact-size reallocation per append took sixteen times the
// work). The text keeps its exact size, and a Lock, a write through it and an Unlock its length.
TEST(StringT, AppendsTakeWorkInProportionToTheText)
{
    struct Work
    {
        std::uint64_t steps;
        std::uint64_t reallocations;
    };
    const auto appendPieces = [](const auto& piece, int pieces) {
        using S = std::remove_cvref_t<decltype(piece)>;
        using Unit = std::remove_cvref_t<decltype(*piece.GetString())>;
        const std::basic_string<Unit> pieceText(piece.GetString());
        std::basic_string<Unit> expected;
        // The counters run on across all strings of the type, so only the difference from here on
        // belongs to this text.
        const std::uint64_t steps = S::GetCharacterSteps();
        const std::uint64_t reallocations = S::GetReallocations();
        S text;
        for (int i = 0; i < pieces; ++i)
        {
            text += piece;
            expected += pieceText;
        }
        const Work work{S::GetCharacterSteps() - steps, S::GetReallocations() - reallocations};
        EXPECT_EQ(expected.size(), static_cast<size_t>(text.GetLength()));
        // Spare room from growing ahead must not show in the reported size.
        EXPECT_EQ((expected.size() + 1) * sizeof(Unit), text.GetBufferSize());
        EXPECT_TRUE(text.GetString() == expected);
        Unit* data = text.Lock(0);
        data[3] = 0;
        EXPECT_EQ(0, text.Unlock());
        EXPECT_EQ(3, text.GetLength());
        // The text was just cut to three characters, so the new piece has to follow those and not
        // the old end.
        text += piece;
        EXPECT_TRUE(text.GetString() == expected.substr(0, 3) + pieceText);
        return work;
    };
    const auto appendsInLinearWork = [&](const auto& piece) {
        const Work n = appendPieces(piece, 1000);
        const Work fourN = appendPieces(piece, 4000);
        // Linear work gives a factor of about 4 and quadratic work about 16, so 6 separates them
        // with some slack.
        EXPECT_LT(fourN.steps, 6 * n.steps);
        // With doubling, four times the length needs two more reallocations; the third is slack.
        EXPECT_LE(fourN.reallocations, n.reallocations + 3);
    };
    {
        SCOPED_TRACE("wide pieces");
        appendsInLinearWork(Wide(u"abcdefgh"));
    }
    {
        SCOPED_TRACE("8-bit characters");
        appendsInLinearWork(Narrow("x"));
    }
}

TEST(StringT, Comparison)
{
    struct Case
    {
        const WCHAR* left;
        const WCHAR* right;
        bool equal;
        bool less;
    };
    const Case cases[] = {
        {u"ab", u"abc", false, true},  {u"abc", u"ab", false, false},
        {u"abc", u"abc", true, false}, {u"\uFFFF", u"a", false, false}, // code units compare unsigned
        {u"", u"a", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Utf8(Wide(c.left)) + " vs " + Utf8(Wide(c.right)));
        Wide left(c.left);
        Wide right(c.right);
        EXPECT_EQ(c.equal, left == right);
        EXPECT_EQ(!c.equal, left != right);
        EXPECT_EQ(c.less, left < right);
        EXPECT_EQ(c.equal, left == c.right);
    }
    Wide self(u"x");
    EXPECT_FALSE(self < self);
    // A null pointer compares like an empty text, and so differs from a text that has characters.
    EXPECT_TRUE(Wide() == static_cast<const WCHAR*>(nullptr));
    EXPECT_TRUE(Wide() == u"");
    EXPECT_FALSE(Wide(u"a") == static_cast<const WCHAR*>(nullptr));
}

TEST(StringT, Searches)
{
    Wide text(u"a,b;c,d");
    EXPECT_EQ(2, text.Find(Wide(u"b;")));
    EXPECT_EQ(-1, text.Find(Wide(u"x")));
    // The earliest position in the text counts, not the order of the set: the comma at 1 comes
    // before the semicolon at 3.
    EXPECT_EQ(1, text.FindOneOf(Wide(u";,")));
    EXPECT_EQ(3, text.FindOneOf(Wide(u";,"), 2));
    EXPECT_EQ(5, text.ReverseFind(','));
    // Half a UTF-8 sequence converts to no wide character, so there is nothing to find.
    EXPECT_EQ(-1, text.ReverseFind('\xC3'));
    Narrow narrow("abcabc");
    EXPECT_EQ(4, narrow.Find(Narrow("bc"), 2));
    // A start beyond the length finds nothing.
    EXPECT_EQ(-1, narrow.Find(Narrow("bc"), 9));
}

TEST(StringT, Split)
{
    struct Case
    {
        const WCHAR* text;
        std::vector<std::u16string> pieces;
    };
    // Each character of the set separates by itself. Leading and doubled separators give empty
    // pieces, but a trailing one adds none, so a lone comma gives one empty piece, just as the
    // empty text does.
    const Case cases[] = {
        {u",a,,b,", {u"", u"a", u"", u"b"}}, {u"abc", {u"abc"}}, {u"", {u""}},
        {u"a;b,c", {u"a", u"b", u"c"}},      {u",", {u""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Utf8(Wide(c.text)));
        StringArrayT<WCHAR, char> pieces = Wide(c.text).Split(Wide(u",;"));
        ASSERT_EQ(static_cast<int>(c.pieces.size()), pieces.GetCount());
        for (size_t i = 0; i < c.pieces.size(); ++i)
        {
            EXPECT_TRUE(pieces.ElementAt(static_cast<unsigned>(i)) == c.pieces[i].c_str());
        }
    }
}

TEST(StringT, ReplaceAnyTrimAndCase)
{
    Wide text(u"a/b\\c");
    // A replacement of 0 changes nothing; it would otherwise end the text at the first match.
    text.ReplaceAny(u"/\\", 0);
    EXPECT_TRUE(text == u"a/b\\c");
    text.ReplaceAny(u"/\\", u'_');
    EXPECT_TRUE(text == u"a_b_c");
    EXPECT_TRUE(Wide(u" \tx y\r\n").Trim() == u"x y");
    EXPECT_TRUE(Wide(u"x..").TrimRight(Wide(u".")) == u"x");
    EXPECT_TRUE(Wide(u"..x").TrimLeft(Wide(u".")) == u"x");
    // The accented capital stays as it is, while the ASCII letters change.
    EXPECT_TRUE(Wide(u"AbC\u00C9").ToLower() == u"abc\u00C9");
    EXPECT_STREQ("ABC", Narrow("aBc").ToUpper().GetString());
}

TEST(StringT, NumbersFromText)
{
    // Leading blanks are skipped and parsing stops at the first character that cannot belong to
    // the number. Without digits the result is 0, and a value too large is held at the highest
    // 32-bit integer.
    EXPECT_EQ(-42, Wide(u"  -42xyz").ToInt());
    EXPECT_EQ(0, Wide(u"abc").ToInt());
    EXPECT_EQ(2147483647, Wide(u"99999999999").ToInt());
    EXPECT_DOUBLE_EQ(2.5, Wide(u" 2.5e0!").ToFloat());
}

TEST(StringT, ConversionsBetweenWidths)
{
    // The last character takes four bytes in UTF-8 and a surrogate pair in UTF-16, so both
    // directions are tried beyond single units.
    Wide wide("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    EXPECT_TRUE(wide == u"gr\u00FC\u00DF \U0001F600");
    Narrow narrow(wide);
    EXPECT_STREQ("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", narrow.GetString());
    EXPECT_EQ(narrow.GetLength() + 1, static_cast<int>(narrow.GetBufferSize()));

    // Malformed input keeps what converted before it.
    EXPECT_TRUE(Wide("ab\xFF"
                     "cd") == u"ab");
    // A high surrogate without its partner is not dropped: it becomes three bytes of its own, and
    // the y behind it survives.
    const WCHAR lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_STREQ("x\xED\xA0\x80y", Wide(lone).ToUTF8().GetString());
}

TEST(StringT, ConvertFromReportsMalformedText)
{
    RCPtr<LIBuffer> buffer = Wide::EmptyBuffer();
    // The result reports the failure, yet the buffer still receives what came before the bad
    // bytes: ok and a terminator, 6 bytes. A length of -1 reads up to the NUL.
    EXPECT_EQ(E_FAIL, Wide::ConvertFromUTF8(buffer, "ok\xC0\x80rest", -1));
    EXPECT_TRUE(Wide(buffer.Get() == nullptr ? u"" : static_cast<const WCHAR*>(buffer->GetData())) == u"ok");
    EXPECT_EQ(6u, buffer->GetSize());
    // Empty input is a success and puts the shared empty buffer in place of the earlier result.
    EXPECT_EQ(0, Wide::ConvertFromUTF8(buffer, "", -1));
    EXPECT_EQ(Wide::EmptyBuffer().Get(), buffer.Get());

    RCPtr<LIBuffer> narrow = Narrow::EmptyBuffer();
    // An explicit length stops the conversion before the end of the source, so c is left out.
    EXPECT_EQ(0, Narrow::ConvertFromUTF16(narrow, u"abc", 2));
    EXPECT_STREQ("ab", static_cast<const char*>(narrow->GetData()));
    EXPECT_EQ(3u, narrow->GetSize());
}

TEST(StringT, AdoptsAByteBufferAsText)
{
    RCPtr<LIBuffer> bytes = TextBuffer::Create(6, 0, false);
    std::memcpy(bytes->GetData(), "ab\0zzz", 6);
    Narrow text(bytes);
    EXPECT_STREQ("ab", text.GetString());
    // The text ends at the first NUL, so the three bytes behind it are not part of the adopted
    // string.
    EXPECT_EQ(3u, text.GetBufferSize());

    // With no NUL in its two bytes, the whole buffer is the text and the string has to add the
    // terminator.
    RCPtr<LIBuffer> unterminated = TextBuffer::Create(2, 0, false);
    std::memcpy(unterminated->GetData(), "xy", 2);
    EXPECT_STREQ("xy", Narrow(unterminated).GetString());
    EXPECT_TRUE(Narrow(RCPtr<LIBuffer>()).IsEmpty());
}

TEST(StringT, Format)
{
    EXPECT_TRUE(Wide::Format(u"listboxNoScroll%d", 7) == u"listboxNoScroll7");
    // The negative number is printed in hexadecimal as its 32-bit pattern; the width of 2 is a
    // minimum and cuts nothing.
    EXPECT_TRUE(Wide::Format(u"%I32d (0x%02X)", -5, -5) == u"-5 (0xFFFFFFFB)");
    EXPECT_TRUE(Wide::Format(u"%I64d %I64X", -1LL, 0xABCDEF0123ULL) == u"-1 ABCDEF0123");
    // In a wide format %s takes wide text and %hs narrow text. A width of 5 pads on the left, -3
    // pads on the right, and a precision of .2 keeps two characters.
    EXPECT_TRUE(Wide::Format(u"[%5s|%-3hs|%.2s]", u"ab", "x", u"\u00E9xyz") == u"[   ab|x  |\u00E9x]");
    EXPECT_TRUE(Wide::Format(u"%c%hc %.3lf %%", u'\u00E9', 'z', 1.5) == u"\u00E9z 1.500 %");
    // The narrow form takes wide text through %ls and writes it as UTF-8.
    EXPECT_STREQ("w=\xC3\xA9 3", Narrow::Format("w=%ls %ld", u"\u00E9", 3).GetString());
    EXPECT_STREQ("(null)", Narrow::Format("%s", static_cast<const char*>(nullptr)).GetString());

    std::u16string longText(20000, u'x');
    Wide cut = Wide::Format(u"%s", longText.c_str());
    // Output beyond the limit is cut to the maximum length, and the call still returns a text.
    EXPECT_EQ(Wide::kMaxFormattedLength, cut.GetLength());
}
} // namespace
} // namespace OV
