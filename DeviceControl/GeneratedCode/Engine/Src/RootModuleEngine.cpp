#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationInterface.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "win32/MMSystem.h"
#include "win32/windows.h"

#include <climits>
#include <cstring>
#include <new>

using namespace OV;

namespace
{
constexpr const WCHAR* kStateChangeId = u"NID_PARAM_MODULE_STATE_CHANGE";
constexpr const WCHAR* kChangeRequestId = u"NID_PARAM_MODULE_CHANGE_REQ";
constexpr const WCHAR* kConnectionStateId = u"NID_DEVICE_CONNECTION_STATE_CHANGE";
constexpr const WCHAR* kDeviceListId = u"NID_REMOTE_DEVICE_LIST_CHANGE";

// The arguments of a waiting remote search; Paramlink's own, passed unchanged.
constexpr int kSearchArgs[5] = {0, 1, 1, 0, 0};

bool IsEmpty(const Variant& value)
{
    return value.GetType() == Variant::kEmpty;
}

bool SameList(const IArray<Variant>& left, const IArray<Variant>& right)
{
    if (left.GetCount() != right.GetCount())
    {
        return false;
    }
    for (int i = 0; i < left.GetCount(); ++i)
    {
        if (left.ElementAt(static_cast<unsigned>(i)) != right.ElementAt(static_cast<unsigned>(i)))
        {
            return false;
        }
    }
    return true;
}

OVRESULT WaitingSearch(LDeviceCommunicationBase& communication, IArray<Variant>& devices, UINT timeoutMs)
{
    return communication.WaitForRemoteDeviceChange(Array<GUID>(), devices, timeoutMs, kSearchArgs[0],
                                                   kSearchArgs[1], kSearchArgs[2], kSearchArgs[3],
                                                   kSearchArgs[4]);
}
} // namespace

LRootModuleEngine::LRootModuleEngine()
    : m_Threader(u"RootModuleEngine"), m_Members(std::make_unique<Members>())
{
    m_Members->Engine = this;
}

LRootModuleEngine::~LRootModuleEngine()
{
    // Delivery off first, so no report reaches a half-destroyed engine; the members then go root,
    // cache, device communication (which lets go of the device and maybe of Paramlink).
    if (m_Members->Root)
    {
        m_Members->Root->Disconnect();
    }
    m_Members->Root = nullptr;
    m_Members->Cache = nullptr;
    m_Members->Communication = nullptr;
}

void LRootModuleEngine::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification)
{
    if (m_Handlers && m_Initialized)
    {
        m_Handlers->Dispatch(sender, notification);
    }
}

int LRootModuleEngine::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                             const WCHAR* id)
{
    if (m_Handlers)
    {
        m_Handlers->RemoveHandler(distributor, id);
    }
    return Unregister(distributor, id);
}

OVRESULT LRootModuleEngine::Initialize(ParamID firstId)
{
    m_Handlers = new (std::nothrow) LNotificationHandler<LRootModuleEngine>(this);
    if (!m_Handlers)
    {
        return E_FAIL;
    }
    RCPtr<LNotificationDistributor> center(GetApplicationNotificationCenter());
    CheckResult(
        m_Handlers->AddHandler(&LRootModuleEngine::OnParamModuleChangeRequest, center, kChangeRequestId, 0),
        "LRootModuleEngine::Initialize",
        "..\\..\\DeviceControl\\GeneratedCode\\Engine\\Src\\RootModuleEngine", 312);
    // Without it the connection state would only follow a device that comes and goes on the next
    // failed write; with it, both directions are seen as soon as the presence value is delivered.
    m_Handlers->AddHandler(&LRootModuleEngine::OnParamModuleStateChange, center, kStateChangeId, 0);

    m_Members->Communication = CreateDeviceCommunication();
    m_LibraryMissing = false;
    Array<Variant> devices;
    if (m_Members->Communication->BindLibrary() < 0)
    {
        m_LibraryMissing = true;
    }
    else
    {
        FindDevices(&devices);
    }
    m_Members->Root = CreateRootModule(m_LibraryMissing);
    m_Members->Cache = CreateParamCache();
    m_Members->Root->Bind(&LRootModuleEngine::SendCallback, this, m_Members->Cache, m_Members->Communication,
                          firstId);
    m_Initialized = true;
    RequestAllParamValues();
    if (!m_LibraryMissing && devices.GetCount() > 0)
    {
        Connect(&devices.ElementAt(0), false);
    }
    return 0;
}

