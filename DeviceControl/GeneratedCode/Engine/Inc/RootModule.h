#pragma once

// The top of the parameter module tree, where the values' three roads meet: device reports come
// in through the receiver interface, user writes and reads come from the engine, and every value
// that changes the cache (or that no module owns) leaves through the one send callback. The root
// lock (re-entrant) serialises all three; it is taken before the device communication's private
// lock, the cache's lock and whatever the send callback locks.

#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationBase.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"
#include "ovframework/Utilities/Storage/IArray.h"

#include <atomic>

namespace OV
{

class LRootModule : public IRootModule, public DeviceCommunicationReceiver
{
public:
    // Mode of a value that changed the cache or that no module owns.
    static constexpr int kSendChanged = 0;
    // Mode of a device value of an uncached parameter.
    static constexpr int kSendUncached = 2;

    using SendCallback = int (*)(void* userData, IArray<ParamValue>* values, int mode);

    // offline: Paramlink could not be bound. A failed allocation throws.
    static RCPtr<LRootModule> Create(bool offline);
    ~LRootModule() override;

    // Write path of a value routed here by a leaf module.
    int SetParamValue(ParamDescriptor* descriptor, Variant* value, bool fromDevice) override;
    // Read path: the cache.
    Variant GetParamValue(ParamDescriptor* descriptor) override;
    // Caches and sends a value that is not empty and differs from the cached one; 0 (also when
    // nothing changed), -1 for an id outside the root's range.
    OVRESULT SetParamValueIfChanged(ParamDescriptor* descriptor, Variant* value) override;
    // Empty when the cache has no value.
    Variant GetCachedParamValue(ParamDescriptor* descriptor) override;

    int SendParamValue(ParamDescriptor* descriptor, Variant* value, int mode) override;
    // The user's write: -4 pushes the connection state; offline only the cache changes;
    // otherwise the owner caches, publishes and tells the device.
    OVRESULT SetSpecialParamValue(ParamDescriptor* descriptor, Variant* value) override;
    // The user's read: negative ids from the device communication, the others from the cache.
    OVRESULT GetSpecialParamValue(ParamDescriptor* descriptor, Variant* out) override;
    RCPtr<IDevice> GetDeviceModule() override;

    // Numbers the tree, fills the cache with the defaults and becomes the receiver; 0.
    virtual int Bind(SendCallback callback, void* userData, const RCPtr<LParamCache>& cache,
                     const RCPtr<LDeviceCommunicationBase>& communication, ParamID firstId);
    // Connects the device communication to the device (offline when that fails) and asks for
    // every value; the connect's result.
    virtual OVRESULT Connect(Variant* deviceId);
    // Stops delivery; the connection itself stays. 0.
    virtual int Disconnect();
    virtual RCPtr<LParamCache> GetParamCache();
    virtual RCPtr<LDeviceCommunicationBase> GetDeviceCommunication();
    virtual int InvokeSendCallback(IArray<ParamValue>* values, int mode);
    virtual bool IsDeviceQueryParam(ParamID id) const;
    virtual bool IsUncachedParam(ParamID id) const;
    virtual void CreateDeviceModule();

    // Receive path of a list from the device: each record to its owner, or sent unchanged.
    void OnParamValuesReceived(ParamValues* values) override;
    OVRESULT UnsupportedRequest(int a, int b, int c) override;

    bool IsOffline() const { return m_Offline.load(); }

protected:
    explicit LRootModule(bool offline);

private:
    struct PrivateData;

    // Owner of one received record, or null; runs OnDevicePresent for a true -2 value.
    RCPtr<LParameterizedModule> ReceivedValueOwner(ParamID id, const Variant& data, const Variant& value);

    std::atomic<bool> m_Offline;
    RCPtr<IDevice> m_DeviceModule;
    SendCallback m_SendCallback = nullptr;
    void* m_UserData = nullptr;
    RCPtr<LDeviceCommunicationBase> m_Communication;
    RCPtr<LParamCache> m_Cache;
    PrivateData* m_Private;
};

} // namespace OV
