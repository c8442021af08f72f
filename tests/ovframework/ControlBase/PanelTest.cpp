#include "ovframework/ControlBase/Panel.h"

#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "tests/support/ui/AppFixture.h"

#include <gtest/gtest.h>

namespace paneltest
{
namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;

class PanelTest : public uitest::AppFixture
{
};

TEST_F(PanelTest, StartupRegistersThePanelUnderItsFourNames)
{
    RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"SkinTest"));
    ASSERT_EQ(factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409), 0);
    MakeApp(factory);
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    for (const WCHAR* name : {u"Framework.ScrollChannel", u"Framework.ComboSlider.DropDownPanel", u"Framework.Panel",
                              u"Framework.CenteredSliderBounds"})
    {
        ControlCreateFunction creator = nullptr;
        EXPECT_EQ(factory->GetControlCreateFunction(Text(name), creator), 0);
        EXPECT_EQ(creator, &CreateControlOfClass<LPanel>);
    }
    App().Shutdown();
}
} // namespace
} // namespace paneltest
