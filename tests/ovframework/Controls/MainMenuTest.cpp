/*
 * Builds skins as XML text, loads them into a window and checks how a menu bar turns its create
 * parameters into combo menus. The helpers assemble a bar, its parameters and a template menu; the
 * fixture loads the result and finds the bar by name. Created menus are read back as
 * "name:text:items" strings, so one comparison covers order, labels and rows. Other tests open
 * menus by clicks at fixed positions and log the commands that reach a root window, also after the
 * bar has moved to a second window.
 */
#include "ovframework/Controls/MainMenu.h"

#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/MenuItemUpdater.h"
#include "ovframework/Controls/ComboMenu.h"
#include "ovframework/Controls/MenuActivationParam.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/Controls/PopupMenu.h"
#include "ovframework/Controls/TextBox.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace
{
using controlstest::WindowSkinWith;
using OV::LComboMenu;
using OV::LMainMenu;
using OV::LPopupMenu;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;
using Attributes = std::vector<std::pair<std::string, std::string>>;

std::string Utf8(const Text& text)
{
    return text.ToUTF8().GetString();
}

// A combo menu 60 x 20 with a 100-pixel menu below it; rows as the pop-up needs them.
std::string ComboMenu(const std::string& name, int x)
{
    // The hot-key label starts 44 pixels before the right edge, so in a row 100 wide it covers 56
    // to 96, while the check box covers 2 to 18; the stretch between them belongs to the row
    // itself.
    return R"(<SubControl Class="Framework.ComboMenu" Name=")" + name + R"(" XPositionAbs=")" +
           std::to_string(x) +
           R"(" YPositionAbs="5" XSizeAbs="60" YSizeAbs="20"><Skin Name="comboSkin" LookList="buttonLooks"/>
           <SubControl Class="Framework.PopupMenu" Name="popupMenu" YPositionRel="1" XSizeAbs="100" YSizeAbs="60"
           Z_Order="10"><Skin Name="menuSkin" LookList="oneLook"/>
           <SubControl Class="Framework.MenuItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
           YSizeAbs="20"><Skin Name="rowSkin" LookList="buttonLooks"/>
           <SubControl Class="Framework.Button" Name="checkBox" XPositionAbs="2" XSizeAbs="16" YSizeAbs="16">
           <Skin Name="checkSkin" LookList="buttonLooks"/></SubControl>
           <SubControl Class="Framework.Label" Name="hotKeyLabel" XPositionRel="1" XPositionAbs="-44" XSizeAbs="40"
           YSizeAbs="20"><Skin Name="keySkin" LookList="oneLook"/></SubControl></SubControl></SubControl></SubControl>)";
}

// A menu bar across the top at y, with its attributes and children.
std::string Bar(const std::string& name, int y, const Attributes& attributes, const std::string& children)
{
    // Ids and values go into the XML unescaped, so they must be free of markup characters such as
    // an ampersand.
    std::string params;
    for (const auto& [id, value] : attributes)
    {
        params += "<CreateParam ID=\"" + id + "\">" + value + "</CreateParam>";
    }
    return R"(<SubControl Class="Framework.MainMenu" Name=")" + name + R"(" YPositionAbs=")" +
           std::to_string(y) +
           R"(" XSizeAbs="400" YSizeAbs="30"><Skin Name="barSkin" LookList="oneLook"/><CreateParamList>)" +
           params + "</CreateParamList>" + children + "</SubControl>";
}

// The B group is listed before the A group, yet the first label gets A's items: groups are matched
// to labels by their letter, not by their order here. With the labels File and Edit this gives
// File with Open and Quit, and Edit with Copy.
const Attributes kTwoGroups = {{"CONTEXT_MENU_B.0.NID_EDIT_COPY_REQ", "Copy"},
                               {"CONTEXT_MENU_A.0.NID_OPEN", "Open"},
                               {"CONTEXT_MENU_A.1.NID_QUIT", "Quit"}};

