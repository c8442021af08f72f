#pragma once

// The standard receiver: remembers the distributors it is registered with so that releasing
// its last outside reference unregisters it everywhere, breaking the cycles registrations
// create. Receive does nothing; derived classes override it.

#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationReceiver.h"

namespace OV
{
class LNotificationClient : public LNotificationReceiver
{
public:
    LNotificationClient() = default;
    ~LNotificationClient() override;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    // Unregisters from (distributor, id).
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;
    OVRESULT ReleaseInternalReferences() override;

    // The interned id; null for an empty distributor or id.
    const WCHAR* Register(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* idText,
                          LONG flags = 0);
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* idText);
    int UnregisterAll();

    int GetRegistrationCount() const { return m_RegistrationCount; }
    int GetDistributorCount() const { return m_Distributors.GetCount(); }

private:
    int m_RegistrationCount = 0;
    Array<LNotificationDistributor*> m_Distributors;
};
} // namespace OV
