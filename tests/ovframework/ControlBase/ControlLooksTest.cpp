/*
 * Exercises what a control builds on top of its placement: weighted looks and their regions, text
 * that resizes its label, fonts taken from the parent, and menus made from string tables or skin
 * attributes. Looks are addressed by index and drawn by weight, and the current look decides the
 * client area and answers for indexes out of range. Fonts and text feed back into layout, so a
 * font is set before the text is measured. The menu tests end with the links between a control,
 * its item updater and the hot keys, where the order of binding and releasing matters.
 */
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/MenuItemUpdater.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/System/KeyCode.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/Notification.h"
#include "tests/ovframework/ControlBase/LayoutFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;
using layouttest::Fill;
using layouttest::InsetLook;
using layouttest::LabelLook;
using layouttest::LayoutFixture;
using layouttest::TestControl;

// AddLook returns the index it filled, and a null look takes up an index too, so c is at 2 and not
// at 1.
TEST_F(LayoutFixture, LookFallbacksAndWeights)
{
    RCPtr<TestControl> control = AddChild(*m_Parent, u"looks");
    RCPtr<LLook> a = LLook::Create(InsetLook(0, 0, 0, 0), false);
    RCPtr<LLook> c = LLook::Create(InsetLook(1, 1, -1, -1), false);
    EXPECT_EQ(control->AddLook(a), 0);
    EXPECT_EQ(control->AddLook(nullptr), 1);
    EXPECT_EQ(control->AddLook(c), 2);

    struct Case
    {
        float weights[3];
        const LLook* current;
        int visible;
    };
    // In the second row the null look has the largest weight but is passed over, so c at index 2
    // is current and visible. With no weight at all, the first look still serves as the current
    // one although no look is visible, hence -1.
    const Case cases[] = {
        {{1, 0, 0}, a.Get(), 0},
        {{0, 1, 0.5f}, c.Get(), 2},
        {{0, 0, 0}, a.Get(), -1},
    };
    for (const Case& k : cases)
    {
        for (int i = 0; i < 3; ++i)
        {
            control->SetLookWeight(i, k.weights[i], false);
        }
        EXPECT_EQ(control->GetLook(5).Get(), k.current);
        EXPECT_EQ(control->GetLook(-1).Get(), k.current);
        EXPECT_EQ(control->GetVisibleLookIndex(), k.visible);
    }
    // An index in range returns exactly what is stored there, here null. The fallback to the
    // current look applies only outside the range.
    EXPECT_EQ(control->GetLook(1).Get(), nullptr);

    // Gives SelectLook a weight to take away: it has to clear look 0 as well as raise look 2, and
    // invalidate once for both.
    control->SetLookWeight(0, 1, false);
    m_Invalidations = 0;
    EXPECT_EQ(control->SelectLook(2, true), 0);
    EXPECT_EQ(control->GetLookWeight(0), 0.0f);
    EXPECT_EQ(control->GetLookWeight(2), 1.0f);
    EXPECT_EQ(m_Invalidations, 1);
    // Selecting the selected look again succeeds without another invalidation.
    EXPECT_EQ(control->SelectLook(2, true), 0);
    // A weight above 1 is ignored, yet the call returns 0, so the result alone does not tell that
    // the weight was stored. An index with no look is an error.
    EXPECT_EQ(control->SetLookWeight(0, 1.5f, false), 0);
    EXPECT_EQ(control->GetLookWeight(0), 0.0f);
    EXPECT_EQ(m_Invalidations, 1);
    EXPECT_EQ(control->SetLookWeight(3, 1, false), E_INVALIDARG);

    // The client area is the current look's.
    control->UpdatePlacement();
    // The current look insets by 1 on every side, so a 16 by 40 control leaves 14 by 38 starting
    // at (1, 1).
    EXPECT_EQ(control->GetLookClientRect(-1), (RectT<double>{1, 1, 14, 38}));
}

