#pragma once

// Test and back-end API of the user-interface stand-ins: display settings, input injection,
// window surfaces, the message-box script, the shell-execute log, the clipboard as another
// program. Settings and logs return to their defaults when a new machine boots.

#include "win32/WinGdi.h"
#include "win32/WinSystem.h"
#include "win32/WinUser.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

class WindowObserver;

struct DisplaySettings
{
    RECT screen = {0, 0, 1920, 1080};
    RECT workArea = {0, 0, 1920, 1040};
    int dpi = 96;
    LOGFONTW iconTitleFont = {-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans"};
    DWORD userLcid = 0x0409;
    WORD userLangId = 0x0409;
    WORD systemLangId = 0x0409;
    std::u16string commandLine = u"\"C:\\Program\\program.exe\"";

    static DisplaySettings& Current();
};

// A window's client pixels: 32-bit BGRA (0xAARRGGBB words), top-down. Valid until the window
// is resized or destroyed.
struct SurfaceView
{
    std::uint32_t* pixels = nullptr;
    LONG width = 0;
    LONG height = 0;
};
SurfaceView WindowSurface(HWND window);
// What the screen shows of a top-level window's client area: where its picture lies on the
// screen, and its pixels' colour (0x00RRGGBB, top-down) with whether each is seen (on the screen
// and under no other window). Empty while windows stay in memory only.
struct ScreenView
{
    RECT place = {};
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> seen;
    // How many notices of its size or place the window has taken from the screen.
    unsigned notices = 0;
    // The read failed: what the screen shows is unknown, and no pixel is marked seen.
    bool failed = false;
};
std::optional<ScreenView> ScreenOf(HWND window);
// Puts the screen's own pointer at a point, as a user's hand does, where the windows are on a
// screen (a window manager's focus may follow it); false while windows stay in memory only.
bool MovePointerOnScreen(POINT screen);
// Minimises, or restores, the window as a user does through the window manager (its title bar, a
// taskbar): the screen does it and the program hears of it. false while windows stay in memory
// only, or where no window manager runs.
bool MinimiseOnScreen(HWND window);
bool RestoreOnScreen(HWND window);
// Asks the screen for another client size of the window, as a window manager's border drag does;
// the window hears of it as the screen's notice. false while windows stay in memory only.
bool AskScreenSize(HWND window, SIZE client);
// The surface behind a window DC (null pixels for other DCs).
SurfaceView DcSurface(HDC dc);
HWND DcWindow(HDC dc);
// Tells the observers of the window that its surface holds a new frame.
void PresentWindow(HWND window);
// A 32-bit top-down bitmap object (premultiplied BGRA) holding a copy of pixels.
HBITMAP CreateSurfaceBitmap(LONG width, LONG height, const std::uint32_t* pixels);
void SetWindowObserver(WindowObserver* observer);
// Gives each machine booted from now on its observer (null: windows stay in memory only).
using WindowObserverFactory = WindowObserver* (*)();
void SetWindowObserverFactory(WindowObserverFactory factory);
// Runs once, for the next window the calling thread creates, before its first message (the hook a
// class library uses to attach its window objects).
using CreateHook = void (*)(HWND window);
void SetCreateHook(CreateHook hook);
// A test's say over every window creation on any thread, asked on the creating thread before the
// window (or its thread's queue) exists; it may wait in virtual time. Refuse fails the creation
// after WM_NCCREATE, as a window procedure answering WM_CREATE with -1 does: the window gets
// WM_DESTROY and WM_NCDESTROY. None after a boot; an empty filter removes it.
enum class Creation
{
    Proceed,
    Refuse
};
using CreationFilter = std::function<Creation(const CREATESTRUCTW& create)>;
void SetCreationFilter(CreationFilter filter);

// Input as the user makes it. Mouse input goes to the capture window or the window under the
// point; keys and characters to the focus window (else the active window). Each call queues the
// messages Windows would, with the exact wParam/lParam and the key state of their time.
class Input
{
public:
    static void MoveTo(POINT screen);
    // button: VK_LBUTTON, VK_RBUTTON or VK_MBUTTON.
    static void Press(int button);
    static void Release(int button);
    // Down, up, double click, up (or a second down without CS_DBLCLKS).
    static void DoubleClick(int button);
    // In units of WHEEL_DELTA/120 of a notch; any size.
    static void Wheel(int delta);
    static void HorizontalWheel(int delta);
    // Pressing a key that is down repeats it. VK_SHIFT/VK_CONTROL/VK_MENU mean the left key.
    static void KeyDown(int virtualKey);
    static void KeyUp(int virtualKey);
    static void Character(WCHAR character);
    // A drag on the frame of a top-level window: the window proposes rect (screen) through
    // WM_SIZING with edge (WMSZ_*) and takes the rectangle its answer leaves.
    static void Resize(HWND window, const RECT& rect, int edge = WMSZ_BOTTOMRIGHT);
    // A click on the caption's close box: WM_NCLBUTTONDOWN (HTCLOSE), then WM_SYSCOMMAND SC_CLOSE.
    static void ClickCloseBox(HWND window);
    // Activates the top-level window as a click or the window manager would.
    static void Activate(HWND window);
    static void Deactivate();
};

// Runs the calling thread's message loop until its queue is empty and nothing is due now (no
// clock movement), or for a span of virtual time.
void PumpUntilIdle();
void PumpForMs(LONGLONG ms);

struct MessageBoxCall
{
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
};
class MessageBoxes
{
public:
    // Answers given in turn without showing a box; once the script is used up, the box of an X11
    // mirror answers, or IDOK without one.
    static void Script(std::vector<int> answers);
    static const std::vector<MessageBoxCall>& Log();
};

struct ShellExecuteCall
{
    HWND owner;
    std::u16string operation;
    std::u16string file;
    std::u16string parameters;
    std::u16string directory;
    int show;
};
const std::vector<ShellExecuteCall>& ShellExecuteLog();

// The clipboard as another program sees and changes it.
class ForeignClipboard
{
public:
    // Opens, empties (the owner gets WM_DESTROYCLIPBOARD), sets the text as CF_UNICODETEXT, closes.
    // false while the program holds the clipboard open.
    static bool SetText(std::u16string_view text);
    static bool Empty();
    // The bytes of a format (rendering a delayed one), empty when absent.
    static std::vector<BYTE> Get(UINT format);
};

int TimerCount();
// For tests of a program's painting: from now on a window's WM_PAINT is handed out only once its
// update region has waited heldMs on the machine's clock since the message retrieval first found
// it (kPaintNever: never), as a program slow to take its paint meets it. 0, where each boot starts,
// hands it out at once, as Windows does. UpdateWindow (and RDW_UPDATENOW) paints regardless.
inline constexpr LONGLONG kPaintNever = -1;
void HoldPaint(LONGLONG heldMs);
// Called as a window is destroyed, before WM_DESTROY.
void ClipboardOwnerDestroyed(HWND window);

} // namespace sim
