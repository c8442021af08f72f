/*
 * Turns flat key and value pairs into a menu tree in two passes. CreateMenuDescriptorFromStrings
 * first sorts the entries into a top-level list and named lists, dropping those out of sequence;
 * BuildMenuLevel then has Build walk the top-level list and descend into a named list wherever a
 * key ends in a dot. Named lists may thus come after the entries that refer to them.
 */
#include "ovframework/Controls/MenuBuilder.h"

#include <climits>
#include <vector>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// Leading blanks, an optional sign, then decimal digits up to the first other character; 0
// without digits. Saturates instead of overflowing.
int ReadInteger(const Text& text)
{
    const WCHAR* c = text.GetString();
    while (*c == u' ' || (*c >= u'\t' && *c <= u'\r'))
    {
        ++c;
    }
    bool negative = *c == u'-';
    if (*c == u'-' || *c == u'+')
    {
        ++c;
    }
    long long value = 0;
    for (; *c >= u'0' && *c <= u'9'; ++c)
    {
        // Digits past this bound are read but not added, so value stays within long long. For
        // 2147483648 it ends one above INT_MAX and the result is INT_MAX.
        if (value <= INT_MAX)
        {
            value = value * 10 + (*c - u'0');
        }
    }
    if (negative)
    {
        value = -value;
    }
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// Appends to menu what list describes. Position follows the item count, so a skipped entry leaves
// no gap. expanding holds the names of the lists open on the way down to this call.
void Build(const MenuStringList& list, const MenuNamedLists& namedLists, LMenuDescriptor& menu,
           std::vector<Text>& expanding)
{
    for (int i = 0; i < list.GetCount(); ++i)
    {
        const MenuStringEntry& entry = list.ElementAt(static_cast<unsigned>(i));
        const Text& key = entry.key;
        // For "Copy|Copies the text" the bar is at 4: the label is "Copy" and the help text starts
        // at 5.
        int bar = entry.value.Find(Text(u"|"));
        Text label = bar < 0 ? entry.value : entry.value.Left(bar);
        Text help = bar < 0 ? Text() : entry.value.Mid(bar + 1);

        int length = key.GetLength();
        if (length > 0 && key.GetString()[length - 1] == u'.')
        {
            int end = length;
            while (end > 0 && key.GetString()[end - 1] == u'.')
            {
                --end;
            }
            Text name = key.Left(end);
            auto found = namedLists.find(name);
            bool cycle = false;
            for (const Text& open : expanding)
            {
                cycle = cycle || open == name;
            }
            // An unknown or already open list drops the whole item, not just its submenu.
            if (found == namedLists.end() || cycle)
            {
                continue;
            }
            RCPtr<LMenuItemDescriptor> item = CreateMenuItemDescriptor(label, Text(), true, false);
            if (!help.IsEmpty())
            {
                item->SetHelpText(help);
            }
            // Filled before it is listed: emptying a menu also drops its parent link.
            expanding.push_back(name);
            Build(found->second, namedLists, *item.GetMutable(), expanding);
            // Taken off again, so two items side by side may both open the same list.
            expanding.pop_back();
            menu.InsertItem(menu.GetItemCount(), item);
        }
        else if (key == u"-")
        {
            menu.InsertSeparator(menu.GetItemCount());
        }
        else
        {
            RCPtr<LMenuItemDescriptor> item = CreateMenuItemDescriptor(label, key, true, false);
            item->SetHelpText(help);
            menu.InsertItem(menu.GetItemCount(), item);
        }
    }
}
} // namespace

OVRESULT BuildMenuLevel(const MenuStringList& list, const MenuNamedLists& namedLists,
                        RCPtr<LMenuDescriptor>& menu)
{
    if (menu.IsEmpty())
    {
        menu = CreateMenuDescriptor();
    }
    else
    {
        // The object itself is kept, so others holding it see the new contents; its link to a
        // parent is dropped as well.
        menu->ReleaseReferences();
    }
    std::vector<Text> expanding;
    Build(list, namedLists, *menu.GetMutable(), expanding);
    return 0;
}

RCPtr<LMenuDescriptor> CreateMenuDescriptorFromStrings(const MenuStringList& entries)
{
    static const Text kDot(u".");
    MenuStringList topLevel;
    MenuNamedLists namedLists;
    for (int i = 0; i < entries.GetCount(); ++i)
    {
        const MenuStringEntry& entry = entries.ElementAt(static_cast<unsigned>(i));
        StringArrayT<WCHAR, char> parts = entry.key.Split(kDot);
        if (parts.GetCount() < 2)
        {
            continue;
        }
        const Text& first = parts.ElementAt(0);
        // Stays -1 for a key that starts with a dot; no count equals that, so the entry is dropped
        // below.
        int index = -1;
        int itemPart = 1;
        MenuStringList* target = &topLevel;
        if (!first.IsEmpty())
        {
            WCHAR lead = first.GetString()[0];
            if (lead >= u'0' && lead <= u'9')
            {
                index = ReadInteger(first);
            }
            else
            {
                // For "EDIT.0.NID_Y" the target is list "EDIT", the index 0 and the item key
                // "NID_Y".
                target = &namedLists[first];
                index = ReadInteger(parts.ElementAt(1));
                itemPart = 2;
            }
        }
        Text itemKey =
            itemPart < parts.GetCount() ? parts.ElementAt(static_cast<unsigned>(itemPart)) : Text();
        int keyLength = entry.key.GetLength();
        // The key has at least two parts and therefore a dot, so it is not empty here. The final
        // dot, lost in the split, is put back because Build tells a submenu by it: "0.EDIT."
        // yields "EDIT.".
        if (entry.key.GetString()[keyLength - 1] == u'.')
        {
            itemKey += u'.';
        }
        // Only the next free number is accepted: after "0.A", both a second "0.B" and an early
        // "2.C" are dropped.
        if (index == target->GetCount())
        {
            target->PushBack({itemKey, entry.value});
        }
    }
    RCPtr<LMenuDescriptor> menu;
    BuildMenuLevel(topLevel, namedLists, menu);
    return menu;
}
} // namespace OV
