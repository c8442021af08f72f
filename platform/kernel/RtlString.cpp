// Counted strings and the bounded string routines. Formats follow the kernel's conventions: in a
// 16-bit format %s is 16-bit text and %S 8-bit (the reverse in an 8-bit format); %ws/%ls are
// always 16-bit, %hs 8-bit; 'l' is 32-bit (LONG), 'll' and 'I64' 64-bit, 'I' and 'z' pointer-size.

#include "kernel/ntddk.h"

#include <cstdarg>
#include <cstring>

namespace
{

// Largest capacity or length limit accepted, in characters. A negative size turned unsigned lands
// far above it and is refused instead of being taken for a huge buffer.
constexpr SIZE_T kMaxChars = 2147483647;

// Counts characters up to the terminator. The text must not be null; RtlInitUnicodeString tests
// that before calling.
template <class C> SIZE_T Length(const C* text)
{
    SIZE_T n = 0;
    while (text[n] != 0)
    {
        ++n;
    }
    return n;
}

// Appends into a bounded buffer, remembering whether anything was cut.
template <class C> class Writer
{
public:
    // Capacity counts characters including the terminator and must be at least 1, because Finish
    // writes even when nothing was put. The callers check this first. Writing starts at used,
    // which Cat sets to the end of the existing text.
    Writer(C* destination, SIZE_T capacity, SIZE_T used = 0)
        : m_Destination(destination), m_Capacity(capacity), m_Used(used)
    {
    }
    void Put(C c)
    {
        // One place stays free for the terminator. With capacity 4, "abcd" stores "abc" and the
        // fourth Put just sets m_Truncated.
        if (m_Used + 1 < m_Capacity)
        {
            m_Destination[m_Used++] = c;
        }
        else
        {
            m_Truncated = true;
        }
    }
    void Repeat(C c, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Put(c);
        }
    }
    // Must come last, as nothing before it writes the terminator. Cut text is kept and terminated,
    // and the status tells the caller about the cut.
    NTSTATUS Finish()
    {
        m_Destination[m_Used] = 0;
        return m_Truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }

private:
    C* m_Destination;
    SIZE_T m_Capacity;
    SIZE_T m_Used;
    bool m_Truncated = false;
};

// Flags, width and precision of one conversion. A precision of -1 means none was given, which
// differs from 0: zero cuts text to nothing and prints no digit for the number 0.
struct Spec
{
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;
};

// Writes text of either character size into either kind of buffer, cut to the precision and padded
// to the width. "%5.2s" of "abc" has length 2 and pad 3, so it gives three spaces and "ab".
template <class C, class T> void PutText(Writer<C>& out, const T* text, const Spec& spec)
{
    if (text == nullptr)
    {
        // The same spec applies to the replacement text, so "%.3s" of a null pointer gives "(nu".
        static const char kNull[] = "(null)";
        PutText(out, kNull, spec);
        return;
    }
    int length = 0;
    while (text[length] != 0 && (spec.precision < 0 || length < spec.precision))
    {
        ++length;
    }
    int pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left)
    {
        out.Repeat(static_cast<C>(' '), pad);
    }
    for (int i = 0; i < length; ++i)
    {
        // Going through the unsigned type stops sign extension: the char 0xE9 becomes 0x00E9 in a
        // 16-bit string, not 0xFFE9. In an 8-bit string a 16-bit character keeps just its low
        // byte.
        out.Put(static_cast<C>(static_cast<std::make_unsigned_t<T>>(text[i])));
    }
    if (spec.left)
    {
        out.Repeat(static_cast<C>(' '), pad);
    }
}

