/*
 * Holds the application together: startup, skins, the list of root windows, idle work and the
 * status text. The constructor publishes the object through GetApp, which the free functions and
 * CAutoWaitCursor rely on. RunApplicationStartup registers the control types, loads hot keys,
 * initializes the clipboard and sets the skin; StartAndRun redraws, runs the loop and ends with an
 * idle pass. OnIdle drives both the notification centers and the root windows, whose first entry
 * serves as the main window and the default. Shutdown releases the factory, hot keys and clipboard
 * that the other methods use.
 */
#include "ovframework/Application/FrameworkApp.h"

#include "ovframework/Application/Clipboard.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/CenteredSlider.h"
#include "ovframework/Controls/CheckedComboBox.h"
#include "ovframework/Controls/CheckedListBox.h"
#include "ovframework/Controls/CheckedListBoxItem.h"
#include "ovframework/Controls/ComboBox.h"
#include "ovframework/Controls/ComboMenu.h"
#include "ovframework/Controls/ComboSlider.h"
#include "ovframework/Controls/Dropper.h"
#include "ovframework/Controls/Knob.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Controls/LevelMeter.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/Controls/MainMenu.h"
#include "ovframework/Controls/MenuListBoxItem.h"
#include "ovframework/Controls/MultiColumnListBox.h"
#include "ovframework/Controls/NumericUpDown.h"
#include "ovframework/Controls/PopupMenu.h"
#include "ovframework/Controls/ProgressBar.h"
#include "ovframework/Controls/Scrollbar.h"
#include "ovframework/Controls/Slider.h"
#include "ovframework/Controls/SplitterBase.h"
#include "ovframework/Controls/StatusBar.h"
#include "ovframework/Controls/TabControl.h"
#include "ovframework/Controls/TextBox.h"
#include "ovframework/Controls/ToolTip.h"
#include "ovframework/Controls/TreeView.h"
#include "ovframework/Controls/TreeViewItem.h"
#include "ovframework/ObjectBase/ExceptionIdText.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "ovframework/notification/NotificationID.h"
#include "win32/windows.h"

#include <algorithm>
#include <array>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// Not owning: the latest constructed application, cleared again by that application's destructor
// only.
LFrameworkApp* g_App = nullptr;

// The process-wide status bar; released with the application so that it never outlives the
// machine it was made on.
RCPtr<LControl> g_StatusBar;

const WCHAR kExitRequest[] = u"NID_APP_EXIT_REQ";

// Supplies the EXCEPTION_ID text from the framework's string table as the format for exception
// ids. Returns false, with format untouched, when there is no application or table.
bool FrameworkExceptionIdFormat(Text& format)
{
    if (g_App == nullptr || !g_App->GetFrameworkStringTable())
    {
        return false;
    }
    format.Empty();
    g_App->GetFrameworkStringTable()->GetString(Text(u"EXCEPTION_ID"), format);
    return true;
}

// Several names may share one class: Framework.ScrollChannel and Framework.Panel both create an
// LPanel and differ only in the registered name.
struct ControlTypeRow
{
    const WCHAR* name;
    ControlCreateFunction creator;
    int line;
};

