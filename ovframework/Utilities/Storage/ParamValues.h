#pragma once

// The value lists in which parameters cross to and from the device-control library. Each is
// a Variant list: descriptors as [int32 id, data], values as [value, int32 id, data], and
// ranges in the library's own shape, read through the generic list reader.

#include "ovframework/Utilities/Storage/ParamDescriptor.h"
#include "ovframework/Utilities/Storage/Variant.h"

namespace OV
{
struct ParamRange
{
    std::int32_t first = -1;
    std::int32_t count = 0;
};

class ParamRanges;

class ParamDescriptors : public Variant
{
public:
    ParamDescriptors() = default;
    // The descriptors of the one range.
    explicit ParamDescriptors(const ParamRange& range);

    // -4 when descriptors is null or count 0 (the list is left as it was); otherwise 0.
    int SetDescriptors(const ParamDescriptor* descriptors, unsigned count);
    // id and data are cleared first. -4 when this is no list or index is out of range, -7 when
    // record index is not a two-element list; otherwise 0.
    int GetDescriptor(int index, std::int32_t& id, Variant& data) const;
    // One [id, empty] record per id of every range, in order; no ranges give an empty list.
    // A range that does not decode, or has a negative count, adds nothing.
    int SetFromRanges(const ParamRanges& ranges);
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
    // One [value, id, data] record per element; -4 when values is null or count 0.
    int SetValues(const ParamValue* values, unsigned count);
};

class ParamRanges : public Variant
{
public:
    // -4 when ranges is null or count 0 (the list is left as it was); otherwise 0.
    int SetRanges(const ParamRange* ranges, unsigned count);
    // -4 (range becomes {-1, 0}) when this is no list or index is out of range; -7 when record
    // index is not a two-element list (range unchanged); otherwise 0.
    int GetRange(int index, ParamRange& range) const;
};
} // namespace OV
