/*
 * Checks how a control factory turns skin XML into a tree of controls, and what that tree keeps
 * when the skin changes. The fixture reads the skins and registers Test.Panel and Test.Label; a
 * test then finds a descriptor under the current skin index and has a control created from it. The
 * rebuild tests set the index first and rebuild second, because the descriptor is looked up under
 * the index in force at that moment. Counters in TestPanel and TestLabel show which callbacks ran
 * and how often.
 */
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ObjectBase/Exception.h"
#include "tests/ovframework/ControlBase/ControlBuildFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using controlbuild::ControlBuildTest;
using controlbuild::TestLabel;
using controlbuild::TestPanel;
using controlbuild::Text;
using OV::LControl;
using OV::LControlFactory;

int g_SecondCreatorCalls = 0;

// Makes a label where the registered type promises a panel, so if this creator were used, both the
// call counter and the cast to TestPanel in the test below would show it.
OV::RCPtr<LControl> SecondPanelCreator(const OV::RCPtr<LControl>& parent,
                                       const OV::ConstRCPtr<OV::LControlDescriptor>& descriptor)
{
    ++g_SecondCreatorCalls;
    return OV::CreateControlOfClass<TestLabel>(parent, descriptor);
}

TEST_F(ControlBuildTest, RegistryKeepsTheFirstCreatorAndComparesNamesExactly)
{
    // SetUp has already registered this name. The second registration still answers 0, so the
    // return value does not tell a caller that its creator was ignored; only reading the creator
    // back does.
    EXPECT_EQ(0, m_Factory->RegisterControlType(Text(u"Test.Panel"), &SecondPanelCreator));
    OV::ControlCreateFunction creator = nullptr;
    EXPECT_EQ(0, m_Factory->GetControlCreateFunction(Text(u"Test.Panel"), creator));
    EXPECT_EQ(&OV::CreateControlOfClass<TestPanel>, creator);
    try
    {
        m_Factory->GetControlCreateFunction(Text(u"test.panel"), creator);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // The whole text is compared, including the stated line, so this string has to follow a
        // change to the exception's wording or to the line it names.
        EXPECT_STREQ("Runtime Error : OV::LControlFactory::GetControlCreateFunction : ControlBase\\ControlFactory : "
                     "Line 51",
                     error.what());
    }
    OV::RCPtr<LControl> main = CreateMain();
    ASSERT_TRUE(main);
    EXPECT_EQ(0, g_SecondCreatorCalls);
    EXPECT_TRUE(dynamic_cast<TestPanel*>(main.Get()) != nullptr);

    // A type registered without a creator makes nothing.
    OV::RCPtr<LControlFactory> empty = LControlFactory::Create(Text(u"App"));
    // The length is 0 although the text is not empty, and the look-ups below still find both
    // entries: with 0 the literal is read up to its terminator. Other tests pass the real size.
    ASSERT_EQ(0, empty->ParseXml(R"(<R><Skin Name="S"><SubControl Class="Null.Type" Name="n"/>
        <SubControl Class="Unknown" Name="u"/></Skin></R>)", 0));
    empty->RegisterControlType(Text(u"Null.Type"), nullptr);
    // A registered null creator gives a null control, while a class name that was never registered
    // throws, as the last check shows. Callers have to handle both outcomes.
    EXPECT_FALSE(empty->CreateControl(empty->FindTopLevelDescriptor(Text(u"n")), nullptr));
    EXPECT_FALSE(empty->CreateRootControl(Text(u"n"), nullptr));
    EXPECT_THROW(empty->CreateControl(empty->FindTopLevelDescriptor(Text(u"u")), nullptr), std::runtime_error);
}

TEST_F(ControlBuildTest, TopLevelLookUpsFollowTheSkinIndexAndRefuseOutOfRange)
{
    OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
    ASSERT_EQ(0, factory->ParseXml(R"(<R><Skin Name="A">
        <SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="1"/>
        <SubControl Class="Test.Panel" Name="mainControl" XSizeAbs="2"/></Skin>
        <Skin Name="B"><SubControl Class="Test.Label" Name="mainControl" XSizeAbs="3"/></Skin></R>)",
                                   0));
    // Registration can follow parsing, since class names in the skin are resolved when a control
    // is created, not when the XML is read.
    Register(*factory);
    // Skin A holds two entries of the same name with sizes 1 and 2. The look-up answers 2, so the
    // later entry wins; a 3 would mean that skin B was searched.
    EXPECT_EQ(2.0, factory->FindTopLevelDescriptor(Text(u"mainControl"))->GetLayoutDescriptor()->Size(0).abs);
    factory->SetCurrentSkinIndex(1);
    OV::RCPtr<LControl> control = factory->CreateRootControl(Text(u"mainControl"), nullptr);
    ASSERT_TRUE(control);
    EXPECT_TRUE(dynamic_cast<TestLabel*>(control.Get()) != nullptr);
    EXPECT_TRUE(control->GetDescriptor() == factory->FindTopLevelDescriptor(Text(u"mainControl")));
    // The two skins have indexes 0 and 1, so -1 and 2 are the nearest values outside the range on
    // either side. The look-ups answer null for them instead of falling back to a valid skin.
    for (LONG index : {-1L, 2L})
    {
        factory->SetCurrentSkinIndex(index);
        EXPECT_FALSE(factory->FindTopLevelDescriptor(Text(u"mainControl")));
        EXPECT_FALSE(factory->CreateRootControl(Text(u"mainControl"), nullptr));
        EXPECT_EQ(E_FAIL, factory->RebuildControlForSkin(control));
        Text name(u"n");
        float size = 2.0f;
        LONG style = 3;
        // The font look-up reports a bad index with 1, not with E_FAIL. A caller that tests only
        // for negative results would take this for success.
        EXPECT_EQ(1, factory->GetSkinFont(name, size, style));
    }
    EXPECT_EQ(E_FAIL, factory->RebuildControlForSkin(nullptr));
}