// The top byte of a look's colour decides here: 0x00 lets the point through and 0xFF covers it.
// The second look starts 4 pixels in, so (2, 2) lies outside it and (6, 6) inside. Before any look
// is selected, the point counts as transparent.
TEST_F(LayoutFixture, TransparencyComesFromTheWeightedLooks)
{
    RCPtr<TestControl> control = AddChild(*m_Parent, u"glass");
    control->AddLook(LLook::Create(InsetLook(0, 0, 0, 0, 0x00FF0000u), false));
    control->AddLook(LLook::Create(InsetLook(4, 4, 0, 0, 0xFF00FF00u), false));
    control->UpdatePlacement();
    EXPECT_TRUE(control->IsTransparentAt({2, 2}));
    control->SelectLook(0, true);
    EXPECT_TRUE(control->IsTransparentAt({2, 2}));
    EXPECT_EQ(control->GetLookColorAt({2, 2}, 0), 0x00FF0000u);
    // Half a weight is enough for a look to count, and a single opaque one makes the point opaque.
    // The current look is still the first, as the last check shows.
    control->SetLookWeight(1, 0.5f, false);
    EXPECT_TRUE(control->IsTransparentAt({2, 2}));
    EXPECT_FALSE(control->IsTransparentAt({6, 6}));
    // An index outside the looks asks the current look.
    EXPECT_EQ(control->GetLookColorAt({6, 6}, 7), 0x00FF0000u);
}

TEST_F(LayoutFixture, ExpandingLabelsFollowTheirText)
{
    RCPtr<TestControl> label = AddChild(*m_Parent, u"label");
    LLayoutDescriptor& layout = *label->GetLayout().GetMutable();
    layout.SetTextOverflowXType(LLayoutDescriptor::kExpand);
    layout.SetTextOverflowYType(LLayoutDescriptor::kExpand);
    // The usual height of 40 would already hold a line of 20 pixels; starting from 10 makes the
    // vertical growth visible.
    layout.Size(1).abs = 10;
    label->AddLook(LLook::Create(LabelLook(), false));
    label->SelectLook(0, true);
    label->SetFont(u"Label Sans", 12, 0, false);

    EXPECT_EQ(label->SetText(u"abcd"), 0);
    // 32 pixels of text and 4 of margins; one 16-pixel line and 4 of margins.
    EXPECT_EQ(label->GetWidth(), 36);
    EXPECT_EQ(label->GetHeight(), 20);
    EXPECT_FALSE(label->IsTextClipped());
    EXPECT_EQ(label->SetText(u"abcd"), 1);
    label->SetText(u"ab");
    // Two characters of 8 pixels and 4 of margins. The label also gets narrower again, so its
    // width follows the text and not the widest text so far.
    EXPECT_EQ(label->GetWidth(), 20);

    // A fixed maximum stops the growth and wraps the text instead.
    layout.MaximumSize(0).abs = 30;
    // Unlimited, the eight characters would need 64 + 4 = 68 pixels. At 30 there are 26 left
    // inside the margins, and the text breaks at its space into two lines. The second word needs
    // 32 pixels and is not broken further.
    label->SetText(u"abc defg");
    EXPECT_EQ(label->GetWidth(), 30);
    EXPECT_TRUE(label->GetLook(0)->GetTextBlock()->GetWordWrap());
    EXPECT_EQ(label->GetHeight(), 2 * 16 + 4);

    // Clipped labels keep their size.
    RCPtr<TestControl> clipped = AddChild(*m_Parent, u"clipped");
    clipped->AddLook(LLook::Create(LabelLook(), false));
    clipped->SelectLook(0, true);
    clipped->SetFont(u"Label Sans", 12, 0, false);
    clipped->SetText(u"a long text");
    // Eleven characters need 88 pixels, far more than the 16 the control keeps when no overflow
    // type is set to expand.
    EXPECT_EQ(clipped->GetWidth(), 16);
    EXPECT_TRUE(clipped->IsTextClipped());
}

