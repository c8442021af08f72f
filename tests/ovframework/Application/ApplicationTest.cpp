/*
 * Runs the whole application through its life on the simulated desktop: startup from a control
 * factory, the main window and further ones, skins, hot keys, the message loop, exit and shutdown.
 * The usual order is MakeApp, stored settings if any, RunApplicationStartup, CreateMainWindow,
 * then the loop or single OnIdle calls, and Shutdown last. An exit travels as a posted
 * NID_APP_EXIT_REQ notification, which takes effect when an idle pass delivers it, not when it is
 * posted. Where the real loop runs, a script on another simulated thread supplies the input and
 * the test continues once the loop has ended. Several tests finish by checking that no timer
 * period request is left open.
 */
#include "ovframework/Application/ApplicationBase.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/ovframework/Application/RecordingControl.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/notification/RecordingClient.h"
#include "tests/support/ui/AppFixture.h"
#include "win32/Win32Process.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string_view>

namespace windowtest
{
namespace
{
using namespace OV;

// Adds a ready factory and direct access to the stored skin index. The index goes through the
// current App's settings manager, so MakeApp has to come before either index helper.
class ApplicationTest : public uitest::AppFixture
{
protected:
    // The fixture skins (two) and string tables of the test program's resources.
    static RCPtr<LControlFactory> LoadedFactory()
    {
        // No control types are registered here; a test that builds controls from the skin by name
        // adds the types itself.
        RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"SkinTest"));
        EXPECT_EQ(factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409), 0);
        return factory;
    }

    // Startup reads the index, so a value meant for it has to be written between MakeApp and
    // RunApplicationStartup.
    void SetStoredSkinIndex(std::int32_t index)
    {
        IIniFileManager::Handle file = App().GetSettingsFile(1);
        ASSERT_NE(file, nullptr);
        App().GetSettingsManager()->SetInt(file, Text(u"CurrentSkinIndex"), index);
    }
    std::int32_t StoredSkinIndex()
    {
        // The fallback of -100 differs from every index the tests store, -3 included, so a missing
        // entry cannot pass for a stored one.
        std::int32_t index = -100;
        App().GetSettingsManager()->GetInt(App().GetSettingsFile(1), Text(u"CurrentSkinIndex"), -100, index);
        return index;
    }
};

