#pragma once

// Anything that registers with a distributor for an id.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/notification/Notification.h"

namespace OV
{
class LNotificationDistributor;

class LNotificationReceiver : public virtual LRefCountedObject
{
public:
    // sender is the delivering distributor, empty when the notification is handed over
    // directly. The sender comes first and there is no result: override with this signature.
    virtual void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification) = 0;
    // The distributor drops this registration; the result is ignored.
    virtual int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                      const WCHAR* id) = 0;
};
} // namespace OV
