#pragma once

// Base of the library's objects (device, filter factory, filter, pin): the public record the
// minidriver holds, the parent and children in creation order, the object bag and the events
// clients enabled on it. Public pointers map back to their node through a registry, so a bad
// pointer from a minidriver is caught instead of followed.

#include "ks/KsObjectBag.h"
#include "ks/KsObjects.h"

#include <mutex>
#include <vector>

struct KSEVENT_ENTRY
{
    PFILE_OBJECT FileObject;
    const KSEVENT_ITEM* EventItem;
    KSEVENTDATA EventData; // the client's request, widened to the 64-bit form
};

namespace sim
{

class KsDevice;

enum class KsKind
{
    Device,
    Factory,
    Filter,
    Pin,
};

class KsNode
{
public:
    KsNode(KsKind kind, KsNode* parent);
    virtual ~KsNode();
    KsNode(const KsNode&) = delete;
    KsNode& operator=(const KsNode&) = delete;

    KsKind Kind() const { return m_Kind; }
    KsNode* Parent() const { return m_Parent; }
    KsObjectBag& Bag() { return m_Bag; }
    void* Public() const { return m_Public; }
    KsDevice& Device();

    // Children in creation order; next sibling of a node (null at the end).
    KsNode* FirstChild() const;
    KsNode* NextSibling() const;
    std::vector<KsNode*> Children() const;

    // The node behind a public pointer, or null; Checked bug-checks on an unknown pointer.
    static KsNode* Find(const void* publicObject);
    // Whether the pointer is a node that still exists (file objects may outlive theirs).
    static bool IsLive(const void* node);
    static KsNode& Checked(const void* publicObject, const char* routine);
    template <class T> static T& Checked(const void* publicObject, KsKind kind, const char* routine)
    {
        KsNode& node = Checked(publicObject, routine);
        if (node.Kind() != kind)
        {
            WrongKind(publicObject, routine);
        }
        return static_cast<T&>(node);
    }

    // Events enabled on this object. Enable references the event object behind the handle.
    NTSTATUS EnableEvent(const KSEVENT_ITEM& item, const GUID& set, const KSEVENTDATA& data,
                         PFILE_OBJECT file, KPROCESSOR_MODE mode);
    // Drops the file's events with the given handle, or all of the file's when handle is null.
    void DisableEvents(PFILE_OBJECT file, HANDLE handle, bool all);
    void GenerateEvents(const GUID& set, ULONG id, PFNKSGENERATEEVENTCALLBACK callBack, PVOID context);

protected:
    [[noreturn]] static void WrongKind(const void* publicObject, const char* routine);
    // Called once by the derived constructor with its public record.
    void Publish(void* publicObject);
    // Unlinks from the parent and the registry; the derived destructor calls it first.
    void Unpublish();

private:
    struct EventEntry
    {
        GUID Set;
        ULONG Id;
        PKEVENT Event; // referenced
        KSEVENT_ENTRY Entry;
    };

    const KsKind m_Kind;
    KsNode* const m_Parent;
    void* m_Public = nullptr;
    std::vector<KsNode*> m_Children; // guarded by the registry lock
    KsObjectBag m_Bag;
    std::mutex m_EventLock;
    std::vector<EventEntry> m_Events;
};

} // namespace sim
