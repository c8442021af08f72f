#pragma once

// The device communication between the parameter model and Paramlink: holds the binding, the id
// of the device it talks to and its receiver (the root module); forwards each request with the
// stored id and answers a few pseudo-parameters itself while no binding exists. The engine creates
// one LDeviceCommunicationInterfaceT<1>, binds, connects and drives it. The private lock guards the
// device id and is held across a connection-state push; it is never held during a Paramlink call.

#include "DeviceControl/GeneratedCode/Engine/Inc/ParamlinkInterface.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/System/Mutex.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/ParamValues.h"

// Receives every value list of the connected device (Paramlink's reports, connection pushes).
class DeviceCommunicationReceiver
{
public:
    virtual ~DeviceCommunicationReceiver() = default;
    virtual void OnParamValuesReceived(OV::ParamValues* values) = 0;
    virtual OV::OVRESULT UnsupportedRequest(int a, int b, int c) = 0;
};

namespace OV
{

class LDeviceCommunicationBase : public virtual LRefCountedObject
{
public:
    // Pseudo-parameters answered here.
    static constexpr int kDevicePresent = -2;
    static constexpr int kConnectionStatePush = -4;
    static constexpr int kStatusText = -8;
    static constexpr int kManufacturerName = -9;
    static constexpr int kProductName = -10;

    LDeviceCommunicationBase();
    ~LDeviceCommunicationBase() override;

    virtual int GetInterfaceKind() const = 0;
    virtual void SetReceiver(DeviceCommunicationReceiver* receiver);
    virtual DeviceCommunicationReceiver* GetReceiver() const;
    virtual OVRESULT BindLibrary();
    virtual bool IsDevicePresent() const;
    // Pushes [int64 (high << 32 | low), bool present] as a -4 record to the receiver on this thread.
    virtual bool PushConnectionState(int low, int high);
    // Returns once a call that holds the private lock has finished.
    virtual void Synchronize();
    virtual void SetDeliveryEnabled(bool enabled);
    virtual void OnReceiverAttached();
    virtual OVRESULT FindDevices(const Array<GUID>& filter, IArray<Variant>& devices);
    // Polls the remote search every 250 ms until the list differs from the given one (0) or
    // timeoutMs passed (1); a timeout of 0 searches once.
    virtual OVRESULT WaitForRemoteDeviceChange(const Array<GUID>& filter, IArray<Variant>& devices, UINT timeoutMs,
                                               int a, int b, int c, int d, int e);
    virtual OVRESULT FindRemoteDevices(const Array<GUID>& filter, IArray<Variant>& devices);
    virtual OVRESULT ConnectDevice(Variant* id);
    virtual OVRESULT RequestParamRanges(ParamRanges* ranges);
    virtual OVRESULT RequestParamValues(ParamDescriptors* descriptors);
    virtual OVRESULT RequestParamValue(ParamDescriptor* descriptor);
    virtual OVRESULT GetParamRanges(ParamDescriptors* descriptors, ParamRanges* ranges);
    virtual OVRESULT GetParamValues(ParamDescriptors* descriptors, ParamValues* values);
    virtual OVRESULT GetParamValue(ParamDescriptor* descriptor, Variant* value);
    virtual OVRESULT SetParamValue(ParamDescriptor* descriptor, Variant* value);
    virtual OVRESULT SetParamValues(ParamValues* values);
    virtual bool IsDeviceConnected(bool flag, UINT timeoutMs);
    // The stored id; 0 when connected, -3 when not (the id is copied either way).
    virtual OVRESULT GetConnectedDeviceId(Variant* id);
    // The stored id stays.
    virtual OVRESULT DisconnectDevice();
    virtual OVRESULT GetDeviceInfo(Variant* id, DeviceInfo* info);
    virtual OVRESULT GetStatusText(Variant* text);
    virtual OVRESULT SetStatusText(Variant* text);
    virtual OVRESULT GetDeviceTextIndex(int* index);

protected:
    struct MemberData
    {
        Mutex Lock;
        ParamlinkInterface* Binding = nullptr;
        Variant DeviceId;
        volatile LONG DeliveryEnabled = 0;
        DeviceCommunicationReceiver* Receiver = nullptr;
    };

    MemberData& Members() const { return *m_Members; }
    Variant CopyDeviceId() const;
    // Disconnects and deletes the binding (the last one unloads Paramlink).
    void ReleaseBinding();
    // Decodes the records of a device list into devices (cleared when it is none).
    static void DecodeDeviceList(const Variant& list, IArray<Variant>& devices);

private:
    MemberData* m_Members;
};

} // namespace OV
