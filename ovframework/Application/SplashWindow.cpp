/*
 * Shows an image in a layered popup window with a progress bar over its lower edge, from a thread
 * that has its own message loop. SetImage must come before Start, because the thread looks for the
 * image as soon as it runs and ends without a window if there is none. Animate and SetProgress
 * post thread messages; the loop turns them into messages for the popup or the bar and drives the
 * animation with a timer. Stop posts the quit, waits for the thread and resets the handles, so
 * that Start can be used again.
 */
#include "ovframework/Application/SplashWindow.h"

#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "win32/CommCtrl.h"
#include "win32/Crt.h"

#include <algorithm>

namespace OV
{
namespace
{
constexpr WCHAR kClassName[] = u"SplashWnd";
constexpr int kBarBottomOffset = 20;
constexpr int kBarHeight = 16;
constexpr int kBarInsetDivisor = 25;

// Where an extent of size starts when centred in [low, high): signed, and never before low, so
// that an image wider or taller than the work area shows its top-left corner.
LONG Centre(LONG low, LONG high, LONG size)
{
    // For a work area from 0 to 1920, a size of 600 starts at 660; a size of 2000 would give -40
    // and is held at 0.
    return std::max(low, low + (high - low - size) / 2);
}
} // namespace

SplashWindow::SplashWindow() = default;

SplashWindow::~SplashWindow()
{
    Stop();
}

void SplashWindow::SetImage(const ConstRCPtr<LBitmap>& bitmap)
{
    // The first image stays for good, so the pixels are not swapped under a running thread.
    if (m_Image != nullptr || bitmap == nullptr)
    {
        return;
    }
    m_Bitmap = bitmap;
    m_Image = bitmap->GetGdiplusBitmap();
}

void SplashWindow::Start()
{
    // The thread handle marks a running splash: a second Start is ignored until Stop has cleared
    // it.
    if (m_Thread != nullptr)
    {
        return;
    }
    m_Ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    unsigned id = 0;
    m_Thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &SplashWindow::ThreadProc, this, 0, &id));
    m_ThreadId = id;
    // A timeout is only logged. The handle is kept, so Stop can still end a thread that comes up
    // late.
    if (m_Thread == nullptr || WaitForSingleObject(m_Ready, kStartTimeoutMs) != WAIT_OBJECT_0)
    {
        OutputDebugStringW(u"Error starting SplashThread\n");
    }
}

void SplashWindow::Animate(WORD start, WORD end, WORD seconds)
{
    // Both positions share wParam: 10 to 60 travels as 0x003C000A, which the loop takes apart with
    // LOWORD and HIWORD.
    PostThreadMessageW(m_ThreadId, kAnimate, static_cast<WPARAM>(end) << 16 | start, seconds);
}

void SplashWindow::SetProgress(WORD position)
{
    PostThreadMessageW(m_ThreadId, kSetPosition, position, 0);
}

void SplashWindow::Stop()
{
    if (m_Thread != nullptr)
    {
        // A thread still without its queue (Start gave up waiting for it) would lose the quit:
        // it is posted again until the queue takes it or the thread has ended.
        while (!PostThreadMessageW(m_ThreadId, WM_QUIT, 0, 0) &&
               WaitForSingleObject(m_Thread, kStepMs) == WAIT_TIMEOUT)
        {
        }
        // Waited out rather than given up after a while: the thread reads this controller
        // through its window until it ends, and the owner deletes the controller next.
        WaitForSingleObject(m_Thread, INFINITE);
        // The handles are closed only after the thread has ended, since Run signals m_Ready on its
        // way into the loop.
        CloseHandle(m_Thread);
        CloseHandle(m_Ready);
        m_Thread = nullptr;
        m_Ready = nullptr;
        m_ThreadId = 0;
    }
    m_Title.Empty();
}

unsigned SplashWindow::ThreadProc(void* argument)
{
    return static_cast<SplashWindow*>(argument)->Run();
}

unsigned SplashWindow::Run()
{
    if (m_Image == nullptr)
    {
        return 0;
    }
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &SplashWindow::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kClassName;
    // The class stays registered when Run ends, so a later run in the same process finds it there
    // and carries on.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    {
        OutputDebugStringW(u"Unable to register class SplashWnd\n");
        return 0;
    }

    UINT width = 0;
    UINT height = 0;
    Gdiplus::GdipGetImageWidth(m_Image->GetNativeBitmap(), &width);
    Gdiplus::GdipGetImageHeight(m_Image->GetNativeBitmap(), &height);
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    m_Rect.left = Centre(work.left, work.right, static_cast<LONG>(width));
    m_Rect.top = Centre(work.top, work.bottom, static_cast<LONG>(height));
    m_Rect.right = m_Rect.left + static_cast<LONG>(width);
    m_Rect.bottom = m_Rect.top + static_cast<LONG>(height);
    // Must precede CreateWindowExW: the window draws itself from m_Hbitmap during WM_CREATE.
    Gdiplus::GdipCreateHBITMAPFromBitmap(m_Image->GetNativeBitmap(), &m_Hbitmap, 0xFF000000);

    // The controller rides in the creation parameters for WM_CREATE, which comes before the user
    // data is set.
    HWND window = CreateWindowExW(WS_EX_LAYERED, kClassName, m_Title.GetString(), WS_POPUP | WS_CLIPCHILDREN,
                                  m_Rect.left, m_Rect.top, static_cast<int>(width), static_cast<int>(height),
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr)
    {
        OutputDebugStringW(u"Unable to create SplashWnd\n");
        DeleteObject(m_Hbitmap);
        m_Hbitmap = nullptr;
        return 0;
    }
    m_Window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Shown without activation, so the splash does not take the focus from the window the user is
    // working in.
    ShowWindow(window, SW_SHOWNOACTIVATE);

    MSG message;
    // Peeking makes the system create this thread's message queue. It has to happen before the
    // event is set, as PostThreadMessageW fails for a thread without a queue.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(m_Ready);
    RunMessageLoop();

    if (m_ProgressBar != nullptr)
    {
        DestroyWindow(m_ProgressBar);
        m_ProgressBar = nullptr;
    }
    // Destroyed here because a window can only be destroyed by the thread that created it.
    DestroyWindow(m_Window);
    m_Window = nullptr;
    DeleteObject(m_Hbitmap);
    m_Hbitmap = nullptr;
    return 0;
}

