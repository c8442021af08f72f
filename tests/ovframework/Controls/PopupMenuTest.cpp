/*
 * Opens popup menus in a simulated window and follows them from the right click to the command
 * that reaches the owner. The fixture gives a MenuOwner a four-item context menu, optionally with
 * two submenus; the popup works on its own copy of that menu and appears as a child of the owner
 * while it is open. Tests steer it by pointer, keys or direct calls, and pump messages where
 * closing has to finish. Submenus are popups reached through their parent, and a command, Escape
 * or the loss of focus ends the whole chain.
 */
#include "ovframework/Controls/PopupMenu.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Controls/ComboMenu.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Controls/MenuActivationParam.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/Controls/MenuListBoxItem.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "tests/ovframework/Controls/WindowInputFixture.h"

#include <gtest/gtest.h>
#include <map>

namespace
{
using controlstest::WindowSkinWith;
using OV::LPopupMenu;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// A control that records the commands its menus deliver and answers for the commands in
// answers (the number its QueryCommandState gives).
class MenuOwner : public OV::LControl
{
public:
    using LControl::LControl;
    // Commands listed in answers get the given state and count as handled with 0; for others the
    // base class decides. A null command id is looked up as an empty string, because
    // std::u16string cannot be built from null.
    int QueryCommandState(const OV::ConstRCPtr<OV::LMenuDescriptor>& menu, int itemIndex,
                          const WCHAR* commandId, int& state) override
    {
        const auto found = answers.find(std::u16string(commandId != nullptr ? commandId : u""));
        if (found == answers.end())
        {
            return LControl::QueryCommandState(menu, itemIndex, commandId, state);
        }
        state = found->second;
        return 0;
    }
    // Menu commands are recognised by the type of their parameter and recorded as id and index,
    // for example "NID_WRAP 3". They stop here, while other notifications go on to the base class.
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>& sender,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        if (const auto* param =
                dynamic_cast<const OV::LMenuActivationParam*>(notification->GetParameter().Get()))
        {
            commands.push_back(std::string(Text(notification->GetID()).ToUTF8().GetString()) + " " +
                               std::to_string(param->GetIndex()));
            // Kept so that tests can check which menu object a command came from, even after the
            // popup has closed.
            menus.push_back(param->GetMenu());
            return;
        }
        LControl::Receive(sender, notification);
    }
    std::vector<std::string> commands;
    std::vector<OV::ConstRCPtr<OV::LMenuDescriptor>> menus;
    std::map<std::u16string, int> answers;
};

// The owner (20, 20, 200 x 100) and the skin's "contextMenu": 100 pixels wide, rows 20 high, a
// 16-pixel check box at the left and a 40-pixel key label 4 pixels from the right.
std::string MenuSkin(bool withParts = true, const std::string& siblings = std::string())
{
    // Without the parts, a row has neither check box nor key label, which the width tests use to
    // see that no room is set aside for them.
    const std::string parts =
        withParts
            ? R"(<SubControl Class="Framework.Button" Name="checkBox" XPositionAbs="2" XSizeAbs="16" YSizeAbs="16">
            <Skin Name="checkSkin" LookList="buttonLooks"/></SubControl>
            <SubControl Class="Framework.Label" Name="hotKeyLabel" XPositionRel="1" XPositionAbs="-44" XSizeAbs="40"
            YSizeAbs="20"><Skin Name="keySkin" LookList="oneLook"/></SubControl>)"
            : std::string();
    std::string skin = WindowSkinWith(R"(<SubControl Class="Test.MenuOwner" Name="owner" XPositionAbs="20"
        YPositionAbs="20" XSizeAbs="200" YSizeAbs="100"><Skin Name="ownerSkin" LookList="oneLook"/></SubControl>)" +
                                      siblings);
    const std::string entry =
        R"(</SubControl><SubControl Class="Framework.PopupMenu" Name="contextMenu" XSizeAbs="100"
        YSizeAbs="60"><Skin Name="menuSkin" LookList="oneLook"/>
        <SubControl Class="Framework.MenuItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1" YSizeAbs="20">
        <Skin Name="rowSkin" LookList="buttonLooks"/>)" +
        parts + "</SubControl></SubControl>";
    // The inserted text begins with the closing tag it replaces, so the nesting stays balanced and
    // contextMenu follows the last element as a sibling instead of ending up inside it.
    skin.replace(skin.rfind("</SubControl>"), std::string("</SubControl>").size(), entry);
    return skin;
}