Attributes With(Attributes attributes, const Attributes& more)
{
    attributes.insert(attributes.end(), more.begin(), more.end());
    return attributes;
}

// The labels of a menu's items, joined by ",".
std::string Items(const OV::ConstRCPtr<OV::LMenuDescriptor>& menu)
{
    std::string items;
    for (int i = 0; menu && i < menu->GetItemCount(); ++i)
    {
        items += (i > 0 ? "," : "") + Utf8(menu->GetItem(i)->GetLabel());
    }
    return items;
}

// Records the commands that reach a distributor as "id index".
class CommandLog : public OV::LNotificationClient
{
public:
    void Listen(OV::LNotificationDistributor* distributor, const WCHAR* id)
    {
        Register(RCPtr<OV::LNotificationDistributor>(distributor), id);
    }
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        // A parameter of another type, or none at all, is logged as -2, which keeps it apart from
        // -1, an index that a LMenuActivationParam can itself carry.
        const auto* param = dynamic_cast<const OV::LMenuActivationParam*>(notification->GetParameter().Get());
        commands.push_back(Utf8(Text(notification->GetID())) + " " +
                           std::to_string(param != nullptr ? param->GetIndex() : -2));
    }
    std::vector<std::string> commands;
};

class MainMenuTest : public controlstest::WindowInputFixture
{
protected:
    RCPtr<LMainMenu> BarNamed(const char16_t* name) { return Find<LMainMenu>(name); }

    // The bar "bar" with the menus "File" and "Edit" across the top, the text box "text" below.
    void LoadBarAboveATextBox()
    {
        // Menus are 60 wide and lie at y 5 to 25, so File covers x 0 to 60 and Edit 60 to 120: a
        // click at (30, 15) opens File and one at (90, 15) opens Edit. The text box spans 10 to
        // 110 by 200 to 220, which (50, 210) hits.
        Load(WindowSkinWith(
            Bar("bar", 0, With(kTwoGroups, {{"MENU_LABEL.0", "File"}, {"MENU_LABEL.1", "Edit"}}),
                ComboMenu("templateMenu", 0)) +
            R"(<SubControl Class="Framework.TextBox" Name="text" XPositionAbs="10" YPositionAbs="200"
                        XSizeAbs="100" YSizeAbs="20"><Skin Name="textSkin" LookList="buttonLooks"/></SubControl>)"));
    }

    // Per created menu: "name:text:items".
    static std::vector<std::string> Menus(const LMainMenu& bar)
    {
        std::vector<std::string> menus;
        // GetComboMenu numbers the skin's own menus first, so starting at GetSkinMenuCount leaves
        // them out: with one skin menu and two created ones, k runs over 1 and 2.
        for (int k = bar.GetSkinMenuCount(); k < bar.CountComboMenus(); ++k)
        {
            const RCPtr<LComboMenu> combo = bar.GetComboMenu(k);
            const RCPtr<LPopupMenu> popup = combo->GetPopupMenu();
            menus.push_back(Utf8(combo->GetName()) + ":" + Utf8(combo->GetText()) + ":" +
                            Items(popup ? popup->GetMenuDescriptor() : nullptr));
        }
        return menus;
    }
};

TEST_F(MainMenuTest, TheMenusComeFromTheContextMenuGroupsWhenLabelsAndGroupsAgree)
{
    // An empty menus list means that the bar must create nothing, as with three labels for two
    // groups or groups without labels. In singleMenu the group without a letter wins: its Open
    // fills the one menu and the lettered group's Quit appears nowhere. A label number of
    // 2000000000 must also end without menus.
    const struct
    {
        const char* name;
        Attributes attributes;
        std::vector<std::string> menus;
    } cases[] = {
        {"twoGroups",
         With(kTwoGroups, {{"MENU_LABEL.1", "Edit"}, {"MENU_LABEL.0", "File"}}),
         {"File:File:Open,Quit", "Edit:Edit:Copy"}},
        {"thirdLabel",
         With(kTwoGroups, {{"MENU_LABEL.0", "File"}, {"MENU_LABEL.1", "Edit"}, {"MENU_LABEL.2", "View"}}),
         {}},
        {"noLabels", kTwoGroups, {}},
        {"singleMenu",
         {{"CONTEXT_MENU.0.NID_OPEN", "Open"},
          {"CONTEXT_MENU_A.0.NID_QUIT", "Quit"},
          {"MENU_LABEL.0", "File"}},
         {"File:File:Open"}},
        // The second "File" is taken: it is left out and the following menu takes its place.
        {"takenLabel",
         {{"CONTEXT_MENU_A.0.NID_OPEN", "Open"},
          {"CONTEXT_MENU_B.0.NID_SAVE", "Save"},
          {"CONTEXT_MENU_C.0.NID_QUIT", "Quit"},
          {"MENU_LABEL.0", "File"},
          {"MENU_LABEL.1", "File"},
          {"MENU_LABEL.2", "Exit"}},
         {"File:File:Open", "Exit:Exit:Quit"}},
        // A label number that names no place in the list counts only as an attribute: here the
        // second label stays empty.
        {"negativeLabel",
         With(kTwoGroups, {{"MENU_LABEL.-1", "Odd"}, {"MENU_LABEL.0", "File"}}),
         {"File:File:Open,Quit", "::Copy"}},
        {"hugeLabel", With(kTwoGroups, {{"MENU_LABEL.2000000000", "Far"}, {"MENU_LABEL.0", "File"}}), {}},
    };
    std::string bars;
    for (const auto& c : cases)
    {
        bars += Bar(c.name, 0, c.attributes, ComboMenu("templateMenu", 0));
    }
    Load(WindowSkinWith(bars));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::u16string name(c.name, c.name + std::strlen(c.name));
        const RCPtr<LMainMenu> bar = BarNamed(name.c_str());
        ASSERT_TRUE(bar);
        EXPECT_EQ(Menus(*bar), c.menus);
        // The template itself is never shown.
        EXPECT_FALSE(bar->FindChild(Text(u"templateMenu")));
    }
}