// Collects the digits first, so the full length is known before anything is written. Output order
// is spaces, sign, prefix, zeros, digits, trailing spaces. "%06d" of -42 has a body of 3 and a pad
// of 3 and gives "-00042", with the sign ahead of the zeros.
template <class C>
void PutNumber(Writer<C>& out, ULONGLONG magnitude, bool negative, unsigned base, bool upper,
               const Spec& spec)
{
    // The longest case is a 64-bit value in octal, 22 digits. They are stored lowest first and
    // written out backwards.
    char digits[32];
    int count = 0;
    const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Testing at the end makes 0 yield one digit.
    do
    {
        digits[count++] = table[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    if (spec.precision == 0 && count == 1 && digits[0] == '0')
    {
        count = 0;
    }
    // Precision is a minimum digit count: "%8.5d" of 42 gets 3 zeros, a body of 5 and 3 spaces in
    // front.
    int precisionZeros = spec.precision > count ? spec.precision - count : 0;
    char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    const char* prefix = spec.alternate && base == 16 ? (upper ? "0X" : "0x") : "";
    int prefixLength = static_cast<int>(std::strlen(prefix));
    int body = count + precisionZeros + (sign != 0 ? 1 : 0) + prefixLength;
    int pad = spec.width > body ? spec.width - body : 0;
    // Left alignment or an explicit precision switches zero padding off, and the pad is then made
    // of spaces.
    bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    if (!spec.left && !zeroPad)
    {
        out.Repeat(static_cast<C>(' '), pad);
    }
    if (sign != 0)
    {
        out.Put(static_cast<C>(sign));
    }
    for (int i = 0; i < prefixLength; ++i)
    {
        out.Put(static_cast<C>(prefix[i]));
    }
    if (zeroPad)
    {
        out.Repeat(static_cast<C>('0'), pad);
    }
    out.Repeat(static_cast<C>('0'), precisionZeros);
    while (count > 0)
    {
        out.Put(static_cast<C>(digits[--count]));
    }
    if (spec.left)
    {
        out.Repeat(static_cast<C>(' '), pad);
    }
}

// Walks the format once, copying plain characters and turning each % sequence into a Spec, a size
// and a conversion that together pick the va_arg type. Arguments are taken in order, so a caller
// passing another type than the format names upsets the ones after it too. Parsing goes on after
// the buffer is full; the Writer drops the excess.
template <class C> NTSTATUS Format(C* destination, SIZE_T capacity, const C* format, va_list args)
{
    if (destination == nullptr || capacity == 0 || capacity > kMaxChars)
    {
        return STATUS_INVALID_PARAMETER;
    }
    Writer<C> out(destination, capacity);
    constexpr bool kWide = sizeof(C) == sizeof(WCHAR);
    for (const C* p = format; *p != 0; ++p)
    {
        if (*p != '%')
        {
            out.Put(*p);
            continue;
        }
        ++p;
        Spec spec;
        // Flags may come in any order and repeat. A leading 0 is taken here, so in "%08x" the zero
        // becomes the flag and 8 the width.
        for (;; ++p)
        {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zero = true;
            else if (*p == '+')
                spec.plus = true;
            else if (*p == ' ')
                spec.space = true;
            else if (*p == '#')
                spec.alternate = true;
            else
                break;
        }
        if (*p == '*')
        {
            spec.width = va_arg(args, int);
            // A negative width argument means left alignment: -6 acts like "%-6d".
            if (spec.width < 0)
            {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++p;
        }
        while (*p >= '0' && *p <= '9')
        {
            spec.width = spec.width * 10 + (*p++ - '0');
        }
        if (*p == '.')
        {
            ++p;
            spec.precision = 0;
            if (*p == '*')
            {
                // A negative value counts as no precision, since PutText and PutNumber test for
                // below 0.
                spec.precision = va_arg(args, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9')
            {
                spec.precision = spec.precision * 10 + (*p++ - '0');
            }
        }
        enum class Size
        {
            Default,
            Short,
            Long,
            LongLong,
            Pointer,
        } size = Size::Default;
        bool wideText = false;
        bool narrowText = false;
        if (*p == 'h')
        {
            // For numbers h means 16 bits, for text 8-bit characters, so both are recorded and the
            // conversion uses the one it needs.
            size = Size::Short;
            narrowText = true;
            ++p;
        }
        else if (*p == 'l' && p[1] == 'l')
        {
            // Tested before the single l, which would otherwise match and leave the second l as
            // the conversion.
            size = Size::LongLong;
            p += 2;
        }
        else if (*p == 'l' || *p == 'w')
        {
            size = Size::Long;
            wideText = true;
            ++p;
        }
        else if (*p == 'I' && p[1] == '6' && p[2] == '4')
        {
            size = Size::LongLong;
            p += 3;
        }
        else if (*p == 'I' && p[1] == '3' && p[2] == '2')
        {
            size = Size::Long;
            p += 3;
        }
        else if (*p == 'I' || *p == 'z')
        {
            size = Size::Pointer;
            ++p;
        }
        C conversion = *p;
        // The format ended inside a % sequence. Leaving the loop here keeps its ++p from stepping
        // past the terminator.
        if (conversion == 0)
        {
            break;
        }
        switch (conversion)
        {
        case 'd':
        case 'i': {
            // A short is promoted to int when passed, so it is read as int and narrowed
            // afterwards: "%hd" of 0xFFFF gives -1. LONG has 32 bits, so Long shares the int read
            // with Default.
            LONGLONG value = size == Size::LongLong  ? va_arg(args, long long)
                             : size == Size::Pointer ? static_cast<LONGLONG>(va_arg(args, LONG_PTR))
                                                     : va_arg(args, int);
            if (size == Size::Short)
            {
                value = static_cast<SHORT>(value);
            }
            // Negating in unsigned arithmetic also covers the lowest LONGLONG, whose magnitude
            // does not fit the signed type.
            ULONGLONG magnitude =
                value < 0 ? 0 - static_cast<ULONGLONG>(value) : static_cast<ULONGLONG>(value);
            PutNumber(out, magnitude, value < 0, 10, false, spec);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            ULONGLONG value = size == Size::LongLong  ? va_arg(args, unsigned long long)
                              : size == Size::Pointer ? static_cast<ULONGLONG>(va_arg(args, ULONG_PTR))
                                                      : va_arg(args, unsigned int);
            if (size == Size::Short)
            {
                value = static_cast<USHORT>(value);
            }
            unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            PutNumber(out, value, false, base, conversion == 'X', spec);
            break;
        }
        case 'p': {
            Spec pointer = spec;
            pointer.zero = true;
            // Replaces any width in the format with the full pointer size: with 8-byte pointers
            // 0x1234 gives 0000000000001234.
            pointer.width = 2 * static_cast<int>(sizeof(void*));
            PutNumber(out, reinterpret_cast<ULONG_PTR>(va_arg(args, void*)), false, 16, true, pointer);
            break;
        }
        case 'c':
        case 'C': {
            // Made into a one-character string so that PutText can apply the width.
            C text[2] = {static_cast<C>(va_arg(args, int)), 0};
            PutText(out, text, spec);
            break;
        }
        case 's':
        case 'S': {
            // A prefix decides first. Without one, 's' takes the format's own character size and
            // 'S' the other: in an 8-bit format kWide is false, so 's' compares true with false
            // and reads 8-bit text.
            bool wide = wideText || (!narrowText && ((conversion == 's') == kWide));
            if (wide)
            {
                PutText(out, va_arg(args, const WCHAR*), spec);
            }
            else
            {
                PutText(out, va_arg(args, const char*), spec);
            }
            break;
        }
        case '%':
            out.Put(static_cast<C>('%'));
            break;
        default:
            // An unknown conversion is echoed and takes no argument, so the following conversions
            // still read their own.
            out.Put(static_cast<C>('%'));
            out.Put(conversion);
            break;
        }
    }
    return out.Finish();
}

// Copies as much as fits. A null source counts as an empty string, while a bad destination or
// capacity is refused before anything is written.
template <class C> NTSTATUS Copy(C* destination, SIZE_T capacity, const C* source)
{
    if (destination == nullptr || capacity == 0 || capacity > kMaxChars)
    {
        return STATUS_INVALID_PARAMETER;
    }
    Writer<C> out(destination, capacity);
    for (const C* p = source; p != nullptr && *p != 0; ++p)
    {
        out.Put(*p);
    }
    return out.Finish();
}

// Appends at the terminator already in the buffer. With "ab" in a capacity of 5, adding "cde"
// leaves "abcd" and returns STATUS_BUFFER_OVERFLOW.
template <class C> NTSTATUS Cat(C* destination, SIZE_T capacity, const C* source)
{
    if (destination == nullptr || capacity == 0 || capacity > kMaxChars)
    {
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T used = 0;
    while (used < capacity && destination[used] != 0)
    {
        ++used;
    }
    // No terminator within the capacity, so there is no known end to append to and the buffer is
    // left as it was.
    if (used == capacity)
    {
        return STATUS_INVALID_PARAMETER;
    }
    Writer<C> out(destination, capacity, used);
    for (const C* p = source; p != nullptr && *p != 0; ++p)
    {
        out.Put(*p);
    }
    return out.Finish();
}

// The terminator has to lie within maxChars: "abc" passes with 4 and fails with 3. A missing
// terminator sets the length to 0, but a null text or oversized limit returns before length is
// touched.
template <class C> NTSTATUS BoundedLength(const C* text, SIZE_T maxChars, SIZE_T* length)
{
    if (text == nullptr || maxChars > kMaxChars)
    {
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T n = 0;
    while (n < maxChars && text[n] != 0)
    {
        ++n;
    }
    if (n == maxChars)
    {
        if (length != nullptr)
        {
            *length = 0;
        }
        return STATUS_INVALID_PARAMETER;
    }
    if (length != nullptr)
    {
        *length = n;
    }
    return STATUS_SUCCESS;
}

// Folds just a to z; other letters, accented ones included, must match exactly.
WCHAR Upper(WCHAR c)
{
    return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c;
}

} // namespace

extern "C"
{

    // Points Buffer at the source without copying, so the source must outlive the string. A null
    // source gives a null Buffer and zero lengths.
    void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
    {
        destination->Buffer = const_cast<PWSTR>(source);
        SIZE_T bytes = source != nullptr ? Length(source) * sizeof(WCHAR) : 0;
        // Both lengths are 16-bit byte counts. Capping at 0xFFFC keeps Length even and lets
        // MaximumLength, 2 more, still fit as 0xFFFE.
        if (bytes > 0xFFFC)
        {
            bytes = 0xFFFC;
        }
        destination->Length = static_cast<USHORT>(bytes);
        destination->MaximumLength = static_cast<USHORT>(source != nullptr ? bytes + sizeof(WCHAR) : 0);
    }

    void RtlInitAnsiString(PANSI_STRING destination, PCSTR source)
    {
        destination->Buffer = const_cast<PCHAR>(source);
        SIZE_T bytes = source != nullptr ? std::strlen(source) : 0;
        // The terminator takes one byte here, so the cap may be higher: 0xFFFE plus 1 is 0xFFFF.
        if (bytes > 0xFFFE)
        {
            bytes = 0xFFFE;
        }
        destination->Length = static_cast<USHORT>(bytes);
        destination->MaximumLength = static_cast<USHORT>(source != nullptr ? bytes + 1 : 0);
    }

    // Works on the counted lengths and needs no terminator. Unequal lengths end it at once, so one
    // index is in range for both buffers.
    BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInsensitive)
    {
        if (string1->Length != string2->Length)
        {
            return FALSE;
        }
        for (USHORT i = 0; i < string1->Length / sizeof(WCHAR); ++i)
        {
            WCHAR a = string1->Buffer[i];
            WCHAR b = string2->Buffer[i];
            if (caseInsensitive ? Upper(a) != Upper(b) : a != b)
            {
                return FALSE;
            }
        }
        return TRUE;
    }

    NTSTATUS RtlStringCchCopyW(PWSTR destination, SIZE_T cchDestination, PCWSTR source)
    {
        return Copy(destination, cchDestination, source);
    }

    NTSTATUS RtlStringCbCopyW(PWSTR destination, SIZE_T cbDestination, PCWSTR source)
    {
        // Bytes become whole characters and an odd byte is dropped: 7 bytes hold 3 characters. A
        // size of 1 becomes 0, which Copy refuses.
        return Copy(destination, cbDestination / sizeof(WCHAR), source);
    }

    NTSTATUS RtlStringCchCatW(PWSTR destination, SIZE_T cchDestination, PCWSTR source)
    {
        return Cat(destination, cchDestination, source);
    }

    NTSTATUS RtlStringCbCatW(PWSTR destination, SIZE_T cbDestination, PCWSTR source)
    {
        return Cat(destination, cbDestination / sizeof(WCHAR), source);
    }

    NTSTATUS RtlStringCchLengthW(PCWSTR string, SIZE_T cchMax, SIZE_T* cchLength)
    {
        return BoundedLength(string, cchMax, cchLength);
    }

    // Measures in characters and reports bytes, without the terminator: "abc" gives 6. Since chars
    // starts at 0, every failure reports 0.
    NTSTATUS RtlStringCbLengthW(PCWSTR string, SIZE_T cbMax, SIZE_T* cbLength)
    {
        SIZE_T chars = 0;
        NTSTATUS status = BoundedLength(string, cbMax / sizeof(WCHAR), &chars);
        if (cbLength != nullptr)
        {
            *cbLength = chars * sizeof(WCHAR);
        }
        return status;
    }

    NTSTATUS RtlStringCchPrintfW(PWSTR destination, SIZE_T cchDestination, PCWSTR format, ...)
    {
        va_list args;
        va_start(args, format);
        NTSTATUS status = Format(destination, cchDestination, format, args);
        va_end(args);
        return status;
    }

    // Same as the Cch form once the byte size is divided down to characters; the size includes the
    // terminator.
    NTSTATUS RtlStringCbPrintfW(PWSTR destination, SIZE_T cbDestination, PCWSTR format, ...)
    {
        va_list args;
        va_start(args, format);
        NTSTATUS status = Format(destination, cbDestination / sizeof(WCHAR), format, args);
        va_end(args);
        return status;
    }

    NTSTATUS RtlStringCchCopyA(PSTR destination, SIZE_T cchDestination, PCSTR source)
    {
        return Copy(destination, cchDestination, source);
    }

    // A char is one byte, so the byte count serves as the capacity undivided.
    NTSTATUS RtlStringCbCopyA(PSTR destination, SIZE_T cbDestination, PCSTR source)
    {
        return Copy(destination, cbDestination, source);
    }

    NTSTATUS RtlStringCbPrintfA(PSTR destination, SIZE_T cbDestination, PCSTR format, ...)
    {
        va_list args;
        va_start(args, format);
        NTSTATUS status = Format(destination, cbDestination, format, args);
        va_end(args);
        return status;
    }
}
