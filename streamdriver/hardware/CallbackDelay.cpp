/*
 * Loads, stores and migrates one small registry number per device and port, and turns it into the
 * latencies reported for a stream. Refresh goes through ReadCallbackDelay, which looks under a key
 * named after the vendor and product ids for a value named after the port's topology, and turns to
 * MigrateLegacyValue when that lookup fails. The names and the topology answer are kept in members
 * once built, so a later SetDeviceIdentity does not alter names already made. GetCallbackDelay
 * must not be called before Refresh, whereas GetLatencies then uses the default.
 */
#include "streamdriver/hardware/CallbackDelay.h"

#include "streamdriver/hardware/PoolTags.h"

#include <cstring>

namespace
{

constexpr ULONG kBugCheckDelayNotRead = 0x6F;
// A hardware id such as USB\VID_1234&PID_5678 has 4 + 8 + 1 + 8 = 21 characters up to the end of
// the product id.
constexpr SIZE_T kHardwareIdChars = 21;
constexpr LONGLONG kMaxLatency = 0xFFFFFFFF;

NTSTATUS OpenKey(PCWSTR path, ACCESS_MASK access, PHANDLE key)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(key, access, &attributes);
}

// STATUS_SUCCESS when the value exists, even if its length changed between the two queries; *value
// is then set only when the value is a REG_DWORD within range, so a malformed one is never trusted.
NTSTATUS QueryDelayValue(HANDLE key, PCWSTR valueName, PULONG value)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG length = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValueFullInformation, nullptr, 0, &length);
    // Without a buffer the query is expected to fail with a size error that fills in length; any
    // other outcome, even success, is passed on as a failure.
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW)
    {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(
        ExAllocatePoolWithTag(NonPagedPoolNx, length, kPoolTagCallbackDelay));
    if (info == nullptr)
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG returned = 0;
    status = ZwQueryValueKey(key, &name, KeyValueFullInformation, info, length, &returned);
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL)
    {
        status = STATUS_SUCCESS;
    }
    else if (NT_SUCCESS(status) && returned == length && info->Type == REG_DWORD &&
             info->DataLength == sizeof(ULONG) && info->DataOffset <= length - sizeof(ULONG))
    {
        ULONG stored = 0;
        std::memcpy(&stored, reinterpret_cast<const UCHAR*>(info) + info->DataOffset, sizeof stored);
        // A stored 33 still reports success but leaves *value alone, so the caller keeps the
        // number it started with.
        if (stored <= CallbackDelay::kMaximum)
        {
            *value = stored;
        }
    }
    ExFreePoolWithTag(info, kPoolTagCallbackDelay);
    return status;
}

} // namespace

CallbackDelay::CallbackDelay(const Identity& identity) : m_Identity(identity) {}

// Only the pointer to the hardware id is kept, so the string has to stay valid until
// BuildLegacyName has copied it.
void CallbackDelay::SetDeviceIdentity(ULONG vendorId, ULONG productId, PCWSTR hardwareId)
{
    m_Identity.VendorId = vendorId;
    m_Identity.ProductId = productId;
    m_Identity.HardwareId = hardwareId;
}

PCWSTR CallbackDelay::GetKeyPath()
{
    if (m_KeyPath[0] == 0)
    {
        const ULONG v = m_Identity.VendorId;
        const ULONG p = m_Identity.ProductId;
        // Each id is written low byte first: vendor 0x1234 gives 34120000 and product 0x5678 gives
        // 78560000.
        RtlStringCchPrintfW(m_KeyPath, kNameChars, u"%ws\\01020304%02X%02X%02X%02X%02X%02X%02X%02XDECAFBAD",
                            m_Identity.BasePath, v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24,
                            p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF, p >> 24);
    }
    return m_KeyPath;
}

PCWSTR CallbackDelay::GetValueName()
{
    if (m_ValueName[0] == 0)
    {
        USB_TOPOLOGY_ADDRESS address;
        if (ReadTopology(&address))
        {
            // Bus 0, device 20, function 0 and root port 3 without further hubs give
            // 0.20.0.3.0.0.0.0.0, so each port keeps its own value.
            RtlStringCchPrintfW(m_ValueName, kNameChars, u"%d.%d.%d.%d.%d.%d.%d.%d.%d",
                                static_cast<int>(address.PciBusNumber),
                                static_cast<int>(address.PciDeviceNumber),
                                static_cast<int>(address.PciFunctionNumber), address.RootHubPortNumber,
                                address.HubPortNumber[0], address.HubPortNumber[1], address.HubPortNumber[2],
                                address.HubPortNumber[3], address.HubPortNumber[4]);
        }
        else
        {
            RtlStringCchCopyW(m_ValueName, kNameChars, u"CallbackDelay");
        }
    }
    return m_ValueName;
}

// The address is asked for once: the names built from it stay for the device object's life.
bool CallbackDelay::ReadTopology(USB_TOPOLOGY_ADDRESS* address)
{
    if (m_TopologyState == TopologyState::Unknown)
    {
        std::memset(&m_Topology, 0, sizeof m_Topology);
        // A missing query counts as a failure, and a failure is remembered like an answer, so the
        // fixed value name stays in use afterwards.
        const bool read = m_Identity.QueryTopology != nullptr &&
                          NT_SUCCESS(m_Identity.QueryTopology(m_Identity.TopologyContext, &m_Topology));
        m_TopologyState = read ? TopologyState::Read : TopologyState::Failed;
    }
    *address = m_Topology;
    return m_TopologyState == TopologyState::Read;
}

