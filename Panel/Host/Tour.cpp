#include "Panel/Host/Tour.h"

#include "Panel/UI/Common/MainControl.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Application/WindowOSServices.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/ComboBox.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/Controls/Slider.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "rig/DriverRig.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "win32/TextConvert.h"
#include "win32/UserHarness.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace pexlo
{
namespace
{
using Text = OV::StringT<WCHAR, char>;

// The controls whose texts the tour reads: the panel's report of the device.
constexpr const char16_t* kWatched[] = {u"labelAttachedState", u"labelStreamingStatus", u"labelSampleRate",
                                        u"comboBoxSampleRate", u"labelValue"};

// How long OnUiThread waits for the user-interface thread to take an action.
constexpr LONGLONG kUiWaitMs = 10000;
// How long a step waits for the picture of the window's state, and how often it looks: each look
// draws the window afresh.
constexpr int kPictureWaitMs = 2000;
constexpr int kPicturePollMs = 200;
constexpr int kLeastLooks = 2;

// An action for the user-interface thread; taken once it leaves the queue, done once it ran.
struct UiAction
{
    std::function<void()> run;
    bool done = false;
};

struct Shared
{
    std::mutex lock;
    std::vector<std::shared_ptr<UiAction>> actions;
    std::map<std::u16string, std::u16string> texts;
    // Runs on the user-interface thread after each idle pass, once the texts are copied.
    std::function<void()> afterIdle;
};

Shared& State()
{
    static Shared state;
    return state;
}

bool RealTime()
{
    return sim::Machine::Current().GetScheduler().IsRealTime();
}

// The machine's time in ms: virtual in tests; in real time (the program), the wall's, which the
// machine's own clock trails while its threads are kept busy.
LONGLONG ClockMs()
{
    sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
    return (scheduler.IsRealTime() ? scheduler.WallNow() : scheduler.Now()) / sim::kTicksPerMs;
}

std::string Narrow(const std::u16string& text)
{
    return sim::Utf16ToUtf8(text);
}

// The control's rectangle in its window's client area.
RECT ClientRect(const OV::LControl& control)
{
    double x = control.GetX();
    double y = control.GetY();
    for (const OV::LControl* parent = control.GetParent().Get(); parent != nullptr;
         parent = parent->GetParent().Get())
    {
        x += parent->GetX() - parent->GetScrollOffset().x;
        y += parent->GetY() - parent->GetScrollOffset().y;
    }
    return {static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + control.GetWidth()),
            static_cast<LONG>(y + control.GetHeight())};
}

// The main control of the program's first window; null before it exists. User-interface thread.
const OV::LControl* MainControl()
{
    OV::LFrameworkApp* app = OV::LFrameworkApp::GetApp();
    OV::RCPtr<OV::LRootWindow> window = app != nullptr ? app->GetRootWindow(0) : nullptr;
    return window && window->GetOSWindow() != nullptr ? window->GetMainControl().Get() : nullptr;
}

// The kind of renderer the main window draws with, by name. User-interface thread.
std::string MainWindowRenderer()
{
    OV::LFrameworkApp* app = OV::LFrameworkApp::GetApp();
    OV::RCPtr<OV::LRootWindow> window = app != nullptr ? app->GetRootWindow(0) : nullptr;
    if (!window || !window->GetRenderer())
    {
        return "no";
    }
    switch (window->GetRenderer()->GetRendererType())
    {
    case OV::LRenderer::kOpenGL:
        return "OpenGL";
    case OV::LRenderer::kGdiPlus:
        return "GDI+";
    case OV::LRenderer::kDirect3D9:
        return "Direct3D 9";
    default:
        return "an unknown";
    }
}

// The Mesa driver OpenGL draws through, as the environment names it (GALLIUM_DRIVER); empty for
// Mesa's default (llvmpipe).
std::string MesaDriver()
{
    const char* driver = std::getenv("GALLIUM_DRIVER");
    return driver != nullptr ? driver : "";
}

// The renderer the main window draws with, as a stored set's name gives it: OpenGL with Mesa's
// driver, whose pixels differ from one driver to another. User-interface thread.
std::string RendererSetName()
{
    OV::LFrameworkApp* app = OV::LFrameworkApp::GetApp();
    OV::RCPtr<OV::LRootWindow> window = app != nullptr ? app->GetRootWindow(0) : nullptr;
    const LONG type = window && window->GetRenderer() ? window->GetRenderer()->GetRendererType() : -1;
    if (type == OV::LRenderer::kOpenGL)
    {
        return "opengl-" + (MesaDriver().empty() ? std::string("llvmpipe") : MesaDriver());
    }
    return type == OV::LRenderer::kGdiPlus ? "gdiplus" : "renderer" + std::to_string(type);
}

const OV::LControl* FindNamed(const std::u16string& name)
{
    const OV::LControl* main = MainControl();
    if (main == nullptr)
    {
        return nullptr;
    }
    OV::RCPtrArray<OV::LControl, 4, 0> found;
    main->FindDescendants(Text(name.c_str()), found);
    return found.GetCount() > 0 ? found.ElementAt(0).Get() : nullptr;
}

std::u16string Wide(unsigned number)
{
    return sim::Utf8ToUtf16(std::to_string(number));
}

// The looks a control of the panel's kinds shows while it takes no input, by its look scheme: a
// combo box's seven looks, a button's fourteen (off and on), a slider track's three.
struct DisabledLooks
{
    int lookCount;
    int first;
    int second;
};

const DisabledLooks* DisabledLooksOf(const OV::LControl& control)
{
    static constexpr DisabledLooks kComboBox = {7, 6, 6};
    static constexpr DisabledLooks kButton = {14, 6, 13};
    static constexpr DisabledLooks kSlider = {3, 2, 2};
    const DisabledLooks* looks = nullptr;
    if (dynamic_cast<const OV::LComboBox*>(&control) != nullptr)
    {
        looks = &kComboBox;
    }
    else if (const auto* button = dynamic_cast<const OV::LButton*>(&control))
    {
        // A display-only button shows a state of the device, not its own input.
        looks = button->IsDisplayOnly() ? nullptr : &kButton;
    }
    else if (dynamic_cast<const OV::LSlider*>(&control) != nullptr)
    {
        looks = &kSlider;
    }
    return looks != nullptr && control.GetLookCount() >= looks->lookCount ? looks : nullptr;
}

// Whether the control, or one it belongs to, is of a kind that shows the pointer over it (a
// button, a link, a chooser, a slider).
bool WithinAPointersControl(const OV::LControl& control)
{
    for (const OV::LControl* at = &control; at != nullptr; at = at->GetParent().Get())
    {
        if (dynamic_cast<const OV::LButton*>(at) != nullptr ||
            dynamic_cast<const OV::LComboBox*>(at) != nullptr ||
            dynamic_cast<const OV::LSlider*>(at) != nullptr)
        {
            return true;
        }
    }
    return false;
}
} // namespace

