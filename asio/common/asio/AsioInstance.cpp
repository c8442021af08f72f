#include "asio/common/asio/AsioInstance.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/ParamlinkInterface.h"
#include "asio/common/asio/ReadBack.h"
#include "ovframework/Utilities/Storage/ParamValues.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace
{

constexpr char kDriversKey[] = "Software\\Quorith\\Audio\\Drivers\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";
constexpr ULONG kInstanceIdOffset = 152;

// The library path, kept for the process once read.
std::mutex g_LibraryPathLock;
char g_LibraryPath[kPathBytes] = {};

// A REG_SZ value read whole into buffer (bytes including room for the NUL) and terminated; a value
// that does not fit or is no text fails, so a path is never cut short.
LSTATUS ReadText(HKEY key, const char* name, char* buffer, DWORD bytes)
{
    if (bytes == 0)
    {
        return ERROR_MORE_DATA;
    }
    DWORD type = 0;
    DWORD size = bytes - 1;
    const LSTATUS status =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ)
    {
        return ERROR_INVALID_PARAMETER;
    }
    buffer[size < bytes ? size : bytes - 1] = '\0';
    return ERROR_SUCCESS;
}

void AppendHex(char*& out, const UCHAR* bytes, ULONG count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (ULONG i = 0; i < count; ++i)
    {
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0xF];
    }
}

// The driver object whose destructor ran on this thread.
thread_local const void* t_DestroyedHere = nullptr;

} // namespace

AsioInstance::HostCall::HostCall(const AsioInstance* driver) : m_Driver(driver)
{
    t_DestroyedHere = nullptr;
}

bool AsioInstance::HostCall::DriverGone() const
{
    return t_DestroyedHere == m_Driver;
}

// Reads "SoftwarePath" and "DeviceInterfaceLib" joined by "\" (the driver's own registry view).
// The folder must be absolute and the library a plain file name: a value that could lead the
// loader elsewhere is refused, and the binding then looks in its default place.
bool AsioInstance::ReadLibraryPath(char* path)
{
    std::lock_guard<std::mutex> guard(g_LibraryPathLock);
    if (g_LibraryPath[0] == '\0')
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriversKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        {
            return false;
        }
        char folder[kPathBytes] = {};
        char file[kPathBytes] = {};
        const bool read = ReadText(key, "SoftwarePath", folder, sizeof folder) == ERROR_SUCCESS &&
                          ReadText(key, "DeviceInterfaceLib", file, sizeof file) == ERROR_SUCCESS;
        RegCloseKey(key);
        const std::size_t folderBytes = std::strlen(folder);
        const std::size_t fileBytes = std::strlen(file);
        const bool absolute = folderBytes >= 3 && folder[1] == ':' && folder[2] == '\\';
        const bool plainFile = fileBytes > 0 && std::strpbrk(file, "\\/:") == nullptr &&
                               std::strcmp(file, ".") != 0 && std::strcmp(file, "..") != 0;
        if (!read || !absolute || !plainFile || folderBytes + 1 + fileBytes + 1 > kPathBytes)
        {
            return false;
        }
        if (std::snprintf(g_LibraryPath, sizeof g_LibraryPath, "%s\\%s", folder, file) < 0)
        {
            return false;
        }
    }
    std::memcpy(path, g_LibraryPath, kPathBytes);
    return true;
}

void DeviceSlot::Release()
{
    Binding.reset();
    DeviceId.Clear();
    Handle.Close();
}

AsioInstance::AsioInstance(IUnknown* outer)
    : UnknownBase(u"OrvaneASIO", outer), DelegatingInterface<IASIO>(Owner())
{
    char libraryPath[kPathBytes] = {};
    const bool havePath = ReadLibraryPath(libraryPath);
    // Without the registry path the library is looked for beside this driver, never in the host
    // program's folder, where any file of that name would be loaded into the host.
    HMODULE own = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&g_LibraryPathLock), &own);
    for (DeviceSlot& slot : m_Slots)
    {
        slot.Binding = std::make_unique<ParamlinkInterfaceT<char>>(havePath ? libraryPath : nullptr, own);
    }
    for (ULONG i = 0; i < kMaxChannels; ++i)
    {
        m_ActiveInputs[i] = i;
        m_ActiveOutputs[i] = i;
    }
    InitializeCriticalSection(&m_Lock);
    InitializeCriticalSection(&m_StreamLock);
    m_DevicesFound = DiscoverDevices();
    if (m_DevicesFound == 1 && (!StartLossWatch() || !CheckDriverVersion()))
    {
        m_DevicesFound = 0;
        CloseDevices();
    }
}

