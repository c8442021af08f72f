/*
 * Passes device requests to the Paramlink binding, adding the id of the current device, and
 * reports connection changes to the receiver. Each forwarding method first checks for a binding
 * and fails without one, though GetParamValue can still answer a few ids itself. Lock guards the
 * stored device id and is also held while a connection state is pushed. The base neither binds a
 * library nor connects a device: BindLibrary and ConnectDevice just fail here, so a derived class
 * has to supply both.
 */
#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationBase.h"

#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{

namespace
{

// Manufacturer and product, by the index GetDeviceTextIndex answers.
const WCHAR* const DefaultDeviceTexts[] = {u"Orvane", u"Pexlo Q6M"};

// Both the pause between two remote searches and the step by which the elapsed time is counted.
constexpr DWORD kRemotePollMs = 250;

// Compares position by position, so the same devices in another order count as a different list.
bool SameList(const IArray<Variant>& a, const IArray<Variant>& b)
{
    if (a.GetCount() != b.GetCount())
    {
        return false;
    }
    for (int i = 0; i < a.GetCount(); ++i)
    {
        if (a.ElementAt(i) != b.ElementAt(i))
        {
            return false;
        }
    }
    return true;
}

void CopyList(const IArray<Variant>& from, IArray<Variant>& to)
{
    // Emptying the target first makes this a replacement; each insert then lands at the current
    // end.
    to.SetCount(0);
    for (int i = 0; i < from.GetCount(); ++i)
    {
        to.InsertAt(static_cast<unsigned>(i), from.ElementAt(i));
    }
}

} // namespace

LDeviceCommunicationBase::LDeviceCommunicationBase() : m_Members(new MemberData)
{
}

LDeviceCommunicationBase::~LDeviceCommunicationBase()
{
    // The binding is disconnected while the members still exist, since ReleaseBinding reads the
    // device id and the lock from them.
    ReleaseBinding();
    // Only the pointer is dropped; the receiver is not deleted here.
    m_Members->Receiver = nullptr;
    delete m_Members;
}

// Disconnects the current device, then deletes the binding. A second call finds a null binding and
// does nothing, so both an early release and the destructor may call it.
void LDeviceCommunicationBase::ReleaseBinding()
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return;
    }
    Variant id = CopyDeviceId();
    binding->DisconnectDevice(&id);
    m_Members->Binding = nullptr;
    delete binding;
}

// Returns a copy so that callers can talk to the binding after the lock is released. A slow device
// call then doesn't block others that need the id.
Variant LDeviceCommunicationBase::CopyDeviceId() const
{
    MutexLock lock(m_Members->Lock);
    return m_Members->DeviceId;
}

void LDeviceCommunicationBase::SetReceiver(DeviceCommunicationReceiver* receiver)
{
    m_Members->Receiver = receiver;
}

DeviceCommunicationReceiver* LDeviceCommunicationBase::GetReceiver() const
{
    return m_Members->Receiver;
}

OVRESULT LDeviceCommunicationBase::BindLibrary()
{
    return E_FAIL;
}

bool LDeviceCommunicationBase::IsDevicePresent() const
{
    return true;
}

// Sends the receiver a single parameter value, the list [state, present], and answers the presence
// flag. Without a receiver nothing is sent and the answer is false, the same as for an absent
// device.
bool LDeviceCommunicationBase::PushConnectionState(int low, int high)
{
    DeviceCommunicationReceiver* receiver = m_Members->Receiver;
    if (receiver == nullptr)
    {
        return false;
    }
    // Held through the receiver's call, so Synchronize on another thread returns only after a push
    // in progress has finished.
    MutexLock lock(m_Members->Lock);
    const bool present = IsDevicePresent();
    Variant items[2];
    // Both halves go through uint32 so that a negative low half can't sign-extend into the high
    // one: high 1 and low -1 give 0x1FFFFFFFF. SetParamValue splits the number the same way.
    items[0].SetInt64(static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                                                static_cast<std::uint32_t>(low)));
    items[1].SetBool(present);
    Variant state;
    state.SetList(items, 2);
    ParamValues values;
    values.SetValue(ParamDescriptor(kConnectionStatePush), state);
    receiver->OnParamValuesReceived(&values);
    return present;
}

void LDeviceCommunicationBase::Synchronize()
{
    // Taking the lock and letting it go again is the whole effect: it waits for whoever holds the
    // lock, such as a running push.
    MutexLock lock(m_Members->Lock);
}

