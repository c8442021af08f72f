/*
 * Checks what a window shows by drawing its controls again from scratch and comparing the two
 * pictures pixel by pixel. PictureCheck::Take records the window's state and makes the fresh
 * picture, ReadScreen adds what the screen shows, and Differences then turns the stored results
 * into lines of text, so it belongs after both. An empty list means agreement. Changes stands
 * apart from that sequence and holds one picture against another, such as a stored one.
 */
#include "Panel/Host/PictureCheck.h"

#include "ovframework/Application/RootWindow.h"
#include "ovframework/Renderer/RenderContextInfo.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace pexlo
{
namespace
{
constexpr const char16_t* kFreshClass = u"Q6MFreshPicture";
// Keeps the low 24 bits, so the top byte never counts: 0xFF102030 and 0x00102030 are equal.
constexpr std::uint32_t kColour = 0xFFFFFFu;

std::string Size(LONG width, LONG height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The size comes before the corner: {10, 20, 110, 70} reads "100 x 50 at (10, 20)".
std::string Place(const RECT& rect)
{
    return Size(rect.right - rect.left, rect.bottom - rect.top) + " at (" + std::to_string(rect.left) + ", " +
           std::to_string(rect.top) + ")";
}

// Counts the pixels where actual departs from expected in colour, among those seen (all without
// a mask); one line naming how many and where, empty when none.
std::string Departure(const Picture& expected, const std::vector<std::uint32_t>& actual,
                      const std::vector<std::uint8_t>* seen, const std::string& where,
                      const std::string& against)
{
    // The pixels of actual, and the mask when there is one, must hold count entries, row after row
    // without padding; callers compare the sizes before they call.
    const size_t count = static_cast<size_t>(expected.width) * static_cast<size_t>(expected.height);
    const std::uint32_t* want = expected.pixels.data();
    const std::uint32_t* have = actual.data();
    const std::uint8_t* shown = seen != nullptr ? seen->data() : nullptr;
    // Pictures that agree mostly agree in alpha too: then one comparison of the whole tells.
    if (shown == nullptr && std::memcmp(want, have, count * sizeof *want) == 0)
    {
        return {};
    }
    // The bounds start inside out, so the first differing pixel sets all four. They are inclusive:
    // differences at (3, 5) and (7, 2) give (3, 2) to (7, 5).
    size_t differing = 0;
    LONG left = expected.width;
    LONG top = expected.height;
    LONG right = -1;
    LONG bottom = -1;
    for (LONG y = 0; y < expected.height; ++y)
    {
        for (LONG x = 0; x < expected.width; ++x, ++want, ++have)
        {
            // The mask pointer advances within the test, so the mask has to be tested before the
            // colour. With the order swapped, it would stand still on equal pixels and fall out of
            // step with the picture.
            if ((shown == nullptr || *shown++ != 0) && ((*want ^ *have) & kColour) != 0)
            {
                ++differing;
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (differing == 0)
    {
        return {};
    }
    return where + ": " + std::to_string(differing) + " of " + std::to_string(count) +
           " pixels differ from " + against + ", within (" + std::to_string(left) + ", " +
           std::to_string(top) + ") to (" + std::to_string(right) + ", " + std::to_string(bottom) + ")";
}

// Tells a wholly covered window from a matching one: with a mask of zeros Departure counts nothing
// and would report agreement.
bool AnySeen(const std::vector<std::uint8_t>& seen)
{
    for (const std::uint8_t *at = seen.data(), *end = at + seen.size(); at != end; ++at)
    {
        if (*at != 0)
        {
            return true;
        }
    }
    return false;
}

// The hidden window the fresh picture is drawn in, destroyed with it.
class FreshWindow
{
public:
    FreshWindow(LONG width, LONG height);
    ~FreshWindow()
    {
        if (m_Handle != nullptr)
        {
            DestroyWindow(m_Handle);
        }
    }
    // A copy would destroy the same window twice.
    FreshWindow(const FreshWindow&) = delete;
    FreshWindow& operator=(const FreshWindow&) = delete;

    HWND Handle() const { return m_Handle; }

private:
    HWND m_Handle = nullptr;
};

// A popup without border or caption has a client area of exactly width by height, the size the
// fresh picture is later required to have.
FreshWindow::FreshWindow(LONG width, LONG height)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kFreshClass;
    RegisterClassExW(&windowClass); // fails harmlessly once registered
    // Never shown: a hidden window is no screen's to mirror.
    m_Handle = CreateWindowExW(0, kFreshClass, u"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
}

// Draws the root's controls, whole, by a new renderer of its kind into fresh; why it could not
// when it could not.
std::string DrawAfresh(OV::LRootWindow& root, LONG width, LONG height, Picture& fresh)
{
    const OV::RectT<LONG> whole{0, 0, width, height};
    // Declared before the renderer and the context, so that both references are released before
    // the window is destroyed.
    const FreshWindow hidden(width, height);
    if (hidden.Handle() == nullptr)
    {
        return "no window to draw it in could be made";
    }
    // The kind is taken from the root's own renderer, which must exist by now, so that differences
    // between kinds of renderer don't show up as departures.
    OV::RCPtr<OV::LRenderer> renderer =
        OV::LRenderer::Create(root.GetRenderer()->GetRendererType(), whole, hidden.Handle());
    if (!renderer)
    {
        return "no renderer of the window's kind could be made";
    }
    OV::ConstRCPtr<OV::LRenderContextInfo> context;
    if (renderer->InitRenderContextInfo(whole, hidden.Handle(), false, &context) < 0 || !context)
    {
        return "the new renderer gave no context to draw in";
    }
    OV::RectRegion region;
    region.AddRect(OV::RectRegion::Rect{0, 0, width, height});
    // Whatever region the context starts with is replaced by the whole window, so that no part is
    // left out of the drawing.
    OV::RectRegion& update = context.GetMutable()->GetUpdateRegion();
    update.Clear();
    update.Append(region);
    renderer->RenderStart(context);
    root.Paint(region, renderer);
    renderer->RenderFinish(context);
    // Read once rendering has finished and while the hidden window still exists. The earlier
    // returns leave fresh as the caller passed it.
    fresh = PictureOf(hidden.Handle());
    return {};
}
} // namespace

// Copies the pixels, so later painting in the window doesn't alter the picture. A window without a
// surface gives a default Picture.
Picture PictureOf(HWND window)
{
    const sim::SurfaceView surface = sim::WindowSurface(window);
    Picture picture;
    if (surface.pixels != nullptr)
    {
        picture.width = surface.width;
        picture.height = surface.height;
        picture.pixels.assign(surface.pixels, surface.pixels + static_cast<size_t>(surface.width) *
                                                                   static_cast<size_t>(surface.height));
    }
    return picture;
}

Picture PictureOf(const sim::ScreenView& screen)
{
    // Marks the unseen pixels in the picture only. A real pixel may have the same value, so
    // Departures goes by the mask instead.
    constexpr std::uint32_t kUnseen = 0xFFFF00FFu;
    Picture picture;
    const LONG width = screen.place.right - screen.place.left;
    const LONG height = screen.place.bottom - screen.place.top;
    // Negative extents are clamped before the cast, which would otherwise turn them into huge
    // counts; a width of -5 gives 0 and so a default Picture.
    const size_t count =
        static_cast<size_t>(std::max<LONG>(width, 0)) * static_cast<size_t>(std::max<LONG>(height, 0));
    if (count == 0 || screen.pixels.size() != count || screen.seen.size() != count)
    {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(count);
    for (size_t at = 0; at < count; ++at)
    {
        picture.pixels[at] = screen.seen[at] != 0 ? screen.pixels[at] : kUnseen;
    }
    return picture;
}

// Without a fresh picture of the client's size nothing else is compared. After that the surface
// and the screen are judged separately, each adding at most one line; without a screen view only
// the surface is.
std::vector<std::string> Departures(const Picture& fresh, const Picture& shown, const RECT& client,
                                    const std::optional<sim::ScreenView>& screen)
{
    std::vector<std::string> departures;
    const LONG width = client.right - client.left;
    const LONG height = client.bottom - client.top;
    if (fresh.width != width || fresh.height != height)
    {
        departures.push_back("no fresh picture of the client area, " + Size(width, height));
        return departures;
    }
    // The sizes are settled first because Departure walks the shown pixels by the fresh picture's
    // dimensions: an 800 x 590 surface holds 472000 pixels, while an 800 x 600 walk reads 480000.
    if (shown.width != width || shown.height != height)
    {
        departures.push_back("the window's surface is " + Size(shown.width, shown.height) +
                             ", its client area " + Size(width, height));
    }
    else if (std::string departure =
                 Departure(fresh, shown.pixels, nullptr, "the window's surface", "the fresh picture");
             !departure.empty())
    {
        departures.push_back(departure);
    }
    if (!screen)
    {
        return departures;
    }
    if (screen->failed)
    {
        departures.push_back("the screen's read failed: no pixel of the window was seen");
        return departures;
    }
    // Both rectangles are in screen coordinates. Position, pixel count and visibility are tested
    // in turn before the pixels, and the first that fails is the only one told, so a window one
    // pixel off is reported as misplaced and not as full of differing pixels.
    const RECT& place = screen->place;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (place.left != client.left || place.top != client.top || place.right != client.right ||
        place.bottom != client.bottom)
    {
        departures.push_back("the screen shows the window " + Place(place) + ", the program has it " +
                             Place(client));
    }
    else if (screen->pixels.size() != count || screen->seen.size() != count)
    {
        departures.push_back("the screen gave " + std::to_string(screen->pixels.size()) +
                             " pixels of the window, " + Size(width, height));
    }
    else if (!AnySeen(screen->seen))
    {
        departures.push_back("the screen showed no pixel of the window: it is wholly covered or off the "
                             "screen, and nothing was compared");
    }
    else if (std::string departure =
                 Departure(fresh, screen->pixels, &screen->seen, "the screen", "the fresh picture");
             !departure.empty())
    {
        departures.push_back(departure);
    }
    return departures;
}

// Gives at most one line: pictures of different sizes are reported by size alone, without
// comparing pixels.
std::vector<std::string> Changes(const Picture& expected, const Picture& actual,
                                 const std::string& expectedName)
{
    std::vector<std::string> changes;
    if (expected.width != actual.width || expected.height != actual.height)
    {
        changes.push_back("the picture is " + Size(actual.width, actual.height) + ", " + expectedName + " " +
                          Size(expected.width, expected.height));
    }
    else if (std::string departure = Departure(expected, actual.pixels, nullptr, "the picture", expectedName);
             !departure.empty())
    {
        changes.push_back(departure);
    }
    return changes;
}

void PictureCheck::Take(OV::LRootWindow& root, HWND window)
{
    m_Minimised = IsIconic(window) != FALSE;
    // GetActiveWindow knows only the calling thread's windows, so Take has to run on the thread
    // that owns the window.
    m_Active = GetActiveWindow() == window;
    // The remaining members keep their values from an earlier call; Differences doesn't look at
    // them while m_Minimised is set.
    if (m_Minimised)
    {
        return;
    }
    // Nothing is painted for the check: at an idle pass a program that takes its WM_PAINT has
    // nothing left to paint, and what the window shows is what its user sees.
    m_Unpainted = {};
    // Only asks: the update region stays pending and, with FALSE, the background isn't erased. It
    // is read, like the shown surface, before the fresh drawing runs the controls' paint code.
    GetUpdateRect(window, &m_Unpainted, FALSE);
    m_Shown = PictureOf(window);
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    // The client rectangle starts at (0, 0), so its right and bottom are its size. With the origin
    // at (100, 50) and a size of 800 x 600 this becomes {100, 50, 900, 650}.
    m_Client = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    // Cleared so that a picture or message from an earlier call can't be taken for this one's.
    m_Fresh = Picture();
    m_NoFresh.clear();
    if (client.right <= 0 || client.bottom <= 0)
    {
        return;
    }
    // A standard exception from the drawing becomes a reported difference, and the check goes on.
    try
    {
        m_NoFresh = DrawAfresh(root, client.right, client.bottom, m_Fresh);
    }
    catch (const std::exception& error)
    {
        m_NoFresh = std::string("drawing it threw ") + error.what();
    }
}

// onScreen tells whether the window is expected on a screen. When it is false, a missing view is
// no difference, but a view that does exist is still compared.
void PictureCheck::ReadScreen(HWND window, bool onScreen)
{
    m_OnScreen = onScreen;
    m_Screen = sim::ScreenOf(window);
}

std::vector<std::string> PictureCheck::Differences() const
{
    if (m_Minimised)
    {
        // Minimised, the window is gone from the screen: one that still shows it was never
        // minimised there.
        if (m_Screen && m_Screen->failed)
        {
            return {"the screen's read failed: nothing shows the minimised window gone from it"};
        }
        // Comes after the test for failure, since a failed read without pixels would otherwise
        // pass for a window that is gone.
        if (m_Screen && !m_Screen->pixels.empty())
        {
            return {"the screen still shows the minimised window, " + Place(m_Screen->place)};
        }
        return {};
    }
    std::vector<std::string> differences;
    // An empty update rectangle has no extent and adds nothing. Pending paint doesn't end the
    // check, so pixel differences can follow it in the list.
    if (m_Unpainted.right > m_Unpainted.left && m_Unpainted.bottom > m_Unpainted.top)
    {
        differences.push_back("the window still has " + Place(m_Unpainted) +
                              " to paint after working through its queue");
    }
    if (!m_NoFresh.empty())
    {
        // Ends here, because both the surface and the screen are measured against the fresh
        // picture.
        differences.push_back("no fresh picture: " + m_NoFresh);
        return differences;
    }
    if (m_OnScreen && !m_Screen)
    {
        differences.push_back("the screen does not show the window");
    }
    const std::vector<std::string> departures = Departures(m_Fresh, m_Shown, m_Client, m_Screen);
    differences.insert(differences.end(), departures.begin(), departures.end());
    return differences;
}
} // namespace pexlo
