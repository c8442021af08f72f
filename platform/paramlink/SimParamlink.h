#pragma once

// The stand-in device-control library: one instance per machine, made at the first call of an
// export and torn down by ZUDI_ReleaseAll. It serves each local Q6M through the kernel driver's
// control filter (found through the device-interface arrival hook; sample rate, buffer size,
// clock source, streaming state and latencies read and changed with DeviceIoControl) and keeps the
// other parameters itself; a remote device lives only here. A local unit is known from its
// instance key under the drivers' key (the installer's record, or the library's own from an
// earlier arrival): a known unit is listed, and can be connected, while it is absent, and its
// subscribers hear each arrival as DevicePresent true and each departure as an empty one. Value
// lists go to subscribers in order on the library's own callback thread, which also follows the
// devices and the driver's device-control events. Callers' threads only queue reports;
// DisconnectDevice and ReleaseAll return only when no callback for them runs any more (called from
// a callback they do not wait for it: ReleaseAll then leaves the thread to free the instance once
// that callback returns).

#include "paramlink/paramlink.h"
#include "win32/windows.h"

#include "ovframework/Utilities/Storage/ParamValues.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim
{

class SimParamlink
{
public:
    // The running machine's instance, made on first use.
    static SimParamlink& Instance();
    // Ends the instance of the running machine (if any): joins the thread, closes every handle.
    static void ReleaseAll();

    int FindDevices(OV::Variant* devices);
    int FindRemoteDevices(OV::Variant* devices);
    int ConnectDevice(OV::Variant* id, ParamlinkValueCallback callback, void* context);
    int DisconnectDevice(OV::Variant* id);
    int IsDeviceConnected(OV::Variant* id);
    int GetDeviceInfo(OV::Variant* id, DeviceInfo* info);
    // Queues one list with the current values of the requested ids (unknown ones left out).
    int RequestValues(OV::Variant* id, const std::vector<int>& ids);
    int GetValue(OV::Variant* id, int paramId, OV::Variant* value);
    int SetValue(OV::Variant* id, int paramId, const OV::Variant& value);

    void Log(const std::string& call);
    // A forced result for the function, or false.
    bool Forced(const char* function, int& result);
    int CallLog(char* buffer, unsigned size);
    void ClearLog();
    void ForceResult(const char* function, int result);
    void SetRemoteDevice(bool reachable);
    void Report(const void* list, unsigned bytes);

    SimParamlink(const SimParamlink&) = delete;
    SimParamlink& operator=(const SimParamlink&) = delete;
    ~SimParamlink();

private:
    struct Device;
    struct Subscription
    {
        OV::Variant Id;
        ParamlinkValueCallback Callback;
        void* Context;
    };
    struct Delivery
    {
        ParamlinkValueCallback Callback;
        void* Context;
        OV::Variant Id;
        OV::ParamValues Values;
    };
    struct InterfaceChange
    {
        std::u16string Path;
        bool Arrived;
    };

    SimParamlink();
    void Start();
    // Ends the thread and waits for it, then closes.
    void Stop();
    // Gives back the device watch and every handle; the thread has ended or is ending.
    void Close();
    static DWORD WINAPI ThreadMain(void* self);
    void Run();

    Device* FindDevice(const OV::Variant& id);
    // The device's current values read from the driver into its table (local device only).
    void Refresh(Device& device);
    // The local units the drivers' key records, in instance order. Before the thread starts.
    void LoadKnownUnits();
    // The unit an arriving control filter belongs to (a new one when no known unit can be it).
    Device& UnitFor(const std::u16string& path);
    Device* Remote();
    void OnArrival(Device& device, const std::u16string& path);
    void OnDeparture(Device& device);
    // Queues [value, id, empty] records for every subscriber of the device. Caller holds m_Lock.
    void QueueLocked(const Device& device, const std::vector<std::pair<int, OV::Variant>>& values);
    // Compares the table with the last values reported and queues the changed ones. Caller holds m_Lock.
    void QueueChangesLocked(Device& device);
    void Deliver();
    void WriteLastPath(Device& device, const std::u16string& path);

    std::mutex m_Lock; // guards everything below but the thread and device handles
    std::vector<std::unique_ptr<Device>> m_Devices;
    std::vector<Subscription> m_Subscriptions;
    std::deque<Delivery> m_Queue;
    std::vector<InterfaceChange> m_Changes;
    std::map<std::string, int> m_Forced;
    std::string m_Log;
    bool m_Stopping = false;
    // Released from its own callback: the thread closes and frees the instance as it ends.
    bool m_SelfRelease = false;

    HANDLE m_Wake = nullptr;
    HANDLE m_Thread = nullptr;
    DWORD m_ThreadId = 0;
    int m_Watch = 0;
    // Held by the callback thread while it calls a subscriber.
    CRITICAL_SECTION m_DeliveryLock;
};

} // namespace sim
