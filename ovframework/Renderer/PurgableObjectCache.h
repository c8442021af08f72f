#pragma once

// A fixed array of cache entries, each holding one object under a key id, indexed by a
// HashedList. A lookup of an unknown id takes the next unused entry, then an empty one, then
// the least recently used (fewest hits among equals); PurgeOlderThan empties the entries not
// looked up since a mark of the use counter. Entries keep their id when emptied, so a key that
// comes back re-uses its entry. Eviction allocates nothing.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/HashedList.h"

#include <cstdint>
#include <memory>

namespace OV
{
template <class T, class ID> struct PurgableCacheEntry
{
    PurgableCacheEntry() = default;
    PurgableCacheEntry(const PurgableCacheEntry&) = delete;
    PurgableCacheEntry& operator=(const PurgableCacheEntry&) = delete;
    virtual ~PurgableCacheEntry() = default;

    virtual bool IsEmpty() const { return object.IsEmpty(); }

    void Empty()
    {
        lastUse = 0;
        hits = 0;
        object = nullptr;
    }

    ID id{};
    RCPtr<T> object;
    std::uint32_t lastUse = 0;
    std::uint32_t hits = 0;
    bool handedOut = false;
};

template <class T, class ID, class Hash = GetBits<8, 4, ID>> class PurgableObjectCache
{
public:
    using Entry = PurgableCacheEntry<T, ID>;

    explicit PurgableObjectCache(int capacity)
        : m_Capacity(capacity), m_Entries(std::make_unique<Entry[]>(static_cast<std::size_t>(capacity)))
    {
    }
    PurgableObjectCache(const PurgableObjectCache&) = delete;
    PurgableObjectCache& operator=(const PurgableObjectCache&) = delete;
    virtual ~PurgableObjectCache()
    {
        for (int i = 0; i < m_Capacity; ++i)
        {
            m_Entries[i].object = nullptr;
        }
        m_Index.Clear();
    }

    // The entry's object slot for the id, which the caller fills when it is empty. reset
    // empties an existing entry first.
    RCPtr<T>& Lookup(const ID& id, bool reset)
    {
        Entry** found = m_Index.Find(id, nullptr);
        Entry* entry = found != nullptr ? *found : nullptr;
        if (entry != nullptr && reset)
        {
            entry->Empty();
        }
        if (entry == nullptr)
        {
            entry = TakeEntry();
            if (entry->handedOut)
            {
                m_Index.Remove(entry->id);
            }
            entry->Empty();
            entry->id = id;
            entry->handedOut = true;
            m_Index.Add(entry);
        }
        if (entry->hits != 0xFFFFFFFFu)
        {
            ++entry->hits;
        }
        entry->lastUse = ++m_UseCounter;
        return entry->object;
    }

    // 0 when the id has an entry (its object is released, the entry keeps the id), 1 when not.
    int Purge(const ID& id)
    {
        Entry** found = m_Index.Find(id, nullptr);
        if (found == nullptr)
        {
            return 1;
        }
        (*found)->Empty();
        return 0;
    }

    // Empties every entry last looked up before mark (a signed 32-bit difference, so the
    // counter may wrap); answers how many objects were released.
    int PurgeOlderThan(std::uint32_t mark)
    {
        int released = 0;
        for (int i = 0; i < m_Capacity; ++i)
        {
            Entry& entry = m_Entries[i];
            if (static_cast<std::int32_t>(entry.lastUse - mark) < 0)
            {
                released += entry.IsEmpty() ? 0 : 1;
                entry.Empty();
            }
        }
        return released;
    }

    int GetCapacity() const { return m_Capacity; }
    std::uint32_t GetUseCounter() const { return m_UseCounter; }
    std::uint32_t GetPurgeMark() const { return m_PurgeMark; }
    void SetPurgeMark(std::uint32_t mark) { m_PurgeMark = mark; }
    const Entry& GetEntry(int index) const { return m_Entries[index]; }

protected:
    // For owners that start the use counter elsewhere (tests of the wrap).
    void SetUseCounter(std::uint32_t counter) { m_UseCounter = counter; }

private:
    static ID GetEntryID(Entry* const& entry) { return entry->id; }

    Entry* TakeEntry()
    {
        if (m_Index.GetCount() < m_Capacity)
        {
            return &m_Entries[m_Index.GetCount()];
        }
        Entry* victim = &m_Entries[0];
        std::uint32_t victimAge = 0;
        std::uint32_t victimHits = 0xFFFFFFFFu;
        for (int i = 0; i < m_Capacity; ++i)
        {
            Entry& entry = m_Entries[i];
            if (entry.IsEmpty())
            {
                return &entry;
            }
            std::uint32_t age = m_UseCounter - entry.lastUse;
            if (age > victimAge || (age == victimAge && entry.hits < victimHits))
            {
                victim = &entry;
                victimAge = age;
                victimHits = entry.hits;
            }
        }
        return victim;
    }

    int m_Capacity;
    std::uint32_t m_UseCounter = 0;
    std::uint32_t m_PurgeMark = 0;
    std::unique_ptr<Entry[]> m_Entries;
    HashedList<Entry*, ID, &GetEntryID, 8, Hash> m_Index;
};
} // namespace OV
