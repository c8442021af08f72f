#pragma once

// Fixture for the user-interface stand-ins: a fresh machine per test, GDI+ started once per
// process, and a window class whose procedure logs every message before default processing.

#include "gdiplus/gdiplusflat.h"
#include "tests/support/MachineFixture.h"
#include "win32/UserHarness.h"
#include "win32/windows.h"

#include <functional>
#include <vector>

namespace sim
{

struct LoggedMessage
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class UiFixture : public MachineFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers "LogWindow" with the given class style.
    void RegisterLogClass(UINT style = CS_DBLCLKS);
    HWND CreateLogWindow(DWORD style, RECT rect, HWND parent = nullptr, DWORD exStyle = 0);
    // The logged messages of one kind (or all when message is 0), in order.
    std::vector<LoggedMessage> Logged(UINT message = 0) const;
    std::vector<UINT> LoggedKinds(HWND window) const;
    void ClearLog();

    // Runs for a message before default processing; answer true to skip the default.
    static std::function<bool(const LoggedMessage&, LRESULT&)> s_Handler;

private:
    static LRESULT CALLBACK LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static std::vector<LoggedMessage> s_Log;
};

} // namespace sim
