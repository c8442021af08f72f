/*
 * Keeps a row of combo menus whose pop-ups send their commands to the root window the bar sits in.
 * The skin brings some combos and a template; further ones are cloned from that template at
 * start-up, after a rebuild or on request, and all of these go through MakeMenu, which names,
 * places and connects them. Public indices count the created menus alone, while positions inside
 * the class count the skin menus too, m_SkinMenuCount being the offset. Initialize settles the
 * template and that offset, so it has to run before menus are added. m_SavedFocus serves both
 * GetEditTarget and RestoreFocus.
 */
#include "ovframework/Controls/MainMenu.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/SkinTemplate.h"
#include "ovframework/Controls/ComboMenu.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/Controls/PopupMenu.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "win32/Crt.h"

#include <map>
#include <vector>

namespace OV
{
namespace
{
using Text = LControl::Text;

// One counter shared by all bars; it needs no lock because bars are used on the user-interface
// thread only.
std::uint64_t g_MenuSteps = 0;

bool StartsWith(const Text& text, const Text& prefix)
{
    return text.GetLength() >= prefix.GetLength() && text.Left(prefix.GetLength()) == prefix;
}

// The labels of the "MENU_LABEL.n" attributes: as many as there are such attributes, or up to
// the largest n. Only the given ones are held, so a huge n costs nothing; a negative n sets none.
struct MenuLabels
{
    std::map<int, Text> given;
    long long count = 0;

    Text At(int index) const
    {
        const auto found = given.find(index);
        return found != given.end() ? found->second : Text();
    }
};

// MENU_LABEL.0 and MENU_LABEL.2 give a count of 3 with an empty label at 1. MENU_LABEL.0 and
// MENU_LABEL.00 are two attributes for the same n, so the count is 2 and the text of the later
// entry stays.
MenuLabels ReadLabels(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    MenuLabels labels;
    if (!descriptor || !descriptor->GetCreateParameters())
    {
        return labels;
    }
    static const Text kPrefix(u"MENU_LABEL.");
    Array<StringTableEntry> entries;
    descriptor->GetCreateParameters()->GetSortedEntries(entries);
    long long attributes = 0;
    for (int i = 0; i < entries.GetCount(); ++i)
    {
        const StringTableEntry& entry = entries.ElementAt(static_cast<unsigned>(i));
        if (!StartsWith(entry.id, kPrefix))
        {
            continue;
        }
        ++attributes;
        // _wtoi answers 0 where no number follows the prefix, so such an attribute sets label 0.
        const int n = _wtoi(entry.id.Mid(kPrefix.GetLength()).GetString());
        if (n >= 0)
        {
            labels.given[n] = entry.text;
            // Widened before the addition, so an n of INT_MAX does not overflow.
            labels.count = std::max(labels.count, static_cast<long long>(n) + 1);
        }
    }
    labels.count = std::max(labels.count, attributes);
    return labels;
}
} // namespace

LMainMenu::LMainMenu(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

// While the bar holds the focus, editing still concerns the control that had it before. If that
// one is no edit target, the question goes up to the parent, and the answer is null without a
// parent.
RCPtr<LControl> LMainMenu::GetEditTarget()
{
    if (m_SavedFocus && m_SavedFocus->IsEditTarget())
    {
        return RCPtr<LControl>(m_SavedFocus.GetMutable());
    }
    return m_Parent ? m_Parent->GetEditTarget() : RCPtr<LControl>();
}

void LMainMenu::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    LControl::OnConditionsChanged(param);
    // True only when the bit is set now and was not before. While the focus stays within the bar
    // the bit stays set, so m_SavedFocus is not overwritten by one of the bar's own controls.
    if (param && (param->GetNewConditions() & ~param->GetOldConditions() & kContainsFocus) != 0)
    {
        // The control that gave the focus up to the bar.
        if (const ConstRCPtr<LRootWindow>& root = GetRootWindow())
        {
            m_SavedFocus = root->GetLastFocusControl();
        }
    }
}

void LMainMenu::RenewIdleSubscriptions()
{
    // A bar that came from another window no longer acts on the control it took the focus from
    // there.
    if (m_SavedFocus && m_SavedFocus->GetRootWindow().Get() != GetRootWindow().Get())
    {
        m_SavedFocus = nullptr;
    }
    const RCPtr<LNotificationReceiver> receiver = WindowReceiver();
    for (LComboMenu* combo : ComboMenus())
    {
        ConnectToRootWindow(*combo, receiver);
    }
    // Updated after the loop, because ConnectToRootWindow recognises the pop-ups to switch by
    // comparing their receiver with the previous one. Outside a window the previous one is kept
    // for the same comparison at the next attachment.
    if (receiver)
    {
        m_CommandReceiver = receiver;
    }
    LControl::RenewIdleSubscriptions();
}

int LMainMenu::QueryCommandState(const ConstRCPtr<LMenuDescriptor>&, int, const WCHAR*, LMenuItemState&)
{
    return 1;
}

// Created menus are unknown to the skin, so their name, text and items are saved, the base class
// rebuilds, and they are cloned afresh from the template found then. The items are held by
// reference and so outlive the old pop-ups.
int LMainMenu::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    struct SavedMenu
    {
        Text name;
        Text text;
        ConstRCPtr<LMenuDescriptor> menu;
    };
    std::vector<SavedMenu> saved;
    const std::vector<LComboMenu*> before = ComboMenus();
    for (std::size_t k = static_cast<std::size_t>(m_SkinMenuCount); k < before.size(); ++k)
    {
        const LComboMenu& combo = *before[k];
        const RCPtr<LPopupMenu> popup = combo.GetPopupMenu();
        saved.push_back({combo.GetName(), combo.GetText(), popup ? popup->GetMenuDescriptor() : nullptr});
    }
    // Cleared so that AddSubControl can pick the template up from the new descriptor instead of
    // keeping the old one.
    m_Template = nullptr;
    const int result = LControl::BuildFromDescriptor(descriptor);
    // Read again: the pointers in before belong to the controls as they were before the rebuild.
    // The list then grows with each menu made, so the next one is placed after it.
    std::vector<LComboMenu*> menus = ComboMenus();
    for (const SavedMenu& menu : saved)
    {
        RCPtr<LComboMenu> made;
        if (MakeMenu(menu.name, menus, made) >= 0)
        {
            Fill(*made, menu.text, menu.menu);
            menus.push_back(made.Get());
        }
    }
    return result;
}