bool TourApplication::OnIdle(bool firstPass)
{
    // Before the application's own idle work: the queue is empty here, so the window shows all
    // the program painted and has nothing left to paint.
    std::vector<std::shared_ptr<UiAction>> actions;
    {
        std::lock_guard guard(State().lock);
        actions.swap(State().actions);
    }
    for (const std::shared_ptr<UiAction>& action : actions)
    {
        action->run();
        std::lock_guard guard(State().lock);
        action->done = true;
    }
    const bool more = HostApplication::OnIdle(firstPass);
    OV::RCPtr<OV::LRootWindow> window = GetRootWindow(0);
    if (!window || !window->GetMainControl())
    {
        return more;
    }
    std::map<std::u16string, std::u16string> texts;
    for (const char16_t* name : kWatched)
    {
        OV::RCPtrArray<OV::LControl, 4, 0> found;
        window->GetMainControl()->FindDescendants(Text(name), found);
        if (found.GetCount() == 1)
        {
            const Text& text = found.ElementAt(0)->GetText();
            texts[name] = std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
        }
    }
    std::function<void()> afterIdle;
    {
        std::lock_guard guard(State().lock);
        State().texts = std::move(texts);
        afterIdle = State().afterIdle;
    }
    if (afterIdle)
    {
        afterIdle();
    }
    return more;
}

