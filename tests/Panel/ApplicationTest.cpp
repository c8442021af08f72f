// The control panel's application object: the command-line option, the renderer kind read once,
// the settings folders and files (kept in memory when a folder cannot be found), the cursor
// table, and the start-up step's control types, engine and skin choice.

#include "tests/Panel/PanelFixture.h"
#include "win32/UserHarness.h"

namespace
{
using namespace paneltest;

// Adds two probes to the panel fixture that look past the application object, one at the file
// system and one at the stored settings. The tests can then tell what was written from what the
// object answers.
class ApplicationTest : public PanelFixture
{
protected:
    // The attribute query succeeds for directories as well as files, so the same check serves the
    // settings folders and the ini files in them.
    static bool Exists(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

    // Reads the stored value rather than asking GetRendererType, which keeps answering what it
    // read first. Both the default and the initial value are -1, so a missing entry cannot be
    // mistaken for a stored 0 or 1.
    int StoredRendererType()
    {
        std::int32_t kind = -1;
        m_App->GetSettingsManager()->GetInt(m_App->GetSettingsFile(0), Text(u"RendererType"), -1, kind);
        return kind;
    }
};

TEST_F(ApplicationTest, TheGdiOptionIsStoredAfterADashOrSlashInAnyCase)
{
    // The option may stand behind other arguments or a quoted program path, but it must match as a
    // whole: a trailing x, a missing dash or a space in place of the underscore leaves the setting
    // alone.
    struct Row
    {
        const char16_t* commandLine;
        bool stored;
    } rows[] = {
        {u"-renderer_gdi", true},
        {u"/RENDERER_GDI", true},
        {u"-debug_console /Renderer_Gdi -x", true},
        {u"\"C:\\a b\\Pexlo Q6M.exe\" -renderer_gdi", true},
        {u"-renderer_gdix", false},
        {u"renderer_gdi", false},
        {u"-renderer gdi", false},
        {u"", false},
    };
    MakeApplication();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(Text(row.commandLine)));
        // Back to 0 before each row, or the 1 stored by an earlier row would pass for this row's
        // result.
        m_App->GetSettingsManager()->SetInt(m_App->GetSettingsFile(0), Text(u"RendererType"), 0);
        EXPECT_EQ(m_App->ProcessCommandLine(Text(row.commandLine)), 0);
        EXPECT_EQ(StoredRendererType(), row.stored ? 1 : 0);
    }
}

TEST_F(ApplicationTest, TheRendererKindIsReadOnceAndAWriteCountsFromTheNextRun)
{
    MakeApplication();
    EXPECT_EQ(m_App->GetRendererType(), 1);
    EXPECT_TRUE(m_App->SetRendererType(0));
    // The store already holds 0 here, but this object still answers the 1 it read before the
    // write.
    EXPECT_EQ(m_App->GetRendererType(), 1);
    m_App->Shutdown();
    m_App->RemoveRootWindow(m_Root);
    m_App = nullptr;

    // A second application object stands for the next run: it has read nothing yet, so its first
    // read finds the stored 0.
    MakeApplication();
    EXPECT_EQ(m_App->GetRendererType(), 0);
}

TEST_F(ApplicationTest, SettingsLiveUnderTheCompanyAndTheDeviceInterfaceGuid)
{
    MakeApplication();
    // Folder and file numbers differ: folder 2 holds settings file 0 (AppSettings.ini), and folder
    // 3 holds settings file 1 (UserSettings.ini).
    EXPECT_EQ(Narrow(m_App->GetFolder(2)), "C:\\ProgramData\\Orvane\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}");
    EXPECT_EQ(Narrow(m_App->GetFolder(3)),
              "C:\\Users\\User\\AppData\\Local\\Orvane\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}");
    EXPECT_TRUE(Exists(u"C:\\Users\\User\\AppData\\Local\\Orvane\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}"));
    EXPECT_EQ(m_App->GetSettingsFile(2), nullptr);
    // Repeated calls answer the same object, so a value set through one call is seen through the
    // next.
    EXPECT_EQ(m_App->GetSettingsFile(1), m_App->GetSettingsFile(1));
    m_App->SetRendererType(1);
    m_App->GetSettingsManager()->SetInt(m_App->GetSettingsFile(1), Text(u"CurrentSkinIndex"), 1);
    m_App->Shutdown();
    m_App->RemoveRootWindow(m_Root);
    m_App = nullptr;
    EXPECT_TRUE(Exists(u"C:\\ProgramData\\Orvane\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}\\AppSettings.ini"));
    EXPECT_TRUE(Exists(u"C:\\Users\\User\\AppData\\Local\\Orvane\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}"
                       u"\\UserSettings.ini"));
}