// The framework's control types in registration order, each with the line its failed
// registration names.
constexpr std::array kFrameworkControlTypes{
    ControlTypeRow{u"Framework.Button", &CreateControlOfClass<LButton>, 94},
    ControlTypeRow{u"Framework.OverlayButton", &CreateControlOfClass<LListBoxItem>, 95},
    ControlTypeRow{u"Framework.ListBox", &CreateControlOfClass<LListBox>, 96},
    ControlTypeRow{u"Framework.listboxNoScroll", &CreateControlOfClass<LListBox>, 97},
    ControlTypeRow{u"Framework.ListBoxItem", &CreateControlOfClass<LListBoxItem>, 98},
    ControlTypeRow{u"Framework.CheckedListBox", &CreateControlOfClass<LCheckedListBox>, 99},
    ControlTypeRow{u"Framework.CheckedListBoxItem", &CreateControlOfClass<LCheckedListBoxItem>, 100},
    ControlTypeRow{u"Framework.ListBoxWithIcons", &CreateControlOfClass<LCheckedListBox>, 101},
    ControlTypeRow{u"Framework.listbox2ColumnSortable", &CreateControlOfClass<LMultiColumnListBox>, 102},
    ControlTypeRow{u"Framework.ScrollBar", &CreateControlOfClass<LScrollbar>, 103},
    ControlTypeRow{u"Framework.ScrollChannel", &CreateControlOfClass<LPanel>, 104},
    ControlTypeRow{u"Framework.ComboBox", &CreateControlOfClass<LComboBox>, 105},
    ControlTypeRow{u"Framework.ComboTextBox", &CreateControlOfClass<LComboBox>, 106},
    ControlTypeRow{u"Framework.CheckedComboBox", &CreateControlOfClass<LCheckedComboBox>, 107},
    ControlTypeRow{u"Framework.ComboBoxWithIcons", &CreateControlOfClass<LCheckedComboBox>, 108},
    ControlTypeRow{u"Framework.ComboSlider", &CreateControlOfClass<LComboSlider>, 109},
    ControlTypeRow{u"Framework.ComboSlider.DropDownPanel", &CreateControlOfClass<LPanel>, 110},
    ControlTypeRow{u"Framework.Slider", &CreateControlOfClass<LSlider>, 111},
    ControlTypeRow{u"Framework.Knob", &CreateControlOfClass<LKnob>, 112},
    ControlTypeRow{u"Framework.TabControl", &CreateControlOfClass<LTabControl>, 113},
    ControlTypeRow{u"Framework.Label", &CreateControlOfClass<LLabel>, 114},
    ControlTypeRow{u"Framework.TextBox", &CreateControlOfClass<LTextBox>, 115},
    ControlTypeRow{u"Framework.NumericUpDown", &CreateControlOfClass<LNumericUpDown>, 116},
    ControlTypeRow{u"Framework.Panel", &CreateControlOfClass<LPanel>, 117},
    ControlTypeRow{u"Framework.ToolTip", &CreateControlOfClass<LToolTip>, 118},
    ControlTypeRow{u"Framework.PopupMenu", &CreateControlOfClass<LPopupMenu>, 119},
    ControlTypeRow{u"Framework.MenuItem", &CreateControlOfClass<LMenuListBoxItem>, 120},
    ControlTypeRow{u"Framework.ComboMenu", &CreateControlOfClass<LComboMenu>, 121},
    ControlTypeRow{u"Framework.MainMenu", &CreateControlOfClass<LMainMenu>, 122},
    ControlTypeRow{u"Framework.FileDropper", &CreateControlOfClass<LFileDropper>, 123},
    ControlTypeRow{u"Framework.StatusBar", &CreateControlOfClass<LStatusBar>, 124},
    ControlTypeRow{u"Framework.SplitterH", &CreateControlOfClass<LSplitterH>, 125},
    ControlTypeRow{u"Framework.SplitterV", &CreateControlOfClass<LSplitterV>, 126},
    ControlTypeRow{u"Framework.LevelMeter", &CreateControlOfClass<LLevelMeter>, 127},
    ControlTypeRow{u"Framework.ProgressBar", &CreateControlOfClass<LProgressBar>, 128},
    ControlTypeRow{u"Framework.TreeView", &CreateControlOfClass<LTreeView>, 129},
    ControlTypeRow{u"Framework.TreeViewItem", &CreateControlOfClass<LTreeViewItem>, 130},
    ControlTypeRow{u"Framework.Dropper", &CreateControlOfClass<LDropper>, 131},
    ControlTypeRow{u"Framework.CenteredSlider", &CreateControlOfClass<LCenteredSlider>, 132},
    ControlTypeRow{u"Framework.CenteredSliderBounds", &CreateControlOfClass<LPanel>, 133},
};

bool IsExitRequest(const ConstRCPtr<LNotification>& notification)
{
    return notification && GetNotificationIDText(notification->GetID()) == kExitRequest;
}
} // namespace

LFrameworkApp* LFrameworkApp::GetApp()
{
    return g_App;
}