bool FindOnScreen(const std::function<bool(const OV::LControl&)>& match, RECT& screen)
{
    bool found = false;
    OnUiThread([&] {
        const OV::LControl* main = MainControl();
        if (main == nullptr)
        {
            return;
        }
        std::vector<const OV::LControl*> pending = {main};
        while (!pending.empty() && !found)
        {
            const OV::LControl* control = pending.back();
            pending.pop_back();
            if (match(*control) && control->IsVisible(true))
            {
                screen = ClientRect(*control);
                HWND window = OV::LFrameworkApp::GetApp()->GetRootWindow(0)->GetOSWindow()->GetWindowHandle();
                ClientToScreen(window, reinterpret_cast<POINT*>(&screen.left));
                ClientToScreen(window, reinterpret_cast<POINT*>(&screen.right));
                found = true;
            }
            for (int c = 0; c < control->GetChildCount(); ++c)
            {
                pending.push_back(control->GetChildren()
                                      .GetAt(static_cast<unsigned>(c), OV::LControl::InsertionOrder)
                                      .Get());
            }
        }
    });
    return found;
}

bool NamedOnScreen(const std::u16string& name, RECT& screen)
{
    return FindOnScreen([&name](const OV::LControl& control) { return control.GetName() == name.c_str(); },
                        screen);
}

bool NamedEnabled(const std::u16string& name)
{
    bool enabled = false;
    OnUiThread([&] {
        const OV::LControl* control = FindNamed(name);
        enabled = control != nullptr && control->IsEnabled(true);
    });
    return enabled;
}

std::vector<std::string> DrawnUnlikeTheirInput(const OV::LControl& top)
{
    std::vector<std::string> unlike;
    std::vector<const OV::LControl*> pending = {&top};
    while (!pending.empty())
    {
        const OV::LControl* control = pending.back();
        pending.pop_back();
        if (!control->IsVisible(true))
        {
            continue;
        }
        if (const DisabledLooks* looks = DisabledLooksOf(*control))
        {
            const int look = control->GetVisibleLookIndex();
            const bool drawnDisabled = look == looks->first || look == looks->second;
            const bool takesInput = control->IsEnabled(true);
            if (drawnDisabled == takesInput)
            {
                const OV::LControl::Text& name = control->GetName();
                unlike.push_back(
                    Narrow(std::u16string(name.GetString(), static_cast<size_t>(name.GetLength()))) +
                    " (look " + std::to_string(look) + (takesInput ? ", takes input)" : ", takes none)"));
            }
        }
        for (int c = 0; c < control->GetChildCount(); ++c)
        {
            pending.push_back(
                control->GetChildren().GetAt(static_cast<unsigned>(c), OV::LControl::InsertionOrder).Get());
        }
    }
    return unlike;
}

std::u16string FocusName(bool* inSettings)
{
    std::u16string focus;
    bool within = false;
    OnUiThread([&focus, &within] {
        OV::RCPtr<OV::LRootWindow> window = OV::LFrameworkApp::GetApp()->GetRootWindow(0);
        const OV::LControl* control = window ? window->GetFocusControl().Get() : nullptr;
        if (control != nullptr)
        {
            focus.assign(control->GetName().GetString(), static_cast<size_t>(control->GetName().GetLength()));
        }
        for (; control != nullptr && !within; control = control->GetParent().Get())
        {
            within = control->GetName() == u"panelDriverStandardProperties";
        }
    });
    if (inSettings != nullptr)
    {
        *inSettings = within;
    }
    return focus;
}