TEST_F(LayoutFixture, FontsFollowTheParent)
{
    RCPtr<TestControl> panel = AddChild(*m_Parent, u"panel");
    EXPECT_EQ(panel->SetFont(u"Panel Sans", 10, 0, false), 0);
    RCPtr<TestControl> scaled = AddChild(*panel, u"scaled");
    scaled->SetInheritFont(true);
    scaled->SetFontSizeIsRelative(true);
    // With a relative size the number is a factor on the parent's size: 10 * 1.5 = 15. The style
    // of -1 is left to the parent, which shows further down when the panel changes its own.
    EXPECT_EQ(scaled->SetFont(u"", 1.5f, -1, true), 0);
    RCPtr<TestControl> same = AddChild(*panel, u"same");
    same->SetInheritFont(true);
    // Size 0 is inherited too. With nothing of its own, this control ends up sharing the panel's
    // font object, not an equal copy.
    same->SetFont(u"", 0, -1, false);
    RCPtr<TestControl> own = AddChild(*panel, u"own");
    own->SetInheritFont(true);
    own->SetFont(u"Own Serif", 9, 2, false);

    EXPECT_EQ(scaled->GetFont()->GetSize(), 15.0f);
    EXPECT_TRUE(scaled->GetFont()->GetName() == u"Panel Sans");
    EXPECT_EQ(same->GetFont().Get(), panel->GetFont().Get());

    // Set on the panel only. The children recompute by themselves, 12 * 1.5 = 18 for the scaled
    // one, while the control with its own name, size and style keeps them even though it may
    // inherit.
    panel->SetFont(u"Panel Sans", 12, 1, false);
    EXPECT_EQ(scaled->GetFont()->GetSize(), 18.0f);
    EXPECT_EQ(scaled->GetFont()->GetStyle(), 1);
    EXPECT_EQ(same->GetFont().Get(), panel->GetFont().Get());
    EXPECT_EQ(own->GetFont()->GetSize(), 9.0f);
    EXPECT_TRUE(own->GetFont()->GetName() == u"Own Serif");

    EXPECT_EQ(panel->ApplyFont(nullptr), E_INVALIDARG);
    // 1 means the font is already in use. The name differs only in case, so case does not make
    // another font.
    EXPECT_EQ(panel->ApplyFont(LFont::GetFont(u"panel sans", 12, 1)), 1);
    // Nothing to inherit from: no font.
    RCPtr<TestControl> orphan = new TestControl(nullptr, u"orphan");
    EXPECT_EQ(orphan->SetFont(u"", 0, -1, false), E_FAIL);
    EXPECT_FALSE(orphan->GetFont());
}