const WCHAR* LFrameworkApp::GetFrameworkControlType(int index)
{
    return index >= 0 && static_cast<size_t>(index) < kFrameworkControlTypes.size()
               ? kFrameworkControlTypes[static_cast<size_t>(index)].name
               : nullptr;
}

LFrameworkApp::LFrameworkApp(const RCPtr<LControlFactory>& factory,
                             const ConstRCPtr<LStringTable>& frameworkStringTable,
                             const StringT<char, WCHAR>& commandLine)
    : m_ControlFactory(factory), m_CommandLine(commandLine), m_FrameworkStringTable(frameworkStringTable)
{
    // Published first, because the exception format callback installed next reads g_App.
    g_App = this;
    SetExceptionIdFormatSource(&FrameworkExceptionIdFormat);
    m_GlobalHotKeys = CreateGlobalHotKeyManager(
        ConstRCPtr<LNotificationReceiver>(GetApplicationNotificationCenter()->GetPostingReceiver()));
    m_Clipboard = CreateClipboard();
    if (m_ControlFactory)
    {
        // Without a factory the application string table stays null and RunApplicationStartup
        // returns E_FAIL.
        m_ApplicationStringTable = m_ControlFactory->GetApplicationStringTable();
    }
}

LFrameworkApp::~LFrameworkApp()
{
    // Registrations are undone while the notification centers still exist; only then is their
    // manager released.
    UnregisterAll();
    LNotificationCenterManager::ReleaseInstance();
    LNotification::SetPoolingEnabled(false);
    // A newer application may have taken g_App; the shared status bar, the callback and the
    // pointer are then left to it.
    if (g_App == this)
    {
        g_StatusBar = nullptr;
        SetExceptionIdFormatSource(nullptr);
        g_App = nullptr;
    }
}

void LFrameworkApp::Receive(const ConstRCPtr<LNotificationDistributor>&,
                            const ConstRCPtr<LNotification>& notification)
{
    if (!IsExitRequest(notification))
    {
        return;
    }
    m_ExitRequested = true;
    // Counts down so that a window removed from the list does not shift those still to be ended.
    // Index 0, the first root window, is left open here.
    for (int i = m_RootWindows.GetCount() - 1; i >= 1; --i)
    {
        RCPtr<LRootWindow> rootWindow = m_RootWindows.ElementAt(static_cast<unsigned>(i));
        rootWindow->EndWindow(0);
    }
}

// This hook and the two after it ignore the command line and report success.
OVRESULT LFrameworkApp::ProcessCommandLine(const Text&)
{
    return 0;
}

OVRESULT LFrameworkApp::ProcessCommandLineAfterStartup(const Text&)
{
    return 0;
}

OVRESULT LFrameworkApp::HandleForwardedCommandLine(const Text&)
{
    return 0;
}

bool LFrameworkApp::StartAndRun()
{
    if (m_RootWindows.GetCount() > 0)
    {
        RCPtr<LRootWindow> main = m_RootWindows.ElementAt(0);
        main->RedrawAll();
    }
    OnBeforeRun();
    // One pass before the loop, so that work queued during startup is not left waiting for the
    // first idle time.
    OnIdle(true);
    try
    {
        Run();
    }
    catch (...)
    {
        // Whatever Run throws is reported to the user, and an exit request is posted. The texts
        // stay empty without a string table. The OnIdle at the end still gives the notification
        // centers a pass after the loop has ended.
        Text text;
        Text caption;
        if (m_FrameworkStringTable)
        {
            m_FrameworkStringTable->GetString(Text(u"STARTUP_ERROR"), text);
            m_FrameworkStringTable->GetString(Text(u"STARTUP_ERROR_CAPTION"), caption);
        }
        ShowMessageBox(text, caption, MB_ICONERROR);
        GetApplicationNotificationCenter()->PostNotification(kExitRequest, nullptr);
    }
    return OnIdle(true);
}

bool LFrameworkApp::IsExitRequested() const
{
    return m_ExitRequested;
}

RCPtr<LControl> LFrameworkApp::GetStatusBar()
{
    return g_StatusBar;
}

void LFrameworkApp::SetStatusBar(const RCPtr<LControl>& statusBar)
{
    g_StatusBar = statusBar;
}

