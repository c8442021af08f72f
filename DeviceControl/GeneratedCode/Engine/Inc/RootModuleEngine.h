#pragma once

// The parameter model as the control panel sees it: owns the device communication, the root module
// and the parameter cache, reads and writes parameters for the views, connects to devices, discovers
// remote ones on a thread of its own and computes the connection state. Every value leaving the
// root module, and every connection or device-list change, is posted on the notification center
// "application", whose queue the user-interface thread delivers.
//
// Threads: the user-interface thread (Initialize, reads, writes, handlers), the device
// communication's delivery worker (PublishParamChanges, under the root lock) and the engine thread.
// The engine lock (re-entrant) guards the connection fields and is taken before the device
// communication's locks and the notification queue's mutex; it is never taken under the root lock,
// which is why a delivered presence value is only acted on once it reaches the user-interface thread.

#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationBase.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/ObjectBase/Pair.h"
#include "ovframework/ObjectBase/Wrapper.h"
#include "ovframework/System/Mutex.h"
#include "ovframework/System/RetriggerableThreader.h"
#include "ovframework/System/ThreadWorker.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>

class LRootModuleEngine : public OV::LNotificationClient, public OV::LThreadWorker
{
public:
    enum DeviceConnectionState : std::int32_t
    {
        Disconnected = 0,
        ConnectPending = 1,
        RemoteDeviceKnown = 2,
        Connected = 3,
    };

    // Payloads of the posted notifications.
    using ParamChange = OV::LPair<OV::ParamDescriptor, OV::Variant, &OV::ParamDescriptorToString>;
    using ParamChangeList = OV::LWrapper<OV::ParamValues>;
    using ConnectionStateHolder = OV::LHolder<DeviceConnectionState>;
    using DeviceCountHolder = OV::LHolder<std::uint32_t>;

    static constexpr int kParamCount = 12;
    static constexpr int kDefaultRequestIntervalMs = 67;
    static constexpr DWORD kDiscoveryPauseMs = 1500;
    static constexpr int kWaitingPassesPerSearch = 8;
    static constexpr int kStopWaits = 10000;

    LRootModuleEngine();
    ~LRootModuleEngine() override;
    LRootModuleEngine(const LRootModuleEngine&) = delete;
    LRootModuleEngine& operator=(const LRootModuleEngine&) = delete;

    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>& sender,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override;
    int OnRegistrationDropped(const OV::RCPtr<OV::LNotificationDistributor>& distributor,
                              const WCHAR* id) override;
    // Creates and wires the parts, publishes the cached values as one list and connects to the
    // first local device. Throws when the registration with "application" fails.
    virtual OV::OVRESULT Initialize(OV::ParamID firstId);
    virtual void OnThreadStopped();
    virtual bool ConstantQuery();
    // E_FAIL unless Connected; a negative answer of the root module recomputes the state.
    virtual OV::OVRESULT SetSpecialParamValue(OV::ParamDescriptor* descriptor, OV::Variant* value);
    virtual OV::OVRESULT GetSpecialParamValue(OV::ParamDescriptor* descriptor, OV::Variant* out);
    // Publishes the current values of the listed parameters; asks nothing of the device.
    virtual OV::OVRESULT RequestParamValues(OV::ParamDescriptors* descriptors);
    virtual OV::OVRESULT ReadSpecialParamValues(const OV::ParamRange* range, OV::IArray<OV::ParamValue>* out,
                                                int offset);
    // Adds to the pending descriptors and, while Connected and at most once per request
    // interval, asks the device for all of them. One calling thread.
    virtual OV::OVRESULT AddParamDescriptor(const OV::ParamDescriptor* descriptor);
    virtual void SetRequestInterval(int ms);
    virtual int GetRequestInterval() const;
    virtual OV::OVRESULT FindDevices(OV::IArray<OV::Variant>* out);
    virtual OV::OVRESULT GetDeviceList(OV::IArray<OV::Variant>* out);
    virtual OV::OVRESULT Connect(OV::Variant* deviceId, bool keepTrying);
    virtual OV::OVRESULT Disconnect();
    virtual void GetConnectedDeviceId(OV::Variant* out);
    virtual DeviceConnectionState GetConnectionState();
    virtual OV::OVRESULT GetDeviceInfo(OV::Variant* deviceId, DeviceInfo* info);
    virtual OV::OVRESULT SetDiscoveryEnabled(bool on);
    virtual void SetAutoReconnect(bool on);
    virtual bool IsDeviceQueryParam(OV::ParamID id);
    virtual bool IsUncachedParam(OV::ParamID id);
    virtual OV::OVRESULT RequestAllParamValues();
    virtual OV::RCPtr<OV::LParamCache> CreateParamCache();
    virtual OV::RCPtr<OV::LRootModule> CreateRootModule(bool offline);
    virtual OV::RCPtr<OV::LDeviceCommunicationBase> CreateDeviceCommunication();
    // Any thread: one notification per value for one or two values, one list beyond.
    virtual void PublishParamChanges(OV::IArray<OV::ParamValue>* values);
    virtual bool IsRemoteDevice(OV::Variant* deviceId);
    virtual bool IsCurrentDeviceRemote();
    virtual void UpdateConnectionState();
    // 0 triggered, 1 already running, E_FAIL when a stopping run would not end.
    virtual OV::OVRESULT StartThread();
    virtual void RequestStopIfIdle();
    // True once no run is pending; false when one still is after the waits (or when called on
    // the engine thread itself, which cannot wait for its own run).
    virtual bool StopThread();