// Paramlink's reports are shut out first (no device is reopened and no reset sent to a host that is
// letting go), then the loss watch ends without the slot lock held, which the loss thread takes.
AsioInstance::~AsioInstance()
{
    t_DestroyedHere = this;
    {
        SectionGuard guard(m_Lock);
        m_Closing = true;
        // Released inside the loss thread's reset request: that thread's hold on the slot lock is
        // given up here, as it cannot be once the object is gone.
        if (m_LossThreadCallsHost && GetCurrentThreadId() == m_LossThreadId)
        {
            m_LossThreadCallsHost = false;
            LeaveCriticalSection(&m_Lock);
        }
    }
    StopLossWatch();
    if (m_DevicesFound != 0)
    {
        SetMonitorFlag240(false);
        SetMonitorFlag241(false);
        stop();
        disposeBuffers();
        CloseDevices();
    }
    JoinRetiredRun(true);
    // No callback of Paramlink may reach this object once it is gone, even while another driver
    // object keeps the library loaded.
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        if (m_Slots[i].Connected)
        {
            m_Slots[i].Binding->DisconnectDevice(&m_Slots[i].DeviceId);
            m_Slots[i].Connected = false;
        }
    }
    for (ULONG i = kMaxDevices; i-- > 0;)
    {
        m_Slots[i].Release();
    }
    DeleteCriticalSection(&m_StreamLock);
    DeleteCriticalSection(&m_Lock);
}

HRESULT AsioInstance::InnerQueryInterface(REFIID iid, void** object)
{
    if (object != nullptr && iid == kDriverClassId)
    {
        IASIO* asio = this;
        asio->AddRef();
        *object = asio;
        return S_OK;
    }
    return UnknownBase::InnerQueryInterface(iid, object);
}

UnknownBase* CreateAsioInstance(IUnknown* outer, HRESULT*)
{
    try
    {
        return new AsioInstance(outer);
    }
    catch (...)
    {
        return nullptr;
    }
}

ULONG AsioInstance::FindDeviceSlots()
{
    m_SlotCount = 0;
    OV::Variant devices;
    if (m_Slots[0].Binding->FindDevices(nullptr, 0, &devices) < 0)
    {
        return 0;
    }
    const int records = devices.GetListCount();
    for (int i = 0; i < records && m_SlotCount < kMaxDevices; ++i)
    {
        OV::Variant id;
        if (devices.GetListElement(i, id) != 0)
        {
            break;
        }
        DeviceInfo info = {};
        if (m_Slots[0].Binding->GetDeviceInfo(&id, &info, false) < 0)
        {
            continue;
        }
        DeviceSlot& slot = m_Slots[m_SlotCount];
        if (ReadLastPath(info.Bytes, slot.LastPath, sizeof slot.LastPath) == ERROR_SUCCESS)
        {
            slot.DeviceId = id;
            ++m_SlotCount;
        }
    }
    return m_SlotCount;
}

HKEY AsioInstance::OpenInstanceKey(const UCHAR (&deviceInfo)[kDeviceInfoBytes])
{
    char path[sizeof kDriversKey + 2 * 32 + 16] = {};
    char* out = path;
    std::memcpy(out, kDriversKey, sizeof kDriversKey - 1);
    out += sizeof kDriversKey - 1;
    *out++ = '\\';
    AppendHex(out, deviceInfo, 16);
    std::memcpy(out, "\\Instances\\", 11);
    out += 11;
    AppendHex(out, deviceInfo + kInstanceIdOffset, 16);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    {
        return nullptr;
    }
    return key;
}

LONG AsioInstance::ReadLastPath(const UCHAR (&deviceInfo)[kDeviceInfoBytes], char* path, DWORD bytes)
{
    HKEY key = OpenInstanceKey(deviceInfo);
    if (key == nullptr)
    {
        // The slot is taken with an empty path, which never opens.
        path[0] = '\0';
        return ERROR_SUCCESS;
    }
    char value[kPathBytes] = {};
    const LSTATUS status = ReadText(key, "LastPath", value, sizeof value);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS)
    {
        std::snprintf(path, bytes, "%s", value);
    }
    return status;
}

// Reads the info of slot index, whose handle is open; a device without channels, or with more than
// a buffer record or the channel maps can carry, is closed again.
bool AsioInstance::AcceptDevice(ULONG index)
{
    DeviceSlot& slot = m_Slots[index];
    if (!QueryDeviceInfo(slot.Handle, slot.Info) ||
        !AcceptChannelCounts(slot.Info.InputChannels, slot.Info.OutputChannels, m_TotalInputs, m_TotalOutputs,
                             kMaxChannels))
    {
        slot.Handle.Close();
        return false;
    }
    return true;
}

