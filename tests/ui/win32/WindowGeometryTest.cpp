/*
 * Checks that the Win32 window calls agree with one another about rectangles, placement, painting,
 * device contexts, classes and ownership. Each test makes its own windows, acts on them and
 * compares what separate calls then report, so an error in one shows as a disagreement with
 * another. Tests that depend on the work area or the resolution write DisplaySettings::Current()
 * before the calls that read it. Tests that check messages clear the log just before the action,
 * so that only its messages are counted.
 */
#include "tests/ui/UiFixture.h"

namespace sim
{
namespace
{

class WindowGeometryTest : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        RegisterLogClass();
    }
};

// One row of the style table: the name labels a failure, and the two styles go both to the
// window's creation and to AdjustWindowRectEx, which must agree on the frame.
struct FrameCase
{
    const char* name;
    DWORD style;
    DWORD exStyle;
};

// The styles the program's windows are made with: main frame, resizable and maximisable forms,
// root windows with their boxes, owned dialogs, the splash and the hidden GL window.
constexpr FrameCase kFrameCases[] = {
    {"main", 0x00CA0000, 0},
    {"main resizable", 0x00CA0000 | WS_THICKFRAME | WS_MAXIMIZEBOX, 0},
    {"root", 0x80C00000, 0},
    {"root with boxes", 0x80C00000 | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME, 0},
    {"owned dialog", 0x80C00000 | WS_SYSMENU, WS_EX_DLGMODALFRAME},
    {"splash", WS_POPUP | WS_CLIPCHILDREN, WS_EX_LAYERED},
    {"popup window", WS_POPUPWINDOW, 0},
};

TEST_F(WindowGeometryTest, WindowClientAndPlacementRectanglesAgreeForEveryStyle)
{
    // The top of 40 sets workspace coordinates apart from screen coordinates; with a work area
    // starting at 0 the placement check below could not tell them apart.
    DisplaySettings::Current().workArea = {0, 40, 1920, 1080};
    for (const FrameCase& c : kFrameCases)
    {
        SCOPED_TRACE(c.name);
        const RECT wanted = {100, 120, 100 + 400, 120 + 300};
        // The two clipping styles are added for creation only: they have no part in the frame, so
        // AdjustWindowRectEx gets the plain style further down.
        HWND window =
            CreateLogWindow(c.style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, wanted, nullptr, c.exStyle);
        ASSERT_NE(window, nullptr);
        RECT outer = {};
        RECT client = {};
        GetWindowRect(window, &outer);
        GetClientRect(window, &client);
        EXPECT_EQ(std::vector<LONG>({outer.left, outer.top, outer.right, outer.bottom}),
                  std::vector<LONG>({100, 120, 500, 420}));

        // The client rectangle placed on screen and grown by the style's frame is the window.
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        // A client rectangle starts at 0, 0, so its right and bottom are the width and height to
        // add to the origin on screen.
        RECT grown = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
        AdjustWindowRectEx(&grown, c.style, FALSE, c.exStyle);
        EXPECT_EQ(std::vector<LONG>({grown.left, grown.top, grown.right, grown.bottom}),
                  std::vector<LONG>({outer.left, outer.top, outer.right, outer.bottom}));
        const SurfaceView surface = WindowSurface(window);
        EXPECT_EQ(surface.width, client.right);
        EXPECT_EQ(surface.height, client.bottom);

        // Placement answers in workspace coordinates and restores the same rectangle.
        WINDOWPLACEMENT placement = {};
        ASSERT_TRUE(GetWindowPlacement(window, &placement));
        // The structure goes in zeroed and must come back with its size: three 4-byte fields, two
        // 8-byte points and a 16-byte rectangle make 44.
        EXPECT_EQ(placement.length, 44u);
        EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
        EXPECT_EQ(placement.rcNormalPosition.top, 120 - 40);
        // Moves the window well away first, so the restore has to do something: the stored top of
        // 80 must become 120 on screen again.
        MoveWindow(window, 0, 0, 50, 60, TRUE);
        ASSERT_TRUE(SetWindowPlacement(window, &placement));
        GetWindowRect(window, &outer);
        EXPECT_EQ(std::vector<LONG>({outer.left, outer.top, outer.right, outer.bottom}),
                  std::vector<LONG>({100, 120, 500, 420}));
        DestroyWindow(window);
    }
}

TEST_F(WindowGeometryTest, MinimiseAndRestoreKeepTheNormalRectangleAndSendSizes)
{
    HWND window = CreateLogWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {10, 10, 210, 110});
    // Drops the messages of the creation, so the two sizes counted below come from the minimise
    // and the restore.
    ClearLog();
    ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(window));
    ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(IsIconic(window));
    RECT outer = {};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 10);
    EXPECT_EQ(outer.right, 210);
    const auto sizes = Logged(WM_SIZE);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
    EXPECT_EQ(sizes[1].wParam, static_cast<WPARAM>(SIZE_RESTORED));
    // The low word of lParam is the client's width: 200 less a frame of 8 on either side, 184.
    EXPECT_EQ(LOWORD(sizes[1].lParam), 200 - 2 * 8);
}

