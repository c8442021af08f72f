/*
 * Pins down how RCPtr and ConstRCPtr count, cast, move and copy. The node classes share the
 * virtual base LRefCountedObject, so references can be converted between them by run-time class.
 * Objects marked unshareable take another path: a second reference calls CreateCopy() and holds
 * the copy instead, and the tests follow both its success and its failures. Counts are checked
 * after failures too, since a failed reference must leave none behind.
 */
#include "ovframework/ObjectBase/RCPtr.h"

#include <gtest/gtest.h>

namespace OVTest
{
using namespace OV;

class Node : public virtual LRefCountedObject
{
public:
    explicit Node(int* destroyed = nullptr) : m_Destroyed(destroyed) {}
    ~Node() override
    {
        if (m_Destroyed != nullptr)
        {
            ++*m_Destroyed;
        }
    }

    RCPtr<Node> next;

private:
    int* m_Destroyed;
};

class Leaf : public Node
{
};

class Other : public virtual LRefCountedObject
{
};

// Unshareable-capable object whose copies count themselves.
class Copyable : public virtual LRefCountedObject
{
public:
    explicit Copyable(int* copies) : m_Copies(copies) {}
    RCPtr<LRefCountedObject> CreateCopy() const override
    {
        ++*m_Copies;
        // The copy shares the counter, so copying a copy is counted too. The unshareable mark is
        // not passed on, which is why the copy is shareable later.
        return RCPtr<LRefCountedObject>(new Copyable(m_Copies));
    }

private:
    int* m_Copies;
};

// Its copy is of another class, which a typed reference cannot hold.
class WrongCopy : public virtual LRefCountedObject
{
public:
    RCPtr<LRefCountedObject> CreateCopy() const override { return RCPtr<LRefCountedObject>(new Other()); }
};
} // namespace OVTest

namespace
{
using namespace OV;
using namespace OVTest;

TEST(RCPtr, AssigningTheSameTargetLeavesTheCount)
{
    RCPtr<Node> a(new Node());
    RCPtr<Node> b(a);
    const RCPtr<Node>& alias = a;
    // Assigning through an alias is self-assignment without a self-assignment warning; neither it
    // nor a = b may change the count of 2.
    a = alias;
    a = b;
    EXPECT_EQ(a->GetReferenceCount(), 2);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == b.Get());
    EXPECT_FALSE(a == nullptr);
    EXPECT_TRUE(ConstRCPtr<Node>(a) == a);
}

TEST(RCPtr, AssignmentTakesTheNewTargetBeforeReleasingTheOld)
{
    int destroyed = 0;
    RCPtr<Node> head(new Node(&destroyed));
    head->next = new Node(&destroyed);
    // The source lives inside the node that this assignment destroys. The second node must gain
    // head's reference before the first goes, or it would die with next. Afterwards one node is
    // destroyed and the other has count 1.
    head = head->next;
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->GetReferenceCount(), 1);
}

TEST(RCPtr, ConvertingConstructorCastsByTheTargetsClass)
{
    RCPtr<LRefCountedObject> generic(new Leaf());
    RCPtr<Node> node(generic);
    RCPtr<Leaf> leaf(node);
    RCPtr<Other> other(generic);
    EXPECT_EQ(node.Get(), leaf.Get());
    EXPECT_TRUE(other.IsEmpty());
    // The three are generic, node and leaf.
    EXPECT_EQ(generic->GetReferenceCount(), 3) << "a failed cast adds no reference";
    ConstRCPtr<Node> upcast(leaf);
    EXPECT_EQ(upcast.Get(), node.Get());
    ConstRCPtr<Leaf> downcast{ConstRCPtr<LRefCountedObject>(generic)};
    EXPECT_EQ(downcast.Get(), leaf.Get());
    EXPECT_TRUE(ConstRCPtr<Other>(upcast).IsEmpty());
    // The braces make the argument a temporary; empty parentheses there would declare a function.
    RCPtr<Node> empty(RCPtr<LRefCountedObject>{});
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(RCPtr, UnshareableTargetIsCopiedOnlyWhenAlreadyHeld)
{
    int copies = 0;
    auto* original = new Copyable(&copies);
    original->SetUnshareable(true);
    RCPtr<Copyable> first(original);
    EXPECT_EQ(copies, 0) << "the only holder never copies";
    // The original already has a holder, so second receives a copy and both objects end with a
    // count of 1.
    RCPtr<Copyable> second(first);
    EXPECT_EQ(copies, 1);
    EXPECT_NE(second.Get(), first.Get());
    EXPECT_EQ(first->GetReferenceCount(), 1);
    EXPECT_EQ(second->GetReferenceCount(), 1);
    EXPECT_TRUE(second->IsShareable());
}

TEST(RCPtr, UnshareFailuresThrowTheirTexts)
{
    RCPtr<Node> node(new Node());
    node->SetUnshareable(true);
    // Braces matter here: as a statement, RCPtr<Node>(node) would declare a new variable called
    // node.
    EXPECT_THROW(RCPtr<Node>{node}, Exception<std::logic_error>) << "the base CreateCopy throws";
    EXPECT_EQ(node->GetReferenceCount(), 1) << "the failed reference gave its count back";
    RCPtr<Node> keeper(new Node());
    RCPtr<Node> held(keeper);
    EXPECT_THROW(held = node, Exception<std::logic_error>);
    EXPECT_EQ(held.Get(), keeper.Get()) << "a failed assignment keeps the old target";
    EXPECT_EQ(keeper->GetReferenceCount(), 2);

    RCPtr<WrongCopy> wrong(new WrongCopy());
    wrong->SetUnshareable(true);
    try
    {
        RCPtr<WrongCopy> second(wrong);
        FAIL() << "no exception";
    }
    catch (const Exception<std::logic_error>& e)
    {
        // The whole text is compared, class name included, so renaming WrongCopy means changing
        // this string.
        EXPECT_STREQ(e.what(),
                     "Logic Error : class OVTest::WrongCopy : OV::ConstRCPtr<class OVTest::WrongCopy,"
                     "class OVTest::WrongCopy *>::Unshare : objectbase\\RefCountedObject : Line 424");
    }
    EXPECT_EQ(wrong->GetReferenceCount(), 1) << "the failed reference released the original";
}

TEST(RCPtr, MoveTransfersWithoutCounting)
{
    RCPtr<Node> a(new Node());
    RCPtr<Node> b(std::move(a));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(b->GetReferenceCount(), 1);
    RCPtr<Node> c;
    c = std::move(b);
    EXPECT_EQ(c->GetReferenceCount(), 1);
}
} // namespace
