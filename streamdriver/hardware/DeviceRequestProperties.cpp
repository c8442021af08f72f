/*
 * Transfers a block of bytes between a caller and the device through one property: get reads, set
 * writes. Both go through Transfer, which finds the filter and device and passes the caller's
 * request record on. The output buffer length bounds the data in both directions.
 */
#include "streamdriver/hardware/DeviceRequestProperties.h"

#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbStreamManager.h"

#include <cstring>

namespace
{

constexpr ULONG kRecordOffset = sizeof(KSPROPERTY);
// Guarantees that the smallest accepted property input holds the whole record behind its header.
static_assert(kRecordOffset + sizeof(DeviceRequestRecord) <= kDeviceRequestPropertyBytes);

NTSTATUS Transfer(PIRP irp, PKSIDENTIFIER request, PVOID data, bool read)
{
    ControlFilter* control = ControlFilter::FromIrp(irp);
    if (control == nullptr)
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    // The device only has to exist; it need not be started.
    UsbAudioDevice* device = control->GetDeviceContext()->GetDevice();
    if (device == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    if (request == nullptr || data == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    DeviceRequestRecord record;
    // The copy avoids alignment demands and gives the device a private record to work on.
    std::memcpy(&record, reinterpret_cast<const UCHAR*>(request) + kRecordOffset, sizeof record);
    const ULONG dataBytes = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // The stream manager refuses a transfer longer than the data buffer or than 4096 bytes.
    ULONG returned = 0;
    const NTSTATUS status = read ? device->ReadDeviceBlock(&record, data, dataBytes, &returned)
                                 : device->WriteDeviceBlock(&record, data, dataBytes);
    // Exactly what the device returned goes back: past it the buffer holds nothing of the device's.
    if (read && NT_SUCCESS(status))
    {
        // With a 512-byte buffer and 18 bytes returned, the caller receives 18.
        irp->IoStatus.Information = returned;
    }
    return status;
}

NTSTATUS GetTransfer(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return Transfer(irp, request, data, true);
}

NTSTATUS SetTransfer(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return Transfer(irp, request, data, false);
}

} // namespace

const KSPROPERTY_ITEM DeviceRequestPropertyItems[kDeviceRequestPropertyCount] = {
    {KSPROPERTY_DEVICEREQUEST_TRANSFER, GetTransfer, kDeviceRequestPropertyBytes, kDeviceRequestMinDataBytes,
     SetTransfer, nullptr, 0, nullptr, nullptr, 0},
};
