/*
 * Keeps the running machine's table of device interfaces and publishes their paths. Register adds
 * a disabled entry and answers its link; SetState looks the link up, flips the entry, registers or
 * removes the user-mode path with the I/O manager and then calls the watchers. One lock guards the
 * table, and it is released before the I/O manager or a watcher is called. The exported routine at
 * the end creates the registry key that belongs to a link.
 */
#include "ks/DeviceInterfaces.h"

#include "kernel/IoManager.h"
#include "machine/Machine.h"

#include <algorithm>
#include <mutex>

namespace sim
{

namespace
{

// Physical, Category and Reference together identify an entry; Link is built from them once, in
// Register, and is the key for lookups.
struct Entry
{
    PDEVICE_OBJECT Physical;
    GUID Category;
    std::u16string Reference;
    std::u16string Instance; // "USB#VID_...#1"
    std::u16string Link;     // "\??\<instance>#{category}[\<reference>]"
    bool Enabled;
};

// A device's index in Devices is its instance number. Devices are not removed when an interface is
// unregistered, so numbers stay stable and are not reused while the machine runs.
struct Table
{
    ULONG Generation = 0;
    std::vector<Entry> Entries;
    std::vector<PDEVICE_OBJECT> Devices; // instance numbers by first registration
    std::vector<std::pair<int, DeviceInterfaces::Watcher>> Watchers;
    int NextWatcher = 1;
};

// Guards the table. MachineTable and the helpers that take a Table expect it to be held, and it is
// not recursive, so code running under it must not call the public methods that lock it.
std::mutex g_Lock;

// The table of the running machine; a new machine starts with none.
Table& MachineTable()
{
    static Table table;
    if (table.Generation != Machine::Generation())
    {
        table = Table{};
        table.Generation = Machine::Generation();
    }
    return table;
}

// Builds the instance part of a link from the first hardware id and the device's number: the
// second device registered, with the id USB\VID_1234, gives USB#VID_1234#1.
std::u16string InstanceOf(Table& table, PDEVICE_OBJECT physical)
{
    auto it = std::find(table.Devices.begin(), table.Devices.end(), physical);
    // Computed before push_back, which may invalidate the iterator. For a new device this is the
    // old size, the index it is about to get.
    size_t number = it - table.Devices.begin();
    if (it == table.Devices.end())
    {
        table.Devices.push_back(physical);
    }
    std::u16string base = u"ROOT#KSDEVICE";
    if (physical->DeviceNode != nullptr && !physical->DeviceNode->HardwareIds.empty())
    {
        base = physical->DeviceNode->HardwareIds.front();
        std::replace(base.begin(), base.end(), u'\\', u'#');
    }
    std::u16string digits;
    // Digits are inserted from the right, so 12 gives 2 and then 12. Testing at the end lets
    // number 0 still produce one digit.
    do
    {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + number % 10));
        number /= 10;
    } while (number != 0);
    return base + u"#" + digits;
}

std::u16string UserPath(const Entry& entry)
{
    return u"\\\\?\\" + entry.Link.substr(4);
}

// Matches the exact text, case included. The result points into Entries, so it is valid only under
// the lock and until entries are added or removed.
Entry* FindLink(Table& table, std::u16string_view link)
{
    for (Entry& e : table.Entries)
    {
        if (e.Link == link)
        {
            return &e;
        }
    }
    return nullptr;
}

// Opens go to the top of the physical device's stack.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device)
{
    while (device->AttachedDevice != nullptr)
    {
        device = device->AttachedDevice;
    }
    return device;
}

} // namespace

std::u16string DeviceInterfaces::GuidText(const GUID& guid)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string text = u"{";
    // Writes a fixed number of hex digits from the highest down, keeping leading zeros: put(0x1F,
    // 4) shifts by 12, 8, 4 and 0 and gives 001f.
    auto put = [&](ULONGLONG value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        {
            text.push_back(kHex[(value >> shift) & 0xF]);
        }
    };
    put(guid.Data1, 8);
    text.push_back(u'-');
    put(guid.Data2, 4);
    text.push_back(u'-');
    put(guid.Data3, 4);
    text.push_back(u'-');
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    text.push_back(u'-');
    for (int i = 2; i < 8; ++i)
    {
        put(guid.Data4[i], 2);
    }
    text.push_back(u'}');
    return text;
}

std::u16string DeviceInterfaces::Register(PDEVICE_OBJECT physicalDevice, const GUID& category,
                                          std::u16string_view reference)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    Table& table = MachineTable();
    for (const Entry& e : table.Entries)
    {
        if (e.Physical == physicalDevice && e.Category == category && e.Reference == reference)
        {
            return e.Link;
        }
    }
    // A new entry starts disabled, so its path cannot be opened until SetState enables it.
    Entry entry{physicalDevice, category, std::u16string(reference), InstanceOf(table, physicalDevice), {},
                false};
    entry.Link = u"\\??\\" + entry.Instance + u"#" + GuidText(category);
    // An empty reference adds no trailing backslash to the link.
    if (!reference.empty())
    {
        entry.Link += u"\\" + entry.Reference;
    }
    table.Entries.push_back(entry);
    return entry.Link;
}