POINT Centre(const RECT& rect)
{
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

void ClickAt(POINT at)
{
    sim::Input::MoveTo(at);
    sim::MovePointerOnScreen(at);
    Sleep(50);
    sim::Input::Press(VK_LBUTTON);
    Sleep(50);
    sim::Input::Release(VK_LBUTTON);
    Sleep(200);
}

bool OnUiThread(const std::function<void()>& action)
{
    // The action may write into the caller's frame: it runs only while the caller waits here.
    auto queued = std::make_shared<UiAction>();
    queued->run = action;
    {
        std::lock_guard guard(State().lock);
        State().actions.push_back(queued);
    }
    const LONGLONG start = ClockMs();
    for (;;)
    {
        {
            std::lock_guard guard(State().lock);
            if (queued->done)
            {
                return true;
            }
            std::vector<std::shared_ptr<UiAction>>& actions = State().actions;
            const auto waiting = std::find(actions.begin(), actions.end(), queued);
            if (waiting != actions.end() && ClockMs() - start >= kUiWaitMs)
            {
                actions.erase(waiting);
                return false;
            }
        }
        Sleep(10);
    }
}

std::u16string WatchedText(const std::u16string& name)
{
    std::lock_guard guard(State().lock);
    auto found = State().texts.find(name);
    return found != State().texts.end() ? found->second : std::u16string();
}

bool Tour::WaitFor(const std::function<bool()>& condition, int ms, int pollMs)
{
    const LONGLONG start = ClockMs();
    for (;;)
    {
        if (condition())
        {
            return true;
        }
        if (ClockMs() - start >= ms)
        {
            return false;
        }
        Sleep(static_cast<DWORD>(pollMs));
    }
}

bool Tour::Screenshot(const std::string& name)
{
    return SavePicture(PictureOf(m_Window), name);
}

bool Tour::SavePicture(const Picture& picture, const std::string& name) const
{
    return SavePng(picture, m_Folder + "/" + name + ".png");
}

bool Tour::UseStoredPictures(const std::string& script)
{
    m_Stored.reset();
    if (m_References.empty())
    {
        std::cout << "       no stored pictures (--reference FOLDER): each step is held against its fresh "
                     "picture only, which shares the faults of the program's own controls"
                  << std::endl;
        return true;
    }
    std::string renderer;
    int skin = -1;
    int dpi = 0;
    OnUiThread([&renderer, &skin, &dpi] {
        renderer = RendererSetName();
        skin = OV::LFrameworkApp::GetApp()->GetCurrentSkinIndex();
        HDC screen = GetDC(nullptr);
        dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
    });
    const std::string set =
        script + "-skin" + std::to_string(skin) + "-" + std::to_string(dpi) + "dpi-" + renderer;
    const bool update = StepPictures::ModeOf() == StepPictures::Mode::Update;
    m_Stored.emplace(m_References, set);
    std::cout << "       the steps' stored pictures: " << m_Stored->Folder() << " (skin " << skin << " at "
              << dpi << " dpi, " << renderer << ")"
              << (update ? ", written by this run (Q6M_UPDATE_GOLDEN)" : "") << std::endl;
    // OpenGL's pixels differ from one of Mesa's drivers to another: the stored ones are softpipe's.
    const bool otherDriver = renderer.rfind("opengl-", 0) == 0 && renderer != "opengl-softpipe";
    if (otherDriver)
    {
        std::cout
            << "[FAIL] OpenGL draws through Mesa's " << renderer.substr(7)
            << " here, the stored pictures hold softpipe's: run with GALLIUM_DRIVER=softpipe (scripts/panel "
               "sets it); each step is held against its fresh picture only"
            << std::endl;
        m_Stored.reset();
        return false;
    }
    if (!m_Stored->Empty() || update)
    {
        return true;
    }
    std::vector<std::string> sets;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(m_References, error))
    {
        if (item.path().filename().string().rfind(script + "-", 0) == 0)
        {
            sets.push_back(item.path().filename().string());
        }
    }
    std::sort(sets.begin(), sets.end());
    std::cout << "[FAIL] no stored pictures of the " << script << " at " << dpi << " dpi with skin " << skin
              << " and " << renderer << ": " << m_Stored->Folder()
              << " holds none (Q6M_UPDATE_GOLDEN=1 writes them); each step is held against its fresh picture "
                 "only. Stored are:";
    for (const std::string& stored : sets)
    {
        std::cout << " " << stored;
    }
    std::cout << std::endl;
    m_Stored.reset();
    return false;
}

std::string Tour::StoredFolder() const
{
    return m_Stored ? m_Stored->Folder() : std::string();
}

