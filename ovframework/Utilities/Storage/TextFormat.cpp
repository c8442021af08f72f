/*
 * Expands a printf-style format, 8-bit or UTF-16, into a string cut at a maximum length.
 * FormatText walks the format once, gathers each conversion's flags, width, precision and size in
 * a Spec, and takes the arguments in format order from its own copy of the list. Numbers go
 * through snprintf with a rebuilt 8-bit format, while characters and strings are converted to the
 * output's width and padded here. Output passes through one Writer, which drops what exceeds the
 * limit while parsing goes on to the end.
 */
#include "ovframework/Utilities/Storage/TextFormat.h"

#include "common/WinTypes.h"
#include "ovframework/Utilities/Storage/UTFConversion.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace OV
{
namespace
{
// ParseSize can't yet see the conversion, so it reports "h" as Short and "l" or "w" as Long32;
// FormatText turns these into Narrow and Wide once it finds c or s.
enum class Size
{
    Default,
    Char,
    Short,
    Long32,
    Long64,
    Pointer,
    Narrow, // "h" before c or s: 8-bit
    Wide,   // "l" or "w" before c or s: wide
};

// A width or precision of -1 means none was given, which differs from 0: "%.0s" prints no
// characters, "%s" the whole text.
struct Spec
{
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::Default;
    char conversion = 0;
};

template <class C> class Writer
{
public:
    Writer(std::basic_string<C>& out, std::size_t maxLength) : m_Out(out), m_Max(maxLength) {}

    void Put(C c)
    {
        // The limit counts units of C, not whole characters; further units are dropped without an
        // error.
        if (m_Out.size() < m_Max)
        {
            m_Out.push_back(c);
        }
    }

    void PutAscii(const char* text, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i)
        {
            // Going through unsigned char keeps a byte from 0x80 on from being sign-extended when
            // C is wider: 0xE9 becomes 0x00E9, not 0xFFE9.
            Put(static_cast<C>(static_cast<unsigned char>(text[i])));
        }
    }

    void Pad(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Put(static_cast<C>(' '));
        }
    }

private:
    std::basic_string<C>& m_Out;
    std::size_t m_Max;
};

template <class C> int ParseNumber(const C*& p)
{
    int value = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Stops the value at six digits (99999 * 10 + 9 = 999999) so it can't overflow, but the
        // loop still steps over the remaining digits so that they aren't taken for the conversion.
        if (value < 100000)
        {
            value = value * 10 + static_cast<int>(*p - '0');
        }
        ++p;
    }
    return value;
}

template <class C> bool StartsWith(const C* p, const char* text)
{
    for (; *text != 0; ++p, ++text)
    {
        // A format that ends early differs here at its NUL, so nothing behind the NUL is read.
        if (*p != static_cast<C>(*text))
        {
            return false;
        }
    }
    return true;
}

// Text of width T converted to width C (the lenient conversions; nothing for width equal).
std::u16string ToWide(const char* text, std::size_t length)
{
    // Enough for well-formed text: sequences of one to three bytes give one unit and four bytes
    // give two. The resize below cuts the string to what was written.
    std::u16string result(length, u'\0');
    const char* source = text;
    WCHAR* target = result.data();
    UTF8ToUTF16(&source, text + length, &target, result.data() + result.size(), LenientConversion);
    result.resize(static_cast<std::size_t>(target - result.data()));
    return result;
}

std::string ToNarrow(const WCHAR* text, std::size_t length)
{
    // One unit takes at most three bytes and a surrogate pair four, so four bytes per unit always
    // suffice.
    std::string result(length * 4, '\0');
    const WCHAR* source = text;
    char* target = result.data();
    UTF16ToUTF8(&source, text + length, &target, result.data() + result.size(), LenientConversion);
    result.resize(static_cast<std::size_t>(target - result.data()));
    return result;
}

template <class T> std::size_t BoundedLength(const T* text, int precision)
{
    std::size_t length = 0;
    // The precision is tested before the character is read, so "%.3s" works on an array of three
    // characters without a NUL. It counts units of the argument, before any conversion.
    while ((precision < 0 || length < static_cast<std::size_t>(precision)) && text[length] != 0)
    {
        ++length;
    }
    return length;
}

template <class C> void PutPadded(Writer<C>& out, const Spec& spec, const C* text, std::size_t length)
{
    bool left = spec.flags.find('-') != std::string::npos;
    // The width counts units of the output, after conversion: a wide U+00E9 becomes two bytes in
    // 8-bit output, so a width of 4 adds two spaces. Padding is always blanks, even with the '0'
    // flag.
    int padding = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
    if (!left)
    {
        out.Pad(padding);
    }
    for (std::size_t i = 0; i < length; ++i)
    {
        out.Put(text[i]);
    }
    if (left)
    {
        out.Pad(padding);
    }
}

