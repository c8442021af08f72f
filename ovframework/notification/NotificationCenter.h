#pragma once

// A distributor and a queue in one object, bound to itself and known by a name. Releasing
// its last outside reference makes every client leave and shuts the queue down.

#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationQueue.h"

namespace OV
{
class LNotificationCenter : public LNotificationDistributor, public LNotificationQueue
{
public:
    static RCPtr<LNotificationCenter> Create(const StringT<WCHAR, char>& name);

    OVRESULT ReleaseInternalReferences() override;
    ~LNotificationCenter() override;

    const StringT<WCHAR, char>& GetName() const { return m_Name; }

private:
    explicit LNotificationCenter(const StringT<WCHAR, char>& name);

    StringT<WCHAR, char> m_Name;
    // Whether the internal reference of the queue's binding to the center is still counted.
    bool m_BoundToSelf = false;
};
} // namespace OV
