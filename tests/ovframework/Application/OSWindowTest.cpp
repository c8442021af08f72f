/*
 * Drives a real window procedure with simulated input and checks what reaches the controls, the
 * application and the renderer. Input is queued, then pumped until idle, and the recording
 * controls write what they hear into one shared log that the tests compare. Messages sent with
 * SendMessageW are answered directly and need no pumping. Some effects, such as closing a window
 * or delivering posted notifications, happen only at the application's idle step, which tests
 * trigger with OnIdle or through the modal loop.
 */
#include "ovframework/Application/OSWindow.h"

#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "ovframework/notification/NotificationID.h"
#include "tests/ovframework/Application/RecordingControl.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/notification/RecordingClient.h"
#include "tests/support/ui/AppFixture.h"

#include <functional>
#include <gtest/gtest.h>

namespace windowtest
{
namespace
{
using namespace OV;

// The main window (client area 400 x 300 at screen (100, 100) and below) with a top control
// filling it and a control "a" at (10, 10, 50, 50), drawing through a recording renderer.
class OSWindowTest : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        App().RunApplicationStartup();
        m_Window = App().CreateMainWindowWith(m_Renderer);
        ASSERT_NE(m_Window, nullptr);
        m_Handle = m_Window->GetWindowHandle();
        m_Root = m_Window->GetRootWindow();
        m_Top = MakeControl(nullptr, "top", m_Log, {0, 0, 400, 300});
        m_A = MakeControl(m_Top, "a", m_Log, {10, 10, 50, 50});
        m_Root.GetMutable()->SetMainControl(m_Top);
        // Activation and the first messages write their own entries, so they are pumped through
        // and the log is emptied. Each test then starts with its own events only.
        sim::Input::Activate(m_Handle);
        sim::PumpUntilIdle();
        m_Log.clear();
    }
    void TearDown() override
    {
        // The references to the controls and the root are given up, children first, before the
        // base fixture takes the application down.
        m_A = nullptr;
        m_Top = nullptr;
        m_Root = nullptr;
        uitest::AppFixture::TearDown();
    }

    // The screen point of a client point of the main window.
    POINT Screen(LONG x, LONG y)
    {
        POINT point = {x, y};
        ClientToScreen(m_Handle, &point);
        return point;
    }

    Log m_Log;
    RCPtr<LRecordingRenderer> m_Renderer = new LRecordingRenderer();
    OSWindow* m_Window = nullptr;
    HWND m_Handle = nullptr;
    // Held as a reference to const, which is why the tests go through GetMutable() whenever they
    // change the root window.
    ConstRCPtr<LRootWindow> m_Root;
    RCPtr<RecordingControl> m_Top;
    RCPtr<RecordingControl> m_A;
};

// A notch is 120. Deltas add up until a notch is reached, and one message gives at most one event
// however many notches it holds: 360 gives one event and leaves 0, while 180 gives one and leaves
// 60. In the last row the sum runs 100, 0, -100 and never reaches a notch, so there is no event
// and -100 remains.
TEST_F(OSWindowTest, WheelDeltasAccumulateAndGiveOneEventPerMessage)
{
    struct Case
    {
        const char* name;
        std::vector<int> deltas;
        std::vector<std::string> events;
        LONG remainder;
    } const kCases[] = {
        {"three small steps", {40, 40, 40}, {"a wheel 1 (20,20)"}, 0},
        {"three notches in one message", {360}, {"a wheel 1 (20,20)"}, 0},
        {"one notch towards the user", {-120}, {"a wheel 0 (20,20)"}, 0},
        {"a notch and a half", {180}, {"a wheel 1 (20,20)"}, 60},
        {"back and forth", {100, -100, -100}, {}, -100},
    };
    sim::Input::MoveTo(Screen(20, 20));
    sim::PumpUntilIdle();
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        m_Log.clear();
        // Start each row from a clean remainder.
        const LONG left = m_Window->GetWheelRemainder(0);
        if (left != 0)
        {
            // Turning back by exactly the remainder brings it to 0. After the row that leaves 60,
            // this sends -60, which is too little for an event of its own.
            sim::Input::Wheel(-left);
            sim::PumpUntilIdle();
            m_Log.clear();
        }
        for (int delta : c.deltas)
        {
            sim::Input::Wheel(delta);
        }
        sim::PumpUntilIdle();
        // Only wheel entries are compared, so other entries in the log do not disturb the result.
        std::vector<std::string> wheels;
        for (const std::string& entry : m_Log)
        {
            if (entry.find("wheel") != std::string::npos)
            {
                wheels.push_back(entry);
            }
        }
        EXPECT_EQ(wheels, c.events);
        EXPECT_EQ(m_Window->GetWheelRemainder(0), c.remainder);
    }
}