template <class C, class T> void PutText(Writer<C>& out, const Spec& spec, const T* text)
{
    if (text == nullptr)
    {
        // The replacement text obeys width and precision like any other: "%.3s" prints "(nu".
        static const T kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        text = kNull;
    }
    std::size_t length = BoundedLength(text, spec.precision);
    if constexpr (sizeof(C) == sizeof(T))
    {
        PutPadded(out, spec, reinterpret_cast<const C*>(text), length);
    }
    else if constexpr (sizeof(C) == 2)
    {
        std::u16string wide = ToWide(text, length);
        PutPadded(out, spec, wide.data(), wide.size());
    }
    else
    {
        std::string narrow = ToNarrow(text, length);
        PutPadded(out, spec, narrow.data(), narrow.size());
    }
}

// One numeric conversion through the run-time library's formatter, sizes made explicit.
template <class C, class V>
void PutNumber(Writer<C>& out, const Spec& spec, const char* lengthModifier, V value)
{
    // '%', the flags, two numbers below 10^6, '.', a modifier and the conversion.
    char format[48];
    // A format may repeat flags without end, so at most eight are copied. Even with ten-digit
    // numbers from '*' the result fits: 1 + 8 + 10 + 11 + 3 characters and the NUL make 34.
    int used = std::snprintf(format, sizeof format, "%%%.8s", spec.flags.c_str());
    if (spec.width >= 0)
    {
        used += std::snprintf(format + used, sizeof format - static_cast<size_t>(used), "%d", spec.width);
    }
    if (spec.precision >= 0)
    {
        used += std::snprintf(format + used, sizeof format - static_cast<size_t>(used), ".%d", spec.precision);
    }
    std::snprintf(format + used, sizeof format - static_cast<size_t>(used), "%s%c", lengthModifier,
                  spec.conversion);
    char small[128];
    // snprintf returns the length the full text needs, even when it was cut. "%200d" gives 200, so
    // the number is formatted again into 201 bytes below.
    int length = std::snprintf(small, sizeof small, format, value);
    if (length < 0)
    {
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small)
    {
        out.PutAscii(small, static_cast<std::size_t>(length));
        return;
    }
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    std::snprintf(large.data(), large.size(), format, value);
    out.PutAscii(large.data(), static_cast<std::size_t>(length));
}

// The list is taken by reference so that the caller goes on behind the argument read here.
template <class C> void PutInteger(Writer<C>& out, const Spec& spec, va_list& args)
{
    bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
    std::uint64_t bits;
    switch (spec.size)
    {
    case Size::Long64:
    case Size::Pointer:
        bits = static_cast<std::uint64_t>(va_arg(args, long long));
        break;
    default: {
        // Variadic calls promote char and short to int, so an int is read and then narrowed: 0x1FF
        // prints as -1 with "%hhd" and as 255 with "%hhu".
        int value = va_arg(args, int);
        if (spec.size == Size::Char)
        {
            bits = isSigned ? static_cast<std::uint64_t>(static_cast<signed char>(value))
                            : static_cast<unsigned char>(value);
        }
        else if (spec.size == Size::Short)
        {
            bits = isSigned ? static_cast<std::uint64_t>(static_cast<short>(value))
                            : static_cast<unsigned short>(value);
        }
        else
        {
            // The value is widened according to its sign because it is printed with "ll": -1 stays
            // -1 for "%d", and "%x" gives ffffffff rather than sixteen digits.
            bits = isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                            : static_cast<unsigned>(value);
        }
        break;
    }
    }
    if (isSigned)
    {
        PutNumber(out, spec, "ll", static_cast<long long>(bits));
    }
    else
    {
        PutNumber(out, spec, "ll", static_cast<unsigned long long>(bits));
    }
}

template <class C> void PutCharacter(Writer<C>& out, const Spec& spec, va_list& args)
{
    int value = va_arg(args, int);
    // Without a size letter the argument has the output's own width; "h" selects 8-bit in a wide
    // format, "l" or "w" selects wide in an 8-bit one.
    bool wideArgument = sizeof(C) == 2 ? spec.size != Size::Narrow : spec.size == Size::Wide;
    if (wideArgument)
    {
        const WCHAR text[] = {static_cast<WCHAR>(value), 0};
        Spec whole = spec;
        // Precision doesn't apply to a character; left in, "%.0c" would print nothing. A zero
        // character becomes an empty text, so only its padding appears.
        whole.precision = -1;
        PutText(out, whole, value == 0 ? u"" : text);
    }
    else
    {
        const char text[] = {static_cast<char>(value), 0};
        Spec whole = spec;
        whole.precision = -1;
        PutText(out, whole, value == 0 ? "" : text);
    }
}

template <class C> void PutString(Writer<C>& out, const Spec& spec, va_list& args)
{
    bool wideArgument = sizeof(C) == 2 ? spec.size != Size::Narrow : spec.size == Size::Wide;
    if (wideArgument)
    {
        PutText(out, spec, va_arg(args, const WCHAR*));
    }
    else
    {
        PutText(out, spec, va_arg(args, const char*));
    }
}

