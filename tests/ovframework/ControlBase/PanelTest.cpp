/*
 * Checks that LPanel is registered at startup and that keys travel correctly into, through and out
 * of a panel. The key tests build a tree of probes around a panel; the probes write what they
 * receive to a shared log, and focus is read back by name. Keys are sent to whichever control has
 * the focus, so each test sets that first. The last test replaces the window's main control with a
 * panel and follows unclaimed keys to the window's and then the application's hot keys, pumping
 * both notification queues by hand.
 */
#include "ovframework/ControlBase/Panel.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/ovframework/ControlBase/ProbeControl.h"
#include "tests/support/notification/RecordingClient.h"
#include "tests/support/ui/AppFixture.h"

#include <gtest/gtest.h>

namespace paneltest
{
namespace
{
using namespace OV;
using controlinput::Probe;
using Text = StringT<WCHAR, char>;

class PanelTest : public uitest::AppFixture
{
};

TEST_F(PanelTest, StartupRegistersThePanelUnderItsFourNames)
{
    RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"SkinTest"));
    ASSERT_EQ(factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409), 0);
    // The application is given this factory before startup runs, so the names registered there can
    // be looked up in it afterwards.
    MakeApp(factory);
    ASSERT_EQ(App().RunApplicationStartup(), 0);
    for (const WCHAR* name : {u"Framework.ScrollChannel", u"Framework.ComboSlider.DropDownPanel", u"Framework.Panel",
                              u"Framework.CenteredSliderBounds"})
    {
        // Reset for each name, so a failed lookup can't pass with the previous name's function.
        ControlCreateFunction creator = nullptr;
        EXPECT_EQ(factory->GetControlCreateFunction(Text(name), creator), 0);
        EXPECT_EQ(creator, &CreateControlOfClass<LPanel>);
    }
    App().Shutdown();
}

class Panel : public LPanel
{
public:
    Panel(const RCPtr<LControl>& parent, const char16_t* name) : LPanel(ConstRCPtr<LControl>(parent), Text(name))
    {
        m_Layout = LLayoutDescriptor::Create();
        m_NotFocusable = false;
    }
};

// The top control holds a, a panel with p1 and p2, and b, in that tab order.
class PanelKeys : public controlinput::ControlTreeFixture
{
protected:
    void SetUp() override
    {
        ControlTreeFixture::SetUp();
        // Creation order gives the tab order, so the panel has to be made between a and b.
        m_A = Make(m_Top, "a", 0, 0, 50, 20);
        m_Panel = new Panel(RCPtr<LControl>(m_Top.Get()), u"panel");
        ASSERT_EQ(m_Panel->Initialize(), 0);
        m_Panel->SetBuilt(true);
        m_Panel->SetBounds({0.0, 50.0}, {200.0, 100.0});
        m_P1 = MakeIn(u"p1", 0.0);
        m_P2 = MakeIn(u"p2", 50.0);
        m_B = Make(m_Top, "b", 0, 200, 50, 20);
        // Building the tree may log as well; the tests compare the whole log and need it empty.
        m_Log.clear();
    }
    void TearDown() override
    {
        // Children are released before their panel, and both before the base fixture takes down
        // the tree.
        m_A = m_B = m_P1 = m_P2 = nullptr;
        m_Panel = nullptr;
        ControlTreeFixture::TearDown();
    }
    RCPtr<Probe> MakeIn(const char16_t* name, double x)
    {
        return MakeIn(m_Panel, name, x);
    }
    RCPtr<Probe> MakeIn(const RCPtr<Panel>& panel, const char16_t* name, double x)
    {
        RCPtr<Probe> child(new Probe(ConstRCPtr<LControl>(panel.Get()), Text(name).ToUTF8().GetString(), m_Log));
        child->Listen();
        child->Place(x, 0, 50, 20);
        return child;
    }

    RCPtr<Probe> m_A, m_B, m_P1, m_P2;
    RCPtr<Panel> m_Panel;
};