// With two skins the valid indices are 0 and 1, so 5 becomes 1 and -3 becomes 0. The corrected
// value is also written back to the settings.
TEST_F(ApplicationTest, StartupAppliesTheStoredSkinIndexClampedToTheSkins)
{
    struct Case
    {
        const char* name;
        std::int32_t stored;
        LONG applied;
    } const kCases[] = {
        {"within the skins", 1, 1},
        {"past the last skin", 5, 1},
        {"negative", -3, 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        MakeApp(LoadedFactory());
        SetStoredSkinIndex(c.stored);
        ASSERT_EQ(App().RunApplicationStartup(), 0);
        EXPECT_EQ(App().GetControlFactory()->GetCurrentSkinIndex(), c.applied);
        EXPECT_EQ(StoredSkinIndex(), c.applied);
        ASSERT_TRUE(App().GetDefaultFont());
        // The skins differ in their default font, size 10 in the first and 14 in the second, which
        // shows that the skin was really applied and not just its index recorded.
        EXPECT_FLOAT_EQ(App().GetDefaultFont()->GetSize(), c.applied == 0 ? 10.0f : 14.0f);
        App().Shutdown();
    }
    // Startup takes one timer period request and Shutdown returns it, so three rounds must leave
    // none.
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
}

TEST_F(ApplicationTest, AltF4RequestsTheExitUnlessTheApplicationBindsItFirst)
{
    const KeyCode altF4 = ParseKeyCode(Text(u"Alt+VKEY_F4"));
    // Skins without string tables: this application brings no hot key table, so the framework's
    // own binding for Alt+F4 applies.
    RCPtr<LControlFactory> skinsOnly = LControlFactory::Create(Text(u"SkinTest"));
    ASSERT_EQ(skinsOnly->LoadSkins(Text(u"::APP_SKINS")), 0);
    MakeApp(skinsOnly);
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    EXPECT_TRUE(App().GetGlobalHotKeyManager()->GetHotKeys().FindCommand(altF4) == u"NID_APP_EXIT_REQ");
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    // Handling the key only posts the notification. The exit flag stays clear until the idle pass
    // below delivers it.
    EXPECT_EQ(App().GetGlobalHotKeyManager()->HandleKey(altF4), 0);
    EXPECT_FALSE(App().IsExitRequested());
    App().OnIdle(true);
    EXPECT_TRUE(App().IsExitRequested());
    // The main window closes when its WM_CLOSE is handled.
    sim::PumpUntilIdle();
    EXPECT_EQ(App().GetRootWindowCount(), 0);
    App().Shutdown();

    // The application's own table took the key for its command.
    MakeApp(LoadedFactory());
    // Same key, but with the string tables loaded: startup must leave a key alone that the
    // application has already bound.
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    EXPECT_TRUE(App().GetGlobalHotKeyManager()->GetHotKeys().FindCommand(altF4) == u"CMD_EXIT");
    App().Shutdown();
}

// The control tree survives a skin change: the window keeps the same top control object, while
// font, stored index and painted area follow the new skin.
TEST_F(ApplicationTest, SkinChangeRebuildsTheSameTopControlAndStoresTheIndex)
{
    MakeApp(LoadedFactory());
    SetStoredSkinIndex(0);
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    RCPtr<LRootWindow> root = App().GetRootWindow(0);
    Log log;
    RCPtr<RecordingControl> top = MakeControl(nullptr, "mainControl", log, {0, 0, 100, 100});
    root->SetMainControl(top);
    RectRegion dirty;
    // Taken and thrown away, so that the region read after SetSkin holds what the skin change
    // itself made dirty.
    root->TakeDirtyRegion(dirty);

    EXPECT_EQ(App().SetSkin(1), 0);
    EXPECT_TRUE(root->GetMainControl() == top);
    EXPECT_EQ(App().GetControlFactory()->GetCurrentSkinIndex(), 1);
    EXPECT_EQ(StoredSkinIndex(), 1);
    EXPECT_FLOAT_EQ(App().GetDefaultFont()->GetSize(), 14.0f);
    root->TakeDirtyRegion(dirty);
    RectRegion::Rect bounds{};
    ASSERT_TRUE(dirty.GetBounds(bounds));
    const PointT<LONG> client = root->GetClientSize();
    // The whole client area needs repainting, not just the 100 by 100 control.
    EXPECT_EQ(bounds, (RectRegion::Rect{0, 0, client.x, client.y}));
    App().Shutdown();
}

// CreateControl works before startup and without a window: the control comes with its children but
// belongs to no root window.
TEST_F(ApplicationTest, ControlsMadeByNameOutsideAnyWindow)
{
    RCPtr<LControlFactory> factory = LoadedFactory();
    // Both type names map to the plain base control, which is enough here because the test looks
    // at names and structure, not behaviour.
    factory->RegisterControlType(Text(u"Test.Panel"), &CreateControlOfClass<LControl>);
    factory->RegisterControlType(Text(u"Test.Label"), &CreateControlOfClass<LControl>);
    MakeApp(factory);
    RCPtr<LControl> control = App().CreateControl(Text(u"mainControl"));
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->GetName() == u"mainControl");
    EXPECT_TRUE(control->GetRootWindow() == nullptr);
    EXPECT_TRUE(control->FindChild(Text(u"body")));
    // An unknown name gives a null control and no exception, and so does an application without a
    // factory, below.
    EXPECT_FALSE(App().CreateControl(Text(u"noSuchControl")));
    MakeApp(nullptr);
    EXPECT_FALSE(App().CreateControl(Text(u"mainControl")));
}

