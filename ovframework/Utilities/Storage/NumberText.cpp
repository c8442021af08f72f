/*
 * Turns numbers into wide text and parses numbers from narrow text. The integer formatters print a
 * plain number and let WithDecimals place the point; both integer parsers share ParseInteger and
 * differ only in their limits. Null text parses as 0, and whatever follows the number is ignored.
 */
#include "ovframework/Utilities/Storage/NumberText.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace OV
{
namespace
{
// Text "12345" with decimals 2 becomes "123.45"; "7" is first padded to "07" and becomes ".07".
// The padding keeps the insert position from going negative.
StringT<WCHAR, char> WithDecimals(StringT<WCHAR, char> text, int decimals)
{
    if (decimals <= 0)
    {
        return text;
    }
    // Every character counts towards the padding, a minus sign included.
    while (text.GetLength() < decimals)
    {
        text.Insert(0, u"0");
    }
    text.Insert(text.GetLength() - decimals, u".");
    return text;
}

const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
    {
        ++text;
    }
    return text;
}

// Digits after an optional sign, saturating at the limits of the result.
std::int64_t ParseInteger(const char* text, std::int64_t lowest, std::int64_t highest)
{
    if (text == nullptr)
    {
        return 0;
    }
    text = SkipBlanks(text);
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
    {
        ++text;
    }
    // Accumulated as a negative number, which reaches the lowest limit exactly.
    std::int64_t value = 0;
    bool saturated = false;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        int digit = *text - '0';
        // Tested before the multiplication, which must not overflow. With digit 9 the bound is
        // -922337203685477579, so a value of -922337203685477580 stops here, while digit 8 still
        // fits.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
        {
            saturated = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative)
    {
        return saturated || value < lowest ? lowest : value;
    }
    // Checked before negating: for 32 bits, "2147483648" is held as -2147483648, lies below
    // -2147483647 and answers 2147483647. The lowest 64-bit value, which has no positive
    // counterpart, ends here too.
    if (saturated || value < -highest)
    {
        return highest;
    }
    return -value;
}
} // namespace

StringT<WCHAR, char> IntToString(int value, int decimals)
{
    return WithDecimals(StringT<WCHAR, char>::Format(u"%d", value), decimals);
}

StringT<WCHAR, char> UIntToString(unsigned value, int decimals)
{
    return WithDecimals(StringT<WCHAR, char>::Format(u"%u", value), decimals);
}

StringT<WCHAR, char> DoubleToString(double value, int decimals)
{
    if (decimals < 0)
    {
        return StringT<WCHAR, char>::Format(u"%lf", value);
    }
    // The doubled percent sign prints as one, so decimals 2 builds "%.2lf".
    StringT<WCHAR, char> format = StringT<WCHAR, char>::Format(u"%%.%dlf", decimals);
    return StringT<WCHAR, char>::Format(format.GetString(), value);
}

std::int32_t TextToInt32(const char* text)
{
    return static_cast<std::int32_t>(ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

std::int64_t TextToInt64(const char* text)
{
    return ParseInteger(text, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
}

double TextToDouble(const char* text)
{
    if (text == nullptr)
    {
        return 0;
    }
    text = SkipBlanks(text);
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
    {
        ++text;
    }
    // from_chars accepts a minus sign itself, so "--5" would otherwise parse as 5.
    if (*text == '-')
    {
        return 0;
    }
    // Independent of the process locale: the decimal point is always ".".
    double value = 0;
    // from_chars leaves value untouched on a range error; strtod then supplies a huge or a
    // near-zero result.
    if (std::from_chars(text, text + std::strlen(text), value).ec == std::errc::result_out_of_range)
    {
        value = std::strtod(text, nullptr);
    }
    return negative ? -value : value;
}
} // namespace OV
