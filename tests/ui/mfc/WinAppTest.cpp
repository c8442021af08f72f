/*
 * Exercises the MFC side of the window system: the application's message loop with its idle calls,
 * modal loops, message maps, creation failures, profile data and the frame helpers. RecordingWnd
 * and TestApp note what reaches them, and the tests compare those notes with exact lists. For the
 * loops, a worker thread sleeps and posts messages while the test's own thread sits in Run or
 * RunModalLoop; the last message it posts is what ends the loop. The fixture creates the
 * application object before AfxWinInit and takes both down in reverse order, so each test starts
 * with a fresh application.
 */
#include "mfc/afxwin.h"
#include "tests/ui/UiFixture.h"

#include <cstring>
#include <utility>

namespace sim
{
namespace
{

// A window object recording what reaches its map; WM_KICKIDLE asks for idle while count < 2.
class RecordingWnd : public CWnd
{
public:
    // The counts passed with WM_KICKIDLE, in order of arrival.
    std::vector<LPARAM> kicks;
    // Holds WM_SIZE and WM_CLOSE alone; other messages are not noted here.
    std::vector<UINT> seen;
    bool deleted = false;
    // The exit code posted when the window is destroyed, and so what Run returns.
    int endWith = 0;

protected:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override
    {
        // Adds styles the callers do not pass, so a test can tell that this hook ran before the
        // window was made.
        cs.style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
        return TRUE;
    }
    // Notes the call and frees nothing, since the tests keep these objects on the stack.
    void PostNcDestroy() override { deleted = true; }
    // A nonzero answer asks for another kick. Counts 0 and 1 give 1 and count 2 gives 0, so an
    // idle period has three kicks.
    afx_msg LRESULT OnKickIdle(WPARAM, LPARAM count)
    {
        kicks.push_back(count);
        return count < 2 ? 1 : 0;
    }
    afx_msg LRESULT OnEnd(WPARAM result, LPARAM)
    {
        // Ends the modal loop from inside one of its own messages; the posted wParam becomes the
        // result of RunModalLoop.
        EndModalLoop(static_cast<int>(result));
        return 0;
    }
    afx_msg void OnSize(UINT type, int cx, int cy)
    {
        seen.push_back(WM_SIZE);
        CWnd::OnSize(type, cx, cy);
    }
    afx_msg void OnClose()
    {
        seen.push_back(WM_CLOSE);
        CWnd::OnClose(); // default processing destroys
    }
    // Any destroyed RecordingWnd leaves a quit message behind, not just the main window. Tests
    // that look for a quit must read it before they destroy the window.
    afx_msg void OnDestroy() { PostQuitMessage(endWith); }

    DECLARE_MESSAGE_MAP()
};

// Ties the messages to the handlers above; what is not listed goes on to CWnd.
BEGIN_MESSAGE_MAP(RecordingWnd, CWnd)
ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
ON_MESSAGE(WM_APP, OnEnd)
ON_WM_SIZE()
ON_WM_CLOSE()
ON_WM_DESTROY()
END_MESSAGE_MAP()

class TestApp : public CWinApp
{
public:
    std::vector<std::pair<LONGLONG, LONG>> idles; // (ms, count)

    // Replaces the library's idle work altogether. TRUE asks for another call, so counts 0, 1 and
    // 2 make up one period.
    BOOL OnIdle(LONG count) override
    {
        idles.emplace_back(GetTickCount(), count);
        return count < 2 ? TRUE : FALSE;
    }
};

class WinAppTest : public UiFixture
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The CWinApp constructor registers the object as the application, and AfxWinInit expects
        // to find it.
        m_App = std::make_unique<TestApp>();
        ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW));
    }
    void TearDown() override
    {
        // The library is shut down while the application object still exists.
        AfxWinTerm();
        m_App.reset();
        UiFixture::TearDown();
    }

    // Makes a visible 200 x 100 window at (10, 20). The caller owns the C++ object, which has to
    // outlive the window.
    HWND CreateRecording(RecordingWnd& window, HWND parent = nullptr)
    {
        LPCTSTR name = AfxRegisterWndClass(0x2B, LoadCursorW(nullptr, IDC_ARROW));
        EXPECT_TRUE(window.CreateEx(0, name, u"Test", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 20, 200, 100,
                                    parent, nullptr));
        return window.m_hWnd;
    }

    std::unique_ptr<TestApp> m_App;
};

// One message for the waiting loop, and whether MFC should begin a new idle period after it.
struct Step
{
    const char* name;
    void (*post)(HWND window);
    bool startsIdle;
};

