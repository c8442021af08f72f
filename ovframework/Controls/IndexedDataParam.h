#pragma once

// Notification parameters naming an item by index, with an optional data object and, in the
// derived form, a value: the check-box notifications of the checked lists.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <cstdint>

namespace OV
{
class LIndexedDataParam : public virtual LRefCountedObject
{
public:
    LIndexedDataParam(const RCPtr<LRefCountedObject>& data, std::int32_t index) : m_Data(data), m_Index(index)
    {
    }

    // "LIndexedDataParam: Index = %d, Data = " and the data's text.
    StringT<WCHAR, char> ToString() const override;

    const RCPtr<LRefCountedObject>& GetData() const { return m_Data; }
    std::int32_t GetIndex() const { return m_Index; }

private:
    RCPtr<LRefCountedObject> m_Data;
    std::int32_t m_Index;
};

class LIndexedDataWithValueParam : public LIndexedDataParam
{
public:
    LIndexedDataWithValueParam(const RCPtr<LRefCountedObject>& data, std::int32_t index, double value)
        : LIndexedDataParam(data, index), m_Value(value)
    {
    }

    // The base's text, " Value = " and the value.
    StringT<WCHAR, char> ToString() const override;

    double GetValue() const { return m_Value; }

private:
    double m_Value;
};

RCPtr<LIndexedDataWithValueParam> CreateIndexedDataWithValueParam(const RCPtr<LRefCountedObject>& data,
                                                                  std::int32_t index, double value);
} // namespace OV