// Pins the table entry by entry, spelling and case included, and checks that startup registered a
// creator under each name.
TEST_F(ApplicationTest, FrameworkControlTypesRegisterInTheirTablesOrder)
{
    const char16_t* const expected[] = {
        u"Framework.Button",
        u"Framework.OverlayButton",
        u"Framework.ListBox",
        u"Framework.listboxNoScroll",
        u"Framework.ListBoxItem",
        u"Framework.CheckedListBox",
        u"Framework.CheckedListBoxItem",
        u"Framework.ListBoxWithIcons",
        u"Framework.listbox2ColumnSortable",
        u"Framework.ScrollBar",
        u"Framework.ScrollChannel",
        u"Framework.ComboBox",
        u"Framework.ComboTextBox",
        u"Framework.CheckedComboBox",
        u"Framework.ComboBoxWithIcons",
        u"Framework.ComboSlider",
        u"Framework.ComboSlider.DropDownPanel",
        u"Framework.Slider",
        u"Framework.Knob",
        u"Framework.TabControl",
        u"Framework.Label",
        u"Framework.TextBox",
        u"Framework.NumericUpDown",
        u"Framework.Panel",
        u"Framework.ToolTip",
        u"Framework.PopupMenu",
        u"Framework.MenuItem",
        u"Framework.ComboMenu",
        u"Framework.MainMenu",
        u"Framework.FileDropper",
        u"Framework.StatusBar",
        u"Framework.SplitterH",
        u"Framework.SplitterV",
        u"Framework.LevelMeter",
        u"Framework.ProgressBar",
        u"Framework.TreeView",
        u"Framework.TreeViewItem",
        u"Framework.Dropper",
        u"Framework.CenteredSlider",
        u"Framework.CenteredSliderBounds",
    };
    // Kept in a local because the creators are looked up in it after startup has filled it.
    RCPtr<LControlFactory> factory = LoadedFactory();
    MakeApp(factory);
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    int index = 0;
    for (const char16_t* name : expected)
    {
        SCOPED_TRACE(index);
        // The index advances here, after the trace above has taken its value, so a failure names
        // the right entry.
        const WCHAR* registered = LFrameworkApp::GetFrameworkControlType(index++);
        ASSERT_NE(registered, nullptr);
        EXPECT_EQ(std::u16string_view(registered), std::u16string_view(name));
        ControlCreateFunction creator = nullptr;
        EXPECT_EQ(factory->GetControlCreateFunction(Text(name), creator), 0);
        EXPECT_NE(creator, nullptr);
    }
    // The index now stands one past the last expected name, so a null here means the table has no
    // further entries. A negative index is answered with null as well.
    EXPECT_EQ(LFrameworkApp::GetFrameworkControlType(index), nullptr);
    EXPECT_EQ(LFrameworkApp::GetFrameworkControlType(-1), nullptr);
}

// A factory without skins and no factory at all both make startup fail. Shutdown still follows
// each failure, and no timer period request may remain.
TEST_F(ApplicationTest, StartupFailsWithoutSkinsOrFactory)
{
    MakeApp(LControlFactory::Create(Text(u"SkinTest")));
    EXPECT_EQ(App().RunApplicationStartup(), E_FAIL);
    App().Shutdown();
    MakeApp(nullptr);
    EXPECT_EQ(App().RunApplicationStartup(), E_FAIL);
    App().Shutdown();
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
}

// Posts from a machine thread while the loop waits, then asks for the exit.
TEST_F(ApplicationTest, WorkerNotificationIsDeliveredWithinOneTimerPeriod)
{
    MakeApp(LoadedFactory());
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    // The loop's idle timing depends on this request; it is held from startup to Shutdown.
    EXPECT_EQ(sim::TimerPeriodRequests(), 1);
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    std::vector<notifytest::Delivery> deliveries;
    RCPtr<notifytest::RecordingClient> listener(new notifytest::RecordingClient("listener", &deliveries));
    listener->Register(GetApplicationNotificationCenter(), u"NID_TEST_PING");
    DWORD posted = 0;
    DWORD delivered = 0;
    // Runs on delivery and notes the time, then posts the exit, so the loop ends only after the
    // ping has arrived.
    listener->action = [&delivered](const ConstRCPtr<LNotification>&) {
        delivered = timeGetTime();
        GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    };
    // The first function runs on the script's thread, the second runs the loop here until the
    // exit. The half second of sleep gives the idle counts below something to measure.
    WithScript(
        [&posted] {
            Sleep(500);
            posted = timeGetTime();
            GetApplicationNotificationCenter()->PostNotification(u"NID_TEST_PING", nullptr);
        },
        [this] { App().StartAndRun(); });
    ASSERT_EQ(deliveries.size(), 1u);
    // One period at about 30 a second is 1000 / 30, roughly 33 ms. The subtraction is unsigned, so
    // a delivery time before the posting would wrap to a huge number and fail too.
    EXPECT_LE(delivered - posted, 33u);
    EXPECT_LE(WinApp().highestIdleCount, 2);
    // About 30 idle periods a second while nothing happens, three passes at most in each.
    EXPECT_GE(WinApp().bridgedIdles, 15);
    // Half a second holds about 15 periods. The lower bound asks for one pass in each; the upper
    // one allows three passes in up to 17 periods, 51 in all.
    EXPECT_LE(WinApp().bridgedIdles, 3 * 17);
    // The listener writes to locals of this test, so it is taken off the notification center
    // before they go.
    listener->UnregisterAll();
    App().Shutdown();
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
}