void LRootModuleEngine::OnThreadStopped() {}

bool LRootModuleEngine::ConstantQuery()
{
    return true;
}

OVRESULT LRootModuleEngine::SetSpecialParamValue(ParamDescriptor* descriptor, Variant* value)
{
    if (m_ConnectionState.load() != Connected || !m_Members->Root)
    {
        return E_FAIL;
    }
    const OVRESULT result = m_Members->Root->SetSpecialParamValue(descriptor, value);
    if (result < 0)
    {
        UpdateConnectionState();
    }
    return result;
}

OVRESULT LRootModuleEngine::GetSpecialParamValue(ParamDescriptor* descriptor, Variant* out)
{
    return m_Members->Root ? m_Members->Root->GetSpecialParamValue(descriptor, out) : E_FAIL;
}

OVRESULT LRootModuleEngine::RequestParamValues(ParamDescriptors* descriptors)
{
    if (descriptors == nullptr || !m_Members->Root)
    {
        return 0;
    }
    const int count = descriptors->GetListCount();
    Array<ParamValue> values;
    for (int i = 0; i < count; ++i)
    {
        ParamValue entry;
        if (descriptors->GetDescriptor(i, entry.id, entry.data) < 0 || IsUncachedParam(entry.id))
        {
            continue;
        }
        m_Members->Root->GetSpecialParamValue(&entry, &entry.value);
        values.PushBack(entry);
    }
    PublishParamChanges(&values);
    return 0;
}

OVRESULT LRootModuleEngine::ReadSpecialParamValues(const ParamRange* range, IArray<ParamValue>* out,
                                                   int offset)
{
    if (range == nullptr || out == nullptr)
    {
        return E_INVALIDARG;
    }
    if (offset < 0)
    {
        out->Clear();
        offset = 0;
    }
    // The list grows to offset + count whatever the count; only a size past int32 is refused.
    const long long needed = static_cast<long long>(offset) + range->count;
    if (needed > INT_MAX)
    {
        return E_INVALIDARG;
    }
    if (out->GetCount() < needed)
    {
        out->SetCount(static_cast<unsigned>(needed));
    }
    for (int k = 0; k < range->count; ++k)
    {
        ParamValue& entry = out->ElementAt(static_cast<unsigned>(offset + k));
        entry.id =
            static_cast<ParamID>(static_cast<std::uint32_t>(range->first) + static_cast<std::uint32_t>(k));
        entry.data.Clear();
        entry.value.Clear();
        GetSpecialParamValue(&entry, &entry.value);
    }
    return 0;
}

OVRESULT LRootModuleEngine::AddParamDescriptor(const ParamDescriptor* descriptor)
{
    if (descriptor == nullptr)
    {
        return E_INVALIDARG;
    }
    const int index = ArrayUtils::BinarySearch(*descriptor, m_PendingDescriptors);
    if (index >= 0)
    {
        ParamDescriptor& entry = m_PendingDescriptors.ElementAt(static_cast<unsigned>(index));
        entry.id = descriptor->id;
        entry.data = descriptor->data;
    }
    else
    {
        m_PendingDescriptors.InsertAt(static_cast<unsigned>(~index), *descriptor);
    }
    if (m_ConnectionState.load() != Connected || !m_Members->Communication)
    {
        return 1;
    }
    const std::uint32_t now = timeGetTime();
    // A negative interval throttles nothing rather than everything.
    if (static_cast<long long>(now - m_LastRequestTime) <= static_cast<long long>(m_RequestIntervalMs))
    {
        return 1;
    }
    m_LastRequestTime = now;
    ParamDescriptors list;
    list.SetDescriptors(m_PendingDescriptors.GetData(),
                        static_cast<unsigned>(m_PendingDescriptors.GetCount()));
    const OVRESULT result = m_Members->Communication->RequestParamValues(&list);
    return result < 0 ? result : 0;
}

