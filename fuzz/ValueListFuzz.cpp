// Feeds arbitrary bytes to the value-list reader as a list from outside (as the device-control
// library hands them over) and as a single record, and walks everything that decodes: nested
// lists, the text form, copies and the ordering. A copy equals its original, and the order is
// irreflexive and never says both a < b and b < a, nor either of two equal values.

#include "ovframework/Utilities/Storage/Variant.h"
#include "ovframework/Utilities/Storage/VariantEx.h"

#include <cstddef>
#include <cstdint>

namespace
{
constexpr int kMaxDepth = 8;

void Walk(const OV::Variant& list, int depth)
{
    int count = list.GetListCount();
    OV::VariantEx element;
    OV::VariantEx previous;
    for (int i = 0; i < count; ++i)
    {
        list.GetListElement(i, element);
        (void)element.GetInt64();
        (void)element.GetDouble();
        (void)element.GetBool();
        const bool before = element < previous;
        const bool after = previous < element;
        if ((before && after) || (element == previous && (before || after)) || element < element)
        {
            __builtin_trap();
        }
        if (element.GetType() == OV::Variant::kList && depth < kMaxDepth)
        {
            Walk(element, depth + 1);
        }
        previous = element;
    }
}
} // namespace

// The text forms grow a string piece by piece, reallocating it each time: with the sanitizer's
// default quarantine of 256 MB the freed blocks push every new one onto fresh pages. 16 MB still
// outlasts all an input frees.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto length = static_cast<unsigned>(size);

    OV::Variant list;
    list.Set(OV::Variant::kList, data, length);
    Walk(list, 0);
    (void)OV::VariantEx(list).ToString();
    OV::Variant copy(list);
    if (list < list || !(copy == list) || copy < list || list < copy)
    {
        __builtin_trap();
    }

    OV::Variant record;
    record.DecodeRecord(data, length);
    (void)OV::VariantEx(record).ToString();
    return 0;
}
