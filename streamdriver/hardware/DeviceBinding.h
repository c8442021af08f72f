#pragma once

// The part of the device context that the device model, the timers and the transport hold: the
// functional and lower device objects, the remove lock and the PnP state. Every asynchronous path
// takes the remove lock for its whole run and skips its work unless the device is started.

#include "kernel/ntddk.h"

enum class PnpState : LONG
{
    NotStarted = 0,
    Started = 1,
    StopPending = 2,
    RemovePending = 3,
    SurpriseRemoved = 4,
    Stopped = 5,
    SurpriseStopped = 6,
    Removed = 7,
    PoweredDown = 8,
};

class DeviceBinding
{
public:
    DeviceBinding(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice, ULONG removeLockTag);

    DeviceBinding(const DeviceBinding&) = delete;
    DeviceBinding& operator=(const DeviceBinding&) = delete;

    PDEVICE_OBJECT GetFunctionalDevice() const { return m_FunctionalDevice; }
    PDEVICE_OBJECT GetLowerDevice() const { return m_LowerDevice; }
    PIO_REMOVE_LOCK GetRemoveLock() { return &m_RemoveLock; }

    // IRQL <= DISPATCH_LEVEL; a single aligned 32-bit access, read without a lock.
    PnpState GetPnpState() const;
    void SetPnpState(PnpState state);
    bool IsStarted() const { return GetPnpState() == PnpState::Started; }

private:
    PDEVICE_OBJECT m_FunctionalDevice;
    PDEVICE_OBJECT m_LowerDevice;
    IO_REMOVE_LOCK m_RemoveLock;
    volatile LONG m_PnpState = static_cast<LONG>(PnpState::NotStarted);
};
