/*
 * Ties a driver, a USB host controller and a simulated Q6M together on the current machine and
 * takes them apart in dependency order. Plug builds the device, lets the host turn it into m_Pdo
 * and hands that to the PnP manager. The device lookups start from m_Pdo and climb its stack, so
 * they answer null once the driver's object is gone. A rig made from another rig borrows its
 * driver pointer and leaves unloading to it, so the lender must outlive the borrower.
 */
#include "rig/DriverRig.h"

#include "kernel/IoManager.h"
#include "kernel/Kernel.h"
#include "ks/DeviceInterfaces.h"
#include "ks/KsDevice.h"
#include "ks/PnpManager.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/Driver.h"
#include "streamdriver/interface/ControlFilterInterface.h"

namespace sim
{

namespace
{

constexpr LONGLONG kPollMs = 1;

// Accepts a path that ends in a backslash and the control interface's GUID with something before
// it; other interfaces listed under the category are dropped. The comparison is case-sensitive, so
// GuidText must spell the GUID as the paths do.
bool IsControlFilterPath(const std::u16string& path)
{
    const std::u16string reference = u"\\" + DeviceInterfaces::GuidText(ControlInterface::kDeviceInterfaceGuid);
    return path.size() > reference.size() &&
           path.compare(path.size() - reference.size(), reference.size(), reference) == 0;
}

} // namespace

DriverRig::DriverRig(const Q6MSettings& settings, bool plug)
    : m_Generation(Machine::Generation()), m_Settings(settings), m_Host(std::make_unique<UsbHostController>())
{
    m_Driver = CurrentIo().LoadDriver(u"Q6M", DriverEntry, &m_LoadStatus);
    if (m_Driver != nullptr && NT_SUCCESS(m_LoadStatus) && plug)
    {
        Plug();
    }
}

DriverRig::DriverRig(DriverRig& driverOf, const Q6MSettings& settings, bool plug)
    : m_Generation(Machine::Generation()), m_DriverOf(&driverOf), m_Settings(settings),
      m_Host(std::make_unique<UsbHostController>()), m_Driver(driverOf.m_Driver), m_LoadStatus(driverOf.m_LoadStatus)
{
    if (m_Driver != nullptr && plug)
    {
        Plug();
    }
}

DriverRig::~DriverRig()
{
    // Driver and device pointers belong to one machine; after it ends, or another has started,
    // unloading would follow dead pointers.
    if (Machine::IsRunning() && Machine::Generation() == m_Generation)
    {
        Unload();
    }
    // The host was given a reference to the Q6M, so it goes first. Left to member order, the Q6M
    // would be destroyed before it.
    m_Host.reset();
    m_Q6M.reset();
}

NTSTATUS DriverRig::Plug(bool start)
{
    if (m_DriverOf != nullptr)
    {
        // Fetched again at each plug, because the lending rig may have reloaded the driver since
        // and its old object would be stale.
        m_Driver = m_DriverOf->m_Driver;
        if (m_Driver == nullptr)
        {
            m_StartStatus = STATUS_UNSUCCESSFUL;
            return m_StartStatus;
        }
    }
    // Windows unloads a driver once its last device object is gone and loads it anew for the next
    // arrival: its driver-wide values start again from the image's.
    else if (m_Pdo != nullptr && m_Driver != nullptr && m_Driver->DeviceObject == nullptr)
    {
        Machine& machine = Machine::Current();
        machine.RunUntilIdle();
        CurrentIo().UnloadDriver(m_Driver, machine.GetKernel().Leaks().empty());
        m_Driver = CurrentIo().LoadDriver(u"Q6M", DriverEntry, &m_LoadStatus);
        if (m_Driver == nullptr)
        {
            m_StartStatus = m_LoadStatus;
            return m_StartStatus;
        }
    }
    // Destroys the previous Q6M, so references taken from Q6M() do not survive a Plug.
    m_Q6M = std::make_unique<Q6MDevice>(m_Settings);
    m_Pdo = m_Host->Plug(*m_Q6M);
    m_StartStatus = PnpManager::AddDevice(m_Driver, m_Pdo);
    // When AddDevice fails, START is not sent and its failure stays as the answer.
    if (NT_SUCCESS(m_StartStatus) && start)
    {
        m_StartStatus = PnpManager::Send(m_Pdo, IRP_MN_START_DEVICE);
    }
    return m_StartStatus;
}

void DriverRig::Remove()
{
    if (KsDevice() != nullptr)
    {
        PnpManager::Remove(m_Pdo);
    }
}

void DriverRig::Unplug()
{
    m_Host->Unplug();
    PnpManager::Unplug(m_Pdo);
}

NTSTATUS DriverRig::Replug(bool start)
{
    Remove();
    m_Host->Unplug();
    // Lets work left over from the old device finish before Plug replaces m_Q6M and m_Pdo.
    Machine::Current().RunUntilIdle();
    return Plug(start);
}

std::vector<std::u16string> DriverRig::ControlFilterPaths()
{
    std::vector<std::u16string> paths;
    for (const std::u16string& path : DeviceInterfaces::Paths(ControlInterface::kControlFilterCategory))
    {
        if (IsControlFilterPath(path))
        {
            paths.push_back(path);
        }
    }
    return paths;
}

std::u16string DriverRig::ControlFilterPath()
{
    for (const std::u16string& path : DeviceInterfaces::Paths(ControlInterface::kControlFilterCategory))
    {
        if (IsControlFilterPath(path))
        {
            return path;
        }
    }
    return {};
}

bool DriverRig::WaitForControlFilter(bool present, LONGLONG timeoutMs)
{
    Machine& machine = Machine::Current();
    for (LONGLONG waited = 0;; waited += kPollMs)
    {
        // With present true, a found path gives false != true and the wait ends; with present
        // false, an empty list gives true != false. The paths cover every unit, so waiting for
        // absence lasts until no unit has a filter. A timeout of 0 checks once without running the
        // machine.
        if (ControlFilterPath().empty() != present)
        {
            return true;
        }
        if (waited >= timeoutMs)
        {
            return false;
        }
        machine.RunForMs(kPollMs);
    }
}

std::string DriverRig::Unload()
{
    if (m_Driver == nullptr)
    {
        return {};
    }
    Machine& machine = Machine::Current();
    Remove();
    m_Host->Unplug();
    machine.RunUntilIdle();
    // A borrowed driver may still serve other units, so only the pointer is dropped and no leaks
    // are reported.
    if (m_DriverOf != nullptr)
    {
        m_Driver = nullptr;
        return {};
    }
    // Taken after the machine is idle and before the driver goes, since UnloadDriver is told
    // whether the list was empty.
    std::string leaks = machine.GetKernel().Leaks();
    CurrentIo().UnloadDriver(m_Driver, leaks.empty());
    m_Driver = nullptr;
    return leaks;
}

std::string DriverRig::OpenUserHandles()
{
    return Machine::Current().GetObjects().UserHandles();
}

PKSDEVICE DriverRig::KsDevice() const
{
    // Once removed, the driver's device object no longer sits on the physical one.
    PDEVICE_OBJECT top = m_Pdo == nullptr ? nullptr : PnpManager::TopOfStack(m_Pdo);
    if (top == nullptr || top == m_Pdo)
    {
        return nullptr;
    }
    sim::KsDevice* device = sim::KsDevice::FromDeviceObject(top);
    return device == nullptr ? nullptr : &device->Object();
}

DeviceContext* DriverRig::Context() const
{
    PKSDEVICE device = KsDevice();
    return device == nullptr ? nullptr : DeviceContext::FromDevice(device);
}

} // namespace sim