class PopupMenuTest : public controlstest::WindowInputFixture
{
protected:
    // The skin names Test.MenuOwner as a class, so the factory must know it before the skin is
    // loaded.
    void RegisterTypes(OV::LControlFactory& factory) override
    {
        factory.RegisterControlType(Text(u"Test.MenuOwner"), &OV::CreateControlOfClass<MenuOwner>);
    }
    // The tests rely on these positions: 0 Copy, 1 a separator, 2 Paste, disabled, and 3 Wrap,
    // checked. More siblings for the owner can be passed in as skin text.
    void LoadMenu(bool withParts = true, const std::string& siblings = std::string())
    {
        Load(MenuSkin(withParts, siblings));
        owner = Find<MenuOwner>(u"owner");
        ASSERT_TRUE(owner);
        menu = OV::CreateMenuDescriptor();
        menu->InsertItem(0, Text(u"Copy"), Text(u"NID_EDIT_COPY_REQ"), true, false);
        menu->InsertSeparator(1);
        menu->InsertItem(2, Text(u"Paste"), Text(u"NID_EDIT_PASTE_REQ"), false, false);
        menu->InsertItem(3, Text(u"Wrap"), Text(u"NID_WRAP"), true, true);
        owner->SetContextMenu(menu);
    }
    void TearDown() override
    {
        // The handles go before the base fixture tears the window down.
        owner = nullptr;
        menu = nullptr;
        controlstest::WindowInputFixture::TearDown();
    }
    // The pointer has to be on the spot before the button goes down; pumping afterwards lets the
    // window handle the click and open the menu.
    void RightClick(LONG x, LONG y)
    {
        MoveTo(x, y);
        sim::Input::Press(VK_RBUTTON);
        sim::Input::Release(VK_RBUTTON);
        Pump();
    }
    // An empty result means that no context menu hangs below the owner, which is how the tests see
    // that a menu has been closed and removed.
    RCPtr<LPopupMenu> Popup() const
    {
        return RCPtr<LPopupMenu>(dynamic_cast<LPopupMenu*>(owner->FindChild(Text(u"contextMenu")).Get()));
    }
    // Appends "More" (Alpha with a help text, Beta) and "Other" (Gamma) to the owner's menu.
    void AddSubmenus(const Text& gammaLabel = Text(u"Gamma"))
    {
        RCPtr<OV::LMenuItemDescriptor> more =
            OV::CreateMenuItemDescriptor(Text(u"More"), Text(), true, false);
        more->InsertItem(0, Text(u"Alpha"), Text(u"NID_ALPHA"), true, false);
        more->GetItem(0)->SetHelpText(Text(u"First letter"));
        more->InsertItem(1, Text(u"Beta"), Text(u"NID_BETA"), true, false);
        RCPtr<OV::LMenuItemDescriptor> other =
            OV::CreateMenuItemDescriptor(Text(u"Other"), Text(), true, false);
        other->InsertItem(0, gammaLabel, Text(u"NID_GAMMA"), true, false);
        // The submenus take indexes 4 and 5, after the four items of LoadMenu.
        menu->InsertItem(4, more);
        menu->InsertItem(5, other);
        owner->SetContextMenu(menu);
    }
    void Hover(const RCPtr<LPopupMenu>& popup, int index)
    {
        const OV::PointT<double> row = RowCentre(popup, index);
        MoveTo(static_cast<LONG>(row.x), static_cast<LONG>(row.y));
    }
    void ClickRow(const RCPtr<LPopupMenu>& popup, int index)
    {
        const OV::PointT<double> row = RowCentre(popup, index);
        Click(static_cast<LONG>(row.x), static_cast<LONG>(row.y));
    }
    // Tells submenus apart by their first item, Alpha or Gamma.
    static std::string FirstLabel(const RCPtr<LPopupMenu>& popup)
    {
        return Text(popup->GetMenuDescriptor()->GetItem(0)->GetLabel()).ToUTF8().GetString();
    }
    // The row of item index in window coordinates: 20 pixels each, 10 for the separator.
    OV::PointT<double> RowCentre(const RCPtr<LPopupMenu>& popup, int index) const
    {
        // The item's rectangle is relative to the popup, so the popup's own corner is added. Item
        // 3 starts 20 + 10 + 20 = 50 pixels down, which puts its centre 60 below the corner.
        const OV::RectT<double> row = popup->GetItemRect(index);
        const OV::PointT<double> corner = popup->GetRootRect();
        return {corner.x + row.x + row.width / 2, corner.y + row.y + row.height / 2};
    }

    RCPtr<MenuOwner> owner;
    RCPtr<OV::LMenuDescriptor> menu;
};

TEST_F(PopupMenuTest, ARightClickOpensACopyOfTheContextMenuAtThePointerWithTheFocus)
{
    LoadMenu();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->IsVisible(true));
    EXPECT_TRUE(popup->HasFocus() || popup->ContainsFocus());
    EXPECT_EQ(popup->GetRootRect(), (OV::PointT<double>{60, 50}));
    EXPECT_EQ(popup->GetItemCount(), 4);
    // The popup must hold a different object from the owner's menu; the insertion further down
    // depends on that.
    EXPECT_NE(popup->GetMenuDescriptor().Get(), menu.Get());
    // Separators and disabled items are never hovered or activated; the check mark follows the item.
    const bool selectable[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(popup->IsItemSelectable(i), selectable[i]) << i;
    }
    EXPECT_TRUE(popup->IsItemChecked(3));
    EXPECT_FALSE(popup->IsItemChecked(0));
    // A later change of the owner's menu does not reach the open copy.
    menu->InsertItem(4, Text(u"Later"), Text(u"NID_LATER"), true, false);
    EXPECT_EQ(popup->GetItemCount(), 4);
}