TEST_F(ApplicationTest, ExitRequestEndsTheFurtherWindowsAndClosesTheMainOneSavingItsPlacement)
{
    // Has to be set before the main window closes, since the placement is written under this key.
    WinApp().SetRegistryKey(u"Test Works");
    MakeApp(LoadedFactory());
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    // The handles are collected now because the App no longer lists the windows once the exit is
    // done.
    HWND windows[3] = {App().WindowAt(0)->GetWindowHandle(),
                       App().OpenWindow({600, 100, 800, 300})->GetWindowHandle(),
                       App().OpenWindow({600, 400, 800, 600})->GetWindowHandle()};
    ASSERT_EQ(App().GetRootWindowCount(), 3);
    WithScript(
        [] {
            Sleep(100);
            GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
        },
        [this] { App().StartAndRun(); });
    EXPECT_TRUE(App().IsExitRequested());
    EXPECT_EQ(App().GetRootWindowCount(), 0);
    for (HWND window : windows)
    {
        EXPECT_FALSE(IsWindow(window));
    }
    BYTE* data = nullptr;
    UINT bytes = 0;
    // GetProfileBinary allocates the buffer and leaves it to the caller, hence the delete[] below.
    ASSERT_TRUE(WinApp().GetProfileBinary(uitest::TestApplication::kWindowClassName, u"WP", &data, &bytes));
    // The size of a WINDOWPLACEMENT: three 4-byte fields, two points of 8 bytes and a rectangle of
    // 16, which makes 44.
    EXPECT_EQ(bytes, 44u);
    WINDOWPLACEMENT placement = {};
    std::memcpy(&placement, data, sizeof placement);
    delete[] data;
    EXPECT_EQ(placement.length, 44u);
    // The saved placement must be the main window's; the further windows were opened with their
    // left edge at 600.
    EXPECT_EQ(placement.rcNormalPosition.left, App().mainWindowRect.left);
    App().Shutdown();
    EXPECT_EQ(sim::TimerPeriodRequests(), 0);
}

// The idle pass is made by hand instead of running the loop, which a refused exit would never end.
// The request is dropped and the window stays open.
TEST_F(ApplicationTest, ExitRequestIsIgnoredWhenTheApplicationCannotExit)
{
    MakeApp(LoadedFactory());
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    App().canExit = false;
    GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    App().OnIdle(true);
    EXPECT_FALSE(App().IsExitRequested());
    EXPECT_EQ(App().GetRootWindowCount(), 1);
    App().Shutdown();
}

// Fails on a key press, to send an exception out of a control's handler and through the message
// loop.
class ThrowingControl : public RecordingControl
{
public:
    using RecordingControl::RecordingControl;
    void OnKey(const ConstRCPtr<LKeyParam>&) override { throw std::runtime_error("key handler failed"); }
};

