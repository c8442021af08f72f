/*
 * Calls the application object's services one at a time on the simulated desktop, without creating
 * a main window. A test first puts the simulated state in place (languages, icon font, keys,
 * message box answers), then asks App() or Version and compares what comes back. The display
 * settings sit in one shared object, so they have to be set before the call that reads them. Error
 * texts are compared in full, with the class, unit and line number they carry, so a change to
 * those parts shows up here too.
 */
#include "ovframework/Application/ApplicationBase.h"
#include "ovframework/Application/PropertiesByPrefix.h"
#include "ovframework/Application/Version.h"
#include "ovframework/ObjectBase/ExceptionIdText.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "tests/support/ui/AppFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;

// Converted so that a failed comparison prints readable text instead of 16-bit units.
std::string Utf8(const Text& text)
{
    return text.ToUTF8().GetString();
}

using ApplicationServices = uitest::AppFixture;

TEST_F(ApplicationServices, VersionTextsComeFromTheProgramsRecord)
{
    EXPECT_EQ(Utf8(App().GetCompanyName()), "Test/Works: UI");
    EXPECT_EQ(Utf8(App().GetProductName()), "Q6M UI Tests");
    EXPECT_EQ(Utf8(App().GetApplicationName()), "Q6M UI Tests");
    EXPECT_EQ(Utf8(App().GetProductVersion()), "1.2.3");
    // A key missing from the record gives an empty string and raises nothing, unlike a missing
    // record.
    EXPECT_TRUE(Version(GetModuleHandleW(nullptr)).GetString(Text(u"NoSuchKey")).IsEmpty());
}

// Languages match by primary language, the low ten bits of the ID: 0x0C07 gives 7 and so picks
// 0x0407, 0x0809 gives 9 and so picks 0x0409. The user's language is tried before the system's.
TEST_F(ApplicationServices, VersionPicksTheUsersThenTheSystemsThenTheEnglishTranslation)
{
    // The program's record lists 0407 (German) before 0409 (English).
    struct Case
    {
        const char* name;
        WORD user;
        WORD system;
        // The translation expected. In the last case the primary languages are 0x0C and 0x10,
        // neither of which the record has, and English wins although German is listed first.
        WORD selected;
    } const kCases[] = {
        {"user's primary language", 0x0C07, 0x0409, 0x0407},
        {"user's English variant", 0x0809, 0x0407, 0x0409},
        {"system's language", 0x040C, 0x0407, 0x0407},
        {"English when neither matches", 0x040C, 0x0410, 0x0409},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        sim::DisplaySettings::Current().userLangId = c.user;
        sim::DisplaySettings::Current().systemLangId = c.system;
        // Constructed after the settings are changed, so that the choice is made under this case's
        // languages.
        Version version(GetModuleHandleW(nullptr));
        EXPECT_EQ(version.GetLanguage(), c.selected);
        EXPECT_EQ(Utf8(version.GetString(Text(u"CompanyName"))), "Test/Works: UI");
    }
}

TEST_F(ApplicationServices, ModuleWithoutRecordRaisesError902WithTheTablesFormat)
{
    HMODULE module = LoadLibraryW(u"TestModule.dll");
    ASSERT_NE(module, nullptr);
    // Gives the error's text, or a marker that matches none of the expected texts, so a
    // constructor that raises nothing fails the comparison.
    auto raised = [module]() -> std::string {
        try
        {
            Version version(module);
        }
        catch (const std::runtime_error& error)
        {
            return error.what();
        }
        return "nothing raised";
    };
    EXPECT_EQ(raised(),
              "Runtime Error : The application encountered problems during startup and will now close.  "
              "(Error code = 902) : OV::Version::Version : Version : Line 143");

    // An application with a framework table supplies its format until it shuts down.
    RCPtr<LStringTable> table(new LStringTable());
    // The error code fills the %d, which turns this into "Startfehler 902" below.
    table->SetString(Text(u"EXCEPTION_ID"), Text(u"Startfehler %d"));
    MakeApp(nullptr, table);
    EXPECT_EQ(raised(), "Runtime Error : Startfehler 902 : OV::Version::Version : Version : Line 143");
    App().Shutdown();
    // Asked for directly, the text has neither the "Runtime Error" prefix nor the place of the
    // throw.
    EXPECT_EQ(Utf8(GetExceptionIdText(902)),
              "The application encountered problems during startup and will now close.  (Error code = 902)");
    FreeLibrary(module);
}

