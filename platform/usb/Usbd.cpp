/*
 * Finds interface descriptors inside a raw USB configuration descriptor and builds the
 * select-configuration URB for a chosen list of them. The search steps from descriptor to
 * descriptor by bLength, with DescriptorAt checking bounds at each step. Its results can fill the
 * list that the request builder takes, which goes over that list twice: once to size the URB, once
 * to fill it. The two routines share no state.
 */
#include "usb/Usbd.h"

#include <cstring>

namespace
{

constexpr ULONG kUsbdTag = 0x44425355; // "USBD"

// The descriptor at offset, or null when it would not lie wholly inside the configuration.
const USB_COMMON_DESCRIPTOR* DescriptorAt(const BYTE* base, ULONG total, ULONG offset)
{
    if (offset + sizeof(USB_COMMON_DESCRIPTOR) > total)
    {
        return nullptr;
    }
    const auto* d = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(base + offset);
    // A bLength of 0 would keep the walk on the same descriptor forever, so the minimum also
    // guarantees progress.
    if (d->bLength < sizeof(USB_COMMON_DESCRIPTOR) || offset + d->bLength > total)
    {
        return nullptr;
    }
    return d;
}

} // namespace

extern "C" PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, PVOID startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol)
{
    if (configurationDescriptor == nullptr)
    {
        return nullptr;
    }
    const BYTE* base = reinterpret_cast<const BYTE*>(configurationDescriptor);
    const ULONG total = configurationDescriptor->wTotalLength;
    const BYTE* start = static_cast<const BYTE*>(startPosition);
    // A start equal to the end is refused too, so resuming just past the last descriptor yields
    // null.
    if (start < base || start >= base + total)
    {
        return nullptr;
    }
    // The descriptor at startPosition is tested first: to find the next match, a caller must pass
    // a position beyond the previous one. The loop ends on a match or when DescriptorAt returns
    // null.
    for (ULONG offset = static_cast<ULONG>(start - base);;)
    {
        const USB_COMMON_DESCRIPTOR* d = DescriptorAt(base, total, offset);
        if (d == nullptr)
        {
            return nullptr;
        }
        // A truncated interface descriptor is stepped over, since its later fields could not be
        // read.
        if (d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE &&
            d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR))
        {
            auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(const_cast<BYTE*>(base + offset));
            // With interfaceNumber 1 and the rest -1, the first descriptor of interface 1 is
            // returned, whatever its alternate setting.
            if ((interfaceNumber == -1 || i->bInterfaceNumber == interfaceNumber) &&
                (alternateSetting == -1 || i->bAlternateSetting == alternateSetting) &&
                (interfaceClass == -1 || i->bInterfaceClass == interfaceClass) &&
                (interfaceSubClass == -1 || i->bInterfaceSubClass == interfaceSubClass) &&
                (interfaceProtocol == -1 || i->bInterfaceProtocol == interfaceProtocol))
            {
                return i;
            }
        }
        offset += d->bLength;
    }
}

extern "C" PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                  PUSBD_INTERFACE_LIST_ENTRY interfaceList)
{
    // Counting starts at the Interface member because the loop adds the first block itself.
    SIZE_T size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor != nullptr; ++e)
    {
        size += UsbdInterfaceInformationSize(e->InterfaceDescriptor->bNumEndpoints);
    }
    // The URB is at least a whole select-configuration record, so its fields can be read as such.
    const SIZE_T allocation =
        size < sizeof(_URB_SELECT_CONFIGURATION) ? sizeof(_URB_SELECT_CONFIGURATION) : size;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, allocation, kUsbdTag));
    if (urb == nullptr)
    {
        return nullptr;
    }
    std::memset(urb, 0, allocation);
    // Length is the computed size, not the possibly larger allocation.
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    // Only the pointer is stored, so the descriptor must outlive the URB's use.
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
    BYTE* at = reinterpret_cast<BYTE*>(&urb->UrbSelectConfiguration.Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor != nullptr; ++e)
    {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        const ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = UsbdInterfaceInformationSize(pipes);
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (ULONG p = 0; p < pipes; ++p)
        {
            info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        // This pointer dangles once the URB is freed.
        e->Interface = info;
        // Blocks vary in size: after an interface with two endpoints, the next starts two pipe
        // records past the Pipes offset.
        at += info->Length;
    }
    return urb;
}
