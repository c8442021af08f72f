/*
 * Implements a copy-on-write string of 8-bit or 16-bit characters over a reference-counted buffer.
 * Unlocked strings share a buffer when copied; a change then swaps in a new buffer, or writes in
 * place if no one else holds the old one. Lock makes the buffer private and unshareable and hands
 * out a raw pointer, and Unlock trims it to its text and allows sharing again. Outside a lock the
 * buffer's size is exactly the text plus its NUL, which gives the length without a walk, so code
 * that replaces or resizes a buffer must keep that true.
 */
#include "ovframework/Utilities/Storage/StringT.h"

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/Utilities/Storage/NumberText.h"
#include "ovframework/Utilities/Storage/StringArray.h"
#include "ovframework/Utilities/Storage/TextFormat.h"
#include "ovframework/Utilities/Storage/UTFConversion.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace OV
{
namespace
{
// TakePrivateCopy reports this name when it fails, chosen by character type; the unspecialized
// text serves the 8-bit string.
template <class C> constexpr const char* kLockFunction = "OV::StringT<char,wchar_t>::Lock";
template <> constexpr const char* kLockFunction<WCHAR> = "OV::StringT<wchar_t,char>::Lock";

// Both counters lie outside the template, so the 8-bit and 16-bit strings add to the same totals
// and either class's getter returns the sum.
WorkCounter g_CharacterSteps;
WorkCounter g_Reallocations;

template <class C> C AsciiLower(C c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<C>(c + ('a' - 'A')) : c;
}

template <class C> C AsciiUpper(C c)
{
    return c >= 'a' && c <= 'z' ? static_cast<C>(c - ('a' - 'A')) : c;
}

// The text as 8-bit ASCII for the number parsers; other characters end a number.
template <class C> std::string AsciiOf(const C* text, int length)
{
    std::string result(static_cast<std::size_t>(length), '\0');
    for (int i = 0; i < length; ++i)
    {
        // The unsigned type is needed because a plain char from 0x80 on can be negative and would
        // then pass the < 0x80 test.
        auto unit = static_cast<std::make_unsigned_t<C>>(text[i]);
        result[static_cast<std::size_t>(i)] = unit < 0x80 ? static_cast<char>(unit) : '\x7F';
    }
    return result;
}
} // namespace

template <class C, class O> const RCPtr<LIBuffer>& StringT<C, O>::EmptyBuffer()
{
    // Each character type has one such buffer, built on first use. The static keeps a reference of
    // its own, so a string using it sees a count of at least 2 and takes a private copy before
    // writing.
    static const RCPtr<LIBuffer> buffer = TextBuffer::Create(sizeof(C), 0, true);
    return buffer;
}

template <class C, class O> std::uint64_t StringT<C, O>::GetCharacterSteps()
{
    return g_CharacterSteps.Get();
}

template <class C, class O> std::uint64_t StringT<C, O>::GetReallocations()
{
    return g_Reallocations.Get();
}

template <class C, class O> void StringT<C, O>::TakePrivateCopy(size_t bytes)
{
    // The clone is made before m_Buffer is touched, so a failure throws with the string unchanged.
    RCPtr<LIBuffer> copy = m_Buffer->CloneResized(bytes, 0);
    if (copy.IsEmpty())
    {
        ThrowException<std::runtime_error>(kLockFunction<C>, "utilities\\Storage/StringT", 760);
    }
    // Counted while m_Buffer is still the old buffer. The smaller size applies because the copy
    // may be shorter than the text, as when Lock asks for few characters.
    g_CharacterSteps.Add(std::min(bytes, m_Buffer->GetSize()) / sizeof(C));
    m_Buffer = copy;
}

template <class C, class O> void StringT<C, O>::ResizeBuffer(size_t bytes, bool growing)
{
    // Read before the call, since a changed capacity is the sign that the buffer was reallocated;
    // growth within the capacity is not counted.
    const size_t capacity = m_Buffer->GetCapacity();
    const size_t size = m_Buffer->GetSize();
    if (growing)
    {
        m_Buffer->Grow(bytes);
    }
    else
    {
        m_Buffer->Resize(bytes);
    }
    if (m_Buffer->GetCapacity() != capacity)
    {
        g_Reallocations.Add(1);
        g_CharacterSteps.Add(std::min(size, bytes) / sizeof(C));
    }
}

template <class C, class O> const StringT<C, O>& StringT<C, O>::DefaultTrimSet()
{
    static const C kSet[] = {' ', '\t', '\r', '\n', 0};
    static const StringT set(kSet);
    return set;
}

template <class C, class O> StringT<C, O>::StringT() : m_Buffer(EmptyBuffer()) {}

template <class C, class O> StringT<C, O>::StringT(const StringT& other)
{
    // A locked buffer is never shared: a copy takes its text, which ends at the buffer's end
    // when its holder left no NUL in it.
    if (other.IsLocked())
    {
        // Assign works on an existing string and asks for its lock state, so this one must hold a
        // valid empty buffer first.
        ShareEmpty();
        Assign(other.GetString(), other.GetLength());
    }
    else
    {
        m_Buffer = other.m_Buffer;
    }
}

template <class C, class O> StringT<C, O>::StringT(const C* text) : m_Buffer(EmptyBuffer())
{
    Assign(text);
}

// A NUL character gets a buffer of one character instead of two, so the length comes out as 0 and
// not 1.
template <class C, class O>
StringT<C, O>::StringT(C c) : m_Buffer(TextBuffer::Create(c != 0 ? 2 * sizeof(C) : sizeof(C), 0, true))
{
    MutableData()[0] = c;
}

template <class C, class O> StringT<C, O>::StringT(const StringT<O, C>& other) : m_Buffer(EmptyBuffer())
{
    // A locked source may hold no NUL: convert only its text.
    ConvertFromOther(m_Buffer, other.GetString(), other.IsLocked() ? other.GetLength() : -1);
}

template <class C, class O> StringT<C, O>::StringT(const O* text) : m_Buffer(EmptyBuffer())
{
    ConvertFromOther(m_Buffer, text, -1);
}

template <class C, class O>
OVRESULT StringT<C, O>::ConvertFromOther(RCPtr<LIBuffer>& target, const O* text, int length)
{
    // The choice has to be made at compile time: each converter exists for one character size
    // only, and the discarded branch is not instantiated.
    if constexpr (kWide)
    {
        return ConvertFromUTF8(target, text, length);
    }
    else
    {
        return ConvertFromUTF16(target, text, length);
    }
}

template <class C, class O>
StringT<C, O>::StringT(const RCPtr<LIBuffer>& buffer) requires(sizeof(C) == 1) : m_Buffer(buffer)
{
    if (m_Buffer.IsEmpty())
    {
        ShareEmpty();
        return;
    }
    size_t size = m_Buffer->GetSize();
    const void* data = m_Buffer->GetData();
    // The text ends at the first NUL, or at the buffer's size if there is none. The four bytes
    // 'a', 'b', 0, 'x' give length 2 and a buffer cut to 3 bytes.
    const void* nul = data != nullptr ? std::memchr(data, 0, size) : nullptr;
    size_t length = nul != nullptr
                        ? static_cast<size_t>(static_cast<const char*>(nul) - static_cast<const char*>(data))
                        : size;
    m_Buffer->Resize(length + 1);
    MutableData()[length] = 0;
}

template <class C, class O> StringT<C, O>::~StringT() = default;

template <class C, class O> StringT<C, O> StringT<C, O>::Format(const C* format, ...)
{
    va_list args;
    va_start(args, format);
    StringT result = FormatV(format, args);
    va_end(args);
    return result;
}

template <class C, class O> StringT<C, O> StringT<C, O>::FormatV(const C* format, va_list args)
{
    // Longer results are cut at the limit.
    std::basic_string<C> text = FormatText(format, args, kMaxFormattedLength);
    // Assign stops at the first NUL, so a NUL among the formatted characters ends the result
    // there.
    StringT result;
    result.Assign(text.c_str(), static_cast<int>(text.size()));
    return result;
}

template <class C, class O> StringT<C, O>& StringT<C, O>::operator=(const StringT& other)
{
    if (this == &other)
    {
        return *this;
    }
    // Sharing needs both sides unlocked. Otherwise the text is copied: a locked target keeps its
    // own buffer object, and a locked source keeps its buffer to itself.
    if (!IsLocked() && !other.IsLocked())
    {
        m_Buffer = other.m_Buffer;
    }
    else
    {
        Assign(other.GetString(), other.GetLength());
    }
    return *this;
}

template <class C, class O> int StringT<C, O>::BoundedLength(const C* text, int max)
{
    if (text == nullptr)
    {
        return 0;
    }
    // A negative max, or one from kWholeText up, means the whole text. For "hello", max 3 gives 3
    // and max -1 gives 5.
    int limit = max < 0 || max >= kWholeText ? kWholeText : max;
    int length = 0;
    while (length < limit && text[length] != 0)
    {
        ++length;
    }
    return length;
}

template <class C, class O> StringT<C, O>& StringT<C, O>::Assign(const C* text, int max)
{
    // Measured before anything changes, because text may point into this string.
    int length = BoundedLength(text, max);
    if (length == 0)
    {
        Empty();
        return *this;
    }
    if (IsLocked())
    {
        size_t needed = (static_cast<size_t>(length) + 1) * sizeof(C);
        if (m_Buffer->GetSize() < needed)
        {
            // The text may lie in this very buffer, which the resize can move.
            std::basic_string<C> copy(text, static_cast<size_t>(length));
            ResizeBuffer(needed);
            std::memcpy(MutableData(), copy.data(), copy.size() * sizeof(C));
        }
        else
        {
            // memmove, because text may overlap the buffer, as when a locked string is assigned
            // its own tail. The locked buffer is not shrunk, so its length is found from the NUL
            // written below.
            std::memmove(MutableData(), text, static_cast<size_t>(length) * sizeof(C));
        }
        MutableData()[length] = 0;
        return *this;
    }
    // The new buffer is complete before it replaces the old one. That keeps text readable if it
    // lies in the old buffer, and strings sharing the old buffer keep their text.
    RCPtr<LIBuffer> buffer = TextBuffer::Create((static_cast<size_t>(length) + 1) * sizeof(C), 0, false);
    C* data = static_cast<C*>(buffer->GetData());
    std::memcpy(data, text, static_cast<size_t>(length) * sizeof(C));
    data[length] = 0;
    m_Buffer = buffer;
    return *this;
}

template <class C, class O> void StringT<C, O>::AssignConverted(const StringT& converted)
{
    // A locked string copies the characters into its own buffer and so stays locked; an unlocked
    // one just takes over the converted buffer.
    if (IsLocked())
    {
        Assign(converted.GetString());
    }
    else
    {
        m_Buffer = converted.m_Buffer;
    }
}

template <class C, class O> StringT<C, O>& StringT<C, O>::Assign(const O* text, int max)
{
    if (text == nullptr || text[0] == 0 || max == 0)
    {
        Empty();
        return *this;
    }
    // max counts units of the source, not of the result: with max 1 a 16-bit unit may still become
    // three UTF-8 bytes. The value -1 leaves finding the end to the converter.
    int length = -1;
    if (max > 0 && max < kWholeText)
    {
        length = 0;
        while (length < max && text[length] != 0)
        {
            ++length;
        }
    }
    StringT converted;
    ConvertFromOther(converted.m_Buffer, text, length);
    AssignConverted(converted);
    return *this;
}

template <class C, class O> void StringT<C, O>::Empty()
{
    if (IsLocked())
    {
        // The locked buffer keeps its size; only the first character changes. An unlocked string
        // swaps buffers instead, so strings that shared its text are unaffected.
        MutableData()[0] = 0;
    }
    else
    {
        ShareEmpty();
    }
}

template <class C, class O> StringT<C, O>& StringT<C, O>::operator+=(const StringT& other)
{
    // Returning early leaves a shared buffer shared when there is nothing to add.
    if (other.IsEmpty())
    {
        return *this;
    }
    // A stable copy of the tail: other may be this string, whose buffer changes below.
    StringT tail(other);
    // Both lengths are taken before the buffer changes. In s += s with s unlocked, tail holds a
    // second reference, so the private-copy branch is taken and tail still reads the old text. For
    // "ab" and "cde" in 8-bit characters, bytes is 2 + 3 + 1 = 6.
    int length = GetLength();
    int added = tail.GetLength();
    size_t bytes = (static_cast<size_t>(length) + static_cast<size_t>(added) + 1) * sizeof(C);
    if (IsLocked())
    {
        ResizeBuffer(bytes);
    }
    else if (m_Buffer->GetReferenceCount() > 1)
    {
        // A shared buffer is never written: the text moves to a private one of the final size.
        TakePrivateCopy(bytes);
    }
    else
    {
        // The string's own buffer takes the text in place. Its size stays exact, so the length
        // is known without a walk, and its capacity grows geometrically: a run of appends costs
        // work in proportion to the text.
        ResizeBuffer(bytes, true);
    }
    // Fetched only now, since each branch above may have moved the text to other memory.
    C* data = MutableData();
    std::memcpy(data + length, tail.GetString(), static_cast<size_t>(added) * sizeof(C));
    g_CharacterSteps.Add(static_cast<std::uint64_t>(added));
    data[length + added] = 0;
    return *this;
}

template <class C, class O> StringT<C, O> StringT<C, O>::operator+(const StringT& other) const
{
    // The copy may share this string's buffer; the append then gives result a private one, so this
    // string stays as it was.
    StringT result(*this);
    result += other;
    return result;
}

template <class C, class O> StringT<C, O>& StringT<C, O>::operator+=(C c)
{
    // The limit of 1 is essential: c is a single character with no NUL after it. A c of 0 measures
    // as empty text and adds nothing.
    Insert(GetLength(), &c, 1);
    return *this;
}

template <class C, class O> StringT<C, O>& StringT<C, O>::operator+=(O c)
{
    Insert(GetLength(), &c, 1);
    return *this;
}

template <class C, class O> OVRESULT StringT<C, O>::Insert(int index, const StringT& text)
{
    int length = GetLength();
    if (index < 0 || index > length)
    {
        return E_INVALIDARG;
    }
    // Inserting at the end can reuse spare capacity, while the other positions build a new text:
    // "c" put into "abd" at 2 is "ab" + "c" + "d". The right side is finished before the
    // assignment, so text may be this same string.
    if (index == length)
    {
        *this += text;
    }
    else if (index == 0)
    {
        *this = text + *this;
    }
    else
    {
        *this = Mid(0, index) + text + Mid(index);
    }
    return 0;
}

template <class C, class O> OVRESULT StringT<C, O>::Insert(int index, const C* text, unsigned max)
{
    StringT piece;
    // The comparison is made on the unsigned value, so a max too large for int becomes kWholeText
    // before the cast.
    piece.Assign(text, max >= static_cast<unsigned>(kWholeText) ? kWholeText : static_cast<int>(max));
    return Insert(index, piece);
}

template <class C, class O> OVRESULT StringT<C, O>::Insert(int index, const O* text, unsigned max)
{
    StringT piece;
    piece.Assign(text, max >= static_cast<unsigned>(kWholeText) ? kWholeText : static_cast<int>(max));
    return Insert(index, piece);
}

template <class C, class O> void StringT<C, O>::ReplaceAny(const C* set, C replacement)
{
    // A replacement of 0 would end the text at the first match, so it is refused and the string
    // stays unchanged.
    if (replacement == 0 || set == nullptr)
    {
        return;
    }
    // The work is done on a copy because the buffer may be shared; Assign then stores the outcome
    // without altering other strings.
    std::basic_string<C> text(GetString(), static_cast<size_t>(GetLength()));
    for (C& c : text)
    {
        for (const C* s = set; *s != 0; ++s)
        {
            if (c == *s)
            {
                // Leaving the inner loop here means a replaced character is not matched again,
                // even if the replacement is itself in the set.
                c = replacement;
                break;
            }
        }
    }
    Assign(text.c_str(), static_cast<int>(text.size()));
}

template <class C, class O> C* StringT<C, O>::Lock(int n)
{
    // Locks do not nest: a second Lock gives null until Unlock is called.
    if (IsLocked() || n < 0)
    {
        return nullptr;
    }
    if (n == 0)
    {
        // n counts the terminator as well, so 0 on "abc" becomes 4 and keeps the whole text.
        n = GetLength() + 1;
    }
    size_t bytes = static_cast<size_t>(n) * sizeof(C);
    // Sharing must end before the buffer is marked, or the other strings holding it would become
    // locked and resized too. This also protects the common empty buffer.
    if (m_Buffer->GetReferenceCount() > 1)
    {
        TakePrivateCopy(bytes);
    }
    m_Buffer->SetUnshareable(true);
    ResizeBuffer(bytes);
    C* data = MutableData();
    // The last character is overwritten whatever it held: Lock(3) on "abcdef" leaves "ab".
    data[n - 1] = 0;
    return data;
}

template <class C, class O> int StringT<C, O>::Unlock()
{
    if (!IsLocked())
    {
        return 1;
    }
    // Has to run while the buffer is still marked locked, so that the characters are walked. Once
    // the mark is gone the length is taken from the size, which may exceed the text the holder
    // left.
    int length = GetLength();
    if (length == 0)
    {
        // The private buffer is dropped for the common empty one, so the pointer from Lock must
        // not be used after this call.
        ShareEmpty();
        return 0;
    }
    m_Buffer->SetUnshareable(false);
    // Also terminates a text that filled the whole locked buffer.
    ResizeBuffer((static_cast<size_t>(length) + 1) * sizeof(C));
    MutableData()[length] = 0;
    return 0;
}

template <class C, class O> int StringT<C, O>::GetLength() const
{
    if (!IsLocked())
    {
        return UnlockedLength();
    }
    // The walk is bounded by the buffer's size because the holder of a lock may have overwritten
    // the NUL. Its cost grows with the text, unlike the unlocked case.
    size_t units = m_Buffer->GetSize() / sizeof(C);
    const C* data = GetString();
    size_t length = 0;
    while (length < units && data[length] != 0)
    {
        ++length;
    }
    g_CharacterSteps.Add(length);
    return static_cast<int>(length);
}

template <class C, class O> bool StringT<C, O>::operator==(const StringT& other) const
{
    // Strings sharing a buffer are equal without a look at the characters.
    if (m_Buffer == other.m_Buffer)
    {
        return true;
    }
    int length = GetLength();
    return length == other.GetLength() &&
           std::memcmp(GetString(), other.GetString(), static_cast<size_t>(length) * sizeof(C)) == 0;
}

template <class C, class O> bool StringT<C, O>::operator==(const C* text) const
{
    // Null counts as the empty string.
    if (text == nullptr || text[0] == 0)
    {
        return IsEmpty();
    }
    int length = GetLength();
    const C* data = GetString();
    int i = 0;
    // A shorter text ends the loop at its NUL, which differs from the character here, so nothing
    // past its end is read.
    for (; i < length; ++i)
    {
        if (text[i] != data[i])
        {
            return false;
        }
    }
    // The string has run out; text matches only if it ends here too. For "ab" against "abc" this
    // unit is 'c', so the answer is false.
    return text[i] == 0;
}

template <class C, class O> bool StringT<C, O>::operator<(const StringT& other) const
{
    if (m_Buffer == other.m_Buffer)
    {
        return false;
    }
    using Unit = std::make_unsigned_t<C>;
    int length = GetLength();
    int otherLength = other.GetLength();
    const C* a = GetString();
    const C* b = other.GetString();
    for (int i = 0; i < length && i < otherLength; ++i)
    {
        if (a[i] != b[i])
        {
            // Compared as unsigned, so a byte from 0x80 on sorts after ASCII even where char is
            // signed.
            return static_cast<Unit>(a[i]) < static_cast<Unit>(b[i]);
        }
    }
    // With a common beginning the shorter text comes first: "ab" before "abc". Equal texts give
    // false, as a strict order requires.
    return length < otherLength;
}

template <class C, class O> StringT<C, O> StringT<C, O>::Mid(int start) const
{
    // For start -2 on "hello" the count is 7, which the other overload cuts to the 2 characters
    // left from index 3, giving "lo".
    return Mid(start, GetLength() - start);
}

template <class C, class O> StringT<C, O> StringT<C, O>::Mid(int start, int count) const
{
    int length = GetLength();
    if (start < 0)
    {
        // A negative start counts from the end. Mid(-7, 4) on "hello" reaches -2 here, the count
        // drops to 2, and the result is "he".
        start += length;
        if (start < 0)
        {
            // A negative count stays negative: the rest of the text.
            count = count < 0 ? count : count + start;
            if (count == 0)
            {
                return StringT();
            }
            start = 0;
        }
    }
    if (start >= length || count == 0)
    {
        return StringT();
    }
    // The test subtracts instead of adding start and count, so a huge count cannot overflow.
    if (count < 0 || count > length - start)
    {
        count = length - start;
    }
    StringT result;
    result.Assign(GetString() + start, count);
    return result;
}

template <class C, class O> int StringT<C, O>::Find(const StringT& needle, int start) const
{
    int length = GetLength();
    if (start < 0)
    {
        start = 0;
    }
    if (start > length)
    {
        return -1;
    }
    int needleLength = needle.GetLength();
    const C* text = GetString();
    const C* pattern = needle.GetString();
    // An empty needle matches at start, even when start equals the length. A needle longer than
    // the remaining text leaves the loop unentered and gives -1.
    for (int i = start; i + needleLength <= length; ++i)
    {
        if (std::memcmp(text + i, pattern, static_cast<size_t>(needleLength) * sizeof(C)) == 0)
        {
            return i;
        }
    }
    return -1;
}

template <class C, class O> bool StringT<C, O>::Contains(const StringT& set, C c)
{
    const C* s = set.GetString();
    for (int i = 0, n = set.GetLength(); i < n; ++i)
    {
        if (s[i] == c)
        {
            return true;
        }
    }
    return false;
}

template <class C, class O> int StringT<C, O>::FindOneOf(const StringT& set, int start) const
{
    const C* text = GetString();
    // A start past the end needs no test of its own: the loop does not run and -1 is returned.
    for (int i = start < 0 ? 0 : start, n = GetLength(); i < n; ++i)
    {
        if (Contains(set, text[i]))
        {
            return i;
        }
    }
    return -1;
}

template <class C, class O> int StringT<C, O>::ReverseFind(char c) const
{
    // A byte from 0x80 on is no UTF-8 character of its own.
    if (kWide && static_cast<unsigned char>(c) >= 0x80)
    {
        return -1;
    }
    C wanted = static_cast<C>(static_cast<unsigned char>(c));
    if constexpr (!kWide)
    {
        // An 8-bit string is searched for the byte as given, including those from 0x80 on.
        wanted = c;
    }
    const C* text = GetString();
    for (int i = GetLength() - 1; i >= 0; --i)
    {
        if (text[i] == wanted)
        {
            return i;
        }
    }
    return -1;
}

template <class C, class O> StringT<C, O> StringT<C, O>::TrimLeft(const StringT& set) const
{
    int length = GetLength();
    int first = 0;
    while (first < length && Contains(set, GetString()[first]))
    {
        ++first;
    }
    // With nothing to trim the string itself is returned, which shares the buffer when unlocked
    // instead of copying text.
    return first == 0 ? *this : Mid(first, length - first);
}

template <class C, class O> StringT<C, O> StringT<C, O>::TrimRight(const StringT& set) const
{
    int length = GetLength();
    int end = length;
    while (end > 0 && Contains(set, GetString()[end - 1]))
    {
        --end;
    }
    return end == length ? *this : Mid(0, end);
}

template <class C, class O> StringT<C, O> StringT<C, O>::Trim(const StringT& set) const
{
    // The right end goes first, so a text made up wholly of characters in set is already empty
    // when TrimLeft sees it.
    return TrimRight(set).TrimLeft(set);
}

template <class C, class O>
StringArrayT<C, O> StringT<C, O>::Split(const StringT& separators) const requires(sizeof(C) == 2)
{
    StringArrayT<C, O> pieces;
    int length = GetLength();
    const C* text = GetString();
    int pieceStart = 0;
    for (int i = 0; i < length; ++i)
    {
        if (Contains(separators, text[i]))
        {
            // Separators next to each other yield an empty piece: "a,,b," split at "," gives "a",
            // "" and "b".
            pieces.PushBack(Mid(pieceStart, i - pieceStart));
            pieceStart = i + 1;
        }
    }
    // A trailing separator adds no empty piece; an empty text is one empty piece.
    if (pieceStart < length || length == 0)
    {
        pieces.PushBack(Mid(pieceStart, length - pieceStart));
    }
    return pieces;
}

template <class C, class O> StringT<C, O> StringT<C, O>::ToLower() const
{
    // The change is made on a copy, so this string and those sharing its buffer keep their case.
    // Letters outside A-Z pass through unchanged.
    std::basic_string<C> text(GetString(), static_cast<size_t>(GetLength()));
    for (C& c : text)
    {
        c = AsciiLower(c);
    }
    StringT result;
    result.Assign(text.c_str(), static_cast<int>(text.size()));
    return result;
}

template <class C, class O> StringT<C, O> StringT<C, O>::ToUpper() const
{
    std::basic_string<C> text(GetString(), static_cast<size_t>(GetLength()));
    for (C& c : text)
    {
        c = AsciiUpper(c);
    }
    StringT result;
    result.Assign(text.c_str(), static_cast<int>(text.size()));
    return result;
}

template <class C, class O> int StringT<C, O>::ToInt() const
{
    // The temporary std::string lives until the full expression ends, so its pointer is valid
    // throughout the parser call.
    return TextToInt32(AsciiOf(GetString(), GetLength()).c_str());
}

template <class C, class O> double StringT<C, O>::ToFloat() const
{
    return TextToDouble(AsciiOf(GetString(), GetLength()).c_str());
}

template <class C, class O> StringT<O, C> StringT<C, O>::ToUTF8() const requires(sizeof(C) == 2)
{
    // The converting constructor does the work, and it limits a locked source to its measured
    // length.
    return StringT<O, C>(*this);
}

template <class C, class O>
OVRESULT StringT<C, O>::ConvertFromUTF16(RCPtr<LIBuffer>& target, const WCHAR* text,
                                         int length) requires(sizeof(C) == 1)
{
    if (text == nullptr || text[0] == 0)
    {
        target = EmptyBuffer();
        return 0;
    }
    if (length < 0)
    {
        length = 0;
        while (text[length] != 0)
        {
            ++length;
        }
        // The NUL is counted in, so it is converted along with the text. A caller that passes its
        // own length gets just that many units converted.
        ++length;
    }
    // Four bytes per unit is ample: a single unit needs at most 3 bytes in UTF-8, and a surrogate
    // pair needs 4 for its two units. Two units reserve 8 bytes, plus 1 for the terminator.
    size_t capacity = static_cast<size_t>(length) * 4;
    RCPtr<LIBuffer> buffer = TextBuffer::Create(capacity + 1, 0, true);
    char* start = static_cast<char*>(buffer->GetData());
    const WCHAR* source = text;
    char* written = start;
    ConversionResult result =
        UTF16ToUTF8(&source, text + length, &written, start + capacity + 1, LenientConversion);
    // Stops strlen inside the buffer even if the output fills it. The resize then cuts the buffer
    // to text plus NUL, as the length of an unlocked string depends on it.
    start[capacity] = 0;
    buffer->Resize(std::strlen(start) + 1);
    target = buffer;
    // target has already been replaced, so a failed conversion still delivers what was written up
    // to its first NUL.
    return result == ConversionOK ? 0 : E_FAIL;
}

template <class C, class O>
OVRESULT StringT<C, O>::ConvertFromUTF8(RCPtr<LIBuffer>& target, const char* text,
                                        int length) requires(sizeof(C) == 2)
{
    if (text == nullptr || text[0] == 0)
    {
        target = EmptyBuffer();
        return 0;
    }
    if (length < 0)
    {
        length = static_cast<int>(std::strlen(text)) + 1;
    }
    // Well-formed UTF-8 does not yield more UTF-16 units than it has bytes: 1 to 3 bytes make one
    // unit and 4 bytes make two. The extra unit holds the terminator.
    size_t units = static_cast<size_t>(length) + 1;
    RCPtr<LIBuffer> buffer = TextBuffer::Create(units * sizeof(WCHAR), 0, true);
    WCHAR* start = static_cast<WCHAR*>(buffer->GetData());
    const char* source = text;
    WCHAR* written = start;
    ConversionResult result = UTF8ToUTF16(&source, text + length, &written, start + units, LenientConversion);
    // Bounds the walk below, which finds the real end; multi-byte characters leave it well before
    // this position.
    start[length] = 0;
    size_t converted = 0;
    while (start[converted] != 0)
    {
        ++converted;
    }
    buffer->Resize((converted + 1) * sizeof(WCHAR));
    target = buffer;
    return result == ConversionOK ? 0 : E_FAIL;
}

// The member definitions are in this .cpp, so other sources can link only against these two
// instantiations. Members whose requires clause does not hold for a character type are left out of
// it.
template class StringT<WCHAR, char>;
template class StringT<char, WCHAR>;
} // namespace OV
