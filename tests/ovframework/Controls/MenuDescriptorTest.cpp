/*
 * Tests menu trees directly: where items may be inserted, how item state is read, what a copy
 * shares with its source, and when items are destroyed. MakeTree supplies a tree three levels
 * deep, and Describe turns a tree back into text while checking that each item's parent is the
 * menu it was reached through. The lifetime tests hold some items from outside, so that they can
 * see links being cut while the objects still exist.
 */
#include "ovframework/Controls/MenuDescriptor.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;

// Shared by all CountedItem objects, so a test that reads it sets it to 0 first.
int g_Destroyed = 0;

// An item that reports its own destruction, which shows whether dropping a menu really frees what
// hangs below it.
class CountedItem : public LMenuItemDescriptor
{
public:
    explicit CountedItem(const char16_t* label) : LMenuItemDescriptor(label, u"NID_X", true, false, false) {}
    ~CountedItem() override { ++g_Destroyed; }
};

// "File(Open, -, Recent(One, Two)), Quit", each item's parent the menu listing it.
RCPtr<LMenuDescriptor> MakeTree()
{
    RCPtr<LMenuDescriptor> root = CreateMenuDescriptor();
    RCPtr<LMenuItemDescriptor> file = CreateMenuItemDescriptor(u"File", u"", true, false);
    file->InsertItem(0, u"Open", u"NID_OPEN", true, true);
    file->InsertSeparator(1);
    // Disabled on purpose: the copy test reads this flag back to see that it was carried over.
    RCPtr<LMenuItemDescriptor> recent = CreateMenuItemDescriptor(u"Recent", u"", false, false);
    recent->InsertItem(0, u"Two", u"NID_TWO", true, false);
    // Inserting at 0 again pushes Two to index 1, so the list reads One, Two.
    recent->InsertItem(0, u"One", u"NID_ONE", true, false);
    file->InsertItem(2, recent);
    root->InsertItem(0, file);
    root->InsertItem(1, u"Quit", u"NID_APP_EXIT_REQ", true, false);
    root->GetItem(1)->SetHelpText(u"Leaves");
    root->GetItem(1)->SetHotKeyText(u"Alt+F4");
    return root;
}

// Recursion passes the item as the menu, so the parent check compares each nested item with the
// item that contains it.
std::string Describe(const LMenuDescriptor& menu)
{
    std::string text;
    for (int i = 0; i < menu.GetItemCount(); ++i)
    {
        RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        EXPECT_EQ(item->GetParent(), &menu) << "item " << i;
        text += i > 0 ? ", " : "";
        text += item->IsSeparator() ? "-" : item->GetLabel().ToUTF8().GetString();
        if (item->HasSubmenu())
        {
            text += "(" + Describe(*item) + ")";
        }
    }
    return text;
}

