#pragma once

// The framework's text: StringT<WCHAR,char> holds UTF-16, StringT<char,WCHAR> 8-bit text
// taken as UTF-8 wherever it is converted. A string is a reference to a shared, reference-
// counted buffer holding the text and one NUL; copies share it and a string takes a buffer
// of its own only when it changes. Lock hands out a writable array of a chosen size (the
// buffer is then unshareable and this string's alone) and Unlock returns to shared use.
// One string object is used by one thread at a time; strings sharing a buffer need not be.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/Allocator.h"
#include "ovframework/Utilities/Storage/LBuffer.h"
#include "ovframework/include/OVResult.h"

#include <cstdarg>
#include <cstdint>

namespace OV
{
// The buffer of strings and of VariantEx data.
using TextBuffer = LBufferT<1, 128, 8, char*, &GetSystemAllocator>;

template <class C, class O> class StringArrayT;

template <class C, class O> class StringT
{
    static constexpr bool kWide = sizeof(C) == 2;

public:
    // Character counts at or above this take the whole text.
    static constexpr int kWholeText = 0x7FFFFFFE;
    // Format's result holds at most this many characters.
    static constexpr int kMaxFormattedLength = 16383;

    StringT();
    StringT(const StringT& other);
    StringT(const C* text);
    // c = 0 gives an empty text in a buffer of its own.
    explicit StringT(C c);
    StringT(const StringT<O, C>& other);
    // From text of the other width; malformed input leaves what converted before it.
    StringT(const O* text);
    // Adopts a byte buffer as text: it is cut (or extended) to its bytes before the first
    // NUL and that NUL.
    explicit StringT(const RCPtr<LIBuffer>& buffer) requires(sizeof(C) == 1);
    virtual ~StringT();

    static StringT Format(const C* format, ...);
    static StringT FormatV(const C* format, va_list args);

    StringT& operator=(const StringT& other);
    // Takes at most max characters (fewer when a NUL comes first). A locked buffer grows
    // when the text does not fit, which leaves the pointer Lock handed out stale.
    StringT& Assign(const C* text, int max = kWholeText);
    // Text of the other width, converted; max counts its units.
    StringT& Assign(const O* text, int max = kWholeText);
    void Empty();

    StringT& operator+=(const StringT& other);
    StringT operator+(const StringT& other) const;
    StringT& operator+=(C c);
    // A character of the other width, converted: one that is only part of a sequence (a
    // UTF-8 byte from 0x80 on, a high surrogate) adds nothing.
    StringT& operator+=(O c);

    // E_INVALIDARG for an index outside 0..length; 0 otherwise.
    OVRESULT Insert(int index, const StringT& text);
    OVRESULT Insert(int index, const C* text, unsigned max = kWholeText);
    OVRESULT Insert(int index, const O* text, unsigned max);
    void ReplaceAny(const C* set, C replacement);

    // Null when already locked. n = 0 means length + 1; the holder writes at most n
    // characters and keeps a NUL among them.
    C* Lock(int n = 0);
    // 1 when not locked, else 0.
    int Unlock();
    bool IsLocked() const { return !m_Buffer->IsShareable(); }

    int GetLength() const;
    bool IsEmpty() const { return GetString()[0] == 0; }
    size_t GetBufferSize() const { return m_Buffer->GetSize(); }
    // The NUL-terminated text; valid until the string changes.
    const C* GetString() const { return static_cast<const C*>(m_Buffer->GetData()); }

    bool operator==(const StringT& other) const;
    bool operator==(const C* text) const;
    bool operator!=(const StringT& other) const { return !(*this == other); }
    bool operator!=(const C* text) const { return !(*this == text); }
    // Code units compared unsigned; a prefix orders first. The key order of the
    // framework's string maps.
    bool operator<(const StringT& other) const;

    StringT Mid(int start) const;
    // A negative start counts from the end; a negative count takes the rest.
    StringT Mid(int start, int count) const;
    StringT Left(int n) const { return Mid(0, n); }
    int Find(const StringT& needle, int start = 0) const;
    int FindOneOf(const StringT& set, int start = 0) const;
    int ReverseFind(char c) const;
    StringT TrimLeft(const StringT& set = DefaultTrimSet()) const;
    StringT TrimRight(const StringT& set = DefaultTrimSet()) const;
    StringT Trim(const StringT& set = DefaultTrimSet()) const;
    StringArrayT<C, O> Split(const StringT& separators) const requires(sizeof(C) == 2);
    // Only A-Z and a-z change case, as in the run-time library's "C" locale.
    StringT ToLower() const;
    StringT ToUpper() const;
    int ToInt() const;
    double ToFloat() const;
    StringT<O, C> ToUTF8() const requires(sizeof(C) == 2);

    // Converts text of the other width into target, sharing the empty buffer for an empty
    // text; length in source units, negative for the whole text including its NUL.
    // E_FAIL when the text is malformed: target then holds what converted before it.
    static OVRESULT ConvertFromUTF16(RCPtr<LIBuffer>& target, const WCHAR* text,
                                     int length) requires(sizeof(C) == 1);
    static OVRESULT ConvertFromUTF8(RCPtr<LIBuffer>& target, const char* text,
                                    int length) requires(sizeof(C) == 2);

    // The buffer every empty text of this width shares.
    static const RCPtr<LIBuffer>& EmptyBuffer();

    // Work of the strings of both widths so far, statistics that show how the cost of building a
    // text grows with it: characters walked to find the end of a locked text, copied by appends or
    // carried to a new buffer or block when a string changes its buffer's size; and the
    // reallocations of those blocks.
    static std::uint64_t GetCharacterSteps();
    static std::uint64_t GetReallocations();

private:
    static const StringT& DefaultTrimSet();
    static int BoundedLength(const C* text, int max);
    static bool Contains(const StringT& set, C c);

    C* MutableData() const { return static_cast<C*>(m_Buffer->GetData()); }
    // Length of the text in an unlocked buffer.
    int UnlockedLength() const { return static_cast<int>(m_Buffer->GetSize() / sizeof(C)) - 1; }
    void ShareEmpty() { m_Buffer = EmptyBuffer(); }
    // Replaces a shared buffer by a copy of bytes, the text carried over.
    void TakePrivateCopy(size_t bytes);
    // The buffer's Resize, or its Grow when growing, counted.
    void ResizeBuffer(size_t bytes, bool growing = false);
    // A text of the string's width replaces the current one, as Assign does.
    void AssignConverted(const StringT& converted);
    static OVRESULT ConvertFromOther(RCPtr<LIBuffer>& target, const O* text, int length);

    RCPtr<LIBuffer> m_Buffer;
};

extern template class StringT<WCHAR, char>;
extern template class StringT<char, WCHAR>;
} // namespace OV