// The company and product names become directory names, and characters a Windows name cannot hold
// turn into underscores: "Test/Works: UI" gives "Test_Works_ UI".
TEST_F(ApplicationServices, FoldersByIdWithCompanyAndProductMadeValid)
{
    EXPECT_EQ(Utf8(App().GetFolder(1)), "::");
    const Text common = App().GetFolder(2);
    const Text local = App().GetFolder(3);
    EXPECT_EQ(Utf8(common), "C:\\ProgramData\\Test_Works_ UI\\Q6M UI Tests");
    EXPECT_EQ(Utf8(local), "C:\\Users\\User\\AppData\\Local\\Test_Works_ UI\\Q6M UI Tests");
    // Both product folders must exist once they have been asked for.
    EXPECT_TRUE(DirectoryExists(common));
    EXPECT_TRUE(DirectoryExists(local));
    EXPECT_EQ(Utf8(App().GetFolder(4)), "C:\\Users\\User\\Documents");

    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const Text program = App().GetFolder(0);
    EXPECT_FALSE(program.IsEmpty());
    // The program's folder is the start of the module's path and stops before the backslash, so a
    // caller has to add the separator itself.
    EXPECT_EQ(Utf8(Text(path).Left(program.GetLength())), Utf8(program));
    EXPECT_EQ(path[program.GetLength()], u'\\');

    // Valid IDs run from 0 to 4; these two lie just outside each end.
    for (int id : {-1, 5})
    {
        try
        {
            App().GetFolder(id);
            ADD_FAILURE() << "id " << id << " accepted";
        }
        catch (const std::out_of_range& error)
        {
            EXPECT_STREQ(error.what(), "Out of Range : Unknown Path ID. : OV::MFCFrameworkApp<class "
                                       "LApplication>::GetFolder : ApplicationBaseWin : Line 582");
        }
    }
}

