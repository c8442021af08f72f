/*
 * Builds context menus from string entries and ties menu commands to hot keys. The entries come
 * from the string table or from the descriptor's create parameters, and both sources go through
 * the same grouping by id prefix. Setting a menu unbinds the commands of the old one, then gives
 * this control a local handler for each command of the new one that has hot keys, submenus
 * included. When such a command arrives as a notification, the handler sends its id on to the
 * receiver of the window's hot-key manager or, failing that, the application's.
 */
#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/MenuItemUpdater.h"
#include "ovframework/Controls/MenuBuilder.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/Notification.h"

#include <algorithm>
#include <vector>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// The window's hot-key manager when its table has keys for the command, else the
// application's when its table has; null when neither has.
LGlobalHotKeyManager* ManagerWithKeys(const LControl& control, const Text& command)
{
    if (const ConstRCPtr<LRootWindow>& root = control.GetRootWindow())
    {
        const RCPtr<LGlobalHotKeyManager>& manager = root->GetHotKeyManager();
        if (manager && manager->GetHotKeys().HasKeys(command))
        {
            return manager.GetMutable();
        }
    }
    if (LFrameworkApp* app = LFrameworkApp::GetApp())
    {
        const RCPtr<LGlobalHotKeyManager>& manager = app->GetGlobalHotKeyManager();
        if (manager && manager->GetHotKeys().HasKeys(command))
        {
            return manager.GetMutable();
        }
    }
    return nullptr;
}

// The length test comes first, so a text shorter than the prefix is rejected without cutting it.
bool StartsWith(const Text& text, const Text& prefix)
{
    return text.GetLength() >= prefix.GetLength() && text.Left(prefix.GetLength()) == prefix;
}

// Entries come in id order. A group takes the entries of its name and a dot, so that one group
// name that begins another ("A" and "AB") does not take the other's entries.
void MenusFromEntries(const Array<StringTableEntry>& entries, RCPtrArray<LMenuDescriptor, 4, 0>& out)
{
    static const Text kPrefix(u"CONTEXT_MENU");
    static const Text kDottedPrefix(u"CONTEXT_MENU.");
    MenuStringList single;
    std::vector<Text> groups;
    for (int i = 0; i < entries.GetCount(); ++i)
    {
        const StringTableEntry& entry = entries.ElementAt(static_cast<unsigned>(i));
        if (StartsWith(entry.id, kDottedPrefix))
        {
            // The rest of the id after the prefix becomes the item's id: CONTEXT_MENU.Copy gives
            // Copy.
            single.PushBack({entry.id.Mid(kDottedPrefix.GetLength()), entry.text});
        }
        else if (StartsWith(entry.id, kPrefix))
        {
            // CONTEXT_MENU_A.Copy belongs to the group CONTEXT_MENU_A. An id without a dot has no
            // item part and is skipped.
            const int dot = entry.id.Find(Text(u"."));
            if (dot >= 0)
            {
                Text group = entry.id.Left(dot);
                if (std::find(groups.begin(), groups.end(), group) == groups.end())
                {
                    groups.push_back(group);
                }
            }
        }
    }
    // A single entry of the plain form is enough for the groups to be ignored, so the result is
    // then exactly one menu.
    if (single.GetCount() > 0)
    {
        out.PushBack(CreateMenuDescriptorFromStrings(single));
        return;
    }
    // The dot takes part in the order of the ids, so it can differ from that of the group names.
    // By character code CONTEXT_MENU_A-B.x comes before CONTEXT_MENU_A.x, while the group
    // CONTEXT_MENU_A comes before CONTEXT_MENU_A-B.
    std::sort(groups.begin(), groups.end());
    for (const Text& group : groups)
    {
        const Text prefix = group + Text(u".");
        MenuStringList list;
        for (int i = 0; i < entries.GetCount(); ++i)
        {
            const StringTableEntry& entry = entries.ElementAt(static_cast<unsigned>(i));
            if (StartsWith(entry.id, prefix))
            {
                list.PushBack({entry.id.Mid(prefix.GetLength()), entry.text});
            }
        }
        out.PushBack(CreateMenuDescriptorFromStrings(list));
    }
}
} // namespace

