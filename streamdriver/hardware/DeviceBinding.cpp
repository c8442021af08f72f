/*
 * Pairs the two device objects with the remove lock and PnP state; the interlocked store publishes
 * each state change as a whole value to unlocked readers.
 */
#include "streamdriver/hardware/DeviceBinding.h"

DeviceBinding::DeviceBinding(PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice, ULONG removeLockTag)
    : m_FunctionalDevice(functionalDevice), m_LowerDevice(lowerDevice)
{
    IoInitializeRemoveLockEx(&m_RemoveLock, removeLockTag, 0, 0, sizeof(IO_REMOVE_LOCK));
}

PnpState DeviceBinding::GetPnpState() const
{
    return static_cast<PnpState>(m_PnpState);
}

void DeviceBinding::SetPnpState(PnpState state)
{
    InterlockedExchange(&m_PnpState, static_cast<LONG>(state));
}