int LMainMenu::Initialize()
{
    const int result = LControl::Initialize();
    SetNotFocusable(true);
    // Walked from the end, so that the indices still to come stay valid if closing the template
    // takes it out of the list.
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        const RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        auto* combo = dynamic_cast<LComboMenu*>(child.Get());
        if (combo == nullptr)
        {
            continue;
        }
        if (combo->GetName() == kMenuTemplateName)
        {
            // Replaces a descriptor AddSubControl may have taken from the first combo menu: the
            // named template has precedence. It is closed and not counted, as it serves only as a
            // pattern.
            m_Template = combo->GetDescriptor();
            m_TemplateFromSkin = true;
            combo->Close();
            continue;
        }
        AdoptMenu(*combo);
        ++m_SkinMenuCount;
        if (!m_Template)
        {
            m_Template = combo->GetDescriptor();
        }
    }

    const MenuLabels labels = ReadLabels(m_Descriptor);
    RCPtrArray<LMenuDescriptor, 4, 0> menus;
    CreateMenuDescriptorFromAttributes(menus);
    const int count = menus.GetCount();
    // Menus are created only when labels and menus agree in number. With 3 menus and labels up to
    // MENU_LABEL.1 the count is 2, and none is created.
    if (count >= 1 && count == labels.count)
    {
        // Each one after the last, as AddMenu at the created menus' count would place it.
        std::vector<LComboMenu*> made = ComboMenus();
        for (int i = 0; i < count; ++i)
        {
            const Text label = labels.At(i);
            RCPtr<LComboMenu> combo;
            // The label is also the control's name, so a label already in use makes MakeMenu fail;
            // that menu is passed over and the rest still follow.
            if (MakeMenu(label, made, combo) >= 0)
            {
                Fill(*combo, label,
                     ConstRCPtr<LMenuDescriptor>(menus.ElementAt(static_cast<unsigned>(i)).Get()));
                made.push_back(combo.Get());
            }
        }
    }
    return result;
}

int LMainMenu::AddSubControl(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor)
{
    if (!child)
    {
        // A rebuild finds the closed template only as an entry of the skin.
        if (descriptor && descriptor->GetName() == kMenuTemplateName)
        {
            m_Template = descriptor;
        }
        return 0;
    }
    const int result = LControl::AddSubControl(child, descriptor);
    // Only a fallback: the first combo menu added wins, and later ones leave m_Template alone.
    if (!m_Template && descriptor && dynamic_cast<LComboMenu*>(child.Get()) != nullptr)
    {
        m_Template = descriptor;
    }
    return result;
}

OVRESULT LMainMenu::ReleaseInternalReferences()
{
    // The saved control lives elsewhere in the tree and would hold it together.
    m_SavedFocus = nullptr;
    m_CommandReceiver = nullptr;
    return LControl::ReleaseInternalReferences();
}

int LMainMenu::CreateMenu(const Text& name)
{
    RCPtr<LComboMenu> made;
    return MakeMenu(name, ComboMenus(), made);
}

