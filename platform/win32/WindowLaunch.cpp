/*
 * Keeps a scripted list of window classes and a log of windowing and shell calls. AddWindow gives
 * a class name a handle and FindWindowA looks it up, while ShowWindow, SetForegroundWindow and
 * ShellExecuteA write log lines that Calls returns. All of it sits in one State behind one lock.
 */
#include "win32/WindowLaunch.h"

#include "win32/PathMap.h"
#include "win32/TextConvert.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace
{

struct State
{
    std::mutex Lock;
    std::map<std::string, ULONG_PTR> Windows;
    std::vector<std::string> Calls;
    ULONG_PTR Next = 0x10010;
};

State& Windows()
{
    static State state;
    return state;
}

// Takes the lock itself, and std::mutex is not recursive, so a caller must not hold it already.
void Record(std::string call)
{
    State& state = Windows();
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Calls.push_back(std::move(call));
}

} // namespace

extern "C"
{

    HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName)
    {
        State& state = Windows();
        std::lock_guard<std::mutex> guard(state.Lock);
        if (className == nullptr || windowName != nullptr)
        {
            return nullptr;
        }
        auto found = state.Windows.find(className);
        return found == state.Windows.end() ? nullptr : reinterpret_cast<HWND>(found->second);
    }

    BOOL WINAPI ShowWindow(HWND window, int command)
    {
        // Handles are logged in decimal: 0x10010 with command 5 gives "ShowWindow 65552 5".
        Record("ShowWindow " + std::to_string(reinterpret_cast<ULONG_PTR>(window)) + " " +
               std::to_string(command));
        return TRUE;
    }

    BOOL WINAPI SetForegroundWindow(HWND window)
    {
        Record("SetForegroundWindow " + std::to_string(reinterpret_cast<ULONG_PTR>(window)));
        return TRUE;
    }

    HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR, int show)
    {
        if (file == nullptr || parameters != nullptr ||
            (operation != nullptr && std::string(operation) != "open"))
        {
            return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(SE_ERR_FNF));
        }
        std::string host;
        std::error_code error;
        const bool exists = sim::PathMap::ToHost(sim::Utf8ToUtf16(file), host) &&
                            std::filesystem::is_regular_file(host, error);
        // A missing file is still logged, marked as not found; arguments refused above return
        // before this and leave no line.
        Record(std::string("ShellExecuteA ") + file + " " + std::to_string(show) +
               (exists ? "" : " (not found)"));
        return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(exists ? 42 : SE_ERR_FNF));
    }

} // extern "C"

namespace sim
{

HWND WindowLaunch::AddWindow(const std::string& className)
{
    State& state = Windows();
    std::lock_guard<std::mutex> guard(state.Lock);
    // emplace leaves an existing entry alone, so adding a class twice returns its first handle and
    // uses up no number.
    auto [entry, added] = state.Windows.emplace(className, state.Next);
    if (added)
    {
        state.Next += 0x10;
    }
    return reinterpret_cast<HWND>(entry->second);
}

std::vector<std::string> WindowLaunch::Calls()
{
    State& state = Windows();
    std::lock_guard<std::mutex> guard(state.Lock);
    return state.Calls;
}

void WindowLaunch::Reset()
{
    State& state = Windows();
    std::lock_guard<std::mutex> guard(state.Lock);
    // Next is not put back, so handles given out after a reset differ from the earlier ones.
    state.Windows.clear();
    state.Calls.clear();
}

} // namespace sim