// Names must match exactly, case included: the lower-case hand name, a name without an entry and
// the empty name all end up as the arrow.
TEST_F(ApplicationServices, CursorsByNameWithTheArrowForAnyOther)
{
    struct Case
    {
        const WCHAR* name;
        LPCWSTR cursor;
    } const kCases[] = {
        {u"UI_CURSOR_ARROW", IDC_ARROW},
        {u"UI_CURSOR_IBEAM", IDC_IBEAM},
        {u"UI_CURSOR_WAIT", IDC_WAIT},
        {u"UI_CURSOR_CROSS", IDC_CROSS},
        {u"UI_CURSOR_UP_ARROW", IDC_UPARROW},
        {u"UI_CURSOR_SIZE_ALL", IDC_SIZEALL},
        {u"UI_CURSOR_SIZE_NWSE", IDC_SIZENWSE},
        {u"UI_CURSOR_SIZE_NESW", IDC_SIZENESW},
        {u"UI_CURSOR_SIZE_WE", IDC_SIZEWE},
        {u"UI_CURSOR_SIZE_NS", IDC_SIZENS},
        {u"UI_CURSOR_NO_DROP", IDC_NO},
        {u"UI_CURSOR_HAND", IDC_HAND},
        {u"UI_CURSOR_APP_STARTING", IDC_APPSTARTING},
        {u"UI_CURSOR_HELP", IDC_HELP},
        {u"UI_CURSOR_DROP_MOVE", IDC_ARROW},
        {u"ui_cursor_hand", IDC_ARROW},
        {u"", IDC_ARROW},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(Utf8(Text(c.name)));
        // A system cursor has one shared handle, so comparing handles is enough to tell which
        // cursor was loaded.
        EXPECT_EQ(App().LoadCursorByName(Text(c.name)), LoadCursorW(nullptr, c.cursor));
    }
    // Guards the loop above: if the simulated cursors shared a single handle, its comparisons
    // would pass for a wrong cursor as well.
    EXPECT_NE(LoadCursorW(nullptr, IDC_HAND), LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(GetApplicationCursor(Text(u"UI_CURSOR_WAIT")), LoadCursorW(nullptr, IDC_WAIT));
}

TEST_F(ApplicationServices, DesktopFontLocaleAndKeys)
{
    sim::DisplaySettings& display = sim::DisplaySettings::Current();
    display.workArea = {10, 20, 1610, 920};
    // The work area is given as edges but returned as position and size: 1610 - 10 = 1600 wide and
    // 920 - 20 = 900 high.
    EXPECT_EQ(App().GetWorkArea(), (RectT<LONG>{10, 20, 1600, 900}));

    // Pixel height becomes points at 96 dpi with the sign dropped: 12 * 72 / 96 = 9 and 11 * 72 /
    // 96 = 8.25. The style adds 1 for bold, 2 for italic, 4 for underline and 8 for strike-out.
    // Bold begins at weight 700, which is why 699 is tried.
    struct FontCase
    {
        LONG height;
        LONG weight;
        BYTE italic;
        BYTE underline;
        BYTE strikeOut;
        float size;
        std::int32_t style;
    } const kFonts[] = {
        {-12, 400, 0, 0, 0, 9.0f, 0},
        {16, 700, 1, 0, 1, 12.0f, 1 | 2 | 8},
        {-11, 699, 0, 1, 0, 8.25f, 4},
    };
    for (const FontCase& c : kFonts)
    {
        display.iconTitleFont.lfHeight = c.height;
        display.iconTitleFont.lfWeight = c.weight;
        display.iconTitleFont.lfItalic = c.italic;
        display.iconTitleFont.lfUnderline = c.underline;
        display.iconTitleFont.lfStrikeOut = c.strikeOut;
        Text name;
        float size = 0.0f;
        // No case expects -1, so a style the call leaves unwritten is noticed.
        std::int32_t style = -1;
        ASSERT_EQ(App().GetSystemUIFont(name, size, style), 0);
        EXPECT_EQ(Utf8(name), "DejaVu Sans");
        EXPECT_FLOAT_EQ(size, c.size);
        EXPECT_EQ(style, c.style);
    }

    display.userLcid = 0x0407;
    EXPECT_EQ(App().GetLocaleId(), 0x0407u);
    // A locale set here takes precedence over the user's. It is set on the class, not on this App,
    // so the test ends by setting -1 instead of leaving 0x0411 behind.
    LApplicationBase::SetLocaleId(0x0411);
    EXPECT_EQ(App().GetLocaleId(), 0x0411u);
    LApplicationBase::SetLocaleId(static_cast<DWORD>(-1));

    // Both start as true, so the false expected below has to come from the call.
    bool down = true;
    bool toggled = true;
    App().GetKeyState(VK_SHIFT, down, toggled);
    EXPECT_FALSE(down);
    sim::Input::KeyDown(VK_SHIFT);
    // The key press has to be pumped through before the key state shows it.
    sim::PumpUntilIdle();
    App().GetKeyState(VK_SHIFT, down, toggled);
    EXPECT_TRUE(down);
    // Shift is still held here: a modifier key does not count as a mouse button.
    EXPECT_EQ(App().GetMouseButtonState(), 0u);
    sim::Input::KeyUp(VK_SHIFT);
}

TEST_F(ApplicationServices, ElapsedSecondsAccumulateTheMillisecondClock)
{
    const double first = App().GetElapsedSeconds();
    const DWORD firstMs = App().GetSystemMilliseconds();
    RunForMs(250);
    EXPECT_NEAR(App().GetElapsedSeconds() - first, 0.25, 1e-9);
    EXPECT_EQ(App().GetSystemMilliseconds() - firstMs, 250u);
    RunForMs(1000);
    // Still measured from the first reading, 250 + 1000 ms: the calls in between do not restart
    // the count.
    EXPECT_NEAR(App().GetElapsedSeconds() - first, 1.25, 1e-9);
}

TEST_F(ApplicationServices, MessageBoxWithoutMainWindowHasNoOwner)
{
    // The answer is queued beforehand, as nobody is there to press a button.
    sim::MessageBoxes::Script({IDOK});
    EXPECT_EQ(App().ShowMessageBox(Text(u"Text"), Text(u"Caption"), MB_ICONERROR), IDOK);
    ASSERT_EQ(sim::MessageBoxes::Log().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes::Log()[0].owner, nullptr);
    EXPECT_EQ(sim::MessageBoxes::Log()[0].text, u"Text");
    EXPECT_EQ(sim::MessageBoxes::Log()[0].type, static_cast<UINT>(MB_ICONERROR));
}

// The match respects case, so "context_menu.2" stays out, and the key equal to the prefix itself
// counts as a match.
TEST(PropertiesByPrefix, SelectsByLeadingCharactersSortedByName)
{
    const std::map<Text, Text> attributes = {
        {Text(u"CONTEXT_MENU.1"), Text(u"b")}, {Text(u"CONTEXT_MENU"), Text(u"root")},
        {Text(u"CONTEXT_MENU.0"), Text(u"a")}, {Text(u"context_menu.2"), Text(u"lower")},
        {Text(u"LABEL"), Text(u"x")},
    };
    Array<PropertyPair> properties;
    // An entry left from earlier use must be gone afterwards; the count of 3 below would be 4 if
    // results were appended.
    properties.PushBack({Text(u"stale"), Text(u"")});
    EXPECT_EQ(GetPropertiesByPrefix(attributes, Text(u"CONTEXT_MENU"), properties), 0);
    ASSERT_EQ(properties.GetCount(), 3);
    EXPECT_EQ(Utf8(properties.ElementAt(0).key), "CONTEXT_MENU");
    EXPECT_EQ(Utf8(properties.ElementAt(1).key), "CONTEXT_MENU.0");
    EXPECT_EQ(Utf8(properties.ElementAt(2).value), "b");

    // A prefix longer than the keys matches nothing, and the three earlier results are cleared all
    // the same.
    GetPropertiesByPrefix(attributes, Text(u"CONTEXT_MENU.LONGER_THAN_ANY"), properties);
    EXPECT_EQ(properties.GetCount(), 0);
}
} // namespace
