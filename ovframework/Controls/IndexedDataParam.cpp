/*
 * Builds the readable text of the indexed item parameters, the derived class appending its value
 * to the base's text, and creates the form with a value.
 */
#include "ovframework/Controls/IndexedDataParam.h"

namespace OV
{
StringT<WCHAR, char> LIndexedDataParam::ToString() const
{
    StringT<WCHAR, char> text =
        StringT<WCHAR, char>::Format(u"LIndexedDataParam: Index = %d, Data = ", m_Index);
    // Without data the text simply ends after "Data = ".
    if (m_Data)
    {
        text += m_Data->ToString();
    }
    return text;
}

StringT<WCHAR, char> LIndexedDataWithValueParam::ToString() const
{
    // %lf prints six decimals, so 0.5 appears as " Value = 0.500000".
    return LIndexedDataParam::ToString() + StringT<WCHAR, char>::Format(u" Value = %lf", m_Value);
}

RCPtr<LIndexedDataWithValueParam> CreateIndexedDataWithValueParam(const RCPtr<LRefCountedObject>& data,
                                                                  std::int32_t index, double value)
{
    return RCPtr<LIndexedDataWithValueParam>(new LIndexedDataWithValueParam(data, index, value));
}
} // namespace OV
