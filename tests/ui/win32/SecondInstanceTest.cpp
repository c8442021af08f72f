/*
 * Plays both sides of a single-instance start-up within one process. A named mutex reveals that an
 * instance is running, a search by class name finds its window, and WM_COPYDATA carries the
 * command line over. The window procedure stores what it receives in a vector of the test, and
 * refuses while its window is disabled.
 */
#include "tests/ui/UiFixture.h"

#include <cstring>

namespace sim
{
namespace
{

class SecondInstanceTest : public UiFixture
{
};

// The test plays the first instance (its mutex and a window of the class); the second instance's
// start-up finds both and forwards its command line.
TEST_F(SecondInstanceTest, SecondInstanceFindsTheFirstAndForwardsItsCommandLine)
{
    const std::u16string className = u"{5e0a17b8-0000-0000-0000-000000000000}_ControlPanel";
    HANDLE first = CreateMutexW(nullptr, TRUE, (className + u"Prevent").c_str());
    ASSERT_NE(first, nullptr);
    std::vector<std::string> forwarded;
    WNDCLASSW windowClass = {};
    windowClass.style = 0x2B;
    windowClass.lpszClassName = className.c_str();
    // A window procedure cannot capture, so it reaches the vector through the window's user data.
    // That is set only after creation, and just the WM_COPYDATA branch uses it.
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_COPYDATA)
        {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            auto* sink =
                reinterpret_cast<std::vector<std::string>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (data->dwData == 1125 && IsWindowEnabled(window))
            {
                // cbData includes the terminator, so one is taken off. The text is copied because
                // lpData is valid only during the send.
                sink->emplace_back(static_cast<const char*>(data->lpData), data->cbData - 1);
                return TRUE;
            }
            return FALSE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    };
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    HWND panel = CreateWindowExW(0, className.c_str(), u"Panel", 0x00CA0000, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
    SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&forwarded));
    // Minimized so that the restore branch below is taken.
    ShowWindow(panel, SW_MINIMIZE);

    // The second instance.
    HANDLE second = CreateMutexW(nullptr, TRUE, (className + u"Prevent").c_str());
    // CreateMutexW returns a valid handle even if the name exists. Only the last error tells the
    // cases apart, so it is read before any other call.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HWND found = FindWindowW(className.c_str(), nullptr);
    ASSERT_EQ(found, panel);
    EXPECT_EQ(FindWindowA("{5e0a17b8-0000-0000-0000-000000000000}_ControlPanel", nullptr), panel);
    BringWindowToTop(found);
    SetForegroundWindow(found);
    if (IsIconic(found))
    {
        ShowWindow(found, SW_RESTORE);
    }
    EXPECT_EQ(GetLastActivePopup(found), found);
    const char line[] = "\"panel.exe\" -DEBUG_CONSOLE";
    COPYDATASTRUCT data = {1125, sizeof line, const_cast<char*>(line)};
    // The send returns after the receiver has finished, so the vector can be checked at once.
    EXPECT_TRUE(SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
    EXPECT_EQ(forwarded, (std::vector<std::string>{"\"panel.exe\" -DEBUG_CONSOLE"}));
    EXPECT_FALSE(IsIconic(panel));
    EXPECT_EQ(GetForegroundWindow(), panel);

    // A disabled first instance (in a modal loop) ignores it; an owned popup is raised instead.
    HWND popup =
        CreateWindowExW(WS_EX_DLGMODALFRAME, className.c_str(), u"Dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                        10, 10, 100, 50, panel, nullptr, nullptr, nullptr);
    // The popup shares the window class, so its procedure needs the same pointer.
    SetWindowLongPtrW(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&forwarded));
    EnableWindow(panel, FALSE);
    EXPECT_EQ(GetLastActivePopup(panel), popup);
    EXPECT_FALSE(SendMessageW(panel, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
    EXPECT_EQ(forwarded.size(), 1u);
    CloseHandle(second);
    CloseHandle(first);
}

} // namespace
} // namespace sim
