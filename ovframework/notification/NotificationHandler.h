#pragma once

// Routes an owner's deliveries to its member functions by (distributor, id). The owner
// derives from LNotificationClient, holds the handler by a counted reference and calls
// Dispatch from its Receive; a non-zero binding result means handled. User-interface thread
// only: the table has no lock.

#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/TypeName.h"
#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationID.h"

#include <exception>
#include <map>
#include <string>

namespace OV
{
class Receivable
{
public:
    Receivable(const LNotificationDistributor* distributor, const WCHAR* id)
        : m_Distributor(distributor), m_Id(id)
    {
    }
    Receivable(const Receivable&) = default;
    Receivable& operator=(const Receivable&) = default;
    virtual ~Receivable() = default;

    bool operator<(const Receivable& other) const
    {
        if (m_Distributor != other.m_Distributor)
        {
            return std::less<const LNotificationDistributor*>()(m_Distributor, other.m_Distributor);
        }
        return std::less<const WCHAR*>()(m_Id, other.m_Id);
    }
    bool operator==(const Receivable& other) const
    {
        return m_Distributor == other.m_Distributor && m_Id == other.m_Id;
    }

private:
    const LNotificationDistributor* m_Distributor; // null for a local binding
    const WCHAR* m_Id;
};

template <class T> class LNotificationHandler : public virtual LRefCountedObject
{
public:
    using Binding = int (T::*)(const ConstRCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification);

    explicit LNotificationHandler(T* owner) : m_Owner(owner) {}

    // Registers the owner with the distributor; an existing binding of the key stays, though
    // the flags of the registration are replaced.
    int AddHandler(Binding binding, const RCPtr<LNotificationDistributor>& distributor, const WCHAR* idText,
                   LONG flags = 0)
    {
        if (!distributor)
        {
            return E_INVALIDARG;
        }
        const WCHAR* id = static_cast<LNotificationClient*>(m_Owner)->Register(distributor, idText, flags);
        if (id == nullptr)
        {
            return E_FAIL;
        }
        m_Bindings.emplace(Receivable(distributor.Get(), id), binding);
        return 0;
    }

    // Reached only by notifications handed to the owner with an empty sender.
    int AddLocalHandler(Binding binding, const WCHAR* idText)
    {
        const WCHAR* id = InternNotificationID(idText);
        if (id == nullptr)
        {
            return E_FAIL;
        }
        m_Bindings.emplace(Receivable(nullptr, id), binding);
        return 0;
    }

    // Leaves the registration with the distributor alone.
    bool RemoveHandler(const ConstRCPtr<LNotificationDistributor>& distributor, const WCHAR* idText)
    {
        return m_Bindings.erase(Receivable(distributor.Get(), InternNotificationID(idText))) != 0;
    }

    int FindBinding(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* idText, Binding& binding,
                    LONG& flags)
    {
        const WCHAR* id = InternNotificationID(idText);
        auto found = m_Bindings.find(Receivable(distributor.Get(), id));
        if (found == m_Bindings.end() || !distributor)
        {
            return E_FAIL;
        }
        binding = found->second;
        return distributor->GetClientFlags(RCPtr<LNotificationReceiver>(m_Owner), id, flags);
    }

    // The binding's result, 0 when nothing is bound for (sender, id). Takes Receive's
    // arguments in Receive's order: sender, then notification.
    int Dispatch(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification)
    {
        if (!notification)
        {
            return 0;
        }
        auto found = m_Bindings.find(Receivable(sender.Get(), InternNotificationID(notification->GetID())));
        if (found == m_Bindings.end())
        {
            return 0;
        }
        return (m_Owner->*(found->second))(sender, notification);
    }

    T* GetOwner() const { return m_Owner; }

private:
    T* m_Owner;
    std::map<Receivable, Binding> m_Bindings;
};

// Takes one (distributor, id) binding and registration off its owner for the length of a
// scope and puts both back, with the old flags, at its end.
template <class T> class CAutoNotificationDisabler
{
public:
    CAutoNotificationDisabler(const RCPtr<LNotificationHandler<T>>& handler,
                              const RCPtr<LNotificationDistributor>& distributor, const WCHAR* idText)
        : m_Handler(handler), m_Distributor(distributor), m_Id(InternNotificationID(idText))
    {
        std::string function =
            "OV::CAutoNotificationDisabler<" + TypeName<T>() + ">::CAutoNotificationDisabler";
        CheckResult(m_Handler->FindBinding(m_Distributor, m_Id, m_Binding, m_Flags), function,
                    "notification\\NotificationHandler", 247);
        int result =
            static_cast<LNotificationClient*>(m_Handler->GetOwner())->Unregister(m_Distributor, m_Id);
        bool removed = m_Handler->RemoveHandler(m_Distributor, m_Id);
        CheckResult(result < 0 ? result : (removed ? 0 : E_FAIL), function,
                    "notification\\NotificationHandler", 248);
    }
    CAutoNotificationDisabler(const CAutoNotificationDisabler&) = delete;
    CAutoNotificationDisabler& operator=(const CAutoNotificationDisabler&) = delete;

    // Throws only when no other exception is unwinding: a second one would end the process.
    ~CAutoNotificationDisabler() noexcept(false)
    {
        int result = m_Handler->AddHandler(m_Binding, m_Distributor, m_Id, m_Flags);
        if (std::uncaught_exceptions() == 0)
        {
            CheckResult(result,
                        "OV::CAutoNotificationDisabler<" + TypeName<T>() + ">::~CAutoNotificationDisabler",
                        "notification\\NotificationHandler", 253);
        }
    }

private:
    RCPtr<LNotificationHandler<T>> m_Handler;
    RCPtr<LNotificationDistributor> m_Distributor;
    const WCHAR* m_Id;
    typename LNotificationHandler<T>::Binding m_Binding = nullptr;
    LONG m_Flags = 0;
};
} // namespace OV
