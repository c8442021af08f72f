// Arbitrary configuration descriptors through the transport's endpoint and clock-entity parsers,
// for every interface the descriptor walk finds and a few endpoint indices past its count.
// The buffer holds exactly wTotalLength bytes, as the descriptor reads guarantee. An interface
// found lies inside the buffer; an endpoint parsed has one direction and one role, and endpoint
// indices that fail are never followed by one that parses; a fixed clock has a source.

#include "streamdriver/hardware/UsbDeviceIo.h"
#include "usb/usb.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(USB_CONFIGURATION_DESCRIPTOR) || size > 0xFFFF)
    {
        return 0;
    }
    std::vector<UCHAR> bytes(data, data + size);
    bytes[2] = static_cast<UCHAR>(size);
    bytes[3] = static_cast<UCHAR>(size >> 8);
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());

    PVOID start = configuration;
    for (ULONG found = 0; found < 64; ++found)
    {
        PUSB_INTERFACE_DESCRIPTOR descriptor =
            USBD_ParseConfigurationDescriptorEx(configuration, start, -1, -1, -1, -1, -1);
        if (descriptor == nullptr)
        {
            break;
        }
        const auto* at = reinterpret_cast<const UCHAR*>(descriptor);
        if (at < static_cast<const UCHAR*>(start) || at + 2 > bytes.data() + bytes.size() ||
            at + descriptor->bLength > bytes.data() + bytes.size())
        {
            __builtin_trap();
        }
        bool failed = false;
        for (ULONG i = 0; i <= static_cast<ULONG>(descriptor->bNumEndpoints) + 1; ++i)
        {
            EndpointInfo info;
            const bool parsed = NT_SUCCESS(UsbDeviceIo::ParseEndpoint(configuration, descriptor, i, &info));
            if (parsed && (failed || info.DirectionIn + info.DirectionOut != 1 ||
                           info.AudioData + info.Feedback > 1 || (info.Feedback != 0 && info.DirectionIn == 0) ||
                           (info.Midi != 0 && info.AudioData + info.Feedback != 0)))
            {
                __builtin_trap();
            }
            failed = failed || !parsed;
        }
        start = reinterpret_cast<PUCHAR>(descriptor) + descriptor->bLength;
    }

    USHORT source = 0;
    BOOLEAN fixed = FALSE;
    USHORT selector = 0;
    UsbDeviceIo::ParseClockEntities(configuration, &source, &fixed, &selector);
    if (fixed != FALSE && source == 0)
    {
        __builtin_trap();
    }
    return 0;
}
