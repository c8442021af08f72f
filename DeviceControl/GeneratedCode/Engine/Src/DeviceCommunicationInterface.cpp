/*
 * Moves parameter values from the binding's callback to the receiver on a separate thread.
 * BindLibrary creates the binding and ConnectDevice registers ValueCallback, which queues each set
 * of values and sets the gate; the gated threader then runs DeliveryPass, which empties the queue
 * into the receiver. Delivery happens only while the DeliveryEnabled flag is set. Turning it off
 * waits for a running pass, which is why both release paths do that first.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationInterface.h"

#include "ovframework/System/RegistryKey.h"
#include "ovframework/Utilities/Storage/VariantEx.h"

namespace OV
{

namespace
{

constexpr int kHklm = 2;
constexpr unsigned kQueueSlots = 256;

// A value that is not a string, or holds a null one, reads as empty text, so callers never handle
// null.
const char* TextOf(const Variant& value)
{
    const char* text = value.GetType() == Variant::kString ? value.GetString() : nullptr;
    return text == nullptr ? "" : text;
}

} // namespace

class LDeviceCommunicationInterfaceT<1>::LDeviceCommunicationThreadWorker : public LThreadWorker
{
public:
    explicit LDeviceCommunicationThreadWorker(LDeviceCommunicationInterfaceT<1>* owner) : m_Owner(owner) {}
    OVRESULT Run(const ConstRCPtr<LRefCountedObject>&) override
    {
        m_Owner->DeliveryPass();
        return 0;
    }

private:
    LDeviceCommunicationInterfaceT<1>* m_Owner;
};

struct LDeviceCommunicationInterfaceT<1>::MemberData
{
    MemberData() : Queue(&QueueLock) {}

    RCPtr<LEvent> Gate;
    // Must stay declared before Queue, whose constructor receives its address: members are
    // initialized in declaration order.
    Mutex QueueLock;
    RCPtrQueue<LWrapper<ParamValues>, kQueueSlots, Mutex> Queue;
    // Held for a whole delivery pass; SetDeliveryEnabled takes it to wait for the pass to end.
    LightLock DeliveryLock;
    RCPtr<LThreadWorker> Worker;
    RCPtr<LEventGatedThreader> Threader;
    // The thread running a delivery pass (0: none), so that turning delivery off from inside a
    // pass does not wait for itself.
    volatile LONG PassThread = 0;
};

LDeviceCommunicationInterfaceT<1>::LDeviceCommunicationInterfaceT() : m_Data(new MemberData)
{
    m_Data->Worker = RCPtr<LThreadWorker>(new LDeviceCommunicationThreadWorker(this));
    m_Data->Gate = RCPtr<LEvent>(new LEvent);
    // The threader runs passes on this object without holding a reference: the destructor drops
    // the threader, which waits for its thread, before anything the passes use goes.
    m_Data->Threader = RCPtr<LEventGatedThreader>(
        new LEventGatedThreader(m_Data->Gate, m_Data->Worker, nullptr, Thread::kPriorityNormal));
}

LDeviceCommunicationInterfaceT<1>::~LDeviceCommunicationInterfaceT()
{
    // Delivery goes off first, so no receiver is called during teardown. The binding goes next,
    // because its callback reaches the queue through a plain pointer to this object.
    SetDeliveryEnabled(false);
    ReleaseBinding();
    m_Data->Threader = nullptr;
    m_Data->Worker = nullptr;
    // Values that were never delivered are dropped here.
    while (m_Data->Queue.GetCount() > 0)
    {
        m_Data->Queue.Dequeue();
    }
    delete m_Data;
}

OVRESULT LDeviceCommunicationInterfaceT<1>::ReleaseInternalReferences()
{
    // Takes the destructor's first two steps early. The destructor repeats them and then finds no
    // binding left to release.
    SetDeliveryEnabled(false);
    ReleaseBinding();
    return LRefCountedObject::ReleaseInternalReferences();
}

OVRESULT LDeviceCommunicationInterfaceT<1>::BindLibrary()
{
    // Answers 1 when a binding already exists, and keeps it; 0 means that a new one was made.
    if (Members().Binding != nullptr)
    {
        return 1;
    }
    std::basic_string<WCHAR> path;
    RCPtr<LRegistryKey> drivers = LRegistryKey::Create(kHklm, u"Software\\Quorith\\Audio\\Drivers", false);
    RCPtr<LRegistryKey> key =
        drivers ? drivers->GetSubKey(u"{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}") : RCPtr<LRegistryKey>();
    VariantEx folder;
    VariantEx file;
    // Both values are needed. If a key or either value is missing, path stays empty and the
    // binding is created with a null path.
    if (key && key->GetValue(u"SoftwarePath", folder) >= 0 && key->GetValue(u"DeviceInterfaceLib", file) >= 0)
    {
        const StringT<WCHAR, char> folderText(TextOf(folder));
        const StringT<WCHAR, char> fileText(TextOf(file));
        // A relative folder or a library name with a path in it is not used.
        path = ParamlinkInterfaceT<WCHAR>::LibraryPath(
            std::basic_string_view<WCHAR>(folderText.GetString(), folderText.GetLength()),
            std::basic_string_view<WCHAR>(fileText.GetString(), fileText.GetLength()));
    }
    Members().Binding = new ParamlinkInterfaceT<WCHAR>(path.empty() ? nullptr : path.c_str());
    return Members().Binding != nullptr ? 0 : E_FAIL;
}

void LDeviceCommunicationInterfaceT<1>::SetDeliveryEnabled(bool enabled)
{
    LDeviceCommunicationBase::SetDeliveryEnabled(enabled);
    // Exchanging 0 for 0 is an atomic read that changes nothing. The flag is cleared before the
    // wait, so a later pass sees it off and an earlier one has ended once the lock is obtained. On
    // return no receiver call is running, unless the caller is itself inside one.
    if (!enabled && static_cast<DWORD>(InterlockedCompareExchange(&m_Data->PassThread, 0, 0)) != GetCurrentThreadId())
    {
        LightLockGuard wait(&m_Data->DeliveryLock);
    }
}

OVRESULT LDeviceCommunicationInterfaceT<1>::ConnectDevice(Variant* id)
{
    ParamlinkInterface* binding = Members().Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    {
        MutexLock lock(Members().Lock);
        // Stored before connecting, so a request made as soon as values arrive already finds the
        // id. It stays stored even if the connection fails.
        Members().DeviceId = *id;
    }
    return binding->ConnectDevice(id, &LDeviceCommunicationInterfaceT<1>::ValueCallback, this);
}

OVRESULT LDeviceCommunicationInterfaceT<1>::UnsupportedRequest(int)
{
    return E_FAIL;
}

void LDeviceCommunicationInterfaceT<1>::ValueCallback(void* context, Variant*, Variant* values)
{
    // The context is the object pointer ConnectDevice registered; no reference is counted for it.
    auto* self = static_cast<LDeviceCommunicationInterfaceT<1>*>(context);
    ValuesRef copy(new LWrapper<ParamValues>);
    if (values != nullptr)
    {
        // Assigned through the Variant base because the callback delivers a plain Variant. Null
        // values leave the new entry empty, but it is queued all the same.
        static_cast<Variant&>(*copy.GetMutable()) = *values;
    }
    self->m_Data->Queue.Enqueue(copy);
    // Set only after the entry is queued; the other way round, the delivery thread could wake,
    // find nothing and leave the entry waiting for the next signal.
    self->m_Data->Gate->Set();
}

int LDeviceCommunicationInterfaceT<1>::QueuedCount() const
{
    return m_Data->Queue.GetCount();
}

void LDeviceCommunicationInterfaceT<1>::DeliveryPass()
{
    LightLockGuard hold(&m_Data->DeliveryLock);
    // Set and cleared while DeliveryLock is held, so it names the thread of the one pass that can
    // be running.
    InterlockedExchange(&m_Data->PassThread, static_cast<LONG>(GetCurrentThreadId()));
    // With delivery off the queue is left alone, and its entries wait for a pass that finds
    // delivery on.
    if (InterlockedCompareExchange(&Members().DeliveryEnabled, 0, 0) != 0)
    {
        // The only consumer: a count seen stays available.
        while (m_Data->Queue.GetCount() > 0)
        {
            ValuesRef values = m_Data->Queue.Dequeue();
            DeviceCommunicationReceiver* receiver = Members().Receiver;
            // Checked again for each entry, after it was dequeued. If the receiver turns delivery
            // off during the second of five entries, the other three are removed and dropped, not
            // kept; a missing receiver drops entries too.
            if (InterlockedCompareExchange(&Members().DeliveryEnabled, 0, 0) != 0 && receiver != nullptr)
            {
                receiver->OnParamValuesReceived(values.GetMutable());
            }
        }
    }
    InterlockedExchange(&m_Data->PassThread, 0);
}

} // namespace OV
