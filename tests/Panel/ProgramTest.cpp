// The whole control panel from its process entry on the simulated machine with the real kernel
// driver, the simulated Q6M and the stand-in Paramlink, in virtual time: start-up choices, the
// device's state reaching the window, unplugging and replugging, and the exit hot key.

#include "Panel/Host/Tour.h"
#include "mfc/afxwin.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/support/asio/AsioHost.h"
#include "win32/DebugOutput.h"
#include "win32/TextConvert.h"

#include <cstdint>
#include <optional>
#include <string>

namespace
{
using namespace paneltest;

// The scripts given to RunProgram drive the running program and copy what they see into variables
// of the test, which checks them once the run has returned. An ASSERT inside a script leaves only
// that script, not the test, so the checks after the run still execute.
class ProgramTest : public ProgramFixture
{
protected:
    // Reads back the window placement from the profile, under the same company, program and value
    // names that StoredSettingsOutOfTheirRangeStillLetTheProgramStart writes to. The result is
    // empty when nothing is stored.
    static std::vector<BYTE> StoredPlacement()
    {
        CWinApp profile(u"Pexlo Q6M");
        profile.SetRegistryKey(u"Orvane");
        BYTE* data = nullptr;
        UINT bytes = 0;
        std::vector<BYTE> stored;
        if (profile.GetProfileBinary(OV::LApplication::kWindowClassName, u"WP", &data, &bytes))
        {
            // GetProfileBinary hands over a buffer made with new[], so the bytes are copied out
            // before the caller's delete[].
            stored.assign(data, data + bytes);
            delete[] data;
        }
        return stored;
    }

