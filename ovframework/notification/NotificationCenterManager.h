#pragma once

// The process-wide list of notification centers, created on first use. Its list has no
// lock: centers are created on the user-interface thread before workers start, and workers
// only look them up.

#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/notification/NotificationCenter.h"

namespace OV
{
class LNotificationCenterManager : public virtual LRefCountedObject
{
public:
    static RCPtr<LNotificationCenterManager> GetInstance();
    // Drops the process-wide reference; a later GetInstance builds a new, empty manager.
    static void ReleaseInstance();

    ~LNotificationCenterManager() override;

    // Created and appended when missing; empty for an empty name.
    RCPtr<LNotificationCenter> GetCenter(const StringT<WCHAR, char>& name);
    RCPtr<LNotificationCenter> FindCenter(const StringT<WCHAR, char>& name);
    // User-interface thread only, whenever it has no window messages; call again soon while it
    // answers true.
    bool ProcessAll(bool sendIdle);

    int GetCenterCount() const { return m_Centers.GetCount(); }

private:
    LNotificationCenterManager() = default;

    RCPtrArray<LNotificationCenter, 1, 0> m_Centers;
};

// The center named "application", created on first request: where every part of the program,
// on any thread, posts what the user-interface thread is to deliver.
RCPtr<LNotificationCenter> GetApplicationNotificationCenter();
} // namespace OV
