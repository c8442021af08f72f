/*
 * Checks that selecting a look on a menu row answers whether the look was taken, and that a
 * refusal changes nothing.
 */
#include "ovframework/Controls/MenuListBoxItem.h"

#include "tests/ovframework/Controls/ControlsFixture.h"

#include <gtest/gtest.h>

namespace
{
using controlstest::SkinWith;
using OV::LMenuListBoxItem;
using OV::RCPtr;

class MenuListBoxItemTest : public controlstest::ControlsFixture
{
};

TEST_F(MenuListBoxItemTest, SelectingALookAnswersWhetherItWasSelected)
{
    Load(SkinWith(R"(<SubControl Class="Framework.MenuItem" Name="row" XSizeAbs="120" YSizeAbs="16">
        <Skin Name="rowSkin" LookList="buttonLooks"/></SubControl>)"));
    RCPtr<LMenuListBoxItem> row = Find<LMenuListBoxItem>(u"row");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->SelectItemLook(8, true), 1);
    EXPECT_EQ(row->GetVisibleLookIndex(), 8);
    // Look 14 is refused with 0, so look 8 from the call before stays visible.
    EXPECT_EQ(row->SelectItemLook(14, true), 0);
    EXPECT_EQ(row->GetVisibleLookIndex(), 8);
}
} // namespace
