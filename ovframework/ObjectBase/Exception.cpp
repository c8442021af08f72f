/*
 * Builds the exception texts and reads them back from a caught ExceptionBase.
 */
#include "ovframework/ObjectBase/Exception.h"

#include <exception>

namespace OV
{
const char* ExceptionBase::What() const
{
    // A sideways cast: ExceptionBase and the standard class are separate bases of the same
    // Exception object, so the run-time type is needed to get across.
    const auto* standard = dynamic_cast<const std::exception*>(this);
    return standard != nullptr ? standard->what() : "";
}

std::string MakeExceptionText(std::string_view kind, std::string_view detail, std::string_view function,
                              std::string_view source, int line)
{
    std::string text;
    // The separators take at most 17 characters, which leaves 15 for the line number.
    text.reserve(kind.size() + detail.size() + function.size() + source.size() + 32);
    text += kind;
    text += " : ";
    if (!detail.empty())
    {
        text += detail;
        text += " : ";
    }
    text += function;
    text += " : ";
    text += source;
    text += " : Line ";
    text += std::to_string(line);
    return text;
}

void ThrowNullPointer(std::string_view what, std::string_view function, std::string_view source, int line)
{
    std::string detail = "Null Pointer : ";
    detail += what;
    ThrowException<std::runtime_error>(detail, function, source, line);
}
} // namespace OV
