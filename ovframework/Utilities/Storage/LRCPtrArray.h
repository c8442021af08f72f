#pragma once

// A reference array that is itself a counted, taggable object with a name, so a list of
// references can be shared by name (the skin's look lists). Its text form is the name.

#include "ovframework/ObjectBase/TaggableObject.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <utility>

namespace OV
{
template <class T, size_t Init = 1, size_t Grow = 0>
class LRCPtrArray : public RCPtrArray<T, Init, Grow>, public LTaggableObject
{
public:
    explicit LRCPtrArray(StringT<WCHAR, char> name = StringT<WCHAR, char>(), unsigned count = 0,
                         unsigned capacity = 0)
        : RCPtrArray<T, Init, Grow>(count, capacity), m_Name(std::move(name))
    {
    }

    StringT<WCHAR, char> ToString() const override { return m_Name; }
    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    void SetName(const StringT<WCHAR, char>& name) { m_Name = name; }

private:
    StringT<WCHAR, char> m_Name;
};
} // namespace OV
