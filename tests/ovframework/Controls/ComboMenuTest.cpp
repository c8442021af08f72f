#include "ovframework/Controls/ComboMenu.h"

#include "ovframework/Controls/MenuActivationParam.h"
#include "ovframework/Controls/PopupMenu.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{
using controlstest::WindowSkinWith;
using OV::LComboMenu;
using OV::LPopupMenu;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// Records the commands a menu delivers as "id index".
class CommandLog : public OV::LNotificationReceiver
{
public:
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        const auto* param = dynamic_cast<const OV::LMenuActivationParam*>(notification->GetParameter().Get());
        commands.push_back(std::string(Text(notification->GetID()).ToUTF8().GetString()) + " " +
                           std::to_string(param != nullptr ? param->GetIndex() : -2));
    }
    int OnRegistrationDropped(const RCPtr<OV::LNotificationDistributor>&, const WCHAR*) override { return 0; }
    std::vector<std::string> commands;
};

// The rows of every menu: 20 pixels high, a check box and a key label as the pop-up needs them.
constexpr const char* kTemplateRow =
    R"(<SubControl Class="Framework.MenuItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1" YSizeAbs="20">
    <Skin Name="rowSkin" LookList="buttonLooks"/>
    <SubControl Class="Framework.Button" Name="checkBox" XPositionAbs="2" XSizeAbs="16" YSizeAbs="16">
    <Skin Name="checkSkin" LookList="buttonLooks"/></SubControl>
    <SubControl Class="Framework.Label" Name="hotKeyLabel" XPositionRel="1" XPositionAbs="-44" XSizeAbs="40"
    YSizeAbs="20"><Skin Name="keySkin" LookList="oneLook"/></SubControl></SubControl>)";

// A combo menu of width x 20 at (x, 10) whose menu, menuWidth wide, opens below it at menuX.
std::string ComboMenu(const std::string& name, int x, int width, int menuX = 0, int menuWidth = 100,
                      bool withMenu = true)
{
    std::string entry = R"(<SubControl Class="Framework.ComboMenu" Name=")" + name + R"(" XPositionAbs=")" +
                        std::to_string(x) + R"(" YPositionAbs="10" XSizeAbs=")" + std::to_string(width) +
                        R"(" YSizeAbs="20"><Skin Name="comboSkin" LookList="buttonLooks"/>)";
    if (withMenu)
    {
        entry += R"(<SubControl Class="Framework.PopupMenu" Name="popupMenu" XPositionAbs=")" +
                 std::to_string(menuX) + R"(" YPositionRel="1" XSizeAbs=")" + std::to_string(menuWidth) +
                 R"(" YSizeAbs="60" Z_Order="10"><Skin Name="menuSkin" LookList="oneLook"/><CreateParamList>
                 <CreateParam ID="0.NID_OPEN">Open</CreateParam><CreateParam ID="1.NID_SAVE">Save</CreateParam>
                 <CreateParam ID="2.NID_CLOSE">Close</CreateParam></CreateParamList>)" +
                 kTemplateRow + "</SubControl>";
    }
    return entry + "</SubControl>";
}

