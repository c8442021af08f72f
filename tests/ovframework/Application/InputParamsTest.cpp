/*
 * Exercises the parameter objects that carry input events: how their memory is pooled and what
 * their texts say. The pool tests read block and free counts before and after creating parameters.
 * Since a pool outlives a single test, they compare with the counts found at the start and not
 * with fixed numbers.
 */
#include "ovframework/Application/InputParams.h"

#include "ovframework/ControlBase/ControlParams.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
using OV::PointT;
using Text = OV::StringT<WCHAR, char>;

TEST(InputParams, AReleasedMouseButtonParameterLeavesItsBlockToTheNextOne)
{
    auto& pool = OV::LMouseButtonParam::GetPool();
    const void* first = nullptr;
    {
        auto param = OV::CreateMouseButtonParam(1, PointT<int>{3, 4}, 0x8, true, 1, 0);
        // Only the address is kept. It is compared later and not read through, because the
        // parameter ends with this scope.
        first = param.Get();
        EXPECT_NE(OV::LMouseButtonParam::Pool::NumberOf(first), OV::LMouseButtonParam::Pool::kHeapNumber);
    }
    // Counted while the first block is already back in the pool, so a second allocation instead of
    // a reuse would show as one more.
    int blocks = pool.GetBlockCount();
    auto again = OV::CreateMouseButtonParam(4, PointT<int>{0, 0}, 0, false, 0, 0);
    EXPECT_EQ(static_cast<const void*>(again.Get()), first);
    EXPECT_EQ(pool.GetBlockCount(), blocks);
    EXPECT_EQ(again->GetButton(), 4);
}

TEST(InputParams, LiveWheelParametersGrowThePoolAndAllReturnToIt)
{
    auto& pool = OV::LMouseWheelParam::GetPool();
    int blocks = pool.GetBlockCount();
    int free = pool.GetFreeCount();
    {
        // Whatever the pool held free is used up first, then three blocks are added.
        std::vector<OV::ConstRCPtr<OV::LMouseWheelParam>> live;
        // The vector's references keep every parameter alive, so no block can serve twice. With 1
        // block, free at the start, the loop makes 4 parameters: the first takes the free block
        // and the other three add one each, giving 4 blocks and none free.
        for (int i = 0; i < free + 3; ++i)
        {
            live.push_back(OV::CreateMouseWheelParam(PointT<int>{i, i}, 0, 1));
        }
        EXPECT_EQ(pool.GetBlockCount(), blocks + 3);
        EXPECT_EQ(pool.GetFreeCount(), 0);
    }
    // Free equals the block total only if no parameter from elsewhere is still alive at this
    // point.
    EXPECT_EQ(pool.GetFreeCount(), blocks + 3);
}

// A class that adds to a pooled one is served by the heap and freed there.
class WiderParam : public OV::LPointWithModifiersParam
{
public:
    WiderParam() : LPointWithModifiersParam(PointT<int>{0, 0}, 0, 0) {}
    double extra[4] = {};
};

TEST(InputParams, OtherSizesGoToTheHeap)
{
    auto& pool = OV::LPointWithModifiersParam::GetPool();
    int blocks = pool.GetBlockCount();
    OV::ConstRCPtr<WiderParam> wider(new WiderParam);
    EXPECT_EQ(OV::LPointWithModifiersParam::Pool::NumberOf(wider.Get()),
              OV::LPointWithModifiersParam::Pool::kHeapNumber);
    // Dropping the last reference frees the object, and the pool must neither gain nor lose a
    // block by it.
    wider = nullptr;
    EXPECT_EQ(pool.GetBlockCount(), blocks);
}

TEST(InputParams, TextsDescribePointModifiersDirectionAndKey)
{
    struct Case
    {
        Text text;
        const char16_t* expected;
    };
    // The two wheel rows differ in their last argument alone: 0 reads as down and 3 as up. The
    // modifiers are printed as eight hexadecimal digits, so 0x48 becomes 0x00000048.
    const Case cases[] = {
        {OV::LPointParam(PointT<int>{-2, 7}).ToString(), u"point(-2, 7)"},
        {OV::CreatePointWithModifiersParam(PointT<int>{1, 2}, 0x48, 0)->ToString(),
         u"point(1, 2)  modifiers: 0x00000048"},
        {OV::CreateMouseButtonParam(2, PointT<int>{5, 6}, 0x1, false, 2, 0)->ToString(),
         u"point(5, 6)  modifiers: 0x00000001"},
        {OV::CreateMouseWheelParam(PointT<int>{0, 0}, 0, 0)->ToString(),
         u"point(0, 0)  modifiers: 0x00000000  direction: down"},
        {OV::CreateMouseWheelParam(PointT<int>{0, 0}, 0, 3)->ToString(),
         u"point(0, 0)  modifiers: 0x00000000  direction: up"},
        {OV::LConditionsParam::Create(0, 1, PointT<double>{1.5, 2})->ToString(), u"(1.5, 2)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text.ToUTF8().GetString()));
        EXPECT_TRUE(c.text == Text(c.expected));
    }
    OV::KeyCode key(0x41, true, 0, OV::KeyCode::kFlagCtrl);
    // A key parameter's text is the key's name alone, with no point or modifiers part.
    auto keyParam = OV::CreateKeyParam(key, false);
    EXPECT_TRUE(keyParam->ToString() == OV::KeyCodeToKeyName(key));
    EXPECT_FALSE(keyParam->IsOrigin());
    EXPECT_EQ(keyParam->GetPath().GetCount(), 0);
    EXPECT_EQ(OV::CreateMouseWheelParam(PointT<int>{0, 0}, 0, 2)->GetPointerIndex(), 0);
}
} // namespace