TEST_F(WindowGeometryTest, InvalidationMergesIntoOneUpdateRectangleClippedToTheClient)
{
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {0, 0, 100, 80});
    // A window just shown may already be due for painting; unless that is cleared, the merged
    // rectangle would take it in.
    ValidateRect(window, nullptr);
    RECT update = {};
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
    const RECT a = {10, 10, 20, 20};
    // Reaches past the 100 by 80 client. The union with the first is 10, 10, 200, 200, and
    // clipping brings its far corner to 100, 80.
    const RECT b = {50, 60, 200, 200};
    InvalidateRect(window, &a, FALSE);
    InvalidateRect(window, &b, FALSE);
    ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
    EXPECT_EQ(std::vector<LONG>({update.left, update.top, update.right, update.bottom}),
              std::vector<LONG>({10, 10, 100, 80}));
    ClearLog();
    // RDW_UPDATENOW has the paint delivered before the call returns, so the log can be read
    // without a message loop. The erase is logged second because it is sent while WM_PAINT is
    // being handled.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_EQ(LoggedKinds(window), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
}

TEST_F(WindowGeometryTest, DeviceContextsFollowTheSettingsAndOwnDcIsKept)
{
    DisplaySettings::Current().dpi = 120;
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 120);
    ReleaseDC(nullptr, screen);

    WNDCLASSW own = {};
    own.style = 0x2B; // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC
    own.lpfnWndProc = &DefWindowProcW;
    own.lpszClassName = u"OwnDc";
    ASSERT_NE(RegisterClassW(&own), 0);
    EXPECT_EQ(RegisterClassW(&own), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    HWND window =
        CreateWindowExW(0, u"OwnDc", u"", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
    HDC first = GetDC(window);
    ReleaseDC(window, first);
    // With CS_OWNDC the window keeps one context for its lifetime, so releasing it gives nothing
    // up and the next request returns the same handle.
    EXPECT_EQ(GetDC(window), first);
    EXPECT_EQ(DcSurface(first).width, 64);
    EXPECT_EQ(GetDeviceCaps(first, LOGPIXELSX), 120);
}

// The splash's class as the program registers it, and what windows tell of their relations.
TEST_F(WindowGeometryTest, ClassesRegisterOnceAndWindowsAnswerTheirRelations)
{
    WNDCLASSEXW splash = {};
    splash.cbSize = sizeof splash;
    splash.style = CS_HREDRAW | CS_VREDRAW;
    splash.lpfnWndProc = &DefWindowProcW;
    splash.hInstance = GetModuleHandleW(nullptr);
    splash.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
    splash.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    splash.lpszClassName = u"SplashWnd";
    ASSERT_NE(RegisterClassExW(&splash), 0);
    EXPECT_EQ(RegisterClassExW(&splash), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    WNDCLASSW found = {};
    ASSERT_TRUE(GetClassInfoW(splash.hInstance, u"splashwnd", &found)); // names fold case
    EXPECT_EQ(found.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(found.hCursor, splash.hCursor);
    EXPECT_FALSE(GetClassInfoW(splash.hInstance, u"NoSuchClass", &found));

    HWND owner = CreateWindowExW(0, u"SplashWnd", u"Splash", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    // The same argument makes an owner for a popup and a parent for a child window, and GetParent
    // answers with either.
    HWND owned = CreateLogWindow(WS_POPUP, {0, 0, 5, 5}, owner);
    HWND child = CreateLogWindow(WS_CHILD, {0, 0, 5, 5}, owned);
    EXPECT_EQ(GetParent(child), owned);
    EXPECT_EQ(GetParent(owned), owner); // a popup's owner
    EXPECT_EQ(GetParent(owner), nullptr);
    EXPECT_NE(GetDesktopWindow(), nullptr);
    EXPECT_EQ(GetClassLongPtrW(owner, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(splash.hCursor));
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    // The call returns the value it replaces, hence the old cursor here and the arrow only at the
    // next read.
    EXPECT_EQ(SetClassLongPtrW(owner, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(arrow)),
              reinterpret_cast<ULONG_PTR>(splash.hCursor));
    EXPECT_EQ(GetClassLongPtrW(owner, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(arrow));

    ASSERT_TRUE(SetWindowTextW(owned, u"Owned"));
    WCHAR text[8] = {};
    // The size of 4 counts the terminator, which leaves room for three characters.
    EXPECT_EQ(GetWindowTextW(owned, text, 4), 3); // cut to the buffer, terminated
    EXPECT_EQ(std::u16string(text), u"Own");
    DestroyWindow(owner); // owned windows go first
    EXPECT_FALSE(IsWindow(owned));
    // The child goes with its parent, so destroying the owner takes down the whole chain of three.
    EXPECT_FALSE(IsWindow(child));
}

} // namespace
} // namespace sim