TEST_F(PopupMenuTest, OpensInsideTheWindowAtItsBottomRightCorner)
{
    LoadMenu();
    // The owner now covers x 20 to 400 and y 20 to 300, so the right click in the window's corner
    // still lands on it.
    owner->SetAxisLayout(0, owner->GetLayout()->Position(0), {OV::LayoutSize::kSelf, Text(), 0.0f, 380.0});
    owner->SetAxisLayout(1, owner->GetLayout()->Position(1), {OV::LayoutSize::kSelf, Text(), 0.0f, 280.0});
    RightClick(395, 295);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    const OV::PointT<double> corner = popup->GetRootRect();
    // The window is 400 by 300. A menu starting at the pointer would run past both edges, so it is
    // moved back until it ends exactly on them.
    EXPECT_EQ(corner.x + popup->GetWidth(), 400);
    EXPECT_EQ(corner.y + popup->GetHeight(), 300);
}

TEST_F(PopupMenuTest, ClickingAnItemDeliversOneCommandAndClosesTheMenu)
{
    LoadMenu();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    const OV::PointT<double> row = RowCentre(popup, 3);
    Click(static_cast<LONG>(row.x), static_cast<LONG>(row.y));
    EXPECT_EQ(owner->commands, (std::vector<std::string>{"NID_WRAP 3"}));
    ASSERT_EQ(owner->menus.size(), 1u);
    // The command carries the popup's own copy of the menu, not the one the owner was given.
    EXPECT_TRUE(owner->menus[0] == popup->GetMenuDescriptor());
    // Closing is marked at once, but the popup leaves the owner only when the messages have been
    // pumped.
    EXPECT_TRUE(popup->IsClosing());
    Pump();
    EXPECT_FALSE(Popup());

    // Clicking a disabled item delivers nothing and leaves the menu open.
    RightClick(60, 50);
    popup = Popup();
    ASSERT_TRUE(popup);
    const OV::PointT<double> disabled = RowCentre(popup, 2);
    // Item 2 is the disabled Paste; the command count stays at the 1 from the click before.
    Click(static_cast<LONG>(disabled.x), static_cast<LONG>(disabled.y));
    EXPECT_EQ(owner->commands.size(), 1u);
    EXPECT_TRUE(popup->IsVisible(true));
}

TEST_F(PopupMenuTest, EscapeClosesTheMenuAndTheArrowsAreSpentWithoutSubmenus)
{
    LoadMenu();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    const OV::ConstRCPtr<OV::LKeyParam> left = OV::CreateKeyParam(OV::KeyCode(0x20250000, 0, 0), false);
    const OV::ConstRCPtr<OV::LKeyParam> right = OV::CreateKeyParam(OV::KeyCode(0x20270000, 0, 0), false);
    // The keys are handed over directly so that the return value can be checked: both answer 0
    // although there is no submenu to open or leave.
    EXPECT_EQ(popup->HandleKey(left), 0);
    EXPECT_EQ(popup->HandleKey(right), 0);
    EXPECT_TRUE(popup->IsVisible(true));
    // Escape closes the menu without a command reaching the owner.
    Keys({VK_ESCAPE});
    EXPECT_FALSE(Popup());
    EXPECT_TRUE(owner->commands.empty());
}

TEST_F(PopupMenuTest, KeyTextsComeFromTheKeyTablesUnlessGiven)
{
    LoadMenu();
    // The bindings are in place before the menu opens, since its copy takes the key texts from
    // them. Copy has no text of its own and shows the bound key.
    App().GetGlobalHotKeyManager()->GetHotKeys().Bind(OV::KeyCode(u'C', OV::KeyCode::kCtrl),
                                                      Text(u"NID_EDIT_COPY_REQ"));
    App().GetGlobalHotKeyManager()->GetHotKeys().Bind(OV::KeyCode(u'W', OV::KeyCode::kCtrl),
                                                      Text(u"NID_WRAP"));
    // A text given on the item wins over the key bound to the same command.
    menu->GetItem(3)->SetHotKeyText(Text(u"F9"));
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    const OV::ConstRCPtr<OV::LMenuDescriptor>& shown = popup->GetMenuDescriptor();
    EXPECT_TRUE(shown->GetItem(0)->GetHotKeyText() ==
                OV::KeyCodeToText(OV::KeyCode(u'C', OV::KeyCode::kCtrl)));
    // Paste has neither a text of its own nor a bound key, so it stays empty.
    EXPECT_TRUE(shown->GetItem(2)->GetHotKeyText().IsEmpty());
    EXPECT_TRUE(shown->GetItem(3)->GetHotKeyText() == u"F9");
    // The row of the first item shows its key in the key label.
    RCPtr<OV::LMenuListBoxItem> row = popup->GetItemControl(0);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->FindChild(Text(u"hotKeyLabel"))->GetText() == shown->GetItem(0)->GetHotKeyText());
}

// Characters of the 10-point fixture font are 6 pixels wide. With the parts: the check box ends at
// 18 and 4 pixels lie right of the key label, plus 20; without them only the 20.
TEST_F(PopupMenuTest, RowsAreWideEnoughForLabelKeysAndTheirParts)
{
    LoadMenu(true);
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    // "Copy" has four characters, 24 pixels, which makes 66 in all. An index past the last item
    // answers 0 below.
    EXPECT_EQ(popup->GetItemWidth(0), 24 + 18 + 4 + 20);
    EXPECT_EQ(popup->GetItemWidth(9), 0);
}

