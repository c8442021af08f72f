#pragma once

// The kernel driver on the simulated machine as Windows would run it: loaded through its
// DriverEntry, the simulated Q6M plugged into the host controller, the device added and started
// by the PnP manager; removed and unloaded at the end with the verifier's findings kept.

#include "kernel/ntddk.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"

#include <memory>
#include <string>

class DeviceContext;

namespace demo
{

class DriverHost
{
public:
    explicit DriverHost(const sim::Q6MSettings& settings);
    ~DriverHost();

    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    NTSTATUS LoadStatus() const { return m_LoadStatus; }
    NTSTATUS StartStatus() const { return m_StartStatus; }
    // Null unless the device is added.
    DeviceContext* Context() const;
    sim::Q6MDevice& Q6M() { return *m_Q6M; }
    sim::UsbHostController& Host() { return m_Host; }

    // Removes the device and unloads the driver; answers what the verifier found (empty: nothing).
    std::string Unload();

private:
    sim::UsbHostController m_Host;
    std::unique_ptr<sim::Q6MDevice> m_Q6M;
    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Pdo = nullptr;
    NTSTATUS m_LoadStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS m_StartStatus = STATUS_UNSUCCESSFUL;
};

} // namespace demo
