/*
 * Drives a status bar inside a test window and reads the result back from its label. Posted texts
 * wait for the idle pass, texts set directly appear and redraw at once, and the application
 * forwards texts to the bar it currently holds. The fixture's label starts out with "Ready", so
 * seeing that word again means the bar shows its own text and not a temporary one.
 */
#include "ovframework/Controls/StatusBar.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "tests/ovframework/Controls/WindowFixture.h"

#include <gtest/gtest.h>

namespace
{
using controlstest::SkinWith;
using OV::LStatusBar;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

// A label whose skin text is "Ready".
class SkinTextLabel : public OV::LLabel
{
public:
    SkinTextLabel(const OV::ConstRCPtr<OV::LControl>& parent, const Text& name) : OV::LLabel(parent, name)
    {
        m_StringTable = OV::LStringTable::Create({{Text(u"LABEL"), Text(u"Ready")}});
    }
};

class StatusBarTest : public controlstest::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Has to be assigned before Show, which builds the controls from the skin: "Test.Label" in
        // that markup is a type only this callback registers.
        m_RegisterExtra = [](OV::LControlFactory& factory) {
            factory.RegisterControlType(Text(u"Test.Label"), &OV::CreateControlOfClass<SkinTextLabel>);
        };
        Show(SkinWith(R"(<SubControl Class="Framework.StatusBar" Name="status" YPositionAbs="280" XSizeAbs="400"
            YSizeAbs="20"><SubControl Class="Test.Label" Name="label1" XSizeAbs="400" YSizeAbs="20"/>
            </SubControl>)"));
        bar = Find<LStatusBar>(u"status");
        ASSERT_TRUE(bar);
        label = Find<OV::LControl>(u"status/label1");
    }
    void TearDown() override
    {
        // The application's bar is set through a static call and outlives the fixture, so it is
        // cleared here; the application test relies on starting with none.
        OV::LFrameworkApp::SetStatusBar(nullptr);
        bar = nullptr;
        label = nullptr;
        WindowFixture::TearDown();
    }
    std::u16string Shown() const { return label->GetText().GetString(); }

    RCPtr<LStatusBar> bar;
    RCPtr<OV::LControl> label;
};

TEST_F(StatusBarTest, PostedTextsWaitForTheIdlePassWhereTheNewestWins)
{
    EXPECT_EQ(Shown(), u"Ready");
    for (const char16_t* text : {u"one", u"two", u"three"})
    {
        ASSERT_EQ(bar->PostStatusText(Text(text)), 0);
    }
    EXPECT_EQ(Shown(), u"Ready");
    WindowIdle();
    EXPECT_EQ(Shown(), u"three");

    // A text set at once is not overwritten by an older posted one.
    bar->PostStatusText(Text(u"posted"));
    ASSERT_EQ(bar->SetStatusText(Text(u"now")), 0);
    EXPECT_EQ(Shown(), u"now");
    WindowIdle();
    EXPECT_EQ(Shown(), u"now");
    // GetStatusText reports the bar's own text, which stays "Ready" while the label shows "now".
    EXPECT_TRUE(bar->GetStatusText() == u"Ready");
}

TEST_F(StatusBarTest, SettingATextRedrawsTheWindowAtOnce)
{
    m_Renderer->ClearCalls();
    label->SetText(Text(u"plain"));
    // A plain label change starts no rendering by itself, which proves that the rendering recorded
    // below comes from the bar's own call.
    EXPECT_TRUE(m_Renderer->Texts("RenderStart").empty());
    bar->SetStatusText(Text(u"now"));
    EXPECT_FALSE(m_Renderer->Texts("RenderStart").empty());
}

TEST_F(StatusBarTest, PostingFailsBeforeInitializeAndAfterRelease)
{
    // Constructed by hand and never initialized, so the post has to be refused.
    RCPtr<LStatusBar> loose(new LStatusBar(nullptr, Text(u"loose")));
    EXPECT_EQ(loose->PostStatusText(Text(u"x")), E_FAIL);

    bar->ReleaseInternalReferences();
    EXPECT_EQ(bar->PostStatusText(Text(u"x")), E_FAIL);
}

TEST_F(StatusBarTest, TheApplicationReachesTheStatusBarItHolds)
{
    EXPECT_EQ(App().SetStatusText(Text(u"busy"), true), E_FAIL);
    EXPECT_EQ(App().RefreshStatusText(true), E_FAIL);
    // Anything but a status bar counts as none.
    OV::LFrameworkApp::SetStatusBar(label);
    EXPECT_EQ(App().SetStatusText(Text(u"busy"), true), E_FAIL);

    OV::LFrameworkApp::SetStatusBar(RCPtr<OV::LControl>(bar));
    ASSERT_EQ(App().SetStatusText(Text(u"busy"), true), 0);
    EXPECT_EQ(Shown(), u"busy");
    ASSERT_EQ(App().SetStatusText(Text(u"later"), false), 0);
    EXPECT_EQ(Shown(), u"busy");
    WindowIdle();
    EXPECT_EQ(Shown(), u"later");
    // Refreshing drops the temporary "later" and puts the bar's own text back.
    ASSERT_EQ(App().RefreshStatusText(true), 0);
    EXPECT_EQ(Shown(), u"Ready");
}
} // namespace
