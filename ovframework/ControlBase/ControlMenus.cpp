#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/MenuItemUpdater.h"
#include "ovframework/Controls/MenuBuilder.h"
#include "ovframework/Utilities/Storage/StringTable.h"

#include <algorithm>
#include <vector>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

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
            single.PushBack({entry.id.Mid(kDottedPrefix.GetLength()), entry.text});
        }
        else if (StartsWith(entry.id, kPrefix))
        {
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
    if (single.GetCount() > 0)
    {
        out.PushBack(CreateMenuDescriptorFromStrings(single));
        return;
    }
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
        m_MenuItemUpdater = new LMenuItemUpdater(this);
        AddInternalReferences(1);
    }
    return m_MenuItemUpdater;
}
} // namespace OV