TEST_F(MainMenuTest, InsertingShiftsTheCreatedMenusButNotTheSkinMenus)
{
    Load(WindowSkinWith(Bar("bar", 0, With(kTwoGroups, {{"MENU_LABEL.0", "File"}, {"MENU_LABEL.1", "Edit"}}),
                            ComboMenu("help", 300) + ComboMenu("templateMenu", 0))));
    const RCPtr<LMainMenu> bar = BarNamed(u"bar");
    ASSERT_TRUE(bar);
    // The help menu comes from the skin, not from the template, so it takes combo index 0 and
    // shifts the created menus by one: created menu 0 is combo menu 1.
    ASSERT_EQ(bar->GetSkinMenuCount(), 1);
    const RCPtr<LComboMenu> help = bar->GetComboMenu(0);
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->GetName() == u"help");

    const OV::ConstRCPtr<OV::LMenuDescriptor> view = [] {
        RCPtr<OV::LMenuDescriptor> menu = OV::CreateMenuDescriptor();
        menu->InsertItem(0, Text(u"Zoom"), Text(u"NID_ZOOM"), true, false);
        return OV::ConstRCPtr<OV::LMenuDescriptor>(menu.Get());
    }();
    // The first argument names the menu to insert before, and the result is the position among the
    // created menus only: View goes before File and gets 0.
    EXPECT_EQ(bar->InsertMenu(Text(u"File"), Text(u"View"), Text(u"View"), view), 0);
    EXPECT_EQ(Menus(*bar),
              (std::vector<std::string>{"View:View:Zoom", "File:File:Open,Quit", "Edit:Edit:Copy"}));
    EXPECT_EQ(bar->GetComboMenu(0), help);
    // With three created menus, 3 is the position after the last one. The next call puts Go at 2,
    // which moves Edit to 3 and Tools to 4.
    EXPECT_EQ(bar->AddMenu(3, Text(u"Tools"), Text(u"Tools"), view), 3);
    EXPECT_EQ(bar->AddMenu(2, Text(u"Go"), Text(u"Go"), view), 2);
    EXPECT_EQ(Menus(*bar), (std::vector<std::string>{"View:View:Zoom", "File:File:Open,Quit", "Go:Go:Zoom",
                                                     "Edit:Edit:Copy", "Tools:Tools:Zoom"}));
    // The first created menu keeps the template's place, each further one follows its neighbour,
    // also when placed anew.
    for (int k = 1; k < bar->CountComboMenus(); ++k)
    {
        const RCPtr<LComboMenu> combo = bar->GetComboMenu(k);
        combo->UpdatePlacement();
        // Widths of 60 add up along the chain: View at 0, File at 60, Go at 120, Edit at 180,
        // Tools at 240. The help menu at 300 takes no part in it.
        EXPECT_EQ(combo->GetX(), 60.0 * (k - 1)) << k;
    }
    // Every menu, the skin's too, asks the bar for its items' states.
    for (int k = 0; k < bar->CountComboMenus(); ++k)
    {
        const RCPtr<OV::LMenuItemUpdater>& updater = bar->GetComboMenu(k)->GetPopupMenu()->GetItemUpdater();
        ASSERT_TRUE(updater) << k;
        EXPECT_EQ(updater->GetControl().Get(), bar.Get()) << k;
    }

    // GetMenuName and IndexOfMenu count created menus from 0 and leave out the skin's, so help
    // gives -1 and the valid positions are 0 to 4; a position outside them gives an empty name
    // instead of an error.
    EXPECT_EQ(bar->GetMenuName(1), Text(u"File"));
    EXPECT_TRUE(bar->GetMenuName(5).IsEmpty());
    EXPECT_TRUE(bar->GetMenuName(-1).IsEmpty());
    EXPECT_EQ(bar->IndexOfMenu(Text(u"Edit")), 3);
    EXPECT_EQ(bar->IndexOfMenu(Text(u"help")), -1);
    // Position 6 lies beyond the five created menus, and no menu is called "nothing". Refused
    // calls must leave the bar as it was, so the count stays at 6: help and the five created ones.
    EXPECT_EQ(bar->AddMenu(6, Text(u"Far"), Text(u"Far"), view), E_INVALIDARG);
    EXPECT_EQ(bar->InsertMenu(Text(u"nothing"), Text(u"Far"), Text(u"Far"), view), E_INVALIDARG);
    EXPECT_EQ(bar->InsertMenu(Text(), Text(u"help"), Text(u"Help"), view), E_INVALIDARG);
    EXPECT_EQ(bar->CountComboMenus(), 6);
    EXPECT_FALSE(bar->GetComboMenu(6));
}