void SplashWindow::RunMessageLoop()
{
    MSG message;
    // Ends on WM_QUIT, for which GetMessageW returns 0, and also on its error value -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
    {
        if (message.message == WM_TIMER && message.wParam == kAnimationTimer)
        {
            SendMessageW(m_ProgressBar, PBM_STEPIT, 0, 0);
            // The tick that finds one step left still moves the bar and then stops the timer, so a
            // count of 20 gives exactly 20 steps.
            if (m_StepsLeft >= 2)
            {
                --m_StepsLeft;
            }
            else
            {
                KillTimer(m_Window, kAnimationTimer);
                m_StepsLeft = 0;
            }
        }
        else if (message.hwnd == nullptr)
        {
            switch (message.message)
            {
            case kSetPosition:
                // Without this, a running animation would keep moving the bar away from the
                // position just set.
                KillTimer(m_Window, kAnimationTimer);
                SendMessageW(m_Window, kSetPosition, message.wParam, message.lParam);
                break;
            case kAnimate:
            {
                const int start = LOWORD(message.wParam);
                const int end = HIWORD(message.wParam);
                const auto seconds = static_cast<int>(std::clamp<LPARAM>(message.lParam, 0, 0xFFFF));
                // Four steps a second. The clamp above keeps the product within int: at most 65535
                // * 4 = 262140.
                const int steps = seconds * static_cast<int>(1000 / kStepMs);
                // Goes to the window rather than the thread and creates the bar if there is none
                // yet, so the step size below has a receiver.
                SendMessageW(m_Window, kSetPosition, static_cast<WPARAM>(start), 0);
                // No time to animate over: the start position alone, and no step size divided by 0.
                if (steps > 0)
                {
                    // From 20 to 60 over 5 seconds is 20 steps of 2.
                    SendMessageW(m_ProgressBar, PBM_SETSTEP, static_cast<WPARAM>((end - start) / steps), 0);
                    m_StepsLeft = steps;
                    SetTimer(m_Window, kAnimationTimer, kStepMs, nullptr);
                }
                break;
            }
            case kSetColor:
                // The colour needs an existing bar; setting position 0 creates one.
                if (m_ProgressBar == nullptr)
                {
                    SendMessageW(m_Window, kSetPosition, 0, 0);
                }
                SendMessageW(m_ProgressBar, PBM_SETBARCOLOR, message.wParam, message.lParam);
                break;
            default:
                break;
            }
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK SplashWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE)
    {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        static_cast<const SplashWindow*>(create->lpCreateParams)->ShowLayeredImage(window);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* splash = reinterpret_cast<SplashWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent during creation, before Run stores the controller, get default handling.
    if (splash == nullptr)
    {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message)
    {
    case WM_PAINT:
        // The picture comes from UpdateLayeredWindow, so there is nothing to draw; validating
        // stops the system from sending WM_PAINT again and again.
        ValidateRect(window, nullptr);
        return 0;
    case kSetPosition:
        return splash->OnSetPosition(wParam);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void SplashWindow::ShowLayeredImage(HWND window) const
{
    BITMAP bitmap = {};
    GetObjectW(m_Hbitmap, sizeof bitmap, &bitmap);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    // The point (0, 0) always lies on the primary monitor.
    GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    POINT position = {Centre(monitor.rcWork.left, monitor.rcWork.right, bitmap.bmWidth),
                      Centre(monitor.rcWork.top, monitor.rcWork.bottom, bitmap.bmHeight)};
    SIZE size = {bitmap.bmWidth, bitmap.bmHeight};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(memory, m_Hbitmap);
    POINT source = {0, 0};
    // A constant alpha of 255 leaves transparency entirely to the bitmap's own alpha channel.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!UpdateLayeredWindow(window, screen, &position, &size, memory, &source, 0, &blend, ULW_ALPHA))
    {
        OutputDebugStringW(u"Unable to UpdateLayeredWindow\n");
    }
    // The bitmap has to leave the device context, or Run's later DeleteObject on it would fail.
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

LRESULT SplashWindow::OnSetPosition(WPARAM position)
{
    // The bar is created on first use, so a splash that never gets a position or colour shows the
    // image alone.
    if (m_ProgressBar == nullptr)
    {
        const LONG width = m_Rect.right - m_Rect.left;
        // An image 500 wide gives an inset of 20 and a bar 460 wide.
        const LONG inset = width / kBarInsetDivisor;
        // A popup owned by the splash, hence the screen coordinates. Starting 20 above the bottom
        // edge with a height of 16 leaves 4 pixels below it.
        m_ProgressBar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_POPUP | WS_VISIBLE, m_Rect.left + inset,
                                        m_Rect.bottom - kBarBottomOffset, width - 2 * inset, kBarHeight,
                                        m_Window, nullptr, GetModuleHandleW(nullptr), nullptr);
        // The low word is the minimum, 0, and the high word the maximum, 0x64 or 100.
        SendMessageW(m_ProgressBar, PBM_SETRANGE, 0, 0x00640000);
    }
    SendMessageW(m_ProgressBar, PBM_SETPOS, position, 0);
    return 0;
}
} // namespace OV
