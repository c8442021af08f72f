// The main control between a fake engine and the program's own view tree: values routed by id
// in list order, the pseudo-parameters, the echo guard of the views' writes, and the control
// without its device view.

#include "ovframework/ObjectBase/Holder.h"
#include "tests/Panel/PanelFixture.h"
#include "win32/DebugOutput.h"
#include "win32/UserHarness.h"

namespace
{
using namespace paneltest;
using OV::ParamIDs::ClockSource;

class MainControlTest : public PanelFixture
{
protected:
    static OV::Variant ConnectionState(bool attached)
    {
        OV::Variant items[2];
        items[0].SetInt32(3);
        items[1].SetBool(attached);
        OV::Variant list;
        list.SetList(items, 2);
        return list;
    }
};

TEST_F(MainControlTest, NumbersItsTreeAsTheEngineAndRoutesAListInOrder)
{
    Start();
    // Discovery is switched on whatever the tree looks like.
    EXPECT_EQ(m_Engine->discovery, std::vector<bool>{true});
    FakePropertiesPanel* properties = Properties();
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->GetFirstParamID(), 2);

    OV::ParamValue values[5];
    const OV::ParamID ids[5] = {8, 2, OV::ParamIDs::HardwareConfigValue0, 4, 99};
    for (int i = 0; i < 5; ++i)
    {
        values[i].id = ids[i];
        values[i].value.SetInt32(i + 1);
    }
    OV::RCPtr<LRootModuleEngine::ParamChangeList> list(new LRootModuleEngine::ParamChangeList());
    ASSERT_EQ(0, list->SetValues(values, 5));
    OV::GetApplicationNotificationCenter()->PostNotification(u"NID_PARAM_MODULE_STATE_CHANGE", list);
    // A value without content and a sender of another kind route nothing.
    Post(6, OV::Variant());
    OV::GetApplicationNotificationCenter()->PostNotification(
        u"NID_PARAM_MODULE_STATE_CHANGE", OV::RCPtr<OV::LRefCountedObject>(new OV::LHolder<long>(4)));
    Deliver();
    EXPECT_EQ(properties->routed, (std::vector<OV::ParamID>{8, 2, 4}));
}

TEST_F(MainControlTest, AWriteEchoingTheRoutedValueIsDroppedALaterOneReachesTheEngine)
{
    Start();
    Post(ClockSource, Int(1));
    ASSERT_EQ(Properties()->echoAnswers.size(), 1u);
    EXPECT_GT(Properties()->echoAnswers[0], 0);
    EXPECT_TRUE(m_Engine->writes.empty());

    OV::ParamDescriptor write(ClockSource);
    OV::Variant value = Int(2);
    m_Engine->writeResult = E_FAIL;
    EXPECT_EQ(m_Main->SendParamValue(&write, &value, 0), E_FAIL);
    ASSERT_EQ(m_Engine->writes.size(), 1u);
    EXPECT_EQ(m_Engine->writes[0].id, ClockSource);
    EXPECT_EQ(m_Engine->writes[0].value.GetInt32(), 2);
}

TEST_F(MainControlTest, ConnectionAndPresenceShowTheAttachedState)
{
    Start();
    Post(OV::ParamIDs::ConnectionStatePush, ConnectionState(true));
    EXPECT_EQ(TextOf(u"labelAttachedState"), "Hardware Connected");
    Post(OV::ParamIDs::DevicePresent, Bool(false));
    EXPECT_EQ(TextOf(u"labelAttachedState"), "Hardware Not Connected");
    EXPECT_EQ(m_Engine->deviceListReads, 0);
    Post(OV::ParamIDs::ConnectionStatePush, ConnectionState(true));

    // The device gone: the list is read again; a readable one keeps the program running.
    Post(OV::ParamIDs::DevicePresent, OV::Variant());
    EXPECT_EQ(TextOf(u"labelAttachedState"), "Hardware Not Connected");
    EXPECT_EQ(m_Engine->deviceListReads, 1);
    EXPECT_TRUE(sim::MessageBoxes::Log().empty());
    EXPECT_FALSE(m_App->IsExitRequested());
    // Status texts have nowhere to go in this skin.
    OV::Variant text;
    text.SetString("searching");
    Post(OV::ParamIDs::StatusText, text);
}

TEST_F(MainControlTest, AnUnreadableDeviceListShowsTheErrorAndEndsTheProgram)
{
    Start();
    m_Engine->deviceListResult = E_FAIL;
    Post(OV::ParamIDs::DevicePresent, OV::Variant());
    ASSERT_EQ(sim::MessageBoxes::Log().size(), 1u);
    const sim::MessageBoxCall& box = sim::MessageBoxes::Log()[0];
    EXPECT_EQ(box.caption, u"Error");
    EXPECT_EQ(box.text.rfind(
                  u"This control panel must exit because the Driver Interface process was not found.", 0),
              0u);
    EXPECT_EQ(box.type, 0x10u);
    Deliver();
    EXPECT_TRUE(m_App->IsExitRequested());
    EXPECT_TRUE(m_App->CanExit());
}

TEST_F(MainControlTest, WithoutTheDeviceViewItStillEnablesDiscoveryAndRoutesNothing)
{
    MakeApplication(R"(<R><Application Name="App"><Skins><Skin Name="Default">
        <SubControl Class="ControlPanel.MainControl" Name="mainControl" XSizeAbs="400" YSizeAbs="300"/>
        </Skin></Skins></Application></R>)");
    sim::DebugOutput::Clear();
    ASSERT_TRUE(MakeMain());
    EXPECT_NE(sim::DebugOutput::Text().find(
                  "Runtime Error : Null Pointer : LMainControl couldn't find viewDevice : "
                  "OV::LMainControl::Initialize : UI\\Common\\MainControl : Line 39"),
              std::string::npos);
    EXPECT_EQ(m_Engine->discovery, std::vector<bool>{true});
    EXPECT_FALSE(m_Main->GetDeviceModule());
    EXPECT_FALSE(m_Main->GetModuleForParam(2));
    Post(OV::ParamIDs::DevicePresent, OV::Variant());
    EXPECT_EQ(m_Engine->deviceListReads, 0);

    // Routed directly, only the attached state needs the view: the device list is still read.
    m_Engine->deviceListResult = E_FAIL;
    EXPECT_EQ(m_Main->DispatchParamValue(OV::ParamDescriptor(OV::ParamIDs::DevicePresent), OV::Variant()), 0);
    EXPECT_EQ(m_Engine->deviceListReads, 1);
    ASSERT_EQ(sim::MessageBoxes::Log().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes::Log()[0].type, 0x10u);
    Deliver();
    EXPECT_TRUE(m_App->IsExitRequested());
}
} // namespace
