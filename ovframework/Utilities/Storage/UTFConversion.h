#pragma once

// The framework's two text-width conversions, UTF-16 to UTF-8 and back. Both advance the
// caller's source and target positions to the first unit not consumed or written, so a
// caller sees where a conversion stopped and why.

#include "common/WinTypes.h"

#include <cstdint>

namespace OV
{
enum ConversionResult : std::int32_t
{
    ConversionOK = 0,
    SourceExhausted = 1, // a surrogate pair or multi-byte sequence is cut off by the source end
    TargetExhausted = 2, // no room for the next character
    SourceIllegal = 3,
};

enum ConversionMode : std::int32_t
{
    StrictConversion = 0,
    // Lone surrogates are carried over as they are (UTF-16 to UTF-8) or become U+FFFD
    // (UTF-8 to UTF-16) instead of stopping the conversion.
    LenientConversion = 1,
};

ConversionResult UTF16ToUTF8(const WCHAR** sourceStart, const WCHAR* sourceEnd, char** targetStart,
                             char* targetEnd, ConversionMode mode);
ConversionResult UTF8ToUTF16(const char** sourceStart, const char* sourceEnd, WCHAR** targetStart,
                             WCHAR* targetEnd, ConversionMode mode);

// length is 1 plus the trailing bytes the lead byte announces; only 1 to 4 can be legal.
bool IsLegalUTF8Sequence(const char* sequence, int length);
} // namespace OV