ConstRCPtr<LMeasurementRenderer> LFrameworkApp::GetMeasurementRenderer() const
{
    // Measuring borrows the first root window's renderer, so there is none until a window exists.
    if (m_RootWindows.GetCount() == 0)
    {
        return nullptr;
    }
    return ConstRCPtr<LMeasurementRenderer>(m_RootWindows.ElementAt(0)->GetRenderer());
}

int LFrameworkApp::GetCurrentSkinIndex()
{
    IIniFileManager::Handle file = GetSettingsFile(1);
    IIniFileManager* settings = GetConstSettingsManager();
    if (file == nullptr || settings == nullptr)
    {
        return 0;
    }
    std::int32_t index = 0;
    // The stored number is returned as it is; RunApplicationStartup limits it to the skins there
    // are.
    settings->GetInt(file, Text(u"CurrentSkinIndex"), 0, index);
    return index;
}

int LFrameworkApp::AddRootWindow(const ConstRCPtr<LRootWindow>& rootWindow)
{
    int index = IndexOfRootWindow(rootWindow.Get());
    if (index >= 0)
    {
        return index;
    }
    return m_RootWindows.PushBack(RCPtr<LRootWindow>(rootWindow.GetMutable()));
}

int LFrameworkApp::RemoveRootWindow(const ConstRCPtr<LRootWindow>& rootWindow)
{
    int index = IndexOfRootWindow(rootWindow.Get());
    if (index < 0)
    {
        return index;
    }
    // The windows behind it move down by one, so indexes held elsewhere change. The result is the
    // number of windows left, 0 after the last; a negative value means the window was not listed.
    m_RootWindows.RemoveAt(static_cast<unsigned>(index));
    return m_RootWindows.GetCount();
}

IIniFileManager* LFrameworkApp::GetConstSettingsManager() const
{
    return GetSettingsManager();
}

PointT<LONG> LFrameworkApp::GetCursorPosition()
{
    RCPtr<LRootWindow> active = GetActiveRootWindow();
    if (active && active->GetOSWindow() != nullptr)
    {
        // An active root window gives its own cursor position in client coordinates, which must be
        // converted; without one the system's position is already in screen coordinates.
        PointT<LONG> screen{};
        active->GetOSWindow()->ClientToScreen(screen, active->GetCursorPosition());
        return screen;
    }
    POINT point = {};
    ::GetCursorPos(&point);
    return {point.x, point.y};
}

std::uint32_t LFrameworkApp::GetMouseButtonState()
{
    RCPtr<LRootWindow> active = GetActiveRootWindow();
    if (active)
    {
        return active->GetMouseButtonState();
    }
    // The buttons are polled only when no root window is active. Bits add up: left and right held
    // together give 0x1 | 0x4 = 0x5.
    static constexpr struct
    {
        int key;
        std::uint32_t bit;
    } kButtons[] = {{VK_LBUTTON, 0x1}, {VK_MBUTTON, 0x2}, {VK_RBUTTON, 0x4}};
    std::uint32_t state = 0;
    for (const auto& button : kButtons)
    {
        bool down = false;
        bool toggled = false;
        GetKeyState(button.key, down, toggled);
        state |= down ? button.bit : 0;
    }
    return state;
}

// Runs one idle pass and returns true while a notification center or a root window has more to do.
bool LFrameworkApp::OnIdle(bool firstPass)
{
    bool more = LNotificationCenterManager::GetInstance()->ProcessAll(firstPass);
    for (int i = m_RootWindows.GetCount() - 1; i >= 0; --i)
    {
        // Processing a window can remove several from the list. With three windows, if the step at
        // 2 leaves one, index 1 is skipped and index 0 still gets its turn.
        if (i >= m_RootWindows.GetCount())
        {
            continue;
        }
        // Held across the step: a pending end destroys the OS window, which drops the list's
        // reference while the root window is still running.
        RCPtr<LRootWindow> rootWindow = m_RootWindows.ElementAt(static_cast<unsigned>(i));
        if (rootWindow->ProcessIdle(firstPass))
        {
            more = true;
        }
    }
    return more;
}

