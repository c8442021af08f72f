/*
 * Simulates a device-control library whose local units are served by a kernel streaming filter,
 * next to one remote unit held in memory. A library thread follows filters as they come and go,
 * reads their properties into each unit's Values and queues what differs from Reported. The
 * exported calls read or set values on the caller's thread and leave the callbacks to that thread,
 * which they wake through m_Wake. m_Lock guards the queue, the subscriptions and the log;
 * m_DeliveryLock is held around each callback so that disconnecting can wait for it.
 */
#include "paramlink/SimParamlink.h"

#include "common/Interleave.h"
#include "ks/DeviceInterfaces.h"
#include "machine/Machine.h"
#include "streamdriver/interface/ControlFilterInterface.h"

#include <algorithm>
#include <cstring>

namespace sim
{

namespace ci = ControlInterface;

namespace
{

// Reported as true while the unit is present and as an empty value while it is absent.
constexpr int kDevicePresent = -2;
constexpr int kStatusText = -8;
constexpr int kManufacturer = -9;
constexpr int kProduct = -10;
constexpr int kLatencies = -244;
constexpr int kBufferSize = 2;
constexpr int kBufferSizeRange = 3;
constexpr int kSampleRate = 4;
constexpr int kSampleRateList = 5;
constexpr int kClockSource = 6;
constexpr int kClockSourceList = 7;
constexpr int kClockStatus = 8;
constexpr int kStreaming = 9;
// Ids from 0 up to, but not including, this number are compared and reported on change.
// ZUDI_GetParamRanges announces the same 12 ids.
constexpr int kParamCount = 12;
constexpr int kRefused = -5;
constexpr int kNotConnected = -3;
// Also the answer for a null argument, and for a parameter that has no value.
constexpr int kUnknownDevice = -1;

// Device-direct ids the ASIO driver sends; accepted and recorded.
bool IsDeviceDirect(int id)
{
    // One comparison covers -256 to -129: -256 gives 0 and -129 gives 127, while -128 gives 128
    // and fails. Lower ids turn into huge unsigned numbers and fail too.
    return static_cast<unsigned>(id + 256) <= 127;
}

// Local units share this id and are told apart by their instance ids.
constexpr BYTE kLocalId[16] = {1, 2, 3, 4, 0, 0, 0, 0, 0xDE, 0xCA, 0xFB, 0xAD, 0, 0, 0, 1};
constexpr BYTE kRemoteId[16] = {1, 2, 3, 4, 0, 0, 0, 0, 0xDE, 0xCA, 0xFB, 0xAD, 0, 0, 0, 2};
constexpr BYTE kRemoteInstanceId[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Clock types by entry name: the big-endian letters of the type code.
struct ClockType
{
    const char* Prefix;
    INT Code;
};
// The first matching prefix wins, so a longer name has to stand before its own beginning: "S/PDIF
// Optical" before "S/PDIF", and "ADAT9" before "ADAT".
constexpr ClockType kClockTypes[] = {
    {"Internal", 0},          {"S/PDIF Optical", 0x7370646F}, {"S/PDIF", 0x73706466}, {"SPDIF", 0x73706466},
    {"Word", 0x76697274},     {"ADAT9", 0x61647439},          {"ADAT", 0x6164746F},   {"AES", 0x61736275},
};

// The length check comes first because the name need not end in a NUL. "ADAT 2" matches "ADAT"; a
// name that matches no prefix gets the S/PDIF code.
INT ClockTypeOf(const char* name, size_t length)
{
    for (const ClockType& type : kClockTypes)
    {
        const size_t prefix = std::strlen(type.Prefix);
        if (prefix <= length && std::strncmp(name, type.Prefix, prefix) == 0)
        {
            return type.Code;
        }
    }
    return 0x73706466;
}

OV::Variant Int32(int value)
{
    OV::Variant v;
    v.SetInt32(value);
    return v;
}

OV::Variant Bool(bool value)
{
    OV::Variant v;
    v.SetBool(value);
    return v;
}

OV::Variant Text(const char* text)
{
    OV::Variant v;
    v.SetString(text);
    return v;
}

OV::Variant List(const std::vector<OV::Variant>& items)
{
    OV::Variant v;
    v.SetList(items.data(), static_cast<unsigned>(items.size()));
    return v;
}

// Writes 16 bytes as 32 upper-case digits, high half first, so 0xDE becomes "DE". ParseHex
// reverses it, which lets instance ids serve as registry key names.
std::u16string Hex(const BYTE* bytes)
{
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (int i = 0; i < 16; ++i)
    {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

// 32 hexadecimal digits into 16 bytes.
bool ParseHex(const std::u16string& text, BYTE (&bytes)[16])
{
    if (text.size() != 32)
    {
        return false;
    }
    for (size_t i = 0; i < 32; ++i)
    {
        const char16_t c = text[i];
        const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : -1;
        if (digit < 0)
        {
            return false;
        }
        // An even position sets the high half and clears the low one, the odd position fills it:
        // "DE" gives 0xD0, then 0xDE. A bad digit further on leaves the bytes before it written.
        bytes[i / 2] = static_cast<BYTE>((i % 2 == 0 ? 0 : bytes[i / 2]) | (i % 2 == 0 ? digit << 4 : digit));
    }
    return true;
}

// The path has to end in a backslash and the interface's GUID text with something in front of it;
// the comparison is case-sensitive.
bool IsControlFilterPath(const std::u16string& path)
{
    const std::u16string reference = u"\\" + DeviceInterfaces::GuidText(ci::kDeviceInterfaceGuid);
    return path.size() > reference.size() &&
           path.compare(path.size() - reference.size(), reference.size(), reference) == 0;
}

// The request buffer is always the indexed record, but without an index only its leading
// KSPROPERTY is passed on. True means that the driver accepted the request; the number of bytes
// returned is not looked at.
bool Property(HANDLE file, const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes, ULONG index = 0,
              bool indexed = false)
{
    ci::IndexedProperty request = {};
    request.Property.Set = set;
    request.Property.Id = id;
    request.Property.Flags = flags;
    request.Index = index;
    DWORD returned = 0;
    return DeviceIoControl(file, IOCTL_KS_PROPERTY, &request,
                           indexed ? sizeof(ci::IndexedProperty) : sizeof(KSPROPERTY), data, bytes, &returned,
                           nullptr) != FALSE;
}

// Zeroed first, so fields the driver does not fill read as 0 rather than as stack contents.
template <class Record> bool Get(HANDLE file, const GUID& set, ULONG id, Record& record)
{
    std::memset(&record, 0, sizeof record);
    return Property(file, set, id, KSPROPERTY_TYPE_GET, &record, sizeof record);
}

template <class Record> bool Put(HANDLE file, const GUID& set, ULONG id, Record record)
{
    return Property(file, set, id, KSPROPERTY_TYPE_SET, &record, sizeof record);
}

// The event record in the layout of the process the library is loaded into: a 32-bit control
// panel passes the narrow one, or the driver never signals the event.
bool EnableDeviceControlEvent(HANDLE file, HANDLE event)
{
    KSEVENT request = {};
    request.Set = ci::KSPROPSETID_DeviceControl;
    request.Id = 0;
    request.Flags = KSEVENT_TYPE_ENABLE;
    DWORD returned = 0;
    BOOL wow64 = FALSE;
    // True only for a 32-bit process on 64-bit Windows, where the 64-bit driver has to be given
    // the 32-bit record.
    if (IsWow64Process(GetCurrentProcess(), &wow64) != FALSE && wow64 != FALSE)
    {
        KSEVENTDATA32 narrow = {};
        narrow.NotificationType = KSEVENTF_EVENT_HANDLE;
        narrow.Event = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(event));
        return DeviceIoControl(file, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, &narrow, sizeof narrow,
                               &returned, nullptr) != FALSE;
    }
    KSEVENTDATA data = {};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.EventHandle.Event = event;
    return DeviceIoControl(file, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, &data, sizeof data, &returned,
                           nullptr) != FALSE;
}

// Holds instances whose machine is gone; they stay allocated for the rest of the process.
std::vector<SimParamlink*>& Abandoned()
{
    static std::vector<SimParamlink*> abandoned;
    return abandoned;
}

// The lock guards the pointer together with the machine generation it was created in. Instance()
// and ReleaseAll() compare that generation before they use the instance.
struct CurrentInstance
{
    std::mutex Lock;
    SimParamlink* Instance = nullptr;
    ULONG Generation = 0;
};

CurrentInstance& TheCurrent()
{
    static CurrentInstance current;
    return current;
}

} // namespace

struct SimParamlink::Device
{
    // A local unit is named by the model's device id and its instance id together.
    Device(const BYTE (&deviceId)[16], const BYTE (&instanceId)[16], bool remote);

    OV::Variant Id;
    DeviceInfo Info{};
    bool Remote = false;
    bool Present = false;
    // The last known values by parameter id. They stay when the unit leaves, so reads still find
    // them.
    std::map<int, OV::Variant> Values;
    // What subscribers were last told. QueueChangesLocked sends an id only when it differs from
    // Values.
    std::map<int, OV::Variant> Reported;
    HANDLE File = INVALID_HANDLE_VALUE;
    HANDLE Event = nullptr;
    // The control filter it is served through while present; the one recorded last.
    std::u16string Path;
    std::u16string LastPath;
};

SimParamlink::Device::Device(const BYTE (&deviceId)[16], const BYTE (&instanceId)[16], bool remote) : Remote(remote)
{
    if (remote)
    {
        // A remote id is the 16-byte device id alone, while a local id has 32 bytes with the
        // instance id behind it. This id is what callers pass back and what FindDevice compares.
        Id.Set(OV::Variant::kOwnedData, deviceId, sizeof deviceId);
    }
    else
    {
        BYTE both[32];
        std::memcpy(both, deviceId, 16);
        std::memcpy(both + 16, instanceId, 16);
        Id.Set(OV::Variant::kOwnedData, both, sizeof both);
    }
    std::memcpy(Info.Bytes + DeviceInfo::kDeviceIdOffset, deviceId, sizeof deviceId);
    std::memcpy(Info.Bytes + DeviceInfo::kInstanceIdOffset, instanceId, sizeof instanceId);
    Info.Bytes[DeviceInfo::kRemoteFlagOffset] = remote ? 1 : 0;
    // Starting values; for a local unit, Refresh replaces those the driver can answer.
    auto& v = Values;
    v[0] = Int32(0x00010002);
    v[1] = Int32(0x00000105);
    v[kBufferSize] = Int32(256);
    v[kBufferSizeRange] = List({Int32(64), Int32(4096), Int32(32)});
    v[kSampleRate].SetDouble(48000.0);
    OV::Variant rates[4];
    rates[0].SetDouble(44100.0);
    rates[1].SetDouble(48000.0);
    rates[2].SetDouble(88200.0);
    rates[3].SetDouble(96000.0);
    // The list holds the index of the current rate, the index of the locked rate, then the rates
    // themselves. Index 1 is the second rate, 48000, in line with the sample rate set above.
    v[kSampleRateList] = List({Int32(1), Int32(-1), rates[0], rates[1], rates[2], rates[3]});
    v[kClockSource] = Int32(0);
    // The remote unit also offers an S/PDIF clock; each entry is [type code, source number].
    v[kClockSourceList] = List({List({Int32(0), Int32(0)})});
    if (remote)
    {
        v[kClockSourceList] = List({List({Int32(0), Int32(0)}), List({Int32(ClockTypeOf("S/PDIF", 6)), Int32(1)})});
    }
    v[kClockStatus] = Int32(1);
    v[kStreaming] = Bool(false);
    v[10] = Bool(false);
    v[11] = Int32(0);
    v[kStatusText] = Text("OK");
    v[kManufacturer] = Text("Orvane");
    v[kProduct] = Text("Pexlo Q6M");
    const BYTE latencies[8] = {};
    v[kLatencies].Set(OV::Variant::kOwnedData, latencies, sizeof latencies);
}

SimParamlink& SimParamlink::Instance()
{
    CurrentInstance& current = TheCurrent();
    SimParamlink* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(current.Lock);
        const sim::InterleaveShield interleaveShield;
        // A new machine generation means the instance belongs to an earlier machine, so it is set
        // aside and a new one is made below.
        if (current.Instance != nullptr && current.Generation != Machine::Generation())
        {
            // Its threads went with their machine; it can be neither joined nor freed safely.
            Abandoned().push_back(current.Instance);
            current.Instance = nullptr;
        }
        if (current.Instance == nullptr)
        {
            current.Instance = new SimParamlink();
            current.Generation = Machine::Generation();
            instance = current.Instance;
        }
        else
        {
            return *current.Instance;
        }
    }
    // Reached only by the caller that created the instance, after current.Lock has been released.
    instance->Start();
    return *instance;
}

void SimParamlink::ReleaseAll()
{
    CurrentInstance& current = TheCurrent();
    SimParamlink* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(current.Lock);
        const sim::InterleaveShield interleaveShield;
        // Without an instance of the present machine there is nothing to stop, and none is started
        // for the purpose.
        if (current.Instance == nullptr || current.Generation != Machine::Generation())
        {
            return;
        }
        if (current.Instance->m_ThreadId == GetCurrentThreadId())
        {
            // Called from a callback: the thread cannot wait for itself. It ends after this
            // callback and frees the instance; the next call starts a new one.
            SimParamlink* self = current.Instance;
            {
                std::lock_guard<std::mutex> own(self->m_Lock);
                const sim::InterleaveShield interleaveShield;
                self->m_Stopping = true;
                self->m_SelfRelease = true;
            }
            // The library thread is the one running here, so the instance cannot be freed before
            // this line is done with it.
            SetEvent(self->m_Wake);
            current.Instance = nullptr;
            return;
        }
        instance = current.Instance;
        current.Instance = nullptr;
    }
    // Stop waits for the library thread, and a callback running there may be inside an export that
    // needs current.Lock. Waiting while holding that lock would block both.
    instance->Stop();
    delete instance;
}

SimParamlink::SimParamlink()
{
    InitializeCriticalSection(&m_DeliveryLock);
    // The remote unit exists from the start but is absent until SetRemoteDevice makes it
    // reachable. SetRemoteDevice relies on finding it.
    m_Devices.push_back(std::make_unique<Device>(kRemoteId, kRemoteInstanceId, true));
}

SimParamlink::~SimParamlink()
{
    DeleteCriticalSection(&m_DeliveryLock);
}

void SimParamlink::Start()
{
    // An auto-reset event: several signals before a wait count as one, which is enough because
    // each pass of Run takes all pending changes.
    m_Wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Watching starts before the existing paths are listed, so a filter arriving in between is not
    // missed. One seen both ways is simply opened again by OnArrival. The callback only records
    // the change and leaves the opening to the library thread.
    m_Watch = DeviceInterfaces::Watch([this](const GUID& category, std::u16string_view path, bool arrived) {
        if (category != ci::kControlFilterCategory || !IsControlFilterPath(std::u16string(path)))
        {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            const sim::InterleaveShield interleaveShield;
            m_Changes.push_back({std::u16string(path), arrived});
        }
        SetEvent(m_Wake);
    });
    // Known units have to be loaded before UnitFor runs, or a returning filter would be taken for
    // a new unit.
    LoadKnownUnits();
    // A device already there is served from the first call on.
    for (const std::u16string& path : DeviceInterfaces::Paths(ci::kControlFilterCategory))
    {
        if (IsControlFilterPath(path))
        {
            OnArrival(UnitFor(path), path);
        }
    }
    // Created last, so the units set up above are complete before the library thread walks them.
    m_Thread = CreateThread(nullptr, 0, &SimParamlink::ThreadMain, this, 0, &m_ThreadId);
    SetEvent(m_Wake);
}

// Deliver checks the flag before each callback, so deliveries still queued are dropped. Handles
// are closed only after the thread has ended, because Run waits on them.
void SimParamlink::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        m_Stopping = true;
    }
    SetEvent(m_Wake);
    WaitForSingleObject(m_Thread, INFINITE);
    Close();
}

