/*
 * Keeps a client's registrations in step with its distributors: m_RegistrationCount matches the
 * internal references taken for them, and each distributor involved has one slot in
 * m_Distributors. Register adds to these, while Unregister and UnregisterAll take away. A removed
 * slot stays as a null hole until it is trimmed or compacted. m_Places, when not empty, maps each
 * listed distributor to its slot.
 */
#include "ovframework/notification/NotificationClient.h"

#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/notification/NotificationID.h"

namespace OV
{
namespace
{
// Lists up to this long are walked: a client of a few distributors keeps no index.
constexpr size_t kShortWalk = 8;

WorkCounter g_DistributorSteps;
} // namespace

std::uint64_t LNotificationClient::GetDistributorSteps()
{
    return g_DistributorSteps.Get();
}

// Answers the slot, or -1 when the distributor is not listed. An empty m_Places means the list has
// to be walked, not that it is empty.
int LNotificationClient::FindDistributor(const LNotificationDistributor* distributor) const
{
    if (!m_Places.empty())
    {
        g_DistributorSteps.Add(1);
        const auto found = m_Places.find(distributor);
        return found != m_Places.end() ? found->second : -1;
    }
    for (int i = static_cast<int>(m_Distributors.size()) - 1; i >= 0; --i)
    {
        g_DistributorSteps.Add(1);
        if (m_Distributors[static_cast<size_t>(i)] == distributor)
        {
            return i;
        }
    }
    return -1;
}

void LNotificationClient::AddDistributor(LNotificationDistributor* distributor)
{
    m_Distributors.push_back(distributor);
    const int place = static_cast<int>(m_Distributors.size()) - 1;
    if (!m_Places.empty())
    {
        m_Places.emplace(distributor, place);
        return;
    }
    // Holes do not count: 9 slots without holes exceed 8 and all get indexed, while 10 slots with
    // 2 holes stay unindexed. Once built, the index is kept even when the list shrinks again.
    if (m_Distributors.size() - static_cast<size_t>(m_DistributorHoles) > kShortWalk)
    {
        for (int i = 0; i <= place; ++i)
        {
            g_DistributorSteps.Add(1);
            if (m_Distributors[static_cast<size_t>(i)] != nullptr)
            {
                m_Places.emplace(m_Distributors[static_cast<size_t>(i)], i);
            }
        }
    }
}

void LNotificationClient::RemoveDistributorAt(int place)
{
    if (!m_Places.empty())
    {
        // Erased before the slot is cleared, because the slot supplies the key.
        m_Places.erase(m_Distributors[static_cast<size_t>(place)]);
    }
    m_Distributors[static_cast<size_t>(place)] = nullptr;
    ++m_DistributorHoles;
    // Trimming keeps the last slot from ever being null, which UnregisterAll relies on. Removing
    // slot 2 of [A, null, B] pops two entries, takes the hole count from 2 to 0 and leaves [A].
    while (!m_Distributors.empty() && m_Distributors.back() == nullptr)
    {
        m_Distributors.pop_back();
        --m_DistributorHoles;
    }
    if (m_DistributorHoles <= GetDistributorCount())
    {
        return;
    }
    // Packs the live entries to the front in their old order; kept never passes i, so no unread
    // slot is overwritten.
    size_t kept = 0;
    for (size_t i = 0; i < m_Distributors.size(); ++i)
    {
        g_DistributorSteps.Add(1);
        if (m_Distributors[i] == nullptr)
        {
            continue;
        }
        if (i != kept)
        {
            m_Distributors[kept] = m_Distributors[i];
            if (!m_Places.empty())
            {
                m_Places[m_Distributors[kept]] = static_cast<int>(kept);
            }
        }
        ++kept;
    }
    m_Distributors.resize(kept);
    m_DistributorHoles = 0;
}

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
    // A result of 1 also lists the distributor, but adds no internal reference and no count.
    if ((result == 0 || result == 1) && FindDistributor(distributor.Get()) < 0)
    {
        AddDistributor(distributor.Get());
    }
    return id;
}

int LNotificationClient::Unregister(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* idText)
{
    // Checked before the arguments, so a client without registrations gets 1 even for a null
    // distributor.
    if (m_RegistrationCount == 0)
    {
        return 1;
    }
    if (!distributor || idText == nullptr)
    {
        return E_INVALIDARG;
    }
    // Keeps the client alive while the distributor drops its reference and the counts below
    // change.
    RCPtr<LNotificationClient> self(this);
    int result = distributor->UnregisterClient(RCPtr<LNotificationReceiver>(this), idText);
    if (result == 0)
    {
        AddInternalReferences(-1);
        --m_RegistrationCount;
        // The distributor keeps its slot while another id is still registered with it.
        if (!distributor->HasClient(RCPtr<LNotificationReceiver>(this)))
        {
            const int place = FindDistributor(distributor.Get());
            if (place >= 0)
            {
                RemoveDistributorAt(place);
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
    // Each round takes off the last slot before calling the distributor, so the loop moves on
    // whatever that call answers.
    while (!m_Distributors.empty())
    {
        // The registration holds the distributor alive until UnregisterClientFromAll has run.
        RCPtr<LNotificationDistributor> distributor(m_Distributors.back());
        RemoveDistributorAt(static_cast<int>(m_Distributors.size()) - 1);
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
