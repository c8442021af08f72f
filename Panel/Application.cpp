/*
 * Builds the control panel application on LApplicationBase, adding its control types, cursors,
 * settings files, renderer choice and skin. RunApplicationStartup lets the base start first, then
 * registers the controls and creates the engine held in m_Engine. Settings go through
 * GetSettingsFile, which opens a file on first use in a folder from GetFolder and keeps its
 * handle. If no folder can be had, the file is marked as in memory, and the destructor closes it
 * before the base is destroyed.
 */
#include "Panel/Application.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Panel/UI/Common/BufferSizePanel.h"
#include "Panel/UI/Common/DriverStandardPropertiesPanel.h"
#include "Panel/UI/Common/MainControl.h"
#include "Panel/UI/Common/SampleRatePanel.h"
#include "Panel/UI/DeviceView.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "win32/ShellApi.h"

#include <array>
#include <string>

namespace OV
{
namespace
{
struct ControlTypeRow
{
    const WCHAR* name;
    ControlCreateFunction creator;
};

// The array size is deduced, so adding a row here is enough for RegisterControlTypes to register
// another control.
const std::array kPanelControlTypes{
    ControlTypeRow{u"ControlPanel.MainControl", &CreateControlOfClass<LMainControl>},
    ControlTypeRow{u"ControlPanel.Panel.DriverStandardProperties",
                   &CreateControlOfClass<LDriverStandardPropertiesPanel>},
    ControlTypeRow{u"ControlPanel.View.Device", &CreateControlOfClass<LDeviceView>},
    ControlTypeRow{u"ControlPanel.Panel.SampleRate", &CreateControlOfClass<LSampleRatePanel>},
    ControlTypeRow{u"ControlPanel.Panel.BufferSize", &CreateControlOfClass<LBufferSizePanel>},
};

struct SettingsFileRow
{
    const WCHAR* fileName;
    int folderId;
};
// Indexed by the argument of GetSettingsFile, with folderId passed to GetFolder. Index 0 lies in
// the application data shared by all users, index 1 in the current user's.
constexpr SettingsFileRow kSettingsFiles[2] = {{u"AppSettings.ini", 2}, {u"UserSettings.ini", 3}};

using Cursor = LApplicationBase::Cursor;

// Cursors the program does not carry: the base must not answer them with a system cursor.
constexpr Cursor kCursorsWithout[] = {Cursor::SplitV, Cursor::SplitH,  Cursor::Rotate,
                                      Cursor::Mag,    Cursor::MagPlus, Cursor::MagMinus};

constexpr std::int32_t kDefaultRenderer = LRenderer::kGdiPlus;
constexpr WORD kDropMoveCursor = 102;
constexpr WORD kDropCopyCursor = 103;

// Whether name is the framework's shared text of that cursor itself, not a text equal to it.
bool IsCursor(const LApplication::Text& name, Cursor cursor)
{
    return name.GetString() == LApplicationBase::GetCursorName(cursor).GetString();
}
constexpr int kHighDpiSkin = 1;
constexpr int kHighDpiFrom = 160;
} // namespace

RCPtr<LApplication> LApplication::Create(const RCPtr<LControlFactory>& factory,
                                         const ConstRCPtr<LStringTable>& frameworkStringTable,
                                         const StringT<char, WCHAR>& commandLine)
{
    return RCPtr<LApplication>(new LApplication(factory, frameworkStringTable, commandLine));
}

// Gives null when there is no application object or it is of another class, so callers need to
// test the result.
LApplication* LApplication::GetInstance()
{
    return dynamic_cast<LApplication*>(LFrameworkApp::GetApp());
}

LApplication::LApplication(const RCPtr<LControlFactory>& factory,
                           const ConstRCPtr<LStringTable>& frameworkStringTable,
                           const StringT<char, WCHAR>& commandLine)
    : LApplicationBase(factory, frameworkStringTable, commandLine)
{
}

LApplication::~LApplication()
{
    m_Engine = nullptr;
    // The base saves every open file on its way out; a file without a folder has nowhere to go.
    for (int index = 0; index < 2; ++index)
    {
        // Has to happen in this body, because the base destructor runs after it.
        if (m_InMemory[index] && m_SettingsFiles[index] != nullptr)
        {
            GetSettingsManager()->Close(m_SettingsFiles[index], false);
        }
    }
}

OVRESULT LApplication::ProcessCommandLine(const Text& commandLine)
{
    std::u16string text(commandLine.GetString(), static_cast<size_t>(commandLine.GetLength()));
    // Folds only ASCII letters, which is enough to match the option name and does not depend on
    // the locale.
    for (char16_t& c : text)
    {
        if (c >= u'A' && c <= u'Z')
        {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    // For "-Renderer_GDI /x" the first option runs from 1 up to the space at 13 and reads
    // "renderer_gdi"; the search resumes at 13 and finds the slash at 14. An option name cannot
    // contain a hyphen, slash or space, and unknown options are ignored.
    size_t position = text.find_first_of(u"-/");
    while (position != std::u16string::npos)
    {
        const size_t start = position + 1;
        const size_t end = text.find_first_of(u"-/ ", start);
        const std::u16string option = text.substr(start, end == std::u16string::npos ? end : end - start);
        if (option == u"renderer_gdi")
        {
            SetRendererType(1);
        }
        position = end == std::u16string::npos ? end : text.find_first_of(u"-/", end);
    }
    return 0;
}

LApplication::Text LApplication::GetSettingsVersion()
{
    return Text(u"1_0_0");
}

LApplication::Text LApplication::GetMainControlName()
{
    return Text(u"mainControl");
}

HCURSOR LApplication::LoadCursorByName(const Text& name)
{
    if (IsCursor(name, Cursor::DropMove))
    {
        // A null module name means the program's executable, so the cursor resource must be part
        // of that file.
        return LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDropMoveCursor));
    }
    if (IsCursor(name, Cursor::DropCopy))
    {
        return LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDropCopyCursor));
    }
    for (const Cursor without : kCursorsWithout)
    {
        if (IsCursor(name, without))
        {
            return nullptr;
        }
    }
    return LApplicationBase::LoadCursorByName(name);
}

