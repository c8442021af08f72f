/*
 * Checks two growable arrays, Array and ArrayBuffer, that share most of their interface. The typed
 * tests run the same steps over both and expect the same results, and the plain tests at the end
 * cover where they differ, mainly in how a bad index is reported and how storage grows. Many calls
 * that change an array return the new count or a negative error code, and the tests check that
 * value together with the contents.
 */
#include "ovframework/Utilities/Storage/Array.h"

#include "ovframework/Utilities/Storage/ArrayBuffer.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace
{
using namespace OV;

using Doubles = ArrayBuffer<double, 1, 0>;

// Reads through ElementAt, which checks its index, and converts to int so that one expected vector
// serves each array type.
template <class A> std::vector<int> Values(const A& array)
{
    std::vector<int> values;
    for (int i = 0; i < array.GetCount(); ++i)
    {
        values.push_back(static_cast<int>(array.ElementAt(static_cast<unsigned>(i))));
    }
    return values;
}

// Appends to whatever the array already holds, so calls add up.
template <class A> void Fill(A& array, std::initializer_list<int> values)
{
    for (int v : values)
    {
        array.PushBack(v);
    }
}

// Behaviour both value arrays share, run over each.
template <class A> class ValueArrayTest : public ::testing::Test
{
};
using ValueArrays = ::testing::Types<Array<int>, ArrayBuffer<int, 4, 0>>;
// Each typed test below is built once per listed type, with TypeParam naming the array under test.
TYPED_TEST_SUITE(ValueArrayTest, ValueArrays);

TYPED_TEST(ValueArrayTest, InsertAtTheCountAppendsAndPastItFails)
{
    TypeParam array;
    Fill(array, {1, 2});
    // Only success is checked, since error codes are negative and the exact value on success is
    // left open.
    EXPECT_GE(array.InsertAt(2, 3), 0);
    // The count is 3 by now, so 3 would still append and 4 is the first index refused.
    EXPECT_EQ(array.InsertAt(4, 9), E_INVALIDARG);
    EXPECT_GE(array.InsertAt(0, 0), 0);
    EXPECT_EQ(Values(array), (std::vector<int>{0, 1, 2, 3}));
}

TYPED_TEST(ValueArrayTest, RemoveAtClosesTheGapAndIndexOfFindsTheFirstEqual)
{
    TypeParam array;
    Fill(array, {4, 7, 4, 9});
    EXPECT_EQ(array.IndexOf(4), 0);
    EXPECT_EQ(array.IndexOf(9), 3);
    EXPECT_EQ(array.IndexOf(5), -1);
    EXPECT_EQ(array.RemoveAt(0), 3);
    EXPECT_EQ(Values(array), (std::vector<int>{7, 4, 9}));
    // With the first 4 gone the second one has moved from index 2 to 1.
    EXPECT_EQ(array.IndexOf(4), 1);
    EXPECT_EQ(array.RemoveAt(3), E_INVALIDARG);
    EXPECT_EQ(Values(array), (std::vector<int>{7, 4, 9}));
}

TYPED_TEST(ValueArrayTest, InsertEmptyAndRemoveRangeMoveTheTail)
{
    TypeParam array;
    Fill(array, {1, 2, 3});
    // Two zeroed elements open up at index 1 and the old tail 2, 3 moves behind them, for a count
    // of 5.
    EXPECT_EQ(array.InsertEmpty(1, 2), 5);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 0, 0, 2, 3}));
    EXPECT_EQ(array.InsertEmpty(6, 1), E_INVALIDARG);
    // Takes out 0, 0, 2 and leaves 1, 3. The next range starts at a valid index but runs past the
    // count, so it is refused as a whole.
    EXPECT_EQ(array.RemoveRange(1, 3), 2);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 3}));
    EXPECT_EQ(array.RemoveRange(1, 2), E_INVALIDARG);
    EXPECT_EQ(array.SetCount(4), 4);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 3, 0, 0}));
}

TYPED_TEST(ValueArrayTest, SwapTestsBothIndices)
{
    TypeParam array;
    Fill(array, {1, 2, 3});
    EXPECT_EQ(array.Swap(0, 2), 0);
    EXPECT_EQ(Values(array), (std::vector<int>{3, 2, 1}));
    // The bad index is tried on each side, because a check on one argument would let the other
    // through.
    EXPECT_EQ(array.Swap(0, 3), E_INVALIDARG);
    EXPECT_EQ(array.Swap(3, 0), E_INVALIDARG);
}

TYPED_TEST(ValueArrayTest, AppendsCopyInOrderAndWorkOnThemselves)
{
    TypeParam array;
    TypeParam other;
    Fill(array, {1});
    Fill(other, {2, 3});
    EXPECT_EQ(array.AppendFrom(other), 3);
    // Source and target are the same array, so the source grows and its storage may move during
    // the copy. The three elements present at the start must be added exactly once.
    EXPECT_EQ(array.AppendAll(array), 6);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(array.AssignFrom(other), 2);
    EXPECT_EQ(Values(array), (std::vector<int>{2, 3}));
    TypeParam empty;
    // Appending nothing still reports the count, here 2.
    EXPECT_EQ(array.AppendFrom(empty), 2);
    EXPECT_EQ(array.Clear(), 0);
    EXPECT_EQ(array.GetCount(), 0);
}