void LFrameworkApp::OnBeforeRun() {}

// Returns E_FAIL without a factory or a skin, and for a standard exception. CheckResult ends the
// registration at the first control type that is refused, and that type's row gives the line for
// the report.
OVRESULT LFrameworkApp::RunApplicationStartup()
{
    try
    {
        LNotification::SetPoolingEnabled(true);
        if (!m_ControlFactory)
        {
            return E_FAIL;
        }
        for (const ControlTypeRow& row : kFrameworkControlTypes)
        {
            CheckResult(m_ControlFactory->RegisterControlType(Text(row.name), row.creator),
                        "OV::LFrameworkApp::RunApplicationStartup", "FrameworkApp", row.line);
        }
        if (m_ApplicationStringTable)
        {
            m_GlobalHotKeys->GetHotKeys().LoadFromStringTable(m_ApplicationStringTable.Get(), Text(u"GHK"));
        }
        // The result is not looked at: startup goes on, and a clipboard that failed here ignores
        // the edit requests.
        m_Clipboard->Initialize();
        // A skin index from the settings may be anything, and a skin file may hold no skin.
        const int skins = m_ControlFactory->GetSkinCount();
        if (skins == 0)
        {
            return E_FAIL;
        }
        // The check for 0 skins keeps the upper bound from being -1, below the lower bound, which
        // std::clamp does not allow. With 3 skins, a stored 7 becomes 2 and a stored -1 becomes 0.
        SetSkin(std::clamp(GetCurrentSkinIndex(), 0, skins - 1));
        return 0;
    }
    catch (const std::exception&)
    {
        return E_FAIL;
    }
}

// Switches the factory to the skin, derives the default font, rebuilds each root window's main
// control and stores the index. The caller has to pass a valid index, as RunApplicationStartup
// does.
OVRESULT LFrameworkApp::SetSkin(int index)
{
    Text fontName;
    float fontSize = 0.0f;
    std::int32_t fontStyle = 0;
    CheckResult(GetSystemUIFont(fontName, fontSize, fontStyle), "OV::LFrameworkApp::SetSkin", "FrameworkApp",
                234);
    m_ControlFactory->SetCurrentSkinIndex(index);
    // The starting values show what the skin leaves open: size -1 and style -1 keep the system's.
    // With a system size of 9 and a skin that sets only size 12, the result is the system's name
    // and style at 12; a skin size below 1 is ignored.
    Text skinFontName = fontName;
    float skinFontSize = -1.0f;
    LONG skinFontStyle = -1;
    m_ControlFactory->GetSkinFont(skinFontName, skinFontSize, skinFontStyle);
    if (!skinFontName.IsEmpty())
    {
        fontName = skinFontName;
    }
    if (skinFontSize >= 1.0f)
    {
        fontSize = skinFontSize;
    }
    if (skinFontStyle != -1)
    {
        fontStyle = skinFontStyle;
    }
    // Set before the rebuild so that the rebuilt controls can already find the new font.
    m_DefaultFont = LFont::GetFont(fontName, fontSize, fontStyle);
    for (int i = 0; i < m_RootWindows.GetCount(); ++i)
    {
        // Held because the CAutoWaitCursor below runs OnIdle, which can take windows off the list.
        RCPtr<LRootWindow> rootWindow = m_RootWindows.ElementAt(static_cast<unsigned>(i));
        CAutoWaitCursor busy(Text(u"Loading Skin..."));
        // Asked after that idle pass, which may have destroyed the OS window.
        IWindowOSServices* osWindow = rootWindow->GetOSWindow();
        const bool active = osWindow != nullptr && osWindow->IsActive();
        if (active)
        {
            rootWindow->OnWindowFocusLost();
        }
        m_ControlFactory->RebuildControlForSkin(RCPtr<LControl>(rootWindow->GetMainControl().GetMutable()));
        PointT<LONG> size = rootWindow->GetClientSize();
        rootWindow->InvalidateRect({0, 0, size.x, size.y});
        if (active)
        {
            rootWindow->RestoreFocus();
        }
    }
    IIniFileManager::Handle file = GetSettingsFile(1);
    // Written last, so an exception on the way leaves the stored skin index unchanged.
    if (file != nullptr && GetSettingsManager() != nullptr)
    {
        GetSettingsManager()->SetInt(file, Text(u"CurrentSkinIndex"), index);
    }
    return 0;
}