TEST_F(OSWindowTest, HorizontalWheelAnswersZeroWithoutDefaultProcessing)
{
    sim::Input::MoveTo(Screen(20, 20));
    sim::PumpUntilIdle();
    m_Log.clear();
    POINT screen = Screen(20, 20);
    // The message carries a screen point, while the log shows the client point (20,20), so the
    // conversion is covered as well.
    EXPECT_EQ(SendMessageW(m_Handle, WM_MOUSEHWHEEL, MAKEWPARAM(0, -240), MAKELPARAM(screen.x, screen.y)), 0);
    EXPECT_EQ(m_Log, Log{"a hwheel 2 (20,20)"});
}

TEST_F(OSWindowTest, KeysCarryRepeatFlagsAndModifiers)
{
    // Keys go to the focused control, so without this nothing would be logged for "a".
    m_Root.GetMutable()->SetFocusControl(m_A);
    sim::Input::KeyDown('A');
    sim::Input::KeyDown('A');
    sim::Input::KeyUp('A');
    sim::Input::KeyDown(VK_CONTROL);
    sim::Input::KeyDown(VK_HOME);
    sim::Input::KeyUp(VK_HOME);
    sim::Input::KeyUp(VK_CONTROL);
    sim::PumpUntilIdle();
    // The last field is 1 where the key was already down before the message, which holds for
    // auto-repeats and for releases. The field before it holds the modifiers: Ctrl counts in its
    // own press, but no longer in its own release. Plain A gives a second entry for its character
    // on each press, while Ctrl+Home gives none.
    EXPECT_EQ(m_Log, (Log{
                         "a key 20410000 0 0", // first down
                         "a key 00000061 0 0", // its character
                         "a key 20410000 0 1", // auto-repeat
                         "a key 00000061 0 0",
                         "a key 00410000 0 1", // up
                         "a key 21110000 4 0", // Ctrl (left) down
                         "a key 21240000 4 0", // Ctrl+Home
                         "a key 01240000 4 1", // its up
                         "a key 00110000 0 1", // Ctrl up
                     }));
}

TEST_F(OSWindowTest, CharactersSkippedWhileAWindowsKeyIsDown)
{
    m_Root.GetMutable()->SetFocusControl(m_A);
    sim::Input::Character(u'x');
    sim::Input::KeyDown(VK_LWIN);
    sim::PumpUntilIdle();
    // The entries of the first character and of the Windows key are dropped, so the empty log
    // below speaks for the second character alone.
    m_Log.clear();
    sim::Input::Character(u'y');
    sim::PumpUntilIdle();
    EXPECT_EQ(m_Log, Log{});
    // Releasing the Windows key lets characters through again.
    sim::Input::KeyUp(VK_LWIN);
    sim::Input::KeyDown(VK_SHIFT);
    sim::Input::Character(u'Z');
    sim::PumpUntilIdle();
    // Only the last entry is compared, because the key presses before it may add entries of their
    // own.
    EXPECT_EQ(m_Log.back(), "a key 0200005a 0 0");
    sim::Input::KeyUp(VK_SHIFT);
}