// Checks the name first, then clones the template's descriptor with a layout of its own and lets
// the factory build the control as a child of the bar. The caller's list must match the present
// children, since its size and last entry decide the placement; made is set only on success.
int LMainMenu::MakeMenu(const Text& name, const std::vector<LComboMenu*>& menus, RCPtr<LComboMenu>& made)
{
    if (FindChild(name))
    {
        return E_INVALIDARG;
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    LControlFactory* factory = app != nullptr ? app->GetControlFactory().Get() : nullptr;
    if (!m_Template || factory == nullptr)
    {
        return E_FAIL;
    }
    const ConstRCPtr<LLayoutDescriptor>& skinLayout = m_Template->GetLayoutDescriptor();
    // A clone, because the position is changed below and the template's own layout has to stay as
    // it is for later menus.
    const RCPtr<LLayoutDescriptor> layout = skinLayout ? skinLayout->Clone() : LLayoutDescriptor::Create();
    const int count = static_cast<int>(menus.size());
    // With a skin template and 2 skin menus, the menu made at count 2 keeps the template's
    // position, and the one made at count 3 is tied to its predecessor by name. An empty bar has
    // no predecessor, so there the cloned layout stays unchanged too.
    const bool keepsTemplatePosition = m_TemplateFromSkin && count == m_SkinMenuCount;
    if (!keepsTemplatePosition && count > 0)
    {
        LayoutPosition& x = layout->Position(0);
        x.anchor = 0.0f;
        x.kind = LayoutPosition::kControl;
        x.name = menus.back()->GetName();
        x.rel = 1.0f;
        x.abs = 0.0;
    }
    const ConstRCPtr<LControlDescriptor> descriptor =
        factory->CloneControlDescriptor(m_Template, ConstRCPtr<LLayoutDescriptor>(layout.Get()), name);
    const RCPtr<LControl> created = factory->CreateControl(descriptor, RCPtr<LControl>(this));
    auto* combo = dynamic_cast<LComboMenu*>(created.Get());
    if (combo == nullptr)
    {
        // A control of another type is closed, so that a failed call does not leave it behind in
        // the bar.
        if (created)
        {
            created->Close();
        }
        return E_FAIL;
    }
    AdoptMenu(*combo);
    // A menu made while the bar is in a window is connected at once; otherwise
    // RenewIdleSubscriptions does it on attachment.
    ConnectToRootWindow(*combo, WindowReceiver());
    made = RCPtr<LComboMenu>(combo);
    return 0;
}

void LMainMenu::Fill(LComboMenu& combo, const Text& text, const ConstRCPtr<LMenuDescriptor>& menu)
{
    combo.SetText(text);
    if (const RCPtr<LPopupMenu> popup = combo.GetPopupMenu(); popup && menu)
    {
        popup->SetMenuDescriptor(menu);
    }
}

int LMainMenu::AddMenu(int index, const Text& name, const Text& label,
                       const ConstRCPtr<LMenuDescriptor>& menu)
{
    // An index equal to the count is allowed and appends. With 2 skin menus, index 1 becomes
    // position 3.
    if (index < 0 || index > CountCreatedMenus())
    {
        return E_INVALIDARG;
    }
    return InsertAt(index + m_SkinMenuCount, name, label, menu);
}

int LMainMenu::InsertMenu(const Text& nameBefore, const Text& name, const Text& label,
                          const ConstRCPtr<LMenuDescriptor>& menu)
{
    // The end counts skin menus as well: 2 skin and 3 created menus give position 5, and InsertAt
    // then answers 3.
    int position = CountComboMenus();
    if (!nameBefore.IsEmpty())
    {
        const int index = IndexOfMenu(nameBefore);
        if (index < 0)
        {
            return E_INVALIDARG;
        }
        position = index + m_SkinMenuCount;
    }
    return InsertAt(position, name, label, menu);
}

// Inserting X at position 1 of A, B, C first makes X as the fourth control. C's text, items and
// name go to the fourth control and B's to the third; the second is then filled and named X,
// giving A, X, B, C. Controls therefore do not keep their identity across an insertion: a pointer
// to the one that showed B now shows X.
int LMainMenu::InsertAt(int position, const Text& name, const Text& label,
                        const ConstRCPtr<LMenuDescriptor>& menu)
{
    std::vector<LComboMenu*> menus = ComboMenus();
    RCPtr<LComboMenu> made;
    const int result = MakeMenu(name, menus, made);
    // Creation comes before the moving, so a failure leaves the existing menus as they were.
    if (result < 0)
    {
        return result;
    }
    menus.push_back(made.Get());
    // The new control comes last; the contents move one place right to make room at position.
    for (int k = static_cast<int>(menus.size()) - 1; k > position; --k)
    {
        LComboMenu* const to = menus[static_cast<std::size_t>(k)];
        LComboMenu* const from = menus[static_cast<std::size_t>(k - 1)];
        const RCPtr<LPopupMenu> toPopup = to->GetPopupMenu();
        const RCPtr<LPopupMenu> fromPopup = from->GetPopupMenu();
        if (toPopup && fromPopup && fromPopup->GetMenuDescriptor())
        {
            toPopup->SetMenuDescriptor(fromPopup->GetMenuDescriptor());
        }
        to->SetText(from->GetText());
        // The name is copied and the source renamed first, say from C to C_, so that the two
        // controls do not both bear it when the target takes it over. The source gets its final
        // name in the next round or after the loop.
        const Text moving = from->GetName();
        RenameChild(ConstRCPtr<LControl>(from), moving + Text(u"_"));
        RenameChild(ConstRCPtr<LControl>(to), moving);
    }
    LComboMenu* const inserted = menus[static_cast<std::size_t>(position)];
    Fill(*inserted, label, menu);
    RenameChild(ConstRCPtr<LControl>(inserted), name);
    return position - m_SkinMenuCount;
}

Text LMainMenu::GetMenuName(int index) const
{
    if (index < 0 || index >= CountCreatedMenus())
    {
        return Text();
    }
    // Not null here: the check above counted the same children.
    return GetComboMenu(index + m_SkinMenuCount)->GetName();
}

int LMainMenu::IndexOfMenu(const Text& name) const
{
    const std::vector<LComboMenu*> menus = ComboMenus();
    // Stops at the skin menus, so InsertMenu cannot place anything before one of them.
    for (int k = static_cast<int>(menus.size()) - 1; k >= m_SkinMenuCount; --k)
    {
        if (menus[static_cast<std::size_t>(k)]->GetName() == name)
        {
            return k - m_SkinMenuCount;
        }
    }
    return -1;
}

RCPtr<LComboMenu> LMainMenu::GetComboMenu(int k) const
{
    if (k < 0)
    {
        return RCPtr<LComboMenu>();
    }
    int seen = 0;
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        ++g_MenuSteps;
        auto* combo =
            dynamic_cast<LComboMenu*>(m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder).Get());
        // seen advances only for combo menus, as the left side is tested first. Among a button, A
        // and B, k = 1 finds B.
        if (combo != nullptr && seen++ == k)
        {
            return RCPtr<LComboMenu>(combo);
        }
    }
    return RCPtr<LComboMenu>();
}

