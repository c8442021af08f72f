#include "machine/Machine.h"
#include "win32/PathMap.h"
#include "win32/ShellApi.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"

#include <filesystem>
#include <mutex>

namespace
{

struct Log
{
    std::mutex Lock;
    ULONG Generation = 0;
    std::vector<sim::ShellExecuteCall> Calls;
};

Log& TheLog()
{
    static Log log;
    return log;
}

std::u16string Text(LPCWSTR text)
{
    return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}

std::u16string Text(LPCSTR text)
{
    return text == nullptr ? std::u16string() : sim::Utf8ToUtf16(text);
}

HINSTANCE Execute(sim::ShellExecuteCall call)
{
    std::string host;
    std::error_code error;
    const bool open = call.operation.empty() || call.operation == u"open";
    const bool exists = !call.file.empty() && sim::PathMap::ToHost(call.file, host) &&
                        std::filesystem::is_regular_file(host, error);
    {
        Log& log = TheLog();
        std::lock_guard<std::mutex> guard(log.Lock);
        if (log.Generation != sim::Machine::Generation())
        {
            log.Calls.clear();
            log.Generation = sim::Machine::Generation();
        }
        log.Calls.push_back(std::move(call));
    }
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(open && exists ? 42 : SE_ERR_FNF));
}

} // namespace

extern "C"
{

    HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                   int show)
    {
        return Execute({owner, Text(operation), Text(file), Text(parameters), Text(directory), show});
    }

    HINSTANCE WINAPI ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                   LPCWSTR directory, int show)
    {
        return Execute({owner, Text(operation), Text(file), Text(parameters), Text(directory), show});
    }

} // extern "C"

namespace sim
{

const std::vector<ShellExecuteCall>& ShellExecuteLog()
{
    Log& log = TheLog();
    std::lock_guard<std::mutex> guard(log.Lock);
    if (log.Generation != Machine::Generation())
    {
        log.Calls.clear();
        log.Generation = Machine::Generation();
    }
    return log.Calls;
}

} // namespace sim