TEST_F(OSWindowTest, PressCapturesTheMouseAndAReleaseOutsideEndsIt)
{
    // Another window beside the main one.
    RECT frame = {};
    GetWindowRect(m_Handle, &frame);
    sim::Input::MoveTo(Screen(20, 20));
    sim::Input::Press(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_TRUE(m_Window->HoldsCapture());
    EXPECT_EQ(m_Window->GetPressCount(), 1);
    // The window's mouse capture and the root window's capture control are separate. With "a" set
    // here, the release outside still has a control to go to.
    m_Root.GetMutable()->SetCaptureControl(m_A);
    // 50 pixels beyond the right edge of the frame, so the release happens outside the window.
    sim::Input::MoveTo({frame.right + 50, frame.top + 20});
    sim::Input::Release(VK_LBUTTON);
    sim::PumpUntilIdle();
    EXPECT_FALSE(m_Window->HoldsCapture());
    EXPECT_EQ(m_Window->GetPressCount(), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    // The release still reaches the control holding the capture, which then hears that the
    // window gave the mouse up.
    ASSERT_GE(m_Log.size(), 2u);
    // The first six characters are the control, the event and the button; the position after them
    // is left out of the comparison.
    EXPECT_EQ(m_Log[m_Log.size() - 2].substr(0, 6), "a up 1");
    EXPECT_EQ(m_Log.back(), "a end capture");
    // Gives up the control's capture, so the second half tests the window's capture alone.
    m_Root.GetMutable()->ReleaseCaptureControl();

    // Inside, the release keeps the capture; leaving with no button down drops it.
    sim::Input::MoveTo(Screen(20, 20));
    sim::Input::Press(VK_LBUTTON);
    sim::Input::Release(VK_LBUTTON);
    sim::PumpUntilIdle();
    // Releasing the button inside does not end the capture. It lasts until the mouse moves out
    // with no button down.
    EXPECT_TRUE(m_Window->HoldsCapture());
    sim::Input::MoveTo({frame.right + 50, frame.top + 20});
    sim::PumpUntilIdle();
    EXPECT_FALSE(m_Window->HoldsCapture());
    EXPECT_EQ(m_Log.back(), "a leave");
}

TEST_F(OSWindowTest, CloseBoxOfTheMainWindowRequestsTheExit)
{
    std::vector<notifytest::Delivery> deliveries;
    RCPtr<notifytest::RecordingClient> listener(new notifytest::RecordingClient("listener", &deliveries));
    listener->Register(GetApplicationNotificationCenter(), u"NID_APP_EXIT_REQ");
    // The application refuses to end, so the window must survive and only the request itself is
    // seen.
    App().canExit = false;
    sim::Input::ClickCloseBox(m_Handle);
    sim::PumpUntilIdle();
    // The request is checked after an idle step, when posted notifications have been delivered.
    App().OnIdle(true);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(IsWindow(m_Handle));
    listener->UnregisterAll();
}

TEST_F(OSWindowTest, CloseBoxOfAnotherWindowClosesOnlyIt)
{
    std::vector<notifytest::Delivery> deliveries;
    RCPtr<notifytest::RecordingClient> listener(new notifytest::RecordingClient("listener", &deliveries));
    listener->Register(GetApplicationNotificationCenter(), u"NID_APP_EXIT_REQ");
    OSWindow* second = App().OpenWindow({600, 100, 800, 300});
    ASSERT_NE(second, nullptr);
    HWND handle = second->GetWindowHandle();
    ASSERT_EQ(App().GetRootWindowCount(), 2);
    sim::Input::ClickCloseBox(handle);
    sim::PumpUntilIdle();
    // The click only marks the root window as ending. The window itself is destroyed at the idle
    // step below, which is why the handle is tested after it.
    EXPECT_TRUE(App().GetRootWindow(1)->IsEndPending());
    App().OnIdle(true);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(App().GetRootWindowCount(), 1);
    // The main window's close box asks for the exit, but that of another window must not.
    EXPECT_TRUE(deliveries.empty());
    listener->UnregisterAll();
}

TEST_F(OSWindowTest, ApplicationClassRegisteredOnceOtherNamesGetAGeneratedClass)
{
    // Looking the window up by class name shows that the main window was created with the
    // application's own class.
    EXPECT_EQ(FindWindowW(uitest::TestApplication::kWindowClassName, nullptr), m_Handle);
    WNDCLASSW windowClass = {};
    ASSERT_TRUE(
        GetClassInfoW(GetModuleHandleW(nullptr), uitest::TestApplication::kWindowClassName, &windowClass));
    EXPECT_EQ(windowClass.style, static_cast<UINT>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC));
    // Masked to the two clipping bits, so the other style bits play no part.
    EXPECT_EQ(GetWindowLongPtrW(m_Handle, GWL_STYLE) & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
              WS_CLIPSIBLINGS | WS_CLIPCHILDREN);

    OSWindow* second = App().OpenWindow({600, 100, 800, 300});
    ASSERT_NE(second, nullptr);
    // A second window is open by now, yet neither a window nor a class is found under this name.
    EXPECT_EQ(FindWindowW(u"OVFrameworkWindow", nullptr), nullptr);
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), u"OVFrameworkWindow", &windowClass));
    // A main window made again finds its class registered.
    EXPECT_NE(App().CreateMainWindowWith(m_Renderer), nullptr);
}

