// Feeds arbitrary bytes as the values list the device-control library hands to the value
// callback, and decodes it as the receive path does: record by record into value, id and
// descriptor data, walking list values and descriptor keys, with the record count read again
// after each record. The queued copy equals what arrived; a record inside the list answers 0 or
// -7 (never "out of range"), and one that decodes encodes back to the same value, id and data.

#include "ovframework/Utilities/Storage/ParamValues.h"

#include <cstddef>
#include <cstdint>

namespace
{
constexpr int kMaxDepth = 8;

// Bit for bit, as the wire carries it: a NaN value is unequal to itself under Variant's ==.
bool SameBits(const OV::Variant& a, const OV::Variant& b)
{
    OV::Variant listA;
    OV::Variant listB;
    listA.SetList(&a, 1);
    listB.SetList(&b, 1);
    return listA == listB;
}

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
    if (!(static_cast<const OV::Variant&>(copy) == received))
    {
        __builtin_trap();
    }
    for (int i = 0; i < copy.GetListCount(); ++i)
    {
        OV::Variant value;
        OV::Variant key;
        int id = -1;
        const int decoded = copy.GetParamValue(i, value, id, key);
        if (decoded != 0 && decoded != -7)
        {
            __builtin_trap();
        }
        Walk(value, 0);
        Walk(key, 0);
        if (decoded == 0)
        {
            OV::ParamDescriptor descriptor(id);
            descriptor.data = key;
            OV::ParamValues single;
            OV::Variant value2;
            OV::Variant key2;
            int id2 = -1;
            if (single.SetValue(descriptor, value) != 0 || single.GetParamValue(0, value2, id2, key2) != 0 ||
                id2 != id || !SameBits(value2, value) || !SameBits(key2, key))
            {
                __builtin_trap();
            }
        }
    }
    return 0;
}
