/*
 * Keeps a value's heap bytes in a reference-counted buffer, reads type-15 text as a number or
 * bool, and renders values as text. The getters share one path: StoredText answers the text or
 * null, and null hands the call on to Variant. ToString and ToText call each other, ToString
 * dealing with single values and ToText with lists. Where SetText stores a text, m_Value.pointer
 * points into m_Buffer, so the two have to change together.
 */
#include "ovframework/Utilities/Storage/VariantEx.h"

#include "ovframework/Utilities/Storage/NumberText.h"

#include <cstring>

namespace OV
{
// Assigns in the body instead of using Variant's copy constructor: virtual calls made while the
// base is being built reach Variant's own AllocateData, and m_Buffer does not exist yet.
VariantEx::VariantEx(const Variant& other)
{
    Variant::operator=(other);
}

VariantEx::VariantEx(const VariantEx& other) : Variant(), IStringable()
{
    Variant::operator=(other);
}

VariantEx::~VariantEx()
{
    // The base destructor would free the data as its own allocation.
    Reset();
}

// The returned pointer is good while m_Buffer holds this buffer; a second call drops the reference
// to the first one.
void* VariantEx::AllocateData(unsigned size)
{
    m_Buffer = TextBuffer::Create(size, 0, true);
    return m_Buffer->GetData();
}

// The pointer is tested for null and not used otherwise: giving up the reference is what releases
// the bytes.
void VariantEx::FreeData(void* data)
{
    if (data != nullptr)
    {
        m_Buffer = nullptr;
    }
}

int VariantEx::SetText(const StringT<char, WCHAR>& text)
{
    Reset();
    // A locked string's buffer may hold more than its text; only the text and its NUL go.
    size_t size = static_cast<size_t>(text.GetLength()) + 1;
    // A text of "abc" gives size 4. The copy moves size - 1 bytes, so the closing NUL that
    // m_Length counts has to come from the new buffer itself.
    RCPtr<LIBuffer> copy = TextBuffer::Create(size, 0, true);
    std::memcpy(copy->GetData(), text.GetString(), size - 1);
    m_Buffer = copy;
    m_Value.pointer = m_Buffer->GetData();
    m_Length = static_cast<unsigned>(size);
    m_Type = kString;
    return m_Type;
}

int VariantEx::SetText(const StringT<WCHAR, char>& text)
{
    return SetText(text.ToUTF8());
}

bool VariantEx::GetBool() const
{
    const char* text = StoredText();
    if (text == nullptr)
    {
        return Variant::GetBool();
    }
    const char kTrue[] = "true";
    // sizeof counts the NUL, so the fifth comparison requires the text to end there: "TRUE"
    // matches, "trueish" fails at index 4. A shorter text fails at its own NUL, before anything
    // past it is read.
    for (size_t i = 0; i < sizeof kTrue; ++i)
    {
        char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != kTrue[i])
        {
            return false;
        }
    }
    return true;
}

// Parses to 32 bits and keeps the low 8, so a text that parses as 300 gives 44. The 16-bit getters
// and GetUInt8 cut the same way.
std::int8_t VariantEx::GetInt8() const
{
    const char* text = StoredText();
    return text != nullptr ? static_cast<std::int8_t>(TextToInt32(text)) : Variant::GetInt8();
}

std::int16_t VariantEx::GetInt16() const
{
    const char* text = StoredText();
    return text != nullptr ? static_cast<std::int16_t>(TextToInt32(text)) : Variant::GetInt16();
}

std::int32_t VariantEx::GetInt32() const
{
    const char* text = StoredText();
    return text != nullptr ? TextToInt32(text) : Variant::GetInt32();
}

std::int64_t VariantEx::GetInt64() const
{
    const char* text = StoredText();
    return text != nullptr ? TextToInt64(text) : Variant::GetInt64();
}

std::uint8_t VariantEx::GetUInt8() const
{
    const char* text = StoredText();
    return text != nullptr ? static_cast<std::uint8_t>(TextToInt32(text)) : Variant::GetUInt8();
}

std::uint16_t VariantEx::GetUInt16() const
{
    const char* text = StoredText();
    return text != nullptr ? static_cast<std::uint16_t>(TextToInt32(text)) : Variant::GetUInt16();
}