void LRootModuleEngine::SetRequestInterval(int ms)
{
    m_RequestIntervalMs = ms;
}

int LRootModuleEngine::GetRequestInterval() const
{
    return m_RequestIntervalMs;
}

OVRESULT LRootModuleEngine::FindDevices(IArray<Variant>* out)
{
    if (out == nullptr || !m_Members->Communication)
    {
        return E_INVALIDARG;
    }
    return m_Members->Communication->FindDevices(Array<GUID>(), *out);
}

OVRESULT LRootModuleEngine::GetDeviceList(IArray<Variant>* out)
{
    if (out == nullptr || !m_Members->Communication)
    {
        return E_INVALIDARG;
    }
    if (!m_DiscoveryEnabled.load())
    {
        // One search, outside the lock; the list is replaced whole under it.
        Array<Variant> found;
        const OVRESULT result = WaitingSearch(*m_Members->Communication, found, 0);
        MutexLock lock(m_Lock);
        if (result < 0)
        {
            m_DeviceList.Clear();
            return result;
        }
        m_DeviceList = found;
    }
    MutexLock lock(m_Lock);
    out->AssignFrom(m_DeviceList);
    return 0;
}

OVRESULT LRootModuleEngine::Connect(Variant* deviceId, bool keepTrying)
{
    Variant none;
    if (deviceId == nullptr)
    {
        deviceId = &none;
    }
    m_Connecting.store(true);
    Disconnect();
    OVRESULT result = E_FAIL;
    bool startThread = false;
    {
        MutexLock lock(m_Lock);
        if (m_Members->Root)
        {
            result = m_Members->Root->Connect(deviceId);
        }
        if (result >= 0)
        {
            m_CurrentDeviceId = *deviceId;
            startThread = IsRemoteDevice(&m_CurrentDeviceId);
        }
        else if (!keepTrying)
        {
            m_CurrentDeviceId.Clear();
        }
        else if (IsRemoteDevice(deviceId))
        {
            m_ConnectPending = true;
            m_CurrentDeviceId = *deviceId;
            startThread = true;
        }
    }
    // Started after the lock: a stopping run may need the lock to end, and StartThread waits for it.
    if (startThread)
    {
        StartThread();
    }
    m_Connecting.store(false);
    UpdateConnectionState();
    RequestStopIfIdle();
    return result;
}

OVRESULT LRootModuleEngine::Disconnect()
{
    OVRESULT result = -1;
    {
        MutexLock lock(m_Lock);
        m_ConnectPending = false;
        m_RememberedDeviceId.Clear();
        m_CurrentDeviceId.Clear();
        if (m_Members->Communication)
        {
            result = m_Members->Communication->DisconnectDevice();
        }
    }
    if (!m_Connecting.load())
    {
        UpdateConnectionState();
        RequestStopIfIdle();
    }
    return result;
}

void LRootModuleEngine::GetConnectedDeviceId(Variant* out)
{
    if (out != nullptr)
    {
        MutexLock lock(m_Lock);
        *out = m_CurrentDeviceId;
    }
}

LRootModuleEngine::DeviceConnectionState LRootModuleEngine::GetConnectionState()
{
    MutexLock lock(m_Lock);
    return m_ConnectionState.load();
}