TEST_F(PopupMenuTest, ATemplateWithoutCheckBoxAndKeyLabelGivesThemNoRoom)
{
    LoadMenu(false);
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    // The same label without the parts needs only 44 pixels.
    EXPECT_EQ(popup->GetItemWidth(0), 24 + 20);
    const OV::PointT<double> row = RowCentre(popup, 0);
    // A row without check box and key label must still deliver its command.
    Click(static_cast<LONG>(row.x), static_cast<LONG>(row.y));
    EXPECT_EQ(owner->commands, (std::vector<std::string>{"NID_EDIT_COPY_REQ 0"}));
}

TEST_F(PopupMenuTest, RefusesWhatItCannotTake)
{
    LoadMenu();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    // A refused null leaves the four items of the open menu untouched.
    EXPECT_EQ(popup->SetMenuDescriptor(nullptr), E_INVALIDARG);
    EXPECT_EQ(popup->GetItemCount(), 4);
    EXPECT_EQ(popup->SwapItems(0, 3), E_NOTIMPL);
    EXPECT_EQ(popup->SetCommandReceiver(nullptr), E_INVALIDARG);
    // Naming the owner is accepted, but a different receiver after it is refused.
    EXPECT_EQ(popup->SetCommandReceiver(RCPtr<OV::LNotificationReceiver>(owner.Get())), 0);
    EXPECT_EQ(popup->SetCommandReceiver(RCPtr<OV::LNotificationReceiver>(m_Top.Get())), E_FAIL);
}

TEST_F(PopupMenuTest, ASubmenuOpensOnlyAfterThePointerRestsOnItsItem)
{
    LoadMenu();
    AddSubmenus();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    // Item 4 is More. Five waits of 50 leave its submenu closed and another 10 open it, so the
    // delay ends after 250 and by 260.
    Hover(popup, 4);
    IdleEvery(50, 5);
    EXPECT_FALSE(popup->GetOpenSubmenu());
    IdleEvery(10, 1);
    RCPtr<LPopupMenu> more = popup->GetOpenSubmenu();
    ASSERT_TRUE(more);
    EXPECT_EQ(FirstLabel(more), "Alpha");
    EXPECT_TRUE(more->IsVisible(true));
    // Right of its row, level with it.
    const OV::RectT<double> row = popup->GetItemRect(4);
    EXPECT_EQ(more->GetRootRect(), (OV::PointT<double>{popup->GetRootRect().x + row.x + row.width,
                                                       popup->GetRootRect().y + row.y}));

    // Back on the open item before the delay runs out: the old submenu stays.
    Hover(popup, 5);
    IdleEvery(50, 4);
    Hover(popup, 4);
    IdleEvery(50, 6);
    // Compares the objects, because a submenu closed and opened again would show the same items.
    EXPECT_EQ(popup->GetOpenSubmenu().Get(), more.Get());

    // Resting on the other item replaces it; on a plain item closes it. The chain stays open.
    Hover(popup, 5);
    IdleEvery(300, 1);
    ASSERT_TRUE(popup->GetOpenSubmenu());
    EXPECT_EQ(FirstLabel(popup->GetOpenSubmenu()), "Gamma");
    // Wrap has no submenu, so resting there closes Gamma's popup; the focus returns to the parent
    // menu, which stays open.
    Hover(popup, 3);
    IdleEvery(300, 1);
    EXPECT_FALSE(popup->GetOpenSubmenu());
    EXPECT_TRUE(popup->IsVisible(true));
    EXPECT_FALSE(popup->IsClosing());
    EXPECT_TRUE(popup->HasFocus() || popup->ContainsFocus());
}

// The menu opens 100 wide; "Other" holds a 41-character label, so its submenu is 288 wide and
// fits right of the menu nowhere in the 400-pixel window.
TEST_F(PopupMenuTest, ASubmenuOpensLeftWhenItDoesNotFitRightAndRightWhenNeitherFits)
{
    LoadMenu();
    // The label takes 41 * 6 = 246 pixels, and with 18 + 4 + 20 for the parts and margin the
    // submenu becomes 288 wide.
    AddSubmenus(Text(u"Gamma gamma gamma gamma gamma gamma gamma"));
    // Widened to reach x 400, so that a right click at 290 still lands on the owner.
    owner->SetAxisLayout(0, owner->GetLayout()->Position(0), {OV::LayoutSize::kSelf, Text(), 0.0f, 380.0});
    struct Case
    {
        LONG pointerX;
        bool left;
    };
    // At 290 the menu ends at 390, leaving no room on the right, but 290 - 288 = 2 still fits on
    // the left. At 60 the left side would start at -228 and the right side end at 160 + 288 = 448;
    // as neither fits, it opens on the right.
    for (const Case& c : {Case{290, true}, Case{60, false}})
    {
        RightClick(c.pointerX, 50);
        RCPtr<LPopupMenu> popup = Popup();
        ASSERT_TRUE(popup) << c.pointerX;
        ASSERT_EQ(popup->GetRootRect().x, c.pointerX);
        // Opening by a direct call avoids the hover delay and any pointer movement.
        ASSERT_EQ(popup->OpenSubmenu(5), 0);
        RCPtr<LPopupMenu> other = popup->GetOpenSubmenu();
        ASSERT_TRUE(other);
        EXPECT_EQ(other->GetWidth(), 288);
        const OV::RectT<double> row = popup->GetItemRect(5);
        const double expected = c.left ? c.pointerX - other->GetWidth() : c.pointerX + row.x + row.width;
        EXPECT_EQ(other->GetRootRect().x, expected) << c.pointerX;
        EXPECT_EQ(other->GetRootRect().y, popup->GetRootRect().y + row.y);
        // The chain must be gone before the next case, which opens a fresh menu from the same
        // owner.
        Keys({VK_ESCAPE});
        EXPECT_FALSE(Popup());
    }
}