Tour::Look Tour::LookAtPicture(const std::string& step, const Picture* before)
{
    Look look;
    PictureCheck check;
    // The screen first: drawing afresh holds the user-interface thread a while (long on a loaded
    // host), and what the screen gives back to the window meanwhile (a part another window uncovered,
    // or a move brought back on the screen) the program can draw only after; read then, the screen
    // would show it undrawn.
    check.ReadScreen(m_Window, m_OnScreen);
    bool taken = false;
    OnUiThread([this, &check, &taken] {
        OV::LFrameworkApp* app = OV::LFrameworkApp::GetApp();
        OV::RCPtr<OV::LRootWindow> root = app != nullptr ? app->GetRootWindow(0) : nullptr;
        if (root && root->GetOSWindow() != nullptr)
        {
            check.Take(*root, m_Window);
            taken = true;
        }
    });
    if (!taken)
    {
        look.differences = {"the main window could not be drawn afresh"};
        return look;
    }
    look.minimised = check.Minimised();
    look.active = check.Active();
    look.fresh = check.Fresh();
    look.shown = check.Shown();
    look.screen = check.Screen();
    look.differences = check.Differences();
    if (look.minimised)
    {
        return look;
    }
    // The fresh picture is drawn from the same controls: content an operation left scrolled or
    // moved shows only against the picture from before it, and a fault of the tree's own only
    // against a picture stored apart from it.
    // A window manager may give the window back in the other state than before (a restore it did
    // not activate): the picture before shows the other looks, and the stored one of the state it is
    // in holds it instead.
    look.otherStateBefore = before != nullptr && look.active != m_BeforeActive;
    if (before != nullptr && !look.otherStateBefore)
    {
        const std::vector<std::string> changes = Changes(*before, look.shown, "the one before the operation");
        look.differences.insert(look.differences.end(), changes.begin(), changes.end());
    }
    if (m_Stored && !step.empty() && StepPictures::ModeOf() != StepPictures::Mode::Update)
    {
        const StepPictures::Expected expected = m_Stored->Of(step, look.active);
        if (expected.picture == nullptr)
        {
            look.differences.push_back(expected.missing);
        }
        else
        {
            look.stored = expected.picture;
            const std::vector<std::string> changes =
                Changes(*expected.picture, look.shown, "the stored picture " + expected.name);
            look.differences.insert(look.differences.end(), changes.begin(), changes.end());
        }
    }
    return look;
}

bool Tour::WaitForPicture(Look& look, const std::string& step, const Picture* before, int& tries)
{
    // In real time a look that took the whole wait (a loaded host) leaves the picture one more: the
    // program had no time to draw what came meanwhile.
    const LONGLONG start = ClockMs();
    for (tries = 1;; ++tries)
    {
        look = LookAtPicture(step, before);
        if (look.differences.empty())
        {
            return true;
        }
        if (ClockMs() - start >= kPictureWaitMs && (tries >= kLeastLooks || !RealTime()))
        {
            return false;
        }
        Sleep(kPicturePollMs);
    }
}

bool Tour::ParkPointer()
{
    const std::optional<sim::ScreenView> view = m_OnScreen ? sim::ScreenOf(m_Window) : std::nullopt;
    POINT bare = {};
    bool found = false;
    OnUiThread([this, &view, &bare, &found] {
        OV::RCPtr<OV::LRootWindow> root = OV::LFrameworkApp::GetApp()->GetRootWindow(0);
        if (MainControl() == nullptr || IsIconic(m_Window))
        {
            return;
        }
        RECT client = {};
        GetClientRect(m_Window, &client);
        POINT origin = {0, 0};
        ClientToScreen(m_Window, &origin);
        const RECT& screen = sim::DisplaySettings::Current().screen;
        // Seen on the screen: on it and under no other window, which would take the pointer.
        const auto seen = [&view](POINT at) {
            if (!view)
            {
                return true;
            }
            const LONG width = view->place.right - view->place.left;
            const LONG x = at.x - view->place.left;
            const LONG y = at.y - view->place.top;
            const size_t index = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            return x >= 0 && x < width && y >= 0 && index < view->seen.size() && view->seen[index] != 0;
        };
        for (LONG y = 0; !found && y < client.bottom; y += 4)
        {
            for (LONG x = 0; !found && x < client.right; x += 4)
            {
                const POINT at = {origin.x + x, origin.y + y};
                if (at.x < screen.left || at.x >= screen.right || at.y < screen.top ||
                    at.y >= screen.bottom || !seen(at))
                {
                    continue;
                }
                OV::RCPtr<OV::LControl> hit;
                OV::PointT<LONG> local;
                root->HitTest(hit, {x, y}, local, false);
                found = !hit || !WithinAPointersControl(*hit);
                bare = at;
            }
        }
    });
    if (!found)
    {
        return false;
    }
    sim::Input::MoveTo(bare);
    sim::MovePointerOnScreen(bare);
    return true;
}

