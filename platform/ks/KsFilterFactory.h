#pragma once

// A filter factory: the create item that opens filters of one descriptor under a reference
// string, and the device interfaces (one per category) that publish it. A factory created
// with KSCREATE_ITEM_FREEONSTOP dies at device stop, or when its last open filter closes after
// that. Changed at PASSIVE_LEVEL under the device mutex.

#include "ks/KsNode.h"

#include <string>

namespace sim
{

class KsFilterFactory : public KsNode
{
public:
    KsFilterFactory(KsDevice& device, const KSFILTER_DESCRIPTOR* descriptor, std::u16string reference,
                    ULONG createItemFlags);
    ~KsFilterFactory() override;

    KSFILTERFACTORY& Object() { return m_Factory; }
    static KsFilterFactory& FromObject(PKSFILTERFACTORY factory, const char* routine);

    const std::u16string& Reference() const { return m_Reference; }
    ULONG CreateItemFlags() const { return m_Flags; }
    NTSTATUS SetInterfaceState(bool enable);
    PUNICODE_STRING SymbolicLink() { return &m_LinkString; }
    // Interfaces enabled by the minidriver (device start re-enables exactly these).
    bool InterfacesEnabled() const { return m_Enabled; }
    void SetDeviceInterfaces(bool deviceStarted);

    LONG OpenFilters() const { return m_OpenFilters; }
    void FilterOpened() { ++m_OpenFilters; }
    // Answers true when the factory is to be freed now (its create item went while it had filters).
    bool FilterClosed();
    // Frees now, or marks the factory to go with its last filter.
    void FreeCreateItem();
    // Whether open requests still reach it.
    bool Accepts() const { return !m_CreateItemFreed; }

private:
    KSFILTERFACTORY m_Factory = {};
    std::u16string m_Reference;
    ULONG m_Flags;
    std::vector<std::u16string> m_Links;
    UNICODE_STRING m_LinkString = {};
    bool m_Enabled = false;
    bool m_CreateItemFreed = false;
    LONG m_OpenFilters = 0;
};

} // namespace sim