void SimParamlink::Close()
{
    // Unwatched first, since the watch callback signals m_Wake, which is closed below.
    DeviceInterfaces::Unwatch(m_Watch);
    // Closing the handle does not end the thread, so ThreadMain can also call this from the
    // library thread itself.
    CloseHandle(m_Thread);
    CloseHandle(m_Wake);
    for (auto& device : m_Devices)
    {
        if (device->File != INVALID_HANDLE_VALUE)
        {
            CloseHandle(device->File);
        }
        if (device->Event != nullptr)
        {
            CloseHandle(device->Event);
        }
    }
}

DWORD WINAPI SimParamlink::ThreadMain(void* self)
{
    auto* library = static_cast<SimParamlink*>(self);
    library->Run();
    bool selfRelease = false;
    {
        std::lock_guard<std::mutex> guard(library->m_Lock);
        const sim::InterleaveShield interleaveShield;
        // Copied out inside the block so that the guard is gone before the instance, and the mutex
        // in it, is deleted.
        selfRelease = library->m_SelfRelease;
    }
    if (selfRelease)
    {
        library->Close();
        delete library;
    }
    return 0;
}

void SimParamlink::Run()
{
    // Only this thread adds units or changes their handles: it reads them without the lock.
    for (;;)
    {
        // Rebuilt on each pass because arrivals and departures change the set of events. m_Wake
        // always has index 0.
        std::vector<HANDLE> handles = {m_Wake};
        std::vector<Device*> watched;
        for (auto& device : m_Devices)
        {
            // WaitForMultipleObjects takes at most MAXIMUM_WAIT_OBJECTS handles; units beyond that
            // are not watched for driver events.
            if (device->Event != nullptr && handles.size() < MAXIMUM_WAIT_OBJECTS)
            {
                handles.push_back(device->Event);
                watched.push_back(device.get());
            }
        }
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
        std::vector<InterfaceChange> changes;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            const sim::InterleaveShield interleaveShield;
            if (m_Stopping)
            {
                return;
            }
            // Taken out in one step and handled without the lock, because OnArrival and
            // OnDeparture lock m_Lock themselves and it is not recursive.
            changes.swap(m_Changes);
        }
        for (const InterfaceChange& change : changes)
        {
            if (change.Arrived)
            {
                OnArrival(UnitFor(change.Path), change.Path);
                continue;
            }
            for (auto& device : m_Devices)
            {
                if (!device->Remote && device->Path == change.Path)
                {
                    OnDeparture(*device);
                }
            }
        }
        // Index 0 is m_Wake, so index 1 belongs to watched[0]. When several are signalled the wait
        // answers the lowest index, and a unit's event stays set for the next pass.
        if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + handles.size())
        {
            Device& device = *watched[woke - WAIT_OBJECT_0 - 1];
            // The changes handled above may just have closed this unit. The pointer itself still
            // holds, as units live in their own allocations and are not removed.
            if (device.Present)
            {
                Refresh(device);
                std::lock_guard<std::mutex> guard(m_Lock);
                const sim::InterleaveShield interleaveShield;
                QueueChangesLocked(device);
            }
        }
        // Runs on each pass, since m_Wake also announces deliveries queued by the exported calls.
        Deliver();
    }
}