bool CallbackDelay::BuildLegacyName()
{
    if (m_LegacyName[0] != 0)
    {
        return true;
    }
    USB_TOPOLOGY_ADDRESS address;
    if (m_Identity.HardwareId == nullptr || !ReadTopology(&address))
    {
        return false;
    }
    WCHAR hardwareId[kHardwareIdChars + 1];
    // Truncation is intended: the first 21 characters hold the vendor and product part.
    RtlStringCchCopyW(hardwareId, kHardwareIdChars + 1, m_Identity.HardwareId);
    const NTSTATUS status =
        RtlStringCchPrintfW(m_LegacyName, kLegacyNameChars, u"%ws.%d.%d.%d.%d.%d.%d.%d.%d.%d", hardwareId,
                            static_cast<int>(address.PciBusNumber), static_cast<int>(address.PciDeviceNumber),
                            static_cast<int>(address.PciFunctionNumber), address.RootHubPortNumber,
                            address.HubPortNumber[0], address.HubPortNumber[1], address.HubPortNumber[2],
                            address.HubPortNumber[3], address.HubPortNumber[4]);
    if (!NT_SUCCESS(status))
    {
        // A truncated name would pass the test at the top as already built, so it is cleared.
        m_LegacyName[0] = 0;
        return false;
    }
    return true;
}

ULONG CallbackDelay::ReadCallbackDelay()
{
    ULONG value = kDefault;
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(GetKeyPath(), KEY_READ, &key);
    if (NT_SUCCESS(status))
    {
        status = QueryDelayValue(key, GetValueName(), &value);
        ZwClose(key);
    }
    // Success includes a value that exists but was rejected, for which the default is returned; a
    // missing key or value goes on to migration.
    if (NT_SUCCESS(status))
    {
        return value;
    }
    return MigrateLegacyValue(value);
}

// Runs only while the device's own value does not exist yet.
ULONG CallbackDelay::MigrateLegacyValue(ULONG value)
{
    HANDLE key = nullptr;
    if (!NT_SUCCESS(OpenKey(m_Identity.BasePath, KEY_READ | KEY_SET_VALUE, &key)))
    {
        return value;
    }
    // QueryDelayValue can succeed without setting its result; starting at 33 makes the range test
    // below reject that case.
    ULONG legacy = kMaximum + 1;
    if (BuildLegacyName() && NT_SUCCESS(QueryDelayValue(key, m_LegacyName, &legacy)) && legacy <= kMaximum)
    {
        value = legacy;
        // Deleted only once the device's own value holds it.
        if (NT_SUCCESS(WriteCallbackDelay(value)))
        {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, m_LegacyName);
            ZwDeleteValueKey(key, &name);
        }
    }
    ZwClose(key);
    return value;
}

NTSTATUS CallbackDelay::WriteCallbackDelay(ULONG value)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, GetKeyPath());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    NTSTATUS status =
        ZwCreateKey(&key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, GetValueName());
    status = ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value);
    ZwClose(key);
    return status;
}

void CallbackDelay::Refresh()
{
    // The value goes in before the flag, because GetCallbackDelay takes the flag as its sign that
    // the value has been read.
    m_Current = ReadCallbackDelay();
    m_Read = 1;
}

ULONG CallbackDelay::GetCallbackDelay() const
{
    if (!m_Read)
    {
        KeBugCheckEx(kBugCheckDelayNotRead, 0, 0, 0, 0);
    }
    return m_Current;
}

void CallbackDelay::GetLatencies(ULONG rate, ULONG bufferFrames, ULONG framesPerPacket, PULONG inputLatency,
                                 PULONG outputLatency) const
{
    const ULONG delay = m_Read ? m_Current : kDefault;
    const LONGLONG d = delay > 0 ? delay - 1 : 0;
    const LONGLONG p = framesPerPacket != 0 ? framesPerPacket : rate / 1000 + 2;
    const LONGLONG s = p + p / 2;
    LONGLONG inputExtra = 0;
    LONGLONG outputExtra = 0;
    for (const LatencyRow& row : kLatencyTable)
    {
        if (row.Rate == rate)
        {
            inputExtra = row.InputExtra;
            outputExtra = row.OutputExtra;
            break;
        }
    }
    // At 48000 with 256 buffer frames, no packet size and a delay of 3, p is 50, s is 75 and d is
    // 2, so input is 256 + 100 + 75 + 40 = 471 and output is 256 + 75 + 40 = 371.
    const LONGLONG input = static_cast<LONGLONG>(bufferFrames) + p * d + s + inputExtra;
    // Signed 64-bit sums let a negative table entry go below 0 without wrapping: 0 + 12 - 41 is
    // -29 and is reported as 0.
    const LONGLONG output = static_cast<LONGLONG>(bufferFrames) + s + outputExtra;
    *inputLatency = static_cast<ULONG>(input < 0 ? 0 : (input > kMaxLatency ? kMaxLatency : input));
    *outputLatency = static_cast<ULONG>(output < 0 ? 0 : (output > kMaxLatency ? kMaxLatency : output));
}
