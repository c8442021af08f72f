#include "ovframework/Utilities/Storage/RCPtrArray.h"

#include "ovframework/Utilities/Storage/LRCPtrArray.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace OVTest
{
// Counts its destructions into a shared tally.
class Item : public virtual OV::LRefCountedObject
{
public:
    Item(int id, std::vector<int>* destroyed) : id(id), m_Destroyed(destroyed) {}
    ~Item() override { m_Destroyed->push_back(id); }

    int id;

private:
    std::vector<int>* m_Destroyed;
};

// Notes, as it goes, how many entries the array it was in still holds.
class Witness : public virtual OV::LRefCountedObject
{
public:
    using Array = OV::RCPtrArray<Witness, 1, 0>;

    Witness(const Array& array, std::vector<int>* countsSeen) : m_Array(array), m_CountsSeen(countsSeen) {}
    ~Witness() override { m_CountsSeen->push_back(m_Array.GetCount()); }

private:
    const Array& m_Array;
    std::vector<int>* m_CountsSeen;
};
} // namespace OVTest

namespace
{
using namespace OV;
using OVTest::Item;

using Items = RCPtrArray<Item, 1, 0>;

class RCPtrArrayTest : public ::testing::Test
{
protected:
    void Fill(Items& array, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            array.PushBack(RCPtr<Item>(new Item(i, &destroyed)));
        }
    }

    static std::vector<int> Ids(Items& array)
    {
        std::vector<int> ids;
        for (int i = 0; i < array.GetCount(); ++i)
        {
            const RCPtr<Item>& slot = array.ElementAt(static_cast<unsigned>(i));
            ids.push_back(slot ? slot->id : -1);
        }
        return ids;
    }

    std::vector<int> destroyed;
};

TEST_F(RCPtrArrayTest, SlotsOwnOneReferenceEach)
{
    Items array;
    Fill(array, 2);
    RCPtr<Item> first = array.ElementAt(0);
    EXPECT_EQ(first->GetReferenceCount(), 2);
    EXPECT_EQ(array.SetCount(5), 5);
    EXPECT_EQ(Ids(array), (std::vector<int>{0, 1, -1, -1, -1}));
    EXPECT_EQ(array.SetCount(1), 1);
    EXPECT_EQ(destroyed, (std::vector<int>{1}));
    EXPECT_EQ(first->GetReferenceCount(), 2);
}

TEST_F(RCPtrArrayTest, RemoveRangeWithZeroCountChangesNothing)
{
    Items array;
    Fill(array, 3);
    EXPECT_EQ(array.RemoveRange(1, 0), 3);
    EXPECT_EQ(array.RemoveRange(1, 3), E_INVALIDARG);
    EXPECT_EQ(array.RemoveRange(0, 2), 1);
    EXPECT_EQ(destroyed, (std::vector<int>{0, 1}));
    EXPECT_EQ(Ids(array), (std::vector<int>{2}));
}

TEST_F(RCPtrArrayTest, RemoveAndPopHandTheReferenceOver)
{
    Items array;
    Fill(array, 3);
    RCPtr<Item> out;
    EXPECT_EQ(array.RemoveItem(1, out), 2);
    EXPECT_EQ(out->id, 1);
    EXPECT_EQ(out->GetReferenceCount(), 1);
    EXPECT_EQ(array.PopBack(out), 1);
    EXPECT_EQ(destroyed, (std::vector<int>{1})) << "out dropped its old target";
    EXPECT_EQ(out->id, 2);
    ConstRCPtr<Item> constOut;
    EXPECT_EQ(array.AsConstRCPtrs().PopBack(constOut), 0);
    EXPECT_EQ(array.PopBack(out), E_FAIL);
    EXPECT_TRUE(out.IsEmpty()) << "out is cleared first";
}

