#include "DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/Device.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/System/Mutex.h"
#include "ovframework/Utilities/Storage/Array.h"

#include <cstring>
#include <new>

namespace OV
{

namespace
{

std::uint32_t ReadU32(const unsigned char* bytes)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// One received record as [value, int32 id, descriptor data]; anything else reads as id -1 with
// an empty value and data.
void DecodeReceivedRecord(const Variant& record, Variant& value, ParamID& id, Variant& data)
{
    value.Clear();
    data.Clear();
    id = -1;
    if (record.GetType() != Variant::kList || record.GetListCount() != 3)
    {
        return;
    }
    Variant idElement;
    record.GetListElement(1, idElement);
    if (idElement.GetType() != Variant::kInt32)
    {
        return;
    }
    record.GetListElement(0, value);
    record.GetListElement(2, data);
    id = idElement.GetInt32();
}

// A descriptor of the cache: the slot index in place of the parameter id.
ParamDescriptor CacheDescriptor(ParamID index, const Variant& data)
{
    ParamDescriptor descriptor(index);
    descriptor.data = data;
    return descriptor;
}

} // namespace

struct LRootModule::PrivateData
{
    Mutex Lock;
    // Every send reuses its one element; only the holder of the lock fills it.
    Array<ParamValue> Outgoing;
};

RCPtr<LRootModule> LRootModule::Create(bool offline)
{
    RCPtr<LRootModule> root(new LRootModule(offline));
    root->CreateDeviceModule();
    return root;
}

LRootModule::LRootModule(bool offline) : m_Offline(offline), m_Private(new PrivateData)
{
    m_Private->Outgoing.SetCount(1);
}

LRootModule::~LRootModule()
{
    if (m_Communication)
    {
        m_Communication->SetDeliveryEnabled(false);
        // The device communication may outlive this module; it must not call back into it.
        if (m_Communication->GetReceiver() == this)
        {
            m_Communication->SetReceiver(nullptr);
        }
        m_Communication->DisconnectDevice();
    }
    delete m_Private;
    m_Cache = nullptr;
    m_Communication = nullptr;
    m_DeviceModule = nullptr;
}

int LRootModule::SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice)
{
    OVRESULT result = 0;
    if (IsUncachedParam(descriptor->id))
    {
        if (fromDevice)
        {
            SendParamValue(descriptor, value, kSendUncached);
        }
    }
    else
    {
        result = SetParamValueIfChanged(descriptor, value);
    }
    if (fromDevice)
    {
        return result;
    }
    // The device is told whether or not the value changed the cache.
    return m_Communication ? m_Communication->SetParamValue(descriptor, value) : E_FAIL;
}

Variant LRootModule::GetParamValue(ParamDescriptor* descriptor)
{
    if (IsDeviceQueryParam(descriptor->id) && m_Communication)
    {
        m_Communication->RequestParamValue(descriptor);
    }
    return GetCachedParamValue(descriptor);
}

OVRESULT LRootModule::SetParamValueIfChanged(ParamDescriptor* descriptor, Variant* value)
{
    const std::uint32_t index =
        static_cast<std::uint32_t>(descriptor->id) - static_cast<std::uint32_t>(GetFirstParamID());
    if (index >= ParamIDs::kCount || !m_Cache)
    {
        return -1;
    }
    const ParamDescriptor slot = CacheDescriptor(static_cast<ParamID>(index), descriptor->data);
    Variant cached;
    m_Cache->GetParamValue(&slot, &cached);
    if (value->GetType() == Variant::kEmpty || *value == cached)
    {
        return 0;
    }
    // Only a value the cache now holds is published (a key the cache refuses changes nothing).
    if (m_Cache->SetParamValue(&slot, value, true) == 0)
    {
        SendParamValue(descriptor, value, kSendChanged);
    }
    return 0;
}

Variant LRootModule::GetCachedParamValue(ParamDescriptor* descriptor)
{
    Variant value;
    if (!m_Cache)
    {
        return value;
    }
    const std::uint32_t index =
        static_cast<std::uint32_t>(descriptor->id) - static_cast<std::uint32_t>(GetFirstParamID());
    const ParamDescriptor slot = CacheDescriptor(static_cast<ParamID>(index), descriptor->data);
    if (m_Cache->GetParamValue(&slot, &value) < 0)
    {
        value.Clear();
    }
    return value;
}

int LRootModule::SendParamValue(ParamDescriptor* descriptor, Variant* value, int mode)
{
    MutexLock lock(m_Private->Lock);
    ParamValue& outgoing = m_Private->Outgoing.ElementAt(0);
    outgoing.id = descriptor->id;
    outgoing.data = descriptor->data;
    outgoing.value = *value;
    return InvokeSendCallback(&m_Private->Outgoing, mode);
}

OVRESULT LRootModule::SetSpecialParamValue(ParamDescriptor* descriptor, Variant* value)
{
    if (descriptor == nullptr || value == nullptr)
    {
        return E_INVALIDARG;
    }
    MutexLock lock(m_Private->Lock);
    if (descriptor->id == ParamIDs::ConnectionStatePush)
    {
        if (!m_Communication)
        {
            return E_FAIL;
        }
        const auto state = static_cast<std::uint64_t>(value->GetInt64());
        return m_Communication->PushConnectionState(static_cast<int>(state & 0xFFFFFFFFu),
                                                    static_cast<int>(state >> 32))
                   ? 0
                   : 1;
    }
    if (IsOffline())
    {
        return SetParamValueIfChanged(descriptor, value);
    }
    return IRootModule::SetSpecialParamValue(descriptor, value);
}