// Posted 10 ms apart by a worker while the application's loop waits.
const Step kSteps[] = {
    {"user message", [](HWND w) { PostMessageW(w, WM_USER, 0, 0); }, true},
    {"timer", [](HWND w) { PostMessageW(w, WM_TIMER, 99, 0); }, true},
    {"paint", [](HWND w) { InvalidateRect(w, nullptr, FALSE); }, false},
    {"system timer", [](HWND w) { PostMessageW(w, WM_SYSTIMER, 0, 0); }, false},
    {"mouse move",
     [](HWND) {
         // The point lies inside the window at (10, 20), so the move is sent to it.
         Input::MoveTo({15, 50});
     },
     true},
    {"mouse move to the same point",
     [](HWND) {
         // The pointer has not moved since the step before, and MFC does not count such a mouse
         // move as a reason for idle work.
         Input::MoveTo({15, 50});
     },
     false},
    {"mouse move elsewhere",
     [](HWND) {
         // One pixel is enough to count as a real move.
         Input::MoveTo({16, 50});
     },
     true},
};

// Runs on the worker thread. The pause before each step lets the loop finish the idle period of
// the previous one, so periods do not run together.
DWORD WINAPI PostSteps(LPVOID parameter)
{
    auto window = static_cast<HWND>(parameter);
    for (const Step& step : kSteps)
    {
        Sleep(10);
        step.post(window);
    }
    Sleep(10);
    // Closing leads to destruction, OnDestroy and PostQuitMessage, which is how Run comes to
    // return.
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

TEST_F(WinAppTest, RunCallsOnIdleZeroOneTwoPerPeriodAndOnlyIdleMessagesStartOne)
{
    RecordingWnd window;
    window.endWith = 7;
    HWND handle = CreateRecording(window);
    m_App->m_pMainWnd = &window;
    // Handles what creation left in the queue, so the idle periods below belong to the steps.
    PumpUntilIdle();
    HANDLE worker = CreateThread(nullptr, 0, &PostSteps, handle, 0, nullptr);

    EXPECT_EQ(m_App->Run(), 7);
    EXPECT_TRUE(window.deleted);
    EXPECT_FALSE(IsWindow(handle));
    // The close is the last note because OnDestroy records nothing.
    EXPECT_EQ(window.seen.back(), static_cast<UINT>(WM_CLOSE));

    // The loop is idle once at tick 0, before the first step arrives.
    std::vector<std::pair<LONGLONG, LONG>> expected = {{0, 0}, {0, 1}, {0, 2}};
    LONGLONG at = 0;
    for (const Step& step : kSteps)
    {
        // Time advances for steps that start no period too. The steps fall at 10 to 70, and
        // periods are expected at 10, 20, 50 and 70. The close at 80 adds none, because the quit
        // it causes is already waiting.
        at += 10;
        if (step.startsIdle)
        {
            for (LONG count = 0; count < 3; ++count)
            {
                expected.emplace_back(at, count);
            }
        }
    }
    EXPECT_EQ(m_App->idles, expected);
    // The worker is waited for before its handle is closed, so it does not run on into the next
    // test.
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
}

// WM_USER at 5 ms wakes the modal loop and starts a second idle period; WM_APP at 10 ms ends the
// loop with the result 5.
DWORD WINAPI EndModal(LPVOID parameter)
{
    Sleep(5);
    PostMessageW(static_cast<HWND>(parameter), WM_USER, 0, 0);
    Sleep(5);
    PostMessageW(static_cast<HWND>(parameter), WM_APP, 5, 0);
    return 0;
}

TEST_F(WinAppTest, ModalLoopKicksIdleWithItsCountAndEndsWithTheResult)
{
    RecordingWnd owner;
    CreateRecording(owner);
    RecordingWnd dialog;
    HWND handle = CreateRecording(dialog, owner.m_hWnd);
    ClearLog();
    HANDLE worker = CreateThread(nullptr, 0, &EndModal, handle, 0, nullptr);
    EXPECT_EQ(dialog.RunModalLoop(), 5);
    // One period on entry and one after WM_USER. WM_APP ends the loop before a third can begin.
    EXPECT_EQ(dialog.kicks, (std::vector<LPARAM>{0, 1, 2, 0, 1, 2}));
    // The flags that mark a running modal loop are cleared when it returns.
    EXPECT_EQ(dialog.m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL), 0u);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    // The dialog goes first, since destroying an owner takes its owned windows along.
    dialog.DestroyWindow();
    owner.DestroyWindow();
}

TEST_F(WinAppTest, ModalLoopHandsAQuitItMeetsBackToTheOuterLoop)
{
    RecordingWnd dialog;
    CreateRecording(dialog);
    // The quit is already waiting when the modal loop starts, so it is met at once.
    PostQuitMessage(3);
    EXPECT_EQ(dialog.RunModalLoop(), -1);
    MSG msg;
    // Read before DestroyWindow, whose OnDestroy posts another quit with code 0. The 3 shows that
    // the code survived being handed back.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    dialog.DestroyWindow();
}