TEST_F(RCPtrArrayTest, RemoveItemPastTheEndThrowsNamingItsView)
{
    Items array;
    Fill(array, 5);
    RCPtr<Item> out;
    try
    {
        array.RemoveItem(5, out);
        FAIL() << "no exception";
    }
    catch (const Exception<std::out_of_range>& e)
    {
        EXPECT_STREQ(e.what(), "Out of Range : OV::RCPtrArray<class OVTest::Item,1,0>::RemoveItem : "
                               "utilities\\Storage/RCPtrArray : Line 175");
    }
    ConstRCPtr<Item> constOut;
    try
    {
        array.AsConstRCPtrs().RemoveItem(7, constOut);
        FAIL() << "no exception";
    }
    catch (const Exception<std::out_of_range>& e)
    {
        EXPECT_STREQ(e.what(), "Out of Range : OV::ConstRCPtrArray<class OVTest::Item,1,0>::RemoveItem : "
                               "utilities\\Storage/ConstRCPtrArray : Line 217");
    }
    EXPECT_EQ(array.GetCount(), 5);
}

TEST_F(RCPtrArrayTest, InsertSwapAndAppendCountReferences)
{
    Items array;
    Fill(array, 2);
    RCPtr<Item> extra(new Item(9, &destroyed));
    EXPECT_EQ(array.InsertAt(1, extra), 1);
    EXPECT_EQ(array.InsertAt(4, extra), E_INVALIDARG);
    EXPECT_EQ(extra->GetReferenceCount(), 2);
    EXPECT_EQ(array.Swap(0, 2), 0);
    EXPECT_EQ(Ids(array), (std::vector<int>{1, 9, 0}));
    EXPECT_EQ(array.AsConstRCPtrs().Swap(0, 3), E_INVALIDARG);

    Items copy;
    EXPECT_EQ(copy.AsRCPtrs().AppendFrom(array), 3);
    EXPECT_EQ(extra->GetReferenceCount(), 3);
    EXPECT_EQ(copy.AsRCPtrs().AppendAll(copy), 6);
    EXPECT_EQ(extra->GetReferenceCount(), 4);
    copy.Clear();
    EXPECT_EQ(extra->GetReferenceCount(), 2);
    EXPECT_TRUE(destroyed.empty());

    // Inserting an element of the array itself keeps it alive through the move.
    RCPtr<Item>& last = array.ElementAt(2);
    EXPECT_EQ(array.InsertAt(0, last), 0);
    EXPECT_EQ(Ids(array), (std::vector<int>{0, 1, 9, 0}));
}

TEST_F(RCPtrArrayTest, EmptyArrayHasNullPointersAndIteratesBothViews)
{
    Items array;
    EXPECT_EQ(array.GetData(), nullptr);
    EXPECT_EQ(array.FirstPtr(), nullptr);
    EXPECT_EQ(array.BeforeFirstPtr(), nullptr);
    Fill(array, 3);
    std::vector<int> ids;
    for (auto it = array.Begin(); !(it == array.End()); ++it)
    {
        ids.push_back((*it)->id);
    }
    IArray<ConstRCPtr<Item>>& view = array;
    for (auto it = view.RBegin(); !(it == view.REnd()); ++it)
    {
        ids.push_back((*it)->id);
    }
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(view.Advance(view.FirstPtr(), -10), view.BeforeFirstPtr());
}

