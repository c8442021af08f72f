/*
 * Records the messages sent to windows of the "LogWindow" class and lets a test step in before
 * default processing. A test calls RegisterLogClass, then CreateLogWindow, and reads the log
 * through Logged or LoggedKinds. The log and the handler are static because a window procedure
 * gets no fixture pointer, so SetUp resets them between tests.
 */
#include "tests/ui/UiFixture.h"

#include "tests/support/ui/GdiplusStartup.h"

#include <cstdlib>

// The font and imaging libraries keep caches for the life of the process: their leaks only are
// not reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libgdiplus.so\nleak:libcairo.so\nleak:libpango\nleak:libglib\nleak:"
           "libOSMesa.so\nleak:libgallium\nleak:libLLVM\n";
}

namespace sim
{

std::vector<LoggedMessage> UiFixture::s_Log;
std::function<bool(const LoggedMessage&, LRESULT&)> UiFixture::s_Handler;

void UiFixture::SetUp()
{
    MachineFixture::SetUp();
    // A rasteriser that draws the same pixels on every run.
    setenv("GALLIUM_DRIVER", "softpipe", 0);
    StartGdiplus();
    s_Log.clear();
    s_Handler = nullptr;
}

void UiFixture::TearDown()
{
    // The handler may refer to locals of the test body, which has ended by now; it must be gone
    // before the machine's teardown can cause further messages.
    s_Handler = nullptr;
    MachineFixture::TearDown();
}

void UiFixture::RegisterLogClass(UINT style)
{
    WNDCLASSW windowClass = {};
    windowClass.style = style;
    windowClass.lpfnWndProc = &LogProc;
    windowClass.lpszClassName = u"LogWindow";
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A failed assertion leaves this function only; the calling test goes on.
    ASSERT_NE(RegisterClassW(&windowClass), 0);
}

HWND UiFixture::CreateLogWindow(DWORD style, RECT rect, HWND parent, DWORD exStyle)
{
    return CreateWindowExW(exStyle, u"LogWindow", u"", style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
}

std::vector<LoggedMessage> UiFixture::Logged(UINT message) const
{
    std::vector<LoggedMessage> result;
    for (const LoggedMessage& item : s_Log)
    {
        // Since 0 selects everything, WM_NULL cannot be asked for alone.
        if (message == 0 || item.message == message)
        {
            result.push_back(item);
        }
    }
    return result;
}

std::vector<UINT> UiFixture::LoggedKinds(HWND window) const
{
    std::vector<UINT> result;
    for (const LoggedMessage& item : s_Log)
    {
        if (item.window == window)
        {
            result.push_back(item.message);
        }
    }
    return result;
}

void UiFixture::ClearLog()
{
    s_Log.clear();
}

LRESULT CALLBACK UiFixture::LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const LoggedMessage item = {window, message, wParam, lParam};
    // Logged before the handler runs, so handled messages appear too, and messages sent while this
    // one is processed follow it.
    s_Log.push_back(item);
    LRESULT result = 0;
    // When the handler answers false, whatever it put in result is dropped.
    if (s_Handler && s_Handler(item, result))
    {
        return result;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace sim
