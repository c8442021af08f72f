#pragma once

// The concrete device communication: binds Paramlink through the registry, connects with the value
// callback and hands received lists to the receiver on a worker thread of its own, oldest first
// and only while delivery is enabled. Paramlink's thread only queues and signals.

#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationBase.h"
#include "ovframework/ObjectBase/Wrapper.h"
#include "ovframework/System/EventGatedThreader.h"
#include "ovframework/System/LightLock.h"
#include "ovframework/System/ThreadWorker.h"
#include "ovframework/Utilities/Storage/RCPtrQueue.h"

namespace OV
{

template <int Kind> class LDeviceCommunicationInterfaceT;

template <> class LDeviceCommunicationInterfaceT<1> : public LDeviceCommunicationBase
{
public:
    LDeviceCommunicationInterfaceT();
    ~LDeviceCommunicationInterfaceT() override;

    int GetInterfaceKind() const override { return 1; }
    // 1 when bound already; otherwise the library from the drivers' registry key (its default
    // location when the key or a value is missing or unusable) and 0.
    OVRESULT BindLibrary() override;
    // Off waits for a running delivery pass (unless called from inside one).
    void SetDeliveryEnabled(bool enabled) override;
    OVRESULT ConnectDevice(Variant* id) override;
    virtual OVRESULT UnsupportedRequest(int argument);
    OVRESULT ReleaseInternalReferences() override;

    // Paramlink's value callback: queues a copy and sets the worker's gate.
    static void ValueCallback(void* context, Variant* deviceId, Variant* values);
    // Lists waiting for delivery.
    int QueuedCount() const;

private:
    using ValuesRef = RCPtr<LWrapper<ParamValues>>;
    class LDeviceCommunicationThreadWorker;
    struct MemberData;

    void DeliveryPass();

    MemberData* m_Data;
};

} // namespace OV