class ComboMenuTest : public controlstest::WindowInputFixture
{
protected:
    void TearDown() override
    {
        log = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    void LoadMenus(const std::string& controls)
    {
        Load(WindowSkinWith(controls));
        log = new CommandLog();
    }
    RCPtr<LComboMenu> Menu(const char16_t* name) { return Find<LComboMenu>(name); }
    // The centre of a row of the open menu, in window coordinates.
    OV::PointT<LONG> RowCentre(const RCPtr<LPopupMenu>& popup, int index) const
    {
        const OV::RectT<double> row = popup->GetItemRect(index);
        const OV::PointT<double> corner = popup->GetRootRect();
        return {static_cast<LONG>(corner.x + row.x + row.width / 2),
                static_cast<LONG>(corner.y + row.y + row.height / 2)};
    }

    RCPtr<CommandLog> log;
};

TEST_F(ComboMenuTest, AMenuThatWouldLeaveTheTopControlIsMovedInsideIt)
{
    // Menu X in the combo menu's coordinates, as the skin gives it and as shown.
    const struct
    {
        const char* name;
        int x;
        int menuX;
        int menuWidth;
        double shownX;
    } cases[] = {
        {"fits", 10, 20, 100, 20},          // ends at 130: kept
        {"past", 350, 0, 100, -50},         // would end at 450: ends at the top's right edge
        {"wide", 350, 0, 500, -350},        // wider than the top: starts at its left edge
        {"leftOfEdge", 200, 150, 100, 100}, // from 350 to 450: moved back to 300
    };
    std::string controls;
    for (const auto& c : cases)
    {
        controls += ComboMenu(c.name, c.x, 40, c.menuX, c.menuWidth);
    }
    LoadMenus(controls);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::u16string name(c.name, c.name + std::strlen(c.name));
        const RCPtr<LComboMenu> combo = Menu(name.c_str());
        ASSERT_TRUE(combo);
        const RCPtr<LPopupMenu> popup = combo->GetPopupMenu();
        ASSERT_TRUE(popup);
        ASSERT_EQ(popup->GetWidth(), c.menuWidth);
        EXPECT_EQ(combo->ShowDropDown(true), 0);
        EXPECT_TRUE(combo->IsDroppedDown());
        EXPECT_EQ(popup->GetLayout()->Position(0).abs, c.shownX);
        EXPECT_EQ(popup->GetRootRect().y, 30);
        // Closing and reopening starts from the skin's position again.
        EXPECT_EQ(combo->ShowDropDown(false), 0);
        EXPECT_FALSE(combo->IsDroppedDown());
        EXPECT_EQ(combo->ShowDropDown(true), 0);
        EXPECT_EQ(popup->GetLayout()->Position(0).abs, c.shownX);
        combo->ShowDropDown(false);
    }
}

TEST_F(ComboMenuTest, PressingAndReleasingOnAnItemActivatesItOnce)
{
    LoadMenus(ComboMenu("file", 10, 60));
    const RCPtr<LComboMenu> file = Menu(u"file");
    ASSERT_TRUE(file);
    const RCPtr<LPopupMenu> popup = file->GetPopupMenu();
    ASSERT_EQ(popup->SetCommandReceiver(log), 0);
    MoveTo(30, 20);
    EXPECT_EQ(file->GetVisibleLookIndex(), LComboMenu::kLookPointerOver);

    // Press on the combo menu, drag into its menu and let go on the second item.
    Press(30, 20);
    EXPECT_TRUE(file->IsDroppedDown());
    EXPECT_EQ(file->GetVisibleLookIndex(), LComboMenu::kLookOpen);
    EXPECT_TRUE(popup->HasCapture());
    const OV::PointT<LONG> save = RowCentre(popup, 1);
    MoveTo(save.x, save.y);
    Release();
    EXPECT_EQ(log->commands, (std::vector<std::string>{"NID_SAVE 1"}));
    EXPECT_FALSE(file->IsDroppedDown());
    EXPECT_EQ(file->GetVisibleLookIndex(), LComboMenu::kLookNormal);
    // The menu stays the combo menu's: it opens again at the next press.
    Pump();
    EXPECT_EQ(file->GetPopupMenu(), popup);

    // A click opens the menu; chosen with the keys while the pointer rests on the combo menu,
    // the item closes it back to the pointer-over look.
    Click(30, 20);
    EXPECT_TRUE(file->IsDroppedDown());
    popup->SelectItems(1, 1, true);
    Keys({VK_RETURN});
    EXPECT_EQ(log->commands, (std::vector<std::string>{"NID_SAVE 1", "NID_SAVE 1"}));
    EXPECT_FALSE(file->IsDroppedDown());
    EXPECT_EQ(file->GetVisibleLookIndex(), LComboMenu::kLookPointerOver);

    // A second press on an open combo menu closes it without activating anything.
    Click(30, 20);
    EXPECT_TRUE(file->IsDroppedDown());
    Click(30, 20);
    EXPECT_FALSE(file->IsDroppedDown());
    EXPECT_EQ(log->commands.size(), 2u);

    // Switching to another program closes it.
    Click(30, 20);
    ASSERT_TRUE(file->IsDroppedDown());
    sim::Input::Deactivate();
    Pump();
    EXPECT_FALSE(file->IsDroppedDown());
    EXPECT_EQ(log->commands.size(), 2u);
}