TYPED_TEST(ValueArrayTest, IteratorsWalkBothWaysAndAdvanceClamps)
{
    TypeParam array;
    // An empty array has no storage to point at, so even the end and before-first pointers are
    // null, and a loop from Begin to End does not run.
    EXPECT_EQ(array.FirstPtr(), nullptr);
    EXPECT_EQ(array.EndPtr(), nullptr);
    EXPECT_EQ(array.LastPtr(), nullptr);
    EXPECT_EQ(array.BeforeFirstPtr(), nullptr);
    EXPECT_EQ(array.GetData(), nullptr);
    EXPECT_TRUE(array.Begin() == array.End());

    Fill(array, {1, 2, 3});
    std::vector<int> forward;
    for (auto it = array.Begin(); !(it == array.End()); ++it)
    {
        forward.push_back(*it);
    }
    std::vector<int> backward;
    for (auto it = array.RBegin(); !(it == array.REnd()); ++it)
    {
        backward.push_back(*it);
    }
    EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));
    // Steps that leave the array stop at the position before the first element or after the last,
    // whatever the distance.
    EXPECT_EQ(array.Advance(array.FirstPtr(), -10), array.BeforeFirstPtr());
    EXPECT_EQ(array.Advance(array.FirstPtr(), 10), array.EndPtr());
    EXPECT_EQ(array.Advance(array.FirstPtr(), 2), array.LastPtr());
    EXPECT_EQ(array.GetMaxCount(), 2147483647);
}

TEST(Array, BadIndicesThrowTheVectorRangeError)
{
    Array<int> array;
    Fill(array, {1, 2, 3});
    try
    {
        array.ElementAt(3);
        // Reached only if the call above did not throw.
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    int out = -1;
    EXPECT_THROW(array.RemoveItem(3, out), std::out_of_range);
    // Index 3 equals the count and is refused even for a length of 0. ArrayBuffer accepts the same
    // case, as its own test shows.
    EXPECT_EQ(array.RemoveRange(3, 0), E_INVALIDARG);
    // The removed value comes back through out, and the return value is the count left. Both
    // happen to be 2 here.
    EXPECT_EQ(array.RemoveItem(1, out), 2);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(array.PopBack(out), 1);
    EXPECT_EQ(out, 3);
    array.Clear();
    EXPECT_THROW(array.PopBack(out), std::out_of_range);
}

TEST(ArrayBuffer, BadIndicesAreRefusedWithoutTouchingMemory)
{
    ArrayBuffer<int, 1, 0> array;
    int out = -1;
    // Popping an empty buffer returns an error where Array throws, and out keeps its -1.
    EXPECT_EQ(array.PopBack(out), E_FAIL);
    EXPECT_EQ(out, -1);
    Fill(array, {7});
    EXPECT_EQ(array.RemoveItem(1, out), E_INVALIDARG);
    try
    {
        array.ElementAt(1);
        FAIL() << "no exception";
    }
    catch (const Exception<std::out_of_range>& e)
    {
        // The whole message is compared, including the type name, path and number within it, so
        // this wording is part of the expected behaviour.
        EXPECT_STREQ(e.what(),
                     "Out of Range : OV::ArrayBuffer<int,1,0,1,8,&OV::GetSystemAllocator>::ElementAt : "
                     "utilities\\Storage/ArrayBuffer : Line 60");
    }
    // A length of 0 at the count removes nothing and returns the count.
    EXPECT_EQ(array.RemoveRange(1, 0), 1);
    EXPECT_EQ(array.PopBack(out), 0);
    EXPECT_EQ(out, 7);
}

TEST(ArrayBuffer, StorageFollowsTheElementGranularityAndSlack)
{
    ArrayBuffer<double, 1, 0> exact;
    exact.SetCount(3);
    // A granularity of 1 with no slack allocates just what is needed: 3 * 8 = 24 bytes.
    EXPECT_EQ(exact.GetCapacityBytes(), 24u);
    ArrayBuffer<unsigned, 4, 1600> pooled;
    pooled.SetCount(5);
    // Five elements round up to the next multiple of 4, so 8 * 4 = 32 bytes.
    EXPECT_EQ(pooled.GetCapacityBytes(), 32u);
    pooled.SetCount(1);
    // One element would need only 4 * 4 = 16 bytes, but the 16 saved are within the slack of 1600,
    // so the block stays.
    EXPECT_EQ(pooled.GetCapacityBytes(), 32u) << "shrinks within the slack keep the block";
    EXPECT_EQ(pooled.ResizeStorage(2), 2);
}
} // namespace