// A key the focus control and its siblings leave reaches the local hot keys inside a sibling
// panel, and only while they are usable.
TEST_F(PanelKeys, SiblingKeysReachTheChildrenOfAPanel)
{
    const KeyCode ctrlK(std::uint32_t{'k'}, KeyCode::kFlagCtrl);
    const KeyCode ctrlJ(std::uint32_t{'j'}, KeyCode::kFlagCtrl);
    // The hot key belongs to p2 while the focus goes to a, outside the panel, so the key has to
    // cross from a to its sibling and down into it.
    m_P2->BindLocalHotKey(ctrlK, u"NID_TEST_COMMAND");
    m_A->SetFocus(true);
    Key(ctrlK);
    EXPECT_EQ(m_Log, (controlinput::Log{"p2 NID_TEST_COMMAND"}));
    m_Log.clear();
    Key(ctrlJ);
    EXPECT_TRUE(m_Log.empty());
    // The binding stays in place; hiding the panel alone must keep the same key from reaching p2.
    m_Panel->SetVisible(false);
    Key(ctrlK);
    EXPECT_TRUE(m_Log.empty());
}

TEST_F(PanelKeys, TabLeavesThePanelAtItsEnds)
{
    m_P1->SetFocus(true);
    Key(Tab());
    EXPECT_EQ(FocusName(), "p2");
    Key(Tab());
    EXPECT_EQ(FocusName(), "b");
    // Going backwards from b enters the panel at its last child, p2, not at p1.
    Key(Tab(KeyCode::kFlagShift));
    EXPECT_EQ(FocusName(), "p2");
    m_P1->SetFocus(true);
    Key(Tab(KeyCode::kFlagShift));
    EXPECT_EQ(FocusName(), "a");
}
// A panel at the top of a window hands the keys nobody took to the window's hot keys, then the
// application's.
TEST_F(PanelKeys, ATopPanelEndsTheKeyAtTheWindowThenTheApplication)
{
    RCPtr<Panel> top(new Panel(nullptr, u"topPanel"));
    ASSERT_EQ(top->Initialize(), 0);
    top->SetBuilt(true);
    // Takes the place of m_Top as the main control, which is put back at the end of the test for
    // the base fixture's teardown.
    ASSERT_EQ(m_Root->SetMainControl(RCPtr<LControl>(top.Get())), 0);
    top->SetBounds({0.0, 0.0}, {400.0, 300.0});
    RCPtr<Probe> inner = MakeIn(top, u"inner", 0.0);
    ASSERT_EQ(m_Root->SetDistributor(ConstRCPtr<LNotificationDistributor>(m_Root.Get())), 0);
    const KeyCode ctrlR(std::uint32_t{'r'}, KeyCode::kFlagCtrl);
    const KeyCode ctrlQ(std::uint32_t{'q'}, KeyCode::kFlagCtrl);
    ASSERT_EQ(m_Root->GetHotKeyManager()->GetHotKeys().Bind(ctrlR, Text(u"NID_WINDOW_COMMAND")), 0);
    HotKeyMap& appKeys = LFrameworkApp::GetApp()->GetGlobalHotKeyManager()->GetHotKeys();
    // Ctrl+R is bound at both levels and Ctrl+Q only here, so the first shows that the window
    // comes before the application and the second that the application is reached at all.
    ASSERT_EQ(appKeys.Bind(ctrlR, Text(u"NID_APP_COMMAND")), 0);
    ASSERT_EQ(appKeys.Bind(ctrlQ, Text(u"NID_APP_COMMAND")), 0);
    const RCPtr<LNotificationCenter> center = GetApplicationNotificationCenter();
    std::vector<notifytest::Delivery> heard;
    RCPtr<notifytest::RecordingClient> window(new notifytest::RecordingClient("window", &heard));
    RCPtr<notifytest::RecordingClient> app(new notifytest::RecordingClient("app", &heard));
    window->Register(RCPtr<LNotificationDistributor>(m_Root.Get()), u"NID_WINDOW_COMMAND");
    app->Register(RCPtr<LNotificationDistributor>(center.Get()), u"NID_APP_COMMAND");

    inner->SetFocus(true);
    for (const auto& [key, expected] : {std::pair{ctrlR, "window"}, std::pair{ctrlQ, "app"}})
    {
        Key(key);
        // Both queues are emptied for either key, so a command that also went to the wrong level
        // would be heard and spoil the comparison.
        m_Root->ProcessIdle(false);
        center->Process(false);
        EXPECT_EQ(notifytest::Names(heard), expected);
        heard.clear();
    }
    // The clients hold a pointer to the local vector heard, so they stop listening before it goes
    // out of scope.
    window->UnregisterAll();
    app->UnregisterAll();
    m_Root->SetMainControl(RCPtr<LControl>(m_Top.Get()));
    top->ReleaseInternalReferences();
}
} // namespace
} // namespace paneltest
