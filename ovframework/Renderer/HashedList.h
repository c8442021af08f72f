#pragma once

// A hash list of values keyed by what GetID answers for them: 2^Bits buckets chosen by Hash,
// each holding (key, value) pairs in insertion order and searched from the newest.

#include <cstdint>
#include <utility>
#include <vector>

namespace OV
{
// Bucket index of a key: Bits bits of the key from bit Shift on.
template <int Bits, int Shift, class Key> struct GetBits
{
    static unsigned Get(const Key& key)
    {
        return static_cast<unsigned>((static_cast<std::uint64_t>(key) >> Shift) & ((1u << Bits) - 1));
    }
};

template <class T, class Key, Key (*GetID)(const T&), int Bits = 8, class Hash = GetBits<Bits, 0, Key>>
class HashedList
{
public:
    static constexpr int kBucketCount = 1 << Bits;

    HashedList() = default;
    HashedList(const HashedList&) = delete;
    HashedList& operator=(const HashedList&) = delete;
    virtual ~HashedList() = default;

    virtual int GetCount() const { return m_Count; }

    virtual void Clear()
    {
        for (auto& bucket : m_Buckets)
        {
            bucket.clear();
        }
        m_Count = 0;
    }

    // True when a new pair was appended, false when the key's value was replaced.
    virtual bool Add(const T& value)
    {
        Key key = GetID(value);
        auto& bucket = m_Buckets[Hash::Get(key)];
        if (std::pair<Key, T>* pair = FindPair(bucket, key))
        {
            pair->second = value;
            return false;
        }
        bucket.emplace_back(key, value);
        ++m_Count;
        return true;
    }

    // The stored value's address, or fallback when the key is absent.
    virtual T* Find(const Key& key, T* fallback)
    {
        std::pair<Key, T>* pair = FindPair(m_Buckets[Hash::Get(key)], key);
        return pair != nullptr ? &pair->second : fallback;
    }

    virtual bool Remove(const Key& key)
    {
        auto& bucket = m_Buckets[Hash::Get(key)];
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
        {
            if (it->first == key)
            {
                bucket.erase(std::next(it).base());
                --m_Count;
                return true;
            }
        }
        return false;
    }

private:
    using Bucket = std::vector<std::pair<Key, T>>;

    static std::pair<Key, T>* FindPair(Bucket& bucket, const Key& key)
    {
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
        {
            if (it->first == key)
            {
                return &*it;
            }
        }
        return nullptr;
    }

    int m_Count = 0;
    Bucket m_Buckets[kBucketCount];
};
} // namespace OV
