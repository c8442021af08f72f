/*
 * Covers the parameter types that store their contents as lists of records inside a Variant:
 * descriptors with an id and data, ranges with a first id and a count, and values with three
 * elements. Setters encode plain structs into records and getters decode one record by index. In
 * these tests -4 stands for a bad argument, index or container, and -7 for a record of the wrong
 * shape. The descriptors are also searched by id and data, with ids ordered as unsigned numbers.
 */
#include "ovframework/Utilities/Storage/ParamValues.h"

#include "ovframework/Utilities/Storage/Array.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace OV
{
namespace
{
// Negative data leaves the descriptor's data empty, so this helper cannot build one holding a
// negative number.
ParamDescriptor Descriptor(int id, int data = -1)
{
    ParamDescriptor descriptor(id);
    if (data >= 0)
    {
        descriptor.data.SetInt32(data);
    }
    return descriptor;
}

// Keeps the given order. Tables meant for BinarySearch must therefore be listed in sorted order.
Array<ParamDescriptor> Table(std::initializer_list<ParamDescriptor> descriptors)
{
    Array<ParamDescriptor> table;
    for (const ParamDescriptor& d : descriptors)
    {
        table.PushBack(d);
    }
    return table;
}

TEST(ParamDescriptor, BinarySearch)
{
    Array<ParamDescriptor> empty;
    EXPECT_EQ(-1, ArrayUtils::BinarySearch(Descriptor(1), empty));

    Array<ParamDescriptor> ids = Table({Descriptor(1), Descriptor(4), Descriptor(9)});
    struct Case
    {
        int key;
        int result;
    };
    // A miss returns -(insertion position) - 1: 5 belongs at position 2 and gives -3. The key -2
    // is a huge number when taken as unsigned, so it belongs after 9 at position 3 and gives -4.
    const Case cases[] = {{4, 1}, {5, -3}, {10, -4}, {-2, -4}, {0, -1}, {1, 0}, {9, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.result, ArrayUtils::BinarySearch(Descriptor(c.key), ids));
    }
}

TEST(ParamDescriptor, OneIdWithDifferentDataSortsByData)
{
    Array<ParamDescriptor> table = Table({Descriptor(3, 10), Descriptor(3, 20), Descriptor(-1)});
    EXPECT_EQ(0, ArrayUtils::BinarySearch(Descriptor(3, 10), table));
    EXPECT_EQ(1, ArrayUtils::BinarySearch(Descriptor(3, 20), table));
    // 15 belongs between 10 and 20 at position 1, hence -2.
    EXPECT_EQ(-2, ArrayUtils::BinarySearch(Descriptor(3, 15), table));
    EXPECT_EQ(-1, ArrayUtils::BinarySearch(Descriptor(3), table)); // empty data sorts first
    // The id -1 is the largest unsigned value, which is why it stands last in a sorted table.
    EXPECT_EQ(2, ArrayUtils::BinarySearch(Descriptor(-1), table));
}

TEST(ParamDescriptor, TextIsTheUnsignedId)
{
    EXPECT_TRUE(ParamDescriptorToString(Descriptor(4)) == u"4");
    // 2^32 - 2 = 4294967294.
    EXPECT_TRUE(ParamDescriptorToString(Descriptor(-2)) == u"4294967294");
}

TEST(ParamDescriptors, SetDescriptors)
{
    ParamDescriptors list;
    // An earlier value makes it visible that the refused calls leave the object alone: type 6, the
    // integer, is still there afterwards.
    list.SetInt32(5);
    EXPECT_EQ(-4, list.SetDescriptors(nullptr, 2));
    const ParamDescriptor descriptors[] = {Descriptor(7), Descriptor(8, 1)};
    EXPECT_EQ(-4, list.SetDescriptors(descriptors, 0));
    EXPECT_EQ(6, list.GetType());

    EXPECT_EQ(0, list.SetDescriptors(descriptors, 2));
    ASSERT_EQ(2, list.GetListCount());
    Variant record;
    Variant element;
    list.GetListElement(1, record);
    // Element 0 of a record is the id and element 1 the data.
    ASSERT_EQ(2, record.GetListCount());
    record.GetListElement(0, element);
    EXPECT_EQ(6, element.GetType());
    EXPECT_EQ(8, element.GetInt32());
    record.GetListElement(1, element);
    EXPECT_EQ(1, element.GetInt32());
}

TEST(ParamValues, ValueRoundTrip)
{
    ParamValues values;
    // A new ParamValues is already a list, type 16, though an empty one.
    EXPECT_EQ(16, values.GetType());
    EXPECT_EQ(0u, values.GetLength());

    Variant rate;
    rate.SetDouble(48000.0);
    EXPECT_EQ(0, values.SetValue(Descriptor(4, 2), rate));
    ASSERT_EQ(1, values.GetListCount());

    Variant value;
    int id = 0;
    Variant data;
    EXPECT_EQ(0, values.GetParamValue(0, value, id, data));
    EXPECT_DOUBLE_EQ(48000.0, value.GetDouble());
    EXPECT_EQ(4, id);
    EXPECT_EQ(2, data.GetInt32());
    // A failed read also resets its outputs: the value becomes empty and the id -1, so results of
    // the previous call cannot linger.
    EXPECT_EQ(-4, values.GetParamValue(1, value, id, data));
    EXPECT_EQ(0, value.GetType());
    EXPECT_EQ(-1, id);
}

TEST(ParamValues, RejectsRecordsOfTheWrongShape)
{
    Variant descriptorRecord;
    Descriptor(4).ToVariant(descriptorRecord); // two elements: not a value
    ParamValues values;
    // SetList stores the record as it is, which allows a shape that SetValue would not produce.
    values.SetList(&descriptorRecord, 1);
    Variant value;
    value.SetInt32(1);
    int id = 0;
    Variant data;
    EXPECT_EQ(-7, values.GetParamValue(0, value, id, data));
    EXPECT_EQ(0, value.GetType());
    EXPECT_EQ(-1, id);

    ParamValues notAList;
    notAList.SetInt32(3);
    // When the container itself is not a list the result is -4, not the -7 of a malformed record.
    EXPECT_EQ(-4, notAList.GetParamValue(0, value, id, data));
}
// Descriptors and ranges decode as two-element records; the out values follow each result.
TEST(ParamRanges, DescriptorAndRangeDecoding)
{
    const ParamRange ranges[] = {{0, 2}, {5, 1}};
    ParamRanges list;
    EXPECT_EQ(-4, list.SetRanges(nullptr, 1));
    EXPECT_EQ(-4, list.SetRanges(ranges, 0));
    // The refused calls have not turned the object into a list; it is still empty.
    EXPECT_EQ(0, list.GetType());
    ASSERT_EQ(0, list.SetRanges(ranges, 2));
    ParamRange range;
    EXPECT_EQ(0, list.GetRange(1, range));
    EXPECT_EQ(5, range.first);
    EXPECT_EQ(1, range.count);
    // An index past the end resets the range to first -1 and count 0.
    EXPECT_EQ(-4, list.GetRange(2, range));
    EXPECT_EQ(-1, range.first);
    EXPECT_EQ(0, range.count);

    // A three-element record is no range (the range stays) and no descriptor (cleared).
    Variant value;
    value.SetInt32(9);
    ParamValues values;
    values.SetValue(Descriptor(3, 1), value);
    ParamRanges wrong;
    // Assigning through the Variant base copies the raw records and bypasses the encoding of
    // ParamRanges.
    static_cast<Variant&>(wrong) = values;
    // Recognisable numbers show that a wrong shape leaves the range untouched, unlike a bad index.
    range = ParamRange{7, 8};
    EXPECT_EQ(-7, wrong.GetRange(0, range));
    EXPECT_EQ(7, range.first);
    ParamDescriptors notDescriptors;
    static_cast<Variant&>(notDescriptors) = values;
    int id = 0;
    // Starts non-empty, so that the clearing of data on failure can be seen.
    Variant data = value;
    EXPECT_EQ(-7, notDescriptors.GetDescriptor(0, id, data));
    EXPECT_EQ(-1, id);
    EXPECT_EQ(0, data.GetType());

    ParamDescriptors descriptors;
    const ParamDescriptor table[] = {Descriptor(7), Descriptor(8, 1)};
    descriptors.SetDescriptors(table, 2);
    EXPECT_EQ(0, descriptors.GetDescriptor(1, id, data));
    EXPECT_EQ(8, id);
    EXPECT_EQ(1, data.GetInt32());
    EXPECT_EQ(-4, descriptors.GetDescriptor(-1, id, data));
}

// Ranges expand id by id in range order; bad or negative ranges add nothing; ids wrap rather
// than overflow; a range too large to encode is refused.
TEST(ParamRanges, DescriptorsFromRanges)
{
    struct Case
    {
        std::vector<ParamRange> ranges;
        std::vector<int> ids;
    };
    // The second case drops a zero and a negative count and then yields -2 and -1. The third
    // counts past INT32_MAX and continues at INT32_MIN.
    const Case cases[] = {
        {{{0, 2}, {5, 1}}, {0, 1, 5}},
        {{{10, 0}, {3, -4}, {-2, 2}}, {-2, -1}},
        {{{INT32_MAX, 2}}, {INT32_MAX, INT32_MIN}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        ParamRanges ranges;
        // SetRanges refuses a count of 0, so the empty case keeps a default ParamRanges. Expanding
        // it still succeeds and gives an empty list.
        if (!c.ranges.empty())
        {
            ranges.SetRanges(c.ranges.data(), static_cast<unsigned>(c.ranges.size()));
        }
        ParamDescriptors descriptors;
        EXPECT_EQ(0, descriptors.SetFromRanges(ranges));
        EXPECT_EQ(16, descriptors.GetType());
        ASSERT_EQ(static_cast<int>(c.ids.size()), descriptors.GetListCount());
        for (size_t i = 0; i < c.ids.size(); ++i)
        {
            int id = 0;
            Variant data;
            EXPECT_EQ(0, descriptors.GetDescriptor(static_cast<int>(i), id, data));
            EXPECT_EQ(c.ids[i], id);
            EXPECT_EQ(0, data.GetType());
        }
    }
    // Constructing from a single range expands it too: first 4 and count 2 give two descriptors.
    EXPECT_EQ(2, ParamDescriptors(ParamRange{4, 2}).GetListCount());

    // Together the ranges would expand to 2 * 2147483647 = 4294967294 ids.
    const ParamRange huge[] = {{0, INT32_MAX}, {0, INT32_MAX}};
    ParamRanges tooMany;
    tooMany.SetRanges(huge, 2);
    ParamDescriptors refused;
    refused.SetInt32(1);
    EXPECT_EQ(-4, refused.SetFromRanges(tooMany));
    // The refusal leaves the old integer in place.
    EXPECT_EQ(6, refused.GetType());
}

TEST(ParamValues, SetValuesWritesOneRecordPerValue)
{
    // The first value has no data and the second has some; both forms are accepted.
    ParamValue values[2];
    values[0].id = 4;
    values[0].value.SetDouble(48000.0);
    values[1].id = 2;
    values[1].data.SetInt32(3);
    values[1].value.SetInt32(128);
    ParamValues list;
    EXPECT_EQ(-4, list.SetValues(nullptr, 2));
    EXPECT_EQ(-4, list.SetValues(values, 0));
    ASSERT_EQ(0, list.SetValues(values, 2));
    ASSERT_EQ(2, list.GetListCount());
    Variant value;
    int id = 0;
    Variant data;
    // Records follow the order of the array and are not sorted by id, so index 1 holds id 2.
    EXPECT_EQ(0, list.GetParamValue(1, value, id, data));
    EXPECT_EQ(2, id);
    EXPECT_EQ(3, data.GetInt32());
    EXPECT_EQ(128, value.GetInt32());
}
} // namespace
} // namespace OV
