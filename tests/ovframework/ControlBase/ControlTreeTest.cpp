/*
 * Exercises how a control owns, orders, names and releases its children, using small trees that
 * each test builds for itself. A child is attached through its constructor, SetParent or the
 * list's Add; the list then answers by position in a requested order or by name, and generation
 * numbers tell whether its sorted orders are current. Later tests move and rename controls inside
 * a tree and check that a refused change leaves parent, children and counts as they were. Lifetime
 * is followed through counters of destroyed controls, so the scopes and the moment a local handle
 * is dropped are part of what is tested.
 */
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/MenuItemUpdater.h"
#include "tests/ovframework/ControlBase/TestControl.h"
#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using controltest::Make;
using controltest::TestControl;
using controltest::Text;
using OV::LControl;
using OV::RCPtr;

class ControlTreeTest : public sim::MachineFixture
{
protected:
    // Joins the child names in the requested order without a separator. It reads through the
    // non-const GetAt, so asking for a sorted order also brings a stale cache up to date.
    static std::string Names(LControl& parent, int order)
    {
        std::string names;
        for (int i = 0; i < parent.GetChildCount(); ++i)
        {
            names +=
                TestControl::Narrow(parent.GetChildren().GetAt(static_cast<unsigned>(i), order)->GetName());
        }
        return names;
    }
    // Takes the array's own order. Controls that share a name look alike in the result, so callers
    // compare pointers as well where that matters.
    static std::string Names(const OV::RCPtrArray<LControl, 4, 0>& controls)
    {
        std::string names;
        for (int i = 0; i < controls.GetCount(); ++i)
        {
            names += TestControl::Narrow(controls.ElementAt(static_cast<unsigned>(i))->GetName());
        }
        return names;
    }

    // Receives the removal messages of controls made with its address. As a fixture member it
    // outlives the controls held by a test body.
    std::vector<std::string> hooks;
};