bool Tour::KeepPicture(std::vector<std::string>& differences)
{
    m_Before = Picture();
    if (!ParkPointer())
    {
        differences = {"no point of the window on the screen is on none of its controls"};
        return false;
    }
    Look look;
    int tries = 0;
    if (!WaitForPicture(look, {}, nullptr, tries))
    {
        differences = look.differences;
        return false;
    }
    if (tries > 1 && !RealTime())
    {
        differences = {"it showed only at check " + std::to_string(tries) +
                       ": in virtual time nothing else runs, so it must show at the first"};
        return false;
    }
    m_Before = std::move(look.shown);
    m_BeforeActive = look.active;
    return true;
}

bool Tour::Step(const std::string& name, const std::function<bool()>& action, Keep keep, Await await,
                Activation activation)
{
    ++m_StepNumber;
    const std::string picture =
        std::string(m_StepNumber < 10 ? "0" : "") + std::to_string(m_StepNumber) + "-" + name;
    std::vector<std::string> notKept;
    const bool kept = keep != Keep::Picture || KeepPicture(notKept);
    const bool acted = action();
    if (keep != Keep::Nothing)
    {
        // A window operation may move the window from under the pointer: it goes with the window,
        // still on none of its controls, as a user's hand stays on a window (and, where the window
        // manager's focus follows the pointer, the window keeps it).
        ParkPointer();
    }
    // Each picture shows every control as it takes input: a chooser the device's state greys is
    // drawn grey, and drawn as usable again once it is.
    std::vector<std::string> unlike;
    const bool drawnAsUsable = WaitFor(
        [&unlike] {
            OnUiThread([&unlike] {
                const OV::LControl* main = MainControl();
                unlike = main != nullptr ? DrawnUnlikeTheirInput(*main) : std::vector<std::string>();
            });
            return unlike.empty();
        },
        kPictureWaitMs);
    // The window and the screen show the picture of the window's state, as a window started
    // afresh in it would, and as the step's stored picture shows it: a picture left frozen, shifted
    // or cut by a size the window did not keep does not. In real time a moment is allowed for what
    // is still on its way to the screen; in virtual time nothing else runs, so only a step that
    // waits on the screen's own answer may take more than one look.
    const LONGLONG checked = ClockMs();
    Look look;
    int tries = 0;
    const Picture* before = keep == Keep::Nothing ? nullptr : &m_Before;
    const bool pictureRight = WaitForPicture(look, name, before, tries);
    const bool onTime = tries <= 1 || RealTime() || await == Await::Screen;
    // Where a window manager may decide, it may leave the window inactive; in virtual time none runs,
    // and the window is active as on Windows.
    const bool activeAsItMust =
        look.active || look.minimised || activation == Activation::Program || RealTime();
    std::string stored;
    bool storedRight = true;
    if (pictureRight && onTime && m_Stored && !look.minimised &&
        StepPictures::ModeOf() == StepPictures::Mode::Update)
    {
        storedRight = m_Stored->Record(name, look.active, look.shown, stored);
        if (storedRight && activation == Activation::Manager)
        {
            storedRight = RecordOtherActivation(name, look.active, stored);
        }
    }
    const bool saved = Screenshot(picture) && (pictureRight || SavePicture(look.fresh, picture + "-fresh"));
    const bool savedBefore = !pictureRight && before != nullptr && SavePicture(*before, picture + "-before");
    const bool savedStored =
        !pictureRight && look.stored != nullptr && SavePicture(*look.stored, picture + "-stored");
    const bool savedScreen =
        !pictureRight && look.screen && SavePicture(PictureOf(*look.screen), picture + "-screen");
    // A tour that cannot leave its pictures shows nothing to the person who asked for it.
    const bool passed =
        kept && acted && drawnAsUsable && pictureRight && onTime && activeAsItMust && storedRight && saved;
    std::cout << (passed ? "[ OK ] " : "[FAIL] ") << name << ": kernel driver at "
              << (m_Rig.HasDevice() ? std::to_string(m_Rig.Q6M().Rate()) + " Hz" : std::string("no device"))
              << ", buffer " << DefaultBufferSize << ", panel shows \""
              << Narrow(WatchedText(u"labelAttachedState")) << "\", rate \""
              << Narrow(WatchedText(u"comboBoxSampleRate")) << "\", buffer \""
              << Narrow(WatchedText(u"labelValue")) << "\", window "
              << (look.minimised ? "minimised"
                  : look.active  ? "active"
                                 : "inactive")
              << (saved ? ", picture " + picture + ".png" : ", no picture written to " + m_Folder)
              << std::endl;
    for (const std::string& difference : notKept)
    {
        std::cout << "       no picture before the operation: " << difference << std::endl;
    }
    for (const std::string& control : unlike)
    {
        std::cout << "       drawn unlike its input: " << control << std::endl;
    }
    if (look.otherStateBefore)
    {
        std::cout << "       the window is " << (look.active ? "active" : "inactive")
                  << ", the picture before the operation shows it " << (look.active ? "inactive" : "active")
                  << ": held against the stored picture of its state"
                  << (look.stored != nullptr ? "" : ", none here, and the fresh one only") << std::endl;
    }
    if (!activeAsItMust)
    {
        std::cout
            << "       inactive: in virtual time no window manager decides, and the window must be active, "
               "as on Windows"
            << std::endl;
    }
    for (const std::string& difference : look.differences)
    {
        std::cout << "       not the picture of its state: " << difference << std::endl;
    }
    if (!stored.empty())
    {
        std::cout << "       " << stored << std::endl;
    }
    if (!pictureRight)
    {
        std::cout << "       the fresh picture: " << picture << "-fresh.png"
                  << (savedBefore ? ", the one before the operation: " + picture + "-before.png" : "")
                  << (savedStored ? ", the stored one: " + picture + "-stored.png" : "")
                  << (savedScreen ? ", the screen's (magenta where it showed another window or none): " +
                                        picture + "-screen.png"
                                  : "")
                  << "; " << tries << " checks in " << ClockMs() - checked << " ms" << std::endl;
    }
    else if (!onTime)
    {
        std::cout << "       late: the picture of its state showed only at check " << tries << ", "
                  << ClockMs() - checked
                  << " ms after the first; in virtual time nothing else runs, so it must show at the first"
                  << std::endl;
    }
    else if (tries > 1)
    {
        std::cout << "       lag: the picture of its state showed at check " << tries << ", "
                  << ClockMs() - checked << " ms after the first" << std::endl;
    }
    return passed;
}

