/*
 * Spells a result code's bits in hexadecimal for exception texts: -1 reads FFFFFFFF.
 */
#include "ovframework/ObjectBase/FailedResultException.h"

#include <cstdio>

namespace OV
{
std::string FormatResultCode(OVRESULT result)
{
    char digits[65];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned int>(result));
    return std::string("OVRESULT = ") + digits;
}
} // namespace OV