TEST_F(ApplicationTest, AFolderThatCannotBeFoundKeepsItsSettingsInMemory)
{
    // A file where the per-user data folder would be: the lookup cannot create it.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Users", nullptr));
    // CreateDirectoryW makes one level at a time, so the parent has to exist first.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Users\\User", nullptr));
    // CREATE_NEW fails if the name is already taken, so a valid handle also proves that no AppData
    // folder existed before. The file stays after the handle is closed and keeps the name
    // occupied.
    HANDLE blocker =
        CreateFileW(u"C:\\Users\\User\\AppData", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
    CloseHandle(blocker);

    MakeApplication();
    EXPECT_TRUE(m_App->GetFolder(3).IsEmpty());
    ASSERT_NE(m_App->GetSettingsFile(1), nullptr);
    EXPECT_TRUE(m_App->IsSettingsFileInMemory(1));
    // The fallback is decided for each file: the shared folder can still be found, so file 0 is
    // not kept in memory.
    EXPECT_FALSE(m_App->IsSettingsFileInMemory(0));
    ASSERT_EQ(0,
              m_App->GetSettingsManager()->SetInt(m_App->GetSettingsFile(1), Text(u"CurrentSkinIndex"), 1));
    std::int32_t index = 0;
    // The default passed is 0, so reading 1 shows that the in-memory file really holds the value.
    m_App->GetSettingsManager()->GetInt(m_App->GetSettingsFile(1), Text(u"CurrentSkinIndex"), 0, index);
    EXPECT_EQ(index, 1);
    m_App->Shutdown();
    m_App->RemoveRootWindow(m_Root);
    m_App = nullptr;
    // Joining the empty folder name with the file name could give a path in the root of the drive;
    // neither spelling may appear, even after shutdown.
    EXPECT_FALSE(Exists(u"C:\\UserSettings.ini"));
    EXPECT_FALSE(Exists(u"\\UserSettings.ini"));
}

TEST_F(ApplicationTest, CursorsOfTheProgramNoneForSixNamesTheSystemsForTheRest)
{
    using Cursor = OV::LApplicationBase::Cursor;
    MakeApplication();
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR dropMove = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(102));
    const HCURSOR dropCopy = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(103));
    // A null handle here would look like the six names that answer no cursor, and equal handles
    // would hide a swap of the two drop cursors.
    ASSERT_NE(dropMove, nullptr);
    ASSERT_NE(dropCopy, nullptr);
    ASSERT_NE(dropMove, dropCopy);
    struct Row
    {
        Cursor cursor;
        HCURSOR shared;
    };
    const Row rows[] = {
        {Cursor::DropMove, dropMove},
        {Cursor::DropCopy, dropCopy},
        {Cursor::SplitV, nullptr},
        {Cursor::SplitH, nullptr},
        {Cursor::Rotate, nullptr},
        {Cursor::Mag, nullptr},
        {Cursor::MagPlus, nullptr},
        {Cursor::MagMinus, nullptr},
        {Cursor::Wait, LoadCursorW(nullptr, IDC_WAIT)},
        {Cursor::Arrow, arrow},
    };
    for (const Row& row : rows)
    {
        const Text& shared = OV::LApplicationBase::GetCursorName(row.cursor);
        SCOPED_TRACE(Narrow(shared));
        EXPECT_EQ(m_App->LoadCursorByName(shared), row.shared);
        // An equal text of the caller's own is not the shared name: the base answers it.
        const Text own(shared.GetString());
        // Same characters in a different buffer, so what follows depends on the identity of the
        // text and not on its content.
        ASSERT_NE(own.GetString(), shared.GetString());
        // The qualified call bypasses the override and gives the base's own answer for the name as
        // the expected value.
        EXPECT_EQ(m_App->LoadCursorByName(own), m_App->OV::LApplicationBase::LoadCursorByName(shared));
    }
    EXPECT_EQ(m_App->LoadCursorByName(Text(u"UI_CURSOR_WAIT")), LoadCursorW(nullptr, IDC_WAIT));
}