bool Tour::RecordOtherActivation(const std::string& step, bool active, std::string& line)
{
    const auto activate = [this](bool on) {
        return OnUiThread([this, on] {
            if (on)
            {
                sim::Input::Activate(m_Window);
            }
            else
            {
                sim::Input::Deactivate();
            }
        });
    };
    Look other;
    int tries = 0;
    bool recorded = false;
    std::string written;
    if (activate(!active) && WaitForPicture(other, {}, nullptr, tries) && other.active != active)
    {
        recorded = m_Stored->Record(step, other.active, other.shown, written);
    }
    else
    {
        written = std::string("no picture of the window ") + (active ? "inactive" : "active") + ": " +
                  (other.differences.empty() ? "it stayed " + std::string(active ? "active" : "inactive")
                                             : other.differences.front());
    }
    // Back as the step left it, the picture with it, for the steps to come.
    Look back;
    const bool restored =
        activate(active) && WaitForPicture(back, {}, nullptr, tries) && back.active == active;
    line += "; " + written + (restored ? "" : "; the window did not come back as the step left it");
    return recorded && restored;
}

bool Tour::WaitForWindow()
{
    if (!WaitFor([this] {
            m_Window = FindWindowW(OV::LApplication::kWindowClassName, nullptr);
            return m_Window != nullptr && IsWindowVisible(m_Window);
        }))
    {
        std::cout << "[FAIL] the control panel's window did not show" << std::endl;
        return false;
    }
    m_OnScreen = sim::ScreenOf(m_Window).has_value();
    return true;
}

bool Tour::ShowsDriversValues() const
{
    return m_Rig.HasDevice() &&
           WatchedText(u"comboBoxSampleRate") == sim::Utf8ToUtf16(std::to_string(m_Rig.Q6M().Rate())) &&
           WatchedText(u"labelValue") == sim::Utf8ToUtf16(std::to_string(DefaultBufferSize));
}

