/*
 * Exercises a tab control that pairs the buttons in one holder with the pages in another by index.
 * Changing tabs is a conversation: the control announces the click, asks its listeners with a
 * parameter object whose index they may overwrite, then shows a page and announces the selection.
 * The fixture's recording client plays the listener, logging each notification and, when a test
 * asks for it, writing another index into the question. The tests then compare the log, the
 * visible page, the button values and the focus.
 */
#include "ovframework/Controls/TabControl.h"

#include "ovframework/Controls/Button.h"
#include "ovframework/ObjectBase/Exception.h"
#include "tests/ovframework/Controls/WindowFixture.h"
#include "tests/support/notification/RecordingClient.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using OV::LTabControl;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

std::string Tab(const std::string& name, int x)
{
    // Each tab is a radio button 40 wide; the callers place them 50 apart, which ClickTab depends
    // on.
    return "<SubControl Class=\"Framework.Button\" Name=\"" + name + "\" XPositionAbs=\"" + std::to_string(x) +
           R"(" XSizeAbs="40" YSizeAbs="20"><Skin Name=")" + name +
           R"(Skin" LookList="buttonLooks"/><CreateParamList><CreateParam ID="AUTO_VALUE_SET">true</CreateParam>
           <CreateParam ID="IS_RADIO">true</CreateParam></CreateParamList></SubControl>)";
}

std::string Page(const std::string& name)
{
    return "<SubControl Class=\"Framework.Panel\" Name=\"" + name +
           R"(" XSizeAbs="400" YSizeAbs="200"><Skin Name=")" + name + R"(Skin" LookList="oneLook"/></SubControl>)";
}

class TabControlTest : public controlstest::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        Show(controlstest::SkinWith(
            R"(<SubControl Class="Framework.TabControl" Name="tabs" XSizeAbs="400" YSizeAbs="250">
                <Skin Name="tabsSkin" LookList="oneLook"/>
                <SubControl Class="Framework.Panel" Name="buttonHolder" XSizeAbs="400" YSizeAbs="20">
                <Skin Name="holderSkin" LookList="oneLook"/>)" +
                Tab("tab0", 0) + Tab("tab1", 50) + Tab("tab2", 100) +
                R"(</SubControl><SubControl Class="Framework.Panel" Name="pageHolder" YPositionAbs="30"
                XSizeAbs="400" YSizeAbs="200">)" +
                Page("page0") + Page("page1") + Page("page2") + R"(</SubControl></SubControl>
            <SubControl Class="Framework.TabControl" Name="empty" YPositionAbs="260" XSizeAbs="10" YSizeAbs="10"/>)",
            true));
        tabs = Find<LTabControl>(u"tabs");
        ASSERT_TRUE(tabs);
        // Runs while the notification is being delivered, so an index written here is in the
        // parameter object before the control goes on with the change.
        owner->action = [this](const OV::ConstRCPtr<OV::LNotification>& notification) {
            const OV::RCPtr<OV::LRefCountedObject>& parameter = notification->GetParameter();
            if (auto* params = dynamic_cast<OV::LTabBecomingUnselectedParams*>(parameter.Get()))
            {
                // -2 means leave the question alone. It can't be -1, because that is the index the
                // control itself reports for no selection.
                if (m_RedirectTo != -2)
                {
                    params->SetNewIndex(m_RedirectTo);
                }
            }
            else if (std::u16string(notification->GetID()) == u"NID_TAB_SELECTED")
            {
                m_SelectedPages.push_back(parameter.Get());
            }
        };
        for (const WCHAR* id : {u"NID_TAB_BUTTON_CLICKED", u"NID_TAB_BECOMING_UNSELECTED", u"NID_TAB_SELECTED"})
        {
            // Registered only after Show, so the log starts empty of anything sent while the
            // window was built; the first test checks the ids of its first click without clearing.
            ASSERT_EQ(tabs->RegisterClient(RCPtr<OV::LNotificationReceiver>(owner.Get()), id, 0), 0);
        }
    }
    void TearDown() override
    {
        // The client is detached while the control still exists, before the last references to it
        // are dropped.
        owner->UnregisterAll();
        tabs = nullptr;
        WindowFixture::TearDown();
    }

    std::vector<std::u16string> Ids() const
    {
        std::vector<std::u16string> ids;
        for (const notifytest::Delivery& delivery : log)
        {
            ids.emplace_back(delivery.id);
        }
        return ids;
    }
    // The pages shown, by name.
    std::string Shown()
    {
        // Names are joined without a separator, so two pages visible at once would read
        // "page0page1" and fail the comparison with a single name.
        std::string shown;
        for (int i = 0; i < 3; ++i)
        {
            if (tabs->GetPage(i)->IsVisible(false))
            {
                shown += tabs->GetPage(i)->GetName().ToUTF8().GetString();
            }
        }
        return shown;
    }
    // Aims at the middle of a button: index 2 starts at x 100 and is clicked at 120, and y 10 is
    // half of the 20 pixel height.
    void ClickTab(int index) { Click(20 + 50 * index, 10); }
    // From now on every "NID_TAB_BECOMING_UNSELECTED" gets newIndex written into it.
    void Redirect(int newIndex) { m_RedirectTo = newIndex; }
    // Null both when no selection has been announced and when the last one carried no page.
    const OV::LRefCountedObject* LastSelectedPage() const
    {
        return m_SelectedPages.empty() ? nullptr : m_SelectedPages.back();
    }

    RCPtr<LTabControl> tabs;
    // Must stay declared before owner, whose initializer takes this member's address and which is
    // destroyed first.
    std::vector<notifytest::Delivery> log;
    RCPtr<notifytest::RecordingClient> owner = new notifytest::RecordingClient("owner", &log);
    int m_RedirectTo = -2;
    // The parameters of "NID_TAB_SELECTED" as they came.
    std::vector<const OV::LRefCountedObject*> m_SelectedPages;
};

