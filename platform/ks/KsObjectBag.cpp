/*
 * Keeps items with their free routines under a lock and frees them in reverse order of adding, on
 * request or at destruction.
 */
#include "ks/KsObjectBag.h"

#include "ks/KsFaults.h"

#include <algorithm>

namespace sim
{

KsObjectBag::~KsObjectBag()
{
    FreeAll();
}

NTSTATUS KsObjectBag::Add(PVOID item, PFNKSFREE free)
{
    if (KsFaults::ConsumeBagFailure())
    {
        // Nothing was stored, so the item still belongs to the caller.
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Items.push_back(Item{item, free});
    return STATUS_SUCCESS;
}

void KsObjectBag::FreeAll()
{
    std::vector<Item> items;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // The swap leaves the bag empty, so a later FreeAll cannot free an item twice.
        items.swap(m_Items);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        if (it->Free != nullptr)
        {
            it->Free(it->Data);
        }
        else
        {
            // An item without a routine must be pool memory.
            ExFreePool(it->Data);
        }
    }
}

bool KsObjectBag::Contains(PVOID item) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::any_of(m_Items.begin(), m_Items.end(), [item](const Item& i) { return i.Data == item; });
}

} // namespace sim
