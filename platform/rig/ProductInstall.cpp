/*
 * Writes and removes the registry traces of an installed product and maps its library path to a
 * host file. Apply and Remove derive their key paths and the library path from the same fields, so
 * a change to ProductCode, SoftwarePath or DeviceInterfaceLib between the two calls leaves the
 * earlier entries behind.
 */
#include "rig/ProductInstall.h"

#include "machine/Machine.h"
#include "machine/Registry.h"
#include "win32/ModuleLoader.h"

#include <string_view>

namespace sim
{

namespace
{

constexpr std::u16string_view kMachine = u"\\Registry\\Machine\\";

RegistryKeyPtr CreateKey(std::u16string_view path, RegistryView view)
{
    Registry& registry = Machine::Current().GetRegistry();
    RegistryKeyPtr key;
    registry.Create(nullptr, std::u16string(kMachine) + std::u16string(path), view, true, key);
    return key;
}

void SetText(const RegistryKeyPtr& key, std::u16string_view name, const std::u16string& text)
{
    // The size is in bytes and counts the terminating null: "1.0.0" is stored as (5 + 1) * 2 = 12
    // bytes.
    Machine::Current().GetRegistry().SetValue(key, name, kRegSz, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

} // namespace

const char16_t* const ProductInstall::kDriversKey =
    u"Software\\Quorith\\Audio\\Drivers\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";
// Relative to kDriversKey; Apply joins the two with a backslash.
const char16_t* const ProductInstall::kFirstUnitKey =
    u"0102030400000000DECAFBAD00000001\\Instances\\00000000000000000000000000000001";
const char16_t* const ProductInstall::kUninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void ProductInstall::Apply() const
{
    RegistryKeyPtr drivers = CreateKey(kDriversKey, RegistryView::Wow32);
    SetText(drivers, u"DriverName", DriverName);
    SetText(drivers, u"SoftwarePath", SoftwarePath);
    SetText(drivers, u"DeviceInterfaceLib", DeviceInterfaceLib);
    SetText(drivers, u"ControlPanelApp", ControlPanelApp);
    SetText(drivers, u"ProductCode", ProductCode);
    if (KnowsFirstUnit)
    {
        // The key is created without values; its existence alone records the unit.
        CreateKey(std::u16string(kDriversKey) + u"\\" + kFirstUnitKey, RegistryView::Wow32);
    }
    // Only the two values that make up the library path are repeated here; the names, program and
    // product code stay in the 32-bit view.
    if (NativeLibraryPath)
    {
        RegistryKeyPtr native = CreateKey(kDriversKey, RegistryView::Native);
        SetText(native, u"SoftwarePath", SoftwarePath);
        SetText(native, u"DeviceInterfaceLib", DeviceInterfaceLib);
    }
    RegistryKeyPtr uninstall = CreateKey(std::u16string(kUninstallKey) + u"\\" + ProductCode, RegistryView::Native);
    SetText(uninstall, u"DisplayVersion", DisplayVersion);
    ModuleLoader::Install(ParamlinkPath(), ParamlinkFile.empty() ? BuiltModuleFile("Paramlink") : ParamlinkFile);
}

void ProductInstall::Remove() const
{
    Registry& registry = Machine::Current().GetRegistry();
    const std::u16string drivers = std::u16string(kMachine) + kDriversKey;
    // Both views are deleted whatever NativeLibraryPath says now, so changing that flag after
    // Apply leaves nothing behind.
    registry.Delete(nullptr, drivers, RegistryView::Wow32, true);
    registry.Delete(nullptr, drivers, RegistryView::Native, true);
    // Names the product's own subkey, because the Uninstall key itself is shared with other
    // products.
    registry.Delete(nullptr, std::u16string(kMachine) + kUninstallKey + u"\\" + ProductCode, RegistryView::Native,
                    true);
    ModuleLoader::Uninstall(ParamlinkPath());
}

std::u16string ProductInstall::ParamlinkPath() const
{
    return SoftwarePath + u"\\" + DeviceInterfaceLib;
}

std::string ProductInstall::BuiltModuleFile(const std::string& name)
{
    // "Paramlink" becomes libParamlink.so inside the build's module directory, which is fixed at
    // compile time.
    return std::string(Q6M_MODULE_DIR) + "/lib" + name + ".so";
}

} // namespace sim
