#pragma once

// The message box of X11 mode: a modal X window on its own connection showing the text and one
// OK button. The connection is its own so the mirror's event thread never takes its events.

#include "win32/WinUser.h"

#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;
struct _XGC;

namespace sim
{

class X11MessageBox
{
public:
    struct Area
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    // Where the OK button lies in a box of the given size.
    static Area ButtonArea(int width, int height);

    // ownerWindow: the X window the box stands over (0: none).
    X11MessageBox(const char* displayName, unsigned long ownerWindow, const std::u16string& text,
                  const std::u16string& caption);
    ~X11MessageBox();
    X11MessageBox(const X11MessageBox&) = delete;
    X11MessageBox& operator=(const X11MessageBox&) = delete;

    bool IsOpen() const { return m_Window != 0; }
    // Shows the box with the owner disabled and waits for the answer, dispatching the calling
    // thread's messages meanwhile (the nested loop of a modal box).
    int Run(HWND owner);

private:
    bool Handle(const _XEvent& event); // true once answered
    void Draw();
    bool DispatchThreadMessages(); // false when WM_QUIT came (re-posted)
    void WaitForInput();

    _XDisplay* m_Display = nullptr;
    unsigned long m_Window = 0;
    unsigned long m_DeleteAtom = 0;
    _XGC* m_Gc = nullptr;
    unsigned long m_Font = 0;         // "fixed", 0 when the server has none
    std::vector<std::string> m_Lines; // Latin-1
    int m_LineHeight = 0;
    int m_Ascent = 0;
    int m_Width = 0;
    int m_Height = 0;
    bool m_Pressed = false;
};

} // namespace sim