// An exception that escapes the loop does not reach the test: StartAndRun reports it in one error
// box owned by the main window and then requests the exit.
TEST_F(ApplicationTest, ErrorLeavingTheLoopShowsTheStartupErrorAndRequestsTheExit)
{
    RCPtr<LControlFactory> factory = LoadedFactory();
    MakeApp(factory, factory->GetFrameworkStringTable());
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    Log log;
    RCPtr<ThrowingControl> top(new ThrowingControl(nullptr, "top", log, {0, 0, 100, 100}));
    RCPtr<LRootWindow> root = App().GetRootWindow(0);
    root->SetMainControl(top);
    // Keys go to the focused control, so without this the handler would not run and nothing would
    // be thrown.
    root->SetFocusControl(top);
    HWND main = App().WindowAt(0)->GetWindowHandle();
    sim::MessageBoxes::Script({IDOK});
    WithScript(
        [main] {
            Sleep(50);
            // The window has to be active before the key goes down, as keyboard input goes to the
            // active window.
            sim::Input::Activate(main);
            sim::Input::KeyDown('Q');
        },
        [this] { App().StartAndRun(); });
    ASSERT_EQ(sim::MessageBoxes::Log().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes::Log()[0].caption, u"Error");
    EXPECT_EQ(sim::MessageBoxes::Log()[0].owner, main);
    EXPECT_EQ(sim::MessageBoxes::Log()[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(App().IsExitRequested());
    // Released only now because the loop ended while the key was down.
    sim::Input::KeyUp('Q');
    App().Shutdown();
}

// Follows the pointer while the window is inactive, active with a button held, and inactive again.
// Screen coordinates are expected in each of these states.
TEST_F(ApplicationTest, PointerQueriesAnswerInScreenCoordinates)
{
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    HWND main = App().WindowAt(0)->GetWindowHandle();
    sim::Input::MoveTo({150, 160});
    sim::PumpUntilIdle();
    EXPECT_EQ(App().GetCursorPosition(), (PointT<LONG>{150, 160}));
    sim::Input::Activate(main);
    sim::Input::MoveTo({170, 180});
    sim::Input::Press(VK_RBUTTON);
    sim::PumpUntilIdle();
    EXPECT_EQ(App().GetActiveRootWindow(), App().GetRootWindow(0));
    EXPECT_EQ(App().GetCursorPosition(), (PointT<LONG>{170, 180}));
    // The right button on its own gives 4; the state returns to 0 after the release.
    EXPECT_EQ(App().GetMouseButtonState(), 4u);
    sim::Input::Release(VK_RBUTTON);
    sim::Input::Deactivate();
    sim::PumpUntilIdle();
    EXPECT_TRUE(App().GetActiveRootWindow() == nullptr);
    EXPECT_EQ(App().GetMouseButtonState(), 0u);
    // Losing activation clears the active root window but not the pointer position, which stays
    // where the last move put it.
    EXPECT_EQ(App().GetCursorPosition(), (PointT<LONG>{170, 180}));
}

TEST_F(ApplicationTest, StatusTextHasNoStatusBarAndTheWaitCursorIsRestored)
{
    // Without a status bar both status calls report failure, and the wait cursor below must still
    // work although its text has nowhere to go.
    EXPECT_EQ(App().SetStatusText(Text(u"Busy"), true), E_FAIL);
    EXPECT_EQ(App().RefreshStatusText(false), E_FAIL);
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    RCPtr<LRootWindow> root = App().GetRootWindow(0);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    root->SetCursor(arrow);
    {
        CAutoWaitCursor busy(Text(u"Loading Skin..."));
        // SetCursor's result is read as the cursor set before the call. Passing the wait cursor
        // again therefore checks that it was set without changing it.
        EXPECT_EQ(root->SetCursor(LoadCursorW(nullptr, IDC_WAIT)), LoadCursorW(nullptr, IDC_WAIT));
    }
    // Leaving the block destroyed the guard, so the cursor found here must be the arrow from
    // before it.
    EXPECT_EQ(root->SetCursor(arrow), arrow);
}

// The same call is made twice with only the activation changed: first the second window is active
// and owns the box, then no window is and the main one takes over.
TEST_F(ApplicationTest, MessageBoxesAreOwnedByTheActiveWindowElseTheMainOne)
{
    ASSERT_EQ(App().CreateMainWindow(2), 0);
    HWND main = App().WindowAt(0)->GetWindowHandle();
    HWND second = App().OpenWindow({600, 100, 800, 300})->GetWindowHandle();
    // One answer for each of the two boxes.
    sim::MessageBoxes::Script({IDOK, IDOK});
    sim::Input::Activate(second);
    App().ShowMessageBox(Text(u"a"), Text(u"b"), MB_OK);
    sim::Input::Deactivate();
    App().ShowMessageBox(Text(u"a"), Text(u"b"), MB_OK);
    ASSERT_EQ(sim::MessageBoxes::Log().size(), 2u);
    EXPECT_EQ(sim::MessageBoxes::Log()[0].owner, second);
    EXPECT_EQ(sim::MessageBoxes::Log()[1].owner, main);
}
} // namespace
} // namespace windowtest