void LDeviceCommunicationBase::SetDeliveryEnabled(bool enabled)
{
    // Written atomically because the delivery thread reads the flag without taking Lock. This
    // version doesn't wait for a delivery already under way.
    InterlockedExchange(&m_Members->DeliveryEnabled, enabled ? 1 : 0);
}

void LDeviceCommunicationBase::OnReceiverAttached()
{
}

void LDeviceCommunicationBase::DecodeDeviceList(const Variant& list, IArray<Variant>& devices)
{
    // Emptied before the checks, so a value that is no list, is too short or has no elements
    // yields an empty result instead of the caller's old entries.
    devices.SetCount(0);
    if (list.GetType() != Variant::kList || list.GetLength() <= 4)
    {
        return;
    }
    const int count = list.GetListCount();
    if (count <= 0)
    {
        return;
    }
    devices.SetCount(static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i)
    {
        list.GetListElement(i, devices.ElementAt(static_cast<unsigned>(i)));
    }
}

OVRESULT LDeviceCommunicationBase::FindDevices(const Array<GUID>& filter, IArray<Variant>& devices)
{
    // The result is empty on every failure path too, unlike in FindRemoteDevices, which keeps the
    // caller's list when the search fails.
    devices.SetCount(0);
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant list;
    // An empty filter has no element 0 to point at, so the binding gets null with a count of 0.
    const GUID* data = filter.GetCount() == 0 ? nullptr : &filter.ElementAt(0);
    if (binding->FindDevices(data, static_cast<UINT>(filter.GetCount()), &list) < 0)
    {
        return E_FAIL;
    }
    DecodeDeviceList(list, devices);
    return 0;
}

// Repeats the remote search until its result differs from the list passed in devices, which is
// both the baseline and the output. Answers 0 on a change, with the new list in devices, 1 on
// timeout, E_FAIL when a search fails and -1 without a binding.
OVRESULT LDeviceCommunicationBase::WaitForRemoteDeviceChange(const Array<GUID>& filter, IArray<Variant>& devices,
                                                             UINT timeoutMs, int a, int b, int c, int d, int e)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Array<Variant> previous;
    // The baseline needs its own copy because each round decodes into devices.
    CopyList(devices, previous);
    const GUID* data = filter.GetCount() == 0 ? nullptr : &filter.ElementAt(0);
    // Only the pauses are counted, not the time the searches take. With timeoutMs 600 the searches
    // come at 0, 250, 500 and 750, and the last one ends the wait; a timeout of 0 still searches
    // once.
    for (UINT elapsed = 0;; elapsed += kRemotePollMs)
    {
        Variant list;
        if (binding->FindRemoteDevices(data, static_cast<UINT>(filter.GetCount()), &list, false, a, b, c, d, e) < 0)
        {
            return E_FAIL;
        }
        DecodeDeviceList(list, devices);
        if (!SameList(devices, previous))
        {
            return 0;
        }
        if (elapsed >= timeoutMs)
        {
            return 1;
        }
        Sleep(kRemotePollMs);
    }
}

OVRESULT LDeviceCommunicationBase::FindRemoteDevices(const Array<GUID>& filter, IArray<Variant>& devices)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant list;
    const GUID* data = filter.GetCount() == 0 ? nullptr : &filter.ElementAt(0);
    const int result =
        binding->FindRemoteDevices(data, static_cast<UINT>(filter.GetCount()), &list, true, 0, 1, 1, 0, 0);
    if (result >= 0)
    {
        DecodeDeviceList(list, devices);
    }
    // The binding's own code is passed on, where FindDevices turns each negative one into E_FAIL.
    return result;
}

OVRESULT LDeviceCommunicationBase::ConnectDevice(Variant*)
{
    return -1;
}

OVRESULT LDeviceCommunicationBase::RequestParamRanges(ParamRanges* ranges)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    return binding->RequestParamRanges(&id, ranges);
}

OVRESULT LDeviceCommunicationBase::RequestParamValues(ParamDescriptors* descriptors)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    return binding->RequestParamValues(&id, descriptors);
}

OVRESULT LDeviceCommunicationBase::RequestParamValue(ParamDescriptor* descriptor)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    return binding->RequestParamValue(&id, descriptor);
}

OVRESULT LDeviceCommunicationBase::GetParamRanges(ParamDescriptors* descriptors, ParamRanges* ranges)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    return binding->GetParamRanges(&id, descriptors, ranges);
}

