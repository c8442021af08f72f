#pragma once

// Class names in the form the framework's texts use ("class OV::LHolder<double>",
// "class OV::LEvent *"), made from the compiler's run-time type information.

#include <string>
#include <type_traits>
#include <typeinfo>

namespace OV
{
// A type's name as run-time type information writes it: user-defined types begin with
// "class ", template arguments are written in full and joined by "," with no blank, a
// pointer ends in " *" and char16_t (the framework's wide character) reads "wchar_t".
std::string TypeNameOf(const std::type_info& type);

// Rewrites a demangled C++ type name into that form; exposed for the exception texts.
std::string FormatDemangledTypeName(const std::string& demangled);

template <class T> std::string TypeName()
{
    if constexpr (std::is_enum_v<T>)
    {
        // Enumerations are the one kind run-time type information names differently.
        std::string name = TypeNameOf(typeid(T));
        return name.starts_with("class ") ? "enum " + name.substr(6) : name;
    }
    else
    {
        return TypeNameOf(typeid(T));
    }
}
} // namespace OV