TEST_F(ControlBuildTest, BuildsTheFixtureTreeInSkinOrder)
{
    OV::RCPtr<LControl> main = CreateMain();
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->IsBuilt());
    // Its texts come from "application|name", its children's from "parent class|name".
    EXPECT_TRUE(main->GetText() == u"Fixture Window");
    EXPECT_TRUE(ChildNames(*main) == u"body;title;");
    const OV::RCPtr<LControl>& body = main->FindChild(Text(u"body"));
    ASSERT_TRUE(body);
    // "later" is deferred: its parent does not create it.
    EXPECT_TRUE(ChildNames(*body) == u"value;");

    const OV::RCPtr<LControl>& title = main->FindChild(Text(u"title"));
    EXPECT_TRUE(title->GetText() == u"Title");
    EXPECT_TRUE(title->GetToolTipText() == u"The title");
    EXPECT_TRUE(title->IsNotFocusable());
    EXPECT_FALSE(body->IsNotFocusable());
    const OV::RCPtr<LControl>& value = body->FindChild(Text(u"value"));
    EXPECT_TRUE(value->IsNotFocusable());
    EXPECT_EQ(0.75, value->GetValue());
    EXPECT_TRUE(value->GetText().IsEmpty());

    ASSERT_EQ(3, title->GetLookCount());
    EXPECT_TRUE(title->GetLook(0));
    // Two states pass: slot 1 has no look, or it has the very object that GetLook(-1) answers. A
    // separate look in slot 1 fails.
    EXPECT_FALSE(title->GetLook(1) && title->GetLook(1).Get() != title->GetLook(-1).Get());
    EXPECT_EQ(1.0f, title->GetLookWeight(0));
    EXPECT_EQ(0.0f, title->GetLookWeight(2));
    // The conditions parameter already matches the computed conditions when building ends, so the
    // first update has no stale difference to announce.
    EXPECT_EQ(title->GetConditions(), title->GetConditionsParam()->GetNewConditions());

    // The descriptor's layout is the control's own copy.
    EXPECT_NE(title->GetLayout().Get(), title->GetDescriptor()->GetLayoutDescriptor().Get());
    EXPECT_EQ(80.0, title->GetWidth());
    EXPECT_EQ(1, static_cast<TestPanel*>(main.Get())->createdCalls);
}