TEST_F(ApplicationTest, StartUpRegistersTheViewsMakesTheEngineAndPicksTheSkinByResolution)
{
    // The limit lies between 159 and 160: 159 still picks skin 0, and 160 is the first to pick
    // skin 1.
    struct Row
    {
        int dpi;
        int skin;
    } rows[] = {{96, 0}, {159, 0}, {160, 1}, {192, 1}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.dpi);
        // Set before start-up runs, because the skin is chosen during that step.
        sim::DisplaySettings::Current().dpi = row.dpi;
        OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"Pexlo Q6M"));
        ASSERT_EQ(0, factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409));
        m_App = OV::LApplication::Create(factory, factory->GetStringTable(Text(u"Framework")),
                                         OV::StringT<char, WCHAR>());
        EXPECT_EQ(m_App->RunApplicationStartup(), 0);
        EXPECT_EQ(m_App->GetCurrentSkinIndex(), row.skin);
        EXPECT_TRUE(m_App->GetEngine());
        OV::ControlCreateFunction creator = nullptr;
        for (const char16_t* type : {u"ControlPanel.MainControl", u"ControlPanel.View.Device"})
        {
            EXPECT_EQ(factory->GetControlCreateFunction(Text(type), creator), 0);
        }
        EXPECT_EQ(Narrow(m_App->GetWindowClassName()), "{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}_ControlPanel");
        EXPECT_EQ(Narrow(m_App->GetMainControlName()), "mainControl");
        EXPECT_EQ(Narrow(m_App->GetSettingsVersion()), "1_0_0");
        EXPECT_TRUE(m_App->CanExit());
        // Each row needs a fresh fixture. The SetUp after the last row is paired with the TearDown
        // that the test framework runs itself.
        TearDown();
        SetUp();
    }
}

TEST_F(ApplicationTest, OnlyTwoSkinsAreChosenByResolutionAndAFailedFrameworkStartUpMakesNothing)
{
    struct Row
    {
        const char* skins;
        OV::OVRESULT result;
        bool made;
    } rows[] = {
        {R"(<Skin Name="A"/><Skin Name="B"/><Skin Name="C"/>)", 0, true},
        {"", E_FAIL, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.skins);
        // At this resolution two skins would give skin 1, so the 0 expected below shows that the
        // choice by resolution was not applied to three.
        sim::DisplaySettings::Current().dpi = 192;
        const std::string xml =
            std::string(R"(<R><Application Name="App"><Skins>)") + row.skins + "</Skins></Application></R>";
        OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"Pexlo Q6M"));
        ASSERT_EQ(0, factory->ParseXml(xml.c_str(), xml.size()));
        m_App = OV::LApplication::Create(factory, factory->GetStringTable(Text(u"Framework")),
                                         OV::StringT<char, WCHAR>());
        EXPECT_EQ(m_App->RunApplicationStartup(), row.result);
        // With three skins the framework's own choice (none stored: skin 0) stays.
        EXPECT_EQ(m_App->GetCurrentSkinIndex(), 0);
        EXPECT_EQ(static_cast<bool>(m_App->GetEngine()), row.made);
        // Looking up an unregistered type throws instead of returning an error code, so the
        // exception is what shows that start-up failed before registering the controls.
        bool registered = true;
        try
        {
            OV::ControlCreateFunction creator = nullptr;
            factory->GetControlCreateFunction(Text(u"ControlPanel.MainControl"), creator);
        }
        catch (const std::runtime_error&)
        {
            registered = false;
        }
        EXPECT_EQ(registered, row.made);
        TearDown();
        SetUp();
    }
}
} // namespace
