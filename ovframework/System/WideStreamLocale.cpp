/*
 * Builds the locale through which char16_t streams classify characters, change case, convert to
 * and from char, and print numbers. The range versions of case change, widening and narrowing go
 * through the single-character ones, so the two cannot disagree. A number goes from its do_put
 * overload to Format, which makes narrow text, and then to Emit, which does the writing and
 * handles the width.
 */
#include "ovframework/System/WideStreamLocale.h"

#include <ios>
#include <iterator>
#include <sstream>
#include <string>

// The library declares the char16_t classification facet without defining its members; these
// definitions fill that gap for the 7-bit range and leave other characters alone.
namespace std
{
template <> ctype<char16_t>::~ctype() = default;

template <> bool ctype<char16_t>::do_is(mask m, char16_t c) const
{
    // The range test must come first: the cast alone would turn 0x0141 into 0x41 and report it as
    // the letter A.
    return c < 0x80 && use_facet<ctype<char>>(locale::classic()).is(m, static_cast<char>(c));
}

// Writes one mask for each character, so vec needs room for high - low entries; a character from
// 0x80 up gets an empty mask.
template <> const char16_t* ctype<char16_t>::do_is(const char16_t* low, const char16_t* high, mask* vec) const
{
    const ctype<char>& narrow = use_facet<ctype<char>>(locale::classic());
    for (; low < high; ++low, ++vec)
    {
        *vec = *low < 0x80 ? narrow.table()[static_cast<unsigned char>(*low)] : mask();
    }
    return high;
}

template <> const char16_t* ctype<char16_t>::do_scan_is(mask m, const char16_t* low, const char16_t* high) const
{
    while (low < high && !do_is(m, *low))
    {
        ++low;
    }
    return low;
}

template <>
const char16_t* ctype<char16_t>::do_scan_not(mask m, const char16_t* low, const char16_t* high) const
{
    while (low < high && do_is(m, *low))
    {
        ++low;
    }
    return low;
}

template <> char16_t ctype<char16_t>::do_toupper(char16_t c) const
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

template <> const char16_t* ctype<char16_t>::do_toupper(char16_t* low, const char16_t* high) const
{
    for (; low < high; ++low)
    {
        *low = do_toupper(*low);
    }
    return high;
}

template <> char16_t ctype<char16_t>::do_tolower(char16_t c) const
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

template <> const char16_t* ctype<char16_t>::do_tolower(char16_t* low, const char16_t* high) const
{
    for (; low < high; ++low)
    {
        *low = do_tolower(*low);
    }
    return high;
}

template <> char16_t ctype<char16_t>::do_widen(char c) const
{
    // The step through unsigned char stops sign extension: where char is signed, byte 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    return static_cast<char16_t>(static_cast<unsigned char>(c));
}

template <> const char* ctype<char16_t>::do_widen(const char* low, const char* high, char16_t* to) const
{
    while (low < high)
    {
        *to++ = do_widen(*low++);
    }
    return high;
}

template <> char ctype<char16_t>::do_narrow(char16_t c, char fallback) const
{
    // Widened bytes from 0x80 up do not come back: 0xE9 widens to 0x00E9, which narrows to the
    // fallback.
    return c < 0x80 ? static_cast<char>(c) : fallback;
}

template <>
const char16_t* ctype<char16_t>::do_narrow(const char16_t* low, const char16_t* high, char fallback,
                                           char* to) const
{
    while (low < high)
    {
        *to++ = do_narrow(*low++, fallback);
    }
    return high;
}
} // namespace std

namespace OV
{
namespace
{
// Formats each number with the classic 8-bit facets under the stream's flags and precision,
// then widens it and pads it to the stream's width with its fill.
class WideNumberPut : public std::num_put<char16_t>
{
protected:
    using Out = std::ostreambuf_iterator<char16_t>;

    Out do_put(Out out, std::ios_base& io, char16_t fill, bool value) const override
    {
        if ((io.flags() & std::ios_base::boolalpha) != 0)
        {
            return Emit(out, io, fill, value ? "true" : "false");
        }
        return Format(out, io, fill, static_cast<long>(value));
    }
    Out do_put(Out out, std::ios_base& io, char16_t fill, long value) const override
    {
        return Format(out, io, fill, value);
    }
    Out do_put(Out out, std::ios_base& io, char16_t fill, unsigned long value) const override
    {
        return Format(out, io, fill, value);
    }
    Out do_put(Out out, std::ios_base& io, char16_t fill, long long value) const override
    {
        return Format(out, io, fill, value);
    }
    Out do_put(Out out, std::ios_base& io, char16_t fill, unsigned long long value) const override
    {
        return Format(out, io, fill, value);
    }
    Out do_put(Out out, std::ios_base& io, char16_t fill, double value) const override
    {
        return Format(out, io, fill, value);
    }
    Out do_put(Out out, std::ios_base& io, char16_t fill, long double value) const override
    {
        return Format(out, io, fill, value);
    }
    Out do_put(Out out, std::ios_base& io, char16_t fill, const void* value) const override
    {
        return Format(out, io, fill, value);
    }

private:
    template <class V> Out Format(Out out, std::ios_base& io, char16_t fill, V value) const
    {
        std::ostringstream narrow;
        narrow.imbue(std::locale::classic());
        // Flags and precision are carried over but the width is not, so the text arrives unpadded
        // and Emit pads it just once. With hex and showbase set, 255 becomes 0xff.
        narrow.flags(io.flags());
        narrow.precision(io.precision());
        narrow << value;
        return Emit(out, io, fill, narrow.str());
    }

    // For -42 with width 6 and fill '0', padding is 3: left adjustment gives -42000, internal
    // gives -00042, and right or none gives 000-42.
    static Out Emit(Out out, std::ios_base& io, char16_t fill, const std::string& text)
    {
        const std::streamsize length = static_cast<std::streamsize>(text.size());
        std::streamsize padding = io.width() > length ? io.width() - length : 0;
        // The width counts for one value, so it is cleared even when the text already fills it;
        // otherwise the next output would be padded too.
        io.width(0);
        const std::ios_base::fmtflags adjust = io.flags() & std::ios_base::adjustfield;
        size_t start = 0;
        if (adjust == std::ios_base::internal && padding > 0)
        {
            // The fill goes after a sign or a "0x" prefix.
            if (!text.empty() && (text[0] == '-' || text[0] == '+'))
            {
                start = 1;
            }
            else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            {
                start = 2;
            }
        }
        for (size_t i = 0; i < start; ++i)
        {
            *out++ = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        }
        // This loop uses the padding up, so the one after the text writes fill only for left
        // adjustment.
        if (adjust != std::ios_base::left)
        {
            for (; padding > 0; --padding)
            {
                *out++ = fill;
            }
        }
        for (size_t i = start; i < text.size(); ++i)
        {
            *out++ = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        }
        for (; padding > 0; --padding)
        {
            *out++ = fill;
        }
        return out;
    }
};
} // namespace

const std::locale& WideStreamLocale()
{
    // Built once, on the first call. WideNumberPut has no id of its own, so it takes the slot of
    // num_put<char16_t>, where streams of that character type look it up. Both facets are made
    // with the default reference count of zero, which leaves their deletion to the locale.
    static const std::locale locale(std::locale(std::locale::classic(), new std::ctype<char16_t>),
                                    new WideNumberPut);
    return locale;
}
} // namespace OV