TEST_F(PopupMenuTest, ASubmenuNearTheBottomEndsAtTheWindowsBottom)
{
    LoadMenu();
    AddSubmenus();
    // The owner now reaches down to y 300, so the right click at 295 still hits it.
    owner->SetAxisLayout(1, owner->GetLayout()->Position(1), {OV::LayoutSize::kSelf, Text(), 0.0f, 280.0});
    RightClick(60, 295);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->OpenSubmenu(5), 0);
    RCPtr<LPopupMenu> other = popup->GetOpenSubmenu();
    ASSERT_TRUE(other);
    // Level with its row, the submenu would run out of the window, so it is moved up to end at
    // 300.
    EXPECT_EQ(other->GetRootRect().y + other->GetHeight(), 300);
    // Item 3 has no submenu; the refused call must not close the one that is already open.
    EXPECT_EQ(popup->OpenSubmenu(3), E_INVALIDARG);
    EXPECT_EQ(popup->GetOpenSubmenu().Get(), other.Get());
}

TEST_F(PopupMenuTest, KeysWalkIntoSubmenusAndBack)
{
    LoadMenu();
    AddSubmenus();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    // Down skips the separator and the disabled item; the keys start no delay.
    Keys({VK_DOWN});
    Keys({VK_DOWN});
    EXPECT_EQ(popup->m_Caret, 3);
    // Right on a plain item has nothing to open.
    Keys({VK_RIGHT});
    EXPECT_FALSE(popup->GetOpenSubmenu());
    Keys({VK_DOWN});
    EXPECT_EQ(popup->m_Caret, 4);
    // Longer than the hover delay: reaching More by key must not open its submenu the way a
    // resting pointer does.
    IdleEvery(300, 1);
    EXPECT_FALSE(popup->GetOpenSubmenu());

    // Right opens the submenu at once, puts its caret on the first item and moves the focus there.
    Keys({VK_RIGHT});
    RCPtr<LPopupMenu> more = popup->GetOpenSubmenu();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->m_Caret, 0);
    EXPECT_TRUE(more->HasFocus());
    Keys({VK_DOWN});
    EXPECT_EQ(more->m_Caret, 1);
    // The parent keeps its caret on More while the keys go to the submenu, so Left can return to
    // the same item.
    EXPECT_EQ(popup->m_Caret, 4);
    Keys({VK_LEFT});
    EXPECT_FALSE(popup->GetOpenSubmenu());
    EXPECT_FALSE(more->IsVisible(true));
    EXPECT_TRUE(popup->HasFocus());
    EXPECT_TRUE(popup->IsVisible(true));

    // Enter on an item with a submenu opens it and leaves the menu open.
    Keys({VK_RETURN});
    more = popup->GetOpenSubmenu();
    ASSERT_TRUE(more);
    EXPECT_TRUE(popup->IsVisible(true));
    EXPECT_TRUE(more->IsVisible(true));
    EXPECT_EQ(more->m_Caret, 0);
    EXPECT_TRUE(owner->commands.empty());

    // Escape in a submenu closes the whole chain.
    Keys({VK_ESCAPE});
    // The parent is marked as closing too, not just the submenu that had the focus, and Escape
    // sends no command.
    EXPECT_TRUE(popup->IsClosing());
    EXPECT_FALSE(Popup());
    EXPECT_TRUE(owner->commands.empty());
}

TEST_F(PopupMenuTest, ActivatingASubmenuItemClosesTheChainWithOneCommand)
{
    LoadMenu();
    AddSubmenus();
    struct Case
    {
        bool byKeys;
        const char* command;
    };
    // Both ways lead to the same item, so the expected command is the same for keys and pointer.
    for (const Case& c : {Case{true, "NID_BETA 1"}, Case{false, "NID_BETA 1"}})
    {
        // The owner lives through both cases, so its records are emptied to count the commands of
        // each case alone.
        owner->commands.clear();
        owner->menus.clear();
        RightClick(60, 50);
        RCPtr<LPopupMenu> popup = Popup();
        ASSERT_TRUE(popup);
        RCPtr<LPopupMenu> more;
        if (c.byKeys)
        {
            // Puts the caret on More without moving the pointer, so no hover delay can start.
            popup->SelectItems(4, -1, true);
            Keys({VK_RIGHT});
            more = popup->GetOpenSubmenu();
            ASSERT_TRUE(more);
            // Right has placed the caret on Alpha; Down moves it to Beta at index 1.
            Keys({VK_DOWN});
            Keys({VK_RETURN});
        }
        else
        {
            // A click on the item opens its submenu at once.
            ClickRow(popup, 4);
            more = popup->GetOpenSubmenu();
            ASSERT_TRUE(more);
            EXPECT_TRUE(popup->IsVisible(true));
            ClickRow(more, 1);
        }
        // The index counts within the submenu, so Beta reports 1 and not a position in the parent.
        EXPECT_EQ(owner->commands, (std::vector<std::string>{c.command})) << c.byKeys;
        ASSERT_EQ(owner->menus.size(), 1u);
        // An item with a submenu is itself a menu, so the menu reported for Beta is the item More
        // in the popup's copy.
        EXPECT_EQ(owner->menus[0].Get(), popup->GetMenuDescriptor()->GetItem(4).Get());
        EXPECT_FALSE(more->IsVisible(true));
        Pump();
        EXPECT_FALSE(Popup());
        // Checked again after pumping, so that a second command arriving late while the chain
        // closes would be noticed.
        EXPECT_EQ(owner->commands.size(), 1u);
    }
}

