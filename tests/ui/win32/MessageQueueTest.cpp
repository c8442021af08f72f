/*
 * Exercises the simulated Win32 message system: creation and destruction order, the ranking of
 * posted, paint and timer messages, timer callbacks, nested sends, thread queues, quitting and key
 * translation. Windows come from CreateLogWindow, and what reaches them is read back through
 * Logged or LoggedKinds, with ClearLog dropping earlier entries where they would disturb a check.
 * Timers run on the machine's virtual clock, so the tests expect exact milliseconds. One test
 * starts a second thread and gets its results back through a ThreadLoop.
 */
#include "machine/Machine.h"
#include "tests/ui/UiFixture.h"

namespace sim
{
namespace
{

class MessageQueueTest : public UiFixture
{
protected:
    // Creating a window needs a registered class, so registration happens here, once the base
    // set-up is done.
    void SetUp() override
    {
        UiFixture::SetUp();
        RegisterLogClass();
    }
};

TEST_F(MessageQueueTest, CreationAndDestructionFollowWindowsOrder)
{
    HWND main = CreateLogWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {10, 10, 410, 310});
    ASSERT_NE(main, nullptr);
    // WS_VISIBLE makes creation show, activate and focus the window before it returns, so the
    // whole sequence is logged without pumping.
    EXPECT_EQ(LoggedKinds(main), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
                                                    WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
    HWND child = CreateLogWindow(WS_CHILD | WS_VISIBLE, {0, 0, 50, 50}, main);
    // For a WS_POPUP window the last argument names the owner, while for the WS_CHILD window above
    // it names the parent. This decides where each falls in the destruction order.
    HWND owned = CreateLogWindow(WS_POPUP | WS_CAPTION, {20, 20, 120, 120}, main);
    ClearLog();

    ASSERT_TRUE(DestroyWindow(main));
    std::vector<std::pair<HWND, UINT>> order;
    // The log mixes the messages of all three windows in order of arrival, so keeping window and
    // message as a pair shows how their destructions interleave.
    for (const LoggedMessage& item : Logged())
    {
        if (item.message == WM_DESTROY || item.message == WM_NCDESTROY)
        {
            order.emplace_back(item.window, item.message);
        }
    }
    // Owned windows first; WM_DESTROY parent first, WM_NCDESTROY children first.
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{owned, WM_DESTROY},
                                                         {owned, WM_NCDESTROY},
                                                         {main, WM_DESTROY},
                                                         {child, WM_DESTROY},
                                                         {child, WM_NCDESTROY},
                                                         {main, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(main));
    EXPECT_FALSE(IsWindow(child));
    // The window took the focus when it was created, so its destruction has to give the focus up.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(MessageQueueTest, PostedMessagesComeBeforePaintAndPaintBeforeTimer)
{
    HWND window = CreateLogWindow(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    ASSERT_EQ(SetTimer(window, 1, 33, nullptr), 1u);
    TheMachine().RunForMs(40); // the timer is due, the update region not empty
    // Posted last but expected first: the kind of message decides the order, not its time of
    // arrival.
    PostMessageW(window, WM_USER, 7, 0);

    std::vector<UINT> order;
    MSG msg;
    // The limit of 3 ends the loop. The timer stays set, so GetMessageW would otherwise go on
    // delivering WM_TIMER.
    for (int i = 0; i < 3 && GetMessageW(&msg, nullptr, 0, 0); ++i)
    {
        order.push_back(msg.message);
        DispatchMessageW(&msg); // DefWindowProcW validates on WM_PAINT
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
    // Nothing is left at this moment: the paint was validated and the next timer period has not
    // run out.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    KillTimer(window, 1);
}

TEST_F(MessageQueueTest, EmptyQueueWaitsInVirtualTimeForTheNextTimer)
{
    // Without WS_VISIBLE there is no WM_PAINT to come ahead of the timer messages.
    HWND window = CreateLogWindow(WS_POPUP, {0, 0, 10, 10});
    SetTimer(window, 1, 33, nullptr);
    MSG msg;
    std::vector<LONGLONG> ticks;
    for (int i = 0; i < 3; ++i)
    {
        // With nothing queued, the wait moves the clock to the next due time. Set at 0 with a
        // period of 33, the timer gives 33, 66 and 99.
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
        ticks.push_back(NowMs());
    }
    EXPECT_EQ(ticks, (std::vector<LONGLONG>{33, 66, 99}));
    KillTimer(window, 1);
    EXPECT_EQ(TimerCount(), 0);
}

// Timer callbacks run from dispatch, for window and thread timers alike; a posted WM_TIMER
// naming an address that is no timer's callback calls nothing.
TEST_F(MessageQueueTest, TimerCallbacksRunOnlyForTheirOwnTimers)
{
    // Static, because a lambda converts to the plain TIMERPROC pointer only if it captures
    // nothing. It outlives the test body, hence the clear.
    static std::vector<std::pair<HWND, UINT_PTR>> calls;
    calls.clear();
    const TIMERPROC callback = [](HWND window, UINT, UINT_PTR id, DWORD) { calls.emplace_back(window, id); };
    HWND window = CreateLogWindow(WS_POPUP, {0, 0, 10, 10});
    ASSERT_EQ(SetTimer(window, 3, 20, callback), 3u);
    // Without a window the requested id is ignored and a new one is returned, which KillTimer
    // needs later.
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 30, callback);
    ASSERT_NE(threadTimer, 0u);
    PostMessageW(window, WM_TIMER, 4, reinterpret_cast<LPARAM>(callback)); // no timer 4
    // The reverse of the post above: timer 3 exists, but this address is not its callback.
    PostMessageW(window, WM_TIMER, 3, reinterpret_cast<LPARAM>(&DefWindowProcW));
    ClearLog();
    // Within 35 ms the 20 ms timer is due once (next at 40) and the 30 ms timer once (next at 60),
    // so each callback is recorded exactly once.
    PumpForMs(35);
    EXPECT_EQ(calls, (std::vector<std::pair<HWND, UINT_PTR>>{{window, 3}, {nullptr, threadTimer}}));
    EXPECT_TRUE(Logged(WM_TIMER).empty()); // callbacks, not the window procedure
    KillTimer(window, 3);
    KillTimer(nullptr, threadTimer);
}

TEST_F(MessageQueueTest, SendFromInsideAHandlerRunsNestedAndReturnsItsResult)
{
    HWND first = CreateLogWindow(WS_POPUP, {0, 0, 10, 10});
    HWND second = CreateLogWindow(WS_POPUP, {0, 0, 10, 10});
    std::vector<std::string> trace;
    // Returning true marks the message as handled and makes result the reply of the send.
    s_Handler = [&](const LoggedMessage& item, LRESULT& result) {
        if (item.window == first && item.message == WM_USER)
        {
            trace.push_back("enter");
            // A send within one thread calls the target's procedure directly, so this handler is
            // entered again and adds "nested" before the call returns 41. The outer reply is then
            // 42.
            const LRESULT inner = SendMessageW(second, WM_USER + 1, 0, 0);
            trace.push_back("inner " + std::to_string(inner));
            result = inner + 1;
            return true;
        }
        if (item.window == second && item.message == WM_USER + 1)
        {
            trace.push_back("nested");
            result = 41;
            return true;
        }
        return false;
    };
    EXPECT_EQ(SendMessageW(first, WM_USER, 0, 0), 42);
    EXPECT_EQ(trace, (std::vector<std::string>{"enter", "nested", "inner 41"}));
}

// Shared by the test and its thread. The thread alone fills received, and the test reads it only
// after waiting for the thread to end, so no lock is needed.
struct ThreadLoop
{
    HANDLE ready;
    std::vector<std::pair<UINT, WPARAM>> received;
};

DWORD WINAPI RunThreadLoop(LPVOID parameter)
{
    auto* loop = static_cast<ThreadLoop*>(parameter);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the thread's queue
    // Signalled only after the peek, because a post made before the queue exists fails.
    SetEvent(loop->ready);
    while (GetMessageW(&msg, nullptr, 0, 0))
    {
        loop->received.emplace_back(msg.message, msg.wParam);
    }
    // GetMessageW returns zero for WM_QUIT, so the loop body never sees it. It is added here with
    // the exit code from wParam.
    loop->received.emplace_back(WM_QUIT, msg.wParam);
    return 0;
}

TEST_F(MessageQueueTest, ThreadMessagesNeedTheQueueThePeekMakes)
{
    ThreadLoop loop = {CreateEventW(nullptr, FALSE, FALSE, nullptr), {}};
    DWORD threadId = 0;
    // Starting suspended guarantees that the thread has not reached its peek, so the first post
    // must fail whatever the scheduling.
    HANDLE thread = CreateThread(nullptr, 0, &RunThreadLoop, &loop, CREATE_SUSPENDED, &threadId);
    EXPECT_FALSE(PostThreadMessageW(threadId, 0x0402, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

    ResumeThread(thread);
    ASSERT_EQ(WaitForSingleObject(loop.ready, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(PostThreadMessageW(threadId, 0x0402, 25, 0));
    EXPECT_TRUE(PostThreadMessageW(threadId, 0x0404, 0x00640000, 0));
    EXPECT_TRUE(PostThreadMessageW(threadId, WM_QUIT, 3, 0));
    ASSERT_EQ(WaitForSingleObject(thread, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(loop.received,
              (std::vector<std::pair<UINT, WPARAM>>{{0x0402, 25}, {0x0404, 0x00640000}, {WM_QUIT, 3}}));
    CloseHandle(thread);
    CloseHandle(loop.ready);
}

TEST_F(MessageQueueTest, QuitComesAfterThePostedCloseAndCloseDestroysByDefault)
{
    HWND window = CreateLogWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 100, 100});
    PostMessageW(window, WM_CLOSE, 0, 0);
    // Quitting is a state that is reported once no posted message is left, so the WM_CLOSE still
    // comes out first.
    PostQuitMessage(5);
    MSG msg;
    std::vector<UINT> seen;
    while (GetMessageW(&msg, nullptr, 0, 0))
    {
        seen.push_back(msg.message);
        // Dispatching WM_CLOSE reaches the default handling, which destroys the window.
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(seen, (std::vector<UINT>{WM_CLOSE}));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(MessageQueueTest, SysCloseSendsCloseAndTranslateMakesCharacters)
{
    HWND window = CreateLogWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 100, 100});
    // Shift is held while A goes down, so the character is u'A' and not u'a'. Shift itself and the
    // key releases make no WM_CHAR, which leaves exactly one.
    Input::KeyDown(VK_SHIFT);
    Input::KeyDown('A');
    Input::KeyUp('A');
    Input::KeyUp(VK_SHIFT);
    PumpUntilIdle();
    const auto chars = Logged(WM_CHAR);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>(u'A'));

    // Both steps, WM_SYSCOMMAND to WM_CLOSE and WM_CLOSE to destruction, happen inside this send,
    // so no pumping is needed before the checks.
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(Logged(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(window));
}

} // namespace
} // namespace sim
