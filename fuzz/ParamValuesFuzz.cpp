// Feeds arbitrary bytes as the values list the device-control library hands to the value
// callback, and decodes it as the receive path does: record by record into value, id and
// descriptor data, walking list values and descriptor keys, with the record count read again
// after each record.

#include "ovframework/Utilities/Storage/ParamValues.h"

#include <cstddef>
#include <cstdint>

namespace
{
constexpr int kMaxDepth = 8;

void Walk(const OV::Variant& value, int depth)
{
    if (value.GetType() != OV::Variant::kList || depth >= kMaxDepth)
    {
        (void)value.GetInt32();
        (void)value.GetDouble();
        return;
    }
    OV::Variant element;
    for (int i = 0; i < value.GetListCount(); ++i)
    {
        value.GetListElement(i, element);
        Walk(element, depth + 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OV::ParamValues received;
    received.Set(OV::Variant::kList, data, static_cast<unsigned>(size));
    // The callback's copy, as the device communication queues it.
    OV::ParamValues copy;
    static_cast<OV::Variant&>(copy) = received;
    for (int i = 0; i < copy.GetListCount(); ++i)
    {
        OV::Variant value;
        OV::Variant key;
        int id = -1;
        copy.GetParamValue(i, value, id, key);
        Walk(value, 0);
        Walk(key, 0);
    }
    return 0;
}
