/*
 * Checks system services around the windows: known folders, message boxes, shell calls, locale,
 * time, version, display settings, timer periods and the progress bar. Tests set the inputs
 * through DisplaySettings::Current() or MessageBoxes::Script, then call the Win32 function and
 * compare its answer. Message boxes and shell calls are recorded in logs, which a reboot of the
 * machine empties.
 */
#include "tests/ui/UiFixture.h"
#include "win32/MMSystem.h"
#include "win32/PathMap.h"
#include "win32/Win32Process.h"

#include <filesystem>
#include <set>

namespace sim
{
namespace
{

class SystemServicesTest : public UiFixture
{
};

TEST_F(SystemServicesTest, FontsFolderHoldsTheTwoFixtureFacesOnly)
{
    WCHAR folder[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    EXPECT_EQ(std::u16string(folder), u"C:\\Windows\\Fonts");
    std::set<std::u16string> names;
    WIN32_FIND_DATAW data = {};
    HANDLE find = FindFirstFileW((std::u16string(folder) + u"\\*.ttf").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // FindFirstFileW has already filled in the first entry, so it is stored before FindNextFileW
    // is asked for another. The set makes the order of the files irrelevant.
    do
    {
        names.insert(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(names, (std::set<std::u16string>{u"DejaVuSans.ttf", u"DejaVuSans-Bold.ttf"}));

    LOGFONTW font = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0));
    EXPECT_EQ(std::u16string(font.lfFaceName), u"DejaVu Sans");
}

TEST_F(SystemServicesTest, DataFoldersAreMadeOnlyWhenAsked)
{
    WCHAR path[MAX_PATH] = {};
    // Has to come before the call with CSIDL_FLAG_CREATE, which makes the folder and would let
    // this one succeed.
    EXPECT_NE(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_NE(GetFileAttributesW(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_NE(GetFileAttributesW(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // The CSIDL_PERSONAL call has overwritten path, so it is filled again for the length check.
    // "C:\ProgramData" has 14 characters, not counting the terminator.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    WCHAR longPath[MAX_PATH] = {};
    EXPECT_EQ(GetLongPathNameW(path, longPath, MAX_PATH), 14u);
    EXPECT_EQ(GetLongPathNameW(u"C:\\Missing", longPath, MAX_PATH), 0u);
}

TEST_F(SystemServicesTest, MessageBoxesAndShellCallsAreRecordedAndScripted)
{
    // Only one answer is scripted, so the first box returns IDCANCEL and the second falls back to
    // IDOK.
    MessageBoxes::Script({IDCANCEL});
    EXPECT_EQ(MessageBoxW(nullptr, u"Text", u"Caption", MB_ICONERROR), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"Again", u"Caption", MB_OK), IDOK);
    ASSERT_EQ(MessageBoxes::Log().size(), 2u);
    EXPECT_EQ(MessageBoxes::Log()[0].text, u"Text");
    EXPECT_EQ(MessageBoxes::Log()[0].type, static_cast<UINT>(MB_ICONERROR));

    // The result is a number in the guise of a handle, and values above 32 mean success.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"https://example.invalid/support",
                                                        nullptr, nullptr, SW_SHOWNORMAL)),
              33u);
    ASSERT_EQ(ShellExecuteLog().size(), 1u);
    EXPECT_EQ(ShellExecuteLog()[0].file, u"https://example.invalid/support");

    // A new machine starts with empty logs.
    Reboot();
    EXPECT_TRUE(MessageBoxes::Log().empty());
    EXPECT_TRUE(ShellExecuteLog().empty());
}

TEST_F(SystemServicesTest, LocaleTimeVersionAndSystemTexts)
{
    DisplaySettings::Current().userLcid = 0x0407;
    DisplaySettings::Current().commandLine = u"\"C:\\Program\\panel.exe\" renderer_gdi";
    EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
    EXPECT_EQ(std::u16string(GetCommandLineW()), u"\"C:\\Program\\panel.exe\" renderer_gdi");

    TheMachine().RunForMs(61500);
    SYSTEMTIME first = {};
    GetLocalTime(&first);
    TheMachine().RunForMs(1000);
    SYSTEMTIME second = {};
    GetLocalTime(&second);
    // Adding 60 before the remainder covers the minute wrap: from 59 to 0 gives (0 + 60 - 59) % 60
    // = 1.
    EXPECT_EQ((second.wSecond + 60 - first.wSecond) % 60, 1);
    // Exactly 1000 virtual milliseconds passed between the readings, so the millisecond part must
    // not move.
    EXPECT_EQ(second.wMilliseconds, first.wMilliseconds);
    EXPECT_GE(first.wYear, 2023);

    OSVERSIONINFOEXW version = {};
    // The size field tells the call which of the two structures it was given, so it must be set
    // first.
    version.dwOSVersionInfoSize = sizeof version;
    EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
    OSVERSIONINFOW small = {};
    small.dwOSVersionInfoSize = sizeof small;
    EXPECT_TRUE(GetVersionExW(&small));

    LPWSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast. The caller owns the text and frees it with LocalFree, which returns null on
    // success.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                       ERROR_ACCESS_DENIED, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::u16string(text, length), u"Access is denied.\r\n");
    EXPECT_EQ(LocalFree(text), nullptr);
}

TEST_F(SystemServicesTest, DisplaySettingsAnswerTheirQueriesAndTimerPeriodsPair)
{
    // Five LONGs (20), eight BYTEs (8) and 32 two-byte characters (64) make 92. A four-byte
    // character type would break this layout.
    static_assert(sizeof(LOGFONTW) == 92);
    DisplaySettings& settings = DisplaySettings::Current();
    settings.screen = {0, 0, 1280, 800};
    // Differs from the screen at top and bottom, so an answer that mixed up the two rectangles
    // would show.
    settings.workArea = {0, 30, 1280, 770};
    settings.iconTitleFont.lfHeight = -16;
    settings.iconTitleFont.lfWeight = 700;
    settings.userLangId = 0x0407;
    settings.systemLangId = 0x040C;

    RECT work = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.top, 30);
    EXPECT_EQ(work.bottom, 770);
    HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    EXPECT_EQ(info.rcMonitor.right, 1280);
    EXPECT_EQ(info.rcWork.top, 30);
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    // The point lies to the right of the 1280 pixel screen, and this flag asks for null instead of
    // the nearest monitor.
    EXPECT_EQ(MonitorFromPoint({5000, 0}, MONITOR_DEFAULTTONULL), nullptr);

    LOGFONTW font = {};
    // A size even one byte short of the structure is refused.
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font - 1, &font, 0));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0));
    EXPECT_EQ(font.lfHeight, -16);
    EXPECT_EQ(font.lfWeight, 700);
    EXPECT_EQ(std::u16string(font.lfFaceName), u"DejaVu Sans");
    EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x040C);

    // Requests are counted: two begins need two ends, so the count goes 2, 1, 0 and a third end is
    // rejected.
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(TimerPeriodRequests(), 1);
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOCANDO));
    EXPECT_EQ(TimerPeriodRequests(), 0);
}