void SimParamlink::LoadKnownUnits()
{
    const std::u16string key = std::u16string(u"Software\\Quorith\\Audio\\Drivers\\") +
                               DeviceInterfaces::GuidText(ci::kDeviceInterfaceGuid) + u"\\" + Hex(kLocalId) +
                               u"\\Instances";
    HKEY instances = nullptr;
    // The 32-bit registry view is named explicitly, so 32-bit and 64-bit processes share the same
    // units. A missing key means that no unit is known yet.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()), 0, KEY_READ | KEY_WOW64_32KEY,
                      &instances) != ERROR_SUCCESS)
    {
        return;
    }
    std::vector<std::unique_ptr<Device>> known;
    for (DWORD index = 0;; ++index)
    {
        char16_t name[64] = {};
        DWORD chars = 64;
        if (RegEnumKeyExW(instances, index, reinterpret_cast<LPWSTR>(name), &chars, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
        {
            break;
        }
        BYTE instance[16] = {};
        // Subkeys that are not 32 hexadecimal digits are not units and are passed over.
        if (!ParseHex(std::u16string(name, chars), instance))
        {
            continue;
        }
        auto unit = std::make_unique<Device>(kLocalId, instance, false);
        HKEY handle = nullptr;
        if (RegOpenKeyExW(instances, reinterpret_cast<LPCWSTR>(name), 0, KEY_READ | KEY_WOW64_32KEY, &handle) ==
            ERROR_SUCCESS)
        {
            char16_t path[300] = {};
            // One character less than the buffer holds, so the zeroed last character ends the text
            // even if the stored value has no terminator.
            DWORD bytes = sizeof path - sizeof(char16_t);
            if (RegQueryValueExW(handle, reinterpret_cast<LPCWSTR>(u"LastPath"), nullptr, nullptr,
                                 reinterpret_cast<LPBYTE>(path), &bytes) == ERROR_SUCCESS)
            {
                unit->LastPath = path;
            }
            RegCloseKey(handle);
        }
        known.push_back(std::move(unit));
    }
    RegCloseKey(instances);
    // Sorted by instance id, so the first absent unit UnitFor finds among these is the one with
    // the lowest id.
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) {
        return std::memcmp(a->Info.Bytes + DeviceInfo::kInstanceIdOffset, b->Info.Bytes + DeviceInfo::kInstanceIdOffset,
                           DeviceInfo::kIdBytes) < 0;
    });
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    for (auto& unit : known)
    {
        m_Devices.push_back(std::move(unit));
    }
}

