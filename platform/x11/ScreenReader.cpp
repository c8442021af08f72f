#include "x11/ScreenReader.h"

#include "x11/XErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace sim
{
namespace
{

// A window's parent and its children, bottom first; nullopt when the window is gone.
struct Tree
{
    ::Window parent = 0;
    std::vector<::Window> children;
};

std::optional<Tree> QueryTree(Display* display, ::Window window)
{
    ::Window root = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    Tree tree;
    if (XQueryTree(display, window, &root, &tree.parent, &children, &count) == 0)
    {
        return std::nullopt;
    }
    if (children != nullptr)
    {
        tree.children.assign(children, children + count);
        XFree(children);
    }
    return tree;
}

} // namespace

ScreenView ScreenReader::Read(unsigned long xWindow, const std::function<void()>& whileHeld)
{
    // What was put before is on the screen once the server has answered.
    XSync(m_Display, False);
    ScreenView view;
    XWindowAttributes attributes = {};
    if (XGetWindowAttributes(m_Display, xWindow, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        return view;
    }
    // The stacking, the places and the pixels of one moment: other clients wait meanwhile, so none
    // of their windows comes, goes or moves between reading where they lie and reading the screen.
    XGrabServer(m_Display);
    std::vector<RECT> covering;
    XImage* image = nullptr;
    int x = 0;
    int y = 0;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    {
        XErrorTrap trap(m_Display);
        ::Window child = 0;
        XTranslateCoordinates(m_Display, xWindow, attributes.root, 0, 0, &x, &y, &child);
        XWindowAttributes screen = {};
        XGetWindowAttributes(m_Display, attributes.root, &screen);
        left = std::max(x, 0);
        top = std::max(y, 0);
        right = std::min(x + attributes.width, screen.width);
        bottom = std::min(y + attributes.height, screen.height);
        if (right > left && bottom > top)
        {
            covering = WindowsAbove(xWindow, attributes.root);
            // The root's pixels are the screen's, in bounds always: a window's own would fail for a
            // part off the screen.
            image = XGetImage(m_Display, attributes.root, left, top, static_cast<unsigned int>(right - left),
                              static_cast<unsigned int>(bottom - top), AllPlanes, ZPixmap);
        }
        whileHeld();
        // A window of another client went before the server was held: what covers is unknown, so
        // nothing is taken as seen.
        view.failed = trap.Failed();
        if (view.failed && image != nullptr)
        {
            XDestroyImage(image);
            image = nullptr;
        }
    }
    XUngrabServer(m_Display);
    XFlush(m_Display);
    view.place = {x, y, x + attributes.width, y + attributes.height};
    const auto count = static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height);
    view.pixels.assign(count, 0);
    view.seen.assign(count, 0);
    if (image == nullptr)
    {
        return view;
    }
    for (int row = top; row < bottom; ++row)
    {
        for (int column = left; column < right; ++column)
        {
            const bool covered =
                std::any_of(covering.begin(), covering.end(), [row, column](const RECT& rect) {
                    return column >= rect.left && column < rect.right && row >= rect.top && row < rect.bottom;
                });
            if (!covered)
            {
                const auto at = static_cast<size_t>(row - y) * static_cast<size_t>(attributes.width) +
                                static_cast<size_t>(column - x);
                view.pixels[at] =
                    static_cast<std::uint32_t>(XGetPixel(image, column - left, row - top)) & 0xFFFFFFu;
                view.seen[at] = 1;
            }
        }
    }
    XDestroyImage(image);
    return view;
}

std::vector<RECT> ScreenReader::WindowsAbove(unsigned long xWindow, unsigned long root)
{
    std::vector<RECT> above;
    // The stacking is among the root's children: a reparenting manager's frames, or the windows
    // themselves without one.
    ::Window top = xWindow;
    std::optional<Tree> tree = QueryTree(m_Display, top);
    while (tree && tree->parent != root && tree->parent != 0)
    {
        top = tree->parent;
        tree = QueryTree(m_Display, top);
    }
    const std::optional<Tree> stacking = tree ? QueryTree(m_Display, root) : std::nullopt;
    if (!stacking)
    {
        return above;
    }
    // Children come bottom first. A window that takes input only shows nothing.
    const auto first = std::find(stacking->children.begin(), stacking->children.end(), top);
    for (auto child = first == stacking->children.end() ? first : first + 1;
         child != stacking->children.end(); ++child)
    {
        XWindowAttributes attributes = {};
        if (XGetWindowAttributes(m_Display, *child, &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.c_class == InputOutput)
        {
            const int border = attributes.border_width;
            above.push_back({attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                             attributes.y + attributes.height + 2 * border});
        }
    }
    return above;
}

} // namespace sim