    // Asks the running program to exit. A script that returns without this, or without closing the
    // window in another way, leaves the message loop running, which is what the checks of
    // m_LoopForcedToEnd are there to notice.
    static void EndProgram()
    {
        OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    }
};

TEST_F(ProgramTest, TheScreensResolutionPicksTheSkin)
{
    for (const auto& [dpi, skin] : {std::pair{96, 0}, std::pair{160, 1}})
    {
        SCOPED_TRACE(dpi);
        // Set before the run, because the skin is picked while the program starts: 96 dpi must
        // give skin 0 and 160 dpi skin 1.
        sim::DisplaySettings::Current().dpi = dpi;
        EXPECT_EQ(RunProgram([] {
                      if (WaitForMainWindow() != nullptr)
                      {
                          EndProgram();
                      }
                  }),
                  0);
        EXPECT_FALSE(m_LoopForcedToEnd);
        {
            // The startup record is read under its lock, and the inner block ends the guard before
            // TearDown and SetUp run.
            std::lock_guard guard(Program().lock);
            EXPECT_EQ(Program().startups, 1);
            EXPECT_EQ(Program().skin, skin);
            EXPECT_TRUE(Program().hasEngine);
        }
        // Each row needs a fresh fixture. SetUp has to follow TearDown even after the last row,
        // because GoogleTest calls TearDown once more when the test body ends.
        TearDown();
        SetUp();
    }
}

TEST_F(ProgramTest, TheGdiOptionIsStoredAndAnInertRendererStillRuns)
{
    // The first two rows are the option with either prefix and in either case, and both store 1.
    // The third only begins like the option, so it must be ignored and the 2 stored beforehand
    // must survive.
    struct Row
    {
        const char16_t* arguments;
        int stored;
    } rows[] = {{u" -renderer_gdi", 1}, {u" /RENDERER_GDI", 1}, {u" -renderer_gdix", 2}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(
            std::string(row.arguments, row.arguments + std::char_traits<char16_t>::length(row.arguments)));
        // The program's path holds spaces and so is quoted; each row's arguments bring their own
        // leading space to part them from it.
        sim::DisplaySettings::Current().commandLine =
            std::u16string(u"\"C:\\Program Files\\Orvane\\Pexlo Q6M\\Pexlo Q6M.exe\"") + row.arguments;
        // The stored kind of an earlier run: 2, a renderer that draws nothing.
        {
            OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"Pexlo Q6M"));
            OV::RCPtr<OV::LApplication> earlier =
                OV::LApplication::Create(factory, nullptr, OV::StringT<char, WCHAR>());
            ASSERT_TRUE(earlier->SetRendererType(2));
            earlier->Shutdown();
        }
        // No row expects -1, so a script that never got its window fails the comparison below.
        int renderer = -1;
        EXPECT_EQ(RunProgram([&renderer] {
                      if (WaitForMainWindow() != nullptr)
                      {
                          OnUiThread(
                              [&renderer] { renderer = OV::LFrameworkApp::GetApp()->GetRendererType(); });
                          EndProgram();
                      }
                  }),
                  0);
        EXPECT_FALSE(m_LoopForcedToEnd);
        // The option is stored before the kind is read: it holds in this run and the later ones.
        EXPECT_EQ(renderer, row.stored);
        // A second application object reads the setting from the store, which shows that the value
        // outlives the run and was not just held by the program that ended.
        OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"Pexlo Q6M"));
        OV::RCPtr<OV::LApplication> later =
            OV::LApplication::Create(factory, nullptr, OV::StringT<char, WCHAR>());
        EXPECT_EQ(later->GetRendererType(), row.stored);
        later->Shutdown();
        // Drops this reference now, before TearDown, instead of at the end of the loop body.
        later = nullptr;
        TearDown();
        SetUp();
    }
}
TEST_F(ProgramTest, TheDevicesStateReachesTheWindowWhileStreamingAndThroughUnplugAndReplugUntilAltF4)
{
    sim::ProductInstall().Apply();
    // The module is installed under the very path that host.Load names below; the two have to stay
    // the same.
    sim::ModuleLoader::Install(u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll",
                               sim::ProductInstall::BuiltModuleFile("Wavebridge"));
    sim::DriverRig rig;
    ASSERT_TRUE(rig.WaitForControlFilter());
    // An audio application streaming through the ASIO driver. It shares this process with the
    // program, and so the device library: it lets the library go only after the program ended.
    asiohost::AsioHost host;
    // Carries the window handle out of the script, so that the test can check after the run that
    // the window is gone.
    HWND seen = nullptr;
    const int exitCode = RunProgram([&rig, &seen, &host] {
        HWND window = WaitForMainWindow();
        ASSERT_NE(window, nullptr);
        seen = window;
        ASSERT_TRUE(WaitForText("labelAttachedState", "Hardware Connected", 10000));
        EXPECT_EQ(TextOf("labelVersionNumber"), "1.0.0");
        EXPECT_EQ(TextOf("labelSampleRate"), "ASIO Sample Rate");
        {
            // ASIO's order is kept: load, initialise, create buffers, start, and later stop before
            // the buffers are disposed of.
            ASSERT_EQ(host.Load("C:\\Program Files\\Orvane\\Pexlo Q6M\\Wavebridge.dll"), S_OK);
            ASSERT_TRUE(host.Init()) << host.Error();
            ASSERT_EQ(host.CreateAllBuffers(host.Describe().PreferredSize), ASE_OK);
            ASSERT_EQ(host.Start(), ASE_OK);
            EXPECT_TRUE(WaitForText("labelSampleRate", "Streaming Sample Rate"));
            // Read without a wait of its own, so the status has to have changed by the time the
            // rate's caption has. The same holds after the stop.
            EXPECT_EQ(TextOf("labelStreamingStatus"), "Streaming");
            EXPECT_EQ(host.Stop(), ASE_OK);
            EXPECT_TRUE(WaitForText("labelSampleRate", "ASIO Sample Rate"));
            EXPECT_EQ(TextOf("labelStreamingStatus"), "Not Streaming");
            EXPECT_EQ(host.DisposeBuffers(), ASE_OK);
        }
        OnUiThread([&rig] { rig.Unplug(); });
        EXPECT_TRUE(WaitForText("labelAttachedState", "Hardware Not Connected", 10000));
        OnUiThread([&rig] { rig.Replug(); });
        EXPECT_TRUE(WaitForText("labelAttachedState", "Hardware Connected", 10000));
        // The window is activated first so that the keys go to it, and Alt is still down when F4
        // is pressed, which makes the pair the system's close command. This ends the run in place
        // of EndProgram.
        sim::Input::Activate(window);
        sim::Input::KeyDown(VK_MENU);
        sim::Input::KeyDown(VK_F4);
        sim::Input::KeyUp(VK_F4);
        sim::Input::KeyUp(VK_MENU);
    });
    EXPECT_FALSE(m_LoopForcedToEnd);
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(IsWindow(seen));
    // The size of a WINDOWPLACEMENT: three 4-byte fields (12), two points of 8 (16) and a
    // rectangle of 16 make 44 bytes.
    EXPECT_EQ(StoredPlacement().size(), 44u);
    EXPECT_TRUE(sim::MessageBoxes::Log().empty());
    host.Unload();
    EXPECT_EQ(rig.Unload(), "");
}