bool Tour::PressKeys(std::initializer_list<int> keys)
{
    for (int key : keys)
    {
        sim::Input::KeyDown(key);
        sim::Input::KeyUp(key);
        Sleep(100);
    }
    return true;
}

bool Tour::ClickControl(const std::u16string& name)
{
    RECT at = {};
    if (!NamedOnScreen(name, at))
    {
        return false;
    }
    ClickAt(Centre(at));
    return true;
}

bool Tour::PickRateWithTheMouse(unsigned rate)
{
    if (!ClickControl(u"comboBoxSampleRate"))
    {
        return false;
    }
    // The entry's row must lie inside the open list: one scrolled out of sight takes no click.
    RECT list = {};
    RECT entry = {};
    const std::u16string text = Wide(rate);
    if (!NamedOnScreen(u"listBox", list) ||
        !FindOnScreen(
            [&text](const OV::LControl& control) {
                return dynamic_cast<const OV::LListBoxItem*>(&control) != nullptr &&
                       control.GetText() == text.c_str();
            },
            entry) ||
        entry.top < list.top || entry.bottom > list.bottom)
    {
        std::cout << "       the open list shows no whole row for " << rate << std::endl;
        PressKeys({VK_ESCAPE});
        return false;
    }
    ClickAt(Centre(entry));
    return WaitFor([this, rate] { return m_Rig.HasDevice() && m_Rig.Q6M().Rate() == rate; }) &&
           WaitFor([this] { return Attached(); });
}

bool Tour::ReportFirstFrame(std::chrono::steady_clock::time_point started)
{
    struct Frame
    {
        std::atomic<bool> shown{false};
        double cpuMs = 0;
        double wallMs = 0;
        std::string renderer;
    };
    auto frame = std::make_shared<Frame>();
    {
        std::lock_guard guard(State().lock);
        // The idle pass that applied the device's values leaves their paint pending: it is drawn
        // here, then the clocks are read.
        State().afterIdle = [this, frame, started] {
            if (frame->shown.load() || WatchedText(u"labelAttachedState") != u"Hardware Connected" ||
                !ShowsDriversValues())
            {
                return;
            }
            UpdateWindow(FindWindowW(OV::LApplication::kWindowClassName, nullptr));
            frame->renderer = MainWindowRenderer();
            timespec cpu = {};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            frame->cpuMs = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
            frame->wallMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            frame->shown.store(true);
        };
    }
    const bool shown = WaitFor([&frame] { return frame->shown.load(); }, 30000);
    {
        std::lock_guard guard(State().lock);
        State().afterIdle = nullptr;
    }
    if (shown)
    {
        // Which of Mesa's drivers OpenGL drew through: the comparison's softpipe costs several times
        // the default's CPU and memory.
        const std::string driver = frame->renderer != "OpenGL" ? ""
                                   : MesaDriver().empty() ? " (Mesa's default driver, GALLIUM_DRIVER unset)"
                                                          : " (Mesa's " + MesaDriver() + ")";
        std::cout << "first frame with the device's values, drawn by the " << frame->renderer << " renderer"
                  << driver << ": " << frame->cpuMs << " ms CPU since the process started, " << frame->wallMs
                  << " ms wall since main" << std::endl;
    }
    else
    {
        std::cout << "[FAIL] the device's values did not reach the window" << std::endl;
    }
    OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
    return shown;
}

bool Tour::Attached() const
{
    return WatchedText(u"labelAttachedState") == u"Hardware Connected" && ShowsDriversValues();
}

bool Tour::StepBufferSize(const char16_t* button)
{
    const std::u16string before = WatchedText(u"labelValue");
    return ClickControl(button) &&
           WaitFor([this, &before] { return WatchedText(u"labelValue") != before && Attached(); });
}

bool Tour::Unplug()
{
    return OnUiThread([this] { m_Rig.Unplug(); }) &&
           WaitFor([] { return WatchedText(u"labelAttachedState") == u"Hardware Not Connected"; });
}

bool Tour::Replug()
{
    return OnUiThread([this] { m_Rig.Replug(); }) && WaitFor([this] { return Attached(); });
}

} // namespace pexlo
