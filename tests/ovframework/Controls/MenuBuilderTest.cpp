/*
 * Builds menus from lists of key and value strings and compares the resulting trees with expected
 * text. A table of inputs goes through CreateMenuDescriptorFromStrings, and Describe walks each
 * tree recursively, so a single string comparison covers order, nesting, command ids and help. Two
 * further tests check that submenus made from one shared list can be changed separately, and that
 * BuildMenuLevel clears the menu it is given or creates one.
 */
#include "ovframework/Controls/MenuBuilder.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>

namespace
{
using namespace OV;

std::string Utf8(const StringT<WCHAR, char>& text)
{
    // The returned std::string takes its own copy of the characters before the temporary UTF-8
    // string is destroyed.
    return text.ToUTF8().GetString();
}

// Items as "label[command]{help}(submenu)", separators as "-"; also checks the parent links.
std::string Describe(const LMenuDescriptor& menu)
{
    std::string text;
    for (int i = 0; i < menu.GetItemCount(); ++i)
    {
        RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        EXPECT_EQ(item->GetParent(), &menu) << "item " << i;
        EXPECT_TRUE(item->IsEnabled());
        EXPECT_FALSE(item->IsChecked());
        text += i > 0 ? ", " : "";
        if (item->IsSeparator())
        {
            text += "-";
            EXPECT_TRUE(item->GetLabel().IsEmpty() && item->GetCommandId().IsEmpty());
            continue;
        }
        text += Utf8(item->GetLabel());
        text += item->GetCommandId().IsEmpty() ? "" : "[" + Utf8(item->GetCommandId()) + "]";
        text += item->GetHelpText().IsEmpty() ? "" : "{" + Utf8(item->GetHelpText()) + "}";
        // An item with a submenu is itself a menu, so the same function describes the nested
        // level.
        text += item->HasSubmenu() ? "(" + Describe(*item) + ")" : "";
    }
    return text;
}

MenuStringList Entries(std::initializer_list<std::pair<const char16_t*, const char16_t*>> pairs)
{
    MenuStringList list;
    for (const auto& [key, value] : pairs)
    {
        list.PushBack({key, value});
    }
    return list;
}

TEST(MenuBuilder, BuildsTreesFromKeyValuePairs)
{
    struct Case
    {
        const char* name;
        MenuStringList entries;
        const char* menu;
    };
    // A key reads list.index.command, without the list at the top level; a trailing dot names a
    // list instead of a command. Indexes count up from 0: with 1.A, 0.B, 2.C, 1.D, the first entry
    // is skipped because 0 is awaited, 0.B is taken, 2.C is skipped and 1.D is taken. A reference
    // back to a list still being built is left out, which ends the recursion.
    const Case cases[] = {
        {"no entries", Entries({}), ""},
        {"submenu, separator, help",
         Entries({{u"0.EDIT.", u"Edit"},
                  {u"0.x", u"dropped"},
                  {u"1.-", u""},
                  {u"2.NID_APP_EXIT_REQ", u"Exit|Leaves the program"},
                  {u"EDIT.0.NID_EDIT_COPY_REQ", u"Copy"},
                  {u"EDIT.1.NID_EDIT_PASTE_REQ", u"Paste"}}),
         "Edit(Copy[NID_EDIT_COPY_REQ], Paste[NID_EDIT_PASTE_REQ]), -, Exit[NID_APP_EXIT_REQ]{Leaves the "
         "program}"},
        {"index must follow on", Entries({{u"1.A", u"a"}, {u"0.B", u"b"}, {u"2.C", u"c"}, {u"1.D", u"d"}}),
         "b[B], d[D]"},
        {"reference to a list without keys", Entries({{u"0.NONE.", u"None"}, {u"1.X", u"x"}}), "x[X]"},
        {"submenu help", Entries({{u"0.S.", u"Sub|Opens"}, {u"S.0.X", u"x"}}), "Sub{Opens}(x[X])"},
        {"help splits at the first bar", Entries({{u"0.A", u"a|b|c"}, {u"1.B", u"b|"}, {u"2.C", u"|h"}}),
         "a[A]{b|c}, b[B], [C]{h}"},
        {"digits then letters", Entries({{u"0.A", u"a"}, {u"1.B", u"b"}, {u"2abc.C", u"c"}}),
         "a[A], b[B], c[C]"},
        {"unpadded ten sorts early",
         Entries({{u"0.A", u"a"}, {u"1.B", u"b"}, {u"10.K", u"k"}, {u"2.C", u"c"}}), "a[A], b[B], c[C]"},
        {"malformed keys",
         Entries({{u"X", u"x"}, {u"", u"e"}, {u"0", u"z"}, {u".0.Y", u"y"}, {u"0.A", u"a"}}), "a[A]"},
        {"shared submenu copied per reference",
         Entries({{u"0.S.", u"one"}, {u"1.S.", u"two"}, {u"S.0.X", u"x"}}), "one(x[X]), two(x[X])"},
        {"list referring to itself",
         Entries({{u"0.LOOP.", u"Loop"}, {u"LOOP.0.LOOP.", u"Again"}, {u"LOOP.1.X", u"x"}}), "Loop(x[X])"},
        {"lists referring to each other",
         Entries({{u"0.A.", u"a"}, {u"A.0.B.", u"b"}, {u"B.0.A.", u"back"}, {u"B.1.Y", u"y"}}), "a(b(y[Y]))"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LMenuDescriptor> menu = CreateMenuDescriptorFromStrings(c.entries);
        ASSERT_FALSE(menu.IsEmpty());
        EXPECT_EQ(menu->GetParent(), nullptr);
        EXPECT_EQ(Describe(*menu), c.menu);
    }
}

TEST(MenuBuilder, SharedListsGiveSeparateSubmenus)
{
    RCPtr<LMenuDescriptor> menu =
        CreateMenuDescriptorFromStrings(Entries({{u"0.S.", u"one"}, {u"1.S.", u"two"}, {u"S.0.X", u"x"}}));
    // GetItem hands out the item in the tree, not a copy, so the new label would show under the
    // second submenu if both shared their items.
    RCPtr<LMenuItemDescriptor> first = menu->GetItem(0)->GetItem(0);
    first->SetLabel(u"changed");
    EXPECT_TRUE(menu->GetItem(1)->GetItem(0)->GetLabel() == u"x");
}

TEST(MenuBuilder, LevelBuilderEmptiesTheGivenMenu)
{
    RCPtr<LMenuDescriptor> menu = CreateMenuDescriptor();
    // This item must be gone after the build; the handle below keeps it alive so that its parent
    // link can still be read.
    menu->InsertItem(0, u"Old", u"NID_OLD", true, true);
    RCPtr<LMenuItemDescriptor> old = menu->GetItem(0);
    MenuNamedLists named;
    named[u"N"] = Entries({{u"NID_Y", u"y"}});
    // Keys at this level carry no index: the entries keep their given order, and "N." looks up the
    // list named N.
    EXPECT_EQ(BuildMenuLevel(Entries({{u"NID_X", u"x"}, {u"N.", u"n"}}), named, menu), 0);
    EXPECT_EQ(Describe(*menu), "x[NID_X], n(y[NID_Y])");
    EXPECT_EQ(old->GetParent(), nullptr);

    // An empty pointer goes in, and the call fills it with a new menu.
    RCPtr<LMenuDescriptor> made;
    EXPECT_EQ(BuildMenuLevel(Entries({{u"-", u""}}), named, made), 0);
    ASSERT_FALSE(made.IsEmpty());
    EXPECT_EQ(Describe(*made), "-");
}
} // namespace