OVRESULT LRootModuleEngine::GetDeviceInfo(Variant* deviceId, DeviceInfo* info)
{
    return m_Members->Communication ? m_Members->Communication->GetDeviceInfo(deviceId, info) : -1;
}

OVRESULT LRootModuleEngine::SetDiscoveryEnabled(bool on)
{
    if (on == m_DiscoveryEnabled.load())
    {
        return 0;
    }
    if (!m_Members->Communication)
    {
        return E_FAIL;
    }
    m_DiscoveryEnabled.store(on);
    if (!on)
    {
        RequestStopIfIdle();
        return 0;
    }
    if (!m_FirstSearchDone)
    {
        Array<Variant> found;
        m_FirstSearchResult = WaitingSearch(*m_Members->Communication, found, 0);
        m_FirstSearchDone = true;
    }
    if (m_FirstSearchResult < 0)
    {
        m_DiscoveryEnabled.store(false);
    }
    else
    {
        StartThread();
    }
    return m_FirstSearchResult;
}

void LRootModuleEngine::SetAutoReconnect(bool on)
{
    if (on)
    {
        m_AutoReconnect.store(true);
        return;
    }
    if (m_AutoReconnect.exchange(false) && RunPending())
    {
        MutexLock lock(m_Lock);
        m_RememberedDeviceId.Clear();
    }
}

bool LRootModuleEngine::IsDeviceQueryParam(ParamID id)
{
    return m_Members->Root && m_Members->Root->IsDeviceQueryParam(id);
}

bool LRootModuleEngine::IsUncachedParam(ParamID id)
{
    return m_Members->Root && m_Members->Root->IsUncachedParam(id);
}

OVRESULT LRootModuleEngine::RequestAllParamValues()
{
    ParamRange range;
    range.first = GetFirstParamID();
    range.count = kParamCount;
    ParamDescriptors descriptors(range);
    return RequestParamValues(&descriptors);
}

RCPtr<LParamCache> LRootModuleEngine::CreateParamCache()
{
    return LParamCache::Create(kParamCount);
}

RCPtr<LRootModule> LRootModuleEngine::CreateRootModule(bool)
{
    return LRootModule::Create(m_LibraryMissing);
}

RCPtr<LDeviceCommunicationBase> LRootModuleEngine::CreateDeviceCommunication()
{
    return RCPtr<LDeviceCommunicationBase>(new LDeviceCommunicationInterfaceT<1>);
}

int LRootModuleEngine::SendCallback(void* userData, IArray<ParamValue>* values, int)
{
    static_cast<LRootModuleEngine*>(userData)->PublishParamChanges(values);
    return 0;
}

void LRootModuleEngine::PublishParamChanges(IArray<ParamValue>* values)
{
    if (values == nullptr)
    {
        return;
    }
    const int count = values->GetCount();
    if (count > 2)
    {
        RCPtr<ParamChangeList> list(new ParamChangeList);
        list->SetValues(values->GetData(), static_cast<unsigned>(count));
        Post(kStateChangeId, list);
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const ParamValue& entry = values->ElementAt(static_cast<unsigned>(i));
        PublishParamValue(entry, entry.value);
    }
}

OVRESULT LRootModuleEngine::PublishParamValue(const ParamDescriptor& descriptor, const Variant& value)
{
    return Post(kStateChangeId, RCPtr<ParamChange>(new ParamChange(descriptor, value)));
}

bool LRootModuleEngine::IsRemoteDevice(Variant* deviceId)
{
    if (deviceId == nullptr || IsEmpty(*deviceId) || !m_Members->Communication)
    {
        return false;
    }
    // Paramlink fills the record; whatever it leaves out reads as zero, not as stack garbage.
    DeviceInfo info;
    std::memset(&info, 0, sizeof info);
    return m_Members->Communication->GetDeviceInfo(deviceId, &info) >= 0 &&
           info.Bytes[DeviceInfo::kRemoteFlagOffset] != 0;
}

