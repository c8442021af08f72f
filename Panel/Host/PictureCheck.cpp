#include "Panel/Host/PictureCheck.h"

#include "ovframework/Application/RootWindow.h"
#include "ovframework/Renderer/RenderContextInfo.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"

#include <algorithm>

namespace pexlo
{
namespace
{
constexpr const char16_t* kFreshClass = u"Q6MFreshPicture";
constexpr std::uint32_t kColour = 0xFFFFFFu;

std::string Size(LONG width, LONG height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Counts the pixels where shown departs from fresh in colour, among those seen (all without a
// mask); one line naming how many and where, empty when none.
std::string Departure(const Picture& fresh, const std::vector<std::uint32_t>& shown,
                      const std::vector<std::uint8_t>* seen, const std::string& where)
{
    size_t differing = 0;
    LONG left = fresh.width;
    LONG top = fresh.height;
    LONG right = -1;
    LONG bottom = -1;
    for (LONG y = 0; y < fresh.height; ++y)
    {
        for (LONG x = 0; x < fresh.width; ++x)
        {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(fresh.width) + static_cast<size_t>(x);
            if ((seen == nullptr || (*seen)[at] != 0) && ((fresh.pixels[at] ^ shown[at]) & kColour) != 0)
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
    return where + ": " + std::to_string(differing) + " of " +
           std::to_string(static_cast<size_t>(fresh.width) * static_cast<size_t>(fresh.height)) +
           " pixels differ from the fresh picture, within (" + std::to_string(left) + ", " + std::to_string(top) +
           ") to (" + std::to_string(right) + ", " + std::to_string(bottom) + ")";
}

HWND CreateFreshWindow(LONG width, LONG height)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kFreshClass;
    RegisterClassExW(&windowClass); // fails harmlessly once registered
    // Never shown: a hidden window is no screen's to mirror.
    return CreateWindowExW(0, kFreshClass, u"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}
} // namespace

Picture PictureOf(HWND window)
{
    const sim::SurfaceView surface = sim::WindowSurface(window);
    Picture picture;
    if (surface.pixels != nullptr)
    {
        picture.width = surface.width;
        picture.height = surface.height;
        picture.pixels.assign(surface.pixels,
                              surface.pixels + static_cast<size_t>(surface.width) * static_cast<size_t>(surface.height));
    }
    return picture;
}

void PictureCheck::Take(OV::LRootWindow& root, HWND window)
{
    m_Minimised = IsIconic(window) != FALSE;
    if (m_Minimised)
    {
        return;
    }
    // One state for both pictures: what the window has pending is painted first.
    UpdateWindow(window);
    m_Shown = PictureOf(window);
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    m_Client = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    const OV::RectT<LONG> whole{0, 0, client.right, client.bottom};
    m_Fresh = Picture();
    HWND hidden = whole.width > 0 && whole.height > 0 ? CreateFreshWindow(whole.width, whole.height) : nullptr;
    if (hidden == nullptr)
    {
        return;
    }
    {
        OV::RCPtr<OV::LRenderer> renderer = OV::LRenderer::Create(root.GetRenderer()->GetRendererType(), whole, hidden);
        OV::ConstRCPtr<OV::LRenderContextInfo> context;
        renderer->InitRenderContextInfo(whole, hidden, false, &context);
        OV::RectRegion region;
        region.AddRect(OV::RectRegion::Rect{0, 0, whole.width, whole.height});
        OV::RectRegion& update = context.GetMutable()->GetUpdateRegion();
        update.Clear();
        update.Append(region);
        renderer->RenderStart(context);
        root.Paint(region, renderer);
        renderer->RenderFinish(context);
    }
    m_Fresh = PictureOf(hidden);
    DestroyWindow(hidden);
}

void PictureCheck::ReadScreen(HWND window)
{
    m_Screen = m_Minimised ? std::nullopt : sim::ScreenOf(window);
}

std::vector<std::string> PictureCheck::Differences() const
{
    std::vector<std::string> differences;
    if (m_Minimised)
    {
        return differences;
    }
    const LONG width = m_Client.right - m_Client.left;
    const LONG height = m_Client.bottom - m_Client.top;
    if (m_Fresh.width != width || m_Fresh.height != height)
    {
        differences.push_back("no fresh picture of the client area, " + Size(width, height));
        return differences;
    }
    if (m_Shown.width != width || m_Shown.height != height)
    {
        differences.push_back("the window's surface is " + Size(m_Shown.width, m_Shown.height) +
                              ", its client area " + Size(width, height));
    }
    else if (std::string departure = Departure(m_Fresh, m_Shown.pixels, nullptr, "the window's surface");
             !departure.empty())
    {
        differences.push_back(departure);
    }
    if (!m_Screen)
    {
        return differences;
    }
    const RECT& place = m_Screen->place;
    if (place.left != m_Client.left || place.top != m_Client.top || place.right != m_Client.right ||
        place.bottom != m_Client.bottom)
    {
        differences.push_back("the screen shows the window " + Size(place.right - place.left, place.bottom - place.top) +
                              " at (" + std::to_string(place.left) + ", " + std::to_string(place.top) +
                              "), the program has it " + Size(width, height) + " at (" +
                              std::to_string(m_Client.left) + ", " + std::to_string(m_Client.top) + ")");
    }
    else if (std::string departure = Departure(m_Fresh, m_Screen->pixels, &m_Screen->seen, "the screen");
             !departure.empty())
    {
        differences.push_back(departure);
    }
    return differences;
}
} // namespace pexlo