TEST_F(LayoutFixture, LookRegionsAndParts)
{
    RCPtr<TestControl> control = AddChild(*m_Parent, u"regions");
    control->AddLook(LLook::Create(InsetLook(0, 0, 0, 0), false));
    control->AddLook(LLook::Create(InsetLook(0, 0, 0, 0), false));
    control->UpdatePlacement();
    // Rectangles in a region hold left, top, right and bottom, not a width and height.
    RectRegion selection;
    selection.AddRect(RectRegion::Rect{0, 0, 16, 10});
    EXPECT_EQ(control->SetLookRegion(1, selection), 0);
    // Look 0 gets the control's area without the region of look 1. The control is 16 by 40 and the
    // top 10 rows are taken, which leaves rows 10 to 40. The region of look 1 and the placement
    // must therefore be set first.
    EXPECT_EQ(control->SetLookRegionExcluding(0, 1), 0);
    RectRegion::Rect bounds{};
    ASSERT_TRUE(control->GetLook(0)->GetDrawRegion().GetBounds(bounds));
    EXPECT_EQ(bounds, (RectRegion::Rect{0, 10, 16, 40}));
    control->ClearLookRegions();
    EXPECT_EQ(control->GetLook(1)->GetDrawRegion().GetCount(), 0);

    RCPtr<TestControl> bare = AddChild(*m_Parent, u"bare");
    // A control without looks answers differently by call: E_INVALIDARG where an index is named,
    // E_FAIL where the current look is needed. With looks present, a null text part is an invalid
    // argument, but a null icon is accepted and changes nothing.
    EXPECT_EQ(bare->SetLookRegion(0, selection), E_INVALIDARG);
    EXPECT_EQ(bare->SetLookRegionExcluding(0, 1), E_INVALIDARG);
    EXPECT_EQ(bare->SetLookIcon(nullptr, 0, 0, false), E_FAIL);
    EXPECT_EQ(bare->SetLookTextForegroundPart(nullptr, 0), E_FAIL);
    EXPECT_EQ(control->SetLookTextForegroundPart(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(control->SetLookIcon(nullptr, 0, 0, false), 1);
}
} // namespace

namespace
{
// A control whose string table and skin entry a test supplies.
class MenuControl : public TestControl
{
public:
    using TestControl::TestControl;
    // Hands out the public member, so a test can swap the table on an existing control just by
    // assigning it.
    const ConstRCPtr<LStringTable>& GetStringTable() const override { return table; }
    void SetDescriptorForTest(const ConstRCPtr<LControlDescriptor>& descriptor) { m_Descriptor = descriptor; }

    ConstRCPtr<LStringTable> table;
};

ConstRCPtr<LStringTable> Table(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries)
{
    RCPtr<LStringTable> table = new LStringTable();
    for (const auto& [id, text] : entries)
    {
        table->SetString(id, text);
    }
    return table;
}

// Writes a menu as a comma-separated list with submenus in parentheses, such as "File(Open,
// Close)". An item with a submenu is itself a menu, which is what lets the function call itself. A
// menu without items gives an empty string.
std::string Labels(const LMenuDescriptor& menu)
{
    std::string text;
    for (int i = 0; i < menu.GetItemCount(); ++i)
    {
        RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        text += (i > 0 ? ", " : "") + std::string(item->GetLabel().ToUTF8().GetString());
        text += item->HasSubmenu() ? "(" + Labels(*item) + ")" : "";
    }
    return text;
}

TEST_F(LayoutFixture, MenusFromStringTablesAndAttributes)
{
    struct Case
    {
        const char* name;
        ConstRCPtr<LStringTable> table;
        std::vector<std::string> menus;
    };
    // The part of a key before the first dot names the menu, and keys with the same part share
    // one. "CONTEXT_MENU.0.FILE." puts an item at place 0 and names its list FILE; the keys with
    // FILE in second place then fill that list. The order is that of the names, so _A comes before
    // _AB and _AB before _B, whatever the order of entry. A key without a dot, like the _C one,
    // makes no menu.
    const Case cases[] = {
        {"no table", nullptr, {}},
        {"no menu entries", Table({{u"LABEL", u"x"}}), {}},
        {"one dotted menu",
         Table({{u"CONTEXT_MENU.0.FILE.", u"File"},
                {u"CONTEXT_MENU.FILE.0.NID_OPEN", u"Open"},
                {u"CONTEXT_MENU.FILE.1.NID_CLOSE", u"Close"}}),
         {"File(Open, Close)"}},
        // Named lists only: no top-level entry, so the one menu comes out empty.
        {"submenu keys alone",
         Table({{u"CONTEXT_MENU.File.Open", u"Open"}, {u"CONTEXT_MENU.File.Close", u"Close"}}),
         {""}},
        {"groups in code-unit order",
         Table({{u"CONTEXT_MENU_B.0.X", u"x"},
                {u"CONTEXT_MENU_A.0.Y", u"y"},
                {u"CONTEXT_MENU_AB.0.Z", u"z"},
                {u"CONTEXT_MENU_C", u"none"}}),
         {"y", "z", "x"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<MenuControl> control = new MenuControl(nullptr, u"menus");
        control->table = c.table;
        RCPtrArray<LMenuDescriptor, 4, 0> menus;
        // Finding no table or no entries is not an error: the result is still 0 and the array
        // stays empty.
        EXPECT_EQ(control->CreateMenusFromStringTable(menus), 0);
        std::vector<std::string> labels;
        for (int i = 0; i < menus.GetCount(); ++i)
        {
            labels.push_back(Labels(*menus.ElementAt(static_cast<unsigned>(i))));
        }
        EXPECT_EQ(labels, c.menus);

        // The same entries as skin attributes.
        RCPtr<LControlDescriptor> descriptor =
            LControlDescriptor::Create(u"Framework.Panel", u"menus", nullptr);
        // The same table, null in the first case, now serves as the creation parameters. It goes
        // in before the control gets the descriptor.
        descriptor->SetCreateParameters(c.table);
        control->SetDescriptorForTest(descriptor);
        RCPtrArray<LMenuDescriptor, 4, 0> fromAttributes;
        // This call answers 1 for every case, including those without menus, so the count is what
        // tells the cases apart. Labels are compared for the string table only.
        EXPECT_EQ(control->CreateMenuDescriptorFromAttributes(fromAttributes), 1);
        EXPECT_EQ(fromAttributes.GetCount(), menus.GetCount());
    }
}

TEST_F(LayoutFixture, MenuItemUpdaterDoesNotKeepItsControl)
{
    RCPtr<TestControl> control = new TestControl(nullptr, u"commands");
    RCPtr<LMenuItemUpdater> updater = control->GetMenuItemUpdater();
    // The updater is made once and handed out again, so a menu and its control talk about the same
    // object.
    EXPECT_EQ(control->GetMenuItemUpdater().Get(), updater.Get());
    EXPECT_EQ(updater->GetControl().Get(), control.Get());
    // The updater refers back to the control without counting as an owner. If it did, the two
    // would keep each other alive and the release below would not end the control.
    EXPECT_EQ(control->GetInternalReferenceCount(), 1);
    // A control that does not answer for the command, and a control gone, leave the state alone.
    const LMenuItemState given{true, true, u"Open"};
    LMenuItemState state = given;
    EXPECT_EQ(updater->QueryItemState(nullptr, 0, u"NID_OPEN", state), 1);
    EXPECT_EQ(state, given);
    // The last outside reference goes: the control cuts the link and goes with it.
    control = nullptr;
    EXPECT_FALSE(updater->GetControl());
    EXPECT_EQ(updater->QueryItemState(nullptr, 0, u"NID_OPEN", state), 1);
    EXPECT_EQ(state, given);
}

// Setting a context menu makes the control forward those menu commands that have an application
// hot key. Copy sits in a submenu, so the search has to go below the top level; Paste has no key
// and is left alone.
TEST_F(LayoutFixture, ContextMenuCommandsWithHotKeysAreForwarded)
{
    const RCPtr<LGlobalHotKeyManager>& keys = m_App->GetGlobalHotKeyManager();
    ASSERT_TRUE(keys);
    // Bound before the menu is set, because SetContextMenu looks up the hot keys at that moment.
    keys.GetMutable()->GetHotKeys().Bind(KeyCode(u'C', 0), u"NID_EDIT_COPY_REQ");
    RCPtr<TestControl> control = AddChild(*m_Parent, u"edit");
    RCPtr<LMenuDescriptor> menu = CreateMenuDescriptor();
    RCPtr<LMenuItemDescriptor> edit = CreateMenuItemDescriptor(u"Edit", u"", true, false);
    edit->InsertItem(0, u"Copy", u"NID_EDIT_COPY_REQ", true, false);
    menu->InsertItem(0, edit);
    menu->InsertItem(1, u"Paste", u"NID_EDIT_PASTE_REQ", true, false);

    // A command raised on the control answers 1 once it is forwarded, 0 when nothing takes it.
    auto raise = [&](const WCHAR* id) {
        // The handler list may be missing when nothing is registered, which counts as nobody
        // taking the command.
        const RCPtr<LNotificationHandler<LControl>>& handlers = control->GetHandlers();
        return handlers ? handlers->Dispatch(nullptr, LNotification::Create(id, nullptr)) : 0;
    };
    EXPECT_EQ(control->SetContextMenu(menu), 0);
    EXPECT_EQ(control->GetContextMenu().Get(), menu.Get());
    EXPECT_EQ(raise(u"NID_EDIT_COPY_REQ"), 1);
    EXPECT_EQ(raise(u"NID_EDIT_PASTE_REQ"), 0);

    // Another menu takes the forwarding with the old one away.
    EXPECT_EQ(control->SetContextMenu(CreateMenuDescriptor()), 0);
    EXPECT_EQ(raise(u"NID_EDIT_COPY_REQ"), 0);
    EXPECT_EQ(control->BindMenuHotKeys(nullptr, true), E_INVALIDARG);
}
} // namespace