OVRESULT LFrameworkApp::Shutdown()
{
    // SetSkin and RunApplicationStartup use these members, so neither may follow. GetApp still
    // returns the object until its destructor runs.
    m_ControlFactory = nullptr;
    m_GlobalHotKeys = nullptr;
    m_Clipboard = nullptr;
    SetExceptionIdFormatSource(nullptr);
    return 0;
}

RCPtr<LRootWindow> LFrameworkApp::GetActiveRootWindow() const
{
    // Searches the latest added windows first. The result is null when none is active, and several
    // callers then fall back to GetRootWindow(0) or to system calls.
    for (int i = m_RootWindows.GetCount() - 1; i >= 0; --i)
    {
        const RCPtr<LRootWindow>& rootWindow = m_RootWindows.ElementAt(static_cast<unsigned>(i));
        if (rootWindow->GetOSWindow() != nullptr && rootWindow->GetOSWindow()->IsActive())
        {
            return rootWindow;
        }
    }
    return nullptr;
}

int LFrameworkApp::IndexOfRootWindow(const LRootWindow* rootWindow) const
{
    for (int i = m_RootWindows.GetCount() - 1; i >= 0; --i)
    {
        if (m_RootWindows.ElementAt(static_cast<unsigned>(i)).Get() == rootWindow)
        {
            return i;
        }
    }
    return -1;
}

RCPtr<LRootWindow> LFrameworkApp::GetRootWindow(int index) const
{
    if (index < 0 || index >= m_RootWindows.GetCount())
    {
        return nullptr;
    }
    return m_RootWindows.ElementAt(static_cast<unsigned>(index));
}

OVRESULT LFrameworkApp::SetStatusText(const Text& text, bool immediate)
{
    if (m_RootWindows.GetCount() == 0)
    {
        return E_FAIL;
    }
    // The status bar is held as a plain LControl; a missing one and one of another class both end
    // as null in the cast.
    RCPtr<LStatusBar> statusBar(dynamic_cast<LStatusBar*>(GetStatusBar().Get()));
    if (!statusBar)
    {
        return E_FAIL;
    }
    return immediate ? statusBar->SetStatusText(text) : statusBar->PostStatusText(text);
}

OVRESULT LFrameworkApp::RefreshStatusText(bool immediate)
{
    RCPtr<LStatusBar> statusBar(dynamic_cast<LStatusBar*>(GetStatusBar().Get()));
    if (!statusBar)
    {
        return E_FAIL;
    }
    return SetStatusText(statusBar->GetStatusText(), immediate);
}

HCURSOR GetApplicationCursor(const StringT<WCHAR, char>& name)
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->LoadCursorByName(name) : nullptr;
}

CAutoWaitCursor::CAutoWaitCursor(const StringT<WCHAR, char>& statusText)
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr)
    {
        return;
    }
    m_RootWindow = app->GetActiveRootWindow();
    if (!m_RootWindow)
    {
        m_RootWindow = app->GetRootWindow(0);
    }
    if (m_RootWindow)
    {
        // SetCursor returns the cursor it replaces, which the destructor puts back.
        m_PreviousCursor = m_RootWindow->SetCursor(app->LoadCursorByName(Text(u"UI_CURSOR_WAIT")));
    }
    app->SetStatusText(statusText, true);
    // Runs a pass now, because the work that follows does not return to the message loop until it
    // is done. Notifications are therefore handled, and windows may close, inside this
    // constructor.
    app->OnIdle(true);
}

CAutoWaitCursor::~CAutoWaitCursor()
{
    // The reference has kept the window object alive until here, even if it left the list
    // meanwhile.
    if (m_RootWindow)
    {
        m_RootWindow->SetCursor(m_PreviousCursor);
    }
    // Looked up again, since the application may be gone by now.
    if (LFrameworkApp* app = LFrameworkApp::GetApp())
    {
        app->RefreshStatusText(false);
    }
}
} // namespace OV
