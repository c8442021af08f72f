#pragma once

// A control tree in a root window over a window without a window, for the drawing, mouse, key
// and drag tests of the control base: controls placed by their layout records, a log of the
// hooks and notifications they see, and the renderer's state at each drawing hook.

#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/Renderer/RenderContextInfo.h"
#include "ovframework/notification/Notification.h"
#include "ovframework/notification/NotificationHandler.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/AppFixture.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace controlinput
{
using Text = OV::StringT<WCHAR, char>;
using Log = std::vector<std::string>;

inline std::string Narrow(const Text& text)
{
    return std::string(text.ToUTF8().GetString());
}

inline std::string Number(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The OS side of a root window: a client area, a cursor position, held buttons and the cursor
// handles set on it.
class FakeOSWindow : public OV::IWindowOSServices
{
public:
    OV::OVRESULT SetTitle(const Text&) override { return 0; }
    OV::OVRESULT Invalidate() override { return 0; }
    OV::OVRESULT InvalidateRect(LONG, LONG, LONG, LONG) override { return 0; }
    OV::OVRESULT GetClientRect(LONG& x, LONG& y, LONG& width, LONG& height) override
    {
        x = 0;
        y = 0;
        width = clientSize.x;
        height = clientSize.y;
        return 0;
    }
    OV::OVRESULT ScreenToClient(OV::PointT<LONG>& out, const OV::PointT<LONG>& in) override
    {
        out = in;
        return 0;
    }
    OV::OVRESULT ClientToScreen(OV::PointT<LONG>& out, const OV::PointT<LONG>& in) override
    {
        out = in;
        return 0;
    }
    OV::OVRESULT SetScreenBounds(LONG x, LONG y, LONG width, LONG height) override
    {
        bounds = {x, y, width, height};
        return 0;
    }
    bool Show(int) override { return true; }
    OV::OVRESULT RedrawNow() override { return 0; }
    OV::OVRESULT BringToTop() override { return 0; }
    OV::OVRESULT SetTopmost(bool) override { return 0; }
    OV::OVRESULT EndWindow(int) override { return 0; }
    int RunModalLoop() override { return 0; }
    bool IsModal() override { return false; }
    bool IsActive() override { return true; }
    bool HasFocus() override { return true; }
    OV::OVRESULT SetFocus() override { return 0; }
    HCURSOR SetCursor(HCURSOR handle) override
    {
        HCURSOR previous = cursorHandle;
        cursorHandle = handle;
        return previous;
    }
    OV::PointT<LONG> GetCursorPos() override { return cursor; }
    std::uint32_t GetMouseButtons() override { return buttons; }
    HWND GetWindowHandle() override { return nullptr; }
    OV::OVRESULT SetTextInputActive(bool, void*) override { return 0; }

    OV::PointT<LONG> clientSize{400, 300};
    OV::RectT<LONG> bounds{0, 0, 400, 300};
    OV::PointT<LONG> cursor{0, 0};
    std::uint32_t buttons = 0;
    HCURSOR cursorHandle = nullptr;
};

class Probe : public OV::LControl
{
public:
    using Binding = OV::LNotificationHandler<OV::LControl>::Binding;

    Probe(const OV::ConstRCPtr<OV::LControl>& parent, const char* name, Log& log)
        : OV::LControl(parent, Text(name)), m_Log(log)
    {
        m_Layout = OV::LLayoutDescriptor::Create();
        m_Layout->SetTabStop(0);
        m_NotFocusable = false;
        GetOrCreateHandlers();
        // As a built control: look 0 selected, here without parts.
        AddLook(OV::RCPtr<OV::LLook>());
        SelectLook(0, true);
        SetBuilt(true);
    }

    // Logs the control's own mouse and scroll notifications; once a reference holds it.
    void Listen()
    {
        for (const WCHAR* id : {u"NID_MOUSE_DOWN", u"NID_MOUSE_UP", u"NID_LEFT_CLICK", u"NID_MIDDLE_CLICK",
                                u"NID_RIGHT_CLICK", u"NID_SCROLL_OFFSET_CHANGE"})
        {
            m_Handlers->AddHandler(static_cast<Binding>(&Probe::Heard),
                                   OV::RCPtr<OV::LNotificationDistributor>(this), id);
        }
    }

    // Places the control by its layout records, (x, y, width, height) in the parent's client area.
    void Place(double x, double y, double width, double height)
    {
        OV::LayoutPosition position[2];
        OV::LayoutSize size[2];
        position[0].abs = x;
        position[1].abs = y;
        size[0].abs = width;
        size[1].abs = height;
        SetLayout(position[0], size[0], position[1], size[1]);
    }
    // Rectangle without layout, for controls placed by hand.
    void Set(double x, double y, double width, double height)
    {
        m_X = x;
        m_Y = y;
        m_Width = width;
        m_Height = height;
    }
    void SetOpacity(float opacity) { m_Opacity = opacity; }
    void SetScrolledDrawing(bool scrolled) { m_ScrolledDrawing = scrolled; }
    void SetTabStop(LONG tabStop)
    {
        m_Layout->SetTabStop(tabStop);
        m_NotFocusable = tabStop < 0;
        if (GetParent())
        {
            GetParent()->GetChildren().Invalidate();
        }
    }
    // As the "LHK" entries of a string table would bind it.
    void BindLocalHotKey(const OV::KeyCode& key, const char16_t* command)
    {
        m_LocalHotKeys.Bind(key, Text(command));
        m_Handlers->AddHandler(&LControl::OnLocalHotKey,
                               OV::RCPtr<OV::LNotificationDistributor>(GetParent().Get()),
                               u"NID_SIBLING_KEY");
        m_Handlers->AddLocalHandler(&LControl::OnLocalHotKey, u"NID_SIBLING_KEY");
        m_Handlers->AddLocalHandler(static_cast<Binding>(&Probe::Heard), command);
    }

    int DrawOverLooks(const OV::RCPtr<OV::LRenderer>& renderer) override { return Drawn(renderer, "looks"); }
    int DrawOverChildren(const OV::RCPtr<OV::LRenderer>& renderer) override
    {
        return Drawn(renderer, "children");
    }
    bool IsTransparentAt(OV::PointT<int> point) const override
    {
        return transparent || (transparentLeftOf > 0 && point.x < transparentLeftOf);
    }
    int HandleKey(const OV::ConstRCPtr<OV::LKeyParam>&) override { return keyAnswer; }
    int HandleVerticalWheel(const OV::ConstRCPtr<OV::LMouseWheelParam>&) override
    {
        m_Log.push_back(Narrow(GetName()) + " wheel");
        return wheelAnswer;
    }
    void OnMouseMoved(const OV::ConstRCPtr<OV::LPointWithModifiersParam>& param) override
    {
        if (logMoves)
        {
            m_Log.push_back(Narrow(GetName()) + " moved " + std::to_string(param->GetX()) + "," +
                            std::to_string(param->GetY()));
        }
    }
    bool CanReleaseFocus() override { return releasesFocus; }
    bool HasFocusableChild() const override
    {
        ++focusQuestions;
        return OV::LControl::HasFocusableChild();
    }
    void GetDragRange(OV::RectT<double>& range) override
    {
        if (dragRange.width > 0.0)
        {
            range = dragRange;
        }
    }
    void OnConditionsChanged(const OV::ConstRCPtr<OV::LConditionsParam>& param) override;

    int Heard(const OV::ConstRCPtr<OV::LNotificationDistributor>&, const OV::ConstRCPtr<OV::LNotification>& n)
    {
        m_Log.push_back(Narrow(GetName()) + " " + Narrow(Text(n->GetID())));
        return 0;
    }

    bool transparent = false;
    int transparentLeftOf = 0;
    int keyAnswer = 1;
    int wheelAnswer = 1;
    bool releasesFocus = true;
    // Drag mode and flags set when the left press begins.
    int dragModeOnPress = 0;
    int dragFlagsOnPress = 0;
    OV::RectT<double> dragRange{};
    bool logDrawing = true;
    bool logMoves = false;
    // How often the focus rules asked whether the subtree holds a focusable control.
    mutable int focusQuestions = 0;

private:
    int Drawn(const OV::RCPtr<OV::LRenderer>& renderer, const char* what)
    {
        if (!logDrawing)
        {
            return 0;
        }
        const OV::RenderState& state = renderer->GetCurrentContext()->GetState();
        m_Log.push_back(Narrow(GetName()) + " " + what + " at " + Number(state.origin.x) + "," +
                        Number(state.origin.y) + " clip " + Number(state.clip.x) + "," +
                        Number(state.clip.y) + " " + Number(state.clip.width) + "x" +
                        Number(state.clip.height) + " opacity " + Number(state.opacity));
        return 0;
    }

    Log& m_Log;
};

inline void Probe::OnConditionsChanged(const OV::ConstRCPtr<OV::LConditionsParam>& param)
{
    const std::uint32_t changed = param->GetChangedConditions();
    if ((changed & kLeftPressed) && (param->GetNewConditions() & kLeftPressed) && dragModeOnPress != 0)
    {
        SetDragMode(dragModeOnPress, dragFlagsOnPress);
    }
    if (changed & (kLeftDrag | kMiddleDrag | kRightDrag))
    {
        m_Log.push_back(Narrow(GetName()) +
                        ((param->GetNewConditions() & (kLeftDrag | kMiddleDrag | kRightDrag))
                             ? " drag starts"
                             : " drag ends"));
    }
}

// An application, a root window over a FakeOSWindow drawing into a recording renderer, and a
// top control filling the window's client area.
class ControlTreeFixture : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        MakeApp(nullptr);
        m_Root = new OV::LRootWindow(m_Renderer, &m_Window);
        m_Top = Make(nullptr, "top");
        m_Root->SetMainControl(m_Top);
        // Placing a top control against its window is the window code's part.
        m_Top->SetBounds({0, 0}, {400, 300});
    }
    void TearDown() override
    {
        m_Top = nullptr;
        if (m_Root)
        {
            m_Root->SetMainControl(nullptr);
            m_Root->ReleaseInternalReferences();
        }
        m_Root = nullptr;
        uitest::AppFixture::TearDown();
    }

    OV::RCPtr<Probe> Make(const OV::RCPtr<Probe>& parent, const char* name)
    {
        OV::RCPtr<Probe> control(new Probe(OV::ConstRCPtr<OV::LControl>(parent.Get()), name, m_Log));
        control->Listen();
        return control;
    }
    OV::RCPtr<Probe> Make(const OV::RCPtr<Probe>& parent, const char* name, double x, double y, double width,
                          double height)
    {
        OV::RCPtr<Probe> control = Make(parent, name);
        control->Place(x, y, width, height);
        return control;
    }

    // Pointer input as the OS window hands it over: the cursor and the held buttons first.
    void MoveTo(LONG x, LONG y)
    {
        m_Window.cursor = {x, y};
        m_Root->OnMouseMove({x, y}, 0, 0);
    }
    void Press(int button, LONG x, LONG y)
    {
        if (m_Window.cursor != OV::PointT<LONG>{x, y})
        {
            MoveTo(x, y);
        }
        m_Window.buttons |= static_cast<std::uint32_t>(button);
        m_Root->OnMouseButton(0, button, 0, {x, y}, 0);
    }
    void Release(int button)
    {
        m_Window.buttons &= ~static_cast<std::uint32_t>(button);
        m_Root->OnMouseButton(1, button, 0, m_Window.cursor, 0);
    }
    void Key(const OV::KeyCode& key) { m_Root->OnKey(OV::CreateKeyParam(key, true)); }
    // Tab as a key-down message makes it, with modifier flags (KeyCode::kFlagShift, ...).
    static OV::KeyCode Tab(std::uint32_t modifiers = 0)
    {
        return OV::KeyCode::FromVirtualKey(9, true, false, modifiers);
    }
    std::string FocusName() const
    {
        const OV::ConstRCPtr<OV::LControl>& focus = m_Root->GetFocusControl();
        return focus ? Narrow(focus->GetName()) : std::string("none");
    }

    // The dirty region's rectangles as "x,y wxh", taken out of the root window.
    std::vector<std::string> TakeDirty()
    {
        OV::RectRegion region;
        m_Root->TakeDirtyRegion(region);
        OV::Array<OV::RectT<LONG>> rects;
        region.GetRects(rects);
        std::vector<std::string> out;
        for (int i = 0; i < rects.GetCount(); ++i)
        {
            const OV::RectT<LONG>& r = rects.ElementAt(static_cast<unsigned>(i));
            out.push_back(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
                          "x" + std::to_string(r.height));
        }
        return out;
    }

    Log m_Log;
    FakeOSWindow m_Window;
    OV::RCPtr<OV::LRecordingRenderer> m_Renderer = new OV::LRecordingRenderer();
    OV::RCPtr<OV::LRootWindow> m_Root;
    OV::RCPtr<Probe> m_Top;
};
} // namespace controlinput