TEST_F(OSWindowTest, ForwardedCommandLineNeedsItsNulAndValidText)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        ULONG_PTR kind;
        bool taken;
    } const kCases[] = {
        {"terminated text", std::string("prog.exe -x\0", 12), 1125, true},
        {"no NUL inside the block", "prog.exe -x", 1125, false},
        {"invalid UTF-8", std::string("prog\xff\0", 6), 1125, false},
        {"truncated sequence", std::string("prog\xc3\0", 6), 1125, false},
        {"another kind", std::string("other\0", 6), 7, false},
    };
    // The rows that hold a NUL pass an explicit length to std::string, which would otherwise stop
    // at the first NUL. "prog.exe -x" has 11 characters and is taken only with the twelfth, its
    // NUL. 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that the NUL cuts short.
    // The last row is valid text and fails on its kind alone.
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        App().forwardedCommandLines.clear();
        std::string block = c.bytes;
        COPYDATASTRUCT data = {c.kind, static_cast<DWORD>(block.size()), block.data()};
        SendMessageW(m_Handle, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        EXPECT_EQ(App().forwardedCommandLines.size(), c.taken ? 1u : 0u);
    }
    // The block sent next is well formed and of the right kind, so only the disabled window
    // explains why it is not taken.
    EnableWindow(m_Handle, FALSE);
    std::string block("prog.exe\0", 9);
    COPYDATASTRUCT data = {1125, static_cast<DWORD>(block.size()), block.data()};
    App().forwardedCommandLines.clear();
    SendMessageW(m_Handle, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    EXPECT_TRUE(App().forwardedCommandLines.empty());
    EnableWindow(m_Handle, TRUE);
}

TEST_F(OSWindowTest, UserResizeIsHeldToTheTopControlsLimits)
{
    m_Top->GetLayout()->MinimumSize(0).abs = 300;
    m_Top->GetLayout()->MinimumSize(1).abs = 200;
    RECT frame = {};
    GetWindowRect(m_Handle, &frame);
    RECT client = {};
    GetClientRect(m_Handle, &client);
    // The width the frame adds to the client area. It stays the same over the resize, so the outer
    // width can be checked as 300 plus this.
    const LONG frameWidth = (frame.right - frame.left) - client.right;
    const LONG height = client.bottom + 50;
    // Asks for a frame 100 wide, far below the minimum, and 50 taller. The width is held at a
    // client width of 300, while the height, well above its minimum of 200, is granted in full.
    sim::Input::Resize(m_Handle, {frame.left, frame.top, frame.left + 100, frame.bottom + 50});
    sim::PumpUntilIdle();
    GetClientRect(m_Handle, &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, height);
    GetWindowRect(m_Handle, &frame);
    EXPECT_EQ(frame.right - frame.left, 300 + frameWidth);
    EXPECT_NE(std::find(m_Log.begin(), m_Log.end(), "top size 300x" + std::to_string(height)), m_Log.end());
}

