/*
 * Implements a tagged value that holds a scalar inline, borrows a caller's bytes, or owns a heap
 * copy of bytes, text or a serialized list. The setters first release the old content and then set
 * the new type, and the getters convert from whatever type is held. A list is one flat buffer of
 * records, each a header of length, code set and type code followed by the element's data;
 * WriteList builds it and the list readers walk it from the start, decoding elements into separate
 * values. Ordering works across types, and for nested lists it reads the records in place.
 */
#include "ovframework/Utilities/Storage/Variant.h"

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Utilities/Storage/IArray.h"
#include "ovframework/Utilities/Storage/VariantEx.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace OV
{
// SetScalar copies a narrow value into the first bytes of the 64-bit field and the getters read it
// back by truncating that field, which works only when the low byte comes first.
static_assert(std::endian::native == std::endian::little, "list records and value fields are little-endian");

namespace
{
// Indexed by type code from kEmpty to kUInt64. SetScalar and ViewOf both require a scalar's data
// to have exactly this size.
constexpr unsigned kScalarSize[] = {0, 1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8};
constexpr std::uint32_t kCodeSetFramework = 1;
constexpr std::uint32_t kCodeSetExternal = 0;
// External type codes 0..10 as framework type codes.
constexpr std::int32_t kExternalToFramework[] = {0, 1, 6, 10, 8, 9, 12, 13, 14, 15, 16};
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Copies bytes instead of dereferencing an integer pointer, because a record following data of odd
// size starts at an unaligned address.
std::uint32_t ReadU32(const unsigned char* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void WriteU32(unsigned char* p, std::uint32_t value)
{
    std::memcpy(p, &value, sizeof value);
}

double RoundHalfAway(double x)
{
    return x < 0 ? x - 0.5 : x + 0.5;
}

// Truncating conversions that answer the lowest value for anything out of range or NaN,
// as the processor's own conversions do.
std::int32_t ConvertToInt32(double x)
{
    double t = std::trunc(x);
    // Both limits are exact as doubles. NaN fails the comparisons and so takes the INT32_MIN
    // branch too.
    return (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<std::int32_t>(t) : INT32_MIN;
}

std::int64_t ConvertToInt64(double x)
{
    double t = std::trunc(x);
    // The upper test is strict because the largest int64 has no exact double; the nearest one is
    // 2^63 itself, which is already out of range.
    return (t >= -kTwoPow63 && t < kTwoPow63) ? static_cast<std::int64_t>(t) : INT64_MIN;
}

std::uint64_t ConvertToUInt64(double x)
{
    // Values from 2^63 up do not fit the signed conversion, so 2^63 is taken off before it and
    // added back afterwards. Smaller values use the signed conversion directly, which makes -1.0
    // come out as 2^64 - 1.
    if (x >= kTwoPow63)
    {
        return static_cast<std::uint64_t>(ConvertToInt64(x - kTwoPow63)) + (std::uint64_t{1} << 63);
    }
    return static_cast<std::uint64_t>(ConvertToInt64(x));
}

// Single-precision rounding, used by the 64-bit getters for floats.
double RoundFloatHalfAway(float x)
{
    // The sum is kept in single precision before it is widened, so for large floats the result can
    // differ from the one the narrower getters compute in double.
    float rounded = x < 0 ? x - 0.5f : x + 0.5f;
    return static_cast<double>(rounded);
}

// Length decides before content: the single byte 0xFF is less than the two bytes 0x00 0x00. Only
// equal lengths are compared byte by byte, as unsigned values, and a null side with equal lengths
// is not less.
bool LessBytes(const void* a, unsigned aLength, const void* b, unsigned bLength)
{
    if (aLength != bLength)
    {
        return aLength < bLength;
    }
    if (aLength == 0 || a == nullptr || b == nullptr)
    {
        return false;
    }
    return std::memcmp(a, b, aLength) < 0;
}

bool IsFloating(int type)
{
    return type == Variant::kFloat || type == Variant::kDouble;
}
} // namespace

Variant::Variant(const Variant& other)
{
    *this = other;
}

Variant::~Variant()
{
    Reset();
}

// Source of the buffers that Reset later releases. It must stay paired with FreeData, as both use
// the array form of new and delete on unsigned char. A size of 0 gives null, which an empty list
// or empty owned data then holds.
void* Variant::AllocateData(unsigned size)
{
    return size == 0 ? nullptr : new unsigned char[size];
}

void Variant::FreeData(void* data)
{
    delete[] static_cast<unsigned char*>(data);
}

// Returns the value to kEmpty, freeing the buffer only if the current type owns it; borrowed bytes
// are left to their owner. The type must be cleared after the ownership test, and the full 64 bits
// are zeroed so that a narrow scalar stored next has zeros above it.
void Variant::Reset()
{
    if (OwnsData() && m_Value.pointer != nullptr)
    {
        FreeData(m_Value.pointer);
    }
    m_Value.bits = 0;
    m_Length = 0;
    m_Type = kEmpty;
}

void Variant::Clear()
{
    Reset();
}

// Owned content is copied to a new buffer, while borrowed data copies only the pointer, so both
// values then depend on the same outside bytes. Returns the resulting type.
int Variant::operator=(const Variant& other)
{
    // Without this test Reset would free the buffer that is about to be copied.
    if (this == &other)
    {
        return m_Type;
    }
    Reset();
    if (other.OwnsData() && other.m_Length != 0)
    {
        void* copy = AllocateData(other.m_Length);
        std::memcpy(copy, other.m_Value.pointer, other.m_Length);
        m_Value.pointer = copy;
    }
    else
    {
        m_Value = other.m_Value;
    }
    m_Length = other.m_Length;
    m_Type = other.m_Type;
    return m_Type;
}

// Stores a scalar given as raw bytes. A null pointer or a size other than the type's own leaves
// the value empty, so a caller detects failure by the returned type. The type must lie between
// kEmpty and kUInt64, as it indexes kScalarSize unchecked.
int Variant::SetScalar(int type, const void* data, unsigned size)
{
    Reset();
    if (data == nullptr || size != kScalarSize[type])
    {
        return m_Type;
    }
    // Reset has zeroed the field, so the bytes above size stay 0; the unsigned getters rely on
    // that zero-extension.
    std::memcpy(&m_Value.bits, data, size);
    m_Type = type;
    return m_Type;
}

// Copies size bytes and takes ownership of the copy. A size of 0 is valid and gives the requested
// type with a null pointer, whereas null data with a nonzero size leaves the value empty. The data
// must not lie in this value's own buffer, because Reset frees that before the copy.
int Variant::SetOwned(int type, const void* data, unsigned size)
{
    Reset();
    if (size != 0)
    {
        if (data == nullptr)
        {
            return m_Type;
        }
        void* copy = AllocateData(size);
        std::memcpy(copy, data, size);
        m_Value.pointer = copy;
        m_Length = size;
    }
    m_Type = type;
    return m_Type;
}

// Entry point for a type known only at run time, as when a record is decoded. Each of the three
// data types ends up as kOwnedData, so bytes passed here are copied even if the caller names a
// borrowed type. An unknown type, or kEmpty, empties the value.
int Variant::Set(int type, const void* data, unsigned size)
{
    if (type >= kBool && type <= kUInt64)
    {
        return SetScalar(type, data, size);
    }
    switch (type)
    {
    case kData:
    case kConstData:
    case kOwnedData:
        return SetOwned(kOwnedData, data, size);
    case kString: {
        // Outside data need not hold a NUL: the text ends at the size at the latest.
        Reset();
        const char* text = static_cast<const char*>(data);
        // The NUL is counted in m_Length: "abc" is stored with length 4. Null text becomes an
        // empty string with length 1, so a kString made here has a buffer and a terminator.
        std::size_t length = text == nullptr ? 0 : strnlen(text, size);
        auto* copy = static_cast<char*>(AllocateData(static_cast<unsigned>(length + 1)));
        if (length != 0)
        {
            std::memcpy(copy, text, length);
        }
        copy[length] = '\0';
        m_Value.pointer = copy;
        m_Length = static_cast<unsigned>(length + 1);
        m_Type = kString;
        return m_Type;
    }
    case kList:
        return SetOwned(kList, data, size);
    default:
        Reset();
        return m_Type;
    }
}

int Variant::SetString(const char* text)
{
    // The size passed leaves out the terminator, which Set appends itself.
    return Set(kString, text, text == nullptr ? 0 : static_cast<unsigned>(std::strlen(text)));
}

int Variant::SetData(const void* data, unsigned size)
{
    return SetOwned(kOwnedData, data, size);
}

// Borrows the bytes without copying, so they must outlive this value and any copies of it. The
// hidden form differs in its type, kConstData, for which GetConstData answers null while GetData
// still returns the pointer.
int Variant::SetDataPointer(const void* data, unsigned size, bool hidden)
{
    Reset();
    m_Value.pointer = const_cast<void*>(data);
    m_Length = size;
    m_Type = hidden ? kConstData : kData;
    return m_Type;
}

int Variant::SetBool(bool value)
{
    unsigned char byte = value ? 1 : 0;
    return SetScalar(kBool, &byte, 1);
}

int Variant::SetInt32(int value)
{
    return SetScalar(kInt32, &value, sizeof value);
}

int Variant::SetUInt32(unsigned value)
{
    return SetScalar(kUInt32, &value, sizeof value);
}

int Variant::SetInt64(std::int64_t value)
{
    return SetScalar(kInt64, &value, sizeof value);
}

int Variant::SetDouble(double value)
{
    return SetScalar(kDouble, &value, sizeof value);
}

// For a scalar the result points into this object, and for other types at the held or borrowed
// buffer, so it is valid only until the value changes or is destroyed. The size of a text includes
// its NUL. An empty value gives null and 0, and size may be null when the length is not wanted.
const void* Variant::GetData(unsigned* size) const
{
    unsigned length = 0;
    const void* data = nullptr;
    if (m_Type >= kBool && m_Type <= kUInt64)
    {
        length = kScalarSize[m_Type];
        data = &m_Value;
    }
    else if (m_Type >= kData && m_Type <= kList)
    {
        length = m_Length;
        data = m_Value.pointer;
    }
    if (size != nullptr)
    {
        *size = length;
    }
    return data;
}

// Withholds hidden borrowed data and the raw records of a list, reporting null and 0 for both.
const void* Variant::GetConstData(unsigned* size) const
{
    if (m_Type == kConstData || m_Type == kList)
    {
        if (size != nullptr)
        {
            *size = 0;
        }
        return nullptr;
    }
    return GetData(size);
}

const char* Variant::GetString() const
{
    return m_Type == kString ? static_cast<const char*>(m_Value.pointer) : nullptr;
}

namespace
{
// The first bytes of borrowed or owned data, zero-extended when the data is shorter.
std::uint64_t ReadLeading(const void* data, unsigned length, unsigned width)
{
    std::uint64_t value = 0;
    if (data != nullptr)
    {
        // Bytes 0x34 0x12 read with width 4 give 0x1234, since the first byte is the lowest and
        // the missing ones stay 0.
        std::memcpy(&value, data, length < width ? length : width);
    }
    return value;
}
} // namespace

// Scalars are true when nonzero, borrowed data when its pointer is not null, and owned data or a
// list when it has bytes.
bool Variant::GetBool() const
{
    switch (m_Type)
    {
    case kBool:
    case kInt8:
    case kUInt8:
        return static_cast<std::uint8_t>(m_Value.bits) != 0;
    case kInt16:
    case kUInt16:
        return static_cast<std::uint16_t>(m_Value.bits) != 0;
    case kInt32:
    case kUInt32:
        return static_cast<std::uint32_t>(m_Value.bits) != 0;
    case kData:
    case kConstData:
        return m_Value.pointer != nullptr;
    case kFloat:
        return m_Value.floatValue != 0;
    case kDouble:
        return m_Value.doubleValue != 0;
    case kInt64:
    case kUInt64:
        return m_Value.bits != 0;
    case kOwnedData:
    case kList:
        return m_Length != 0;
    case kString:
        // The length counts the NUL, so 1 means an empty text.
        return m_Length > 1;
    default:
        return false;
    }
}

// Conversions the narrow integer getters share; the caller truncates to its own width.
bool Variant::NarrowNonInteger(unsigned width, std::int32_t& out) const
{
    switch (m_Type)
    {
    case kFloat:
        out = ConvertToInt32(RoundHalfAway(m_Value.floatValue));
        return true;
    case kDouble:
        out = ConvertToInt32(RoundHalfAway(m_Value.doubleValue));
        return true;
    case kData:
    case kConstData:
    case kOwnedData:
        out = static_cast<std::int32_t>(ReadLeading(m_Value.pointer, m_Length, width));
        return true;
    case kString:
        // A text converts to its number of bytes without the NUL and is not parsed: "42" gives 2.
        out = static_cast<std::int32_t>(m_Length - 1);
        return true;
    case kEmpty:
    case kList:
        out = 0;
        return true;
    default:
        return false;
    }
}

std::int8_t Variant::GetInt8() const
{
    if (std::int32_t narrowed = 0; NarrowNonInteger(1, narrowed))
    {
        return static_cast<std::int8_t>(narrowed);
    }
    switch (m_Type)
    {
    case kBool:
        // A bool set from raw bytes may hold any nonzero byte; here it is reduced to 1, while the
        // wider getters return the byte as stored.
        return static_cast<std::uint8_t>(m_Value.bits) != 0 ? 1 : 0;
    default:
        return static_cast<std::int8_t>(m_Value.bits);
    }
}

std::uint8_t Variant::GetUInt8() const
{
    // Same low eight bits as GetInt8, read as unsigned: -1 becomes 255.
    return static_cast<std::uint8_t>(GetInt8());
}

std::int16_t Variant::GetInt16() const
{
    if (std::int32_t narrowed = 0; NarrowNonInteger(2, narrowed))
    {
        return static_cast<std::int16_t>(narrowed);
    }
    switch (m_Type)
    {
    case kBool:
        return static_cast<std::uint8_t>(m_Value.bits);
    case kInt8:
        // The upper bits of the field are zero even for a negative int8, so the sign must be
        // extended from the low byte.
        return static_cast<std::int8_t>(m_Value.bits);
    default:
        return static_cast<std::int16_t>(m_Value.bits);
    }
}

std::uint16_t Variant::GetUInt16() const
{
    if (std::int32_t narrowed = 0; NarrowNonInteger(2, narrowed))
    {
        return static_cast<std::uint16_t>(narrowed);
    }
    switch (m_Type)
    {
    case kBool:
        return static_cast<std::uint8_t>(m_Value.bits);
    default:
        // An int8 is zero-extended here: only the value field's low byte is set.
        return static_cast<std::uint16_t>(m_Value.bits);
    }
}

std::int32_t Variant::GetInt32() const
{
    if (std::int32_t narrowed = 0; NarrowNonInteger(4, narrowed))
    {
        return narrowed;
    }
    switch (m_Type)
    {
    case kBool:
        return static_cast<std::uint8_t>(m_Value.bits);
    case kInt8:
        return static_cast<std::int8_t>(m_Value.bits);
    case kInt16:
        return static_cast<std::int16_t>(m_Value.bits);
    default:
        // Unsigned 8- and 16-bit values are already zero-extended in the field and need no case of
        // their own; 64-bit values lose their upper half.
        return static_cast<std::int32_t>(m_Value.bits);
    }
}

std::uint32_t Variant::GetUInt32() const
{
    switch (m_Type)
    {
    case kFloat:
        // Going through 64 bits keeps values between 2^31 and 2^32: 3000000000.0 survives, where
        // the 32-bit conversion would answer INT32_MIN. A negative number wraps, so -1.0 gives
        // 4294967295.
        return static_cast<std::uint32_t>(ConvertToInt64(RoundHalfAway(m_Value.floatValue)));
    case kDouble:
        return static_cast<std::uint32_t>(ConvertToInt64(RoundHalfAway(m_Value.doubleValue)));
    default:
        // The qualified name selects this class's own GetInt32, even if a derived class has one of
        // its own.
        return static_cast<std::uint32_t>(Variant::GetInt32());
    }
}

// Signed types are sign-extended from their own width before widening, since the field holds only
// their low bytes. Data contributes up to its first eight bytes and a text its byte count.
std::int64_t Variant::GetInt64() const
{
    switch (m_Type)
    {
    case kBool:
        return static_cast<std::uint8_t>(m_Value.bits);
    case kInt8:
        return static_cast<std::int8_t>(m_Value.bits);
    case kInt16:
        return static_cast<std::int16_t>(m_Value.bits);
    case kInt32:
        return static_cast<std::int32_t>(m_Value.bits);
    case kFloat:
        return ConvertToInt64(RoundFloatHalfAway(m_Value.floatValue));
    case kDouble:
        return ConvertToInt64(RoundHalfAway(m_Value.doubleValue));
    case kData:
    case kConstData:
    case kOwnedData:
        return static_cast<std::int64_t>(ReadLeading(m_Value.pointer, m_Length, 8));
    case kString:
        return static_cast<std::int64_t>(m_Length) - 1;
    case kEmpty:
    case kList:
        return 0;
    default:
        // Unsigned types fall through to here because their upper bits are already 0; a uint64
        // above the signed range keeps its bits and reads as negative.
        return static_cast<std::int64_t>(m_Value.bits);
    }
}

std::uint64_t Variant::GetUInt64() const
{
    switch (m_Type)
    {
    case kFloat:
        return ConvertToUInt64(RoundFloatHalfAway(m_Value.floatValue));
    case kDouble:
        return ConvertToUInt64(RoundHalfAway(m_Value.doubleValue));
    default:
        // Signed values are extended first and then reinterpreted, so an int8 of -1 gives 2^64 -
        // 1.
        return static_cast<std::uint64_t>(Variant::GetInt64());
    }
}

float Variant::GetFloat() const
{
    switch (m_Type)
    {
    case kFloat:
        return m_Value.floatValue;
    case kDouble:
        return static_cast<float>(m_Value.doubleValue);
    case kBool:
    case kUInt8:
    case kUInt16:
    case kUInt32:
    case kUInt64:
        // Bool and unsigned types can share one read of the whole field thanks to its zeroed upper
        // bytes; signed types take the sign-extending route below.
        return static_cast<float>(m_Value.bits);
    case kInt8:
    case kInt16:
    case kInt32:
    case kInt64:
        return static_cast<float>(Variant::GetInt64());
    case kData:
    case kConstData:
    case kOwnedData:
    case kString:
        // Data bytes are read as an integer and then converted; they are not taken as the bit
        // pattern of a float.
        return static_cast<float>(Variant::GetInt32());
    default:
        return 0;
    }
}

double Variant::GetDouble() const
{
    switch (m_Type)
    {
    case kFloat:
        return m_Value.floatValue;
    case kDouble:
        return m_Value.doubleValue;
    case kBool:
    case kUInt8:
    case kUInt16:
    case kUInt32:
    case kUInt64:
        return static_cast<double>(m_Value.bits);
    case kInt8:
    case kInt16:
    case kInt32:
    case kInt64:
        return static_cast<double>(Variant::GetInt64());
    case kData:
    case kConstData:
    case kOwnedData:
    case kString:
        // Uses up to eight leading bytes of data, while GetFloat uses at most four, so the two can
        // differ for longer data.
        return static_cast<double>(Variant::GetInt64());
    default:
        return 0;
    }
}

// Unsigned types, bool, data, text and lists report false, as do NaN and negative zero.
// LessMixedSign relies on this to separate the signs before it compares magnitudes.
bool Variant::IsNegative() const
{
    switch (m_Type)
    {
    case kInt8:
        return static_cast<std::int8_t>(m_Value.bits) < 0;
    case kInt16:
        return static_cast<std::int16_t>(m_Value.bits) < 0;
    case kInt32:
        return static_cast<std::int32_t>(m_Value.bits) < 0;
    case kFloat:
        return m_Value.floatValue < 0;
    case kDouble:
        return m_Value.doubleValue < 0;
    case kInt64:
        return static_cast<std::int64_t>(m_Value.bits) < 0;
    default:
        return false;
    }
}

// Types must match exactly: an int32 of 5 and an int64 of 5 are unequal, although operator< puts
// neither before the other.
bool Variant::operator==(const Variant& other) const
{
    if (m_Type != other.m_Type)
    {
        return false;
    }
    switch (m_Type)
    {
    case kEmpty:
        return true;
    case kBool:
    case kInt8:
    case kUInt8:
        return static_cast<std::uint8_t>(m_Value.bits) == static_cast<std::uint8_t>(other.m_Value.bits);
    case kInt16:
    case kUInt16:
        return static_cast<std::uint16_t>(m_Value.bits) == static_cast<std::uint16_t>(other.m_Value.bits);
    case kInt32:
    case kUInt32:
        return static_cast<std::uint32_t>(m_Value.bits) == static_cast<std::uint32_t>(other.m_Value.bits);
    case kFloat:
        return m_Value.floatValue == other.m_Value.floatValue;
    case kDouble:
        return m_Value.doubleValue == other.m_Value.doubleValue;
    case kInt64:
    case kUInt64:
        return m_Value.bits == other.m_Value.bits;
    case kData:
    case kConstData:
        // Borrowed data is compared by identity, so two buffers with the same content at different
        // addresses are unequal.
        return m_Value.pointer == other.m_Value.pointer && m_Length == other.m_Length;
    default:
        // Owned data, texts and lists compare by content. The length test comes first, so memcmp
        // stays within both buffers, and it is skipped for length 0, where the pointers may be
        // null.
        return m_Length == other.m_Length &&
               (m_Length == 0 || std::memcmp(m_Value.pointer, other.m_Value.pointer, m_Length) == 0);
    }
}

// Requires both values to have the same type and reads each field at that type's width and
// signedness. An empty value falls to the default, since two of them are equal.
bool Variant::LessSameType(const Variant& other) const
{
    switch (m_Type)
    {
    case kBool:
    case kUInt8:
        return static_cast<std::uint8_t>(m_Value.bits) < static_cast<std::uint8_t>(other.m_Value.bits);
    case kInt8:
        return static_cast<std::int8_t>(m_Value.bits) < static_cast<std::int8_t>(other.m_Value.bits);
    case kInt16:
        return static_cast<std::int16_t>(m_Value.bits) < static_cast<std::int16_t>(other.m_Value.bits);
    case kUInt16:
        return static_cast<std::uint16_t>(m_Value.bits) < static_cast<std::uint16_t>(other.m_Value.bits);
    case kInt32:
        return static_cast<std::int32_t>(m_Value.bits) < static_cast<std::int32_t>(other.m_Value.bits);
    case kUInt32:
        return static_cast<std::uint32_t>(m_Value.bits) < static_cast<std::uint32_t>(other.m_Value.bits);
    case kFloat:
        return m_Value.floatValue < other.m_Value.floatValue;
    case kDouble:
        return m_Value.doubleValue < other.m_Value.doubleValue;
    case kInt64:
        return static_cast<std::int64_t>(m_Value.bits) < static_cast<std::int64_t>(other.m_Value.bits);
    case kUInt64:
        return m_Value.bits < other.m_Value.bits;
    case kData:
    case kConstData:
        if (m_Length != other.m_Length)
        {
            return m_Length < other.m_Length;
        }
        // Compared as integers because the built-in < on pointers to unrelated objects has no
        // specified result.
        return reinterpret_cast<std::uintptr_t>(m_Value.pointer) <
               reinterpret_cast<std::uintptr_t>(other.m_Value.pointer);
    case kOwnedData:
        return LessBytes(m_Value.pointer, m_Length, other.m_Value.pointer, other.m_Length);
    case kString: {
        // Shorter text sorts first whatever its letters, so "b" precedes "aa"; this is not
        // alphabetical order. For equal lengths the bytes compare as signed, which puts bytes from
        // 0x80 up before ASCII.
        if (m_Length != other.m_Length)
        {
            return m_Length < other.m_Length;
        }
        const auto* a = static_cast<const signed char*>(m_Value.pointer);
        const auto* b = static_cast<const signed char*>(other.m_Value.pointer);
        for (unsigned i = 0; i < m_Length; ++i)
        {
            if (a[i] != b[i])
            {
                return a[i] < b[i];
            }
        }
        return false;
    }
    case kList:
        return LessLists(DataPointer(), m_Length, other.DataPointer(), other.m_Length);
    default:
        return false;
    }
}

// Both sides are scalars of at most 64 bits and at least one is a 64-bit integer, so a
// double cannot stand in for both.
bool Variant::LessMixedSign(const Variant& other) const
{
    bool negative = IsNegative();
    // With different signs the negative side is less, which settles an int64 of -1 against a
    // uint64 of 5 without converting either.
    if (negative != other.IsNegative())
    {
        return negative;
    }
    if (IsFloating(m_Type))
    {
        double value = GetDouble();
        // A double beyond these bounds is smaller or larger than any 64-bit integer on the other
        // side, so the answer is given without converting it.
        if (value < -kTwoPow63)
        {
            return true;
        }
        if (value > kTwoPow64)
        {
            return false;
        }
    }
    else if (IsFloating(other.m_Type))
    {
        double value = other.GetDouble();
        if (value < -kTwoPow63)
        {
            return false;
        }
        if (value > kTwoPow64)
        {
            return true;
        }
    }
    // Exact for any pair of integers, where a double would merge values above 2^53.
    return negative ? GetInt64() < other.GetInt64() : GetUInt64() < other.GetUInt64();
}

// Same types go to LessSameType; for different types an empty value comes first, small numeric
// types compare as doubles, anything with data, text or a list compares as bytes, and the
// remaining pairs go to LessMixedSign.
bool Variant::operator<(const Variant& other) const
{
    if (m_Type == other.m_Type)
    {
        return LessSameType(other);
    }
    if (m_Type == kEmpty || other.m_Type == kEmpty)
    {
        // The types differ, so at most one side is empty.
        return m_Type == kEmpty;
    }
    if (m_Type <= kDouble && other.m_Type <= kDouble)
    {
        // Types up to kDouble hold at most 32-bit integers or floating values, which a double
        // represents exactly.
        return GetDouble() < other.GetDouble();
    }
    if (m_Type > kUInt64 || other.m_Type > kUInt64)
    {
        // A scalar takes part with all eight bytes of its field. As length decides first in
        // LessBytes, the text "abc" with its 4 bytes is less than any scalar, and data of 9 bytes
        // is greater than any.
        unsigned length = 8;
        unsigned otherLength = 8;
        const void* bytes = m_Type > kUInt64 ? GetData(&length) : &m_Value;
        const void* otherBytes = other.m_Type > kUInt64 ? other.GetData(&otherLength) : &other.m_Value;
        return LessBytes(bytes, length, otherBytes, otherLength);
    }
    return LessMixedSign(other);
}

namespace
{
// The framework type of a record and the size of its data, as its header gives them; false when
// the header is rejected (fewer bytes than a header, a length below the header's or beyond the
// bytes available, an unknown code set or type).
bool ReadHeader(const unsigned char* record, unsigned available, std::int32_t& type, std::uint32_t& size)
{
    if (record == nullptr || available < Variant::kRecordHeaderSize)
    {
        return false;
    }
    const std::uint32_t length = ReadU32(record);
    const std::uint32_t codeSet = ReadU32(record + 4);
    const std::uint32_t code = ReadU32(record + 8);
    // The stored length includes the header, so a smaller one would make the subtraction below
    // wrap, and a larger one than available would reach past the buffer.
    if (length < Variant::kRecordHeaderSize || length > available)
    {
        return false;
    }
    // The code set selects how the type code is read. A framework code is used as it stands, while
    // an external one goes through the table: external code 2 becomes type 6.
    if (codeSet == kCodeSetFramework && code <= Variant::kList)
    {
        type = static_cast<std::int32_t>(code);
    }
    else if (codeSet == kCodeSetExternal && code < std::size(kExternalToFramework))
    {
        type = kExternalToFramework[code];
    }
    else
    {
        return false;
    }
    size = length - Variant::kRecordHeaderSize;
    return true;
}

// An element of a list as GetListElement decodes it, read where it lies: its record, and the
// type and data the decoded value holds (a text up to its NUL, its length counting that NUL).
struct ElementView
{
    // The pointers refer into the list's buffer and own nothing, so a view must not outlive that
    // buffer. Null data goes with length 0.
    const unsigned char* record = nullptr;
    unsigned available = 0;
    std::int32_t type = Variant::kEmpty;
    const unsigned char* data = nullptr;
    unsigned length = 0;
};

// Applies the decoding rules of DecodeRecord and Set without allocating. A record that those would
// not decode yields a view of type kEmpty that still keeps its position. The two must be changed
// together, or the order of lists would disagree with the elements callers get.
ElementView ViewOf(const unsigned char* record, unsigned available)
{
    ElementView view;
    view.record = record;
    view.available = available;
    std::int32_t type = Variant::kEmpty;
    std::uint32_t size = 0;
    if (!ReadHeader(record, available, type, size) || type == Variant::kEmpty)
    {
        return view;
    }
    const unsigned char* data = record + Variant::kRecordHeaderSize;
    if (size == 0)
    {
        // Without data only a list keeps its type, as an empty list; a scalar, text or data record
        // of size 0 counts as empty.
        view.type = type == Variant::kList ? Variant::kList : Variant::kEmpty;
        return view;
    }
    if (type <= Variant::kUInt64)
    {
        if (size != kScalarSize[type])
        {
            return view;
        }
    }
    else if (type == Variant::kString)
    {
        // The added 1 stands for the NUL that Set would append, so this length may be one more
        // than the bytes in the record.
        size = static_cast<std::uint32_t>(strnlen(reinterpret_cast<const char*>(data), size) + 1);
    }
    else if (type != Variant::kList)
    {
        // Borrowed types in a record decode to owned data, as they do in Set.
        type = Variant::kOwnedData;
    }
    view.type = type;
    view.data = data;
    view.length = size;
    return view;
}

// Variant equality on two decoded elements.
bool SameElement(const ElementView& mine, const ElementView& theirs)
{
    if (mine.type != theirs.type)
    {
        return false;
    }
    if (mine.type <= Variant::kUInt64)
    {
        // Going through Variant applies its numeric rules, under which 0.0 equals -0.0 although
        // the bytes differ. These types are held inline, so no buffer is allocated.
        Variant left;
        Variant right;
        left.Set(mine.type, mine.data, mine.length);
        right.Set(theirs.type, theirs.data, theirs.length);
        return left == right;
    }
    if (mine.length != theirs.length)
    {
        return false;
    }
    // A text's NUL need not be among its record's bytes: the decoded text is given one.
    const unsigned compared = mine.type == Variant::kString ? mine.length - 1 : mine.length;
    // Lists are compared by their raw bytes here; when those differ, LessLists goes into them to
    // find the deciding element.
    return compared == 0 || std::memcmp(mine.data, theirs.data, compared) == 0;
}

bool IsLeftOut(const Variant& item, unsigned size)
{
    // Borrowed data without bytes has nothing to carry and is dropped from the list.
    return (item.GetType() == Variant::kData || item.GetType() == Variant::kConstData) && size == 0;
}

const Variant& ItemOfArray(const void* items, unsigned index)
{
    return static_cast<const Variant*>(items)[index];
}

const Variant& ItemOfPointers(const void* items, unsigned index)
{
    // A null entry is written as an empty value.
    static const Variant kEmptyValue;
    const Variant* item = static_cast<const Variant* const*>(items)[index];
    return item != nullptr ? *item : kEmptyValue;
}
} // namespace

// Serializes the items in two passes, first adding up the sizes and then writing into one buffer
// of exactly that size. itemAt hides whether the caller has an array of values or of pointers.
// This value must not be among the items, because Reset empties it before they are read. Null
// items count as none and give an empty list.
int Variant::WriteList(const void* items, unsigned count, const Variant& (*itemAt)(const void*, unsigned))
{
    Reset();
    if (items == nullptr)
    {
        count = 0;
    }
    // Summed in 64 bits so that a total too large for the 32-bit length field is noticed instead
    // of wrapping.
    std::uint64_t total = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        unsigned size = 0;
        const Variant& item = itemAt(items, i);
        item.GetData(&size);
        if (!IsLeftOut(item, size))
        {
            total += size + std::uint64_t{kRecordHeaderSize};
        }
    }
    if (total > UINT32_MAX)
    {
        throw Exception<std::bad_alloc>();
    }
    auto* data = static_cast<unsigned char*>(AllocateData(static_cast<unsigned>(total)));
    std::uint32_t offset = 0;
    // When the total is 0 there is no buffer, and the loop is skipped. Otherwise this pass must
    // leave out the same items as the first, or the offsets would no longer match the allocated
    // size.
    for (unsigned i = 0; total != 0 && i < count; ++i)
    {
        unsigned size = 0;
        const Variant& item = itemAt(items, i);
        const void* bytes = item.GetData(&size);
        if (IsLeftOut(item, size))
        {
            continue;
        }
        // The stored length covers header and data, so a reader adds it to the offset to reach the
        // next record. An empty item is written as a header alone.
        WriteU32(data + offset, size + kRecordHeaderSize);
        WriteU32(data + offset + 4, kCodeSetFramework);
        WriteU32(data + offset + 8, static_cast<std::uint32_t>(item.m_Type));
        if (size != 0)
        {
            std::memcpy(data + offset + kRecordHeaderSize, bytes, size);
        }
        offset += size + kRecordHeaderSize;
    }
    m_Value.pointer = data;
    m_Length = static_cast<unsigned>(total);
    m_Type = kList;
    return m_Type;
}

int Variant::SetList(const Variant* items, unsigned count)
{
    return WriteList(items, count, &ItemOfArray);
}

int Variant::SetList(const Variant* const* items, unsigned count)
{
    return WriteList(items, count, &ItemOfPointers);
}

// Counts by walking the records, because the list stores no count; the cost grows with its length.
// Any type other than a list gives 0. The steps are added to s_RecordSteps, which FindRecord also
// feeds.
int Variant::GetListCount() const
{
    if (m_Type != kList)
    {
        return 0;
    }
    const unsigned char* data = DataPointer();
    int count = 0;
    for (std::uint32_t offset = 0, length = 0; NextRecord(data, m_Length, offset, length); offset += length)
    {
        ++count;
    }
    s_RecordSteps.Add(static_cast<std::uint64_t>(count));
    return count;
}

// Returns the byte offset at which record index starts, or -1 if the walk ends earlier. Index 0
// takes no step and answers 0 when the list has more than four bytes.
std::int64_t Variant::FindRecord(int index) const
{
    // NextRecord's walk, ending at a record that cannot be followed instead of taking it as the
    // last: every read of an element by index walks here, and the shorter step keeps it as fast
    // as a walk without the count.
    const unsigned char* data = DataPointer();
    std::uint32_t offset = 0;
    int steps = 0;
    for (; steps < index; ++steps)
    {
        // The sum is formed in 64 bits so that an offset near the 32-bit limit cannot wrap and
        // pass the test.
        if (std::uint64_t{offset} + 4 >= m_Length)
        {
            break;
        }
        const std::uint32_t length = ReadU32(data + offset);
        // The minimum length guarantees that the walk moves forward, and the maximum keeps the
        // offset within the list; the subtraction cannot wrap because the test above already
        // placed the offset inside.
        if (length < kRecordHeaderSize || length > m_Length - offset)
        {
            break;
        }
        offset += length;
    }
    s_RecordSteps.Add(static_cast<std::uint64_t>(steps));
    return steps == index && std::uint64_t{offset} + 4 < m_Length ? static_cast<std::int64_t>(offset) : -1;
}

// The first pair of elements that differ decides. When both are lists their own elements decide,
// so the walk goes down into them instead of recursing, reading each element where it lies: lists
// nested thousands deep (keys from a device) cost neither stack nor copies of their sub-lists.
bool Variant::LessLists(const unsigned char* list, unsigned size, const unsigned char* other,
                        unsigned otherSize)
{
    // Each round compares one nesting level. For [1, [2, 3]] and [1, [2, 4]] the first round
    // passes the equal 1 and stops at the inner lists, and the second passes 2 and decides on 3
    // against 4.
    for (;;)
    {
        ElementView mine;
        ElementView theirs;
        for (std::uint32_t offset = 0, length = 0, otherOffset = 0, otherLength = 0;;
             offset += length, otherOffset += otherLength)
        {
            const bool more = StepRecord(list, size, offset, length);
            const bool otherMore = StepRecord(other, otherSize, otherOffset, otherLength);
            // Two lists that end together without a difference are equivalent, so neither is less.
            if (!more || !otherMore)
            {
                // The shorter list, its elements all matching, is less.
                return !more && otherMore;
            }
            mine = ViewOf(list + offset, size - offset);
            theirs = ViewOf(other + otherOffset, otherSize - otherOffset);
            if (!SameElement(mine, theirs))
            {
                break;
            }
        }
        if (mine.type != kList || theirs.type != kList)
        {
            // At most one of them is a list, which the order of different types reads as bytes.
            Variant left;
            Variant right;
            left.DecodeRecord(mine.record, mine.available);
            right.DecodeRecord(theirs.record, theirs.available);
            return left < right;
        }
        // Both differing elements are lists, so they become the lists of the next round. The rest
        // of the outer lists is not looked at again, since this pair already decides.
        list = mine.data;
        size = mine.length;
        other = theirs.data;
        otherSize = theirs.length;
    }
}

// Decodes one element into out and returns 0, or returns -1 with out cleared if this is not a list
// or has no such element. The cost is a walk from the first record up to the index.
int Variant::GetListElement(int index, Variant& out) const
{
    if (&out == this)
    {
        // Clearing out would destroy the list before it is read, so the element is decoded into a
        // temporary and then replaces the list.
        Variant element;
        int result = GetListElement(index, element);
        out = element;
        return result;
    }
    out.Clear();
    if (m_Type != kList || m_Length <= 4 || index < 0)
    {
        return -1;
    }
    // One walk: the record is found exactly when the index is below GetListCount.
    std::int64_t offset = FindRecord(index);
    // A tail shorter than a header is not an element.
    if (offset < 0 || m_Length - offset < kRecordHeaderSize)
    {
        return -1;
    }
    // The result of the decoding is not passed on: a record that is found but cannot be decoded
    // leaves out empty, and 0 is still returned.
    out.DecodeRecord(DataPointer() + offset, static_cast<unsigned>(m_Length - offset));
    return 0;
}

// Replaces this value with the one in the record, copying its data, so the record's memory is not
// needed afterwards. It must not lie in this value's own buffer, which Set frees first. Returns 0
// on success and E_FAIL otherwise.
OVRESULT Variant::DecodeRecord(const void* record, unsigned available)
{
    // A record rejected by its header leaves this value as it was.
    const auto* bytes = static_cast<const unsigned char*>(record);
    std::int32_t type = kEmpty;
    std::uint32_t size = 0;
    if (!ReadHeader(bytes, available, type, size))
    {
        return E_FAIL;
    }
    if (size == 0)
    {
        // Only an empty value and an empty list may come without data; other types fail here and
        // keep the old content.
        if (type != kEmpty && type != kList)
        {
            return E_FAIL;
        }
        Reset();
        m_Type = type;
        return 0;
    }
    if (type == kEmpty)
    {
        return E_FAIL;
    }
    // Set reports the type it stored. A scalar whose size does not fit its type ends up empty, so
    // the comparison fails, and by then the old value is gone.
    return Set(type, bytes + kRecordHeaderSize, size) == type ? 0 : E_FAIL;
}

// Expands a list into an array with one decoded value per record. An empty value counts as a list
// without elements and succeeds, other types give E_INVALIDARG, and out is emptied in both cases.
OVRESULT Variant::GetListElements(IArray<VariantEx>& out) const
{
    out.SetCount(0);
    if (m_Type == kEmpty)
    {
        return 0;
    }
    if (m_Type != kList)
    {
        return E_INVALIDARG;
    }
    int count = GetListCount();
    // The array is sized before the loop so that ElementAt has a slot for each index.
    out.SetCount(static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i)
    {
        // Each call walks from the start again, so element i costs i steps and 100 elements cost
        // 4950 in total.
        GetListElement(i, out.ElementAt(static_cast<unsigned>(i)));
    }
    return 0;
}
} // namespace OV