int LControl::CreateMenusFromStringTable(RCPtrArray<LMenuDescriptor, 4, 0>& out) const
{
    if (const ConstRCPtr<LStringTable>& table = GetStringTable())
    {
        Array<StringTableEntry> entries;
        table->GetSortedEntries(entries);
        MenusFromEntries(entries, out);
    }
    // The result is 0 with or without a table; only out tells whether menus were added.
    return 0;
}

int LControl::CreateMenuDescriptorFromAttributes(RCPtrArray<LMenuDescriptor, 4, 0>& out) const
{
    if (m_Descriptor && m_Descriptor->GetCreateParameters())
    {
        Array<StringTableEntry> entries;
        m_Descriptor->GetCreateParameters()->GetSortedEntries(entries);
        MenusFromEntries(entries, out);
    }
    return 1;
}

const RCPtr<LMenuItemUpdater>& LControl::GetMenuItemUpdater()
{
    if (!m_MenuItemUpdater)
    {
        // Made on first use. The internal reference is counted once, together with the creation,
        // because later calls find the updater in place.
        m_MenuItemUpdater = new LMenuItemUpdater(this);
        AddInternalReferences(1);
    }
    return m_MenuItemUpdater;
}

int LControl::SetContextMenu(const ConstRCPtr<LMenuDescriptor>& menu)
{
    // The old menu must be unbound first: handlers are removed by command id, so unbinding after
    // binding would also take away the handler of a command that both menus share.
    if (m_ContextMenu)
    {
        BindMenuHotKeys(m_ContextMenu, false);
    }
    m_ContextMenu = menu;
    if (m_ContextMenu)
    {
        BindMenuHotKeys(m_ContextMenu, true);
    }
    return 0;
}

// Walks the menu recursively. An item with a submenu is only a step on the way: its own command is
// not bound, only those below it.
int LControl::BindMenuHotKeys(const ConstRCPtr<LMenuDescriptor>& menu, bool bind)
{
    if (!menu)
    {
        return E_INVALIDARG;
    }
    for (int i = 0; i < menu->GetItemCount(); ++i)
    {
        RCPtr<LMenuItemDescriptor> item = menu->GetItem(i);
        if (item->HasSubmenu())
        {
            BindMenuHotKeys(item, bind);
            continue;
        }
        const Text& command = item->GetCommandId();
        if (command.IsEmpty() || ManagerWithKeys(*this, command) == nullptr)
        {
            continue;
        }
        if (bind)
        {
            GetOrCreateHandlers()->AddLocalHandler(&LControl::ForwardMenuCommand, command.GetString());
        }
        else if (m_Handlers)
        {
            // Handlers are removed only if the list exists; unbinding does not create one.
            m_Handlers->RemoveHandler(nullptr, command.GetString());
        }
    }
    return 0;
}

int LControl::ForwardMenuCommand(const ConstRCPtr<LNotificationDistributor>&,
                                 const ConstRCPtr<LNotification>& notification)
{
    // The window's manager is used only if it has keys for the command. The application's manager
    // is the fallback without that test.
    const Text command(notification->GetID());
    LGlobalHotKeyManager* manager = nullptr;
    if (const ConstRCPtr<LRootWindow>& root = GetRootWindow())
    {
        const RCPtr<LGlobalHotKeyManager>& own = root->GetHotKeyManager();
        manager = own && own->GetHotKeys().HasKeys(command) ? own.GetMutable() : nullptr;
    }
    if (manager == nullptr)
    {
        if (LFrameworkApp* app = LFrameworkApp::GetApp())
        {
            manager = app->GetGlobalHotKeyManager().GetMutable();
        }
    }
    if (manager != nullptr && manager->GetReceiver())
    {
        // Only the id goes to the receiver; the parameter is null.
        DeliverNotification(manager->GetReceiver(), notification->GetID(), nullptr);
    }
    return 1;
}
} // namespace OV
