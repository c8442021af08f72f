#pragma once

// What the product's installer leaves on the running machine, as the system reads it: the
// drivers' key under HKLM in the 32-bit view (driver name, software folder, device-interface
// library, control-panel program, product code) with the instance key of the unit it was run for,
// the library path once more in the native view for the 64-bit ASIO driver, the uninstall record
// with its display version, and the Paramlink library installed into the software folder. Tests
// and tools call Apply instead of writing keys.

#include "common/WinTypes.h"

#include <string>

namespace sim
{

struct ProductInstall
{
    // "Software\Quorith\Audio\Drivers\{device-interface GUID}" below HKLM.
    static const char16_t* const kDriversKey;
    static const char16_t* const kUninstallKey;
    // Below the drivers' key: the instance key of the first Q6M unit (its "LastPath" is written by
    // the device library when the unit arrives).
    static const char16_t* const kFirstUnitKey;

    std::u16string DriverName = u"Pexlo Q6M";
    std::u16string SoftwarePath = u"C:\\Program Files\\Orvane\\Pexlo Q6M";
    std::u16string DeviceInterfaceLib = u"Paramlink.dll";
    std::u16string ControlPanelApp = u"Pexlo Q6M.exe";
    std::u16string ProductCode = u"{9b1f6c2e-0000-4000-8000-000000000001}";
    std::u16string DisplayVersion = u"1.0.0";
    // The host file LoadLibrary maps the installed Paramlink path to; empty: the build's stand-in.
    std::string ParamlinkFile;
    // Whether the library path is written to the native view as well (the 64-bit driver's reads).
    bool NativeLibraryPath = true;
    // Whether the first unit's instance key is written: the device library then lists that unit
    // before it ever arrived.
    bool KnowsFirstUnit = true;

    // Writes the keys and installs the library (a second Apply overwrites).
    void Apply() const;
    // Removes what Apply wrote.
    void Remove() const;

    // SoftwarePath + "\" + DeviceInterfaceLib.
    std::u16string ParamlinkPath() const;
    // The host file of a run-time-loaded module of this build ("Paramlink", "Wavebridge").
    static std::string BuiltModuleFile(const std::string& name);
};

} // namespace sim
