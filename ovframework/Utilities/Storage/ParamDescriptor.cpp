/*
 * Orders parameter descriptors, searches sorted tables of them and packs them into lists.
 * Everything that compares rests on the less-than operator: equality and the binary search are
 * derived from it, so a table has to be sorted by that same order. The two ToVariant methods write
 * fixed element positions that a reader must match.
 */
#include "ovframework/Utilities/Storage/ParamDescriptor.h"

#include "ovframework/Utilities/Storage/IArray.h"
#include "ovframework/Utilities/Storage/NumberText.h"

namespace OV
{
void ParamDescriptor::ToVariant(Variant& out) const
{
    Variant items[2];
    items[0].SetInt32(id);
    items[1] = data;
    out.SetList(items, 2);
}

bool operator<(const ParamDescriptor& left, const ParamDescriptor& right)
{
    // As unsigned, -1 becomes 4294967295 and sorts after id 7.
    auto leftId = static_cast<std::uint32_t>(left.id);
    auto rightId = static_cast<std::uint32_t>(right.id);
    if (leftId != rightId)
    {
        return leftId < rightId;
    }
    return left.data < right.data;
}

bool operator==(const ParamDescriptor& left, const ParamDescriptor& right)
{
    return !(left < right) && !(right < left);
}

StringT<WCHAR, char> ParamDescriptorToString(const ParamDescriptor& descriptor)
{
    return UIntToString(static_cast<unsigned>(descriptor.id), -1);
}

void ParamValue::ToVariant(const ParamDescriptor& descriptor, const Variant& value, Variant& out)
{
    const Variant* items[3];
    Variant id;
    id.SetInt32(descriptor.id);
    items[0] = &value;
    items[1] = &id;
    items[2] = &descriptor.data;
    out.SetList(items, 3);
}

namespace ArrayUtils
{
int BinarySearch(const ParamDescriptor& key, const IArray<ParamDescriptor>& sorted)
{
    int count = sorted.GetCount();
    if (count <= 0)
    {
        return -1;
    }
    // Elements before low are less than key; those from high on are not. For ids 2, 5, 9 and key
    // 6, low ends at 2 and the result is -3; -(-3 + 1) gives the insertion index 2 back.
    int low = 0;
    int high = count;
    while (low < high)
    {
        int middle = low + (high - low) / 2;
        if (sorted.ElementAt(static_cast<unsigned>(middle)) < key)
        {
            low = middle + 1;
        }
        else
        {
            high = middle;
        }
    }
    if (low == count)
    {
        return -(low + 1);
    }
    const ParamDescriptor& found = sorted.ElementAt(static_cast<unsigned>(low));
    if (found < key || key < found)
    {
        return -(low + 1);
    }
    return low;
}
} // namespace ArrayUtils
} // namespace OV
