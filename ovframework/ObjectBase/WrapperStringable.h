#pragma once

// A value made a counted, taggable object whose text is the value's text; a wrapped string
// is the item data the views attach to list and combo-box items.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/TaggableObject.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
inline StringT<WCHAR, char> StringToString(const StringT<WCHAR, char>& text)
{
    return text;
}

template <class T, StringT<WCHAR, char> (*ValueToString)(const T&) = &StringToString,
          class Counted = LTaggableObject>
class LWrapperStringable : public T, public virtual Counted
{
public:
    explicit LWrapperStringable(const T& value) : T(value) {}

    static RCPtr<LWrapperStringable> Create(const T& value)
    {
        return RCPtr<LWrapperStringable>(new LWrapperStringable(value));
    }

    T GetValue() const { return static_cast<const T&>(*this); }

    StringT<WCHAR, char> ToString() const override { return ValueToString(static_cast<const T&>(*this)); }
};

using LStringTag = LWrapperStringable<StringT<WCHAR, char>, &StringToString, LTaggableObject>;

// A wrapped copy of text as list item data.
inline RCPtr<LTaggableObject> MakeStringTag(const StringT<WCHAR, char>& text)
{
    return RCPtr<LTaggableObject>(LStringTag::Create(text));
}
} // namespace OV
