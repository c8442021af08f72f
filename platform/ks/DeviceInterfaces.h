#pragma once

// Device interfaces of the machine: a category GUID and a reference string registered on a
// physical device, named by a symbolic link ("\??\<instance>#{category}\<reference>") whose
// user-mode form ("\\?\...") CreateFile opens while the interface is enabled. Opening sends
// the create request to the top of the device's stack with "\<reference>" as the file name.

#include "ks/KsObjects.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

class DeviceInterfaces
{
public:
    // The kernel link; registering the same interface again answers the same link.
    static std::u16string Register(PDEVICE_OBJECT physicalDevice, const GUID& category,
                                   std::u16string_view reference);
    static NTSTATUS SetState(std::u16string_view kernelLink, bool enable);
    static void Unregister(std::u16string_view kernelLink);

    // User-mode paths of the enabled interfaces of a category, in registration order.
    static std::vector<std::u16string> Paths(const GUID& category);
    static bool IsEnabled(std::u16string_view kernelLink);
    // "\Registry\Machine\System\CurrentControlSet\Control\DeviceClasses\{category}\..." key of
    // the interface; empty for an unknown link.
    static std::u16string RegistryPath(std::u16string_view kernelLink);

    static std::u16string GuidText(const GUID& guid);

    // Arrival and departure of interfaces, for user-mode code that waits for a device instead
    // of polling (the role of the system's device-interface notifications). The watcher runs on
    // the thread that enabled or disabled the interface, after the path became openable (or
    // stopped being so), with no lock held: it should only record the change and wake its own
    // thread. Watchers belong to the running machine; Watch answers an id for Unwatch.
    using Watcher = std::function<void(const GUID& category, std::u16string_view path, bool arrived)>;
    static int Watch(Watcher watcher);
    static void Unwatch(int id);
};

} // namespace sim
