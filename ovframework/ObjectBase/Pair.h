#pragma once

// A key and a value, plain, and as a counted taggable object whose text is the key's text
// (the value takes no part in it). Payloads of parameter changes and entries of caches.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/TaggableObject.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
template <class K, class V> struct Pair
{
    K key;
    V value;

    const K& GetKey() const { return key; }
    const V& GetValue() const { return value; }
    V& GetValue() { return value; }
};

template <class K, class V, StringT<WCHAR, char> (*KeyToString)(const K&), class Counted = LTaggableObject>
class LPair : public Pair<K, V>, public virtual Counted
{
public:
    LPair(const K& key, const V& value) : Pair<K, V>{key, value} {}

    StringT<WCHAR, char> ToString() const override { return KeyToString(this->key); }
};
} // namespace OV
