/*
 * Swaps the driver's IRP_MJ_DEVICE_CONTROL entry for a static dispatch routine that counts
 * matching requests and passes every request on to the routine it replaced. The constructor fills
 * the static filter and zeroes the count before the swap, because a dispatch routine gets no
 * pointer to the counter. The destructor puts the saved entry back, so the driver object must
 * outlive the counter.
 */
#pragma once

// Counts the property requests of one set, id and kind that reach the kernel driver, by standing in
// front of the driver's device-control dispatch while it lives. One at a time.

#include "kernel/ntddk.h"
#include "ks/ks.h"

#include <atomic>
#include <cstring>

namespace sim
{

class PropertyRequestCounter
{
public:
    PropertyRequestCounter(PDRIVER_OBJECT driver, const GUID& set, ULONG id, ULONG flags)
        : m_Driver(driver), m_Original(driver->MajorFunction[IRP_MJ_DEVICE_CONTROL])
    {
        g_Original = m_Original;
        g_Set = set;
        g_Id = id;
        g_Flags = flags;
        g_Count = 0;
        m_Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &Dispatch;
    }
    ~PropertyRequestCounter() { m_Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = m_Original; }
    PropertyRequestCounter(const PropertyRequestCounter&) = delete;
    PropertyRequestCounter& operator=(const PropertyRequestCounter&) = delete;

    ULONGLONG Count() const { return g_Count; }

private:
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
    {
        const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        const auto& parameters = stack->Parameters.DeviceIoControl;
        // The buffer is read only for property requests that hold at least a whole KSPROPERTY;
        // shorter ones pass on uncounted.
        if (parameters.IoControlCode == IOCTL_KS_PROPERTY &&
            parameters.InputBufferLength >= sizeof(KSPROPERTY) && parameters.Type3InputBuffer != nullptr)
        {
            KSPROPERTY property;
            std::memcpy(&property, parameters.Type3InputBuffer, sizeof property);
            // Flags must match exactly, so a request with one extra flag bit is not counted.
            if (IsEqualGUID(property.Set, g_Set) && property.Id == g_Id && property.Flags == g_Flags)
            {
                ++g_Count;
            }
        }
        return g_Original(device, irp);
    }

    static inline PDRIVER_DISPATCH g_Original = nullptr;
    static inline GUID g_Set = {};
    static inline ULONG g_Id = 0;
    static inline ULONG g_Flags = 0;
    static inline std::atomic<ULONGLONG> g_Count{0};
    PDRIVER_OBJECT m_Driver;
    PDRIVER_DISPATCH m_Original;
};

} // namespace sim