int LMainMenu::CountComboMenus() const
{
    int count = 0;
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        ++g_MenuSteps;
        count += dynamic_cast<LComboMenu*>(
                     m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder).Get()) != nullptr;
    }
    return count;
}

// The pointers hold no references, so a list is good only as long as the bar keeps these children.
std::vector<LComboMenu*> LMainMenu::ComboMenus() const
{
    std::vector<LComboMenu*> menus;
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        ++g_MenuSteps;
        if (auto* combo = dynamic_cast<LComboMenu*>(
                m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder).Get()))
        {
            menus.push_back(combo);
        }
    }
    return menus;
}

std::uint64_t LMainMenu::GetMenuSteps()
{
    return g_MenuSteps;
}

int LMainMenu::RestoreFocus()
{
    if (!m_SavedFocus || !m_SavedFocus->GetRootWindow())
    {
        return 1;
    }
    // A reference of its own, because moving the focus can lead to m_SavedFocus being changed
    // while the call is still running.
    RCPtr<LControl> saved(m_SavedFocus.GetMutable());
    return saved->SetFocus(true);
}

void LMainMenu::AdoptMenu(LComboMenu& menu)
{
    menu.SetFocusScopeBoundary(true);
    if (const RCPtr<LPopupMenu> popup = menu.GetPopupMenu())
    {
        popup->SetItemUpdater(GetMenuItemUpdater());
    }
}

RCPtr<LNotificationReceiver> LMainMenu::WindowReceiver() const
{
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    return root ? RCPtr<LNotificationReceiver>(root->GetPostingReceiver().GetMutable())
                : RCPtr<LNotificationReceiver>();
}

void LMainMenu::ConnectToRootWindow(LComboMenu& menu, const RCPtr<LNotificationReceiver>& receiver) const
{
    const RCPtr<LPopupMenu> popup = menu.GetPopupMenu();
    // Without a receiver the pop-up keeps the one it has, which lets a later attachment recognise
    // and replace it.
    if (!receiver || !popup)
    {
        return;
    }
    // The receiver the bar gave for the window it left gives way; one set by anyone else stays
    // (E_FAIL).
    if (m_CommandReceiver && m_CommandReceiver != receiver &&
        popup->GetCommandReceiver() == m_CommandReceiver)
    {
        popup->ClearCommandReceiver();
    }
    popup->SetCommandReceiver(receiver);
}
} // namespace OV
