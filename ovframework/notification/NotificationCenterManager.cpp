/*
 * Holds the notification centers in creation order, finds or makes them by name, and drains them
 * in turn. GetApplicationNotificationCenter goes through GetInstance, which builds the manager
 * when none exists, and then GetCenter, which appends a missing center. ProcessAll has each center
 * deliver what was posted and tells the caller whether more is waiting.
 */
#include "ovframework/notification/NotificationCenterManager.h"

namespace OV
{
namespace
{
RCPtr<LNotificationCenterManager>& Instance()
{
    static RCPtr<LNotificationCenterManager> instance;
    return instance;
}
} // namespace

RCPtr<LNotificationCenterManager> LNotificationCenterManager::GetInstance()
{
    RCPtr<LNotificationCenterManager>& instance = Instance();
    if (!instance)
    {
        instance = new LNotificationCenterManager;
    }
    return instance;
}

void LNotificationCenterManager::ReleaseInstance()
{
    // The swap empties the static before the manager is destroyed at the end of this scope, so a
    // GetInstance call made during that destruction builds a new manager instead of reaching the
    // dying one.
    RCPtr<LNotificationCenterManager> doomed;
    std::swap(doomed, Instance());
}

LNotificationCenterManager::~LNotificationCenterManager()
{
    // Last to first, each center breaking its own cycles as it goes.
    while (m_Centers.GetCount() > 0)
    {
        RCPtr<LNotificationCenter> center;
        m_Centers.PopBack(center);
    }
}

RCPtr<LNotificationCenter> LNotificationCenterManager::FindCenter(const StringT<WCHAR, char>& name)
{
    for (int i = 0; i < m_Centers.GetCount(); ++i)
    {
        const RCPtr<LNotificationCenter>& center = m_Centers.ElementAt(static_cast<unsigned>(i));
        if (center->GetName().GetString() == name.GetString() || center->GetName() == name)
        {
            return center;
        }
    }
    return nullptr;
}

RCPtr<LNotificationCenter> LNotificationCenterManager::GetCenter(const StringT<WCHAR, char>& name)
{
    if (name.IsEmpty())
    {
        return nullptr;
    }
    RCPtr<LNotificationCenter> center = FindCenter(name);
    if (!center)
    {
        center = LNotificationCenter::Create(name);
        m_Centers.PushBack(center);
    }
    return center;
}

bool LNotificationCenterManager::ProcessAll(bool sendIdle)
{
    // Runs from the newest center to the oldest, so one that a receiver appends meanwhile shifts
    // no index and waits for the next call; the count below still sees it.
    for (int i = m_Centers.GetCount() - 1; i >= 0; --i)
    {
        // Held across the drain: a receiver may not release the center under it.
        RCPtr<LNotificationCenter> center = m_Centers.ElementAt(static_cast<unsigned>(i));
        center->Process(sendIdle);
    }
    // Counted after every drain: a later center's receivers may post to one drained before.
    for (int i = 0; i < m_Centers.GetCount(); ++i)
    {
        if (m_Centers.ElementAt(static_cast<unsigned>(i))->GetQueuedCount() > 0)
        {
            return true;
        }
    }
    return false;
}

RCPtr<LNotificationCenter> GetApplicationNotificationCenter()
{
    return LNotificationCenterManager::GetInstance()->GetCenter(StringT<WCHAR, char>(u"application"));
}
} // namespace OV