// Units carry no serial number: a control filter is the unit last seen under its path, else the
// first known unit that is absent, else a unit met for the first time.
SimParamlink::Device& SimParamlink::UnitFor(const std::u16string& path)
{
    Device* absent = nullptr;
    BYTE last[16] = {};
    for (auto& device : m_Devices)
    {
        if (device->Remote)
        {
            continue;
        }
        // Either the unit is being served under this path now, or it is absent and was last seen
        // there. A present unit whose LastPath merely matches would have a matching Path as well.
        if (device->Path == path || (!device->Present && device->LastPath == path))
        {
            return *device;
        }
        // Only remembered here, because a later unit may still match the path exactly.
        if (!device->Present && absent == nullptr)
        {
            absent = device.get();
        }
        // Keeps the highest instance id met. The number is stored big-endian, so comparing bytes
        // compares numbers.
        if (std::memcmp(device->Info.Bytes + DeviceInfo::kInstanceIdOffset, last, sizeof last) > 0)
        {
            std::memcpy(last, device->Info.Bytes + DeviceInfo::kInstanceIdOffset, sizeof last);
        }
    }
    if (absent != nullptr)
    {
        return *absent;
    }
    // The next instance number, in the id's last four bytes.
    const ULONG number = ((ULONG{last[12]} << 24) | (ULONG{last[13]} << 16) | (ULONG{last[14]} << 8) | last[15]) + 1;
    // Written back big-endian: 1 becomes 2 in the last byte, and 255 becomes 256 as the bytes 00
    // 00 01 00. With no local unit known the number starts at 1.
    for (int i = 0; i < 4; ++i)
    {
        last[15 - i] = static_cast<BYTE>(number >> (8 * i));
    }
    auto unit = std::make_unique<Device>(kLocalId, last, false);
    Device& added = *unit;
    // Locked only for the insertion, since exported calls search the list under the same lock. The
    // reference stays good because moving the unique_ptr does not move the unit.
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    m_Devices.push_back(std::move(unit));
    return added;
}