TEST_F(PopupMenuTest, APressDraggedIntoTheSubmenuActivatesWhereItIsReleased)
{
    LoadMenu();
    AddSubmenus();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    const OV::PointT<double> from = RowCentre(popup, 4);
    // The button goes down on More and stays down until the pointer has reached Beta.
    Press(static_cast<LONG>(from.x), static_cast<LONG>(from.y));
    // The hover delay also runs while the button is held, and it opens the submenu.
    IdleEvery(300, 1);
    RCPtr<LPopupMenu> more = popup->GetOpenSubmenu();
    ASSERT_TRUE(more);
    const OV::PointT<double> to = RowCentre(more, 1);
    MoveTo(static_cast<LONG>(to.x), static_cast<LONG>(to.y));
    // The submenu must take over the capture, otherwise the release would go to the menu where the
    // press began.
    EXPECT_TRUE(more->HasCapture());
    Release();
    EXPECT_EQ(owner->commands, (std::vector<std::string>{"NID_BETA 1"}));
    Pump();
    EXPECT_FALSE(Popup());
}

// A label whose skin text is "Ready": the status bar's own text.
class ReadyLabel : public OV::LLabel
{
public:
    // The text comes from a string table instead of SetText, so it is still there to fall back on
    // when a help text is taken away.
    ReadyLabel(const OV::ConstRCPtr<OV::LControl>& parent, const Text& name) : OV::LLabel(parent, name)
    {
        m_StringTable = OV::LStringTable::Create({{Text(u"LABEL"), Text(u"Ready")}});
    }
};

class PopupMenuStatusTest : public PopupMenuTest
{
protected:
    // The base registration is kept, because LoadMenu still needs Test.MenuOwner.
    void RegisterTypes(OV::LControlFactory& factory) override
    {
        PopupMenuTest::RegisterTypes(factory);
        factory.RegisterControlType(Text(u"Test.ReadyLabel"), &OV::CreateControlOfClass<ReadyLabel>);
    }
    void TearDown() override
    {
        // The status bar is registered statically with the application and would otherwise outlast
        // the controls of this test.
        OV::LFrameworkApp::SetStatusBar(nullptr);
        PopupMenuTest::TearDown();
    }
};

TEST_F(PopupMenuStatusTest, TheHoveredItemsHelpTextShowsInTheStatusBar)
{
    // The bar lies at the bottom, y 280 to 300, well away from the rows the pointer visits.
    LoadMenu(true, R"(<SubControl Class="Framework.StatusBar" Name="status" YPositionAbs="280" XSizeAbs="400"
        YSizeAbs="20"><SubControl Class="Test.ReadyLabel" Name="label1" XSizeAbs="400" YSizeAbs="20"/></SubControl>)");
    menu->GetItem(0)->SetHelpText(Text(u"Copies"));
    menu->GetItem(3)->SetHelpText(Text(u"Wraps lines"));
    const RCPtr<OV::LControl> label = Find<OV::LControl>(u"status/label1");
    ASSERT_TRUE(label);
    OV::LFrameworkApp::SetStatusBar(Find<OV::LControl>(u"status"));
    // Reads the label anew on every call, so it can be asked after each move of the pointer.
    auto shown = [&label] { return std::string(Text(label->GetText()).ToUTF8().GetString()); };
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    Hover(popup, 3);
    EXPECT_EQ(shown(), "Wraps lines");
    Hover(popup, 0);
    EXPECT_EQ(shown(), "Copies");
    // Leaving for an item without help brings the bar's own text back.
    Hover(popup, 2);
    EXPECT_EQ(shown(), "Ready");
}

