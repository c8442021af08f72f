#include "ovframework/notification/NotificationClient.h"

#include "ovframework/notification/NotificationID.h"

namespace OV
{
namespace
{
int IndexOf(const Array<LNotificationDistributor*>& list, const LNotificationDistributor* distributor)
{
    for (int i = list.GetCount() - 1; i >= 0; --i)
    {
        if (list.ElementAt(static_cast<unsigned>(i)) == distributor)
        {
            return i;
        }
    }
    return -1;
}
} // namespace

LNotificationClient::~LNotificationClient() = default;

void LNotificationClient::Receive(const ConstRCPtr<LNotificationDistributor>&,
                                  const ConstRCPtr<LNotification>&)
{
}

int LNotificationClient::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                               const WCHAR* id)
{
    return Unregister(distributor, id);
}

const WCHAR* LNotificationClient::Register(const RCPtr<LNotificationDistributor>& distributor,
                                           const WCHAR* idText, LONG flags)
{
    if (!distributor)
    {
        return nullptr;
    }
    const WCHAR* id = InternNotificationID(idText);
    if (id == nullptr)
    {
        return nullptr;
    }
    int result = distributor->RegisterClient(RCPtr<LNotificationReceiver>(this), id, flags);
    if (result == 0)
    {
        // The registration's reference to this client must not keep it alive.
        AddInternalReferences(1);
        ++m_RegistrationCount;
    }
    if ((result == 0 || result == 1) && IndexOf(m_Distributors, distributor.Get()) < 0)
    {
        m_Distributors.PushBack(distributor.Get());
    }
    return id;
}

int LNotificationClient::Unregister(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* idText)
{
    if (m_RegistrationCount == 0)
    {
        return 1;
    }
    if (!distributor || idText == nullptr)
    {
        return E_INVALIDARG;
    }
    RCPtr<LNotificationClient> self(this);
    int result = distributor->UnregisterClient(RCPtr<LNotificationReceiver>(this), idText);
    if (result == 0)
    {
        AddInternalReferences(-1);
        --m_RegistrationCount;
        if (!distributor->HasClient(RCPtr<LNotificationReceiver>(this)))
        {
            int index = IndexOf(m_Distributors, distributor.Get());
            if (index >= 0)
            {
                m_Distributors.RemoveRange(static_cast<unsigned>(index), 1);
            }
        }
    }
    return result;
}

int LNotificationClient::UnregisterAll()
{
    int count = m_RegistrationCount;
    if (count < 1)
    {
        return 0;
    }
    AddInternalReferences(-count);
    RCPtr<LNotificationClient> self(this);
    int total = 0;
    while (m_Distributors.GetCount() > 0)
    {
        unsigned last = static_cast<unsigned>(m_Distributors.GetCount() - 1);
        // The registration holds the distributor alive until UnregisterClientFromAll has run.
        RCPtr<LNotificationDistributor> distributor(m_Distributors.ElementAt(last));
        m_Distributors.RemoveRange(last, 1);
        int removed = distributor->UnregisterClientFromAll(RCPtr<LNotificationReceiver>(this));
        if (removed > 0)
        {
            total += removed;
        }
    }
    m_RegistrationCount = 0;
    return total;
}

OVRESULT LNotificationClient::ReleaseInternalReferences()
{
    UnregisterAll();
    return LRefCountedObject::ReleaseInternalReferences();
}
} // namespace OV
