/*
 * Packs descriptors, values and ranges into nested Variant lists and reads them back one record at
 * a time. The array setters build a vector of records and hand it to SetList in one call. The
 * getters test the index with HasRecord, then the record's shape with GetRecord, and only then
 * read elements by position. Setter and getter must therefore agree on element order.
 * SetFromRanges links two of the list kinds by expanding ranges into single descriptors.
 */
#include "ovframework/Utilities/Storage/ParamValues.h"

#include <vector>

namespace OV
{
namespace
{
constexpr int kNoList = -4;
constexpr int kNotAValue = -7;

// Size of one encoded [int32 id, empty] record: its header, the id's record, the empty record.
constexpr std::uint64_t kDescriptorRecordSize = 3 * Variant::kRecordHeaderSize + 4;

bool HasRecord(const Variant& list, int index)
{
    return list.GetType() == Variant::kList && list.GetLength() > 4 && index >= 0 && index < list.GetListCount();
}

// Record index as a list of count elements, or false.
bool GetRecord(const Variant& list, int index, int count, Variant& record)
{
    // Whether the read worked is judged from the record's type and element count alone.
    list.GetListElement(index, record);
    return record.GetType() == Variant::kList && record.GetListCount() == count;
}
} // namespace

ParamDescriptors::ParamDescriptors(const ParamRange& range)
{
    // The range is wrapped in a one-element list so that the expansion and its size check exist in
    // one place.
    ParamRanges ranges;
    ranges.SetRanges(&range, 1);
    SetFromRanges(ranges);
}

int ParamDescriptors::SetDescriptors(const ParamDescriptor* descriptors, unsigned count)
{
    if (descriptors == nullptr || count == 0)
    {
        return kNoList;
    }
    std::vector<Variant> items(count);
    for (unsigned i = 0; i < count; ++i)
    {
        descriptors[i].ToVariant(items[i]);
    }
    SetList(items.data(), count);
    return 0;
}

int ParamDescriptors::GetDescriptor(int index, std::int32_t& id, Variant& data) const
{
    id = -1;
    data.Clear();
    if (!HasRecord(*this, index))
    {
        return kNoList;
    }
    Variant record;
    if (!GetRecord(*this, index, 2, record))
    {
        return kNotAValue;
    }
    Variant idElement;
    record.GetListElement(0, idElement);
    record.GetListElement(1, data);
    id = idElement.GetInt32();
    return 0;
}

int ParamDescriptors::SetFromRanges(const ParamRanges& ranges)
{
    const int rangeCount = ranges.GetListCount();
    std::vector<ParamRange> decoded;
    // The sum is 64-bit because a single count can reach 2147483647, so two ranges could already
    // exceed a signed 32-bit total.
    std::uint64_t total = 0;
    for (int i = 0; i < rangeCount; ++i)
    {
        ParamRange range;
        if (ranges.GetRange(i, range) == 0 && range.count > 0)
        {
            decoded.push_back(range);
            total += static_cast<std::uint64_t>(range.count);
        }
    }
    // A list that cannot be encoded in 32-bit lengths is refused before anything is built.
    if (total * kDescriptorRecordSize + 4 > UINT32_MAX)
    {
        return kNoList;
    }
    // Sized from the counts summed above, so next ends exactly at items.size(). Ranges {5, 2} and
    // {9, 1} give a total of 3 and the ids 5, 6, 9.
    std::vector<Variant> items(static_cast<size_t>(total));
    size_t next = 0;
    for (const ParamRange& range : decoded)
    {
        for (std::int32_t k = 0; k < range.count; ++k)
        {
            // Ids wrap as 32-bit numbers rather than overflow.
            ParamDescriptor(static_cast<std::int32_t>(static_cast<std::uint32_t>(range.first) +
                                                      static_cast<std::uint32_t>(k)))
                .ToVariant(items[next++]);
        }
    }
    SetList(items.data(), static_cast<unsigned>(items.size()));
    return 0;
}

int ParamRanges::SetRanges(const ParamRange* ranges, unsigned count)
{
    if (ranges == nullptr || count == 0)
    {
        return kNoList;
    }
    std::vector<Variant> items(count);
    for (unsigned i = 0; i < count; ++i)
    {
        // GetRange reads these positions back: first at 0, count at 1.
        Variant pair[2];
        pair[0].SetInt32(ranges[i].first);
        pair[1].SetInt32(ranges[i].count);
        items[i].SetList(pair, 2);
    }
    SetList(items.data(), count);
    return 0;
}

int ParamRanges::GetRange(int index, ParamRange& range) const
{
    if (!HasRecord(*this, index))
    {
        range = ParamRange{};
        return kNoList;
    }
    Variant record;
    if (!GetRecord(*this, index, 2, record))
    {
        return kNotAValue;
    }
    Variant first;
    Variant count;
    record.GetListElement(0, first);
    record.GetListElement(1, count);
    range.first = first.GetInt32();
    range.count = count.GetInt32();
    return 0;
}

ParamValues::ParamValues()
{
    // A new object is already a list with no elements, rather than a default Variant.
    SetList(static_cast<const Variant*>(nullptr), 0);
}

int ParamValues::SetValue(const ParamDescriptor& descriptor, const Variant& value)
{
    Variant record;
    ParamValue::ToVariant(descriptor, value, record);
    SetList(&record, 1);
    return 0;
}

int ParamValues::SetValues(const ParamValue* values, unsigned count)
{
    if (values == nullptr || count == 0)
    {
        return kNoList;
    }
    std::vector<Variant> items(count);
    for (unsigned i = 0; i < count; ++i)
    {
        values[i].ToListElement(items[i]);
    }
    SetList(items.data(), count);
    return 0;
}

int ParamValues::GetParamValue(int index, Variant& value, int& id, Variant& data) const
{
    // Only value and id are reset before the checks; data is written on success.
    value.Clear();
    id = -1;
    if (!HasRecord(*this, index))
    {
        return kNoList;
    }
    Variant record;
    if (!GetRecord(*this, index, 3, record))
    {
        return kNotAValue;
    }
    Variant idElement;
    // The positions are those ParamValue::ToVariant writes: value 0, id 1, data 2. Descriptor
    // records start with the id instead, so the two readers cannot be exchanged.
    record.GetListElement(0, value);
    record.GetListElement(1, idElement);
    record.GetListElement(2, data);
    id = idElement.GetInt32();
    return 0;
}
} // namespace OV
