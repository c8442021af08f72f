/*
 * Pins the byte layout of the lists a Variant holds and how they are read, compared and taken
 * apart again. A record starts with three little-endian 32-bit numbers, namely its whole length
 * including these 12 bytes, a code set and a type, and its data follows without padding. The tests
 * either encode values with SetList or put handmade bytes in through Set, then read them with
 * GetListCount, GetListElement, GetListElements or DecodeRecord. Damaged records have fixed
 * answers as well, so a change to the reader must keep them.
 */
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/Variant.h"
#include "ovframework/Utilities/Storage/VariantEx.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace OV
{
namespace
{
// "0C000000 01000000" -> bytes; blanks are ignored.
std::vector<unsigned char> Bytes(const std::string& hex)
{
    // The blanks go first and the digits are paired afterwards, so a test may group its digits as
    // it likes.
    std::vector<unsigned char> bytes;
    std::string digits;
    for (char c : hex)
    {
        if (c != ' ')
        {
            digits += c;
        }
    }
    // Two digits make one byte, so "0C" gives 12. A single digit left at the end is dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
    {
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Copies the bytes out, so the result does not depend on the Variant. A null pointer gives an
// empty vector, which lets an empty list match an empty row of bytes.
std::vector<unsigned char> DataOf(const Variant& v)
{
    unsigned size = 0;
    const auto* data = static_cast<const unsigned char*>(v.GetData(&size));
    return data == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(data, data + size);
}

// The type number and the size of T must agree. Make(9, 1) would offer the 4 bytes of an int for a
// double, and Set would leave the Variant empty instead of reporting it here.
template <class T> Variant Make(int type, T value)
{
    Variant v;
    v.Set(type, &value, sizeof value);
    return v;
}

// The NUL is part of the stored data, so "ab" takes 3 bytes.
Variant Text(const char* text)
{
    Variant v;
    v.SetString(text);
    return v;
}

// SetList encodes the items into bytes of its own, so the vector may go when this returns.
Variant ListOf(std::vector<Variant> items)
{
    Variant v;
    v.SetList(items.data(), static_cast<unsigned>(items.size()));
    return v;
}

// Stores the bytes as a list without checking them, which allows records that SetList would not
// write.
Variant RawList(const std::string& hex)
{
    std::vector<unsigned char> bytes = Bytes(hex);
    Variant v;
    v.Set(Variant::kList, bytes.data(), static_cast<unsigned>(bytes.size()));
    return v;
}

// A Variant set with SetDataPointer keeps this address and not the bytes, so the array has to
// outlive it.
const unsigned char kBorrowed[3] = {0xAA, 0xBB, 0xCC};

TEST(ValueList, EncodesRecordsByteForByte)
{
    struct Case
    {
        const char* name;
        std::vector<Variant> items;
        std::string bytes;
    };
    // Has an address but a size of 0. SetList leaves such an item out altogether, so three items
    // can give two records.
    Variant borrowedEmpty;
    borrowedEmpty.SetDataPointer(kBorrowed, 0);
    Variant borrowed;
    borrowed.SetDataPointer(kBorrowed, 3);
    Variant owned;
    owned.SetData(kBorrowed, 2);
    // In the first row the int32 record takes 12 + 4 = 16 bytes (0x10) and the text 12 + 3 = 15
    // (0x0F), 31 together. The text's record begins right after the number's. A nested list
    // carries its records as its data: 12 + 16 = 28 (0x1C) for one int32 inside.
    const Case cases[] = {
        {"int32 7 and text 'ab' (31 bytes)",
         {Make(6, 7), Text("ab")},
         "10000000 01000000 06000000 07000000  0F000000 01000000 0F000000 616200"},
        {"no elements", {}, ""},
        {"empty element", {Variant()}, "0C000000 01000000 00000000"},
        {"empty nested list", {ListOf({})}, "0C000000 01000000 10000000"},
        {"bool", {Make(1, std::uint8_t{1})}, "0D000000 01000000 01000000 01"},
        {"int8", {Make(2, std::int8_t{-2})}, "0D000000 01000000 02000000 FE"},
        {"uint8", {Make(3, std::uint8_t{0x80})}, "0D000000 01000000 03000000 80"},
        {"int16", {Make(4, std::int16_t{-2})}, "0E000000 01000000 04000000 FEFF"},
        {"uint16", {Make(5, std::uint16_t{0x1234})}, "0E000000 01000000 05000000 3412"},
        {"uint32", {Make(7, std::uint32_t{0x01020304})}, "10000000 01000000 07000000 04030201"},
        {"float 1.0", {Make(8, 1.0f)}, "10000000 01000000 08000000 0000803F"},
        {"double 1.0", {Make(9, 1.0)}, "14000000 01000000 09000000 000000000000F03F"},
        {"int64 -1", {Make(10, std::int64_t{-1})}, "14000000 01000000 0A000000 FFFFFFFFFFFFFFFF"},
        {"uint64",
         {Make(11, std::uint64_t{0x0102030405060708})},
         "14000000 01000000 0B000000 0807060504030201"},
        {"borrowed bytes are copied in", {borrowed}, "0F000000 01000000 0C000000 AABBCC"},
        {"owned bytes", {owned}, "0E000000 01000000 0E000000 AABB"},
        {"empty text keeps its NUL", {Text("")}, "0D000000 01000000 0F000000 00"},
        {"borrowed bytes without data are left out",
         {Make(6, 1), borrowedEmpty, Make(6, 2)},
         "10000000 01000000 06000000 01000000  10000000 01000000 06000000 02000000"},
        {"nested list",
         {ListOf({Make(6, 1)}), Make(1, std::uint8_t{0})},
         "1C000000 01000000 10000000  10000000 01000000 06000000 01000000  0D000000 01000000 01000000 00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Variant list;
        // SetList answers the type now held, 16 for a list, also when there are no items.
        EXPECT_EQ(16, list.SetList(c.items.data(), static_cast<unsigned>(c.items.size())));
        EXPECT_EQ(Bytes(c.bytes), DataOf(list));
        EXPECT_EQ(Bytes(c.bytes).size(), list.GetLength());

        // The pointer form writes the same bytes.
        std::vector<const Variant*> pointers;
        for (const Variant& item : c.items)
        {
            pointers.push_back(&item);
        }
        Variant fromPointers;
        fromPointers.SetList(pointers.data(), static_cast<unsigned>(pointers.size()));
        EXPECT_EQ(DataOf(list), DataOf(fromPointers));
    }
}

TEST(ValueList, ReadsBackWhatWasWritten)
{
    Variant nested = ListOf({Text("inner"), Make(9, 0.5)});
    Variant list = ListOf({Variant(), Make(10, std::int64_t{-7}), nested, ListOf({}), Text("x")});
    ASSERT_EQ(5, list.GetListCount());
    Variant element;
    EXPECT_EQ(0, list.GetListElement(0, element));
    // An empty Variant gets a record of its own, so it keeps its place and the later indexes do
    // not shift.
    EXPECT_EQ(0, element.GetType());
    EXPECT_EQ(0, list.GetListElement(1, element));
    EXPECT_EQ(-7, element.GetInt64());
    EXPECT_EQ(0, list.GetListElement(2, element));
    EXPECT_TRUE(element == nested);
    Variant inner;
    EXPECT_EQ(0, element.GetListElement(0, inner));
    EXPECT_STREQ("inner", inner.GetString());
    EXPECT_EQ(0, element.GetListElement(1, inner));
    EXPECT_DOUBLE_EQ(0.5, inner.GetDouble());
    EXPECT_EQ(0, list.GetListElement(3, element));
    // An empty list inside a list comes back as a list of length 0, not as an empty value of type
    // 0.
    EXPECT_EQ(16, element.GetType());
    EXPECT_EQ(0u, element.GetLength());
    // The element still holds the empty list from the read before. An index equal to the count, or
    // below 0, answers -1 and clears it.
    EXPECT_EQ(-1, list.GetListElement(5, element));
    EXPECT_EQ(-1, list.GetListElement(-1, element));
    EXPECT_EQ(0, element.GetType());

    // An element read into the list itself replaces it.
    EXPECT_EQ(0, list.GetListElement(4, list));
    EXPECT_STREQ("x", list.GetString());
}

TEST(ValueList, EmptyListAndNonLists)
{
    Variant empty;
    // The cast chooses the form that takes values. A bare nullptr would fit the form that takes
    // pointers just as well and would not compile.
    EXPECT_EQ(16, empty.SetList(static_cast<const Variant*>(nullptr), 0));
    EXPECT_EQ(0u, empty.GetLength());
    EXPECT_EQ(nullptr, empty.GetData(nullptr));
    EXPECT_EQ(0, empty.GetListCount());
    Variant element;
    EXPECT_EQ(-1, empty.GetListElement(0, element));
    // A value that is not a list answers like an empty list: no elements, and -1 for index 0.
    EXPECT_EQ(0, Make(6, 1).GetListCount());
    EXPECT_EQ(-1, Make(6, 1).GetListElement(0, element));
}

TEST(ValueList, DecodesOutsideRecords)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int count;
        int element0Type; // type of element 0 after GetListElement, -1: GetListElement answers -1
        // For a text this is the length without its NUL, for other types what GetInt64 answers.
        std::int64_t element0Value;
    };
    // In code set 0 the types have other numbers: 1 is bool (1), 2 is int32 (6), 3 is int64 (10)
    // and 9 is text (15). A record that cannot be decoded still counts as one element and reads as
    // empty. The count does not promise a readable element, though: 8 bytes are too few for a
    // header, yet they count as 1 while GetListElement answers -1.
    const Case cases[] = {
        {"external int32", "10000000 00000000 02000000 2A000000", 1, 6, 42},
        {"external bool", "0D000000 00000000 01000000 01", 1, 1, 1},
        {"external int64", "14000000 00000000 03000000 0500000000000000", 1, 10, 5},
        {"external text", "0E000000 00000000 09000000 6100", 1, 15, 1},
        {"external code 11", "10000000 00000000 0B000000 2A000000", 1, 0, 0},
        {"code set 2", "10000000 02000000 06000000 2A000000", 1, 0, 0},
        {"framework type 17", "10000000 01000000 11000000 2A000000", 1, 0, 0},
        {"int32 with 2 data bytes", "0E000000 01000000 06000000 2A00", 1, 0, 0},
        {"length past the end", "20000000 01000000 06000000 2A000000", 1, 0, 0},
        {"length 0 ends the walk", "00000000 01000000 06000000 2A000000", 1, 0, 0},
        {"length below the header", "05000000 01000000 06000000 2A000000", 1, 0, 0},
        {"text without data", "0C000000 01000000 0F000000", 1, 0, 0},
        {"empty type with data", "0D000000 01000000 00000000 00", 1, 0, 0},
        {"borrowed data becomes owned", "0E000000 01000000 0C000000 0102", 1, 14, 0x0201},
        {"text without NUL is closed", "0E000000 01000000 0F000000 6162", 1, 15, 2},
        {"four trailing bytes are ignored", "0C000000 01000000 00000000 FFFFFFFF", 1, 0, 0},
        {"five bytes: too short to read", "0C000000 01000000", 1, -1, 0},
        {"four bytes: no list", "0C000000", 0, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Variant list = RawList(c.bytes);
        EXPECT_EQ(c.count, list.GetListCount());
        VariantEx element;
        // Starts with a value, so an element that is left untouched shows up as type 6 instead of
        // passing for empty.
        element.SetInt32(99);
        int result = list.GetListElement(0, element);
        if (c.element0Type < 0)
        {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(0, element.GetType());
            continue;
        }
        EXPECT_EQ(0, result);
        EXPECT_EQ(c.element0Type, element.GetType());
        if (c.element0Type == 15)
        {
            // The stored length includes the NUL, also where the record had none: 61 62 gives
            // length 3.
            EXPECT_EQ(c.element0Value + 1, element.GetLength());
            EXPECT_EQ(0, element.GetString()[element.GetLength() - 1]);
        }
        else
        {
            // Names the base class because VariantEx has its own GetInt64, which parses text.
            EXPECT_EQ(c.element0Value, element.Variant::GetInt64());
        }
    }
}

TEST(ValueList, AMalformedRecordEndsTheList)
{
    // Good record, then one of length 0, then a record the walk must never reach.
    Variant list = RawList("10000000 01000000 06000000 01000000"
                           "00000000 01000000 06000000 02000000"
                           "10000000 01000000 06000000 03000000");
    // The record of length 0 counts as the second element and reads as empty. It gives the walk no
    // distance to move on by, so the third record does not count.
    EXPECT_EQ(2, list.GetListCount());
    Variant element;
    EXPECT_EQ(0, list.GetListElement(1, element));
    EXPECT_EQ(0, element.GetType());
    EXPECT_EQ(-1, list.GetListElement(2, element));
}

TEST(ValueList, DecodeRecordChecksTheBytesAvailable)
{
    std::vector<unsigned char> record = Bytes("10000000 01000000 06000000 2A000000");
    Variant v;
    // The second argument is the number of bytes at hand, not the length the record claims. Here
    // both are 16, the least that will do.
    EXPECT_EQ(0, v.DecodeRecord(record.data(), 16));
    EXPECT_EQ(42, v.GetInt32());
    // Records rejected by their header leave the value as it was.
    EXPECT_EQ(E_FAIL, v.DecodeRecord(record.data(), 15));
    EXPECT_EQ(E_FAIL, v.DecodeRecord(record.data(), 11));
    EXPECT_EQ(E_FAIL, v.DecodeRecord(nullptr, 16));
    // A record of 12 bytes has no room for the int32 it announces. It is refused before the value
    // is touched, unlike the record with 2 data bytes further down.
    std::vector<unsigned char> headerOnly = Bytes("0C000000 01000000 06000000");
    EXPECT_EQ(E_FAIL, v.DecodeRecord(headerOnly.data(), 12));
    EXPECT_EQ(42, v.GetInt32());
    EXPECT_EQ(6, v.GetType());
    // A record whose data does not fit its type leaves it empty.
    std::vector<unsigned char> shortScalar = Bytes("0E000000 01000000 06000000 2A00");
    EXPECT_EQ(E_FAIL, v.DecodeRecord(shortScalar.data(), 14));
    EXPECT_EQ(0, v.GetType());
    // Type 13 answers E_FAIL, yet the value then holds the bytes as owned data of type 14. A
    // caller cannot take E_FAIL to mean that the value is empty or unchanged.
    std::vector<unsigned char> borrowed = Bytes("0E000000 01000000 0D000000 0102");
    EXPECT_EQ(E_FAIL, v.DecodeRecord(borrowed.data(), 14));
    EXPECT_EQ(14, v.GetType());
}

// The list order as it reads: element i of both decoded, the first pair that differs deciding.
bool DecodedListLess(const Variant& left, const Variant& right)
{
    const int count = left.GetListCount();
    const int otherCount = right.GetListCount();
    // Stops at the end of the shorter list. What the longer one has beyond that matters only if no
    // pair differs.
    for (int i = 0; i < count && i < otherCount; ++i)
    {
        Variant mine;
        Variant theirs;
        left.GetListElement(i, mine);
        right.GetListElement(i, theirs);
        // Two nested lists go through this function again, so that the answer does not rest on the
        // list order under test. Other types use the plain comparison of Variant.
        if (!(mine == theirs))
        {
            return mine.GetType() == Variant::kList && theirs.GetType() == Variant::kList
                       ? DecodedListLess(mine, theirs)
                       : mine < theirs;
        }
    }
    // With equal elements throughout, the shorter list comes first, and lists of the same count
    // are not less either way.
    return count < otherCount;
}

// Lists are ordered by their elements as the reader decodes them, although the order reads them
// where they lie: records whose bytes differ but that decode alike (outside codes, texts with or
// without their NUL or with bytes behind it, borrowed data) are equal elements; records that do
// not decode are empty ones; nested lists decide by their own elements. Every pair of the table
// is ordered as decoding element by element orders it.
TEST(ValueList, ListsOrderByTheirDecodedElements)
{
    // The int32 record of a value of one hexadecimal digit.
    auto int32 = [](char digit) { return std::string("10000000 01000000 06000000 0") + digit + "000000"; };
    // The length 0x2C is 44: 12 bytes of header and two int32 records of 16 bytes. Changing the
    // number of inner records means changing it too.
    const std::string nested12 = "2C000000 01000000 10000000" + int32('1') + int32('2');
    const std::string nested13 = "2C000000 01000000 10000000" + int32('1') + int32('3');
    // Elements that decode alike come first in their lists, before a second element that orders
    // the lists the other way round.
    const Variant lists[] = {
        RawList(""),
        RawList(int32('7') + int32('2')),
        RawList("10000000 00000000 02000000 07000000" + int32('1')), // int32 7 in the outside codes
        RawList(int32('7') + int32('7')),
        RawList(int32('7') + "0C000000 01000000 00000000"),
        RawList(int32('7') + "FF000000 01000000 06000000 07000000"), // runs past the end: empty
        RawList("0E000000 01000000 06000000 0700" + int32('2')),     // an int32 of 2 bytes: empty
        RawList("0C000000 01000000 00000000" + int32('1')),
        RawList("0F000000 01000000 0F000000 616200" + int32('3')),
        RawList("0E000000 01000000 0F000000 6162" + int32('2')),       // "ab" without its NUL
        RawList("11000000 01000000 0F000000 6162007879" + int32('1')), // "ab", its NUL and more
        RawList("0F000000 01000000 0F000000 616300"),
        RawList("0E000000 01000000 0F000000 C300"),
        RawList("0E000000 01000000 0C000000 AABB" + int32('2')), // borrowed bytes read as owned ones
        RawList("0E000000 01000000 0E000000 AABB" + int32('1')),
        RawList("0E000000 01000000 0E000000 AABC"),
        RawList("14000000 01000000 09000000 000000000000F87F"), // NaN
        RawList("0C000000 01000000 10000000"),
        RawList(nested12),
        RawList(nested12 + int32('7')),
        RawList(nested13 + int32('0')),
        RawList("28000000 01000000 10000000 1C000000 01000000 10000000" + int32('1')),
        RawList("28000000 01000000 10000000 1C000000 01000000 10000000" + int32('2')),
    };
    // Takes each pair in both directions and each list against itself: 23 lists make 529
    // comparisons.
    for (size_t i = 0; i < std::size(lists); ++i)
    {
        for (size_t j = 0; j < std::size(lists); ++j)
        {
            SCOPED_TRACE(std::to_string(i) + " < " + std::to_string(j));
            EXPECT_EQ(lists[i] < lists[j], DecodedListLess(lists[i], lists[j]));
        }
    }
    // These pairs have a fixed answer, so a mistake shared by both ways of ordering would still
    // show. Lists 1 and 2 both start with 7, then 2 against 1 makes list 1 the greater. In lists
    // 20 and 19 the nested 3 against 2 decides before 0 against 7 is reached. The numbers are
    // positions in the table, so a row inserted there shifts them.
    for (auto [greater, less] : {std::pair{1, 2}, {6, 7}, {8, 9}, {9, 10}, {13, 14}, {20, 19}, {22, 21}})
    {
        SCOPED_TRACE(std::to_string(less) + " < " + std::to_string(greater));
        EXPECT_TRUE(lists[less] < lists[greater]);
        EXPECT_FALSE(lists[greater] < lists[less]);
    }
    // One has a record for an empty value, the other a record that runs past the end. Both read as
    // 7 and empty, so neither is less.
    EXPECT_FALSE(lists[4] < lists[5]);
    EXPECT_FALSE(lists[5] < lists[4]);
}

TEST(ValueList, GetListElements)
{
    Array<VariantEx> elements;
    // The array starts with three entries to show that the call replaces the content and does not
    // append to it.
    elements.SetCount(3);
    EXPECT_EQ(0, Variant().GetListElements(elements));
    EXPECT_EQ(0, elements.GetCount());
    // An empty Variant counts as a list without elements and succeeds, while any other type that
    // is no list, such as this int32, is refused.
    EXPECT_EQ(E_INVALIDARG, Make(6, 1).GetListElements(elements));
    EXPECT_EQ(0, ListOf({Make(6, 4), Text("t")}).GetListElements(elements));
    ASSERT_EQ(2, elements.GetCount());
    EXPECT_EQ(4, elements.ElementAt(0).GetInt32());
    EXPECT_STREQ("t", elements.ElementAt(1).GetString());
}
} // namespace
} // namespace OV
