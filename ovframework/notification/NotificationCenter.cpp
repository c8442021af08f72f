/*
 * Binds a center's queue half to its own distributor half, and takes that binding apart again when
 * the center's internal references are released.
 */
#include "ovframework/notification/NotificationCenter.h"

namespace OV
{
LNotificationCenter::LNotificationCenter(const StringT<WCHAR, char>& name) : m_Name(name) {}

LNotificationCenter::~LNotificationCenter() = default;

RCPtr<LNotificationCenter> LNotificationCenter::Create(const StringT<WCHAR, char>& name)
{
    RCPtr<LNotificationCenter> center(new LNotificationCenter(name));
    if (center->SetDistributor(ConstRCPtr<LNotificationDistributor>(center.Get())) == 0)
    {
        // Counts the reference made by the self-binding as internal, so that it alone does not
        // keep the center alive.
        center->AddInternalReferences(1);
        center->m_BoundToSelf = true;
    }
    return center;
}

OVRESULT LNotificationCenter::ReleaseInternalReferences()
{
    RemoveAllClients();
    Shutdown();
    if (m_BoundToSelf)
    {
        m_BoundToSelf = false;
        AddInternalReferences(-1);
    }
    return LRefCountedObject::ReleaseInternalReferences();
}
} // namespace OV