    // The engine thread: reconnects a remote device and discovers remote devices until asked to stop.
    OV::OVRESULT Run(const OV::ConstRCPtr<OV::LRefCountedObject>& parameters) override;
    OV::OVRESULT ReleaseInternalReferences() override;

    OV::ParamID GetFirstParamID() const;
    bool IsLibraryMissing() const { return m_LibraryMissing; }
    bool IsThreadRunPending() const;

    // The root module's send callback (user data: the engine).
    static int SendCallback(void* userData, OV::IArray<OV::ParamValue>* values, int mode);

protected:
    int OnParamModuleChangeRequest(const OV::ConstRCPtr<OV::LNotificationDistributor>& sender,
                                   const OV::ConstRCPtr<OV::LNotification>& notification);
    // A presence value that reached the user-interface thread: the device went or came back.
    int OnParamModuleStateChange(const OV::ConstRCPtr<OV::LNotificationDistributor>& sender,
                                 const OV::ConstRCPtr<OV::LNotification>& notification);
    OV::OVRESULT PublishParamValue(const OV::ParamDescriptor& descriptor, const OV::Variant& value);

private:
    struct Members
    {
        LRootModuleEngine* Engine = nullptr;
        OV::RCPtr<OV::LDeviceCommunicationBase> Communication;
        OV::RCPtr<OV::LParamCache> Cache;
        OV::RCPtr<OV::LRootModule> Root;
    };

    // "application", looked up and never created: worker threads only read the list of centers.
    static OV::RCPtr<OV::LNotificationCenter> FindApplicationCenter();
    static OV::OVRESULT Post(const WCHAR* id, const OV::RCPtr<OV::LRefCountedObject>& parameter);
    // Caller holds the engine lock.
    void PostConnectionState(DeviceConnectionState state);
    void PostDeviceCount(unsigned count);
    bool RunPending();
    // Replaces the device list and posts its count when it differs from found.
    void ReplaceDeviceList(const OV::Array<OV::Variant>& found, bool onlyWhenDifferent);
    // The engine thread's reconnection step for a remote current device.
    void ReconnectPass();

    OV::RCPtr<OV::LNotificationHandler<LRootModuleEngine>> m_Handlers;
    bool m_Initialized = false;
    bool m_LibraryMissing = false;
    std::atomic<bool> m_StopRequested{true};
    bool m_ConnectPending = false;
    std::atomic<bool> m_AutoReconnect{false};
    std::atomic<bool> m_DiscoveryEnabled{false};
    bool m_FirstSearchDone = false;
    std::atomic<bool> m_Connecting{false};
    OV::OVRESULT m_FirstSearchResult = 0;
    std::atomic<DeviceConnectionState> m_ConnectionState{Disconnected};
    OV::Array<OV::Variant> m_DeviceList;
    OV::Variant m_CurrentDeviceId;
    OV::RetriggerableThreader m_Threader;
    OV::Variant m_RememberedDeviceId;
    OV::Mutex m_Lock;
    OV::Array<OV::ParamDescriptor> m_PendingDescriptors;
    int m_RequestIntervalMs = kDefaultRequestIntervalMs;
    std::uint32_t m_LastRequestTime = 0;
    std::unique_ptr<Members> m_Members;
};