// Settings are the user's to edit: none of these stops the program from starting with a window on
// the desktop and the default renderer.
TEST_F(ProgramTest, StoredSettingsOutOfTheirRangeStillLetTheProgramStart)
{
    // Each row sets one of the two optionals, and only that setting is written before the run.
    struct Row
    {
        const char* name;
        std::optional<RECT> placement;
        std::optional<int> renderer;
    };
    // The second rectangle is 4294967295 wide, which does not fit a 32-bit signed int, so a plain
    // right minus left would overflow. The kinds -1 and 3 must both be refused as naming no
    // renderer.
    const Row rows[] = {
        {"a placement 100 000 000 pixels square", RECT{0, 0, 100000000, 100000000}, std::nullopt},
        {"a placement across the whole coordinate range", RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         std::nullopt},
        {"renderer kind -1", std::nullopt, -1},
        {"renderer kind 3", std::nullopt, 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Emptied so that the search for the renderer message below sees this row's output alone.
        sim::DebugOutput::Clear();
        if (row.placement)
        {
            WINDOWPLACEMENT placement = {};
            placement.length = sizeof placement;
            placement.showCmd = SW_SHOWNORMAL;
            placement.rcNormalPosition = *row.placement;
            CWinApp profile(u"Pexlo Q6M");
            profile.SetRegistryKey(u"Orvane");
            ASSERT_TRUE(profile.WriteProfileBinary(OV::LApplication::kWindowClassName, u"WP",
                                                   reinterpret_cast<LPBYTE>(&placement), sizeof placement));
        }
        if (row.renderer)
        {
            OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"Pexlo Q6M"));
            OV::RCPtr<OV::LApplication> earlier =
                OV::LApplication::Create(factory, nullptr, OV::StringT<char, WCHAR>());
            ASSERT_TRUE(earlier->SetRendererType(*row.renderer));
            earlier->Shutdown();
        }
        // Stays all zero if no window appears, and the left < right check below then fails.
        RECT frame = {};
        int renderer = -1;
        EXPECT_EQ(RunProgram([&frame, &renderer] {
                      HWND window = WaitForMainWindow();
                      if (window != nullptr)
                      {
                          GetWindowRect(window, &frame);
                          OnUiThread(
                              [&renderer] { renderer = OV::LFrameworkApp::GetApp()->GetRendererType(); });
                          EndProgram();
                      }
                  }),
                  0);
        EXPECT_FALSE(m_LoopForcedToEnd);
        EXPECT_TRUE(sim::MessageBoxes::Log().empty());
        // The same in all rows: with no kind stored, as in the placement rows, and with one that
        // was refused.
        EXPECT_EQ(renderer, 1);
        const RECT& desktop = sim::DisplaySettings::Current().screen;
        EXPECT_GE(frame.left, desktop.left);
        EXPECT_GE(frame.top, desktop.top);
        EXPECT_LE(frame.right, desktop.right);
        EXPECT_LE(frame.bottom, desktop.bottom);
        EXPECT_LT(frame.left, frame.right);
        EXPECT_LT(frame.top, frame.bottom);
        // For the row with kind 3 this looks for: "RendererType" 3 names no renderer. The
        // placement rows store no kind, so they search with 0 and must find nothing.
        const bool told =
            sim::DebugOutput::Text().find("\"RendererType\" " + std::to_string(row.renderer.value_or(0)) +
                                          " names no renderer") != std::string::npos;
        EXPECT_EQ(told, row.renderer.has_value()) << sim::DebugOutput::Text();
        TearDown();
        SetUp();
    }
}

