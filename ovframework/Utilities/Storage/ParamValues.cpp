#include "ovframework/Utilities/Storage/ParamValues.h"

#include <vector>

namespace OV
{
namespace
{
constexpr int kNoList = -4;
constexpr int kNotAValue = -7;
} // namespace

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

ParamValues::ParamValues()
{
    SetList(static_cast<const Variant*>(nullptr), 0);
}

int ParamValues::SetValue(const ParamDescriptor& descriptor, const Variant& value)
{
    Variant record;
    ParamValue::ToVariant(descriptor, value, record);
    SetList(&record, 1);
    return 0;
}

int ParamValues::GetParamValue(int index, Variant& value, int& id, Variant& data) const
{
    value.Clear();
    id = -1;
    if (GetType() != kList || GetLength() <= 4 || index < 0 || index >= GetListCount())
    {
        return kNoList;
    }
    Variant record;
    GetListElement(index, record);
    if (record.GetType() != kList || record.GetListCount() != 3)
    {
        return kNotAValue;
    }
    Variant idElement;
    record.GetListElement(0, value);
    record.GetListElement(1, idElement);
    record.GetListElement(2, data);
    id = idElement.GetInt32();
    return 0;
}
} // namespace OV