bool LRootModuleEngine::IsCurrentDeviceRemote()
{
    MutexLock lock(m_Lock);
    return IsRemoteDevice(&m_CurrentDeviceId);
}

void LRootModuleEngine::UpdateConnectionState()
{
    MutexLock lock(m_Lock);
    DeviceConnectionState state = Disconnected;
    if (m_Members->Communication && m_Members->Communication->IsDeviceConnected(true, 500))
    {
        state = Connected;
    }
    else if (m_ConnectPending)
    {
        state = ConnectPending;
    }
    else if (m_AutoReconnect.load() && IsRemoteDevice(&m_CurrentDeviceId))
    {
        if (m_ConnectionState.load() == Connected)
        {
            m_RememberedDeviceId = m_CurrentDeviceId;
        }
        state = IsEmpty(m_RememberedDeviceId) ? Disconnected : RemoteDeviceKnown;
    }
    if (state != m_ConnectionState.load())
    {
        m_ConnectionState.store(state);
        PostConnectionState(state);
    }
}

OVRESULT LRootModuleEngine::StartThread()
{
    if (RunPending())
    {
        if (!m_StopRequested.load())
        {
            return 1;
        }
        if (!StopThread())
        {
            return E_FAIL;
        }
    }
    m_StopRequested.store(false);
    // The threader's reference to the engine counts as internal from the trigger on, not only
    // once the run has begun: a last release in between must still stop the run, or the engine
    // would be left to a thread that never ends.
    AddInternalReferences(1);
    if (m_Threader.Trigger(RCPtr<LThreadWorker>(this), nullptr, THREAD_PRIORITY_NORMAL) < 0)
    {
        AddInternalReferences(-1);
    }
    return 0;
}

void LRootModuleEngine::RequestStopIfIdle()
{
    if (!RunPending() || m_StopRequested.load() || m_DiscoveryEnabled.load() || m_Connecting.load())
    {
        return;
    }
    const DeviceConnectionState state = m_ConnectionState.load();
    if (state == Disconnected || (state == Connected && !IsCurrentDeviceRemote()))
    {
        m_StopRequested.store(true);
    }
}

bool LRootModuleEngine::StopThread()
{
    if (!RunPending())
    {
        return true;
    }
    m_StopRequested.store(true);
    if (GetCurrentThreadId() == m_Threader.GetThread().GetThreadId())
    {
        return false;
    }
    for (int i = 0; i < kStopWaits; ++i)
    {
        if (!RunPending())
        {
            return true;
        }
        Sleep(1);
    }
    return !RunPending();
}

bool LRootModuleEngine::IsThreadRunPending() const
{
    return const_cast<LRootModuleEngine*>(this)->RunPending();
}

bool LRootModuleEngine::RunPending()
{
    return m_Threader.IsPending() && !m_Threader.GetThread().IsFinished();
}

OVRESULT LRootModuleEngine::Run(const ConstRCPtr<LRefCountedObject>&)
{
    RCPtr<LNotificationCenter> center = FindApplicationCenter();
    RCPtr<LDeviceCommunicationBase> communication = m_Members->Communication;
    if (center && communication)
    {
        int passes = 0;
        bool oneShotNext = false;
        Array<Variant> found;
        while (!m_StopRequested.load())
        {
            if (IsCurrentDeviceRemote())
            {
                ReconnectPass();
            }
            if (!m_DiscoveryEnabled.load())
            {
                Sleep(kDiscoveryPauseMs);
            }
            else if (oneShotNext || passes >= kWaitingPassesPerSearch)
            {
                passes = 0;
                found.Clear();
                const OVRESULT result = communication->FindRemoteDevices(Array<GUID>(), found);
                if (m_StopRequested.load())
                {
                    continue;
                }
                if (result >= 0)
                {
                    oneShotNext = result == 1;
                    ReplaceDeviceList(found, true);
                }
                Sleep(kDiscoveryPauseMs);
            }
            else
            {
                ++passes;
                {
                    MutexLock lock(m_Lock);
                    found = m_DeviceList;
                }
                const OVRESULT result = WaitingSearch(*communication, found, kDiscoveryPauseMs);
                if (!m_StopRequested.load() && result == 0)
                {
                    ReplaceDeviceList(found, false);
                }
            }
        }
    }
    // Taken by StartThread.
    AddInternalReferences(-1);
    return 0;
}

