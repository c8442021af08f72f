#pragma once

// What the USB transport needs of the device that owns it: the lower device object every request
// goes to and the remove lock every request holds.

#include "kernel/ntddk.h"

class UsbDeviceIoOwner
{
public:
    virtual PDEVICE_OBJECT GetLowerDevice() = 0;
    virtual PIO_REMOVE_LOCK GetRemoveLock() = 0;

protected:
    ~UsbDeviceIoOwner() = default;
};
