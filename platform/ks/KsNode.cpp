/*
 * Links objects into a parent-child tree, maps the public pointers a minidriver holds back to
 * their nodes, and keeps the events that clients enabled on each node. One global lock guards the
 * pointer map, the set of live nodes and the child lists, so Publish and Unpublish change all
 * three in one step. Each node's event list has its own lock. Lookups find a node only between its
 * Publish and its Unpublish.
 */
#include "ks/KsNode.h"

#include "common/Interleave.h"
#include "ks/KsDevice.h"
#include "machine/BugCheck.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace sim
{

namespace
{
std::mutex g_RegistryLock;
std::unordered_map<const void*, KsNode*>& Registry()
{
    // A function-local static is built on first use, so static initialisation order does not
    // matter; callers hold g_RegistryLock.
    static std::unordered_map<const void*, KsNode*> registry;
    return registry;
}
std::unordered_set<const void*>& LiveNodes()
{
    static std::unordered_set<const void*> nodes;
    return nodes;
}
} // namespace

bool KsNode::IsLive(const void* node)
{
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    const sim::InterleaveShield interleaveShield;
    // Compares the address only and never reads through it, so a dangling pointer may be passed.
    return LiveNodes().count(node) != 0;
}

KsNode::KsNode(KsKind kind, KsNode* parent) : m_Kind(kind), m_Parent(parent) {}

KsNode::~KsNode()
{
    // A null file matches every file and the all flag ignores the handle, so this drops every
    // event reference still held.
    DisableEvents(nullptr, nullptr, true);
}

KsDevice& KsNode::Device()
{
    KsNode* node = this;
    while (node->m_Parent != nullptr)
    {
        node = node->m_Parent;
    }
    // Relies on the root of every tree being a KsDevice; any other parentless node would make this
    // cast invalid.
    return static_cast<KsDevice&>(*node);
}

void KsNode::Publish(void* publicObject)
{
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    const sim::InterleaveShield interleaveShield;
    m_Public = publicObject;
    Registry()[publicObject] = this;
    LiveNodes().insert(this);
    if (m_Parent != nullptr)
    {
        m_Parent->m_Children.push_back(this);
    }
}

void KsNode::Unpublish()
{
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    const sim::InterleaveShield interleaveShield;
    Registry().erase(m_Public);
    LiveNodes().erase(this);
    if (m_Parent != nullptr)
    {
        auto& siblings = m_Parent->m_Children;
        // std::remove keeps the order of the remaining siblings, which NextSibling relies on.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

KsNode* KsNode::FirstChild() const
{
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    const sim::InterleaveShield interleaveShield;
    return m_Children.empty() ? nullptr : m_Children.front();
}

KsNode* KsNode::NextSibling() const
{
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    const sim::InterleaveShield interleaveShield;
    if (m_Parent == nullptr)
    {
        return nullptr;
    }
    const auto& siblings = m_Parent->m_Children;
    auto it = std::find(siblings.begin(), siblings.end(), this);
    // A node that is not listed gives null, just as the last sibling does.
    if (it == siblings.end() || ++it == siblings.end())
    {
        return nullptr;
    }
    return *it;
}

std::vector<KsNode*> KsNode::Children() const
{
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    const sim::InterleaveShield interleaveShield;
    // The caller gets a copy to walk without the lock; the copy keeps no node alive.
    return m_Children;
}

KsNode* KsNode::Find(const void* publicObject)
{
    std::lock_guard<std::mutex> guard(g_RegistryLock);
    const sim::InterleaveShield interleaveShield;
    auto it = Registry().find(publicObject);
    return it == Registry().end() ? nullptr : it->second;
}

KsNode& KsNode::Checked(const void* publicObject, const char* routine)
{
    KsNode* node = Find(publicObject);
    if (node == nullptr)
    {
        // The value after the pointer tells the failures apart: 0 for an unknown pointer, 1 from
        // WrongKind.
        RaiseBugCheck(kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(publicObject), 0, 0, 0,
                      std::string(routine) + ": not a kernel-streaming object");
    }
    return *node;
}

void KsNode::WrongKind(const void* publicObject, const char* routine)
{
    RaiseBugCheck(kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(publicObject), 1, 0, 0,
                  std::string(routine) + ": wrong kind of kernel-streaming object");
}

NTSTATUS KsNode::EnableEvent(const KSEVENT_ITEM& item, const GUID& set, const KSEVENTDATA& data,
                             PFILE_OBJECT file, KPROCESSOR_MODE mode)
{
    if (data.NotificationType != KSEVENTF_EVENT_HANDLE)
    {
        return STATUS_NOT_SUPPORTED;
    }
    PVOID object = nullptr;
    // Takes a reference that the entry then owns until DisableEvents drops it.
    NTSTATUS status = ObReferenceObjectByHandle(data.EventHandle.Event, EVENT_MODIFY_STATE,
                                                *ExEventObjectType, mode, &object, nullptr);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    // The entry keeps the address of item, so that record must outlive it. Enabling one handle
    // twice makes two entries with a reference each.
    EventEntry entry{set, item.EventId, static_cast<PKEVENT>(object), KSEVENT_ENTRY{file, &item, data}};
    std::lock_guard<std::mutex> guard(m_EventLock);
    const sim::InterleaveShield interleaveShield;
    m_Events.push_back(entry);
    return STATUS_SUCCESS;
}

void KsNode::DisableEvents(PFILE_OBJECT file, HANDLE handle, bool all)
{
    std::vector<PKEVENT> dropped;
    {
        std::lock_guard<std::mutex> guard(m_EventLock);
        const sim::InterleaveShield interleaveShield;
        // Keepers move to the front in their old order. The all flag, not a null handle, is what
        // selects every handle.
        auto keep = std::stable_partition(m_Events.begin(), m_Events.end(), [&](const EventEntry& e) {
            bool match = (file == nullptr || e.Entry.FileObject == file) &&
                         (all || e.Entry.EventData.EventHandle.Event == handle);
            return !match;
        });
        for (auto it = keep; it != m_Events.end(); ++it)
        {
            dropped.push_back(it->Event);
        }
        m_Events.erase(keep, m_Events.end());
    }
    // References are dropped after the lock is released, so nothing that follows from a last
    // release runs under it.
    for (PKEVENT event : dropped)
    {
        ObDereferenceObject(event);
    }
}

void KsNode::GenerateEvents(const GUID& set, ULONG id, PFNKSGENERATEEVENTCALLBACK callBack, PVOID context)
{
    std::lock_guard<std::mutex> guard(m_EventLock);
    const sim::InterleaveShield interleaveShield;
    for (EventEntry& e : m_Events)
    {
        if (e.Id != id || !(e.Set == set))
        {
            continue;
        }
        // The callback runs with m_EventLock held, and that mutex is not recursive: it must not
        // enable, disable or generate events on this node.
        if (callBack != nullptr && !callBack(context, &e.Entry))
        {
            continue;
        }
        KeSetEvent(e.Event, IO_NO_INCREMENT, FALSE);
    }
}

} // namespace sim
