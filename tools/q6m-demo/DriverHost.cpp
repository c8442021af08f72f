/*
 * Loads the driver, plugs in the simulated device, then adds and starts it, sending the start
 * request only after a successful add. The outcome stays in two status values, so a constructed
 * host may hold no running device. Unload takes the steps back, and the destructor's call does
 * nothing once that has happened.
 */
#include "DriverHost.h"

#include "kernel/IoManager.h"
#include "kernel/Kernel.h"
#include "ks/KsDevice.h"
#include "ks/PnpManager.h"
#include "machine/Machine.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/Driver.h"

namespace demo
{

DriverHost::DriverHost(const sim::Q6MSettings& settings) : m_Q6M(std::make_unique<sim::Q6MDevice>(settings))
{
    m_Driver = sim::CurrentIo().LoadDriver(u"Q6M", DriverEntry, &m_LoadStatus);
    if (m_Driver == nullptr || !NT_SUCCESS(m_LoadStatus))
    {
        return;
    }
    m_Pdo = m_Host.Plug(*m_Q6M);
    m_StartStatus = sim::PnpManager::AddDevice(m_Driver, m_Pdo);
    if (NT_SUCCESS(m_StartStatus))
    {
        m_StartStatus = sim::PnpManager::Send(m_Pdo, IRP_MN_START_DEVICE);
    }
}

DriverHost::~DriverHost()
{
    Unload();
}

DeviceContext* DriverHost::Context() const
{
    PDEVICE_OBJECT top = m_Pdo == nullptr ? nullptr : sim::PnpManager::TopOfStack(m_Pdo);
    // With the bus device itself on top, no driver has attached above it.
    if (top == nullptr || top == m_Pdo)
    {
        return nullptr;
    }
    sim::KsDevice* device = sim::KsDevice::FromDeviceObject(top);
    return device == nullptr ? nullptr : DeviceContext::FromDevice(&device->Object());
}

std::string DriverHost::Unload()
{
    if (m_Driver == nullptr)
    {
        return {};
    }
    sim::Machine& machine = sim::Machine::Current();
    if (Context() != nullptr)
    {
        sim::PnpManager::Remove(m_Pdo);
    }
    m_Host.Unplug();
    // Work still pending after the unplug runs out first, so the leak check doesn't count what it
    // holds.
    machine.RunUntilIdle();
    std::string leaks = machine.GetKernel().Leaks();
    sim::CurrentIo().UnloadDriver(m_Driver, leaks.empty());
    m_Driver = nullptr;
    return leaks;
}

} // namespace demo
