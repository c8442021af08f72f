#pragma once

// What tests read back around the stand-in Paramlink: its call log through the test hooks of the
// loaded library, and the device path the install records for the one instance.

#include "paramlink/ParamlinkTestHooks.h"
#include "rig/ProductInstall.h"
#include "win32/ModuleLoader.h"
#include "win32/windows.h"

#include <string>

namespace sim
{

class ParamlinkProbe
{
protected:
    // An export of the loaded Paramlink; null while it is not loaded.
    template <class T> static T Hook(const char* name)
    {
        HMODULE module = GetModuleHandleW(reinterpret_cast<LPCWSTR>(u"Paramlink.dll"));
        return module == nullptr ? nullptr : reinterpret_cast<T>(GetProcAddress(module, name));
    }
    static std::string CallLog()
    {
        char log[65536] = {};
        Hook<ZUDI_Test_CallLog_t>("ZUDI_Test_CallLog")(log, sizeof log);
        return log;
    }
    static void ClearLog() { Hook<ZUDI_Test_ClearLog_t>("ZUDI_Test_ClearLog")(); }
    static int Count(const std::string& text, const std::string& what)
    {
        int count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        {
            ++count;
        }
        return count;
    }

    // Empty when the instance's key or value is missing.
    static std::u16string LastPath()
    {
        const std::u16string key = std::u16string(ProductInstall::kDriversKey) + u"\\" + ProductInstall::kFirstUnitKey;
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()), 0,
                          KEY_READ | KEY_WOW64_32KEY, &handle) != 0)
        {
            return u"";
        }
        char16_t buffer[300] = {};
        DWORD bytes = sizeof buffer - 2;
        RegQueryValueExW(handle, reinterpret_cast<LPCWSTR>(u"LastPath"), nullptr, nullptr,
                         reinterpret_cast<LPBYTE>(buffer), &bytes);
        RegCloseKey(handle);
        return buffer;
    }
};

} // namespace sim
