/*
 * Checks the conversions between numbers and text in both directions. Integers are formatted by
 * placing a decimal point among their digits, doubles by rounding to a number of places. The
 * parsers accept leading white space and a sign, stop at the first character that does not fit,
 * and clamp integers to the range of their type.
 */
#include "ovframework/Utilities/Storage/NumberText.h"

#include <gtest/gtest.h>
#include <string>

namespace OV
{
namespace
{
std::string Utf8(const StringT<WCHAR, char>& text)
{
    return text.ToUTF8().GetString();
}

TEST(NumberText, IntegersWithDecimals)
{
    struct Case
    {
        // Wide enough for both the int and the unsigned cases; isUnsigned selects the function and
        // the cast.
        long long value;
        bool isUnsigned;
        int decimals;
        const char* text;
    };
    // The point goes in front of the last decimals digits. Short numbers are padded with zeros but
    // get none before the point, so 5 with 3 decimals gives .005. Zero or negative decimals add no
    // point.
    const Case cases[] = {
        {1234, false, 2, "12.34"},
        {5, false, 3, ".005"},
        {7, false, 1, ".7"},
        {42, false, 0, "42"},
        {42, false, -1, "42"},
        {-5, false, 3, ".0-5"}, // the sign counts as a character when padding
        {-1234, false, 2, "-12.34"},
        {4294967295, true, -1, "4294967295"},
        {4294967295, true, 4, "429496.7295"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        StringT<WCHAR, char> text = c.isUnsigned ? UIntToString(static_cast<unsigned>(c.value), c.decimals)
                                                 : IntToString(static_cast<int>(c.value), c.decimals);
        EXPECT_EQ(c.text, Utf8(text));
    }
}

TEST(NumberText, Doubles)
{
    EXPECT_EQ("1.50", Utf8(DoubleToString(1.5, 2)));
    // A negative count falls back to six places.
    EXPECT_EQ("1.500000", Utf8(DoubleToString(1.5, -1)));
    EXPECT_EQ("2", Utf8(DoubleToString(1.5, 0)));
    EXPECT_EQ("-0.125", Utf8(DoubleToString(-0.125, 3)));
}

TEST(NumberText, Parsers)
{
    EXPECT_EQ(12, TextToInt32(" \t+12abc"));
    EXPECT_EQ(-2147483648, TextToInt32("-2147483648"));
    // Out-of-range input saturates at the nearest limit and does not wrap.
    EXPECT_EQ(-2147483648, TextToInt32("-99999999999999999999"));
    EXPECT_EQ(2147483647, TextToInt32("2147483648"));
    EXPECT_EQ(0, TextToInt32("x1"));
    EXPECT_EQ(0, TextToInt32(nullptr));
    EXPECT_EQ(INT64_MAX, TextToInt64("99999999999999999999"));
    EXPECT_EQ(INT64_MIN, TextToInt64("-9223372036854775808"));
    EXPECT_DOUBLE_EQ(-1.25e3, TextToDouble("  -1.25e3xyz"));
    // Text without a usable number, like a null pointer for the integer parser above, gives zero.
    EXPECT_DOUBLE_EQ(0.0, TextToDouble("."));
    EXPECT_DOUBLE_EQ(0.0, TextToDouble("--5"));
}
} // namespace
} // namespace OV