TEST_F(PopupMenuTest, TheOwnerCorrectsTheEnabledStateOfItsCommands)
{
    LoadMenu();
    AddSubmenus();
    // Wrap and Beta are switched off and Paste is switched on. Copy and Alpha have no answer here,
    // so they go to the base class and stay enabled.
    owner->answers = {{u"NID_WRAP", 0}, {u"NID_EDIT_PASTE_REQ", 1}, {u"NID_BETA", 0}};
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    // The answer is the enabled flag only: the check mark stays; the owner's menu is untouched.
    EXPECT_FALSE(popup->IsItemSelectable(3));
    EXPECT_TRUE(popup->IsItemChecked(3));
    EXPECT_TRUE(popup->IsItemSelectable(2));
    EXPECT_TRUE(popup->IsItemSelectable(0));
    EXPECT_FALSE(menu->GetItem(2)->IsEnabled());
    EXPECT_TRUE(menu->GetItem(3)->IsEnabled());
    // Beta sits one level down, which shows that the owner is asked about submenu items as well.
    ASSERT_EQ(popup->OpenSubmenu(4), 0);
    RCPtr<LPopupMenu> more = popup->GetOpenSubmenu();
    ASSERT_TRUE(more);
    EXPECT_TRUE(more->IsItemSelectable(0));
    EXPECT_FALSE(more->IsItemSelectable(1));
}

TEST_F(PopupMenuTest, AnItemStateSetsTheCheckMarkAndANewLabelRemeasuresTheRows)
{
    LoadMenu();
    RightClick(60, 50);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    // The label stays the same here, so only the check mark changes.
    EXPECT_EQ(popup->UpdateItemState(0, {true, true, Text(u"Copy")}), 0);
    EXPECT_TRUE(popup->IsItemChecked(0));
    EXPECT_EQ(popup->UpdateItemState(0, {true, true, Text(u"Copy everything")}), 0);
    // "Copy everything" has 15 characters, 90 pixels, which makes 132 in all. That is more than
    // the 100 the menu opened with, so the popup has to grow too.
    EXPECT_EQ(popup->GetItemWidth(0), 90 + 18 + 4 + 20);
    EXPECT_TRUE(popup->GetItemControl(0)->GetText() == u"Copy everything");
    EXPECT_GE(popup->GetWidth(), 132);
    // A separator takes neither flag.
    EXPECT_EQ(popup->UpdateItemState(1, {false, true, Text()}), 0);
    EXPECT_TRUE(popup->GetMenuDescriptor()->GetItem(1)->IsEnabled());
    // The menu ends at index 3, so 4 is refused.
    EXPECT_EQ(popup->UpdateItemState(4, {true, false, Text()}), E_INVALIDARG);
}

// A combo menu named name at (x, y) whose menu holds Open and More (Save).
std::string ComboMenuSkin(const std::string& name, int y, int x = 5)
{
    // The combo is 60 by 20 pixels with its popup placed directly below it. In the parameter ids,
    // "1.MORE." points to the list MORE, whose single entry "MORE.0.NID_SAVE" becomes the submenu.
    return R"(<SubControl Class="Framework.ComboMenu" Name=")" + name + R"(" XPositionAbs=")" +
           std::to_string(x) + R"(" YPositionAbs=")" + std::to_string(y) +
           R"(" XSizeAbs="60" YSizeAbs="20"><Skin Name="comboSkin" LookList="buttonLooks"/>
        <SubControl Class="Framework.PopupMenu" Name="popupMenu" YPositionRel="1" XSizeAbs="100" YSizeAbs="60"
        Z_Order="10"><Skin Name="menuSkin" LookList="oneLook"/>
        <CreateParamList><CreateParam ID="0.NID_OPEN">Open</CreateParam><CreateParam ID="1.MORE.">More</CreateParam>
        <CreateParam ID="MORE.0.NID_SAVE">Save</CreateParam></CreateParamList>
        <SubControl Class="Framework.MenuItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1" YSizeAbs="20">
        <Skin Name="rowSkin" LookList="buttonLooks"/></SubControl></SubControl></SubControl>)";
}

// A combo menu's menu closes only when the combo hears of the activation, also from a submenu;
// a menu bar's command gives the focus back to the control the bar took it from.
TEST_F(PopupMenuTest, ACommandFromAComboMenuClosesItsMenu)
{
    // The bar starts at y 150 and its combo 5 below, so "file" covers y 155 to 175 and is clicked
    // at 165. "edit" stands outside the bar at y 200 to 220 and is clicked at 210.
    LoadMenu(true, R"(<SubControl Class="Framework.MainMenu" Name="bar" YPositionAbs="150" XSizeAbs="400"
        YSizeAbs="30"><Skin Name="barSkin" LookList="oneLook"/>)" +
                       ComboMenuSkin("file", 5) + "</SubControl>" + ComboMenuSkin("edit", 200));
    struct Case
    {
        const char16_t* combo;
        LONG y;
        bool fromSubmenu;
    };
    for (const Case& c : {Case{u"bar/file", 165, false}, Case{u"bar/file", 165, true},
                          Case{u"edit", 210, false}, Case{u"edit", 210, true}})
    {
        const bool inBar = c.y == 165;
        SCOPED_TRACE(std::to_string(c.y) + (c.fromSubmenu ? " submenu" : ""));
        const RCPtr<OV::LComboMenu> combo = Find<OV::LComboMenu>(c.combo);
        ASSERT_TRUE(combo);
        const RCPtr<LPopupMenu> popup = combo->GetPopupMenu();
        ASSERT_TRUE(popup);
        // The owner gets the focus first, so there is a control the bar can give it back to.
        Click(60, 50);
        ASSERT_TRUE(owner->HasFocus());
        Click(35, c.y);
        ASSERT_TRUE(popup->IsVisible(true));
        if (c.fromSubmenu)
        {
            ClickRow(popup, 1);
            ASSERT_TRUE(popup->GetOpenSubmenu());
            ClickRow(popup->GetOpenSubmenu(), 0);
        }
        else
        {
            ClickRow(popup, 0);
        }
        EXPECT_FALSE(combo->IsDroppedDown());
        EXPECT_FALSE(popup->IsVisible(true));
        EXPECT_FALSE(popup->GetOpenSubmenu());
        // The owner has the focus again only if the combo sits in the bar; the free-standing combo
        // does not return it.
        EXPECT_EQ(owner->HasFocus(), inBar);
    }
}