OVRESULT LRootModuleEngine::ReleaseInternalReferences()
{
    StopThread();
    OnThreadStopped();
    return LNotificationClient::ReleaseInternalReferences();
}

ParamID LRootModuleEngine::GetFirstParamID() const
{
    return m_Members->Root ? m_Members->Root->GetFirstParamID() : 0;
}

int LRootModuleEngine::OnParamModuleChangeRequest(const ConstRCPtr<LNotificationDistributor>&,
                                                  const ConstRCPtr<LNotification>& notification)
{
    const auto* change = dynamic_cast<const ParamChange*>(notification->GetParameter().Get());
    if (change != nullptr)
    {
        ParamDescriptor descriptor = change->key;
        Variant value = change->value;
        SetSpecialParamValue(&descriptor, &value);
    }
    return 1;
}

int LRootModuleEngine::OnParamModuleStateChange(const ConstRCPtr<LNotificationDistributor>&,
                                                const ConstRCPtr<LNotification>& notification)
{
    const auto* change = dynamic_cast<const ParamChange*>(notification->GetParameter().Get());
    if (change != nullptr && change->key.id == LDeviceCommunicationBase::kDevicePresent)
    {
        UpdateConnectionState();
    }
    return 0;
}

RCPtr<LNotificationCenter> LRootModuleEngine::FindApplicationCenter()
{
    static const StringT<WCHAR, char> kCenterName(u"application");
    return LNotificationCenterManager::GetInstance()->FindCenter(kCenterName);
}

OVRESULT LRootModuleEngine::Post(const WCHAR* id, const RCPtr<LRefCountedObject>& parameter)
{
    RCPtr<LNotificationCenter> center = FindApplicationCenter();
    return center ? center->PostNotification(id, parameter) : E_FAIL;
}

void LRootModuleEngine::PostConnectionState(DeviceConnectionState state)
{
    Post(kConnectionStateId, RCPtr<ConnectionStateHolder>(new ConnectionStateHolder(state)));
}

void LRootModuleEngine::PostDeviceCount(unsigned count)
{
    Post(kDeviceListId, RCPtr<DeviceCountHolder>(new DeviceCountHolder(count)));
}

void LRootModuleEngine::ReplaceDeviceList(const Array<Variant>& found, bool onlyWhenDifferent)
{
    unsigned count = 0;
    {
        MutexLock lock(m_Lock);
        if (onlyWhenDifferent && SameList(found, m_DeviceList))
        {
            return;
        }
        m_DeviceList = found;
        count = static_cast<unsigned>(m_DeviceList.GetCount());
    }
    PostDeviceCount(count);
}

void LRootModuleEngine::ReconnectPass()
{
    UpdateConnectionState();
    MutexLock lock(m_Lock);
    const DeviceConnectionState state = m_ConnectionState.load();
    Variant id;
    if (state == ConnectPending)
    {
        id = m_CurrentDeviceId;
    }
    else if (state == RemoteDeviceKnown)
    {
        id = m_RememberedDeviceId;
    }
    if (IsEmpty(id) || !m_Members->Root || m_Members->Root->Connect(&id) < 0)
    {
        return;
    }
    if (state == RemoteDeviceKnown)
    {
        m_RememberedDeviceId.Clear();
    }
    else
    {
        m_ConnectPending = false;
    }
    m_ConnectionState.store(Connected);
    PostConnectionState(Connected);
}
