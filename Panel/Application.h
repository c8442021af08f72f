#pragma once

// The control panel's application object: the answers that differ from program to program
// (settings files and their folders, the settings version, the main control, custom cursors,
// the renderer kind, the window class, the command line) and its start-up step, which registers
// the panel's control types, creates the parameter engine the views reach through it and picks
// the skin for the screen's resolution. User-interface thread only.

#include "ovframework/Application/ApplicationBase.h"

class LRootModuleEngine;

namespace OV
{
class LApplication : public LApplicationBase
{
public:
    // The device-interface GUID followed by "_ControlPanel": the main window's class, the prefix
    // of the single-instance mutex and what the ASIO driver looks for.
    static constexpr const WCHAR* kWindowClassName = u"{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}_ControlPanel";
    static constexpr const WCHAR* kDeviceInterfaceGuid = u"{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";

    static RCPtr<LApplication> Create(const RCPtr<LControlFactory>& factory,
                                      const ConstRCPtr<LStringTable>& frameworkStringTable,
                                      const StringT<char, WCHAR>& commandLine);
    // The process's application when it is the control panel's, else null.
    static LApplication* GetInstance();

    ~LApplication() override;

    // Stores "RendererType" 1 for the option "renderer_gdi" after "-" or "/", in any case.
    OVRESULT ProcessCommandLine(const Text& commandLine) override;
    Text GetSettingsVersion() override;
    Text GetMainControlName() override;
    // The program's two drop cursors, no cursor for six names, the base's for the rest; the
    // program's names are told by the identity of the framework's shared texts
    // (LApplicationBase::GetCursorName), so an equal text of the caller's own gets the base's.
    HCURSOR LoadCursorByName(const Text& name) override;
    // Ids 2 and 3: the data folder + company + device-interface GUID (created when missing);
    // empty when the folder lookup fails. Other ids are the base's.
    Text GetFolder(int id) override;
    // 0 "AppSettings.ini" (all users), 1 "UserSettings.ini" (per user), opened on first use.
    IIniFileManager::Handle GetSettingsFile(int index) override;
    // "RendererType" of the all-users settings (default 1), read once; a kind outside 0-2 is
    // told on the debug output and read as the default.
    int GetRendererType() override;
    OVRESULT RunApplicationStartup() override;
    bool CanExit() override;
    Text GetWindowClassName() override;

    // The panel's five control types, in the program's order (the first creator of a name stays).
    static void RegisterControlTypes(LControlFactory& factory);

    // Writes "RendererType"; the kind read before stays in force until the next run.
    bool SetRendererType(int kind);

    // The parameter engine made by the start-up step; empty before it.
    const RCPtr<LRootModuleEngine>& GetEngine() const { return m_Engine; }
    // Replaces the engine (tests hand in one of their own).
    void SetEngine(const RCPtr<LRootModuleEngine>& engine);

    // Whether settings file index lives in memory only because its folder could not be found.
    bool IsSettingsFileInMemory(int index) const;

protected:
    LApplication(const RCPtr<LControlFactory>& factory, const ConstRCPtr<LStringTable>& frameworkStringTable,
                 const StringT<char, WCHAR>& commandLine);

private:
    RCPtr<LRootModuleEngine> m_Engine;
    IIniFileManager::Handle m_SettingsFiles[2] = {};
    bool m_InMemory[2] = {};
    int m_RendererType = -1;
};

// The text of id in the application's string table; empty when absent or without an application.
StringT<WCHAR, char> GetApplicationString(const StringT<WCHAR, char>& id);
} // namespace OV