OVRESULT LDeviceCommunicationBase::GetParamValues(ParamDescriptors* descriptors, ParamValues* values)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    return binding->GetParamValues(&id, descriptors, values);
}

// With a binding every id goes to it, and the switch is not reached. Without one, presence, status
// text and the two device names are handled locally, and other ids answer E_FAIL.
OVRESULT LDeviceCommunicationBase::GetParamValue(ParamDescriptor* descriptor, Variant* value)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding != nullptr)
    {
        Variant id = CopyDeviceId();
        return binding->GetParamValue(&id, descriptor, value);
    }
    switch (descriptor->id)
    {
    case kDevicePresent:
        value->SetBool(IsDevicePresent());
        return 0;
    case kStatusText:
        return GetStatusText(value);
    case kManufacturerName:
    case kProductName: {
        int index = 0;
        GetDeviceTextIndex(&index);
        // The table holds manufacturer and product side by side, so index 0 takes entry 0 for the
        // manufacturer and entry 1 for the product. An index is valid only if the entry after it
        // exists as well.
        const int entry = descriptor->id == kManufacturerName ? index : index + 1;
        // Converts the wide table text to char, the form handed to SetString.
        const StringT<char, WCHAR> text(DefaultDeviceTexts[entry]);
        value->SetString(text.GetString());
        return 0;
    }
    default:
        return E_FAIL;
    }
}

OVRESULT LDeviceCommunicationBase::SetParamValue(ParamDescriptor* descriptor, Variant* value)
{
    // Tested before the binding, because this id is a message to the local receiver and must not
    // reach the device.
    if (descriptor->id == kConnectionStatePush)
    {
        // Checked here because PushConnectionState answers false both for a missing receiver and
        // for an absent device. The caller thus sees E_FAIL for the first and 1 for the second.
        if (m_Members->Receiver == nullptr)
        {
            return E_FAIL;
        }
        const std::int64_t state = value->GetInt64();
        // Undoes the packing of PushConnectionState: 0x1FFFFFFFF gives low -1 and high 1.
        return PushConnectionState(static_cast<int>(state & 0xFFFFFFFF), static_cast<int>(state >> 32)) ? 0 : 1;
    }
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding != nullptr)
    {
        Variant id = CopyDeviceId();
        return binding->SetParamValue(&id, descriptor, value);
    }
    return descriptor->id == kStatusText ? SetStatusText(value) : E_FAIL;
}

OVRESULT LDeviceCommunicationBase::SetParamValues(ParamValues* values)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    return binding->SetParamValues(&id, values);
}

bool LDeviceCommunicationBase::IsDeviceConnected(bool flag, UINT timeoutMs)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return false;
    }
    Variant id = CopyDeviceId();
    return binding->IsDeviceConnected(&id, flag, timeoutMs);
}

OVRESULT LDeviceCommunicationBase::GetConnectedDeviceId(Variant* id)
{
    if (m_Members->Binding == nullptr)
    {
        return -1;
    }
    {
        // The lock must be free again before IsDeviceConnected, which takes it itself to copy the
        // id.
        MutexLock lock(m_Members->Lock);
        *id = m_Members->DeviceId;
    }
    // The id is filled in either way, so -3 means that it is known but the device didn't answer as
    // connected with the 500 ms limit.
    return IsDeviceConnected(true, 500) ? 0 : -3;
}

OVRESULT LDeviceCommunicationBase::DisconnectDevice()
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    return binding->DisconnectDevice(&id);
}

OVRESULT LDeviceCommunicationBase::GetDeviceInfo(Variant* id, DeviceInfo* info)
{
    ParamlinkInterface* binding = m_Members->Binding;
    // Asks about the caller's id, not the stored one, so it also serves devices that are not the
    // current one.
    return binding == nullptr ? -1 : binding->GetDeviceInfo(id, info, false);
}

OVRESULT LDeviceCommunicationBase::GetStatusText(Variant* text)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    ParamDescriptor descriptor(kStatusText);
    return binding->GetParamValue(&id, &descriptor, text);
}

OVRESULT LDeviceCommunicationBase::SetStatusText(Variant* text)
{
    ParamlinkInterface* binding = m_Members->Binding;
    if (binding == nullptr)
    {
        return -1;
    }
    Variant id = CopyDeviceId();
    ParamDescriptor descriptor(kStatusText);
    return binding->SetParamValue(&id, &descriptor, text);
}

OVRESULT LDeviceCommunicationBase::GetDeviceTextIndex(int* index)
{
    *index = 0;
    return 0;
}

} // namespace OV
