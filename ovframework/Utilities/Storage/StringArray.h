#pragma once

// An array of strings with text search; also the process-wide table of interned
// notification ids, whose identity is the address of their characters.

#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
template <class C, class O> class StringArrayT : public Array<StringT<C, O>>
{
public:
    // The first index from start on whose element shares text's buffer or equals it;
    // case-insensitive comparison folds only A-Z, as the run-time library's "C" locale
    // does. -1 when none, or when start is at or past the count.
    int Find(const StringT<C, O>& text, bool caseSensitive, int start = 0) const
    {
        unsigned count = static_cast<unsigned>(this->GetCount());
        for (unsigned i = static_cast<unsigned>(start); i < count; ++i)
        {
            const StringT<C, O>& element = this->ElementAt(i);
            if (element.GetString() == text.GetString() ||
                (caseSensitive ? element == text : EqualsIgnoringCase(element.GetString(), text.GetString())))
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Searching from the last element down, the index of the element whose characters are
    // at exactly that address, or -1.
    int FindByBuffer(const C* text) const
    {
        for (int i = this->GetCount() - 1; i >= 0; --i)
        {
            if (this->ElementAt(static_cast<unsigned>(i)).GetString() == text)
            {
                return i;
            }
        }
        return -1;
    }

private:
    static C Fold(C c) { return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c; }

    static bool EqualsIgnoringCase(const C* a, const C* b)
    {
        for (;; ++a, ++b)
        {
            if (Fold(*a) != Fold(*b))
            {
                return false;
            }
            if (*a == 0)
            {
                return true;
            }
        }
    }
};
} // namespace OV