NTSTATUS DeviceInterfaces::SetState(std::u16string_view kernelLink, bool enable)
{
    std::u16string path;
    std::u16string reference;
    PDEVICE_OBJECT target = nullptr;
    GUID category;
    // What is needed after the lock is copied out here, since the entry may move or vanish once
    // the lock is released.
    std::vector<Watcher> watchers;
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        Entry* entry = FindLink(MachineTable(), kernelLink);
        if (entry == nullptr)
        {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        // Setting the present state again succeeds without registering the path twice or calling
        // the watchers.
        if (entry->Enabled == enable)
        {
            return STATUS_SUCCESS;
        }
        entry->Enabled = enable;
        path = UserPath(*entry);
        reference = entry->Reference;
        target = TopOf(entry->Physical);
        category = entry->Category;
        for (const auto& watcher : MachineTable().Watchers)
        {
            watchers.push_back(watcher.second);
        }
    }
    if (enable)
    {
        CurrentIo().RegisterPath(path, target, reference);
    }
    else
    {
        CurrentIo().UnregisterPath(path);
    }
    for (const Watcher& watcher : watchers)
    {
        watcher(category, path, enable);
    }
    return STATUS_SUCCESS;
}

void DeviceInterfaces::Unregister(std::u16string_view kernelLink)
{
    // Runs before the lock is taken, because SetState locks too. An enabled interface thus loses
    // its path and its watchers hear of the departure before the entry goes; an unknown link
    // changes nothing.
    SetState(kernelLink, false);
    std::lock_guard<std::mutex> guard(g_Lock);
    Table& table = MachineTable();
    table.Entries.erase(std::remove_if(table.Entries.begin(), table.Entries.end(),
                                       [&](const Entry& e) { return e.Link == kernelLink; }),
                        table.Entries.end());
}

std::vector<std::u16string> DeviceInterfaces::Paths(const GUID& category)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    std::vector<std::u16string> paths;
    for (const Entry& e : MachineTable().Entries)
    {
        if (e.Enabled && e.Category == category)
        {
            paths.push_back(UserPath(e));
        }
    }
    return paths;
}

bool DeviceInterfaces::IsEnabled(std::u16string_view kernelLink)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    Entry* entry = FindLink(MachineTable(), kernelLink);
    return entry != nullptr && entry->Enabled;
}

std::u16string DeviceInterfaces::RegistryPath(std::u16string_view kernelLink)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    Entry* entry = FindLink(MachineTable(), kernelLink);
    if (entry == nullptr)
    {
        return {};
    }
    std::u16string guid = GuidText(entry->Category);
    // The key name is the user-mode path with its backslashes written as #, followed by a subkey
    // made of # and the reference.
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + guid + u"\\##?#" +
           entry->Instance + u"#" + guid + u"\\#" + entry->Reference + u"\\Device Parameters";
}

int DeviceInterfaces::Watch(Watcher watcher)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    Table& table = MachineTable();
    // Ids start at 1 and count up, so an id is not handed out again while the same machine runs.
    const int id = table.NextWatcher++;
    table.Watchers.emplace_back(id, std::move(watcher));
    return id;
}

void DeviceInterfaces::Unwatch(int id)
{
    // Declared before the guard because locals are destroyed in reverse order.
    Watcher dropped;
    std::lock_guard<std::mutex> guard(g_Lock);
    auto& watchers = MachineTable().Watchers;
    for (auto it = watchers.begin(); it != watchers.end(); ++it)
    {
        if (it->first == id)
        {
            // Destroyed after the lock is left: the watcher may own state that unwatches too.
            dropped = std::move(it->second);
            watchers.erase(it);
            break;
        }
    }
}

} // namespace sim

extern "C" NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName,
                                                     ACCESS_MASK desiredAccess, PHANDLE deviceInterfaceKey)
{
    if (symbolicLinkName == nullptr || symbolicLinkName->Buffer == nullptr || deviceInterfaceKey == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string_view link(symbolicLinkName->Buffer, symbolicLinkName->Length / sizeof(WCHAR));
    std::u16string path = sim::DeviceInterfaces::RegistryPath(link);
    if (path.empty())
    {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // Each level is created in turn: ZwCreateKey creates the last component only.
    size_t start = std::u16string_view(u"\\Registry\\Machine").size();
    NTSTATUS status = STATUS_SUCCESS;
    HANDLE key = nullptr;
    // The search starts past the backslash that follows \Registry\Machine, so the first prefix is
    // \Registry\Machine\System. When no further backslash is found, the whole path is used and the
    // loop ends.
    for (size_t next = path.find(u'\\', start + 1);; next = path.find(u'\\', next + 1))
    {
        std::u16string prefix = path.substr(0, next == std::u16string::npos ? path.size() : next);
        UNICODE_STRING name{static_cast<USHORT>(prefix.size() * sizeof(WCHAR)),
                            static_cast<USHORT>(prefix.size() * sizeof(WCHAR)), prefix.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        bool last = next == std::u16string::npos;
        // Intermediate levels ask only for the right to create subkeys; the caller's access
        // applies to the last key.
        status = ZwCreateKey(&key, last ? desiredAccess : KEY_CREATE_SUB_KEY, &attributes, 0, nullptr,
                             REG_OPTION_NON_VOLATILE, nullptr);
        if (!NT_SUCCESS(status) || last)
        {
            break;
        }
        // Only the last handle is kept. On a failure ZwCreateKey has left key null, so nothing
        // remains to be closed.
        ZwClose(key);
        key = nullptr;
    }
    if (NT_SUCCESS(status))
    {
        *deviceInterfaceKey = key;
    }
    return status;
}