OVRESULT LRootModule::GetSpecialParamValue(ParamDescriptor* descriptor, Variant* out)
{
    if (descriptor == nullptr || out == nullptr)
    {
        return E_INVALIDARG;
    }
    MutexLock lock(m_Private->Lock);
    if (descriptor->id < 0)
    {
        if (!m_Communication)
        {
            out->Clear();
            return E_FAIL;
        }
        return m_Communication->GetParamValue(descriptor, out);
    }
    if (IsOffline())
    {
        *out = GetCachedParamValue(descriptor);
        return 0;
    }
    return IRootModule::GetSpecialParamValue(descriptor, out);
}

RCPtr<IDevice> LRootModule::GetDeviceModule()
{
    return m_DeviceModule;
}

int LRootModule::Bind(SendCallback callback, void* userData, const RCPtr<LParamCache>& cache,
                      const RCPtr<LDeviceCommunicationBase>& communication, ParamID firstId)
{
    if (!cache || !communication)
    {
        return E_INVALIDARG;
    }
    m_SendCallback = callback;
    m_UserData = userData;
    m_Cache = cache;
    m_Communication = communication;
    SetFirstParamID(nullptr, firstId, 0);
    for (std::uint32_t i = 0; i < ParamIDs::kCount; ++i)
    {
        const auto id = static_cast<ParamID>(static_cast<std::uint32_t>(firstId) + i);
        if (RCPtr<LParameterizedModule> owner = GetModuleForParam(id))
        {
            const ParamDescriptor slot(static_cast<ParamID>(i));
            Variant value = owner->GetParamValueDefault(id);
            m_Cache->SetParamValue(&slot, &value, false);
        }
    }
    m_Cache->OnDefaultsFilled(1);
    m_Communication->SetReceiver(this);
    m_Communication->SetDeliveryEnabled(true);
    m_Communication->OnReceiverAttached();
    return 0;
}

OVRESULT LRootModule::Connect(Variant* deviceId)
{
    if (!m_Communication)
    {
        m_Offline = true;
        return E_FAIL;
    }
    m_Communication->DisconnectDevice();
    const OVRESULT result = m_Communication->ConnectDevice(deviceId);
    if (result < 0)
    {
        m_Offline = true;
        return result;
    }
    m_Offline = false;
    ParamRanges ranges;
    const ParamRange all{GetFirstParamID(), static_cast<std::int32_t>(ParamIDs::kCount)};
    ranges.SetRanges(&all, 1);
    m_Communication->RequestParamRanges(&ranges);
    ParamDescriptor status(ParamIDs::StatusText);
    m_Communication->RequestParamValue(&status);
    return result;
}

int LRootModule::Disconnect()
{
    if (m_Communication)
    {
        m_Communication->SetDeliveryEnabled(false);
    }
    return 0;
}

RCPtr<LParamCache> LRootModule::GetParamCache()
{
    return m_Cache;
}

RCPtr<LDeviceCommunicationBase> LRootModule::GetDeviceCommunication()
{
    return m_Communication;
}

int LRootModule::InvokeSendCallback(IArray<ParamValue>* values, int mode)
{
    return m_SendCallback == nullptr ? E_FAIL : m_SendCallback(m_UserData, values, mode);
}

bool LRootModule::IsDeviceQueryParam(ParamID) const
{
    return false;
}

bool LRootModule::IsUncachedParam(ParamID) const
{
    return false;
}

void LRootModule::CreateDeviceModule()
{
    m_DeviceModule = LDevice::Create();
}

RCPtr<LParameterizedModule> LRootModule::ReceivedValueOwner(ParamID id, const Variant& data, const Variant& value)
{
    if (id >= 0)
    {
        return GetModuleForParam(id);
    }
    if (IsDeviceDirectParamID(id))
    {
        ParamDescriptor descriptor(id);
        descriptor.data = data;
        return GetParamOwner(&descriptor);
    }
    if (id == ParamIDs::DevicePresent && value.GetBool())
    {
        OnDevicePresent();
    }
    return RCPtr<LParameterizedModule>();
}

void LRootModule::OnParamValuesReceived(ParamValues* values)
{
    if (values == nullptr || values->GetType() != Variant::kList)
    {
        return;
    }
    MutexLock lock(m_Private->Lock);
    // One walk over the records, as the list reader walks them: a record whose length cannot
    // be followed is the last one.
    unsigned size = 0;
    const auto* bytes = static_cast<const unsigned char*>(values->GetData(&size));
    for (std::uint32_t offset = 0; bytes != nullptr && offset + 4 < size;)
    {
        const std::uint32_t length = ReadU32(bytes + offset);
        Variant record;
        record.DecodeRecord(bytes + offset, size - offset);
        Variant value;
        Variant data;
        ParamID id = -1;
        DecodeReceivedRecord(record, value, id, data);
        if (RCPtr<LParameterizedModule> owner = ReceivedValueOwner(id, data, value))
        {
            ParamDescriptor descriptor(id);
            descriptor.data = data;
            owner->SetParamValueLocal(&descriptor, &value, true);
        }
        else
        {
            ParamDescriptor descriptor(id);
            SendParamValue(&descriptor, &value, kSendChanged);
        }
        if (length < Variant::kRecordHeaderSize || length > size - offset)
        {
            break;
        }
        offset += length;
    }
}

OVRESULT LRootModule::UnsupportedRequest(int, int, int)
{
    return E_FAIL;
}

} // namespace OV
