#pragma once

// Turns a key no control handled into a command: a bound key is delivered, as a notification
// whose id is the command, to the manager's receiver, which queues it for idle processing. One
// per application and one per root window. User-interface thread only.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/System/HotKeyMap.h"
#include "ovframework/notification/NotificationReceiver.h"

namespace OV
{
class LGlobalHotKeyManager : public virtual LRefCountedObject
{
public:
    explicit LGlobalHotKeyManager(const ConstRCPtr<LNotificationReceiver>& receiver);
    ~LGlobalHotKeyManager() override;

    // 0 when the key is bound (delivered, or dropped without a receiver), 1 when not.
    int HandleKey(const KeyCode& key);

    HotKeyMap& GetHotKeys() { return m_HotKeys; }
    const HotKeyMap& GetHotKeys() const { return m_HotKeys; }
    const RCPtr<LNotificationReceiver>& GetReceiver() const { return m_Receiver; }

private:
    HotKeyMap m_HotKeys;
    RCPtr<LNotificationReceiver> m_Receiver;
};

// receiver may be null.
RCPtr<LGlobalHotKeyManager> CreateGlobalHotKeyManager(const ConstRCPtr<LNotificationReceiver>& receiver);
} // namespace OV
