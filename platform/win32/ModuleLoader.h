#pragma once

// Where LoadLibrary finds modules. A bare name ("Paramlink.dll") is looked up as lib<base>.so or
// <base>.so in the search folders (by default the program's own folder); a full Windows path in
// the modules installed under that path, else in its folder of the path map. "kernel32" and
// "avrt.dll" are built-in modules whose exports are stand-in functions; a test can remove one
// to see the caller's fallback. Thread-safe; process-wide, as the host's dynamic loader is.

#include "common/WinTypes.h"
#include "win32/WinDef.h"

#include <string>
#include <string_view>

namespace sim
{

class ModuleLoader
{
public:
    // The main module's Windows path (GetModuleFileName(NULL)); default "C:\Program\<exe>.exe".
    static std::u16string MainModulePath();
    static void SetMainModulePath(std::u16string_view path);

    static void AddSearchFolder(const std::string& hostFolder);
    // LoadLibrary of this full Windows path loads hostFile.
    static void Install(std::u16string_view path, const std::string& hostFile);
    static void Uninstall(std::u16string_view path);

    // "kernel32" or "avrt" (with or without ".dll").
    static void SetBuiltinPresent(std::u16string_view name, bool present);

    // An address inside the host object behind a module handle (null for built-in or unknown
    // modules); lets per-module tables registered by the object itself be found.
    static const void* HostAddress(HMODULE module);

    // How often the module with this file name is loaded now (0 = not loaded).
    static int LoadCount(std::u16string_view fileName);
};

} // namespace sim
