/*
 * Records deliveries in order so that tests can compare them: clients sharing a log each add their
 * entries in Receive, and Names reduces the log to a short string.
 */
#pragma once

// A notification client that appends its name to a shared log on every delivery and can run
// an action inside the delivery.

#include "ovframework/notification/NotificationClient.h"

#include <functional>
#include <string>
#include <vector>

namespace notifytest
{
// The pointers serve to compare identity; they do not keep the objects alive.
struct Delivery
{
    std::string receiver;
    const WCHAR* id;
    const OV::LNotification* notification;
    bool queued;
    const OV::LNotificationDistributor* sender;
};

class RecordingClient : public OV::LNotificationClient
{
public:
    RecordingClient(std::string name, std::vector<Delivery>* log) : m_Name(std::move(name)), m_Log(log) {}

    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>& sender,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        m_Log->push_back(
            {m_Name, notification->GetID(), notification.Get(), notification->IsQueued(), sender.Get()});
        // Runs after logging, so deliveries the action causes come later in the log than this one.
        if (action)
        {
            action(notification);
        }
    }

    std::function<void(const OV::ConstRCPtr<OV::LNotification>&)> action;

private:
    std::string m_Name;
    // Not owned; the log must outlive the client.
    std::vector<Delivery>* m_Log;
};

// Joins without separators: deliveries to a, b and a give "aba".
inline std::string Names(const std::vector<Delivery>& log)
{
    std::string names;
    for (const Delivery& delivery : log)
    {
        names += delivery.receiver;
    }
    return names;
}
} // namespace notifytest