// Started before the device is plugged in, the program is connected to the unit the installation
// knows: within a few seconds of the unit's arrival it shows the device attached, the rate the
// device runs at and the driver's buffer size.
TEST_F(ProgramTest, ADevicePluggedInAfterTheStartIsShownWithItsValues)
{
    sim::ProductInstall().Apply();
    // The false starts the rig with the device unplugged; rig.Plug() in the script brings it in.
    sim::DriverRig rig(sim::Q6MSettings{}, false);
    // Looks every 20 ms of virtual time, the last time when ms is reached: 3000 gives up to 151
    // looks. On a timeout it records what the control shows instead, so a caller may go on after a
    // false.
    const auto shows = [](const std::u16string& control, const std::string& text, int ms) {
        for (int waited = 0; waited <= ms; waited += 20)
        {
            if (pexlo::WatchedText(control) == sim::Utf8ToUtf16(text))
            {
                return true;
            }
            Sleep(20);
        }
        ADD_FAILURE() << sim::Utf16ToUtf8(control) << " shows \"" << sim::Utf16ToUtf8(pexlo::WatchedText(control))
                      << "\", not \"" << text << "\"";
        return false;
    };
    const int exitCode = RunProgramOf<pexlo::TourApplication>([&rig, &shows] {
        ASSERT_NE(WaitForMainWindow(), nullptr);
        ASSERT_TRUE(shows(u"labelAttachedState", "Hardware Not Connected", 2000));
        // The model's own default until the device reports the driver's size.
        EXPECT_NE(pexlo::WatchedText(u"labelValue"), sim::Utf8ToUtf16(std::to_string(DefaultBufferSize)));
        ASSERT_TRUE(pexlo::OnUiThread([&rig] { rig.Plug(); }));
        const DWORD plugged = GetTickCount();
        EXPECT_TRUE(shows(u"labelAttachedState", "Hardware Connected", 3000));
        // The expected rate is asked of the simulated device itself, so the test holds whatever
        // rate it starts at.
        EXPECT_TRUE(shows(u"comboBoxSampleRate", std::to_string(rig.Q6M().Rate()), 3000));
        EXPECT_TRUE(shows(u"labelValue", std::to_string(DefaultBufferSize), 3000));
        // Bounds the three waits together, as each may take 3000 ms by itself: 2000 ms for the
        // state and 1500 for the rate would pass singly but fail here at 3500.
        EXPECT_LE(GetTickCount() - plugged, 3000u);
        EndProgram();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(m_LoopForcedToEnd);
    EXPECT_TRUE(sim::MessageBoxes::Log().empty());
    EXPECT_EQ(rig.Unload(), "");
}

TEST_F(ProgramTest, ASecondInstanceRaisesTheFirstAndEnds)
{
    const std::u16string className = OV::LApplication::kWindowClassName;
    // The test plays the first instance: it holds the mutex named after the window class plus
    // "Prevent", and shows a minimised window of that class. The handle stays open until the run
    // is over, since the mutex goes with its last handle.
    HANDLE first = CreateMutexW(nullptr, TRUE, (className + u"Prevent").c_str());
    WNDCLASSW windowClass = {};
    windowClass.lpszClassName = className.c_str();
    windowClass.lpfnWndProc = DefWindowProcW;
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    HWND panel = CreateWindowExW(0, className.c_str(), u"Panel", WS_CAPTION | WS_SYSMENU, 0, 0, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    ShowWindow(panel, SW_MINIMIZE);
    // Runs without a script, so nothing asks the program to exit: it has to return by itself,
    // before any startup is counted.
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(Program().startups, 0);
    EXPECT_FALSE(IsIconic(panel));
    DestroyWindow(panel);
    CloseHandle(first);
}
} // namespace