TEST_F(TabControlTest, ClicksSelectTheirPageAndAskBeforeLeavingAnotherTab)
{
    EXPECT_EQ(tabs->GetTabCount(), 3);
    EXPECT_EQ(tabs->GetSelectedTabIndex(), 0);
    EXPECT_EQ(Shown(), "page0");

    // The selected tab again: no question asked, the page stays.
    ClickTab(0);
    EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"NID_TAB_BUTTON_CLICKED", u"NID_TAB_SELECTED"}));
    EXPECT_EQ(Shown(), "page0");

    log.clear();
    ClickTab(1);
    EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"NID_TAB_BUTTON_CLICKED", u"NID_TAB_BECOMING_UNSELECTED",
                                                  u"NID_TAB_SELECTED"}));
    EXPECT_EQ(Shown(), "page1");
    EXPECT_EQ(LastSelectedPage(), tabs->GetPage(1).Get());
    // Selecting by click moves the focus from the button into the page.
    EXPECT_TRUE(tabs->GetPage(1)->HasFocus());
    EXPECT_TRUE(tabs->GetSelectedTabName() == u"tab1");
}

TEST_F(TabControlTest, AListenerCancelsOrRedirectsTheChange)
{
    struct Case
    {
        const char* name;
        int redirectTo;
        int expected;
        // Both cases click tab 2 while tab 0 is selected. Writing 0, the tab being left, cancels
        // the change; writing 1 sends it to a third tab.
        const char* shown;
    } cases[] = {{"cancel", 0, 0, "page0"}, {"redirect", 1, 1, "page1"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Switches off the previous round's redirection so that the return to tab 0 is not altered
        // by it.
        Redirect(-2);
        ASSERT_EQ(tabs->SelectTabByIndex(0), 0);
        log.clear();
        m_SelectedPages.clear();
        Redirect(c.redirectTo);
        ClickTab(2);
        EXPECT_EQ(tabs->GetSelectedTabIndex(), c.expected);
        EXPECT_EQ(Shown(), c.shown);
        // Even a cancelled change ends in exactly one selection notice, naming the page that
        // stayed.
        EXPECT_EQ(m_SelectedPages.size(), 1u);
        EXPECT_EQ(LastSelectedPage(), tabs->GetPage(c.expected).Get());
        // The selected tab's button is on again, the clicked one's off.
        EXPECT_EQ(tabs->GetTabButton(c.expected)->GetValue(), 1.0);
        EXPECT_EQ(tabs->GetTabButton(2)->GetValue(), 0.0);
        EXPECT_TRUE(tabs->GetPage(c.expected)->HasFocus());
    }

    // A redirection to no tab fails and changes nothing.
    Redirect(7);
    // The last round left tab 1 selected. Index 7 lies outside 0 to 2, so the call fails and tab 1
    // must still be selected.
    EXPECT_EQ(tabs->SelectTab(Text(u"tab2")), E_FAIL);
    EXPECT_EQ(tabs->GetSelectedTabIndex(), 1);
    EXPECT_EQ(Shown(), "page1");
}

TEST_F(TabControlTest, AnUnknownNameShowsNoPageAndTheSelectionSurvivesARebuild)
{
    // An unknown name is no error: the call succeeds and deselects, leaving index -1 and no
    // visible page.
    ASSERT_EQ(tabs->SelectTab(Text(u"nothing")), 0);
    EXPECT_EQ(tabs->GetSelectedTabIndex(), -1);
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(tabs->GetSelectedPage());
    EXPECT_EQ(LastSelectedPage(), nullptr);

    ASSERT_EQ(tabs->SelectTab(Text(u"tab2")), 0);
    ASSERT_EQ(m_Factory->RebuildControlForSkin(m_Top), 0);
    // Looked up again by name, since the rebuild may have put a new control in place of the one
    // tabs refers to.
    RCPtr<LTabControl> rebuilt = Find<LTabControl>(u"tabs");
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->GetSelectedTabIndex(), 2);
    EXPECT_TRUE(rebuilt->GetPage(2)->IsVisible(false));
    EXPECT_FALSE(rebuilt->GetPage(0)->IsVisible(false));
}

TEST_F(TabControlTest, MissingHoldersFailAndAMissingPageThrowsTheChildListsText)
{
    // This control was declared without a button holder or a page holder, so counts are zero,
    // lookups come back empty and selecting fails.
    RCPtr<LTabControl> empty = Find<LTabControl>(u"empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetTabCount(), 0);
    EXPECT_EQ(empty->SelectTab(Text(u"tab0")), E_FAIL);
    EXPECT_EQ(empty->SelectTabByIndex(0), E_FAIL);
    EXPECT_FALSE(empty->GetPage(0));
    EXPECT_EQ(empty->FindTab(Text(u"tab0")), -1);

    RCPtr<OV::LControl> holder = Find<OV::LControl>(u"tabs/pageHolder");
    // Removes only the page; its button stays, so index 2 is still a tab but has no page behind
    // it.
    holder->GetChildren().Remove(holder->FindChild(Text(u"page2")).Get());
    // A button index past the end gives null, unlike the page lookup below, which throws.
    EXPECT_FALSE(tabs->GetTabButton(3));
    try
    {
        tabs->GetPage(2);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // The whole message is compared, including the line number inside it, so any change to
        // that text breaks this test.
        EXPECT_STREQ(error.what(), "Runtime Error : OV::LControl::ChildControlList::GetAt : ControlBase\\Control : "
                                   "Line 3356");
    }
}
} // namespace