LONG AsioInstance::DiscoverDevices()
{
    for (DeviceSlot& slot : m_Slots)
    {
        slot.Opened = 0;
    }
    if (FindDeviceSlots() == 0)
    {
        return 0;
    }
    bool anyOpened = false;
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        DeviceSlot& slot = m_Slots[i];
        if (slot.Handle.Open(slot.LastPath))
        {
            // A device that opens without usable channels is skipped altogether.
            if (!AcceptDevice(i))
            {
                slot.Skipped = true;
                continue;
            }
            slot.Opened = 1;
            m_Driving = m_Slots[0].Opened != 0 ? 0 : i;
            anyOpened = true;
        }
    }
    if (!anyOpened)
    {
        ConnectSlots();
        return 0;
    }
    getSampleRate(&m_SampleRate);
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        if (m_Slots[i].Opened != 0 && !SendSampleRate(m_Slots[i].Handle, static_cast<ULONG>(m_SampleRate)))
        {
            m_Slots[i].Opened = 0;
            return 0;
        }
    }
    m_PreferredBufferSize = 0;
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        ULONG frames = 0;
        if (m_Slots[i].Opened != 0 && QueryBufferSize(m_Slots[i].Handle, frames) &&
            frames > m_PreferredBufferSize)
        {
            m_PreferredBufferSize = frames;
        }
    }
    m_TotalInputs = 0;
    m_TotalOutputs = 0;
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        DeviceSlot& slot = m_Slots[i];
        if (slot.Opened == 0)
        {
            continue;
        }
        SendEventsRelease(slot.Handle);
        for (ULONG n = 0; n < slot.Info.InputChannels; ++n)
        {
            m_InputMap[m_TotalInputs++] = {&slot, i, n};
        }
        for (ULONG n = 0; n < slot.Info.OutputChannels; ++n)
        {
            m_OutputMap[m_TotalOutputs++] = {&slot, i, n};
        }
    }
    ASIOClockSource clocks[5] = {};
    LONG room = 5;
    getClockSources(clocks, &room);
    SendMonitorFlag(-241, false);
    SendMonitorFlag(-240, false);
    m_MonitorFlag0 = false;
    m_MonitorFlag1 = false;
    ConnectSlots();
    return 1;
}

// Only once the totals and maps stand: a report arriving earlier would reopen a slot that the
// totals then count a second time. A slot skipped for its channel counts is not connected.
void AsioInstance::ConnectSlots()
{
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        DeviceSlot& slot = m_Slots[i];
        if (!slot.Skipped)
        {
            slot.Connected =
                slot.Binding->ConnectDevice(&slot.DeviceId, &AsioInstance::OnDeviceFound, this) >= 0;
        }
    }
}

// Paramlink's thread: a device that arrives again is reopened and the host asked for a reset, so
// that it creates the driver object anew. The message goes under m_Lock, so that disposeBuffers
// and the destructor never let the callbacks go while it runs.
void AsioInstance::OnDeviceFound(void* context, OV::Variant* deviceId, OV::Variant* values)
{
    auto* self = static_cast<AsioInstance*>(context);
    if (self == nullptr || deviceId == nullptr || values == nullptr)
    {
        return;
    }
    if (!ReportsDevicePresent(*values))
    {
        return;
    }
    SectionGuard guard(self->m_Lock);
    if (self->m_Closing)
    {
        return;
    }
    for (ULONG slot = 0; slot < self->m_SlotCount; ++slot)
    {
        if (self->m_Slots[slot].Opened == 0 && self->m_Slots[slot].DeviceId == *deviceId)
        {
            self->ReopenDevice(slot);
            ASIOCallbacks* callbacks = self->m_Callbacks;
            if (callbacks != nullptr && callbacks->asioMessage != nullptr)
            {
                callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
            }
            break;
        }
    }
}

// The channel maps stay as they are: the host's reset creates the driver object anew. The totals
// only grow while the maps can still hold them.
void AsioInstance::ReopenDevice(ULONG index)
{
    SectionGuard guard(m_Lock);
    if (index >= m_SlotCount || m_Closing || m_Slots[index].Opened != 0)
    {
        return;
    }
    DeviceSlot& slot = m_Slots[index];
    char path[kPathBytes] = {};
    DeviceInfo info = {};
    // The device may come back under a new path.
    if (slot.Binding->GetDeviceInfo(&slot.DeviceId, &info, false) >= 0 &&
        ReadLastPath(info.Bytes, path, sizeof path) == ERROR_SUCCESS && path[0] != '\0')
    {
        std::memcpy(slot.LastPath, path, sizeof path);
    }
    if (slot.Handle.Open(slot.LastPath) && AcceptDevice(index))
    {
        slot.Opened = 1;
        m_TotalInputs += slot.Info.InputChannels;
        m_TotalOutputs += slot.Info.OutputChannels;
    }
}

bool AsioInstance::CheckDriverVersion()
{
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        if (m_Slots[i].Opened != 0)
        {
            DeviceVersionRecord version = {};
            return QueryDriverVersion(m_Slots[i].Handle, version) && version.Fields[0] != 0;
        }
    }
    return true;
}

// The loss watch ends before the lock is taken: the loss thread takes it on its way out.
void AsioInstance::CloseDevices()
{
    StopLossWatch();
    SectionGuard guard(m_Lock);
    for (DeviceSlot& slot : m_Slots)
    {
        slot.Opened = 0;
        slot.Handle.Close();
    }
    m_TotalInputs = 0;
    m_TotalOutputs = 0;
    m_Initialised = false;
}

DeviceSlot* AsioInstance::DrivingSlot()
{
    DeviceSlot& slot = m_Slots[m_Driving];
    return slot.Opened != 0 && slot.Handle.IsOpen() ? &slot : nullptr;
}
