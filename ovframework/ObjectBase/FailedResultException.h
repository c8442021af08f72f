#pragma once

// A failed result code that must not pass, thrown as Exception<FailedResultException>; its
// detail is FormatResultCode of the code.

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/include/OVResult.h"

#include <exception>
#include <string>
#include <string_view>

namespace OV
{
class FailedResultException : public std::exception
{
public:
    explicit FailedResultException(const char* message) : m_Message(message) {}
    explicit FailedResultException(const std::string& message) : m_Message(message) {}
    FailedResultException(const FailedResultException&) = default;

    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

// "OVRESULT = " and the code in upper-case hexadecimal without leading zeros.
std::string FormatResultCode(OVRESULT result);

// Throws "Failed Result : OVRESULT = ... : function : source : Line n" for a negative result.
inline void CheckResult(OVRESULT result, std::string_view function, std::string_view source, int line)
{
    if (result < 0)
    {
        ThrowException<FailedResultException>(FormatResultCode(result), function, source, line);
    }
}
} // namespace OV
