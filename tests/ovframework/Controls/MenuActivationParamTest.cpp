/*
 * Checks that activation parameters come from a pool in which a freed block, and not a further
 * one, serves the next parameter.
 */
#include "ovframework/Controls/MenuActivationParam.h"

#include "ovframework/Controls/MenuDescriptor.h"

#include <gtest/gtest.h>

namespace
{
using OV::LMenuActivationParam;

TEST(MenuActivationParam, AReleasedParameterLeavesItsBlockToTheNextOne)
{
    OV::RCPtr<OV::LMenuDescriptor> menu = OV::CreateMenuDescriptor();
    LMenuActivationParam::Pool& pool = LMenuActivationParam::GetPool();
    const void* first = nullptr;
    {
        OV::ConstRCPtr<LMenuActivationParam> param(new LMenuActivationParam(menu, 2));
        first = param.Get();
        EXPECT_NE(LMenuActivationParam::Pool::NumberOf(first), LMenuActivationParam::Pool::kHeapNumber);
        EXPECT_TRUE(param->GetMenu() == menu);
        EXPECT_EQ(param->GetIndex(), 2);
    }
    const int blocks = pool.GetBlockCount();
    // The first parameter is gone once its scope has ended, so its old pointer serves only as an
    // address to compare. A null menu and index -1 are stored as given.
    OV::ConstRCPtr<LMenuActivationParam> again(new LMenuActivationParam(nullptr, -1));
    EXPECT_EQ(static_cast<const void*>(again.Get()), first);
    EXPECT_EQ(pool.GetBlockCount(), blocks);
    EXPECT_FALSE(again->GetMenu());
    EXPECT_EQ(again->GetIndex(), -1);
}
} // namespace
