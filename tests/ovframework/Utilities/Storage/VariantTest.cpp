/*
 * Pins how Variant stores, converts, compares and orders its values, and what VariantEx adds to
 * that: a printable form, and getters that parse text. The helpers build values from a type number
 * and raw bytes, and tables of cases run them through one getter or operator after another. Text
 * and owned data are copied, whereas borrowed data stays at the caller's address, so the buffers
 * in these tests must outlive the values that point at them. Several answers are conventions and
 * not the obvious result, for instance that Variant turns a text into its length when asked for a
 * number.
 */
#include "ovframework/Utilities/Storage/Variant.h"

#include "ovframework/Utilities/Storage/VariantEx.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace OV
{
namespace
{
// The number alone picks the stored type and T only supplies the bytes, so 6 needs a 4-byte
// integer and 9 a double.
template <class T> Variant Make(int type, T value)
{
    Variant v;
    v.Set(type, &value, sizeof value);
    return v;
}

Variant Text(const char* text)
{
    Variant v;
    v.SetString(text);
    return v;
}

// The items are encoded into the list here, so the temporary values of a call may go afterwards.
Variant List(std::initializer_list<Variant> items)
{
    Variant v;
    v.SetList(items.begin(), static_cast<unsigned>(items.size()));
    return v;
}

std::string Utf8(const StringT<WCHAR, char>& text)
{
    return text.ToUTF8().GetString();
}

TEST(Variant, SetChecksTheSizeOfScalars)
{
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case
    {
        int type;
        unsigned size;
        int result;
    };
    // Set answers the type it ends up with, 0 for a refusal. A scalar with too few bytes and the
    // unknown types 17 and -1 are refused. Constant data comes out as 14, the type of owned data,
    // because Set copies the bytes.
    const Case cases[] = {
        {Variant::kBool, 1, 1},
        {Variant::kInt16, 2, 4},
        {Variant::kInt32, 2, 0},
        {Variant::kInt32, 4, 6},
        {Variant::kDouble, 4, 0},
        {Variant::kUInt64, 8, 11},
        {Variant::kData, 3, 14},
        {Variant::kConstData, 3, 14},
        {0, 0, 0},
        {17, 4, 0},
        {-1, 4, 0},
        {Variant::kList, 0, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        Variant v;
        // Gives the Variant an old value first, so the type check shows that a refused Set clears
        // it.
        v.SetInt32(99);
        EXPECT_EQ(c.result, v.Set(c.type, data, c.size));
        EXPECT_EQ(c.result, v.GetType());
    }
    Variant owned;
    owned.Set(Variant::kData, data, 3);
    unsigned size = 0;
    const void* copy = owned.GetData(&size);
    // Owned data must lie at another address than the source.
    EXPECT_NE(static_cast<const void*>(data), copy);
    EXPECT_EQ(3u, size);
    EXPECT_EQ(0, std::memcmp(copy, data, 3));
}

TEST(Variant, TextTakesItsNulAndStopsAtTheSize)
{
    Variant v;
    EXPECT_EQ(15, v.SetString("abc"));
    // Three letters and the NUL.
    EXPECT_EQ(4u, v.GetLength());
    EXPECT_STREQ("abc", v.GetString());
    // Outside text without a NUL ends at the size given.
    EXPECT_EQ(15, v.Set(Variant::kString, "xyz!", 2));
    EXPECT_STREQ("xy", v.GetString());
    // Two letters from the source and the NUL that Set adds.
    EXPECT_EQ(3u, v.GetLength());
}

TEST(Variant, CopiesOwnTheirDataButNotBorrowedData)
{
    char bytes[4] = {1, 2, 3, 4};
    Variant owned;
    owned.SetData(bytes, 4);
    Variant copy;
    // The assignment yields the type that was copied, here 14 for owned data.
    EXPECT_EQ(14, copy = owned);
    EXPECT_NE(owned.GetData(nullptr), copy.GetData(nullptr));
    EXPECT_TRUE(copy == owned);
    const Variant& same = copy;
    // Assigns the value to itself. Giving up the old buffer before copying from it would lose the
    // bytes.
    copy = same;
    EXPECT_TRUE(copy == owned);

    Variant borrowed;
    borrowed.SetDataPointer(bytes, 4);
    Variant borrowedCopy(borrowed);
    EXPECT_EQ(12, borrowedCopy.GetType());
    // A copy of borrowed data points at the same bytes, so the caller's buffer has to outlive the
    // copy too.
    EXPECT_EQ(static_cast<const void*>(bytes), borrowedCopy.GetData(nullptr));
    EXPECT_TRUE(borrowedCopy == borrowed);
    EXPECT_EQ(1, borrowed.GetBool());
}

TEST(Variant, GetConstDataHidesTypes13And16)
{
    const char bytes[2] = {1, 2};
    Variant constData;
    // The third argument matters: for this value GetConstData answers null and size 0, although
    // GetData hands out the address. Without it, as further down, both give the address.
    constData.SetDataPointer(bytes, 2, true);
    unsigned size = 99;
    EXPECT_EQ(nullptr, constData.GetConstData(&size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(static_cast<const void*>(bytes), constData.GetData(&size));
    EXPECT_EQ(2u, size);
    Variant list;
    list.SetList(&constData, 1);
    EXPECT_EQ(nullptr, list.GetConstData(&size));
    EXPECT_NE(nullptr, list.GetData(&size));
    // The list holds one record: 12 bytes of header and the 2 borrowed bytes.
    EXPECT_EQ(14u, size);
    Variant borrowed;
    borrowed.SetDataPointer(bytes, 2);
    EXPECT_EQ(static_cast<const void*>(bytes), borrowed.GetConstData(&size));
    Variant empty;
    EXPECT_EQ(nullptr, empty.GetData(&size));
    EXPECT_EQ(0u, size);
}

struct GetterCase
{
    const char* name;
    Variant value;
    // One signature for getters of different return types, so that a single table can hold them
    // all.
    std::int64_t (*get)(const Variant&);
    std::int64_t expected;
};

// This wrapper and those below widen the result to 64 bits. Signed results keep their sign and
// unsigned ones are filled with zeros, so 0xFF from GetUInt16 stays 255.
std::int64_t Int8(const Variant& v)
{
    return v.GetInt8();
}
std::int64_t UInt8(const Variant& v)
{
    return v.GetUInt8();
}
std::int64_t Int16(const Variant& v)
{
    return v.GetInt16();
}
std::int64_t UInt16(const Variant& v)
{
    return v.GetUInt16();
}
std::int64_t Int32(const Variant& v)
{
    return v.GetInt32();
}
std::int64_t UInt32(const Variant& v)
{
    return v.GetUInt32();
}
std::int64_t Int64(const Variant& v)
{
    return v.GetInt64();
}
// Results from 2^63 up turn negative in the cast, which is why the table expects INT64_MIN for
// 2^63 and -1 for the largest value.
std::int64_t UInt64(const Variant& v)
{
    return static_cast<std::int64_t>(v.GetUInt64());
}
std::int64_t Bool(const Variant& v)
{
    return v.GetBool();
}

TEST(Variant, IntegerGetters)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round away from zero. A double too large for an int32 gives INT32_MIN, and as an
    // int16 it gives 0, which matches the low 16 bits of INT32_MIN. Integers are cut to the low
    // bits: 300 as int8 is 300 - 256 = 44. An int8 of -1 fills up with zeros as uint16 (0xFF) but
    // keeps its sign as int32.
    const GetterCase cases[] = {
        {"double 2.5 rounds away", Make(9, 2.5), Int32, 3},
        {"double -2.5 rounds away", Make(9, -2.5), Int32, -3},
        {"double 3e9 as uint32", Make(9, 3e9), UInt32, 3000000000},
        {"double 3e9 as int32 overflows", Make(9, 3e9), Int32, INT32_MIN},
        {"double 1e10 as int16 is 0", Make(9, 1e10), Int16, 0},
        {"double NaN as int64", Make(9, nan), Int64, INT64_MIN},
        {"double NaN as uint64", Make(9, nan), UInt64, INT64_MIN},
        {"double 2^63 as uint64", Make(9, 9223372036854775808.0), UInt64, INT64_MIN},
        {"double 2^64 as uint64", Make(9, 18446744073709551616.0), UInt64, 0},
        {"double -1 as uint64", Make(9, -1.0), UInt64, -1},
        {"float 2.5 as int64", Make(8, 2.5f), Int64, 3},
        {"int16 300 as int8", Make(4, std::int16_t{300}), Int8, 44},
        {"int8 -1 as uint16 zero-extends", Make(2, std::int8_t{-1}), UInt16, 0xFF},
        {"int8 -1 as int32 sign-extends", Make(2, std::int8_t{-1}), Int32, -1},
        {"int16 -2 as int64", Make(4, std::int16_t{-2}), Int64, -2},
        {"uint32 max as int64", Make(7, std::uint32_t{0xFFFFFFFF}), Int64, 0xFFFFFFFF},
        {"int64 as uint8", Make(10, std::int64_t{0x1234}), UInt8, 0x34},
        {"bool as int8", Make(1, std::uint8_t{5}), Int8, 1},
        {"text length minus NUL", Text("abc"), Int32, 3},
        {"empty text is false", Text(""), Bool, 0},
        {"text is true", Text("x"), Bool, 1},
        {"list is 0", List({Make(6, 1)}), Int32, 0},
        {"empty list is false", List({}), Bool, 0},
        {"owned data first bytes",
         [] {
             // Of the five bytes an int32 takes the first four, lowest first: 0x04030201.
             Variant v;
             v.SetData("\x01\x02\x03\x04\x05", 5);
             return v;
         }(),
         Int32, 0x04030201},
        {"short owned data",
         [] {
             // Two bytes are too few for an int64, and the missing high ones count as 0.
             Variant v;
             v.SetData("\x01\x02", 2);
             return v;
         }(),
         Int64, 0x0201},
        {"empty is 0", Variant(), Int64, 0},
        {"NaN is true", Make(9, nan), Bool, 1},
    };
    for (const GetterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.get(c.value));
    }
}

TEST(Variant, FloatingGetters)
{
    // Going through a signed 32-bit integer on the way would give -1 here.
    EXPECT_DOUBLE_EQ(4294967295.0, Make(7, std::uint32_t{0xFFFFFFFF}).GetDouble());
    EXPECT_DOUBLE_EQ(-3.0, Make(6, -3).GetDouble());
    EXPECT_DOUBLE_EQ(18446744073709551615.0, Make(11, ~std::uint64_t{0}).GetDouble());
    // The length of the text again, not a number parsed from it.
    EXPECT_DOUBLE_EQ(3.0, Text("abc").GetDouble());
    EXPECT_FLOAT_EQ(1.5f, Make(9, 1.5).GetFloat());
    EXPECT_DOUBLE_EQ(0.0, List({Make(6, 1)}).GetDouble());
}

TEST(Variant, IsNegative)
{
    EXPECT_TRUE(Make(2, std::int8_t{-1}).IsNegative());
    EXPECT_TRUE(Make(9, -0.5).IsNegative());
    EXPECT_TRUE(Make(10, std::int64_t{-1}).IsNegative());
    // All bits are set, but the type is unsigned, so this is 255 and not -1.
    EXPECT_FALSE(Make(3, std::uint8_t{0xFF}).IsNegative());
    EXPECT_FALSE(Make(11, ~std::uint64_t{0}).IsNegative());
    EXPECT_FALSE(Text("-1").IsNegative());
}

TEST(Variant, Equality)
{
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Variant() == Variant());
    // The types must match as well: an int32 1 and a uint32 1 are different values.
    EXPECT_FALSE(Make(6, 1) == Make(7, 1u));
    EXPECT_TRUE(Make(6, 1) == Make(6, 1));
    // The two have the same bytes, so this fails if floats are ever compared as raw memory.
    EXPECT_FALSE(Make(8, nanf) == Make(8, nanf));
    EXPECT_TRUE(Text("ab") == Text("ab"));
    EXPECT_FALSE(Text("ab") == Text("ac"));
    EXPECT_TRUE(List({}) == List({}));
    EXPECT_TRUE(List({Make(6, 1), Text("x")}) == List({Make(6, 1), Text("x")}));
}

TEST(Variant, Ordering)
{
    struct Case
    {
        const char* name;
        Variant left;
        Variant right;
        bool less;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers of different signedness compare by value: taken as unsigned, -1 would be the
    // largest number and land after 0. They must not go through double either, where 2^60 + 1
    // rounds to 2^60 and the two would look equal. Texts go by length first, so "zz" comes before
    // "aaa". In lists the first pair that differs decides, so 1, 9 comes before 2 although it is
    // longer.
    const Case cases[] = {
        {"empty before bool false", Variant(), Make(1, std::uint8_t{0}), true},
        {"nothing before empty", Make(1, std::uint8_t{0}), Variant(), false},
        {"int32 -1 before uint64 0", Make(6, -1), Make(11, std::uint64_t{0}), true},
        {"uint64 2^63 not before int64 -1", Make(11, std::uint64_t{1} << 63), Make(10, std::int64_t{-1}),
         false},
        {"double 1e20 not before uint64 5", Make(9, 1e20), Make(11, std::uint64_t{5}), false},
        {"uint64 5 before double 1e20", Make(11, std::uint64_t{5}), Make(9, 1e20), true},
        {"double -1e30 before int64", Make(9, -1e30), Make(10, std::int64_t{INT64_MIN}), true},
        {"int64 2^60 before uint64 2^60+1", Make(10, std::int64_t{1} << 60),
         Make(11, (std::uint64_t{1} << 60) + 1), true},
        {"uint64 2^60+1 not before int64 2^60", Make(11, (std::uint64_t{1} << 60) + 1),
         Make(10, std::int64_t{1} << 60), false},
        {"bool before int32 2", Make(1, std::uint8_t{1}), Make(6, 2), true},
        {"int8 -1 before int8 0", Make(2, std::int8_t{-1}), Make(2, std::int8_t{0}), true},
        {"uint8 0xFF not before uint8 1", Make(3, std::uint8_t{0xFF}), Make(3, std::uint8_t{1}), false},
        {"NaN never less", Make(9, nan), Make(9, 1.0), false},
        {"nothing less than NaN", Make(9, 1.0), Make(9, nan), false},
        {"shorter text first", Text("zz"), Text("aaa"), true},
        {"text bytes signed", Text("\xC3"), Text("a"), true},
        {"owned bytes unsigned",
         [] {
             // As owned data the byte C3 counts as 195 and comes after 'a' (97). In a text it is
             // signed, -61, and comes before it, as the row above expects.
             Variant v;
             v.SetData("\xC3", 1);
             return v;
         }(),
         [] {
             Variant v;
             v.SetData("a", 1);
             return v;
         }(),
         false},
        {"int32 before text of 8 bytes or less by raw bytes", Make(6, 1), Text("abcdefghij"), true},
        {"equal lists", List({Make(6, 1), Make(6, 2)}), List({Make(6, 1), Make(6, 2)}), false},
        {"shorter list with equal elements", List({Make(6, 1), Make(6, 2)}),
         List({Make(6, 1), Make(6, 2), Make(6, 0)}), true},
        {"first differing element decides", List({Make(6, 1), Make(6, 9)}), List({Make(6, 2)}), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.less, c.left < c.right);
    }
}

TEST(VariantEx, ToString)
{
    struct Case
    {
        const char* name;
        Variant value;
        const char* text;
    };
    // Small signed integers show the hexadecimal digits of the value widened to 32 bits, so an
    // int8 of -5 gives 0xFFFFFFFB, while uint8 and uint16 use 2 and 4 digits. A uint64 prints as
    // bare hexadecimal digits, without a decimal form. Each level of nesting indents by two more
    // spaces.
    const Case cases[] = {
        {"empty", Variant(), "<empty>"},
        {"bool", Make(1, std::uint8_t{1}), "true"},
        {"int8 -5", Make(2, std::int8_t{-5}), "-5 (0xFFFFFFFB)"},
        {"uint8 200", Make(3, std::uint8_t{200}), "200 (0xC8)"},
        {"int16", Make(4, std::int16_t{-2}), "-2 (0xFFFFFFFE)"},
        {"uint16", Make(5, std::uint16_t{258}), "258 (0x0102)"},
        {"int32", Make(6, 1), "1 (0x00000001)"},
        {"uint32", Make(7, 4000000000u), "4000000000 (0xEE6B2800)"},
        {"float", Make(8, 1.5f), "1.500000"},
        {"double", Make(9, -0.25), "-0.250000"},
        {"int64 -1", Make(10, std::int64_t{-1}), "-1 (0xFFFFFFFFFFFFFFFF)"},
        {"uint64", Make(11, std::uint64_t{0xABC}), "ABC"},
        {"text", Text("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F"},
        {"empty list", List({}), "<empty array>"},
        {"list", List({Make(6, 1), Make(6, 2)}), "array(2):\n  [0] 1 (0x00000001)\n  [1] 2 (0x00000002)"},
        {"nested list", List({List({Text("a")}), List({})}),
         "array(2):\n  [0] array(1):\n    [0] a\n  [1] <empty array>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, Utf8(VariantEx(c.value).ToString()));
    }
    // The argument is the nesting level to start from. Elements stand one level deeper, so level 2
    // gives 2 * (2 + 1) = 6 spaces, and the first line gets none.
    EXPECT_EQ("array(1):\n      [0] 7 (0x00000007)", Utf8(VariantEx(List({Make(6, 7)})).ToString(2)));
}

TEST(VariantEx, TextGettersParseTheText)
{
    VariantEx yes;
    // The word is matched without regard to case.
    yes.SetText(StringT<WCHAR, char>(u"TRUE"));
    EXPECT_TRUE(yes.GetBool());
    VariantEx no;
    no.SetText(StringT<char, WCHAR>("yes"));
    // Only Variant's own GetBool would take a text for true because it is not empty. Here the text
    // is parsed, and "yes" does not count as true.
    EXPECT_FALSE(no.GetBool());
    EXPECT_EQ(4u, no.GetLength());

    VariantEx number;
    number.SetText(StringT<char, WCHAR>(" -300 Hz"));
    // The blank in front is skipped and parsing ends at the first character that is no digit.
    EXPECT_EQ(-300, number.GetInt32());
    // The narrower getters cut the parsed number: -300 + 256 = -44.
    EXPECT_EQ(static_cast<std::int8_t>(-300), number.GetInt8());
    EXPECT_EQ(static_cast<std::uint32_t>(-300), number.GetUInt32());
    VariantEx big;
    big.SetText(StringT<char, WCHAR>("12345678901234"));
    EXPECT_EQ(12345678901234, big.GetInt64());
    // Too large for an int32, so the parsed number stops at the largest one. A stored double that
    // is too large gives INT32_MIN instead.
    EXPECT_EQ(2147483647, big.GetInt32());
    VariantEx real;
    real.SetText(StringT<char, WCHAR>("2.75"));
    EXPECT_DOUBLE_EQ(2.75, real.GetDouble());
    // Other types answer as Variant does.
    EXPECT_EQ(3, VariantEx(Make(9, 2.5)).GetInt32());
}

TEST(VariantEx, HoldsItsDataInItsOwnBuffer)
{
    VariantEx original;
    original.SetString("abc");
    VariantEx copy(original);
    // Copies in both directions between the two classes, and each copy has to carry the text
    // along.
    Variant plain(original);
    VariantEx back;
    back = plain;
    EXPECT_NE(original.GetString(), copy.GetString());
    EXPECT_STREQ("abc", copy.GetString());
    EXPECT_STREQ("abc", plain.GetString());
    EXPECT_STREQ("abc", back.GetString());
    // The target already holds a text here, so its old data has to give way to the new.
    copy = original;
    EXPECT_STREQ("abc", copy.GetString());
    copy.Clear();
    // After Clear there is no text at all, so the answer is null and not an empty string.
    EXPECT_EQ(nullptr, copy.GetString());
}
} // namespace
} // namespace OV