TEST_F(ComboMenuTest, TheOpenMenuMovesToTheNeighbourThePointerEntersUnlessItIsDisabled)
{
    LoadMenus(ComboMenu("file", 10, 60) + ComboMenu("edit", 70, 60) + ComboMenu("view", 130, 60));
    const RCPtr<LComboMenu> file = Menu(u"file");
    const RCPtr<LComboMenu> edit = Menu(u"edit");
    const RCPtr<LComboMenu> view = Menu(u"view");
    ASSERT_TRUE(file && edit && view);
    EXPECT_FALSE(file->FindOpenSibling());

    // Without an open menu, passing over the neighbours opens nothing.
    MoveTo(100, 20);
    EXPECT_FALSE(edit->IsDroppedDown());

    Click(30, 20);
    ASSERT_TRUE(file->IsDroppedDown());
    EXPECT_EQ(edit->FindOpenSibling(), file);
    EXPECT_EQ(file->FindOpenSibling(), file);
    MoveTo(100, 20);
    EXPECT_FALSE(file->IsDroppedDown());
    EXPECT_EQ(file->GetVisibleLookIndex(), LComboMenu::kLookNormal);
    EXPECT_TRUE(edit->IsDroppedDown());
    EXPECT_EQ(edit->GetVisibleLookIndex(), LComboMenu::kLookOpen);
    EXPECT_TRUE(edit->GetPopupMenu()->HasFocus());

    // A disabled combo menu shows look 3 and leaves the open menu where it is.
    view->SetEnabled(false);
    EXPECT_EQ(view->GetVisibleLookIndex(), LComboMenu::kLookDisabled);
    MoveTo(160, 20);
    EXPECT_TRUE(edit->IsDroppedDown());
    EXPECT_FALSE(view->IsDroppedDown());
    EXPECT_EQ(view->GetVisibleLookIndex(), LComboMenu::kLookDisabled);
    view->SetEnabled(true);
    EXPECT_EQ(view->GetVisibleLookIndex(), LComboMenu::kLookPointerOver);
}

TEST_F(ComboMenuTest, AHeldPressDraggedAlongTheRowOpensTheNeighbourAndActivatesInItsMenu)
{
    LoadMenus(ComboMenu("file", 10, 60) + ComboMenu("edit", 70, 60));
    const RCPtr<LComboMenu> file = Menu(u"file");
    const RCPtr<LComboMenu> edit = Menu(u"edit");
    ASSERT_TRUE(file && edit);
    ASSERT_EQ(file->GetPopupMenu()->SetCommandReceiver(log), 0);
    ASSERT_EQ(edit->GetPopupMenu()->SetCommandReceiver(log), 0);
    Press(30, 20);
    ASSERT_TRUE(file->IsDroppedDown());
    MoveTo(40, 40);
    MoveTo(100, 20);
    EXPECT_FALSE(file->IsDroppedDown());
    ASSERT_TRUE(edit->IsDroppedDown());
    const OV::PointT<LONG> close = RowCentre(edit->GetPopupMenu(), 2);
    MoveTo(close.x, close.y);
    Release();
    EXPECT_EQ(log->commands, (std::vector<std::string>{"NID_CLOSE 2"}));
    EXPECT_FALSE(file->IsDroppedDown());
    EXPECT_FALSE(edit->IsDroppedDown());
}

TEST_F(ComboMenuTest, WithoutAPopupMenuItHasNoDropDown)
{
    LoadMenus(ComboMenu("bare", 10, 60, 0, 100, false) + ComboMenu("file", 70, 60));
    const RCPtr<LComboMenu> bare = Menu(u"bare");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->IsBuilt());
    EXPECT_FALSE(bare->GetPopupMenu());
    const RCPtr<LComboMenu> fresh(new LComboMenu(nullptr, Text(u"fresh")));
    fresh->BuildFromDescriptor(bare->GetDescriptor());
    EXPECT_EQ(fresh->Initialize(), E_FAIL);
    fresh->ReleaseInternalReferences();
    EXPECT_EQ(bare->ShowDropDown(true), E_FAIL);
    MoveTo(30, 20);
    EXPECT_EQ(bare->GetVisibleLookIndex(), LComboMenu::kLookPointerOver);
    Click(30, 20);
    EXPECT_FALSE(bare->IsDroppedDown());
    // An open neighbour is not handed over to it: it has nothing to show.
    Click(100, 20);
    ASSERT_TRUE(Menu(u"file")->IsDroppedDown());
    MoveTo(30, 20);
    EXPECT_TRUE(Menu(u"file")->IsDroppedDown());
}
} // namespace