template <class C> const C* ParseSize(const C* p, Spec& spec)
{
    // The longer prefixes must be tested before the single letters, or "%lld" would be read as
    // size "l" with a second 'l' as its conversion.
    if (StartsWith(p, "I64") || StartsWith(p, "ll"))
    {
        spec.size = Size::Long64;
        return p + (*p == 'I' ? 3 : 2);
    }
    if (StartsWith(p, "I32"))
    {
        spec.size = Size::Long32;
        return p + 3;
    }
    if (StartsWith(p, "hh"))
    {
        spec.size = Size::Char;
        return p + 2;
    }
    switch (*p)
    {
    case 'I':
    case 'z':
    case 't':
        spec.size = Size::Pointer;
        return p + 1;
    case 'j':
        spec.size = Size::Long64;
        return p + 1;
    case 'h':
        spec.size = Size::Short;
        return p + 1;
    case 'l':
    case 'w':
        // "l" means 32 bits, as long has on Windows, so PutInteger reads an int for it.
        spec.size = Size::Long32;
        return p + 1;
    case 'L':
        return p + 1;
    default:
        return p;
    }
}
} // namespace

template <class C> std::basic_string<C> FormatText(const C* format, va_list args, std::size_t maxLength)
{
    std::basic_string<C> result;
    if (format == nullptr)
    {
        return result;
    }
    Writer<C> out(result, maxLength);
    va_list list;
    // The helpers advance this copy through a reference, and the caller's list isn't read from.
    // Both ways out after this point must end it.
    va_copy(list, args);
    const C* p = format;
    while (*p != 0)
    {
        if (*p != '%')
        {
            out.Put(*p++);
            continue;
        }
        // Remembers the '%' so that an unknown conversion can be written out as it stood.
        const C* start = p++;
        if (*p == '%')
        {
            out.Put(*p++);
            continue;
        }
        Spec spec;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
        {
            spec.flags += static_cast<char>(*p++);
        }
        if (*p == '*')
        {
            spec.width = va_arg(list, int);
            // A negative width from an argument means left-aligned: -8 becomes the flag '-' and
            // width 8. INT32_MIN has no positive counterpart and would overflow when negated, so
            // it becomes 0.
            if (spec.width < 0)
            {
                spec.flags += '-';
                spec.width = spec.width == INT32_MIN ? 0 : -spec.width;
            }
            ++p;
        }
        else
        {
            spec.width = *p >= '0' && *p <= '9' ? ParseNumber(p) : -1;
        }
        if (*p == '.')
        {
            ++p;
            if (*p == '*')
            {
                // A negative value is kept, since BoundedLength and PutNumber both treat it as no
                // precision.
                spec.precision = va_arg(list, int);
                ++p;
            }
            else
            {
                // A dot without digits gives 0, so "%.f" prints no decimals.
                spec.precision = ParseNumber(p);
            }
        }
        p = ParseSize(p, spec);
        // Wider characters must not be cut to a byte here: U+0164 would turn into 'd' and consume
        // an argument.
        spec.conversion = *p < 0x80 ? static_cast<char>(*p) : 0;
        if (spec.size == Size::Short && (spec.conversion == 'c' || spec.conversion == 's'))
        {
            spec.size = Size::Narrow;
        }
        else if (spec.size == Size::Long32 && (spec.conversion == 'c' || spec.conversion == 's'))
        {
            spec.size = Size::Wide;
        }
        switch (spec.conversion)
        {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            PutInteger(out, spec, list);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            PutNumber(out, spec, "", va_arg(list, double));
            break;
        case 'c':
        case 'C':
            // Capital C and S take text of the width opposite to the format's, overriding any size
            // letter.
            if (spec.conversion == 'C')
            {
                spec.size = sizeof(C) == 2 ? Size::Narrow : Size::Wide;
            }
            PutCharacter(out, spec, list);
            break;
        case 's':
        case 'S':
            if (spec.conversion == 'S')
            {
                spec.size = sizeof(C) == 2 ? Size::Narrow : Size::Wide;
            }
            PutString(out, spec, list);
            break;
        case 'p': {
            // A fresh Spec ignores the flags and width in the format: with 8-byte pointers, 0x1234
            // always prints as 0000000000001234.
            Spec pointer;
            pointer.flags = "0";
            pointer.width = 2 * static_cast<int>(sizeof(void*));
            pointer.conversion = 'X';
            PutNumber(out, pointer, "ll",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(list, void*))));
            break;
        }
        // The argument is still consumed, so the conversions after it get their own.
        case 'n':
            // Writing through a caller's pointer from a format is never wanted.
            va_arg(list, void*);
            break;
        default:
            // Not a conversion: the text stands as written.
            for (const C* q = start; q < p; ++q)
            {
                out.Put(*q);
            }
            // The format ended inside a conversion, as in "100%". Returning here keeps the step
            // below from moving past the NUL.
            if (*p == 0)
            {
                va_end(list);
                return result;
            }
            out.Put(*p);
            break;
        }
        ++p;
    }
    va_end(list);
    return result;
}

// The template's body is visible only in this source, so each character type callers use needs its
// instantiation here.
template std::basic_string<char> FormatText<char>(const char*, va_list, std::size_t);
template std::basic_string<WCHAR> FormatText<WCHAR>(const WCHAR*, va_list, std::size_t);
} // namespace OV