LApplication::Text LApplication::GetFolder(int id)
{
    if (id != 2 && id != 3)
    {
        return LApplicationBase::GetFolder(id);
    }
    WCHAR path[MAX_PATH] = {};
    const int folder = id == 2 ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA;
    if (FAILED(SHGetFolderPathW(nullptr, folder | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
    {
        // An empty text makes GetSettingsFile mark the file as in memory.
        return Text();
    }
    // Both names become folder names, so they first pass through MakeValidFileName. The outer
    // directory is ensured before the one inside it.
    Text result = Text(path) + Text(u"\\") + MakeValidFileName(GetCompanyName());
    EnsureDirectory(result);
    result += Text(u"\\") + MakeValidFileName(Text(kDeviceInterfaceGuid));
    EnsureDirectory(result);
    return result;
}

IIniFileManager::Handle LApplication::GetSettingsFile(int index)
{
    if (index < 0 || index > 1)
    {
        return nullptr;
    }
    // A failed open stores no handle, so the caller gets null and the next call tries again.
    if (m_SettingsFiles[index] == nullptr)
    {
        const SettingsFileRow& row = kSettingsFiles[index];
        const Text folder = GetFolder(row.folderId);
        IIniFileManager::Handle handle = nullptr;
        if (GetSettingsManager()->Open(folder + Text(u"\\") + Text(row.fileName), GetSettingsVersion(),
                                       GetProductName(), handle) >= 0)
        {
            m_SettingsFiles[index] = handle;
            m_InMemory[index] = folder.IsEmpty();
        }
    }
    return m_SettingsFiles[index];
}

bool LApplication::IsSettingsFileInMemory(int index) const
{
    return index >= 0 && index <= 1 && m_InMemory[index];
}

int LApplication::GetRendererType()
{
    // A negative m_RendererType means the setting has not been read. The kind chosen, fallback
    // included, is then kept, so later changes to the file do not affect this object.
    if (m_RendererType < 0)
    {
        std::int32_t kind = kDefaultRenderer;
        if (GetSettingsManager()->GetInt(GetSettingsFile(0), Text(u"RendererType"), kDefaultRenderer, kind) <
            0)
        {
            kind = kDefaultRenderer;
        }
        // The settings file is the user's to edit: a kind no renderer has must not stop the start.
        if (kind < LRenderer::kOpenGL || kind > LRenderer::kDirect3D9)
        {
            OutputDebugStringA(("\"RendererType\" " + std::to_string(kind) + " names no renderer; " +
                                std::to_string(kDefaultRenderer) + " is used\n")
                                   .c_str());
            // Only the kind in use changes; the entry in the file stays as it was written.
            kind = kDefaultRenderer;
        }
        m_RendererType = kind;
    }
    return m_RendererType;
}

// Writes the setting but leaves m_RendererType alone, so a kind already read by GetRendererType
// stays in force.
bool LApplication::SetRendererType(int kind)
{
    return GetSettingsManager()->SetInt(GetSettingsFile(0), Text(u"RendererType"), kind) >= 0;
}

OVRESULT LApplication::RunApplicationStartup()
{
    const OVRESULT result = LApplicationBase::RunApplicationStartup();
    if (result >= 0)
    {
        RegisterControlTypes(*GetControlFactory());
        m_Engine = RCPtr<LRootModuleEngine>(new LRootModuleEngine());
        // Without a device the panel still runs: the views then show none.
        m_Engine->Initialize(0);
    }
    // Also reached when the base startup failed, hence the test for a factory. With exactly two
    // skins, index 1 is the high-resolution one: 144 dpi selects skin 0 and 192 dpi selects skin
    // 1.
    if (GetControlFactory() && GetControlFactory()->GetSkinCount() == 2)
    {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
        SetSkin(dpi >= kHighDpiFrom ? kHighDpiSkin : 0);
    }
    return result;
}

// The main control decides. Without a root window, or with a main control of another class, there
// is nothing to ask and the exit is allowed.
bool LApplication::CanExit()
{
    RCPtr<LRootWindow> window = GetRootWindow(0);
    if (window)
    {
        if (auto* main = dynamic_cast<LMainControl*>(window->GetMainControl().GetMutable()))
        {
            return main->CanExit();
        }
    }
    return true;
}

LApplication::Text LApplication::GetWindowClassName()
{
    return Text(kWindowClassName);
}

void LApplication::RegisterControlTypes(LControlFactory& factory)
{
    for (const ControlTypeRow& row : kPanelControlTypes)
    {
        factory.RegisterControlType(Text(row.name), row.creator);
    }
}

// Replaces the engine made at startup. Initialize is not called here, so that is left to the
// caller.
void LApplication::SetEngine(const RCPtr<LRootModuleEngine>& engine)
{
    m_Engine = engine;
}

// Gives an empty text when there is no application object or it has no string table, so asking
// that early does no harm.
StringT<WCHAR, char> GetApplicationString(const StringT<WCHAR, char>& id)
{
    StringT<WCHAR, char> text;
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app != nullptr && app->GetApplicationStringTable())
    {
        app->GetApplicationStringTable()->GetString(id, text);
    }
    return text;
}
} // namespace OV