// Parses to 64 bits, because 4000000000 fits this result but not a signed 32-bit one. A parsed -1
// becomes 4294967295.
std::uint32_t VariantEx::GetUInt32() const
{
    const char* text = StoredText();
    return text != nullptr ? static_cast<std::uint32_t>(TextToInt64(text)) : Variant::GetUInt32();
}

std::uint64_t VariantEx::GetUInt64() const
{
    const char* text = StoredText();
    return text != nullptr ? static_cast<std::uint64_t>(TextToInt64(text)) : Variant::GetUInt64();
}

float VariantEx::GetFloat() const
{
    const char* text = StoredText();
    return text != nullptr ? static_cast<float>(TextToDouble(text)) : Variant::GetFloat();
}

double VariantEx::GetDouble() const
{
    const char* text = StoredText();
    return text != nullptr ? TextToDouble(text) : Variant::GetDouble();
}

StringT<WCHAR, char> VariantEx::ToString(int indent) const
{
    using Text = StringT<WCHAR, char>;
    // The union's whole 64 bits; the narrower integer cases cast down to their own width before
    // printing.
    auto low = m_Value.bits;
    switch (m_Type)
    {
    case kEmpty:
        return Text(u"<empty>");
    case kBool:
        return Text(static_cast<std::uint8_t>(low) != 0 ? u"true" : u"false");
    case kInt8: {
        int value = static_cast<std::int8_t>(low);
        return Text::Format(u"%I32d (0x%02X)", value, value);
    }
    case kUInt8: {
        unsigned value = static_cast<std::uint8_t>(low);
        return Text::Format(u"%I32u (0x%02X)", value, value);
    }
    case kInt16: {
        int value = static_cast<std::int16_t>(low);
        return Text::Format(u"%I32d (0x%04X)", value, value);
    }
    case kUInt16: {
        unsigned value = static_cast<std::uint16_t>(low);
        return Text::Format(u"%I32u (0x%04X)", value, value);
    }
    case kInt32: {
        int value = static_cast<std::int32_t>(low);
        return Text::Format(u"%I32d (0x%08X)", value, value);
    }
    case kUInt32: {
        unsigned value = static_cast<std::uint32_t>(low);
        return Text::Format(u"%I32u (0x%08X)", value, value);
    }
    case kFloat:
        return Text::Format(u"%f", static_cast<double>(m_Value.floatValue));
    case kDouble:
        return Text::Format(u"%lf", m_Value.doubleValue);
    case kInt64:
        return Text::Format(u"%I64d (0x%I64X)", static_cast<long long>(low),
                            static_cast<unsigned long long>(low));
    // For the byte types this prints the pointer held in the value, not the bytes it points to.
    case kUInt64:
    case kData:
    case kConstData:
    case kOwnedData:
        return Text::Format(u"%I64X", static_cast<unsigned long long>(low));
    case kString: {
        Text text;
        text.Assign(StoredText(), static_cast<int>(m_Length));
        return text;
    }
    case kList:
        return ToText(indent < 0 ? 0 : indent);
    default:
        return Text();
    }
}

// The mutual calls end because ToString passes on lists alone and this passes on everything else.
StringT<WCHAR, char> VariantEx::ToText(int indent) const
{
    using Text = StringT<WCHAR, char>;
    if (m_Type != kList)
    {
        return ToString(-1);
    }
    int count = GetListCount();
    if (count == 0)
    {
        return Text(u"<empty array>");
    }
    Text prefix;
    // Runs indent + 1 times: the outermost list, at indent 0, puts two blanks before its elements,
    // and a list inside it four.
    for (int i = 0; i <= (indent < 0 ? 0 : indent); ++i)
    {
        prefix += Text(u"  ");
    }
    Text text = Text::Format(u"array(%u):", static_cast<unsigned>(count));
    VariantEx element;
    for (int i = 0; i < count; ++i)
    {
        // The index comes from this list's own count. The result is not checked, so a record that
        // does not decode still gets its line.
        GetListElement(i, element);
        text += Text::Format(u"\n%s[%d] ", prefix.GetString(), i);
        text += element.ToText(indent + 1);
    }
    return text;
}
} // namespace OV
