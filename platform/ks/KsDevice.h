#pragma once

// The library's side of one device: the KSDEVICE the minidriver sees, the device mutex, and the
// PnP and power requests of the device's stack, each handed to the minidriver's dispatch table
// and passed down to the bus driver below. Removal finishes (factories and the device's bag
// freed, the functional device object deleted) once the last open filter is closed.

#include "ks/KsNode.h"

namespace sim
{

class KsDevice : public KsNode
{
public:
    KsDevice(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT nextDevice,
             const KSDEVICE_DESCRIPTOR* descriptor);
    ~KsDevice() override;

    KSDEVICE& Object() { return m_Device; }
    // The device behind a functional device object of a kernel-streaming driver, or null.
    static KsDevice* FromDeviceObject(PDEVICE_OBJECT deviceObject);
    static KsDevice& FromObject(PKSDEVICE device, const char* routine);

    void Acquire();
    void Release();

    // Creates the descriptor's own factories (after the minidriver's Add).
    NTSTATUS CreateStaticFactories();

    NTSTATUS DispatchPnp(PIRP irp);
    NTSTATUS DispatchPower(PIRP irp);

    void FileOpened();
    void FileClosed();
    bool IsRemoved() const { return m_Removed; }

private:
    NTSTATUS ForwardAndWait(PIRP irp);
    NTSTATUS PassDown(PIRP irp);
    NTSTATUS Complete(PIRP irp, NTSTATUS status);
    void SetInterfaces(bool enable);
    void StopDevice(PIRP irp);
    void FreeStoppedFactories();
    void TryFinishRemoval();

    KSDEVICE m_Device = {};
    KMUTEX m_Mutex = {};
    ULONG m_StaticFactories = 0;
    LONG m_OpenFiles = 0;
    bool m_Removed = false;
    bool m_Finished = false;
};

} // namespace sim