// With nothing docked, A (z 5) and C (z 1) are clipped and sort by z-order to C, A; B comes last
// despite its z of 1 because it is unclipped. Docking C on one axis puts it behind A, which has no
// docked axis, whatever their z-orders: A, C, B.
TEST_F(ControlTreeTest, DrawingOrderPutsClippedFirstThenFewerDockedAxesThenZOrder)
{
    struct Case
    {
        const char* name;
        bool dockCOnX;
        const char* drawOrder;
    };
    const Case cases[] = {
        {"undocked", false, "CAB"},
        {"C docked on X", true, "ACB"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto parent = Make(nullptr, u"P");
        auto a = Make(parent, u"A");
        a->GetLayout()->SetZOrder(5);
        // B is set up while detached and joins already unclipped. It must be attached before C is
        // made, or the insertion order would not be ABC.
        auto b = Make(nullptr, u"B");
        b->GetLayout()->SetZOrder(1);
        b->GetLayout()->SetClipToParent(false);
        ASSERT_EQ(b->SetParent(parent), 0);
        auto cc = Make(parent, u"C");
        cc->GetLayout()->SetZOrder(1);
        cc->GetLayout()->Position(0).isDocked = c.dockCOnX;
        // Layout setters of this kind raise the generation themselves.
        parent->GetChildren().Invalidate();
        EXPECT_EQ(Names(*parent, LControl::DrawOrder), c.drawOrder);
        // Neither z-order, clipping nor docking moves a child in the insertion order.
        EXPECT_EQ(Names(*parent, LControl::InsertionOrder), "ABC");
    }
}

TEST_F(ControlTreeTest, TabOrderSortsByTabStopKeepingInsertionOrderOnTies)
{
    auto parent = Make(nullptr, u"P");
    // The tab stops sort to -1, 0, 2, 2, which gives children 2 and 4, then 1 and 3. The last two
    // tie and stay in the order they were added, hence "2413".
    const struct
    {
        const char16_t* name;
        LONG tabStop;
    } children[] = {{u"1", 2}, {u"2", -1}, {u"3", 2}, {u"4", 0}};
    for (const auto& child : children)
    {
        // The returned handle is dropped at once; the parent's reference keeps the child alive.
        Make(parent, child.name)->GetLayout()->SetTabStop(child.tabStop);
    }
    parent->GetChildren().Invalidate();
    EXPECT_EQ(Names(*parent, LControl::TabOrder), "2413");
}

TEST_F(ControlTreeTest, OrderCachesAreRebuiltOnFirstRequestAfterAChangeOnly)
{
    auto parent = Make(nullptr, u"P");
    auto a = Make(parent, u"A");
    LControl::ChildControlList& list = parent->GetChildren();
    // Adding A moved the list's generation on, and nothing has built the sorted orders since, so
    // the two numbers differ.
    EXPECT_NE(list.GetCachedGeneration(), list.GetGeneration());
    // The insertion order needs no cache.
    list.GetAt(0, LControl::InsertionOrder);
    EXPECT_NE(list.GetCachedGeneration(), list.GetGeneration());
    list.GetAt(0, LControl::DrawOrder);
    // Remembered to show that the tab order request that follows finds the cache current: both
    // sorted orders are covered by one cached generation.
    int built = list.GetCachedGeneration();
    EXPECT_EQ(built, list.GetGeneration());
    list.GetAt(0, LControl::TabOrder);
    EXPECT_EQ(list.GetCachedGeneration(), built);

    // A child's clipping is a sort key: the cache goes stale.
    a->SetClipToParent(false);
    EXPECT_NE(list.GetCachedGeneration(), list.GetGeneration());
    // Names requests the draw order, and that request is what rebuilds the cache checked on the
    // next line.
    EXPECT_EQ(Names(*parent, LControl::DrawOrder), "A");
    EXPECT_EQ(list.GetCachedGeneration(), list.GetGeneration());
}

// Null gives E_INVALIDARG and a taken name E_FAIL. A refused Add must leave the generation, the
// children and the refused control's parent untouched.
TEST_F(ControlTreeTest, AddRefusesNullAndTakenNamesAndRemoveReportsTheIndex)
{
    auto parent = Make(nullptr, u"P", &hooks);
    auto a = Make(parent, u"A");
    auto b = Make(parent, u"B");
    int generation = parent->GetChildren().GetGeneration();
    EXPECT_EQ(parent->GetChildren().Add(RCPtr<LControl>()), E_INVALIDARG);
    auto twin = Make(nullptr, u"A");
    EXPECT_EQ(parent->GetChildren().Add(twin), E_FAIL);
    EXPECT_EQ(parent->GetChildren().GetGeneration(), generation);
    EXPECT_EQ(Names(*parent, LControl::InsertionOrder), "AB");
    EXPECT_FALSE(twin->GetParent());

    // The twin bears the name of a real child, yet Remove and GetChildIndex answer -1 for it: they
    // go by the object, not by its name.
    EXPECT_EQ(parent->GetChildren().Remove(twin.Get()), -1);
    EXPECT_EQ(parent->GetChildIndex(b.Get(), LControl::InsertionOrder), 1);
    EXPECT_EQ(parent->GetChildIndex(twin.Get(), LControl::TabOrder), -1);
    // A successful Remove returns the index the child had, here 0, so zero is not a "nothing done"
    // answer.
    EXPECT_EQ(parent->GetChildren().Remove(a.Get()), 0);
    EXPECT_FALSE(a->GetParent());
    // One entry only: the failed removal of the twin did not reach the hook.
    EXPECT_EQ(hooks, std::vector<std::string>{"removed A at 0"});
    // The first call still has B to remove and returns 0; the second finds the list empty and
    // returns 1.
    EXPECT_EQ(parent->GetChildren().RemoveAll(), 0);
    EXPECT_EQ(parent->GetChildren().RemoveAll(), 1);
    // Attached children count as internal references to their parent, so an emptied list must
    // bring the count back to zero.
    EXPECT_EQ(parent->GetInternalReferenceCount(), 0);
}

// Names are looked up by an index kept in step with every change of the list: removals from the
// middle, renames, names that differ in case only, and the one unnamed child a parent may have.
TEST_F(ControlTreeTest, ChildNamesStayFoundAndTakenThroughRemovalsAndRenames)
{
    auto parent = Make(nullptr, u"P");
    auto a = Make(parent, u"a");
    auto b = Make(parent, u"b");
    auto c = Make(parent, u"c");
    auto unnamed = Make(parent, u"");
    EXPECT_EQ(parent->GetChildren().Add(Make(nullptr, u"")), E_FAIL);
    EXPECT_EQ(parent->GetChildren().Add(Make(nullptr, u"c")), E_FAIL);
    // Names are compared with case, so "A" is free although "a" is taken.
    auto upper = Make(parent, u"A");
    EXPECT_EQ(upper->GetParent().Get(), parent.Get());

    // Removing b from the middle shifts c, the unnamed child and "A" down by one place, which is
    // where an index that still held old positions would go wrong.
    EXPECT_EQ(parent->GetChildren().Remove(b.Get()), 1);
    EXPECT_EQ(parent->RenameChild(a, Text(u"x")), 0);
    // Both names are free again, one through the removal and one through the rename. The list now
    // reads x, c, unnamed, A, b, a.
    auto b2 = Make(parent, u"b");
    auto a2 = Make(parent, u"a");
    EXPECT_EQ(parent->GetChildren().Add(Make(nullptr, u"x")), E_FAIL);
    EXPECT_EQ(parent->RenameChild(c, Text(u"x")), E_FAIL);
    // A stranger bearing a child's name is not that child.
    EXPECT_EQ(parent->RenameChild(Make(nullptr, u"c"), Text(u"y")), E_INVALIDARG);

    // The last two rows must find nothing: "y" was the target of a refused rename, and "C" differs
    // from "c" in case.
    const struct
    {
        const char16_t* name;
        LControl* expected;
    } kFound[] = {{u"x", a.Get()}, {u"a", a2.Get()},     {u"A", upper.Get()}, {u"b", b2.Get()},
                  {u"c", c.Get()}, {u"", unnamed.Get()}, {u"y", nullptr},     {u"C", nullptr}};
    for (const auto& row : kFound)
    {
        EXPECT_EQ(parent->FindChild(Text(row.name)).Get(), row.expected)
            << TestControl::Narrow(Text(row.name));
    }
    // Each name leads to the child at its place in the list after the removal.
    for (int i = 0; i < parent->GetChildCount(); ++i)
    {
        const RCPtr<LControl>& child =
            parent->GetChildren().GetAt(static_cast<unsigned>(i), LControl::InsertionOrder);
        // Compares addresses of the handles, not the controls they point to: FindChild has to
        // return the very slot in the list that GetAt returns.
        EXPECT_EQ(&parent->FindChild(child->GetName()), &child);
    }
    parent->GetChildren().RemoveAll();
    EXPECT_FALSE(parent->FindChild(Text(u"c")));
    // Adding c again succeeds only if RemoveAll also freed its name.
    EXPECT_EQ(parent->GetChildren().Add(c), 0);
}

TEST_F(ControlTreeTest, GetAtRejectsIndexesPastTheEndAndUnknownOrders)
{
    auto parent = Make(nullptr, u"P");
    Make(parent, u"A");
    // Selects the const overload of GetAt, which has its own checks and its own message texts.
    const LControl& constParent = *parent;
    struct Case
    {
        unsigned index;
        int order;
        bool constForm;
        const char* text;
    };
    // With one child the first bad index is 1, and orders 3 and -1 lie on either side of the known
    // ones. Each overload is tried with a bad index and a bad order, and the number ending the
    // text tells the four throws apart.
    const Case cases[] = {
        {1, 0, false,
         "Runtime Error : OV::LControl::ChildControlList::GetAt : ControlBase\\Control : Line 3356"},
        {0, 3, false,
         "Runtime Error : OV::LControl::ChildControlList::GetAt : ControlBase\\Control : Line 3376"},
        {1, 1, true,
         "Runtime Error : OV::LControl::ChildControlList::GetAt : ControlBase\\Control : Line 3384"},
        {0, -1, true,
         "Runtime Error : OV::LControl::ChildControlList::GetAt : ControlBase\\Control : Line 3404"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        try
        {
            if (c.constForm)
            {
                constParent.GetChildren().GetAt(c.index, c.order);
            }
            else
            {
                parent->GetChildren().GetAt(c.index, c.order);
            }
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
}

// The count of a control leaves out the control itself: F has x and y, so 2. Attaching F adds
// those 2 plus F's own unit to each ancestor, giving 3 for both P and R; detaching takes all 3
// away again.
TEST_F(ControlTreeTest, UnclippedDescendantsAreCountedUpTheWholeTree)
{
    auto root = Make(nullptr, u"R");
    auto parent = Make(root, u"P");
    auto floating = Make(nullptr, u"F");
    floating->GetLayout()->SetClipToParent(false);
    for (const char16_t* name : {u"x", u"y"})
    {
        auto child = Make(nullptr, name);
        child->GetLayout()->SetClipToParent(false);
        ASSERT_EQ(child->SetParent(floating), 0);
    }
    EXPECT_EQ(floating->GetUnclippedDescendantCount(), 2);

    ASSERT_EQ(floating->SetParent(parent), 0);
    EXPECT_EQ(parent->GetUnclippedDescendantCount(), 3);
    EXPECT_EQ(root->GetUnclippedDescendantCount(), 3);
    // Clipping it again takes only its own unit away.
    EXPECT_TRUE(floating->SetClipToParent(true));
    EXPECT_EQ(root->GetUnclippedDescendantCount(), 2);
    // SetClipToParent returned the value it was given in both calls, so false here is not a
    // failure.
    EXPECT_FALSE(floating->SetClipToParent(false));
    EXPECT_EQ(root->GetUnclippedDescendantCount(), 3);

    ASSERT_EQ(floating->SetParent(nullptr), 0);
    EXPECT_EQ(parent->GetUnclippedDescendantCount(), 0);
    EXPECT_EQ(root->GetUnclippedDescendantCount(), 0);
}

TEST_F(ControlTreeTest, FindDescendantsAndCollectDescendantsWalkInTheirOrders)
{
    auto top = Make(nullptr, u"top");
    auto p = Make(top, u"p");
    auto q = Make(top, u"n");
    auto r = Make(p, u"n");
    auto t = Make(r, u"n");
    OV::RCPtrArray<LControl, 4, 0> found;
    // The result is the number of matches at any depth. The later child q comes first, and t comes
    // before r, the control that contains it.
    ASSERT_EQ(top->FindDescendants(Text(u"n"), found), 3);
    EXPECT_EQ(found.ElementAt(0).Get(), q.Get());
    EXPECT_EQ(found.ElementAt(1).Get(), t.Get());
    EXPECT_EQ(found.ElementAt(2).Get(), r.Get());

    // The same array is passed again and ends with exactly four entries, so the earlier matches
    // are replaced. Here a parent precedes its descendants: p, r, t, then q; top itself is not
    // included.
    ASSERT_EQ(top->CollectDescendants(found), 4);
    EXPECT_EQ(Names(found), "pnnn");
    EXPECT_EQ(found.ElementAt(0).Get(), p.Get());
    EXPECT_EQ(found.ElementAt(1).Get(), r.Get());
    EXPECT_EQ(found.ElementAt(2).Get(), t.Get());
    EXPECT_EQ(found.ElementAt(3).Get(), q.Get());

    // FindChild looks at direct children only, so it finds q and not the deeper controls of the
    // same name.
    EXPECT_EQ(top->FindChild(Text(u"n")).Get(), q.Get());
    EXPECT_FALSE(top->FindChild(Text(u"N")));
    EXPECT_EQ(t->GetTopControl().Get(), top.Get());
}

// Layouts refer to siblings by name. Renaming "a" to "b" rewrites each matching position and size
// reference in "after", leaves its reference to "other" alone, and does not touch "before", which
// precedes the renamed child.
TEST_F(ControlTreeTest, RenameChildUpdatesReferencesOfLaterSiblingsOnly)
{
    auto parent = Make(nullptr, u"P");
    auto before = Make(parent, u"before");
    auto other = Make(parent, u"other");
    auto renamed = Make(parent, u"a");
    auto after = Make(parent, u"after");
    before->GetLayout()->Position(0).name = Text(u"a");
    after->GetLayout()->Position(0).name = Text(u"a");
    after->GetLayout()->Position(1).name = Text(u"a");
    after->GetLayout()->Size(0).name = Text(u"a");
    after->GetLayout()->Size(1).name = Text(u"other");

    // Renaming to the current name returns 1, distinct from 0 for a change and from the error
    // codes. None of these three calls may alter the name, since the real rename below starts from
    // "a".
    EXPECT_EQ(parent->RenameChild(renamed, Text(u"a")), 1);
    EXPECT_EQ(parent->RenameChild(renamed, Text(u"other")), E_FAIL);
    auto stranger = Make(nullptr, u"s");
    EXPECT_EQ(parent->RenameChild(stranger, Text(u"b")), E_INVALIDARG);
    ASSERT_EQ(parent->RenameChild(renamed, Text(u"b")), 0);

    EXPECT_EQ(parent->FindChild(Text(u"b")).Get(), renamed.Get());
    EXPECT_TRUE(after->GetLayout()->Position(0).name == Text(u"b"));
    EXPECT_TRUE(after->GetLayout()->Position(1).name == Text(u"b"));
    EXPECT_TRUE(after->GetLayout()->Size(0).name == Text(u"b"));
    EXPECT_TRUE(after->GetLayout()->Size(1).name == Text(u"other"));
    EXPECT_TRUE(before->GetLayout()->Position(0).name == Text(u"a"));
}

TEST_F(ControlTreeTest, SetParentWithANameTakenUnderTheNewParentKeepsTheControlWhereItWas)
{
    int destroyed = 0;
    auto oldParent = Make(nullptr, u"old");
    auto newParent = Make(nullptr, u"new");
    Make(newParent, u"c");
    {
        auto moving = Make(oldParent, u"c", nullptr, &destroyed);
        EXPECT_EQ(moving->SetParent(newParent), E_FAIL);
        EXPECT_EQ(moving->GetParent().Get(), oldParent.Get());
        EXPECT_EQ(oldParent->FindChild(Text(u"c")).Get(), moving.Get());
        // Setting the parent it already has is reported as 1, not as a name conflict with itself.
        EXPECT_EQ(moving->SetParent(oldParent), 1);
    }
    // Still owned by its old parent.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(oldParent->GetChildCount(), 1);

    // A control constructed under a parent that has its name is left unattached and is not
    // released by its own constructor.
    auto orphan = Make(newParent, u"c", nullptr, &destroyed);
    EXPECT_FALSE(orphan->GetParent());
    EXPECT_EQ(newParent->GetChildCount(), 1);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(ControlTreeTest, SetParentUnderItselfOrADescendantIsRefusedAndChangesNothing)
{
    int destroyed = 0;
    {
        auto top = Make(nullptr, u"top", nullptr, &destroyed);
        auto moving = Make(top, u"moving", nullptr, &destroyed);
        auto child = Make(moving, u"child", nullptr, &destroyed);
        auto grandchild = Make(child, u"grandchild", nullptr, &destroyed);
        const struct
        {
            const char* name;
            RCPtr<TestControl> newParent;
        } cases[] = {{"itself", moving}, {"its child", child}, {"its grandchild", grandchild}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            // A refusal that let the cycle through would leave the walk up below with no top to reach.
            ASSERT_EQ(moving->SetParent(c.newParent), E_INVALIDARG);
            ASSERT_EQ(moving->GetParent().Get(), top.Get());
            EXPECT_EQ(top->GetChildCount(), 1);
            // The refused parent must not have gained the child either, even when that parent is
            // the moving control itself.
            EXPECT_EQ(c.newParent->FindChild(Text(u"moving")).Get(), nullptr);
            EXPECT_EQ(grandchild->GetTopControl().Get(), top.Get());
        }
        // A detached control is refused the same way.
        ASSERT_EQ(moving->SetParent(OV::ConstRCPtr<LControl>()), 0);
        // Without a parent, moving is the top of its own tree, so the refusal has to come from
        // finding it above grandchild.
        ASSERT_EQ(moving->SetParent(grandchild), E_INVALIDARG);
        EXPECT_FALSE(moving->GetParent());
        EXPECT_EQ(child->GetParent().Get(), moving.Get());
    }
    // No cycle keeps the controls alive.
    EXPECT_EQ(destroyed, 4);
}

TEST_F(ControlTreeTest, ReleasingTheLastOutsideReferenceReleasesTheWholeTree)
{
    int destroyed = 0;
    RCPtr<TestControl> top = Make(nullptr, u"top", nullptr, &destroyed);
    {
        auto child = Make(top, u"child", nullptr, &destroyed);
        Make(child, u"grandchild", nullptr, &destroyed);
        Make(top, u"second", nullptr, &destroyed);
    }
    // Two direct children, two internal references; the grandchild counts towards its own parent.
    EXPECT_EQ(top->GetInternalReferenceCount(), 2);
    EXPECT_EQ(destroyed, 0);

    // A child kept from outside survives its parent, detached.
    RCPtr<LControl> kept = top->FindChild(Text(u"second"));
    top = nullptr;
    // Top, child and grandchild are gone; "second" is held by kept and is destroyed only when that
    // handle is cleared.
    EXPECT_EQ(destroyed, 3);
    EXPECT_FALSE(kept->GetParent());
    kept = nullptr;
    EXPECT_EQ(destroyed, 4);

    // A menu holds the updater, not the control: the control's release cuts the link.
    RCPtr<TestControl> owner = Make(nullptr, u"owner", nullptr, &destroyed);
    RCPtr<OV::LMenuItemUpdater> updater = owner->GetMenuItemUpdater();
    EXPECT_EQ(owner->GetMenuItemUpdater().Get(), updater.Get());
    EXPECT_EQ(updater->GetControl().Get(), owner.Get());
    owner = nullptr;
    // The control is destroyed although updater is still held, and the updater then answers with
    // no control.
    EXPECT_EQ(destroyed, 5);
    EXPECT_FALSE(updater->GetControl());
}

// RemoveChildDeferred only queues the removal; the idle notification carries it out. The first one
// arrives while the control is not built, so the child stays, but the request is kept and the
// second one completes it.
TEST_F(ControlTreeTest, NotificationsAreIgnoredUntilTheControlIsBuilt)
{
    auto control = Make(nullptr, u"c");
    RCPtr<OV::LNotificationDistributor> source(new OV::LNotificationDistributor);
    ASSERT_EQ(control->GetHandlers()->AddHandler(&LControl::OnIdle, source, u"NID_IDLE"), 0);
    control->SetBuilt(false);
    auto pending = Make(control, u"pending");
    ASSERT_EQ(control->RemoveChildDeferred(pending), 0);
    source->Send(OV::LNotification::Create(u"NID_IDLE", nullptr));
    EXPECT_EQ(control->GetChildCount(), 1);
    control->SetBuilt(true);
    source->Send(OV::LNotification::Create(u"NID_IDLE", nullptr));
    EXPECT_EQ(control->GetChildCount(), 0);
    // Disconnects the control's handler from the source before both go out of scope.
    source->RemoveAllClients();
}
} // namespace
