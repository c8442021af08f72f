#pragma once

// Queued objects (timed events, DPCs) by address, for the check that freed memory holds none of
// them. Finding one inside a range costs a probe per page of the range, or one pass over the
// table when that is shorter, however many objects are queued. Open addressing on the page
// number: the objects of one page sit in one probe run. It allocates only when it grows.

#include "common/WinTypes.h"

#include <vector>

namespace sim
{

class AddressIndex
{
public:
    struct Entry
    {
        ULONG_PTR Address; // 0: an empty slot
        ULONG Kind;
    };

    // object must not be in the index yet.
    void Insert(const void* object, ULONG kind);
    void Erase(const void* object);
    // Empties the index and keeps its table for the next time.
    void Clear();
    SIZE_T Size() const { return m_Count; }
    // The lowest-addressed entry with start <= address < start + bytes, or null.
    const Entry* FindIn(ULONG_PTR start, SIZE_T bytes) const;

private:
    SIZE_T Home(ULONG_PTR address) const;
    void Place(const Entry& entry);
    void Grow();

    std::vector<Entry> m_Slots;
    SIZE_T m_Mask = 0;
    int m_Shift = 64;
    SIZE_T m_Count = 0;
};

} // namespace sim
