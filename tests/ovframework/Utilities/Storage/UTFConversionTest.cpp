/*
 * Runs the conversions between UTF-16 and UTF-8, and the check of a single UTF-8 sequence, against
 * tables of good and bad input. A conversion takes the addresses of its source and target
 * positions and moves both past what it has converted. The result code, the text written and the
 * units consumed are therefore checked together. When a character fails, both positions stay in
 * front of it, and what was converted before it remains in the target.
 */
#include "ovframework/Utilities/Storage/UTFConversion.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace OV
{
namespace
{
struct ToUtf8Case
{
    const char* name;
    std::u16string source;
    ConversionMode mode;
    ConversionResult result;
    std::string written;
    size_t consumed; // source units consumed
};

TEST(UTFConversion, UTF16ToUTF8)
{
    // A lone surrogate is where the modes differ: strict stops at 0xD800 followed by A, lenient
    // writes it as the three bytes ED A0 80 and goes on. A high surrogate as the last unit is
    // SourceExhausted in both modes, because its other half could still follow.
    const ToUtf8Case cases[] = {
        {"ascii", u"Ab", StrictConversion, ConversionOK, "Ab", 2},
        {"two and three bytes", u"\u00E9\u20AC", StrictConversion, ConversionOK, "\xC3\xA9\xE2\x82\xAC", 2},
        {"surrogate pair", u"\U0001F600", StrictConversion, ConversionOK, "\xF0\x9F\x98\x80", 2},
        {"lone high then A lenient", std::u16string{char16_t(0xD800), u'A'}, LenientConversion, ConversionOK,
         "\xED\xA0\x80"
         "A",
         2},
        {"lone high then A strict", std::u16string{char16_t(0xD800), u'A'}, StrictConversion, SourceIllegal,
         "", 0},
        {"lone low strict", std::u16string{u'x', char16_t(0xDC00)}, StrictConversion, SourceIllegal, "x", 1},
        {"lone low lenient", std::u16string{char16_t(0xDC00)}, LenientConversion, ConversionOK,
         "\xED\xB0\x80", 1},
        {"high surrogate last, lenient", std::u16string{u'a', char16_t(0xD83D)}, LenientConversion,
         SourceExhausted, "a", 1},
        {"high surrogate last, strict", std::u16string{char16_t(0xD83D)}, StrictConversion, SourceExhausted,
         "", 0},
    };
    for (const ToUtf8Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char target[32] = {};
        const WCHAR* source = c.source.data();
        char* written = target;
        ConversionResult result =
            UTF16ToUTF8(&source, c.source.data() + c.source.size(), &written, target + sizeof target, c.mode);
        EXPECT_EQ(c.result, result);
        // The moved position marks the end of the output, so the comparison needs no NUL in the
        // target.
        EXPECT_EQ(c.written, std::string(target, written));
        // Counted in UTF-16 units, so U+1F600 counts as 2.
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
    }
}

TEST(UTFConversion, UTF16ToUTF8StopsBeforeACharacterThatDoesNotFit)
{
    // The letter takes one byte and the euro sign three, but only two of the three target bytes
    // are left by then.
    std::u16string source = u"a\u20AC";
    char target[3] = {};
    const WCHAR* position = source.data();
    char* written = target;
    EXPECT_EQ(TargetExhausted,
              UTF16ToUTF8(&position, source.data() + 2, &written, target + 3, StrictConversion));
    // No part of the euro sign is written and the source still points at it, so a caller can go on
    // from here with a new buffer.
    EXPECT_EQ(1, written - target);
    EXPECT_EQ(1, position - source.data());
}

struct ToUtf16Case
{
    const char* name;
    std::string source;
    ConversionMode mode;
    ConversionResult result;
    std::u16string written;
    size_t consumed;
};

TEST(UTFConversion, UTF8ToUTF16)
{
    // Lenient mode does not admit more here: overlong forms, encoded surrogates and values above
    // U+10FFFF are illegal in it too. A sequence cut off by the end of the source is
    // SourceExhausted, but one cut off by a NUL is illegal, since a NUL cannot continue it. That
    // row gives its length of 4 explicitly, or the string would end before the NUL.
    const ToUtf16Case cases[] = {
        {"ascii", "Ab", StrictConversion, ConversionOK, u"Ab", 2},
        {"emoji becomes a pair", "\xF0\x9F\x98\x80", StrictConversion, ConversionOK, u"\U0001F600", 4},
        {"overlong NUL", "\xC0\x80", LenientConversion, SourceIllegal, u"", 0},
        {"encoded surrogate strict", "\xED\xA0\x80", StrictConversion, SourceIllegal, u"", 0},
        {"encoded surrogate lenient", "\xED\xA0\x80", LenientConversion, SourceIllegal, u"", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", LenientConversion, SourceIllegal, u"", 0},
        {"five-byte form", "\xF8\x88\x80\x80\x80", LenientConversion, SourceIllegal, u"", 0},
        {"cut off at the end", "a\xE2\x82", StrictConversion, SourceExhausted, u"a", 1},
        {"cut sequence meets the NUL", std::string("a\xE2\x82\0", 4), StrictConversion, SourceIllegal, u"a",
         1},
        {"stray continuation byte", "a\x80", LenientConversion, SourceIllegal, u"a", 1},
    };
    for (const ToUtf16Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WCHAR target[16] = {};
        const char* source = c.source.data();
        WCHAR* written = target;
        ConversionResult result =
            UTF8ToUTF16(&source, c.source.data() + c.source.size(), &written, target + 16, c.mode);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.written, std::u16string(target, written));
        // Counted in bytes here, so the emoji counts as 4.
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
    }
}

TEST(UTFConversion, UTF8ToUTF16NeedsRoomForBothHalvesOfAPair)
{
    std::string source = "\xF0\x9F\x98\x80";
    // U+1F600 becomes two units. With room for one, neither half may be written, or the target
    // would end in a lone surrogate.
    WCHAR target[1] = {};
    const char* position = source.data();
    WCHAR* written = target;
    EXPECT_EQ(TargetExhausted,
              UTF8ToUTF16(&position, source.data() + source.size(), &written, target + 1, LenientConversion));
    EXPECT_EQ(target, written);
    EXPECT_EQ(source.data(), position);
}

TEST(UTFConversion, IsLegalUTF8Sequence)
{
    struct Case
    {
        const char* bytes;
        // Passed apart from the bytes, so the last row can offer a good sequence with length 0 and
        // expect a refusal.
        int length;
        bool legal;
    };
    // The rows sit on both sides of each limit. E0 9F 80 would spell U+07C0, which fits in two
    // bytes, while E0 A0 80 is U+0800, the first value to need three. ED 9F BF is U+D7FF, and ED
    // A0 80 would be the first surrogate. F4 8F BF BF is U+10FFFF, the last legal value.
    const Case cases[] = {
        {"A", 1, true},
        {"\x80", 1, false},
        {"\xC1\xBF", 2, false},
        {"\xC2\x80", 2, true},
        {"\xE0\x9F\x80", 3, false},
        {"\xE0\xA0\x80", 3, true},
        {"\xED\x9F\xBF", 3, true},
        {"\xED\xA0\x80", 3, false},
        {"\xF0\x8F\x80\x80", 4, false},
        {"\xF0\x90\x80\x80", 4, true},
        {"\xF4\x8F\xBF\xBF", 4, true},
        {"\xF4\x90\x80\x80", 4, false},
        {"\xF5\x80\x80\x80", 4, false},
        {"\xE2\x82\x41", 3, false},
        {"\xC2\x80", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(c.legal, IsLegalUTF8Sequence(c.bytes, c.length));
    }
}
} // namespace
} // namespace OV
