/*
 * Looks a key up in the hot-key map and, when a command is bound to it, passes the receiver a
 * notification named after that command, with the key as its parameter, before HandleKey returns.
 */
#include "ovframework/Application/GlobalHotKeyManager.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/notification/Notification.h"
#include "ovframework/notification/NotificationDistributor.h"

namespace OV
{
LGlobalHotKeyManager::LGlobalHotKeyManager(const ConstRCPtr<LNotificationReceiver>& receiver)
    : m_Receiver(receiver.GetMutable())
{
}

LGlobalHotKeyManager::~LGlobalHotKeyManager() = default;

int LGlobalHotKeyManager::HandleKey(const KeyCode& key)
{
    StringT<WCHAR, char> command = m_HotKeys.FindCommand(key);
    // Empty text stands for no binding, so a key mapped to an empty command counts as unbound.
    if (command.IsEmpty())
    {
        return 1;
    }
    ConstRCPtr<LKeyParam> param = CreateKeyParam(key, true);
    RCPtr<LNotification> notification =
        LNotification::Create(command.GetString(), RCPtr<LRefCountedObject>(param.GetMutable()));
    if (m_Receiver && notification)
    {
        m_Receiver->Receive(ConstRCPtr<LNotificationDistributor>(), notification);
    }
    return 0;
}

RCPtr<LGlobalHotKeyManager> CreateGlobalHotKeyManager(const ConstRCPtr<LNotificationReceiver>& receiver)
{
    return RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(receiver));
}
} // namespace OV
