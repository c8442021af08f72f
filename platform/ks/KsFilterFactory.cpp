/*
 * Registers one device interface per category and switches them all together. The minidriver's
 * wish is kept in m_Enabled, but the interfaces go on only while the device is started, not
 * removed, and the create item still exists. The factory's end depends on both the create item and
 * the count of open filters.
 */
#include "ks/KsFilterFactory.h"

#include "ks/DeviceInterfaces.h"
#include "ks/KsDevice.h"

namespace sim
{

KsFilterFactory::KsFilterFactory(KsDevice& device, const KSFILTER_DESCRIPTOR* descriptor,
                                 std::u16string reference, ULONG createItemFlags)
    : KsNode(KsKind::Factory, &device), m_Reference(std::move(reference)), m_Flags(createItemFlags)
{
    m_Factory.FilterDescriptor = descriptor;
    m_Factory.Bag = &Bag();
    for (ULONG i = 0; i < descriptor->CategoriesCount; ++i)
    {
        m_Links.push_back(DeviceInterfaces::Register(device.Object().PhysicalDeviceObject,
                                                     descriptor->Categories[i], m_Reference));
    }
    if (!m_Links.empty())
    {
        // The link string borrows the first link's buffer, so m_Links must not change afterwards.
        // Lengths are in bytes: 40 characters give 80.
        std::u16string& link = m_Links.front();
        m_LinkString.Buffer = link.data();
        m_LinkString.Length = static_cast<USHORT>(link.size() * sizeof(WCHAR));
        m_LinkString.MaximumLength = m_LinkString.Length;
    }
    Publish(&m_Factory);
}

KsFilterFactory::~KsFilterFactory()
{
    Unpublish();
    for (const std::u16string& link : m_Links)
    {
        DeviceInterfaces::Unregister(link);
    }
    Bag().FreeAll();
}

KsFilterFactory& KsFilterFactory::FromObject(PKSFILTERFACTORY factory, const char* routine)
{
    return KsNode::Checked<KsFilterFactory>(factory, KsKind::Factory, routine);
}

NTSTATUS KsFilterFactory::SetInterfaceState(bool enable)
{
    m_Enabled = enable;
    SetDeviceInterfaces(Device().Object().Started);
    return STATUS_SUCCESS;
}

void KsFilterFactory::SetDeviceInterfaces(bool deviceStarted)
{
    bool on = deviceStarted && m_Enabled && !m_CreateItemFreed && !Device().IsRemoved();
    for (const std::u16string& link : m_Links)
    {
        DeviceInterfaces::SetState(link, on);
    }
}

bool KsFilterFactory::FilterClosed()
{
    // Does not delete; on true the caller has to free the factory.
    --m_OpenFilters;
    return m_CreateItemFreed && m_OpenFilters == 0;
}

void KsFilterFactory::FreeCreateItem()
{
    m_CreateItemFreed = true;
    // Interfaces go off even if filters stay open. Callers must not touch the factory after this
    // method, since it may delete itself.
    SetDeviceInterfaces(false);
    if (m_OpenFilters == 0)
    {
        delete this;
    }
}

} // namespace sim