TEST_F(ControlBuildTest, AttributesReadAsTheirKindsSay)
{
    const struct
    {
        const char* params;
        // The expected normalized value. It is limited to the range up to 1, so 1.5 becomes 1.0,
        // and text that is no number, such as abc, reads as 0.0.
        double value;
        // Case and surrounding blanks do not matter, so " TRUE " sets the flag; "yes" does not.
        bool notFocusable;
        bool wantsTab;
    } cases[] = {
        {R"(<CreateParam ID="INITIAL_VALUE">1.5</CreateParam>)", 1.0, false, false},
        {R"(<CreateParam ID="INITIAL_VALUE">abc</CreateParam>)", 0.0, false, false},
        {R"(<CreateParam ID="NOT_FOCUSABLE">yes</CreateParam><CreateParam ID="WANTS_TAB">	True
</CreateParam>)",
         0.0, false, true},
        {R"(<CreateParam ID="NOT_FOCUSABLE"> TRUE </CreateParam>)", 0.0, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.params);
        OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
        const std::string document = std::string(R"(<R><Skin Name="S"><SubControl Class="Test.Label" Name="c">)") +
                                     "<CreateParamList>" + c.params + "</CreateParamList></SubControl></Skin></R>";
        ASSERT_EQ(0, factory->ParseXml(document.c_str(), document.size()));
        Register(*factory);
        OV::RCPtr<LControl> control = factory->CreateControl(factory->FindTopLevelDescriptor(Text(u"c")), nullptr);
        ASSERT_TRUE(control);
        EXPECT_EQ(c.value, control->GetValue());
        EXPECT_EQ(c.notFocusable, control->IsNotFocusable());
    }
}

TEST_F(ControlBuildTest, ClonesShareTheTemplatesChildren)
{
    OV::RCPtr<LControl> main = CreateMain();
    const OV::RCPtr<LControl>& body = main->FindChild(Text(u"body"));
    OV::ConstRCPtr<OV::LControlDescriptor> clone =
        m_Factory->CloneControlDescriptor(body->GetDescriptor(), OV::LLayoutDescriptor::Create(), Text(u"body2"));
    EXPECT_TRUE(clone->GetName() == u"body2");
    // The clone refers to the same child descriptor object, not to a copy, so a change made to
    // that child would show in both the template and the clone.
    EXPECT_EQ(clone->GetChild(0).Get(), body->GetDescriptor()->GetChild(0).Get());
    OV::RCPtr<LControl> copy = m_Factory->CreateControl(clone, main);
    ASSERT_TRUE(copy);
    EXPECT_EQ(main.Get(), copy->GetParent().Get());
    EXPECT_TRUE(ChildNames(*copy) == u"value;");
    EXPECT_EQ(16.0, copy->GetWidth());
}

TEST_F(ControlBuildTest, RebuildKeepsTheControlsTheNewSkinNames)
{
    OV::RCPtr<LControl> main = CreateMain();
    OV::RCPtr<LControl> title = main->FindChild(Text(u"title"));
    // State set at run time, which the rebuild has to carry over, unlike the layout and attributes
    // that come from the skin.
    title->SetEnabled(false);
    title->SetValue(0.25);

    m_Factory->SetCurrentSkinIndex(1);
    ASSERT_EQ(0, main->BuildFromDescriptor(m_Factory->FindTopLevelDescriptor(Text(u"mainControl"))));
    // "body" is not in the new skin and goes; "extra" is new and is not created.
    EXPECT_TRUE(ChildNames(*main) == u"title;");
    // Same object as before, not a new control of the same name, so pointers held elsewhere stay
    // valid across the rebuild.
    EXPECT_EQ(title.Get(), main->FindChild(Text(u"title")).Get());
    EXPECT_FALSE(title->IsEnabled(false));
    EXPECT_FALSE(title->GetLayout()->GetIsVisible());
    EXPECT_EQ(0.25, title->GetValue());
    EXPECT_TRUE(title->GetText() == u"Title");
    // Taken from the second skin: the width was 80 under the first. The focus attribute is read
    // afresh too, since title was not focusable before.
    EXPECT_EQ(120.0, title->GetWidth());
    EXPECT_FALSE(title->IsNotFocusable());
    // OnCreated runs once per build, not once per object, so an override must cope with being
    // called again on a control that already has children and state.
    EXPECT_EQ(2, static_cast<TestPanel*>(main.Get())->createdCalls);
}

