/*
 * Keeps object addresses in a hash table with linear probing, keyed by page, so that a memory
 * range can be checked for objects inside it. Insert makes room first and lets Place take the
 * first free slot from the entry's home; Erase closes the gap it leaves. Lookups depend on both: a
 * probe run ends at the first empty slot, so no entry may sit behind one.
 */
#include "machine/AddressIndex.h"

namespace sim
{

namespace
{

constexpr int kPageShift = 12;
// Capacities must stay powers of two, because m_Mask wraps slots with capacity - 1 and m_Shift is
// derived from the trailing zero count.
constexpr SIZE_T kFirstCapacity = 256;

} // namespace

// Keeps the top bits of the product: with 256 slots m_Shift is 56, giving 0 to 255. The initial
// m_Shift of 64 is no valid shift, so Grow must have run first; Insert sees to that, and Erase and
// FindIn return early while the index is empty.
SIZE_T AddressIndex::Home(ULONG_PTR address) const
{
    // Fibonacci hashing of the page number spreads neighbouring pages over the table.
    return static_cast<SIZE_T>(((static_cast<ULONGLONG>(address) >> kPageShift) * 0x9E3779B97F4A7C15ull) >>
                               m_Shift);
}

void AddressIndex::Place(const Entry& entry)
{
    SIZE_T slot = Home(entry.Address);
    while (m_Slots[slot].Address != 0)
    {
        slot = (slot + 1) & m_Mask;
    }
    m_Slots[slot] = entry;
}

void AddressIndex::Grow()
{
    std::vector<Entry> old;
    old.swap(m_Slots);
    const SIZE_T capacity = old.empty() ? kFirstCapacity : old.size() * 2;
    m_Slots.assign(capacity, Entry{0, 0});
    m_Mask = capacity - 1;
    m_Shift = 64 - __builtin_ctzll(capacity);
    // Homes depend on the capacity, so entries cannot be copied slot by slot.
    for (const Entry& entry : old)
    {
        if (entry.Address != 0)
        {
            Place(entry);
        }
    }
}

void AddressIndex::Insert(const void* object, ULONG kind)
{
    // At most half full, so probe runs stay short.
    if ((m_Count + 1) * 2 > m_Slots.size())
    {
        // With 256 slots the 129th entry triggers this: 129 * 2 = 258 exceeds 256. The empty half
        // also guarantees that probe loops end.
        Grow();
    }
    Place(Entry{reinterpret_cast<ULONG_PTR>(object), kind});
    ++m_Count;
}

void AddressIndex::Erase(const void* object)
{
    if (m_Count == 0)
    {
        return;
    }
    const auto address = reinterpret_cast<ULONG_PTR>(object);
    SIZE_T hole = Home(address);
    while (m_Slots[hole].Address != address)
    {
        if (m_Slots[hole].Address == 0)
        {
            return;
        }
        hole = (hole + 1) & m_Mask;
    }
    // Backward shift: pull later entries of the run into the hole unless their home lies
    // cyclically after it, so every entry stays reachable from its home without tombstones.
    for (SIZE_T next = (hole + 1) & m_Mask; m_Slots[next].Address != 0; next = (next + 1) & m_Mask)
    {
        const SIZE_T home = Home(m_Slots[next].Address);
        // With hole 10 and next 12, an entry with home 10 moves but one with home 11 stays. The
        // second form is for a wrapped run: with hole 254 and next 1, home 254 moves, while 255
        // and 0 stay.
        const bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable)
        {
            m_Slots[hole] = m_Slots[next];
            hole = next;
        }
    }
    m_Slots[hole] = Entry{0, 0};
    --m_Count;
}

void AddressIndex::Clear()
{
    if (m_Count != 0)
    {
        m_Slots.assign(m_Slots.size(), Entry{0, 0});
        m_Count = 0;
    }
}

const AddressIndex::Entry* AddressIndex::FindIn(ULONG_PTR start, SIZE_T bytes) const
{
    if (m_Count == 0 || bytes == 0)
    {
        return nullptr;
    }
    // A range running past the top of the address space is cut off there instead of wrapping to
    // low addresses.
    const ULONG_PTR last = bytes - 1 > ~start ? ~ULONG_PTR{0} : start + (bytes - 1);
    const auto inside = [start, last](const Entry& entry) {
        return entry.Address != 0 && entry.Address >= start && entry.Address <= last;
    };
    const Entry* found = nullptr;
    const ULONG_PTR firstPage = start >> kPageShift;
    const ULONG_PTR lastPage = last >> kPageShift;
    if (lastPage - firstPage >= m_Slots.size())
    {
        for (const Entry& entry : m_Slots)
        {
            found = inside(entry) && (found == nullptr || entry.Address < found->Address) ? &entry : found;
        }
        return found;
    }
    for (ULONG_PTR page = firstPage;; ++page)
    {
        for (SIZE_T slot = Home(page << kPageShift); m_Slots[slot].Address != 0; slot = (slot + 1) & m_Mask)
        {
            const Entry& entry = m_Slots[slot];
            found = inside(entry) && (found == nullptr || entry.Address < found->Address) ? &entry : found;
        }
        if (found != nullptr || page == lastPage)
        {
            return found;
        }
    }
}

} // namespace sim