SimParamlink::Device* SimParamlink::Remote()
{
    for (auto& device : m_Devices)
    {
        if (device->Remote)
        {
            return device.get();
        }
    }
    return nullptr;
}

// Callers hold m_Lock, because the library thread may be adding a unit.
SimParamlink::Device* SimParamlink::FindDevice(const OV::Variant& id)
{
    for (auto& device : m_Devices)
    {
        if (device->Id == id)
        {
            return device.get();
        }
    }
    return nullptr;
}

void SimParamlink::OnArrival(Device& device, const std::u16string& path)
{
    // A second arrival first closes the old handles. Subscribers then hear absent followed by
    // present, and the values are sent afresh.
    OnDeparture(device);
    // Opened with share mode 0. If the filter cannot be opened the unit simply stays absent.
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return;
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Without the event the unit is still served, but Run does not wait on it, so changes are
    // noticed only when a call refreshes the unit.
    if (!EnableDeviceControlEvent(file, event))
    {
        CloseHandle(event);
        event = nullptr;
    }
    device.File = file;
    device.Event = event;
    device.Path = path;
    WriteLastPath(device, path);
    // Done before locking, because Refresh calls the driver and takes m_Lock itself to store the
    // result.
    Refresh(device);
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    device.Present = true;
    // With nothing marked as reported, the values just read all count as changes. Presence is
    // queued ahead of them, and the queue is delivered in order.
    device.Reported.clear();
    QueueLocked(device, {{kDevicePresent, Bool(true)}});
    QueueChangesLocked(device);
}