TEST_F(ControlBuildTest, RebuiltTopControlKeepsItsWindowAndFillsTheClientArea)
{
    OV::RCPtr<OV::LRootWindow> root;
    ASSERT_NO_FATAL_FAILURE(OpenMainWindow(root));
    OV::RCPtr<LControl> top(root->GetMainControl().GetMutable());
    auto* panel = dynamic_cast<TestPanel*>(top.Get());
    ASSERT_TRUE(panel != nullptr);
    const OV::RectT<LONG> before = root->GetScreenBounds();

    m_Factory->SetCurrentSkinIndex(1);
    ASSERT_EQ(0, m_Factory->RebuildControlForSkin(top));
    EXPECT_EQ(top.Get(), root->GetMainControl().Get());
    // The panel is offered the window's present rectangle. With moveTo unset it answers 0, and the
    // window stays where it was.
    EXPECT_TRUE(root->GetScreenBounds() == before);
    ASSERT_EQ(1u, panel->offered.size());
    EXPECT_EQ(static_cast<double>(before.x), panel->offered[0].x);
    EXPECT_EQ(static_cast<double>(before.y), panel->offered[0].y);
    const OV::LayoutSize& width = top->GetLayout()->Size(0);
    // Width is 1.0 times the client area plus 0, whatever size the skin gives the main control.
    // Otherwise a rebuilt control could stop following the window's size.
    EXPECT_EQ(OV::LayoutSize::kClient, width.kind);
    EXPECT_EQ(1.0f, width.rel);
    EXPECT_EQ(0.0, width.abs);
    EXPECT_EQ(OV::LayoutPosition::kClient, top->GetLayout()->Position(1).kind);
    EXPECT_TRUE(ChildNames(*top) == u"title;");

    // A control that asks for another window rectangle gets it, and still fills the client area.
    panel->moveTo = OV::RectT<double>{150.4, 120.5, 320.0, 200.0};
    m_Factory->SetCurrentSkinIndex(0);
    ASSERT_EQ(0, m_Factory->RebuildControlForSkin(top));
    const OV::RectT<LONG> after = root->GetScreenBounds();
    // Coordinates are rounded to the nearest integer with halves going up: 150.4 becomes 150 and
    // 120.5 becomes 121, where truncation would give 120.
    EXPECT_EQ(150, after.x);
    EXPECT_EQ(121, after.y);
    EXPECT_EQ(static_cast<double>(after.width), top->GetWidth());
    // Back in the first skin, body does not return. A rebuild drops children that the new skin
    // lacks but creates none, so switching there and back can lose controls.
    EXPECT_TRUE(ChildNames(*top) == u"title;");
}

// The children a rebuild lets go leave the window with their idle registrations; the ones it keeps
// are registered once, as before.
TEST_F(ControlBuildTest, ARebuildTakesTheIdleRegistrationsOfTheChildrenItLetsGoOffTheWindow)
{
    OV::RCPtr<OV::LRootWindow> root;
    ASSERT_NO_FATAL_FAILURE(OpenMainWindow(root));
    OV::RCPtr<LControl> top(root->GetMainControl().GetMutable());
    OV::RCPtr<TestLabel> title(dynamic_cast<TestLabel*>(top->FindChild(Text(u"title")).Get()));
    // This reference keeps the label alive after the rebuild has released body and everything
    // below it, so that its counter can still be read.
    OV::RCPtr<TestLabel> value(
        dynamic_cast<TestLabel*>(top->FindChild(Text(u"body"))->FindChild(Text(u"value")).Get()));
    ASSERT_TRUE(title && value);
    ASSERT_EQ(0, title->SubscribeIdle());
    ASSERT_EQ(0, value->SubscribeIdle());
    auto registered = [&](const OV::RCPtr<TestLabel>& control) {
        return root->HasClient(OV::RCPtr<OV::LNotificationReceiver>(control));
    };
    ASSERT_TRUE(registered(title) && registered(value));

    m_Factory->SetCurrentSkinIndex(1);
    ASSERT_EQ(0, m_Factory->RebuildControlForSkin(top));
    ASSERT_TRUE(ChildNames(*top) == u"title;");
    // The label is a grandchild: the rebuild lets body go, and the registration of the control
    // below it must go as well.
    EXPECT_FALSE(registered(value));
    // Sent by hand, so exactly one idle step is due. A kept child registered twice by the rebuild
    // would count 2.
    root->Send(OV::LNotification::Create(u"NID_IDLE", nullptr));
    EXPECT_EQ(0, value->idleSteps);
    EXPECT_EQ(1, title->idleSteps);
    // The last unsubscription of the kept child leaves nothing of it registered.
    EXPECT_EQ(0, title->UnsubscribeIdle());
    EXPECT_FALSE(registered(title));
    root->Send(OV::LNotification::Create(u"NID_IDLE", nullptr));
    EXPECT_EQ(1, title->idleSteps);
}
} // namespace
