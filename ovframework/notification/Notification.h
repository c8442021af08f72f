#pragma once

// A notification: an interned id, an optional parameter object and the queued mark a queue
// keeps while it holds it. It does not record who raised it: the delivering distributor
// passes itself beside it. With pooling on, a released notification rests in a process-wide
// pool and Create reuses it.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"

namespace OV
{
class LNotification : public virtual LRefCountedObject
{
public:
    // Empty for a null or empty id text. Any thread.
    static RCPtr<LNotification> Create(const WCHAR* idText, const RCPtr<LRefCountedObject>& parameter);
    static void SetPoolingEnabled(bool enabled);
    static bool IsPoolingEnabled();
    static int GetPoolCount();

    LONG Release() override;
    ~LNotification() override;

    const WCHAR* GetID() const { return m_Id; }
    const RCPtr<LRefCountedObject>& GetParameter() const { return m_Parameter; }
    bool IsQueued() const { return InterlockedCompareExchange(&m_Queued, 0, 0) != 0; }
    // Only queues change the mark.
    void SetQueued(bool queued) const { InterlockedExchange(&m_Queued, queued ? 1 : 0); }
    // Sets the mark in one step; false when it was set already (the notification is queued).
    bool MarkQueued() const { return InterlockedCompareExchange(&m_Queued, 1, 0) == 0; }

private:
    LNotification(const WCHAR* id, const RCPtr<LRefCountedObject>& parameter);
    void ReturnToPool();

    const WCHAR* m_Id;
    RCPtr<LRefCountedObject> m_Parameter;
    mutable volatile LONG m_Queued = 0;
    // Written only by the holder of the last reference, and cleared before the pool, which
    // makes the notification visible to other threads, takes it.
    bool m_Recycling = false;
};
} // namespace OV