// A top control that keeps its size sets the window back from inside WM_SIZE, as the panel's
// does: the render context is left at the size the window kept, whatever was asked.
class KeepingControl : public RecordingControl
{
public:
    using RecordingControl::RecordingControl;
    int OnWindowSize(int width, int height) override
    {
        // The recording class is called for its log entry, then LControl's own handling, whose
        // answer is the one returned.
        RecordingControl::OnWindowSize(width, height);
        return OV::LControl::OnWindowSize(width, height);
    }
};

TEST_F(OSWindowTest, TheRenderContextTakesTheSizeTheWindowKeeps)
{
    RCPtr<KeepingControl> kept(new KeepingControl(nullptr, "kept", m_Log, {0, 0, 400, 300}));
    for (int axis = 0; axis < 2; ++axis)
    {
        // Minimum and maximum are equal on both axes, so 400 x 300 is the only size this control
        // allows.
        kept->GetLayout()->MinimumSize(axis).abs = axis == 0 ? 400 : 300;
        kept->GetLayout()->MaximumSize(axis).abs = axis == 0 ? 400 : 300;
    }
    m_Root.GetMutable()->SetMainControl(kept);
    sim::PumpUntilIdle();
    const auto askSize = [this](LONG widthChange, LONG heightChange) {
        RECT frame = {};
        GetWindowRect(m_Handle, &frame);
        // The change is added to the current frame size. The two zeros are no position, as
        // SWP_NOMOVE makes the call ignore them.
        SetWindowPos(m_Handle, nullptr, 0, 0, frame.right - frame.left + widthChange,
                     frame.bottom - frame.top + heightChange, SWP_NOMOVE | SWP_NOZORDER);
    };
    const auto command = [this](WPARAM which) { SendMessageW(m_Handle, WM_SYSCOMMAND, which, 0); };
    struct Case
    {
        const char* what;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"larger", [&] { askSize(240, 160); }},
        {"smaller", [&] { askSize(-180, -120); }},
        {"the same", [&] { askSize(0, 0); }},
        {"maximised", [&] { command(SC_MAXIMIZE); }},
        {"restored", [&] { command(SC_RESTORE); }},
        {"minimised and restored", [&] {
             command(SC_MINIMIZE);
             command(SC_RESTORE);
         }},
    };
    // The rows run on one window and in this order: "restored" undoes the maximising of the row
    // before it. After each, both the client area and the viewport must be back at 400 x 300.
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        item.ask();
        sim::PumpUntilIdle();
        RECT client = {};
        GetClientRect(m_Handle, &client);
        EXPECT_EQ(client.right, 400);
        EXPECT_EQ(client.bottom, 300);
        EXPECT_EQ(m_Window->GetRenderContext()->GetViewport(), (RectT<LONG>{0, 0, 400, 300}));
    }
}

