/*
 * Checks ArrayUtils::Sort and ArrayUtils::SortIndecies on both Array and ArrayBuffer. Sort
 * reorders part of an array in place and is compared with std::sort over several sizes and shapes
 * of input. SortIndecies leaves its source alone and fills a second array with positions in sorted
 * order. Both take a start and a count, and both throw std::out_of_range with a fixed text when
 * the range ends past the array.
 */
#include "ovframework/Utilities/Storage/ArrayUtils.h"

#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/ArrayBuffer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace OV;

// ByKey ignores order, so two elements with equal keys compare as equivalent. This is what gives a
// stability check its meaning.
struct Keyed
{
    int key;
    int order;
};

bool ByKey(const Keyed& a, const Keyed& b)
{
    return a.key < b.key;
}

// The fixed seed makes a failure repeatable. Values lie in 0 to distinct - 1, so a small distinct
// forces duplicates; distinct must not be 0, because it is the divisor.
std::vector<int> Generate(int count, int distinct, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<int> values(static_cast<size_t>(count));
    for (int& v : values)
    {
        v = static_cast<int>(random() % static_cast<unsigned>(distinct));
    }
    return values;
}

TEST(ArrayUtilsSort, SortsRangesOfEveryShapeLikeTheStandardSort)
{
    struct Case
    {
        const char* name;
        std::vector<int> values;
    };
    std::vector<int> ascending(300);
    for (int i = 0; i < 300; ++i)
    {
        ascending[static_cast<size_t>(i)] = i;
    }
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    // The counts 32 and 33 sit on either side of the run length that the case names refer to, so
    // keep them adjacent if the cases change.
    const Case cases[] = {
        {"two", {2, 1}},
        {"insertion run", Generate(32, 1000, 1)},
        {"just above the run", Generate(33, 1000, 2)},
        {"many duplicates", Generate(2000, 3, 3)},
        {"all equal", std::vector<int>(500, 7)},
        {"ascending", ascending},
        {"descending", descending},
        {"random", Generate(5000, 100000, 4)},
    };
    for (const Case& c : cases)
    {
        Array<int> array;
        for (int v : c.values)
        {
            array.PushBack(v);
        }
        ArrayUtils::Sort(array, 0, static_cast<unsigned>(c.values.size()), [](int a, int b) { return a < b; });
        std::vector<int> expected = c.values;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(std::vector<int>(array.GetData(), array.GetData() + array.GetCount()), expected) << c.name;
    }
}

TEST(ArrayUtilsSort, SortsOnlyTheRangeAndRejectsOneThatEndsPastTheCount)
{
    ArrayBuffer<int, 4, 0> array;
    for (int v : {9, 5, 4, 3, 0})
    {
        array.PushBack(v);
    }
    auto less = [](int a, int b) { return a < b; };
    // The arguments are start and count, not start and end: positions 1 to 3 hold 5, 4, 3 and
    // become 3, 4, 5, while the 9 and the 0 around them stay.
    ArrayUtils::Sort(array, 1, 3, less);
    EXPECT_EQ(std::vector<int>(array.GetData(), array.GetData() + 5), (std::vector<int>{9, 3, 4, 5, 0}));
    // A count below 2 never looks at the range.
    ArrayUtils::Sort(array, 40, 1, less);
    try
    {
        // Start 3 plus count 3 is 6, one past the five elements.
        ArrayUtils::Sort(array, 3, 3, less);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& error)
    {
        // The whole message is compared, including its line number, so the text is part of the
        // tested behaviour.
        EXPECT_STREQ("Out of Range : OV::ArrayUtils::Sort : utilities\\Storage/ArrayUtils : Line 255", error.what());
    }
}

TEST(ArrayUtilsSortIndecies, OrdersIndicesStablyAndLeavesTheSource)
{
    Array<Keyed> source;
    const int keys[] = {5, 1, 3, 1, 5, 0, 3};
    for (int i = 0; i < 7; ++i)
    {
        source.PushBack({keys[i], i});
    }
    ArrayBuffer<unsigned, 8, 0> indices;
    // A leftover entry shows that the call replaces the previous contents of indices and does not
    // append to them.
    indices.PushBack(99u);
    // Positions 1 to 6 hold the keys 1, 3, 1, 5, 0, 3. The results are positions in the source,
    // not offsets from the start, and equal keys keep their order: 1 before 3, and 2 before 6.
    ArrayUtils::SortIndecies(source, indices, 1, 6, ByKey);
    EXPECT_EQ(std::vector<unsigned>(indices.GetData(), indices.GetData() + indices.GetCount()),
              (std::vector<unsigned>{5, 1, 3, 2, 6, 4}));
    EXPECT_EQ(source.ElementAt(0).key, 5);

    // A start equal to the element count is accepted when the count is 0, and the output is
    // emptied.
    ArrayUtils::SortIndecies(source, indices, 7, 0, ByKey);
    EXPECT_EQ(indices.GetCount(), 0);
    try
    {
        ArrayUtils::SortIndecies(source, indices, 2, 6, ByKey);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ("Out of Range : OV::ArrayUtils::SortIndecies : utilities\\Storage/ArrayUtils : Line 268",
                     error.what());
    }
}
} // namespace