TEST_F(MainMenuTest, CommandsGoToTheRootWindowAndTheBarNamesThePreviousFocusAsEditTarget)
{
    LoadBarAboveATextBox();
    const RCPtr<LMainMenu> bar = BarNamed(u"bar");
    const RCPtr<OV::LTextBox> text = Find<OV::LTextBox>(u"text");
    ASSERT_TRUE(bar && text);
    EXPECT_TRUE(bar->IsNotFocusable());
    const OV::LMenuItemState given{false, true, u"Open"};
    OV::LMenuItemState state = given;
    EXPECT_EQ(bar->QueryCommandState(nullptr, 0, u"NID_OPEN", state), 1);
    EXPECT_EQ(state, given);
    const RCPtr<CommandLog> log(new CommandLog());
    log->Listen(Root().GetMutable(), u"NID_OPEN");
    log->Listen(Root().GetMutable(), u"NID_EDIT_COPY_REQ");

    Click(50, 210);
    ASSERT_TRUE(text->HasFocus());
    EXPECT_FALSE(bar->GetEditTarget());
    // The menus open from the bar's row; the bar notes the text box as it takes the focus.
    Click(90, 15);
    const RCPtr<LComboMenu> edit = bar->GetComboMenu(1);
    ASSERT_TRUE(edit->IsDroppedDown());
    EXPECT_TRUE(bar->ContainsFocus());
    EXPECT_EQ(bar->GetSavedFocusControl().Get(), text.Get());
    EXPECT_EQ(bar->GetEditTarget(), text);
    // Rows are 20 high, so 10 below the pop-up's corner aims at the middle of the first one, and
    // 30 to the right is past the check box. Copy is row 0, hence the logged index 0.
    const OV::PointT<double> corner = edit->GetPopupMenu()->GetRootRect();
    Click(static_cast<LONG>(corner.x) + 30, static_cast<LONG>(corner.y) + 10);
    EXPECT_FALSE(edit->IsDroppedDown());
    EXPECT_EQ(log->commands, (std::vector<std::string>{"NID_EDIT_COPY_REQ 0"}));
    // Activating the item gave the focus back to the text box.
    EXPECT_TRUE(text->HasFocus());
    EXPECT_FALSE(bar->ContainsFocus());
    log->UnregisterAll();
}

