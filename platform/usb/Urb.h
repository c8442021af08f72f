/*
 * Lays out the request blocks that carry USB work to the host controller and the status codes that
 * come back. Every block starts with the same header, so a receiver can read Function through
 * URB's UrbHeader and then pick the matching union member. The interface and isochronous blocks
 * end in one-element arrays that callers extend by allocating more room. Field order, types and
 * padding are all part of the contract.
 */
#pragma once

// USB request blocks as the bus driver takes them with IOCTL_INTERNAL_USB_SUBMIT_URB. The
// layouts are those of a 64-bit system: callers set Length to the sizes below (asserted), and
// the host controller refuses a block whose Length does not match its function.

#include "common/WinTypes.h"
#include "kernel/ntddk.h"
#include "usb/UsbDescriptors.h"

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// Judged by the sign bit alone: USBD_STATUS_PENDING (0x40000000) is positive and counts as
// success, so code that needs a finished request must test for pending separately.
#define USBD_SUCCESS(status) (static_cast<USBD_STATUS>(status) >= 0)
#define USBD_ERROR(status) (static_cast<USBD_STATUS>(status) < 0)

#define USBD_STATUS_SUCCESS static_cast<USBD_STATUS>(0x00000000)
#define USBD_STATUS_PENDING static_cast<USBD_STATUS>(0x40000000)
#define USBD_STATUS_CRC static_cast<USBD_STATUS>(0xC0000001)
#define USBD_STATUS_STALL_PID static_cast<USBD_STATUS>(0xC0000004)
#define USBD_STATUS_DATA_OVERRUN static_cast<USBD_STATUS>(0xC0000008)
#define USBD_STATUS_ENDPOINT_HALTED static_cast<USBD_STATUS>(0xC0000030)
#define USBD_STATUS_BAD_START_FRAME static_cast<USBD_STATUS>(0xC0000A00)
#define USBD_STATUS_ISOCH_REQUEST_FAILED static_cast<USBD_STATUS>(0xC0000B00)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW static_cast<USBD_STATUS>(0xC0020000)
#define USBD_STATUS_DEVICE_GONE static_cast<USBD_STATUS>(0xC0007000)
#define USBD_STATUS_CANCELED static_cast<USBD_STATUS>(0xC0010000)
// Codes starting with 0x8 have the top bit set as well, so USBD_ERROR is true for them just as for
// the 0xC group.
#define USBD_STATUS_INVALID_URB_FUNCTION static_cast<USBD_STATUS>(0x80000200)
#define USBD_STATUS_INVALID_PARAMETER static_cast<USBD_STATUS>(0x80000300)
#define USBD_STATUS_INVALID_PIPE_HANDLE static_cast<USBD_STATUS>(0x80000600)
#define USBD_STATUS_INSUFFICIENT_RESOURCES static_cast<USBD_STATUS>(0xC0001000)

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E

// OUT is zero and cannot be tested with a mask; check that the IN bit is clear instead. The other
// flags are separate bits: an IN transfer started as soon as possible is 1 | 4 = 5.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_SHORT_TRANSFER_OK 2
#define USBD_START_ISO_TRANSFER_ASAP 4

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0xFFFFFFFF

enum USBD_PIPE_TYPE
{
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

struct USBD_PIPE_INFORMATION
{
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

struct USBD_INTERFACE_INFORMATION
{
    // Covers this interface together with its pipes. When a configuration has several interfaces,
    // the next one's record starts Length bytes further on.
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    // The first of NumberOfPipes entries. The struct has room for one, so three pipes need 48 + 2
    // * 24 = 96 bytes.
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

struct USBD_INTERFACE_LIST_ENTRY
{
    // By the Windows convention, an array of these entries ends with one whose InterfaceDescriptor
    // is null.
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

struct USBD_ISO_PACKET_DESCRIPTOR
{
    // Counted in bytes from the start of the transfer buffer: back-to-back packets of 192 bytes
    // have offsets 0, 192 and 384.
    ULONG Offset;
    ULONG Length;
    // Each packet has its own result, so the status in the header does not tell which packets
    // failed.
    USBD_STATUS Status;
};
using PUSBD_ISO_PACKET_DESCRIPTOR = USBD_ISO_PACKET_DESCRIPTOR*;

// Declared early because the transfer blocks hold a URB pointer before the union can be defined.
union URB;

struct _URB_HEADER
{
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Host-controller scratch space inside every transfer block.
struct _URB_HCD_AREA
{
    // Eight pointers make 64 bytes. Callers keep nothing here, but the space must stay, as it
    // fixes the offsets of the fields behind it.
    PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION
{
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    // Must stay last: the pipes beyond the first, and any further interfaces, run on past the end
    // of the struct.
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_SELECT_INTERFACE
{
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER
{
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST
{
    _URB_HEADER Hdr;
    PVOID Reserved;
    // Fills the place that TransferFlags has in the class request, which keeps the buffer fields
    // of both control blocks at equal offsets.
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST
{
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER
{
    _URB_HEADER Hdr;
    // From here through hca the fields match the isochronous block one for one; that block only
    // adds its frame and packet fields after these 128 bytes.
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
};

struct _URB_ISOCH_TRANSFER
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    // Under the Windows rules this is the caller's choice of frame only when
    // USBD_START_ISO_TRANSFER_ASAP is clear; with the flag set, the bus picks the frame.
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    // The first of NumberOfPackets entries; eight packets need at least 152 + 7 * 12 = 236 bytes.
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// As large as its largest member, the 152-byte isochronous block, so a plain URB variable holds
// one packet at most; longer transfers need a larger allocation.
union URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
};
using PURB = URB*;

// The sizes include padding: the header's fields take 20 bytes and pointer alignment rounds them
// up to 24. These checks catch a changed type or a lost field, but not two fields of equal size
// swapped.
static_assert(sizeof(_URB_HEADER) == 24);
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48);
static_assert(sizeof(_URB_SELECT_CONFIGURATION) == 88);
static_assert(sizeof(_URB_SELECT_INTERFACE) == 80);
static_assert(sizeof(_URB_PIPE_REQUEST) == 40);
static_assert(sizeof(_URB_GET_CURRENT_FRAME_NUMBER) == 32);
static_assert(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136);
static_assert(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 128);
static_assert(sizeof(_URB_ISOCH_TRANSFER) == 152);
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);
