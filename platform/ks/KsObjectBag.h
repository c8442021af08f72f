#pragma once

// The object bag of one kernel-streaming object: items the minidriver hands over, each with the
// routine that frees it. Emptied when the owner dies, newest item first, so an item may still
// use the ones added before it.

#include "ks/KsObjects.h"

#include <mutex>
#include <vector>

namespace sim
{

class KsObjectBag
{
public:
    KsObjectBag() = default;
    ~KsObjectBag();
    KsObjectBag(const KsObjectBag&) = delete;
    KsObjectBag& operator=(const KsObjectBag&) = delete;

    NTSTATUS Add(PVOID item, PFNKSFREE free);
    // Frees every item (outside the bag's lock: a free routine may add to another bag).
    void FreeAll();
    bool Contains(PVOID item) const;

private:
    struct Item
    {
        PVOID Data;
        PFNKSFREE Free;
    };
    mutable std::mutex m_Lock;
    std::vector<Item> m_Items;
};

} // namespace sim