// A bar moved into another window works for that window only: its commands reach that window,
// and the control it took the focus from in the window it left is no longer its edit target.
TEST_F(MainMenuTest, ABarMovedToAnotherWindowSendsItsCommandsThere)
{
    LoadBarAboveATextBox();
    const RCPtr<LMainMenu> bar = BarNamed(u"bar");
    const RCPtr<OV::LTextBox> text = Find<OV::LTextBox>(u"text");
    ASSERT_TRUE(bar && text);
    // The bar takes the focus from the text box in the first window.
    Click(50, 210);
    Click(30, 15);
    ASSERT_EQ(bar->GetEditTarget(), text);
    Click(50, 210);

    OV::OSWindow* other = App().OpenWindow({600, 100, 1000, 400});
    ASSERT_NE(other, nullptr);
    const OV::ConstRCPtr<OV::LRootWindow> otherRoot = other->GetRootWindow();
    // Made from the same skin as the first window's content, so it brings a bar and a text box of
    // the same names; that text box is a different control from the one held in text.
    const RCPtr<OV::LControl> otherTop =
        m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(Text(u"top")), nullptr);
    ASSERT_TRUE(otherRoot && otherTop);
    otherRoot.GetMutable()->SetMainControl(otherTop);
    otherTop->SetBounds({0.0, 0.0}, {400.0, 300.0});
    otherTop->SelectLook(0, true);
    // The second window's own bar makes way for the one that moves in.
    otherTop->FindChild(Text(u"bar"))->Close();
    ASSERT_EQ(bar->SetParent(OV::ConstRCPtr<OV::LControl>(otherTop.Get())), 0);
    EXPECT_FALSE(bar->GetSavedFocusControl());
    EXPECT_NE(bar->GetEditTarget(), text);

    const RCPtr<CommandLog> left(new CommandLog());
    const RCPtr<CommandLog> entered(new CommandLog());
    left->Listen(Root().GetMutable(), u"NID_OPEN");
    entered->Listen(otherRoot.GetMutable(), u"NID_OPEN");
    // The fixture's clicks follow m_Handle, so it has to name the second window before the click
    // on File; activation and pumping come first so that the window is ready for input.
    m_Handle = other->GetWindowHandle();
    sim::Input::Activate(m_Handle);
    Pump();
    Click(30, 15);
    const RCPtr<LComboMenu> file = bar->GetComboMenu(0);
    ASSERT_TRUE(file->IsDroppedDown());
    const OV::PointT<double> corner = file->GetPopupMenu()->GetRootRect();
    Click(static_cast<LONG>(corner.x) + 30, static_cast<LONG>(corner.y) + 10);
    EXPECT_TRUE(left->commands.empty());
    EXPECT_EQ(entered->commands, (std::vector<std::string>{"NID_OPEN 0"}));
    left->UnregisterAll();
    entered->UnregisterAll();
}