TEST_F(WinAppTest, WindowObjectsSeeTheirMapAndDefaultProcessingOfTheClass)
{
    RecordingWnd window;
    HWND handle = CreateRecording(window);
    // The permanent map leads from the handle back to this very C++ object.
    EXPECT_EQ(CWnd::FromHandlePermanent(handle), &window);
    EXPECT_EQ(window.GetStyle() & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
              static_cast<DWORD>(WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    // Creating the window sends one WM_SIZE, and it already reaches the object's map.
    EXPECT_EQ(window.seen, (std::vector<UINT>{WM_SIZE}));
    // Unmapped messages reach the class's procedure: WM_SETTEXT sets the text.
    window.SetWindowText(u"Title");
    WCHAR text[16] = {};
    GetWindowTextW(handle, text, 16);
    EXPECT_EQ(std::u16string(text), u"Title");
    // The same settings give the same generated class; other settings another.
    EXPECT_EQ(std::u16string(AfxRegisterWndClass(0x2B, LoadCursorW(nullptr, IDC_ARROW))),
              std::u16string(AfxRegisterWndClass(0x2B, LoadCursorW(nullptr, IDC_ARROW))));
    // Leaving out the cursor is enough to get a different class name.
    EXPECT_NE(std::u16string(AfxRegisterWndClass(0x2B)),
              std::u16string(AfxRegisterWndClass(0x2B, LoadCursorW(nullptr, IDC_ARROW))));
    // The close command becomes WM_CLOSE, and default processing of that destroys the window.
    SendMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(window.deleted);
    // Destruction detaches the object: its handle is cleared and the old handle no longer leads to
    // it.
    EXPECT_EQ(window.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(handle), nullptr);
}

// Whatever refuses a creation, the object hears PostNcDestroy exactly once: the class library's
// promise that lets a self-deleting window object own itself from CreateEx on.
TEST_F(WinAppTest, FailedCreationCallsPostNcDestroyOnce)
{
    // Counts instead of setting a flag, because a second call would make a self-deleting object
    // free itself twice.
    class CountingWnd : public CWnd
    {
    public:
        int ends = 0;

    protected:
        void PostNcDestroy() override { ++ends; }
    };
    // A null class name asks for a generated class, and a null filter refuses nothing.
    struct Row
    {
        const char* name;
        const WCHAR* className;
        sim::CreationFilter filter;
    };
    // In the first row no window ever exists, so no message could bring the call. In the second
    // the window has begun its life and is then turned down. Both ways must end in a single call.
    const Row rows[] = {
        {"unknown class", u"NoSuchClass", nullptr},
        {"refused after WM_NCCREATE", nullptr, [](const CREATESTRUCTW&) { return Creation::Refuse; }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SetCreationFilter(row.filter);
        // A new object for each row, so the count starts at 0.
        CountingWnd window;
        LPCTSTR name = row.className != nullptr ? row.className : AfxRegisterWndClass(0x2B);
        EXPECT_FALSE(window.CreateEx(0, name, u"Test", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
        EXPECT_EQ(window.ends, 1);
        EXPECT_EQ(window.m_hWnd, nullptr);
        // Taken out again, or later windows would be refused as well.
        SetCreationFilter(nullptr);
    }
}

TEST_F(WinAppTest, PlacementWrittenAsProfileBinaryReadsBackByteForByte)
{
    // The application's name matters here because it becomes part of the registry path read below.
    EXPECT_EQ(std::u16string(m_App->m_pszAppName), u"platform_ui_tests");
    m_App->SetRegistryKey(u"Quorith");
    RecordingWnd window;
    HWND handle = CreateRecording(window);
    // Minimised, so the show state and positions differ from those of a window just created.
    ShowWindow(handle, SW_MINIMIZE);
    WINDOWPLACEMENT written = {};
    ASSERT_TRUE(GetWindowPlacement(handle, &written));
    ASSERT_TRUE(
        m_App->WriteProfileBinary(u"LogWindow", u"WP", reinterpret_cast<LPBYTE>(&written), sizeof written));

    HKEY key = nullptr;
    // Reads through the registry calls and not through the profile functions, so an error made
    // alike in writing and reading would still show. The path is the registry key, the application
    // name and the section.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Quorith\\platform_ui_tests\\LogWindow", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // Larger than the 44 bytes expected, so a value somewhat too long shows up in size.
    BYTE raw[64] = {};
    DWORD size = sizeof raw;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"WP", nullptr, &type, raw, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // WINDOWPLACEMENT is three 4-byte fields, two points of 8 bytes and a rectangle of 16: 12 + 16
    // + 16 = 44.
    ASSERT_EQ(size, 44u);
    EXPECT_EQ(std::memcmp(raw, &written, 44), 0);

    LPBYTE read = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(m_App->GetProfileBinary(u"LogWindow", u"WP", &read, &bytes));
    ASSERT_EQ(bytes, 44u);
    EXPECT_EQ(std::memcmp(read, &written, 44), 0);
    // GetProfileBinary allocates the buffer with new[] and leaves it to the caller.
    delete[] read;
    EXPECT_FALSE(m_App->GetProfileBinary(u"LogWindow", u"Missing", &read, &bytes));
    window.DestroyWindow();
}

// The modal loop tells its parent at the start of each idle period; modal state disables.
TEST_F(WinAppTest, ModalLoopEntersIdleAtItsParentAndModalStateDisables)
{
    RegisterLogClass();
    HWND parent = CreateLogWindow(WS_POPUP | WS_VISIBLE, {0, 0, 300, 200});
    RecordingWnd dialog;
    HWND handle = CreateRecording(dialog, parent);
    // Creation messages are handled and the log emptied, so what is logged next comes from the
    // modal loop.
    PumpUntilIdle();
    ClearLog();
    HANDLE worker = CreateThread(nullptr, 0, &EndModal, handle, 0, nullptr);
    EXPECT_EQ(dialog.RunModalLoop(), 5);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    const auto entered = Logged(WM_ENTERIDLE);
    ASSERT_EQ(entered.size(), 2u); // one per idle period, at count 0
    EXPECT_EQ(entered[0].wParam, static_cast<WPARAM>(MSGF_DIALOGBOX));
    // The parent is told which window is idling through that window's handle.
    EXPECT_EQ(entered[0].lParam, reinterpret_cast<LPARAM>(handle));

    dialog.BeginModalState();
    EXPECT_FALSE(IsWindowEnabled(handle));
    dialog.EndModalState();
    EXPECT_TRUE(IsWindowEnabled(handle));
    dialog.DestroyWindow();
}

TEST_F(WinAppTest, FrameHelpersRegistrationPumpingAndResourceFailure)
{
    RecordingWnd frame;
    HWND frameHandle = CreateRecording(frame);
    // A plain CWnd, so destroying it posts no quit as a RecordingWnd would.
    CWnd child;
    ASSERT_TRUE(child.CreateEx(0, AfxRegisterWndClass(0x2B), u"", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, frameHandle,
                               nullptr));
    // The search begins above the window itself: the child finds the frame, while the frame has
    // nothing above it.
    EXPECT_EQ(child.GetParentFrame(), &frame);
    EXPECT_EQ(frame.GetParentFrame(), nullptr);

    // The window rectangle for a client rectangle, by the window's own styles.
    RECT client = {};
    RECT outer = {};
    GetClientRect(frameHandle, &client);
    GetWindowRect(frameHandle, &outer);
    frame.CalcWindowRect(&client);
    // Only sizes are compared, as the client rectangle starts at (0, 0) and the window at (10,
    // 20).
    EXPECT_EQ(client.right - client.left, outer.right - outer.left);
    EXPECT_EQ(client.bottom - client.top, outer.bottom - outer.top);
    // Nothing handles command 1, so it is reported as not taken.
    EXPECT_FALSE(frame.OnCmdMsg(1, 0, nullptr, nullptr));

    WNDCLASSW windowClass = {};
    windowClass.style = 0x2B;
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = u"{5e0a17b8}_Panel";
    EXPECT_TRUE(AfxRegisterClass(&windowClass));
    EXPECT_TRUE(AfxRegisterClass(&windowClass)); // registered once, then found
    WNDCLASSW found = {};
    ASSERT_TRUE(GetClassInfoW(windowClass.hInstance, u"{5e0a17b8}_Panel", &found));
    EXPECT_EQ(found.style, 0x2Bu);

    PostMessageW(frameHandle, WM_USER + 7, 0, 0);
    // Takes and dispatches a single message. Posted messages come before pending paints, so this
    // is the one just posted even though the window is new. The message stays readable in
    // m_msgCur.
    EXPECT_TRUE(AfxPumpMessage());
    EXPECT_EQ(AfxGetThread()->m_msgCur.message, static_cast<UINT>(WM_USER + 7));
    AfxPostQuitMessage(4);
    // FALSE means the message taken was WM_QUIT; its code is in wParam.
    EXPECT_FALSE(AfxPumpMessage());
    EXPECT_EQ(AfxGetThread()->m_msgCur.wParam, 4u);

    bool caught = false;
    try
    {
        AfxThrowResourceException();
    }
    catch (CResourceException* exception)
    {
        caught = true;
        // MFC exceptions are thrown as pointers and released with Delete, which knows whether the
        // object is on the heap.
        exception->Delete();
    }
    EXPECT_TRUE(caught);
    child.DestroyWindow();
    frame.DestroyWindow();
}

} // namespace
} // namespace sim
