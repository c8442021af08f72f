#pragma once

// The value lists in which parameters cross to and from the device-control library. Each is
// a Variant list: descriptors as [int32 id, data], values as [value, int32 id, data], and
// ranges in the library's own shape, read through the generic list reader.

#include "ovframework/Utilities/Storage/ParamDescriptor.h"
#include "ovframework/Utilities/Storage/Variant.h"

namespace OV
{
class ParamDescriptors : public Variant
{
public:
    // -4 when descriptors is null or count 0 (the list is left as it was); otherwise 0.
    int SetDescriptors(const ParamDescriptor* descriptors, unsigned count);
};

class ParamValues : public Variant
{
public:
    ParamValues();

    // This becomes a one-element list holding [value, id, descriptor data].
    int SetValue(const ParamDescriptor& descriptor, const Variant& value);
    // value is cleared and id set to -1 first. -4 when this is no list or index is out of
    // range, -7 when record index is not a three-element list; otherwise 0.
    int GetParamValue(int index, Variant& value, int& id, Variant& data) const;
};

class ParamRanges : public Variant
{
};
} // namespace OV
