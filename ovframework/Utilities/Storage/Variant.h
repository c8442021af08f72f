#pragma once

// The framework's typed value: empty, bool, signed and unsigned integers of 8 to 64 bits,
// float, double, borrowed or owned bytes, 8-bit text and lists. Lists are the binary
// value-list encoding that crosses to the device-control library and the ASIO driver:
// self-describing little-endian records {length incl. 12-byte header, code set, type, data}.
// A Variant is a plain value used by one thread at a time.

#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/include/OVResult.h"

#include <cstdint>
#include <cstring>

namespace OV
{
template <class T> class IArray;
class VariantEx;

class Variant
{
public:
    enum Type : std::int32_t
    {
        kEmpty = 0,
        kBool = 1,
        kInt8 = 2,
        kUInt8 = 3,
        kInt16 = 4,
        kUInt16 = 5,
        kInt32 = 6,
        kUInt32 = 7,
        kFloat = 8,
        kDouble = 9,
        kInt64 = 10,
        kUInt64 = 11,
        kData = 12,      // borrowed bytes: the pointer is copied, never the data
        kConstData = 13, // borrowed bytes that GetConstData does not hand out
        kOwnedData = 14,
        kString = 15, // 8-bit text; the length counts its NUL
        kList = 16,
    };

    // Size of a list record's header: length, code set, type.
    static constexpr unsigned kRecordHeaderSize = 12;

    Variant() = default;
    Variant(const Variant& other);
    virtual ~Variant();

    // Answers the new type code, as every setter does.
    int operator=(const Variant& other);

    // Types 12 and 13 become an owned copy (14); type 15 takes the text up to its NUL
    // within size bytes. A size that does not fit a scalar type leaves the value empty.
    int Set(int type, const void* data, unsigned size);
    int SetString(const char* text);
    int SetData(const void* data, unsigned size);
    // Type 12 (13 when hidden from GetConstData): borrows the bytes, which must outlive the
    // value and every copy of it.
    int SetDataPointer(const void* data, unsigned size, bool hidden = false);
    int SetBool(bool value);
    int SetInt32(int value);
    int SetUInt32(unsigned value);
    int SetInt64(std::int64_t value);
    int SetDouble(double value);
    void Clear();

    int SetList(const Variant* items, unsigned count);
    int SetList(const Variant* const* items, unsigned count);
    // Records of the list, found by walking their lengths; 0 when this is not a list.
    int GetListCount() const;
    // One step of the walk over a list's records (size bytes) that every reader makes: false
    // when no record starts at offset. Otherwise length is the record's span: its length field,
    // or the bytes that remain when that field cannot be followed (below the header's size or
    // past the end), which makes it the last record.
    static bool StepRecord(const void* list, unsigned size, std::uint32_t offset, std::uint32_t& length)
    {
        if (!NextRecord(list, size, offset, length))
        {
            return false;
        }
        s_RecordSteps.Add(1);
        return true;
    }
    // Steps taken by all walks over list records in the process so far: a statistic that shows
    // how the cost of reading lists grows with their length.
    static std::uint64_t GetRecordSteps() { return s_RecordSteps.Get(); }
    // 0, or -1 when this is not a list or index is out of range; a record that does not
    // decode leaves out empty (or holding the owned copy of borrowed bytes).
    int GetListElement(int index, Variant& out) const;
    // Decodes one record of at most available bytes into this value; 0 or E_FAIL.
    OVRESULT DecodeRecord(const void* record, unsigned available);
    OVRESULT GetListElements(IArray<VariantEx>& out) const;

    int GetType() const { return m_Type; }
    unsigned GetLength() const { return m_Length; }

    virtual bool GetBool() const;
    virtual std::int8_t GetInt8() const;
    virtual std::int16_t GetInt16() const;
    virtual std::int32_t GetInt32() const;
    virtual std::int64_t GetInt64() const;
    virtual std::uint8_t GetUInt8() const;
    virtual std::uint16_t GetUInt16() const;
    virtual std::uint32_t GetUInt32() const;
    virtual std::uint64_t GetUInt64() const;
    virtual float GetFloat() const;
    virtual double GetDouble() const;
    // Scalars answer their value field; 12 to 16 their data; empty answers null and 0.
    virtual const void* GetData(unsigned* size) const;
    // As GetData, but types 13 and 16 answer null and 0.
    virtual const void* GetConstData(unsigned* size) const;
    // The text of type 15, else null.
    virtual const char* GetString() const;

    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }
    // A strict order across types; the key order of the parameter descriptor tables.
    bool operator<(const Variant& other) const;
    bool IsNegative() const;

protected:
    virtual void* AllocateData(unsigned size);
    virtual void FreeData(void* data);

    // Frees owned data and returns to type 0.
    void Reset();
    bool OwnsData() const { return m_Type > kConstData; }
    const unsigned char* DataPointer() const { return static_cast<const unsigned char*>(m_Value.pointer); }

    union Value {
        std::uint64_t bits;
        double doubleValue;
        float floatValue;
        void* pointer;
    };

    Value m_Value{};
    unsigned m_Length = 0;
    std::int32_t m_Type = kEmpty;

private:
    static inline WorkCounter s_RecordSteps;
    // StepRecord without the count, for the walks that count their steps once at their end.
    static bool NextRecord(const void* list, unsigned size, std::uint32_t offset, std::uint32_t& length)
    {
        if (list == nullptr || std::uint64_t{offset} + 4 >= size)
        {
            return false;
        }
        std::memcpy(&length, static_cast<const unsigned char*>(list) + offset, sizeof length);
        // A record shorter than its header or reaching past the end is the last one: the walk
        // cannot go on from it (a zero length would never advance). A branch, not a select: the
        // next step's offset then waits only for this record's length.
        if (length < kRecordHeaderSize || length > size - offset) [[unlikely]]
        {
            length = size - offset;
        }
        return true;
    }
    int SetScalar(int type, const void* data, unsigned size);
    int SetOwned(int type, const void* data, unsigned size);
    int WriteList(const void* items, unsigned count, const Variant& (*itemAt)(const void*, unsigned));
    // Offset of record index, or -1 when the walk ends before it.
    std::int64_t FindRecord(int index) const;
    bool LessSameType(const Variant& other) const;
    // The list order on two lists' bytes, read in place.
    static bool LessLists(const unsigned char* list, unsigned size, const unsigned char* other,
                          unsigned otherSize);
    bool NarrowNonInteger(unsigned width, std::int32_t& out) const;
    bool LessMixedSign(const Variant& other) const;
};
} // namespace OV
