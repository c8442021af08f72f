/*
 * Converts between UTF-16 and UTF-8 by decoding one code point at a time and passing it to an
 * append helper for the target encoding. The decoders do all the checking and put U+FFFD in place
 * of bad input, so the helpers can rely on valid code points. Case-insensitive comparison rests on
 * a folding that maps one unit to one unit.
 */
#include "win32/TextConvert.h"

namespace sim
{

namespace
{

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000)
    {
        out += static_cast<char16_t>(cp);
    }
    else
    {
        // The remaining 20 bits are split in two halves: U+1F600 leaves 0xF600, which gives D83D
        // and DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
}

} // namespace

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        // The bound on i + 1 comes before the look ahead, so a high surrogate at the end falls
        // through to the replacement.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c < 0xE000)
        {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        // Smallest value that needs this sequence length; it exposes overlong forms such as C0 80,
        // which decodes to 0.
        char32_t min = 0;
        if (lead < 0x80)
        {
            cp = lead;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        }
        else
        {
            // A stray continuation byte or a lead of F8 and above costs one byte and one
            // replacement.
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= extra && i + j < text.size(); ++j)
        {
            const auto next = static_cast<unsigned char>(text[i + j]);
            if ((next & 0xC0) != 0x80)
            {
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        if (j <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        {
            AppendUtf16(out, kReplacement);
            // j counts the lead and the continuation bytes accepted, so the byte that broke the
            // sequence is read again as a lead. E2 82 41 gives one U+FFFD and then "A".
            i += j;
            continue;
        }
        AppendUtf16(out, cp);
        i += j;
    }
    return out;
}

std::size_t Utf16Length(const WCHAR* text)
{
    std::size_t n = 0;
    if (text != nullptr)
    {
        while (text[n] != 0)
        {
            ++n;
        }
    }
    return n;
}

WCHAR FoldCase(WCHAR c)
{
    // Folds to upper case. F7 is left out because it is the division sign, and FF because
    // subtracting 0x20 would turn it into DF, a different letter.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
    {
        return static_cast<WCHAR>(c - 0x20);
    }
    return c;
}

std::u16string FoldCase(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out)
    {
        c = FoldCase(c);
    }
    return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    // Folding keeps the length, so texts of different sizes cannot match.
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (FoldCase(a[i]) != FoldCase(b[i]))
        {
            return false;
        }
    }
    return true;
}

} // namespace sim
