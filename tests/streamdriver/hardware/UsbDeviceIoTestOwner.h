#pragma once

// The owner a UsbDeviceIo needs outside a device context: the lower device and a remove lock.

#include "kernel/Kernel.h"
#include "streamdriver/hardware/UsbDeviceIoOwner.h"

namespace usbio
{

class TestOwner final : public UsbDeviceIoOwner
{
public:
    explicit TestOwner(PDEVICE_OBJECT lower) : m_Lower(lower)
    {
        IoInitializeRemoveLockEx(&m_RemoveLock, 0x74736554, 0, 0, sizeof(IO_REMOVE_LOCK));
    }
    PDEVICE_OBJECT GetLowerDevice() override { return m_Lower; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &m_RemoveLock; }

private:
    PDEVICE_OBJECT m_Lower;
    IO_REMOVE_LOCK m_RemoveLock;
};

} // namespace usbio
