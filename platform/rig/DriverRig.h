#pragma once

// The whole kernel driver on the running simulated machine, as Windows runs it: loaded through its
// DriverEntry, the simulated Q6M plugged into a host controller, the device added and started by
// the PnP manager; unplugged, replugged and removed on request; unloaded at the end with what the
// verifier found and the user-mode handles still open. No test framework: tests, tools and
// benchmarks share it. Owned by the thread that drives the machine.

#include "ks/ks.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"

#include <memory>
#include <string>
#include <vector>

class DeviceContext;

namespace sim
{

class DriverRig
{
public:
    // Loads the driver; plugs and starts the device when plug is set.
    explicit DriverRig(const Q6MSettings& settings = {}, bool plug = true);
    // A further unit on a port of its own, served by the driver that rig loaded: it neither loads
    // nor unloads the driver, and is unloaded before that rig.
    DriverRig(DriverRig& driverOf, const Q6MSettings& settings, bool plug = true);
    // Unloads unless Unload ran (or the machine that loaded the driver is gone).
    ~DriverRig();
    DriverRig(const DriverRig&) = delete;
    DriverRig& operator=(const DriverRig&) = delete;

    NTSTATUS LoadStatus() const { return m_LoadStatus; }
    // The answer of the last Plug: START's status, or AddDevice's when it failed or start was not set.
    NTSTATUS StartStatus() const { return m_StartStatus; }

    // Connects a fresh Q6M with these settings and runs AddDevice, then START when start is set.
    // A driver left without devices is unloaded and loaded again first, as Windows does.
    NTSTATUS Plug(bool start = true);
    // An orderly removal (QUERY_REMOVE, REMOVE) while the device's stack exists.
    void Remove();
    // The device pulled out: the bus fails its requests, then SURPRISE_REMOVAL and REMOVE.
    void Unplug();
    // A fresh device in place of the current one (removed first when still added).
    NTSTATUS Replug(bool start = true);
    // Settings of the next Plug.
    void SetSettings(const Q6MSettings& settings) { m_Settings = settings; }

    // The user-mode path of the control filter while its interface is enabled, else empty.
    static std::u16string ControlFilterPath();
    // The paths of every unit's enabled control filter, in the order they were first registered.
    static std::vector<std::u16string> ControlFilterPaths();
    // Runs the machine until the control filter's interface is enabled (or disabled, with
    // present false), at most timeoutMs of virtual time; answers whether it is.
    bool WaitForControlFilter(bool present = true, LONGLONG timeoutMs = 1000);

    // Removes the device and unloads the driver; answers what the verifier found (empty:
    // nothing). Safe to call twice.
    std::string Unload();
    bool IsLoaded() const { return m_Driver != nullptr; }
    // User-mode handles still open on the machine ("Event: 1, File: 2"; empty: none).
    static std::string OpenUserHandles();

    // Valid while the device is added.
    PKSDEVICE KsDevice() const;
    DeviceContext* Context() const;
    PDRIVER_OBJECT Driver() const { return m_Driver; }
    PDEVICE_OBJECT Pdo() const { return m_Pdo; }
    Q6MDevice& Q6M() { return *m_Q6M; }
    bool HasDevice() const { return m_Q6M != nullptr; }
    UsbHostController& Host() { return *m_Host; }

private:
    ULONG m_Generation = 0;
    DriverRig* m_DriverOf = nullptr;
    Q6MSettings m_Settings;
    std::unique_ptr<UsbHostController> m_Host;
    std::unique_ptr<Q6MDevice> m_Q6M;
    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Pdo = nullptr;
    NTSTATUS m_LoadStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS m_StartStatus = STATUS_UNSUCCESSFUL;
};

} // namespace sim
