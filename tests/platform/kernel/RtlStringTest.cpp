/*
 * Pins down the bounded string routines: formatting, copying, appending and measuring in fixed
 * buffers, then comparing counted strings. Output buffers are reused from step to step, so in the
 * copy test an expected text can depend on the calls before it.
 */
#include "kernel/ntddk.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// Turns the buffer into a string so that EXPECT_EQ compares characters, not pointers. It reads up
// to the NUL, so the buffer must be terminated even after truncation.
std::u16string Text(const WCHAR* text)
{
    return text;
}

TEST(RtlString, PrintfFormatsAndTruncates)
{
    WCHAR out[64];
    EXPECT_EQ(RtlStringCbPrintfW(out, sizeof out, u"%ws\\01020304%02X%02X", u"Key", 0x0A, 0xFF),
              STATUS_SUCCESS);
    EXPECT_EQ(Text(out), u"Key\\010203040AFF");
    EXPECT_EQ(RtlStringCbPrintfW(out, sizeof out, u"%d.%d.%d", 0, -7, 2147483647), STATUS_SUCCESS);
    EXPECT_EQ(Text(out), u"0.-7.2147483647");
    EXPECT_EQ(
        RtlStringCbPrintfW(out, sizeof out, u"%s|%S|%-4d|%5u|%x|%%", u"wide", "narrow", 42, 7u, 0xBEEFu),
        STATUS_SUCCESS);
    EXPECT_EQ(Text(out), u"wide|narrow|42  |    7|beef|%");
    // The first value is 2^32, which a 32-bit read would print as 0; the second would turn
    // negative if read as signed.
    EXPECT_EQ(RtlStringCbPrintfW(out, sizeof out, u"%I64u %lu", 0x100000000ULL, 4000000000u), STATUS_SUCCESS);
    EXPECT_EQ(Text(out), u"4294967296 4000000000");
    // Byte-counted: 8 bytes hold 3 characters and the NUL.
    EXPECT_EQ(RtlStringCbPrintfW(out, 8, u"%d", 123456), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Text(out), u"123");
    // With no room even for the NUL, the size itself is invalid and this is not reported as
    // truncation.
    EXPECT_EQ(RtlStringCbPrintfW(out, 0, u"x"), STATUS_INVALID_PARAMETER);
    char narrow[8];
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof narrow, "%s-%ws", "ab", u"cd"), STATUS_SUCCESS);
    EXPECT_EQ(std::string(narrow), "ab-cd");
}

TEST(RtlString, CopyAndCatAreBounded)
{
    WCHAR out[6];
    EXPECT_EQ(RtlStringCchCopyW(out, 6, u"abc"), STATUS_SUCCESS);
    EXPECT_EQ(RtlStringCbCatW(out, sizeof out, u"de"), STATUS_SUCCESS);
    EXPECT_EQ(Text(out), u"abcde");
    // Five characters and the NUL already fill all 6 elements, so nothing can be appended.
    EXPECT_EQ(RtlStringCbCatW(out, sizeof out, u"f"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Text(out), u"abcde");
    EXPECT_EQ(RtlStringCchCopyW(out, 6, u"abcdefgh"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Text(out), u"abcde");
    WCHAR unterminated[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(RtlStringCbCatW(unterminated, sizeof unterminated, u"d"), STATUS_INVALID_PARAMETER);
    SIZE_T length = 99;
    EXPECT_EQ(RtlStringCchLengthW(unterminated, 3, &length), STATUS_INVALID_PARAMETER);
    // The limit counts the NUL, so 4 is the smallest that accepts "abc".
    EXPECT_EQ(RtlStringCchLengthW(u"abc", 4, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 3u);
    UNICODE_STRING a;
    UNICODE_STRING b;
    RtlInitUnicodeString(&a, u"Pin");
    RtlInitUnicodeString(&b, u"PIN");
    // Both lengths are in bytes: 3 * 2 = 6, plus 2 for the NUL.
    EXPECT_EQ(a.Length, 6);
    EXPECT_EQ(a.MaximumLength, 8);
    EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
}

} // namespace
