#pragma once

// The callback delay: the milliseconds of slack the isochronous ring keeps between the device and
// the completion processing. Kept per device and per USB port under the device's own registry key,
// read before every start, adapted by the transport while streaming and written back when streaming
// stops; it also enters the latencies reported to ASIO clients.

#include "kernel/ntddk.h"
#include "usb/usb.h"

// Asks the lower device for the topology address of the device's port
// (IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS). IRQL == PASSIVE_LEVEL.
using TopologyAddressQuery = NTSTATUS (*)(PVOID context, PUSB_TOPOLOGY_ADDRESS address);

struct LatencyRow
{
    ULONG Rate;
    LONG InputExtra;
    LONG OutputExtra;
};

inline constexpr LatencyRow kLatencyTable[] = {
    {44100, 41, 41}, {48000, 40, 40}, {88200, 12, 12}, {96000, 9, 9}, {176400, -42, -42}, {192000, -41, -41},
};

class CallbackDelay
{
public:
    static constexpr ULONG kDefault = 3;
    // Anything above sizes rings and latencies past sense; such a stored value is not trusted.
    static constexpr ULONG kMaximum = 32;

    struct Identity
    {
        PCWSTR BasePath; // the device object's registry base path, below "\Registry"
        ULONG VendorId;  // from the device descriptor
        ULONG ProductId;
        PCWSTR HardwareId; // the device's first hardware id; nullptr when it could not be read
        TopologyAddressQuery QueryTopology;
        PVOID TopologyContext;
    };

    explicit CallbackDelay(const Identity& identity);

    CallbackDelay(const CallbackDelay&) = delete;
    CallbackDelay& operator=(const CallbackDelay&) = delete;

    // The attached device's ids and hardware id, when they were not known at construction; they
    // count only until the key and value names are first built.
    void SetDeviceIdentity(ULONG vendorId, ULONG productId, PCWSTR hardwareId);

    // IRQL == PASSIVE_LEVEL. The stored value, migrated once from the legacy value under the base
    // key; the default when none is stored or it is not a sane REG_DWORD.
    ULONG ReadCallbackDelay();
    // IRQL == PASSIVE_LEVEL. Writes the value under the device's key; a failure changes nothing.
    NTSTATUS WriteCallbackDelay(ULONG value);

    // Reads the stored value and makes it the current one (before every start).
    void Refresh();
    // The current value; a caller that needs it before any start broke an invariant (bug check 0x6F).
    ULONG GetCallbackDelay() const;
    // The transport adapts it while streaming, at DISPATCH_LEVEL; a plain 32-bit access.
    void SetCallbackDelay(ULONG value) { m_Current = value; }
    bool HasBeenRead() const { return m_Read != 0; }

    // framesPerPacket is the current format's output offset at the nearest rate, or 0 when the
    // format has none (then rate / 1000 + 2). Before the first start the default delay is used.
    void GetLatencies(ULONG rate, ULONG bufferFrames, ULONG framesPerPacket, PULONG inputLatency,
                      PULONG outputLatency) const;

    PCWSTR GetKeyPath();
    PCWSTR GetValueName();

private:
    static constexpr SIZE_T kNameChars = 256;
    static constexpr SIZE_T kLegacyNameChars = 128;

    enum class TopologyState : UCHAR
    {
        Unknown,
        Read,
        Failed,
    };

    bool ReadTopology(USB_TOPOLOGY_ADDRESS* address);
    bool BuildLegacyName();
    ULONG MigrateLegacyValue(ULONG value);

    Identity m_Identity;
    volatile ULONG m_Current = kDefault;
    volatile UCHAR m_Read = 0;
    TopologyState m_TopologyState = TopologyState::Unknown;
    USB_TOPOLOGY_ADDRESS m_Topology = {};
    WCHAR m_KeyPath[kNameChars] = {};
    WCHAR m_ValueName[kNameChars] = {};
    WCHAR m_LegacyName[kLegacyNameChars] = {};
};