TEST(MenuDescriptor, InsertsOnlyWithinTheItems)
{
    RCPtr<LMenuDescriptor> menu = CreateMenuDescriptor();
    // Valid positions run from 0 to the item count, the count itself meaning append. On an empty
    // menu 1 is already too far, while further down 1 is accepted once B is in place.
    EXPECT_EQ(menu->InsertItem(1, u"Late", u"NID_LATE", true, false), E_INVALIDARG);
    EXPECT_EQ(menu->InsertItem(-1, u"Early", u"NID_EARLY", true, false), E_INVALIDARG);
    EXPECT_EQ(menu->InsertItem(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(menu->GetItemCount(), 0);
    EXPECT_EQ(menu->InsertItem(0, u"B", u"NID_B", true, false), 0);
    EXPECT_EQ(menu->InsertItem(1, u"C", u"NID_C", true, false), 1);
    EXPECT_EQ(menu->InsertItem(0, u"A", u"NID_A", true, false), 0);
    EXPECT_EQ(menu->InsertSeparator(3), 3);
    EXPECT_EQ(Describe(*menu), "A, B, C, -");
    // Four items end at index 3; reading past them gives an empty pointer instead of an error
    // code.
    EXPECT_TRUE(menu->GetItem(4).IsEmpty());

    RCPtr<LMenuItemDescriptor> separator = menu->GetItem(3);
    EXPECT_TRUE(separator->GetLabel().IsEmpty());
    EXPECT_TRUE(separator->GetCommandId().IsEmpty());
    EXPECT_TRUE(separator->IsEnabled());
    EXPECT_FALSE(separator->IsChecked());

    // A plain menu is no item; an item converts.
    EXPECT_TRUE(RCPtr<LMenuItemDescriptor>(menu).IsEmpty());
    RCPtr<LMenuDescriptor> asMenu = separator;
    EXPECT_FALSE(RCPtr<LMenuItemDescriptor>(asMenu).IsEmpty());
    EXPECT_TRUE(separator->ToString() == u"");
    EXPECT_TRUE(menu->GetItem(0)->ToString() == u"A");
}

TEST(MenuDescriptor, ItemStateResetsOnBadIndex)
{
    RCPtr<LMenuDescriptor> root = MakeTree();
    RCPtr<LMenuItemDescriptor> file = root->GetItem(0);
    LMenuItemState state;
    EXPECT_EQ(file->GetItemState(0, state), 0);
    EXPECT_EQ(state, (LMenuItemState{true, true, u"Open"}));
    // File has three items, so 3 is the first index past the end. The state is filled with stale
    // values before the call to prove that a failed call resets it to the defaults.
    for (int index : {3, -1})
    {
        state = {true, true, u"stale"};
        EXPECT_EQ(file->GetItemState(index, state), E_INVALIDARG);
        EXPECT_EQ(state, LMenuItemState());
    }
    // Labels are compared with regard to case.
    EXPECT_NE((LMenuItemState{true, false, u"open"}), (LMenuItemState{true, false, u"Open"}));
}

TEST(MenuDescriptor, CopyIsDeepAndIndependent)
{
    RCPtr<LMenuDescriptor> root = MakeTree();
    RCPtr<LMenuDescriptor> copy = root->Copy();
    EXPECT_EQ(copy->GetParent(), nullptr);
    EXPECT_EQ(Describe(*copy), "File(Open, -, Recent(One, Two)), Quit");

    RCPtr<LMenuItemDescriptor> quit = copy->GetItem(1);
    EXPECT_TRUE(quit->GetCommandId() == u"NID_APP_EXIT_REQ");
    EXPECT_TRUE(quit->GetHelpText() == u"Leaves");
    EXPECT_TRUE(quit->GetHotKeyText() == u"Alt+F4");
    RCPtr<LMenuItemDescriptor> recent = copy->GetItem(0)->GetItem(2);
    EXPECT_FALSE(recent->IsEnabled());
    EXPECT_TRUE(copy->GetItem(0)->GetItem(1)->IsSeparator());
    // Equal text could also come from a shared item, so the addresses are compared as well.
    EXPECT_NE(recent.Get(), root->GetItem(0)->GetItem(2).Get());

    // Changes at two depths of the copy must leave the source as it was.
    recent->GetItem(0)->SetLabel(u"Changed");
    quit->SetLabel(u"Exit");
    EXPECT_EQ(Describe(*root), "File(Open, -, Recent(One, Two)), Quit");

    // An item copied alone leaves its parent behind.
    RCPtr<LMenuItemDescriptor> file = root->GetItem(0)->Copy();
    EXPECT_EQ(file->GetParent(), nullptr);
    EXPECT_EQ(Describe(*file), "Open, -, Recent(One, Two)");
}

TEST(MenuDescriptor, ReleasingReferencesUnlinksEveryItem)
{
    RCPtr<LMenuDescriptor> menu = CreateMenuDescriptor();
    for (int i = 0; i < 3; ++i)
    {
        menu->InsertItem(i, u"Item", u"NID_ITEM", true, false);
    }
    // These handles keep the items alive after the menu lets go of them, so their links and counts
    // can be examined.
    RCPtr<LMenuItemDescriptor> items[] = {menu->GetItem(0), menu->GetItem(1), menu->GetItem(2)};
    // One internal reference for each of the three items; releasing them brings the count back to
    // 0.
    EXPECT_EQ(menu->GetInternalReferenceCount(), 3);
    EXPECT_EQ(menu->ReleaseReferences(), 0);
    EXPECT_EQ(menu->GetItemCount(), 0);
    EXPECT_EQ(menu->GetInternalReferenceCount(), 0);
    // Only the local handle is left on the menu, and below, only the array's handle on each item.
    EXPECT_EQ(menu->GetReferenceCount(), 1);
    for (const RCPtr<LMenuItemDescriptor>& item : items)
    {
        EXPECT_EQ(item->GetParent(), nullptr);
        EXPECT_EQ(item->GetReferenceCount(), 1);
    }
}

TEST(MenuDescriptor, DroppingTheRootFreesTheTree)
{
    g_Destroyed = 0;
    RCPtr<LMenuDescriptor> root = CreateMenuDescriptor();
    RCPtr<LMenuItemDescriptor> outer(new CountedItem(u"Outer"));
    outer->InsertItem(0, RCPtr<LMenuItemDescriptor>(new CountedItem(u"Inner")));
    root->InsertItem(0, outer);
    root->InsertItem(1, RCPtr<LMenuItemDescriptor>(new CountedItem(u"Kept")));
    RCPtr<LMenuItemDescriptor> kept = root->GetItem(1);
    // From here on the tree alone keeps Outer and, through it, Inner alive.
    outer = nullptr;

    root = nullptr;
    // Outer and Inner are gone; Kept survives through the local handle, so the count is 2 and not
    // yet 3.
    EXPECT_EQ(g_Destroyed, 2);
    // An item held from outside outlives its menu, unlinked.
    EXPECT_EQ(kept->GetParent(), nullptr);
    kept = nullptr;
    EXPECT_EQ(g_Destroyed, 3);
}
} // namespace
