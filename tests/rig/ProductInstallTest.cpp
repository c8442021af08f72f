/*
 * Checks that applying a simulated product install makes its registry values readable and its
 * library loadable, and that removing it takes both away. The single test applies the install,
 * reads a table of values through the 32-bit and 64-bit registry views, loads and frees the
 * library, then removes the install and expects the same kind of lookups to fail.
 */
#include "rig/ProductInstall.h"
#include "tests/support/MachineFixture.h"
#include "win32/ModuleLoader.h"
#include "win32/windows.h"

#include <filesystem>
#include <string>

namespace
{

using ProductInstallTest = sim::MachineFixture;

// The text of a REG_SZ value, or "<missing>".
std::u16string ReadText(REGSAM view, const std::u16string& path, const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ | view, &key) != 0)
    {
        return u"<missing>";
    }
    char16_t buffer[300] = {};
    // One character is held back from the 600-byte buffer, so at most 598 bytes are filled and the
    // zeroed last element still ends the text if the stored value has no terminator.
    DWORD bytes = sizeof buffer - sizeof(char16_t);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                                            reinterpret_cast<LPBYTE>(buffer), &bytes);
    RegCloseKey(key);
    // A failed query, which includes a value too long for the buffer, and a value of another type
    // both read as missing, just like a key that does not open.
    return status == 0 && type == REG_SZ ? std::u16string(buffer) : u"<missing>";
}

std::string TestModuleFile()
{
    // The link resolves to the running test executable, so the library must lie in the same
    // directory, whatever the working directory is.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libTestModule.so").string();
}

TEST_F(ProductInstallTest, WritesWhatTheInstallerLeavesInBothViews)
{
    sim::ProductInstall install;
    install.ParamlinkFile = TestModuleFile();
    install.Apply();

    const std::u16string drivers = sim::ProductInstall::kDriversKey;
    struct Case
    {
        REGSAM view;
        const char16_t* name;
        std::u16string expected;
    };
    const Case cases[] = {
        {KEY_WOW64_32KEY, u"DriverName", u"Pexlo Q6M"},
        {KEY_WOW64_32KEY, u"SoftwarePath", u"C:\\Program Files\\Orvane\\Pexlo Q6M"},
        {KEY_WOW64_32KEY, u"DeviceInterfaceLib", u"Paramlink.dll"},
        {KEY_WOW64_32KEY, u"ControlPanelApp", u"Pexlo Q6M.exe"},
        {KEY_WOW64_32KEY, u"ProductCode", u"{9b1f6c2e-0000-4000-8000-000000000001}"},
        {KEY_WOW64_64KEY, u"SoftwarePath", u"C:\\Program Files\\Orvane\\Pexlo Q6M"},
        {KEY_WOW64_64KEY, u"DeviceInterfaceLib", u"Paramlink.dll"},
        {KEY_WOW64_64KEY, u"DriverName", u"<missing>"},
    };
    for (const Case& c : cases)
    {
        // Narrows the name one character at a time, which keeps it readable only because the names
        // are plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EXPECT_EQ(ReadText(c.view, drivers, c.name), c.expected);
    }
    EXPECT_EQ(ReadText(KEY_WOW64_64KEY,
                       std::u16string(sim::ProductInstall::kUninstallKey) + u"\\" + install.ProductCode,
                       u"DisplayVersion"),
              u"1.0.0");

    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(install.ParamlinkPath().c_str()));
    EXPECT_NE(module, nullptr);
    // Freed before the removal, so that the last load below cannot succeed merely because the
    // module is still loaded.
    FreeLibrary(module);

    install.Remove();
    EXPECT_EQ(ReadText(KEY_WOW64_32KEY, drivers, u"DriverName"), u"<missing>");
    EXPECT_EQ(LoadLibraryW(reinterpret_cast<LPCWSTR>(install.ParamlinkPath().c_str())), nullptr);
}

} // namespace
