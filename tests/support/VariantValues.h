#pragma once

// Variants of one type, built in one expression for tables of expected values.

#include "ovframework/Utilities/Storage/Variant.h"

#include <cstdint>
#include <vector>

namespace sim
{

inline OV::Variant Int(int value)
{
    OV::Variant v;
    v.SetInt32(value);
    return v;
}
inline OV::Variant Int64(std::int64_t value)
{
    OV::Variant v;
    v.SetInt64(value);
    return v;
}
inline OV::Variant Double(double value)
{
    OV::Variant v;
    v.SetDouble(value);
    return v;
}
inline OV::Variant Bool(bool value)
{
    OV::Variant v;
    v.SetBool(value);
    return v;
}
inline OV::Variant List(std::vector<OV::Variant> items)
{
    OV::Variant v;
    v.SetList(items.data(), static_cast<unsigned>(items.size()));
    return v;
}

} // namespace sim
