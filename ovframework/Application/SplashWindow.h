#pragma once

// The start-up splash: a borderless per-pixel-alpha image centred on the primary monitor's work
// area, with a progress bar, on a thread of its own so that it keeps animating while the
// user-interface thread loads. The controller's methods run on the user-interface thread and talk
// to the splash thread only through thread messages; the splash thread alone touches the windows
// and the bitmap handle.

#include "gdiplus/gdiplusflat.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "win32/windows.h"

namespace OV
{
class LBitmap;

class SplashWindow
{
public:
    // Thread messages.
    static constexpr UINT kSetPosition = 0x0402; // wParam 0-100; stops the animation
    static constexpr UINT kAnimate = 0x0404;     // wParam start | end << 16, lParam seconds
    static constexpr UINT kSetColor = 0x0409;    // wParam colour, passed on as PBM_SETBARCOLOR
    static constexpr UINT_PTR kAnimationTimer = 10;
    static constexpr UINT kStepMs = 250;
    static constexpr DWORD kStartTimeoutMs = 5000;

    SplashWindow();
    // Stops the thread.
    ~SplashWindow();
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;

    // Takes the GDI+ bitmap holding the image's pixels; a second call does nothing.
    void SetImage(const ConstRCPtr<LBitmap>& bitmap);
    // Starts the thread and waits until its window is up (at most kStartTimeoutMs).
    void Start();
    // From start to end (0-100) over seconds, a step every kStepMs.
    void Animate(WORD start, WORD end, WORD seconds);
    void SetProgress(WORD position);
    // Ends the thread and waits for it: nothing of the controller is used after it returns. The
    // quit reaches a thread that makes its queue only after Start gave up waiting, too.
    void Stop();

    // The splash thread's windows; null while they do not exist.
    HWND GetWindow() const { return m_Window; }
    HWND GetProgressBar() const { return m_ProgressBar; }
    DWORD GetThreadId() const { return m_ThreadId; }

private:
    static unsigned ThreadProc(void* argument);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Runs on the splash thread, which owns everything below the handles.
    unsigned Run();
    void RunMessageLoop();
    void ShowLayeredImage(HWND window) const;
    LRESULT OnSetPosition(WPARAM position);

    HANDLE m_Thread = nullptr;
    DWORD m_ThreadId = 0;
    HANDLE m_Ready = nullptr;
    ConstRCPtr<LBitmap> m_Bitmap; // keeps the pixels alive while the thread shows them
    Gdiplus::Bitmap* m_Image = nullptr;
    HWND m_Window = nullptr;
    StringT<WCHAR, char> m_Title;
    HWND m_ProgressBar = nullptr;

    // Splash-thread state.
    RECT m_Rect = {};
    HBITMAP m_Hbitmap = nullptr;
    int m_StepsLeft = 0;
};
} // namespace OV
