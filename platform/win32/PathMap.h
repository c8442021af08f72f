#pragma once

// Maps Windows file paths into the machine's folder on the host: "C:\Dir\File" becomes
// <root>/C/Dir/File. '\' and '/' both separate; "." and ".." are resolved without leaving the
// drive; a relative path is taken from the drive root of "C:". Device paths ("\\?\", "\\.\")
// and UNC paths do not map. Names match without regard to case, as on Windows: a name that
// exists on the host in another spelling maps to that spelling.

#include "common/WinTypes.h"

#include <string>
#include <string_view>

namespace sim
{

class PathMap
{
public:
    // The host folder standing for the machine's drives: by default a fresh folder per machine
    // boot below the host's temporary folder, all removed at process exit. SetRoot fixes one
    // folder for every machine (an empty text returns to the default).
    static std::string Root();
    static void SetRoot(const std::string& folder);

    // false for paths that do not name a file of the drives (devices, UNC, bad characters).
    static bool ToHost(std::u16string_view path, std::string& host);
    // The path with each existing name as the drive stores it ("C:\SKIN\A.PNG" for a stored
    // "C:\Skin\a.png"); names that do not exist keep their spelling. false as for ToHost.
    static bool StoredSpelling(std::u16string_view path, std::u16string& stored);
    // "\\?\..." or "\\.\...": a device path for the I/O manager.
    static bool IsDevicePath(std::u16string_view path);
    // Whether the path ends in a separator that is not its drive root's ("C:\Dir\").
    static bool HasTrailingSeparator(std::u16string_view path);
};

} // namespace sim