void SimParamlink::OnDeparture(Device& device)
{
    // A unit that is not open has nothing to undo, which lets OnArrival call this unconditionally.
    if (device.File == INVALID_HANDLE_VALUE)
    {
        return;
    }
    CloseHandle(device.File);
    device.File = INVALID_HANDLE_VALUE;
    device.Path.clear();
    if (device.Event != nullptr)
    {
        CloseHandle(device.Event);
        device.Event = nullptr;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    device.Present = false;
    QueueLocked(device, {{kDevicePresent, OV::Variant()}});
}

void SimParamlink::WriteLastPath(Device& device, const std::u16string& path)
{
    // Kept in memory first, so the unit is recognised again in this process even when the registry
    // cannot be written.
    device.LastPath = path;
    const std::u16string key = u"Software\\Quorith\\Audio\\Drivers\\" +
                               DeviceInterfaces::GuidText(ci::kDeviceInterfaceGuid) + u"\\" +
                               Hex(device.Info.Bytes + DeviceInfo::kDeviceIdOffset) + u"\\Instances\\" +
                               Hex(device.Info.Bytes + DeviceInfo::kInstanceIdOffset);
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()), 0, nullptr, 0,
                        KEY_WRITE | KEY_WOW64_32KEY, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    {
        return;
    }
    // REG_SZ sizes are in bytes and include the terminator: 40 characters take 82 bytes.
    RegSetValueExW(handle, reinterpret_cast<LPCWSTR>(u"LastPath"), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(path.c_str()), static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(handle);
}

// Reads the driver's properties without holding m_Lock and merges them at the end. A property that
// cannot be read keeps its earlier value, and a unit without a file, such as the remote one, is
// left as it is.
void SimParamlink::Refresh(Device& device)
{
    HANDLE file = device.File;
    if (file == INVALID_HANDLE_VALUE)
    {
        return;
    }
    std::map<int, OV::Variant> read;
    ULONG value = 0;
    if (Get(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, value))
    {
        read[kBufferSize] = Int32(static_cast<int>(value));
    }
    ci::BufferSizesRecord sizes;
    // A maximum of 0 counts as no answer, so the earlier range is kept.
    if (Get(file, ci::KSPROPSETID_AsioClient, ci::KSPROPERTY_ASIOCLIENT_BUFFER_SIZES, sizes) && sizes.Maximum != 0)
    {
        // A granularity below 1 is passed on as -1.
        const int step = sizes.Granularity < 1 ? -1 : static_cast<int>(sizes.Granularity);
        read[kBufferSizeRange] =
            List({Int32(static_cast<int>(sizes.Minimum)), Int32(static_cast<int>(sizes.Maximum)), Int32(step)});
    }
    if (Get(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, value))
    {
        read[kSampleRate].SetDouble(value);
    }
    ci::RateStatusRecord status;
    if (Get(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_RATE_STATUS, status))
    {
        std::vector<OV::Variant> items = {Int32(static_cast<int>(status.CurrentRateIndex)),
                                          Int32(static_cast<int>(status.LockedRateIndex))};
        for (ULONG i = 0; i < status.RateCount && i < 32; ++i)
        {
            ci::RateEntryRecord entry = {};
            if (!Property(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_RATE_ENTRY,
                          KSPROPERTY_TYPE_GET, &entry, sizeof entry, i, true))
            {
                // Stops rather than skips: the current and locked indexes count positions in this
                // list, and a gap would shift the later rates.
                break;
            }
            OV::Variant rate;
            rate.SetDouble(entry.Rate);
            items.push_back(rate);
        }
        read[kSampleRateList] = List(items);
    }
    ci::ClockSourceState clock;
    if (Get(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, clock))
    {
        read[kClockSource] = Int32(static_cast<int>(clock.SelectedSource));
    }
    auto sources = std::make_unique<ci::ClockSourcesRecord>();
    if (Get(file, ci::KSPROPSETID_AsioClient, ci::KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES, *sources))
    {
        std::vector<OV::Variant> entries;
        for (ULONG i = 0; i < sources->Count && i < ci::kMaxClockSources; ++i)
        {
            const ci::ClockSourceEntry& entry = sources->Sources[i];
            // The name may fill its array without a NUL, so its length is bounded by the array.
            const size_t length = strnlen(entry.Name, sizeof entry.Name);
            entries.push_back(List({Int32(ClockTypeOf(entry.Name, length)), Int32(entry.Index)}));
        }
        read[kClockSourceList] = List(entries);
    }
    if (Get(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_CLOCK_STATUS, value))
    {
        read[kClockStatus] = Int32(static_cast<int>(value));
    }
    if (Get(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_STREAMING, value))
    {
        read[kStreaming] = Bool(value != 0);
    }
    ci::LatenciesRecord latencies;
    if (Get(file, ci::KSPROPSETID_AsioClient, ci::KSPROPERTY_ASIOCLIENT_LATENCIES, latencies))
    {
        read[kLatencies].Set(OV::Variant::kOwnedData, &latencies, sizeof latencies);
    }
    // Stored in one locked step, so a reader sees the whole set of new values or none of it.
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    for (auto& [id, v] : read)
    {
        device.Values[id] = v;
    }
}

// The caller holds m_Lock. Each subscription to the unit gets its own delivery with the same list
// of records. Nothing is woken here: callers on other threads signal m_Wake afterwards, and the
// library thread goes on to Deliver.
void SimParamlink::QueueLocked(const Device& device, const std::vector<std::pair<int, OV::Variant>>& values)
{
    if (values.empty())
    {
        return;
    }
    std::vector<OV::Variant> records(values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        OV::ParamValue::ToVariant(OV::ParamDescriptor(values[i].first), values[i].second, records[i]);
    }
    for (const Subscription& s : m_Subscriptions)
    {
        if (s.Id == device.Id)
        {
            Delivery delivery{s.Callback, s.Context, device.Id, {}};
            delivery.Values.SetList(records.data(), static_cast<unsigned>(records.size()));
            m_Queue.push_back(std::move(delivery));
        }
    }
}

// The caller holds m_Lock. A change is marked as reported even when nobody is subscribed, so
// someone who connects later is told only the presence and has to ask for the values.
void SimParamlink::QueueChangesLocked(Device& device)
{
    std::vector<std::pair<int, OV::Variant>> changed;
    const auto note = [&device, &changed](int id) {
        auto it = device.Values.find(id);
        // An id not reported before compares as an empty value, so a first real value counts as a
        // change.
        if (it != device.Values.end() && device.Reported[id] != it->second)
        {
            device.Reported[id] = it->second;
            changed.emplace_back(id, it->second);
        }
    };
    for (int id = 0; id < kParamCount; ++id)
    {
        note(id);
    }
    // The latencies follow the rate and the buffer size; readers are told when they move.
    note(kLatencies);
    QueueLocked(device, changed);
}

void SimParamlink::Deliver()
{
    for (;;)
    {
        Delivery delivery;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            const sim::InterleaveShield interleaveShield;
            // Checked for each delivery, so a release requested inside a callback also stops the
            // deliveries after it.
            if (m_Queue.empty() || m_Stopping)
            {
                return;
            }
            delivery = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        // Held from the subscription check to the end of the callback. DisconnectDevice takes the
        // same lock to wait for that stretch to finish.
        EnterCriticalSection(&m_DeliveryLock);
        bool subscribed = false;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            const sim::InterleaveShield interleaveShield;
            for (const Subscription& s : m_Subscriptions)
            {
                // The delivery left the queue before this lock was taken, so DisconnectDevice may
                // have removed its subscription meanwhile without finding it there.
                subscribed = subscribed || (s.Callback == delivery.Callback && s.Context == delivery.Context &&
                                            s.Id == delivery.Id);
            }
        }
        if (subscribed)
        {
            // m_Lock is not held here, so a callback can call the exported functions, which need
            // it.
            delivery.Callback(delivery.Context, &delivery.Id, &delivery.Values);
        }
        LeaveCriticalSection(&m_DeliveryLock);
    }
}

// Lists local units whether present or not, so one that is unplugged can be found and connected
// to. FindRemoteDevices lists only a reachable unit.
int SimParamlink::FindDevices(OV::Variant* devices)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    std::vector<OV::Variant> ids;
    for (auto& device : m_Devices)
    {
        if (!device->Remote)
        {
            ids.push_back(device->Id);
        }
    }
    devices->SetList(ids.data(), static_cast<unsigned>(ids.size()));
    return 0;
}

