/*
 * Converts text between UTF-16 and UTF-8 one character at a time, working on local positions that
 * are written back to the caller at the end, on success and on an early stop alike. Each character
 * is read, checked, and measured against the room left before the source position moves past it,
 * so a stop leaves both positions on a character boundary. The UTF-8 reader gets the sequence
 * length from the lead byte and has the whole sequence checked before it combines the payload
 * bits. The mode only affects how surrogates and out-of-range values are treated.
 */
#include "ovframework/Utilities/Storage/UTFConversion.h"

namespace OV
{
namespace
{
// A high surrogate followed by a low one encodes a code point above 0xFFFF, each half carrying ten
// bits.
constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kHighSurrogateLast = 0xDBFF;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kLowSurrogateLast = 0xDFFF;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uint32_t kMaxBmp = 0xFFFF;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// Trailing bytes announced by a lead byte; five- and six-byte forms are never legal.
int TrailingBytes(unsigned char lead)
{
    // A continuation byte (0x80 to 0xBF) in lead position also gets 0; IsLegalUTF8Sequence then
    // rejects it as a one-byte sequence.
    if (lead < 0xC0)
    {
        return 0;
    }
    if (lead < 0xE0)
    {
        return 1;
    }
    if (lead < 0xF0)
    {
        return 2;
    }
    if (lead < 0xF8)
    {
        return 3;
    }
    // Leads from 0xF8 up yield lengths of 5 or 6, which IsLegalUTF8Sequence refuses by length
    // alone.
    if (lead < 0xFC)
    {
        return 4;
    }
    return 5;
}

// Indexed by the encoded length, 1 to 4; the marker is combined with the payload bits left over
// for the first byte.
constexpr unsigned char kLeadMarker[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
} // namespace

ConversionResult UTF16ToUTF8(const WCHAR** sourceStart, const WCHAR* sourceEnd, char** targetStart,
                             char* targetEnd, ConversionMode mode)
{
    ConversionResult result = ConversionOK;
    const WCHAR* source = *sourceStart;
    char* target = *targetStart;
    while (source < sourceEnd)
    {
        const WCHAR* unitStart = source;
        std::uint32_t value = *source++;
        if (value >= kHighSurrogateFirst && value <= kHighSurrogateLast)
        {
            if (source >= sourceEnd)
            {
                // Stepping back to the high surrogate lets the caller resume from it once the
                // second half has arrived.
                source = unitStart;
                result = SourceExhausted;
                break;
            }
            std::uint32_t next = *source;
            // In lenient mode a high surrogate without its partner falls through and is encoded by
            // itself in three bytes; the unit after it is not consumed and starts the next round.
            if (next >= kLowSurrogateFirst && next <= kLowSurrogateLast)
            {
                // For 0xD83D 0xDE00 this is (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                value = ((value - kHighSurrogateFirst) << 10) + (next - kLowSurrogateFirst) + 0x10000;
                ++source;
            }
            else if (mode == StrictConversion)
            {
                source = unitStart;
                result = SourceIllegal;
                break;
            }
        }
        else if (mode == StrictConversion && value >= kLowSurrogateFirst && value <= kLowSurrogateLast)
        {
            source = unitStart;
            result = SourceIllegal;
            break;
        }

        int length = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
        // Room is checked for the whole character before its first byte is written, so the target
        // does not end in a partial sequence.
        if (targetEnd - target < length)
        {
            source = unitStart;
            result = TargetExhausted;
            break;
        }
        // Fills from the last byte back, six bits at a time. 0x20AC has length 3: 0xAC, then 0x82,
        // which leaves 0x2 for the lead byte 0xE2.
        for (int i = length - 1; i > 0; --i)
        {
            target[i] = static_cast<char>(0x80 | (value & 0x3F));
            value >>= 6;
        }
        target[0] = static_cast<char>(kLeadMarker[length] | value);
        target += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Reads up to length bytes, so the caller must know that they exist; UTF8ToUTF16 compares the
// length with the source end first.
bool IsLegalUTF8Sequence(const char* sequence, int length)
{
    if (length < 1 || length > 4)
    {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(sequence);
    unsigned char lead = bytes[0];
    if (length == 4 && (bytes[3] < 0x80 || bytes[3] > 0xBF))
    {
        return false;
    }
    if (length >= 3 && (bytes[2] < 0x80 || bytes[2] > 0xBF))
    {
        return false;
    }
    if (length >= 2)
    {
        unsigned char second = bytes[1];
        if (second > 0xBF)
        {
            return false;
        }
        // Four leads narrow the range of the second byte. After 0xE0 and 0xF0 a low second byte
        // would be an overlong form, after 0xED a high one would encode a surrogate, and after
        // 0xF4 a high one would pass 0x10FFFF.
        switch (lead)
        {
        case 0xE0:
            if (second < 0xA0)
            {
                return false;
            }
            break;
        case 0xED:
            if (second > 0x9F)
            {
                return false;
            }
            break;
        case 0xF0:
            if (second < 0x90)
            {
                return false;
            }
            break;
        case 0xF4:
            if (second > 0x8F)
            {
                return false;
            }
            break;
        default:
            if (second < 0x80)
            {
                return false;
            }
            break;
        }
    }
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and
    // leads above 0xF4 lie beyond the last code point.
    return !((lead >= 0x80 && lead <= 0xC1) || lead > 0xF4);
}

ConversionResult UTF8ToUTF16(const char** sourceStart, const char* sourceEnd, WCHAR** targetStart,
                             WCHAR* targetEnd, ConversionMode mode)
{
    ConversionResult result = ConversionOK;
    const char* source = *sourceStart;
    WCHAR* target = *targetStart;
    while (source < sourceEnd)
    {
        int trailing = TrailingBytes(static_cast<unsigned char>(*source));
        // Equality already means too short, because the lead byte itself takes one place: with two
        // bytes left, a lead announcing two more does not fit.
        if (trailing >= sourceEnd - source)
        {
            result = SourceExhausted;
            break;
        }
        if (!IsLegalUTF8Sequence(source, trailing + 1))
        {
            result = SourceIllegal;
            break;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(source);
        // The lead byte keeps 7 - trailing payload bits (all 7 for a single byte).
        std::uint32_t value = bytes[0] & (trailing == 0 ? 0x7F : (0x3F >> trailing));
        for (int i = 1; i <= trailing; ++i)
        {
            // For 0xE2 0x82 0xAC the lead leaves 0x2, then the value becomes 0x82 and finally
            // 0x20AC.
            value = (value << 6) | (bytes[i] & 0x3F);
        }

        if (target >= targetEnd)
        {
            result = TargetExhausted;
            break;
        }
        if (value <= kMaxBmp)
        {
            if (value >= kHighSurrogateFirst && value <= kLowSurrogateLast)
            {
                if (mode == StrictConversion)
                {
                    result = SourceIllegal;
                    break;
                }
                value = kReplacementCharacter;
            }
            *target++ = static_cast<WCHAR>(value);
        }
        else if (value <= kMaxCodePoint)
        {
            // The earlier check ensured one free unit, but a surrogate pair needs two, and half a
            // pair must not be written.
            if (targetEnd - target < 2)
            {
                result = TargetExhausted;
                break;
            }
            // 0x1F600 becomes 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits
            // 0x200 give 0xDE00.
            value -= 0x10000;
            *target++ = static_cast<WCHAR>(kHighSurrogateFirst + (value >> 10));
            *target++ = static_cast<WCHAR>(kLowSurrogateFirst + (value & 0x3FF));
        }
        else
        {
            if (mode == StrictConversion)
            {
                result = SourceIllegal;
                break;
            }
            *target++ = static_cast<WCHAR>(kReplacementCharacter);
        }
        // The source advances only after the character is written, so each break above leaves it
        // at the start of the character that stopped the conversion.
        source += trailing + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}
} // namespace OV
