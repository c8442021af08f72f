/*
 * Keeps the open filters in a list whose nodes it allocates and frees itself; the filters belong
 * to others and are not freed here.
 */
#include "streamdriver/hardware/FilterList.h"

#include "streamdriver/hardware/PoolTags.h"

FilterList::~FilterList()
{
    while (m_Head != nullptr)
    {
        Node* next = m_Head->Next;
        ExFreePoolWithTag(m_Head, kPoolTagDeviceContext);
        m_Head = next;
    }
}

bool FilterList::Push(PKSFILTER filter)
{
    auto* node =
        static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Node), kPoolTagDeviceContext));
    if (node == nullptr)
    {
        return false;
    }
    node->Next = m_Head;
    node->Filter = filter;
    m_Head = node;
    return true;
}

bool FilterList::Remove(PKSFILTER filter)
{
    // link points at the pointer that leads to the node, so unlinking the head needs no special
    // case. Of a filter pushed twice, only the newest entry is removed.
    for (Node** link = &m_Head; *link != nullptr; link = &(*link)->Next)
    {
        Node* node = *link;
        if (node->Filter == filter)
        {
            *link = node->Next;
            ExFreePoolWithTag(node, kPoolTagDeviceContext);
            return true;
        }
    }
    return false;
}
