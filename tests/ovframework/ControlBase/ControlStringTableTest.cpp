#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "tests/ovframework/ControlBase/TestControl.h"
#include "tests/support/ui/AppFixture.h"

#include <gtest/gtest.h>

namespace
{
using controltest::Make;
using controltest::Text;

class ControlStringTableTest : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"SkinTest"));
        ASSERT_EQ(factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409), 0);
        MakeApp(factory);
    }
};

TEST_F(ControlStringTableTest, EachControlKeepsTheTableOfItsParentsClassAndItsNameFromConstruction)
{
    // A top control is keyed by the application's name.
    auto top = Make(nullptr, u"mainControl");
    EXPECT_TRUE(top->GetString(Text(u"LABEL")) == u"Fixture Window");

    auto panel = Make(nullptr, u"panel");
    panel->m_Descriptor = OV::LControlDescriptor::Create(Text(u"Test.Panel"), Text(u"panel"), nullptr);
    auto title = Make(panel, u"title");
    EXPECT_TRUE(title->GetString(Text(u"TOOLTIP")) == u"The title");
    EXPECT_TRUE(title->GetString(Text(u"NO_SUCH_ID")).IsEmpty());

    // Kept: a new parent or a new name does not look it up again.
    ASSERT_EQ(title->SetParent(top), 0);
    ASSERT_EQ(top->RenameChild(title, Text(u"renamed")), 0);
    EXPECT_TRUE(title->GetString(Text(u"LABEL")) == u"Title");

    // The same name under a parent of another class has no table.
    auto stranger = Make(top, u"title");
    EXPECT_FALSE(stranger->GetStringTable());
    EXPECT_TRUE(stranger->GetString(Text(u"LABEL")).IsEmpty());
}
} // namespace
