/*
 * Runs the control panel's entry point on the test's own thread while a script on a second thread
 * watches and steers it. The two meet in one locked state object: each idle pass first runs the
 * actions the script queued, then publishes the watched controls' texts, which the script polls.
 * The startup override fills the control factory before the skin's tree is needed and records what
 * startup produced. Set-up clears the shared state, since it outlives a single test.
 */
#include "tests/Panel/ProgramFixture.h"

#include "win32/DebugOutput.h"

#include <atomic>

namespace paneltest
{
ProgramState& Program()
{
    static ProgramState state;
    return state;
}

namespace
{
// Takes the device's values for the properties panel still to come, so the device view finds one.
class PropertiesPanelStandIn : public OV::LPanel, public OV::IDriverStandardProperties
{
public:
    PropertiesPanelStandIn(const OV::ConstRCPtr<OV::LControl>& parent, const Text& name)
        : OV::LPanel(parent, name)
    {
    }

    // Accepts any value, keeps none of it and returns 0.
    int SetParamValueLocal(OV::ParamDescriptor*, OV::Variant*, bool) override { return 0; }
};

// Names whose texts the tests read.
constexpr const char16_t* kWatched[] = {u"labelAttachedState", u"labelStreamingStatus", u"labelSampleRate",
                                        u"labelVersionNumber"};

DWORD WINAPI RunScript(LPVOID parameter)
{
    (*static_cast<const std::function<void()>*>(parameter))();
    return 0;
}
} // namespace

OV::OVRESULT ProgramUnderTest::RunApplicationStartup()
{
    const OV::OVRESULT result = OV::LApplication::RunApplicationStartup();
    GetControlFactory()->RegisterControlType(Text(u"ControlPanel.Panel.DriverStandardProperties"),
                                             &OV::CreateControlOfClass<PropertiesPanelStandIn>);
    // Types still to come take the place of plain panels, so the skin's tree is whole.
    for (const char16_t* type : {u"ControlPanel.Panel.SampleRate", u"ControlPanel.Panel.BufferSize",
                                 u"Framework.ComboBox", u"Framework.ListBox", u"Framework.ListBoxItem",
                                 u"Framework.Slider", u"Framework.PopupMenu", u"Framework.MenuItem"})
    {
        GetControlFactory()->RegisterControlType(Text(type), &OV::CreateControlOfClass<OV::LPanel>);
    }
    // Taken after the registrations, as the script's thread may read these fields while the
    // program runs.
    std::lock_guard guard(Program().lock);
    ++Program().startups;
    Program().skin = GetCurrentSkinIndex();
    Program().hasEngine = static_cast<bool>(GetEngine());
    return result;
}

bool ProgramUnderTest::OnIdle(bool firstPass)
{
    const bool more = OV::LApplication::OnIdle(firstPass);
    std::vector<std::function<void()>> actions;
    {
        // The queue is emptied under the lock but run outside it: the mutex is not recursive, so
        // an action that calls TextOf or queues another would otherwise lock it twice. An action
        // queued meanwhile waits for a later pass.
        std::lock_guard guard(Program().lock);
        actions.swap(Program().actions);
    }
    for (const std::function<void()>& action : actions)
    {
        action();
    }
    OV::RCPtr<OV::LRootWindow> window = GetRootWindow(0);
    if (!window || !window->GetMainControl())
    {
        // With no window or main control, the texts of the last full pass stay in place.
        return more;
    }
    std::map<std::string, std::string> texts;
    for (const char16_t* name : kWatched)
    {
        OV::RCPtrArray<OV::LControl, 4, 0> found;
        window->GetMainControl()->FindDescendants(Text(name), found);
        // A name found twice is as unreadable as one not found: it gets no entry, and TextOf
        // answers "<missing>".
        if (found.GetCount() == 1)
        {
            texts[Text(name).ToUTF8().GetString()] = found.ElementAt(0)->GetText().ToUTF8().GetString();
        }
    }
    std::lock_guard guard(Program().lock);
    // Replaces the whole map, so a control that has gone does not leave its old text behind.
    Program().texts = texts;
    Program().rendererType = GetRendererType();
    return more;
}

void ProgramFixture::SetUp()
{
    sim::MachineFixture::SetUp();
    Program().Reset();
    sim::ModuleLoader::SetMainModulePath(u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Pexlo Q6M.exe");
    sim::Win32Process::Current().SetWordSizeBits(32);
}

void ProgramFixture::TearDown()
{
    OV::LNotificationCenterManager::ReleaseInstance();
    sim::MachineFixture::TearDown();
}

int ProgramFixture::RunEntry(const std::function<void()>& script)
{
    HANDLE worker = nullptr;
    // Read here because inside the lambda it would give the worker's id, and WM_QUIT would go to
    // the wrong thread.
    const DWORD mainThread = GetCurrentThreadId();
    const std::function<void()> guarded = [&script, mainThread, this] {
        script();
        Sleep(2000);
        if (FindWindowW(OV::LApplication::kWindowClassName, nullptr) != nullptr)
        {
            m_LoopForcedToEnd = true;
            PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
        }
    };
    if (script)
    {
        worker =
            CreateThread(nullptr, 0, &RunScript, const_cast<std::function<void()>*>(&guarded), 0, nullptr);
    }
    std::u16string commandLine = sim::DisplaySettings::Current().commandLine;
    const int exitCode = wWinMain(GetModuleHandleW(nullptr), nullptr, commandLine.data(), SW_SHOWNORMAL);
    if (worker != nullptr)
    {
        // The worker holds pointers to guarded and script and may set m_LoopForcedToEnd, so this
        // frame must not end before it does, even when the program exits early.
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
    }
    return exitCode;
}

std::string ProgramFixture::TextOf(const std::string& control)
{
    std::lock_guard guard(Program().lock);
    auto found = Program().texts.find(control);
    return found != Program().texts.end() ? found->second : std::string("<missing>");
}

bool ProgramFixture::WaitForText(const std::string& control, const std::string& expected, int ms)
{
    // Both ends count: ms = 40 looks at 0, 20 and 40, and ms = 0 looks once.
    for (int waited = 0; waited <= ms; waited += 20)
    {
        if (TextOf(control) == expected)
        {
            return true;
        }
        Sleep(20);
    }
    ADD_FAILURE() << control << " shows \"" << TextOf(control) << "\", not \"" << expected << "\"";
    return false;
}

void ProgramFixture::OnUiThread(const std::function<void()>& action)
{
    // Shared with the queued action, which may still run after this wait has given up at 500 x 10
    // ms. The flag is set before that pass publishes its texts, so a text the action changes is
    // best awaited with WaitForText.
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard guard(Program().lock);
        Program().actions.push_back([action, done] {
            action();
            done->store(true);
        });
    }
    for (int i = 0; i < 500 && !done->load(); ++i)
    {
        Sleep(10);
    }
    EXPECT_TRUE(done->load()) << "the user-interface thread took no action";
}

HWND ProgramFixture::WaitForMainWindow()
{
    for (int i = 0; i < 300; ++i)
    {
        HWND window = FindWindowW(OV::LApplication::kWindowClassName, nullptr);
        if (window != nullptr && IsWindowVisible(window))
        {
            return window;
        }
        Sleep(10);
    }
    // Null after about three seconds without a visible window; no test failure is recorded here,
    // so the caller must check.
    return nullptr;
}
} // namespace paneltest