TEST_F(MainMenuTest, ARebuildShowsTheSameMenus)
{
    Load(WindowSkinWith(Bar("bar", 0, With(kTwoGroups, {{"MENU_LABEL.0", "File"}, {"MENU_LABEL.1", "Edit"}}),
                            ComboMenu("templateMenu", 0))));
    const RCPtr<LMainMenu> bar = BarNamed(u"bar");
    ASSERT_TRUE(bar);
    const std::vector<std::string> before = Menus(*bar);
    // Without this, a bar that never had menus would pass, as two empty lists are equal.
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(bar->BuildFromDescriptor(bar->GetDescriptor()), 0);
    EXPECT_EQ(Menus(*bar), before);
    EXPECT_FALSE(bar->FindChild(Text(u"templateMenu")));
    EXPECT_EQ(bar->GetComboMenu(1)->GetX(), 60.0);
}

// Building a bar of n menus, rebuilding it and attaching it to its window look at each child a
// fixed number of times: four times the menus take about four times the steps, where a walk over
// the children per menu takes sixteen.
TEST_F(MainMenuTest, ABarOfManyMenusIsBuiltRebuiltAndAttachedInStepsThatGrowWithIt)
{
    const auto steps = [&](int n) {
        Attributes attributes;
        for (int i = 0; i < n; ++i)
        {
            attributes.push_back({"CONTEXT_MENU_" + std::to_string(i) + ".0.NID_OPEN", "Open"});
            attributes.push_back({"MENU_LABEL." + std::to_string(i), "m" + std::to_string(i)});
        }
        // The counter belongs to the class and keeps running, so a difference is taken, starting
        // before the load so that the first build is counted too.
        const std::uint64_t before = LMainMenu::GetMenuSteps();
        // Menus without pop-ups: the bar's own walks are what is counted.
        Load(WindowSkinWith(Bar("bar", 0, attributes, R"(<SubControl Class="Framework.ComboMenu"
            Name="templateMenu" XSizeAbs="60" YSizeAbs="20"><Skin Name="comboSkin" LookList="buttonLooks"/>
            </SubControl>)")));
        const RCPtr<LMainMenu> bar = BarNamed(u"bar");
        // EXPECT with an if, because gtest's ASSERT macros return without a value and this lambda
        // returns a number.
        EXPECT_TRUE(bar);
        if (bar)
        {
            EXPECT_EQ(bar->BuildFromDescriptor(bar->GetDescriptor()), 0);
            bar->RenewIdleSubscriptions();
            // Reading the last name shows that the menus are there; a bar that created none could
            // otherwise pass with very few steps.
            EXPECT_EQ(Utf8(bar->GetMenuName(n - 1)), "m" + std::to_string(n - 1));
        }
        return LMainMenu::GetMenuSteps() - before;
    };
    const std::uint64_t small = steps(60);
    const std::uint64_t large = steps(240);
    // If 60 menus took 1000 steps, linear growth would give about 4000 for 240 and quadratic
    // growth 16000; the limit of 6000 lies between the two.
    EXPECT_LT(large, 6 * small) << small << " steps for 60 menus, " << large << " for 240";
}

TEST_F(MainMenuTest, WithoutATemplateNothingIsCreated)
{
    Load(WindowSkinWith(
        Bar("bar", 0, With(kTwoGroups, {{"MENU_LABEL.0", "File"}, {"MENU_LABEL.1", "Edit"}}), "")));
    const RCPtr<LMainMenu> bar = BarNamed(u"bar");
    ASSERT_TRUE(bar);
    // Labels and groups agree here, so the missing template alone keeps the menus from being made.
    EXPECT_EQ(bar->CountComboMenus(), 0);
    EXPECT_EQ(bar->CreateMenu(Text(u"File")), E_FAIL);
    // Position 0 is in range for an empty bar, so the answer is E_FAIL for the template and not
    // E_INVALIDARG.
    EXPECT_EQ(bar->AddMenu(0, Text(u"File"), Text(u"File"), OV::CreateMenuDescriptor()), E_FAIL);
    EXPECT_EQ(bar->GetChildCount(), 0);
}
} // namespace