TEST_F(OSWindowTest, PaintTakesTheDirtyRegionAndDrawsTheTree)
{
    m_Renderer->ClearCalls();
    // The rectangle reaches from the corner into "a", which starts at (10, 10), so both controls
    // of the tree have something to draw.
    m_Root.GetMutable()->InvalidateRect({0, 0, 30, 30});
    // UpdateWindow paints at once instead of waiting for the message loop, so the calls can be
    // read on the next line.
    UpdateWindow(m_Handle);
    std::vector<std::string> fills = m_Renderer->Texts("FillRect");
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(m_Renderer->GetContextCount(), 0);

    // A display change repaints the whole client area.
    m_Renderer->ClearCalls();
    EXPECT_EQ(SendMessageW(m_Handle, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080)), 1);
    RectRegion region;
    // The message was sent without pumping, so no paint has used up the region yet and it can
    // still be taken whole.
    m_Root.GetMutable()->TakeDirtyRegion(region);
    RectRegion::Rect bounds{};
    ASSERT_TRUE(region.GetBounds(bounds));
    RECT client = {};
    GetClientRect(m_Handle, &client);
    EXPECT_EQ(bounds, (RectRegion::Rect{0, 0, client.right, client.bottom}));
    EXPECT_EQ(SendMessageW(m_Handle, WM_POWERBROADCAST, 0, 0), 1);
}
} // namespace
} // namespace windowtest

namespace windowtest
{
namespace
{
TEST_F(OSWindowTest, ModalLoopEndsWithTheWindowsResultAtItsIdleStep)
{
    OSWindow* dialog = App().OpenWindow({600, 100, 800, 300});
    ASSERT_NE(dialog, nullptr);
    HWND handle = dialog->GetWindowHandle();
    RCPtr<LRootWindow> root = App().GetRootWindow(1);
    // The end is requested before the loop starts. The window stays until the loop's first idle
    // step, and the 5 given here comes back as the loop's result.
    ASSERT_EQ(root->EndWindow(5), 0);
    EXPECT_EQ(static_cast<IWindowOSServices*>(dialog)->RunModalLoop(), 5);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(App().GetRootWindowCount(), 1);
    // The test's own reference keeps the root window alive past its window, so it can be asked and
    // must no longer point to one.
    EXPECT_TRUE(root->GetOSWindow() == nullptr);
    EXPECT_TRUE(IsWindowEnabled(m_Handle));

    // A quit met inside the loop ends it with -1 and is handed back to the outer loop.
    dialog = App().OpenWindow({600, 100, 800, 300});
    ASSERT_NE(dialog, nullptr);
    PostQuitMessage(3);
    EXPECT_EQ(static_cast<IWindowOSServices*>(dialog)->RunModalLoop(), -1);
    MSG message = {};
    // The quit message is back in the queue after the loop took it. Without that the outer loop
    // would never learn that the application is to end. Removing it here also keeps it from later
    // pumping.
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(App().GetRootWindowCount(), 1);
}
} // namespace
} // namespace windowtest

namespace windowtest
{
namespace
{
TEST_F(OSWindowTest, WindowHotKeysArriveThroughTheWindowsOwnQueueAtIdle)
{
    std::vector<notifytest::Delivery> deliveries;
    RCPtr<notifytest::RecordingClient> listener(new notifytest::RecordingClient("listener", &deliveries));
    // Registered at the root window itself and not at the application's notification centre, since
    // the window's hot keys are delivered through the window's own distributor.
    listener->Register(RCPtr<LNotificationDistributor>(m_Root.GetMutable()), u"NID_WINDOW_COMMAND");
    const KeyCode key = ParseKeyCode(Text(u"Ctrl+VKEY_F1"));
    m_Root->GetHotKeyManager()->GetHotKeys().Bind(key, Text(u"NID_WINDOW_COMMAND"));
    EXPECT_EQ(m_Root->GetHotKeyManager()->HandleKey(key), 0);
    // Handling the key has only posted the notification; the idle step below delivers it.
    EXPECT_TRUE(deliveries.empty());
    App().OnIdle(true);
    ASSERT_EQ(deliveries.size(), 1u);
    // The cast brings the root window's pointer to the same base type as the sender, so the two
    // addresses can be compared.
    EXPECT_EQ(deliveries[0].sender, static_cast<const LNotificationDistributor*>(m_Root.Get()));
    listener->UnregisterAll();
}
} // namespace
} // namespace windowtest
