#pragma once

// A Variant whose heap data lives in a reference-counted text buffer and which has text
// forms: ToString shows any value, and the getters parse a type-15 text as a number.

#include "ovframework/ObjectBase/Undoable.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/Utilities/Storage/Variant.h"

namespace OV
{
class VariantEx : public Variant, public IStringable
{
public:
    VariantEx() = default;
    VariantEx(const Variant& other);
    VariantEx(const VariantEx& other);
    ~VariantEx() override;

    using Variant::operator=;
    int operator=(const VariantEx& other) { return Variant::operator=(other); }

    // Type 15 holding a full copy of the text and its NUL.
    int SetText(const StringT<char, WCHAR>& text);
    int SetText(const StringT<WCHAR, char>& text);

    bool GetBool() const override;
    std::int8_t GetInt8() const override;
    std::int16_t GetInt16() const override;
    std::int32_t GetInt32() const override;
    std::int64_t GetInt64() const override;
    std::uint8_t GetUInt8() const override;
    std::uint16_t GetUInt16() const override;
    std::uint32_t GetUInt32() const override;
    std::uint64_t GetUInt64() const override;
    float GetFloat() const override;
    double GetDouble() const override;

    // Lists as an indented outline; indent counts two-blank steps (negative: none).
    StringT<WCHAR, char> ToString(int indent) const;
    StringT<WCHAR, char> ToString() const override { return ToString(-1); }
    virtual StringT<WCHAR, char> ToText(int indent) const;

protected:
    void* AllocateData(unsigned size) override;
    void FreeData(void* data) override;

private:
    // The stored text of type 15, or null for every other type.
    const char* StoredText() const { return GetString(); }

    RCPtr<LIBuffer> m_Buffer;
};
} // namespace OV