int SimParamlink::FindRemoteDevices(OV::Variant* devices)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    std::vector<OV::Variant> ids;
    for (auto& device : m_Devices)
    {
        if (device->Remote && device->Present)
        {
            ids.push_back(device->Id);
        }
    }
    devices->SetList(ids.data(), static_cast<unsigned>(ids.size()));
    return 0;
}

int SimParamlink::ConnectDevice(OV::Variant* id, ParamlinkValueCallback callback, void* context)
{
    std::unique_lock<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    Device* device = id == nullptr ? nullptr : FindDevice(*id);
    if (device == nullptr || callback == nullptr)
    {
        return kUnknownDevice;
    }
    if (device->Remote && !device->Present)
    {
        // A peer that does not answer cannot be connected to; a local device that is unplugged
        // can (its arrival is reported later).
        return kNotConnected;
    }
    // Repeats are not merged: connecting twice with the same callback and context means each
    // delivery comes twice.
    m_Subscriptions.push_back({device->Id, callback, context});
    // The subscriber hears where the unit stands: present, or absent until it arrives.
    Delivery delivery{callback, context, device->Id, {}};
    delivery.Values.SetValue(OV::ParamDescriptor(kDevicePresent), device->Present ? Bool(true) : OV::Variant());
    m_Queue.push_back(std::move(delivery));
    guard.unlock();
    SetEvent(m_Wake);
    return 0;
}

int SimParamlink::DisconnectDevice(OV::Variant* id)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        if (id == nullptr)
        {
            return kUnknownDevice;
        }
        // Ends the subscriptions of this unit whatever their callback or context, and drops what
        // is still queued for it. An id that matches nothing also gives 0.
        std::erase_if(m_Subscriptions, [id](const Subscription& s) { return s.Id == *id; });
        std::erase_if(m_Queue, [id](const Delivery& d) { return d.Id == *id; });
    }
    // A callback for the device that is running now ends before this returns.
    if (GetCurrentThreadId() != m_ThreadId)
    {
        // Entering waits until a running callback has left. m_Lock is already free at this point,
        // as that callback may need it to finish.
        EnterCriticalSection(&m_DeliveryLock);
        LeaveCriticalSection(&m_DeliveryLock);
    }
    return 0;
}

// Connected means both present and subscribed to; an absent unit answers -3 even when it has
// subscribers.
int SimParamlink::IsDeviceConnected(OV::Variant* id)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    Device* device = id == nullptr ? nullptr : FindDevice(*id);
    if (device == nullptr || !device->Present)
    {
        return kNotConnected;
    }
    for (const Subscription& s : m_Subscriptions)
    {
        if (s.Id == device->Id)
        {
            return 0;
        }
    }
    return kNotConnected;
}

int SimParamlink::GetDeviceInfo(OV::Variant* id, DeviceInfo* info)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    Device* device = id == nullptr ? nullptr : FindDevice(*id);
    if (device == nullptr || info == nullptr)
    {
        return kUnknownDevice;
    }
    std::memcpy(info, &device->Info, sizeof *info);
    return 0;
}

// The values do not come back from this call; they are queued for the unit's subscribers, and
// without any the call still gives 0.
int SimParamlink::RequestValues(OV::Variant* id, const std::vector<int>& ids)
{
    Device* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        device = id == nullptr ? nullptr : FindDevice(*id);
        if (device == nullptr)
        {
            return kUnknownDevice;
        }
        if (!device->Present)
        {
            return kNotConnected;
        }
    }
    // The driver is asked without the lock. The unit cannot vanish meanwhile, since units stay in
    // the list until the library ends.
    Refresh(*device);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        std::vector<std::pair<int, OV::Variant>> values;
        for (int paramId : ids)
        {
            auto it = device->Values.find(paramId);
            // Ids without a value are left out silently, and so are the latencies, which are sent
            // only when they change.
            if (it != device->Values.end() && paramId != kLatencies)
            {
                values.emplace_back(paramId, it->second);
                if (paramId >= 0)
                {
                    // Marked as reported so that the next comparison does not send the same value
                    // again. Negative ids are sent on request without this mark.
                    device->Reported[paramId] = it->second;
                }
            }
        }
        QueueLocked(*device, values);
    }
    SetEvent(m_Wake);
    return 0;
}

int SimParamlink::GetValue(OV::Variant* id, int paramId, OV::Variant* value)
{
    Device* device = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        device = id == nullptr ? nullptr : FindDevice(*id);
        if (device == nullptr || value == nullptr)
        {
            return kUnknownDevice;
        }
    }
    // Presence is not kept in Values; it is answered from the flag, with an empty value for
    // absent.
    if (paramId == kDevicePresent)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        if (device->Present)
        {
            value->SetBool(true);
        }
        else
        {
            value->Clear();
        }
        return 0;
    }
    // A present local unit is read from the driver again for each call; an absent one answers with
    // its last known value.
    Refresh(*device);
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    auto it = device->Values.find(paramId);
    if (it == device->Values.end())
    {
        return kUnknownDevice;
    }
    *value = it->second;
    return 0;
}

