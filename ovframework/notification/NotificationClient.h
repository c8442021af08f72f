#pragma once

// The standard receiver: remembers the distributors it is registered with so that releasing
// its last outside reference unregisters it everywhere, breaking the cycles registrations
// create. Receive does nothing; derived classes override it.

#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationReceiver.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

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
    int GetDistributorCount() const { return static_cast<int>(m_Distributors.size()) - m_DistributorHoles; }

    // Process-wide: the entries of the clients' distributor lists looked at and moved to find,
    // add and remove distributors.
    static std::uint64_t GetDistributorSteps();

private:
    // The distributor's place in the list, -1 when absent.
    int FindDistributor(const LNotificationDistributor* distributor) const;
    void AddDistributor(LNotificationDistributor* distributor);
    void RemoveDistributorAt(int place);

    int m_RegistrationCount = 0;
    // In the order of first registration, which UnregisterAll undoes from the last. A distributor
    // that is left leaves a hole (null) unless it was the last; the holes are squeezed out when
    // they outnumber the distributors, so any order of leaving costs constant amortised moves.
    std::vector<LNotificationDistributor*> m_Distributors;
    int m_DistributorHoles = 0;
    // Each distributor's place, once the list is longer than a short walk (a list registered
    // with every one of its rows); empty before, so most clients allocate nothing for it.
    std::unordered_map<const LNotificationDistributor*, int> m_Places;
};
} // namespace OV