TEST_F(RCPtrArrayTest, DestructorReleasesEverySlot)
{
    {
        Items array(0, 8);
        Fill(array, 3);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2}));
}
// A long range (a skin's look list holds up to 65 536 entries) goes in one step: its entries
// leave the array before the first of them is released, not one move of the rest per entry.
TEST(RCPtrArrayRemoval, ARangeLeavesTheArrayBeforeItsEntriesAreReleased)
{
    struct Case
    {
        const char* name;
        unsigned index;
        unsigned count;
        bool truncate;
    };
    const Case cases[] = {
        {"one entry", 2, 1, false},
        {"a middle range", 1, 3, false},
        {"everything", 0, 6, false},
        {"a truncation", 2, 4, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OVTest::Witness::Array array;
        std::vector<int> countsSeen;
        for (int i = 0; i < 6; ++i)
        {
            array.PushBack(RCPtr<OVTest::Witness>(new OVTest::Witness(array, &countsSeen)));
        }
        const int left = 6 - static_cast<int>(c.count);
        EXPECT_EQ(c.truncate ? array.SetCount(c.index) : array.RemoveRange(c.index, c.count), left);
        EXPECT_EQ(countsSeen, std::vector<int>(c.count, left));
        countsSeen.clear();
        array.Clear();
        EXPECT_EQ(countsSeen, std::vector<int>(static_cast<size_t>(left), 0));
    }
}

TEST_F(RCPtrArrayTest, RemoveAtReleasesAndIndexOfComparesTargets)
{
    Items array;
    Fill(array, 3);
    RCPtr<Item> second = array.ElementAt(1);
    EXPECT_EQ(array.IndexOf(second), 1);
    EXPECT_EQ(array.IndexOf(RCPtr<Item>(new Item(9, &destroyed))), -1);
    EXPECT_EQ(array.RemoveAt(0), 2);
    EXPECT_EQ(destroyed, (std::vector<int>{9, 0}));
    EXPECT_EQ(array.IndexOf(second), 0);
    EXPECT_EQ(array.RemoveAt(2), E_INVALIDARG);
}

TEST_F(RCPtrArrayTest, NamedArrayIsACountedObjectThatAnswersItsName)
{
    RCPtr<LRCPtrArray<Item>> looks(new LRCPtrArray<Item>(StringT<WCHAR, char>(u"ButtonLooks"), 3));
    EXPECT_EQ(looks->GetCount(), 3);
    EXPECT_TRUE(looks->ToString() == u"ButtonLooks");
    looks->ElementAt(1) = RCPtr<Item>(new Item(1, &destroyed));
    RCPtr<LRefCountedObject> shared(looks);
    EXPECT_EQ(looks->GetReferenceCount(), 2);
    looks = nullptr;
    EXPECT_TRUE(destroyed.empty());
    shared = nullptr;
    EXPECT_EQ(destroyed, (std::vector<int>{1}));
}

// A look list (a skin's longest hold 65 536 entries) goes away in time linear in its length: a range
// cut from it moves the entries behind the range once, and releasing the list moves none (one
// removal at a time moved the rest of the list for every entry). Each entry is released once and
// in order, the cut range first.
TEST_F(RCPtrArrayTest, LongestListsReleaseInLinearTime)
{
    // Slots moved to cut a quarter from the front of a list of count entries and release the rest.
    auto cutAndRelease = [this](int count) {
        destroyed.clear();
        // Sized first, as the skin reader sizes them: growing one slot at a time is not linear.
        RCPtr<LRCPtrArray<Item>> looks(new LRCPtrArray<Item>(StringT<WCHAR, char>(u"looks"), count));
        for (int i = 0; i < count; ++i)
        {
            looks->ElementAt(static_cast<unsigned>(i)) = RCPtr<Item>(new Item(i, &destroyed));
        }
        const std::uint64_t before = Items::GetSlotsMoved();
        const int cut = count / 4;
        EXPECT_EQ(looks->RemoveRange(1, cut), count - cut);
        looks = nullptr;
        std::vector<int> expected(count);
        std::iota(expected.begin(), expected.end(), 0);
        std::rotate(expected.begin(), expected.begin() + 1, expected.begin() + 1 + cut);
        // Not printed on failure: thousands of numbers.
        EXPECT_TRUE(destroyed == expected);
        return Items::GetSlotsMoved() - before;
    };
    constexpr int kCount = 4096;
    const std::uint64_t moved = cutAndRelease(kCount);
    const std::uint64_t movedForFourTimes = cutAndRelease(4 * kCount);
    EXPECT_EQ(moved, static_cast<std::uint64_t>(kCount - 1 - kCount / 4));
    EXPECT_NEAR(static_cast<double>(movedForFourTimes) / static_cast<double>(moved), 4.0, 0.1);
}

TEST(RCPtrNull, OneSharedEmptyReferencePerType)
{
    EXPECT_TRUE(RCPtr<OVTest::Item>::Null().IsEmpty());
    EXPECT_EQ(&RCPtr<OVTest::Item>::Null(), &RCPtr<OVTest::Item>::Null());
    EXPECT_TRUE(ConstRCPtr<OVTest::Item>::Null().IsEmpty());
}
} // namespace
