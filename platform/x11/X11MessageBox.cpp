/*
 * Builds a fixed-size box around its text, then runs a nested loop until the user answers or the
 * thread is told to quit. The constructor measures the lines, derives the size from them and
 * creates the window unmapped; Run maps it and takes turns between the thread's messages, the X
 * events given to Handle, and a short wait. Drawing and hit-testing both take the button's place
 * from ButtonArea, so they agree. A display that fails to open leaves the window at 0, so IsOpen
 * must be checked before Run.
 */
#include "x11/X11MessageBox.h"

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "win32/TextConvert.h"
#include "win32/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <poll.h>

namespace sim
{
namespace
{

constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kMinWidth = 180;
// The colours go to Xlib as pixel values directly, with no colormap allocation.
constexpr unsigned long kBackground = 0xF0F0F0;
constexpr unsigned long kInk = 0x000000;
constexpr unsigned long kButtonFace = 0xE1E1E1;

// The core font speaks Latin-1; other characters show as '?'.
std::vector<std::string> Lines(const std::u16string& text)
{
    // Starts with one line, so empty text still gives the box a row. "a\r\nb" gives two lines, and
    // a trailing newline adds an empty one.
    std::vector<std::string> lines(1);
    for (const char16_t c : text)
    {
        if (c == u'\n')
        {
            lines.emplace_back();
        }
        else if (c != u'\r')
        {
            // Works on UTF-16 units, so a character stored as a surrogate pair shows as two
            // question marks.
            lines.back().push_back(c < 0x100 ? static_cast<char>(c) : '?');
        }
    }
    return lines;
}

bool Inside(const X11MessageBox::Area& area, int x, int y)
{
    // The right and bottom edges are outside: a button at x 50 and 80 wide takes 50 to 129.
    return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
}

} // namespace

X11MessageBox::Area X11MessageBox::ButtonArea(int width, int height)
{
    return {(width - kButtonWidth) / 2, height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight};
}

X11MessageBox::X11MessageBox(const char* displayName, unsigned long ownerWindow, const std::u16string& text,
                             const std::u16string& caption)
    : m_Lines(Lines(text))
{
    m_Display = XOpenDisplay(displayName);
    if (m_Display == nullptr)
    {
        return;
    }
    int textWidth = 0;
    if (XFontStruct* font = XLoadQueryFont(m_Display, "fixed"); font != nullptr)
    {
        m_Font = font->fid;
        m_Ascent = font->ascent;
        m_LineHeight = font->ascent + font->descent;
        for (const std::string& line : m_Lines)
        {
            textWidth = std::max(textWidth, XTextWidth(font, line.data(), static_cast<int>(line.size())));
        }
        XFreeFontInfo(nullptr, font, 1); // the font stays loaded until the box closes
    }
    else
    {
        // Without the font, sizes are estimated at 7 pixels a character, and the text is drawn in
        // the graphics context's default font.
        m_Ascent = 11;
        m_LineHeight = 14;
        for (const std::string& line : m_Lines)
        {
            textWidth = std::max(textWidth, static_cast<int>(line.size()) * 7);
        }
    }
    // Lines are not wrapped, so the longest sets the width: at 7 pixels each, 30 characters give
    // 210 + 32 = 242, while 10 give 102 and the minimum of 180 holds.
    m_Width = std::max(kMinWidth, textWidth + 2 * kMargin);
    // One line of 14 pixels gives 16 + 14 + 16 + 26 + 16 = 88, which puts the button's top at 88 -
    // 16 - 26 = 46.
    m_Height = kMargin + static_cast<int>(m_Lines.size()) * m_LineHeight + kMargin + kButtonHeight + kMargin;

    const int screen = DefaultScreen(m_Display);
    const ::Window root = RootWindow(m_Display, screen);
    const int x = std::max(0, (DisplayWidth(m_Display, screen) - m_Width) / 2);
    const int y = std::max(0, (DisplayHeight(m_Display, screen) - m_Height) / 2);
    m_Window = XCreateSimpleWindow(m_Display, root, x, y, static_cast<unsigned int>(m_Width),
                                   static_cast<unsigned int>(m_Height), 0, kInk, kBackground);
    XSelectInput(m_Display, m_Window,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask);
    m_DeleteAtom = XInternAtom(m_Display, "WM_DELETE_WINDOW", False);
    Atom protocols[] = {m_DeleteAtom};
    // With this protocol set, the manager's close button sends a message that Handle takes as an
    // answer; without it, a manager may cut the connection instead.
    XSetWMProtocols(m_Display, m_Window, protocols, 1);
    std::string latin;
    for (const char16_t c : caption)
    {
        latin.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    }
    XStoreName(m_Display, m_Window, latin.c_str());
    // The full caption for managers that read the EWMH name; the Latin-1 one above serves the
    // others.
    const std::string utf8 = Utf16ToUtf8(caption);
    XChangeProperty(m_Display, m_Window, XInternAtom(m_Display, "_NET_WM_NAME", False),
                    XInternAtom(m_Display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    if (ownerWindow != 0)
    {
        // The owner was created on another connection, but window ids hold across the whole
        // server.
        XSetTransientForHint(m_Display, m_Window, ownerWindow);
    }
    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr)
    {
        // Equal minimum and maximum ask the manager to offer no resizing: the layout keeps using
        // m_Width and m_Height, which no event updates.
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = m_Width;
        hints->min_height = hints->max_height = m_Height;
        XSetWMNormalHints(m_Display, m_Window, hints);
        XFree(hints);
    }
    m_Gc = XCreateGC(m_Display, m_Window, 0, nullptr);
    if (m_Font != 0)
    {
        XSetFont(m_Display, m_Gc, m_Font);
    }
}

X11MessageBox::~X11MessageBox()
{
    if (m_Display == nullptr)
    {
        return;
    }
    if (m_Gc != nullptr)
    {
        XFreeGC(m_Display, m_Gc);
    }
    // Unloading font 0 would raise an X error, which by default ends the process.
    if (m_Font != 0)
    {
        XUnloadFont(m_Display, m_Font);
    }
    if (m_Window != 0)
    {
        XDestroyWindow(m_Display, m_Window);
    }
    XCloseDisplay(m_Display);
}

int X11MessageBox::Run(HWND owner)
{
    // EnableWindow returns whether the window was disabled before, so this is true only when this
    // call disabled it. An owner that was disabled already stays so after the box closes.
    const bool disabled = owner != nullptr && EnableWindow(owner, FALSE) == FALSE;
    XMapRaised(m_Display, m_Window);
    XFlush(m_Display);
    bool answered = false;
    while (!answered)
    {
        if (!DispatchThreadMessages())
        {
            break;
        }
        // XPending also flushes the requests still buffered, so drawing reaches the server before
        // the wait.
        while (!answered && XPending(m_Display) > 0)
        {
            XEvent event;
            XNextEvent(m_Display, &event);
            answered = Handle(event);
        }
        if (!answered)
        {
            WaitForInput();
        }
    }
    XUnmapWindow(m_Display, m_Window);
    XFlush(m_Display);
    if (disabled)
    {
        EnableWindow(owner, TRUE);
    }
    // The same result for the button, a key, a close or a quit.
    return IDOK;
}

bool X11MessageBox::DispatchThreadMessages()
{
    MSG message;
    // No window filter: the messages of all the thread's windows are dispatched, so the owner can
    // still repaint while disabled.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        if (message.message == WM_QUIT)
        {
            // The box closes and the quit reaches the loop outside it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

void X11MessageBox::WaitForInput()
{
    // In real time the thread gives way to the machine; in virtual time the clock stands still
    // while the box is up, so the thread waits for the X server alone.
    if (Machine::Current().GetScheduler().IsRealTime())
    {
        Sleep(10);
        return;
    }
    // Run has just emptied Xlib's own queue, which poll cannot see into. The 100 ms limit lets the
    // thread's messages be looked at even when X is silent.
    pollfd descriptor = {ConnectionNumber(m_Display), POLLIN, 0};
    poll(&descriptor, 1, 100);
}

bool X11MessageBox::Handle(const XEvent& event)
{
    const Area button = ButtonArea(m_Width, m_Height);
    switch (event.type)
    {
    case Expose:
        // The count tells how many exposures still follow; Draw repaints the whole box, so the
        // last one is enough.
        if (event.xexpose.count == 0)
        {
            Draw();
        }
        return false;
    case ButtonPress:
        m_Pressed = event.xbutton.button == Button1 && Inside(button, event.xbutton.x, event.xbutton.y);
        return false;
    case ButtonRelease: {
        // Both press and release must fall on the button: dragging off it before letting go
        // cancels the click.
        const bool clicked =
            m_Pressed && event.xbutton.button == Button1 && Inside(button, event.xbutton.x, event.xbutton.y);
        m_Pressed = false;
        return clicked;
    }
    case KeyPress: {
        // Copied because XLookupKeysym takes a pointer to a non-const event.
        XKeyEvent key = event.xkey;
        const KeySym symbol = XLookupKeysym(&key, 0);
        return symbol == XK_Return || symbol == XK_KP_Enter || symbol == XK_Escape || symbol == XK_space;
    }
    case ClientMessage:
        return static_cast<unsigned long>(event.xclient.data.l[0]) == m_DeleteAtom;
    default:
        return false;
    }
}

void X11MessageBox::Draw()
{
    XSetForeground(m_Display, m_Gc, kBackground);
    XFillRectangle(m_Display, m_Window, m_Gc, 0, 0, static_cast<unsigned int>(m_Width),
                   static_cast<unsigned int>(m_Height));
    XSetForeground(m_Display, m_Gc, kInk);
    // XDrawString places text by its baseline, not its top: with an ascent of 11 and a line height
    // of 14, the lines sit at 27, 41, 55.
    int baseline = kMargin + m_Ascent;
    for (const std::string& line : m_Lines)
    {
        XDrawString(m_Display, m_Window, m_Gc, kMargin, baseline, line.data(), static_cast<int>(line.size()));
        baseline += m_LineHeight;
    }
    const Area button = ButtonArea(m_Width, m_Height);
    XSetForeground(m_Display, m_Gc, kButtonFace);
    XFillRectangle(m_Display, m_Window, m_Gc, button.x, button.y, static_cast<unsigned int>(button.width),
                   static_cast<unsigned int>(button.height));
    XSetForeground(m_Display, m_Gc, kInk);
    // XDrawRectangle's outline covers one pixel more than the size given, so 1 is taken off to
    // keep it within the button's face.
    XDrawRectangle(m_Display, m_Window, m_Gc, button.x, button.y, static_cast<unsigned int>(button.width - 1),
                   static_cast<unsigned int>(button.height - 1));
    XDrawString(m_Display, m_Window, m_Gc, button.x + button.width / 2 - 6,
                button.y + (button.height + m_Ascent) / 2 - 1, "OK", 2);
    XFlush(m_Display);
}

} // namespace sim
