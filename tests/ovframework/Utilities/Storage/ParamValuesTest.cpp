#include "ovframework/Utilities/Storage/ParamValues.h"

#include "ovframework/Utilities/Storage/Array.h"

#include <gtest/gtest.h>

namespace OV
{
namespace
{
ParamDescriptor Descriptor(int id, int data = -1)
{
    ParamDescriptor descriptor(id);
    if (data >= 0)
    {
        descriptor.data.SetInt32(data);
    }
    return descriptor;
}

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
    EXPECT_EQ(-2, ArrayUtils::BinarySearch(Descriptor(3, 15), table));
    EXPECT_EQ(-1, ArrayUtils::BinarySearch(Descriptor(3), table)); // empty data sorts first
    EXPECT_EQ(2, ArrayUtils::BinarySearch(Descriptor(-1), table));
}

TEST(ParamDescriptor, TextIsTheUnsignedId)
{
    EXPECT_TRUE(ParamDescriptorToString(Descriptor(4)) == u"4");
    EXPECT_TRUE(ParamDescriptorToString(Descriptor(-2)) == u"4294967294");
}

TEST(ParamDescriptors, SetDescriptors)
{
    ParamDescriptors list;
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
    EXPECT_EQ(-4, values.GetParamValue(1, value, id, data));
    EXPECT_EQ(0, value.GetType());
    EXPECT_EQ(-1, id);
}

TEST(ParamValues, RejectsRecordsOfTheWrongShape)
{
    Variant descriptorRecord;
    Descriptor(4).ToVariant(descriptorRecord); // two elements: not a value
    ParamValues values;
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
    EXPECT_EQ(-4, notAList.GetParamValue(0, value, id, data));
}
} // namespace
} // namespace OV