TEST_F(PopupMenuTest, AMenuTallerThanTheWindowStartsAtItsTop)
{
    LoadMenu();
    // Sixteen more rows make 20 + 10 + 20 + 20 + 16 * 20 = 390 pixels, more than the 300 of the
    // window.
    for (int i = 4; i < 20; ++i)
    {
        menu->InsertItem(i, Text(u"Item"), Text(u"NID_ITEM"), true, false);
    }
    owner->SetContextMenu(menu);
    RightClick(60, 100);
    RCPtr<LPopupMenu> popup = Popup();
    ASSERT_TRUE(popup);
    ASSERT_GT(popup->GetHeight(), 300);
    // Moving up far enough to show the last row would hide the first ones, so the top edge stops
    // at 0; x stays at the pointer.
    EXPECT_EQ(popup->GetRootRect(), (OV::PointT<double>{60, 0}));
}

// The focus sits in the submenu: the chain closes when it leaves the chain, not when it moves
// inside it.
TEST_F(PopupMenuTest, TheFocusLeavingASubmenuChainClosesIt)
{
    LoadMenu();
    AddSubmenus();
    for (const bool toAnotherProgram : {true, false})
    {
        SCOPED_TRACE(toAnotherProgram ? "another program" : "a click beside the menu");
        // The first case leaves the window inactive, so it is activated again before each menu is
        // opened.
        sim::Input::Activate(m_Handle);
        RightClick(60, 50);
        RCPtr<LPopupMenu> popup = Popup();
        ASSERT_TRUE(popup);
        popup->SelectItems(4, -1, true);
        // Moves the focus into the submenu, so what is lost below is the submenu's focus and not
        // the parent's.
        Keys({VK_RIGHT});
        RCPtr<LPopupMenu> more = popup->GetOpenSubmenu();
        ASSERT_TRUE(more);
        ASSERT_TRUE(more->HasFocus());
        if (toAnotherProgram)
        {
            // Takes the activation away from the window without any click inside it.
            sim::Input::Deactivate();
            Pump();
        }
        else
        {
            // This point lies beside both menus and outside the owner.
            Click(300, 250);
        }
        // The parent has to close as well, although it did not hold the focus itself.
        EXPECT_TRUE(popup->IsClosing());
        Pump();
        EXPECT_FALSE(Popup());
        EXPECT_FALSE(more->IsVisible(true));
    }
}

TEST_F(PopupMenuTest, APressDraggedFromABarsMenuOntoAnotherEntryGoesOnThere)
{
    // Both entries share the bar: "file" covers x 5 to 65 and "view" x 150 to 210, so x 35 and x
    // 180 hit them.
    LoadMenu(true, R"(<SubControl Class="Framework.MainMenu" Name="bar" YPositionAbs="150" XSizeAbs="400"
        YSizeAbs="30"><Skin Name="barSkin" LookList="oneLook"/>)" +
                       ComboMenuSkin("file", 5) + ComboMenuSkin("view", 5, 150) + "</SubControl>");
    const RCPtr<OV::LComboMenu> file = Find<OV::LComboMenu>(u"bar/file");
    const RCPtr<OV::LComboMenu> view = Find<OV::LComboMenu>(u"bar/view");
    ASSERT_TRUE(file);
    ASSERT_TRUE(view);
    const RCPtr<LPopupMenu> popup = file->GetPopupMenu();
    // The press alone drops the menu down; the button stays held until the end of the test.
    Press(35, 165);
    ASSERT_TRUE(file->IsDroppedDown());
    const OV::PointT<double> row = RowCentre(popup, 0);
    MoveTo(static_cast<LONG>(row.x), static_cast<LONG>(row.y));
    // Dragging onto a row hands the capture from the entry to its menu.
    ASSERT_TRUE(popup->HasCapture());
    // The other entry takes the press and opens its own menu with it.
    MoveTo(180, 165);
    EXPECT_FALSE(file->IsDroppedDown());
    EXPECT_FALSE(popup->HasCapture());
    ASSERT_TRUE(view->IsDroppedDown());
    const RCPtr<LPopupMenu> other = view->GetPopupMenu();
    EXPECT_TRUE(other->HasCapture());
    const OV::PointT<double> target = RowCentre(other, 0);
    MoveTo(static_cast<LONG>(target.x), static_cast<LONG>(target.y));
    // Letting go over the first row of the second menu finishes the drag there and closes that
    // menu.
    Release();
    EXPECT_FALSE(view->IsDroppedDown());
}
} // namespace
