#pragma once

// A device parameter's name: its id and the descriptor data that qualifies it (often empty),
// and a parameter value with its descriptor. Descriptor tables are kept sorted by id taken
// as unsigned (so the negative pseudo-ids come last), then by data.

#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/Utilities/Storage/Variant.h"

#include <cstdint>

namespace OV
{
template <class T> class IArray;

struct ParamDescriptor
{
    ParamDescriptor() = default;
    explicit ParamDescriptor(std::int32_t paramId) : id(paramId) {}

    // out becomes the list [int32 id, data].
    void ToVariant(Variant& out) const;

    std::int32_t id = -1;
    Variant data;
};

bool operator<(const ParamDescriptor& left, const ParamDescriptor& right);
bool operator==(const ParamDescriptor& left, const ParamDescriptor& right);

// The id as an unsigned decimal number.
StringT<WCHAR, char> ParamDescriptorToString(const ParamDescriptor& descriptor);

struct ParamValue : ParamDescriptor
{
    // out becomes the list [value, int32 id, descriptor data]: the value comes first.
    static void ToVariant(const ParamDescriptor& descriptor, const Variant& value, Variant& out);
    void ToListElement(Variant& out) const { ToVariant(*this, value, out); }

    Variant value;
};

namespace ArrayUtils
{
// The index of an element equal to key in an array sorted as operator< orders, or the one's
// complement of the index where key would be inserted (-1 for an empty array).
int BinarySearch(const ParamDescriptor& key, const IArray<ParamDescriptor>& sorted);
} // namespace ArrayUtils
} // namespace OV