// Status text and device-direct ids are just stored, even for an absent unit. Otherwise a local
// unit passes the value to its driver and the remote one checks it against its own lists. Either
// way the outcome is queued for the subscribers.
int SimParamlink::SetValue(OV::Variant* id, int paramId, const OV::Variant& value)
{
    Device* device = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        device = id == nullptr ? nullptr : FindDevice(*id);
        if (device == nullptr)
        {
            return kUnknownDevice;
        }
        if (paramId == kStatusText || IsDeviceDirect(paramId))
        {
            // Kept for GetParamValue; never reported (outside the reported id range).
            device->Values[paramId] = value;
            return 0;
        }
        if (!device->Present)
        {
            return kNotConnected;
        }
        file = device->File;
    }
    // Stays false for ids neither switch handles, so setting one of those is refused with -5.
    bool accepted = false;
    if (!device->Remote)
    {
        switch (paramId)
        {
        case kBufferSize:
            accepted = Put(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE,
                           static_cast<ULONG>(value.GetInt32()));
            break;
        case kSampleRate: {
            // The driver takes whole hertz in 32 bits; a rate with no such form is refused here.
            const double rounded = value.GetDouble() + 0.5;
            // Adding one half and cutting off rounds to the nearest hertz: 44100.4 gives 44100 and
            // 44100.5 gives 44101. The bounds are tested before the cast, because converting a
            // double outside the 32-bit range is undefined. A NaN fails the comparisons.
            accepted = rounded >= 0.0 && rounded < 4294967296.0 &&
                       Put(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE,
                           static_cast<ULONG>(rounded));
            break;
        }
        case kClockSource: {
            ci::ClockSourceState state;
            // The state is read first so that its other fields go back unchanged; if that fails
            // nothing is written.
            accepted = Get(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, state);
            state.SelectedSource = static_cast<ULONG>(value.GetInt32());
            accepted = accepted &&
                       Put(file, ci::KSPROPSETID_DeviceControl, ci::KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, state);
            break;
        }
        default:
            break;
        }
        // Reads back what the driver made of the request, including other values that moved with
        // it.
        Refresh(*device);
    }
    else
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        auto& values = device->Values;
        switch (paramId)
        {
        case kBufferSize:
            accepted = value.GetInt32() >= 64 && value.GetInt32() <= 4096;
            if (accepted)
            {
                values[kBufferSize] = Int32(value.GetInt32());
            }
            break;
        case kSampleRate: {
            OV::Variant rate;
            // Rates start at element 2, behind the two indexes; the loop ends when the list has no
            // further element.
            for (int i = 2; values[kSampleRateList].GetListElement(i, rate) == 0; ++i)
            {
                if (rate.GetDouble() == value.GetDouble())
                {
                    accepted = true;
                    values[kSampleRate] = rate;
                    OV::Variant list = values[kSampleRateList];
                    std::vector<OV::Variant> items;
                    OV::Variant item;
                    for (int k = 0; list.GetListElement(k, item) == 0; ++k)
                    {
                        // Only element 0, the current index, is replaced: 88200 is element 4, so
                        // the index becomes 2.
                        items.push_back(k == 0 ? Int32(i - 2) : item);
                    }
                    values[kSampleRateList] = List(items);
                }
            }
            break;
        }
        case kClockSource:
            // The source is a position in the clock list; with its two entries only 0 and 1 pass.
            accepted = value.GetInt32() >= 0 && value.GetInt32() < values[kClockSourceList].GetListCount();
            if (accepted)
            {
                values[kClockSource] = Int32(value.GetInt32());
            }
            break;
        default:
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        if (!accepted)
        {
            // The unchanged value goes back so that a caller's own echo is corrected.
            auto it = device->Values.find(paramId);
            if (it != device->Values.end())
            {
                // Queued although it equals what was last reported, which the comparison below
                // would hold back.
                QueueLocked(*device, {{paramId, it->second}});
                device->Reported[paramId] = it->second;
            }
        }
        // Sends the accepted value and whatever changed along with it, such as the rate list after
        // a new sample rate.
        QueueChangesLocked(*device);
    }
    SetEvent(m_Wake);
    return accepted ? 0 : kRefused;
}

void SimParamlink::Log(const std::string& call)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    m_Log += call;
    m_Log += '\n';
}

bool SimParamlink::Forced(const char* function, int& result)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    // Found by the export's name without its prefix, as passed to Enter; without an entry the
    // result is left alone.
    auto it = m_Forced.find(function);
    if (it == m_Forced.end())
    {
        return false;
    }
    result = it->second;
    return true;
}

int SimParamlink::CallLog(char* buffer, unsigned size)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    if (buffer != nullptr && size != 0)
    {
        // With 4 bytes in the log and size 3, two bytes and the NUL are copied and the answer is
        // still 4, so a caller can see that the text was cut.
        const size_t copied = m_Log.size() < size - 1 ? m_Log.size() : size - 1;
        std::memcpy(buffer, m_Log.data(), copied);
        buffer[copied] = 0;
    }
    return static_cast<int>(m_Log.size());
}

void SimParamlink::ClearLog()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    m_Log.clear();
}

void SimParamlink::ForceResult(const char* function, int result)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const sim::InterleaveShield interleaveShield;
    if (function == nullptr)
    {
        m_Forced.clear();
    }
    else
    {
        m_Forced[function] = result;
    }
}

void SimParamlink::SetRemoteDevice(bool reachable)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        Device& remote = *Remote();
        // Setting the same state again queues nothing, so subscribers hear of real changes only.
        if (remote.Present == reachable)
        {
            return;
        }
        remote.Present = reachable;
        QueueLocked(remote, {{kDevicePresent, reachable ? Bool(true) : OV::Variant()}});
    }
    SetEvent(m_Wake);
}

// The bytes are passed on as a list without being checked or read here. Neither Values nor
// Reported changes, so later reads do not show what was sent.
void SimParamlink::Report(const void* list, unsigned bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const sim::InterleaveShield interleaveShield;
        for (const Subscription& s : m_Subscriptions)
        {
            Device* device = FindDevice(s.Id);
            // A subscription to the remote unit is passed over.
            if (device != nullptr && !device->Remote)
            {
                Delivery delivery{s.Callback, s.Context, device->Id, {}};
                delivery.Values.Set(OV::Variant::kList, list, bytes);
                m_Queue.push_back(std::move(delivery));
            }
        }
    }
    SetEvent(m_Wake);
}

} // namespace sim
