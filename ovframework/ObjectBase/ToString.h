#pragma once

// The framework's free text template: a value's own ToString, and for a reference its
// target's text (empty for an empty reference).

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <type_traits>

namespace OV
{
template <class T> struct IsCountedReference : std::false_type
{
};
template <class T, class TPtr> struct IsCountedReference<ConstRCPtr<T, TPtr>> : std::true_type
{
};
template <class T, class TPtr> struct IsCountedReference<RCPtr<T, TPtr>> : std::true_type
{
};

template <class T> StringT<WCHAR, char> ToString(const T& value)
{
    if constexpr (IsCountedReference<T>::value)
    {
        return value.IsEmpty() ? StringT<WCHAR, char>() : value->ToString();
    }
    else
    {
        return value.ToString();
    }
}
} // namespace OV
