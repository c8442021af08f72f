#pragma once

// A bare function driver on a simulated device's physical device object, for tests and tools:
// owns its IRPs and URBs, sends them down and records their completion. Runs on the machine's
// main thread; completion callbacks run at DISPATCH_LEVEL in the processor context.

#include "usb/usb.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

class UsbClient;

struct UsbTransfer
{
    UsbClient* Owner = nullptr;
    PIRP Irp = nullptr;
    std::vector<ULONGLONG> UrbStorage; // 8-byte aligned
    std::vector<BYTE> Buffer;
    bool Done = false;
    bool Sending = false;
    bool CompletedInsideCall = false;
    NTSTATUS Status = 0;
    LONGLONG CompletedAt = 0; // machine ticks
    std::function<void(UsbTransfer&)> OnDone;

    URB* Urb() { return reinterpret_cast<URB*>(UrbStorage.data()); }
};

class UsbClient
{
public:
    // Called by SendAndRun once the machine is idle, with IoCallDriver's result; lets a test
    // hold every synchronous request to the controller's completion rules.
    using SendCheck = std::function<void(const UsbTransfer& t, NTSTATUS sent)>;

    explicit UsbClient(PDEVICE_OBJECT pdo);
    ~UsbClient();
    UsbClient(const UsbClient&) = delete;
    UsbClient& operator=(const UsbClient&) = delete;

    void SetSendCheck(SendCheck check) { m_SendCheck = std::move(check); }

    UsbTransfer& NewTransfer(ULONG urbBytes, ULONG bufferBytes);
    // IoCallDriver's result; the completion is recorded in the transfer.
    NTSTATUS Send(UsbTransfer& t);
    // Sends and lets the machine run without the clock moving; the IRP's final status, or
    // STATUS_UNSUCCESSFUL if it never completed.
    NTSTATUS SendAndRun(UsbTransfer& t);

    NTSTATUS SelectConfiguration();
    NTSTATUS SelectInterface(UCHAR number, UCHAR alternate);
    NTSTATUS Deconfigure();
    USBD_PIPE_HANDLE Pipe(UCHAR endpointAddress) const;
    USHORT MaxPacket(UCHAR endpointAddress) const;

    // length is in/out: what was sent, then what arrived (never more than the caller's buffer).
    NTSTATUS ClassRequest(bool in, UCHAR request, USHORT value, USHORT index, BYTE* data, ULONG& length,
                          USBD_STATUS* usbd = nullptr);
    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, USHORT language, ULONG length, std::vector<BYTE>& out,
                           USBD_STATUS* usbd = nullptr);
    // An ASCII rendering of a string descriptor (empty if it cannot be read).
    std::string GetString(UCHAR index);
    NTSTATUS PipeRequest(USHORT function, UCHAR endpointAddress);
    ULONG FrameNumber();

    // An isochronous transfer of n packets on the pipe: OUT packets take their lengths from
    // bytes (one per packet), IN packets get maxPacket each.
    static void BuildIso(UsbTransfer& t, USBD_PIPE_HANDLE pipe, bool in, ULONG startFrame, bool asap,
                         ULONG packets, ULONG maxPacket, const ULONG* bytes);
    static void BuildBulk(UsbTransfer& t, USBD_PIPE_HANDLE pipe, bool in, ULONG bytes);
    static ULONG IsoUrbBytes(ULONG packets)
    {
        return sizeof(_URB_ISOCH_TRANSFER) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    }

private:
    struct PipeEntry
    {
        UCHAR Address;
        USHORT MaxPacket;
        USBD_PIPE_HANDLE Handle;
    };

    static NTSTATUS OnComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    void TakePipes(PUSBD_INTERFACE_INFORMATION info);

    PDEVICE_OBJECT m_Pdo;
    std::deque<std::unique_ptr<UsbTransfer>> m_Transfers;
    std::vector<BYTE> m_Configuration;
    USBD_CONFIGURATION_HANDLE m_ConfigurationHandle = nullptr;
    std::vector<PipeEntry> m_Pipes;
    SendCheck m_SendCheck;
};

} // namespace sim
