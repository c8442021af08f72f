/*
 * Translates X key symbols and pointer button numbers into Win32 virtual-key codes, with no state
 * beyond a constant table. Symbols that run in sequence on both sides are converted by their
 * offset within the range, and the rest are looked up one by one; 0 means no match.
 */
#include "x11/XKeys.h"

#include "win32/windows.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <utility>

namespace sim
{

int VirtualKeyOf(unsigned long keysym)
{
    // Lower and upper case give the same key, because virtual keys name letters by their capitals:
    // XK_c is 2 past XK_a, so it becomes 'C', as XK_C does.
    if (keysym >= XK_a && keysym <= XK_z)
    {
        return static_cast<int>('A' + (keysym - XK_a));
    }
    if (keysym >= XK_A && keysym <= XK_Z)
    {
        return static_cast<int>('A' + (keysym - XK_A));
    }
    if (keysym >= XK_0 && keysym <= XK_9)
    {
        return static_cast<int>('0' + (keysym - XK_0));
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
    {
        return static_cast<int>(VK_NUMPAD0 + (keysym - XK_KP_0));
    }
    if (keysym >= XK_F1 && keysym <= XK_F24)
    {
        return static_cast<int>(VK_F1 + (keysym - XK_F1));
    }
    // Left modifiers map to the general key (VK_SHIFT) but right ones to the sided key
    // (VK_RSHIFT). Both Enter keys share VK_RETURN.
    static const std::pair<KeySym, int> table[] = {
        {XK_BackSpace, VK_BACK},   {XK_Tab, VK_TAB},           {XK_Return, VK_RETURN},
        {XK_KP_Enter, VK_RETURN},  {XK_Escape, VK_ESCAPE},     {XK_space, VK_SPACE},
        {XK_Delete, VK_DELETE},    {XK_Insert, VK_INSERT},     {XK_Home, VK_HOME},
        {XK_End, VK_END},          {XK_Prior, VK_PRIOR},       {XK_Next, VK_NEXT},
        {XK_Left, VK_LEFT},        {XK_Up, VK_UP},             {XK_Right, VK_RIGHT},
        {XK_Down, VK_DOWN},        {XK_Shift_L, VK_SHIFT},     {XK_Shift_R, VK_RSHIFT},
        {XK_Control_L, VK_CONTROL}, {XK_Control_R, VK_RCONTROL}, {XK_Alt_L, VK_MENU},
        {XK_Alt_R, VK_RMENU},      {XK_Super_L, VK_LWIN},      {XK_Super_R, VK_RWIN},
        {XK_Menu, VK_APPS},        {XK_Pause, VK_PAUSE},       {XK_Caps_Lock, VK_CAPITAL},
        {XK_Num_Lock, VK_NUMLOCK}, {XK_Scroll_Lock, VK_SCROLL}, {XK_KP_Multiply, VK_MULTIPLY},
        {XK_KP_Add, VK_ADD},       {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL},
        {XK_KP_Divide, VK_DIVIDE},
    };
    for (const auto& [sym, key] : table)
    {
        if (sym == keysym)
        {
            return key;
        }
    }
    return 0;
}

int ButtonKey(unsigned int button)
{
    // X numbers the middle button 2 and the right one 3.
    switch (button)
    {
    case Button1:
        return VK_LBUTTON;
    case Button2:
        return VK_MBUTTON;
    case Button3:
        return VK_RBUTTON;
    default:
        return 0;
    }
}

} // namespace sim
