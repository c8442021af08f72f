#pragma once

// One of the device context's lists of open filters: singly linked nodes {next, KSFILTER} in
// nonpaged pool, newest first. The list has no lock of its own; the device context guards each
// list with its audio-filter or MIDI-filter lock, and every call below runs under that lock.

#include "ks/ks.h"

class FilterList
{
public:
    FilterList() = default;
    ~FilterList();
    FilterList(const FilterList&) = delete;
    FilterList& operator=(const FilterList&) = delete;

    // False when the node cannot be allocated: the filter then stays unlisted.
    bool Push(PKSFILTER filter);
    // False when the filter is not listed.
    bool Remove(PKSFILTER filter);
    bool IsEmpty() const { return m_Head == nullptr; }

    // visit(PKSFILTER) for every listed filter, newest first; visit must not change the list.
    template <typename Visit> void ForEach(Visit&& visit) const
    {
        for (const Node* node = m_Head; node != nullptr; node = node->Next)
        {
            visit(node->Filter);
        }
    }

private:
    struct Node
    {
        Node* Next;
        PKSFILTER Filter;
    };

    Node* m_Head = nullptr;
};