TEST_F(SystemServicesTest, ProgressBarPaintsItsPositionInItsColour)
{
    // Registers the progress bar class, which must exist before the window is created.
    InitCommonControls();
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 100, 16, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    // The new range is packed with the minimum in the low word and the maximum, 0x64 = 100, in the
    // high word. The reply is the previous range, here the default 0 to 100.
    EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE, 0, 0x00640000), MAKELONG(0, 100));
    SendMessageW(bar, PBM_SETSTEP, 10, 0);
    SendMessageW(bar, PBM_SETPOS, 20, 0);
    // PBM_STEPIT answers the position before the step, so 20 comes back while the bar moves on to
    // 30.
    EXPECT_EQ(SendMessageW(bar, PBM_STEPIT, 0, 0), 20);
    SendMessageW(bar, PBM_SETBARCOLOR, 0, RGB(255, 0, 0));
    // Paints at once without a message loop, which also leaves no update region for the check
    // further down.
    UpdateWindow(bar);
    const SurfaceView surface = WindowSurface(bar);
    // Position 30 of 100 on a 100 pixel wide bar fills columns 0 to 29, so 29 is the last coloured
    // pixel and 30 the first plain one. RGB keeps red in the low byte, while the surface has it
    // just below alpha.
    EXPECT_EQ(surface.pixels[29], 0xFFFF0000u);
    EXPECT_NE(surface.pixels[30], 0xFFFF0000u);
    // Row 15 is the last of the 16 rows, so the fill spans the full height.
    EXPECT_EQ(surface.pixels[15 * 100 + 29], 0xFFFF0000u);
    RECT update = {};
    EXPECT_FALSE(GetUpdateRect(bar, &update, FALSE));
    HWND hidden =
        CreateWindowExW(0, u"STATIC", u"", WS_POPUPWINDOW, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(hidden, nullptr);
}

} // namespace
} // namespace sim
