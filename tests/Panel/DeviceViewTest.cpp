// The device view in the program's own tree and in skins that lack a part: attached and
// streaming states from the application's strings, the installed version from the registry,
// the support link, and what still runs when a part is missing.

#include "DeviceControl/GeneratedCode/Engine/Inc/AudioStatus.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/VisualPart.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/ObjectBase/Exception.h"
#include "rig/ProductInstall.h"
#include "tests/support/graphics/GdiplusSession.h"
#include "tests/Panel/PanelFixture.h"
#include "win32/DebugOutput.h"
#include "win32/UserHarness.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace
{
using namespace paneltest;

// The largest difference of one colour channel between two packed colours.
int ChannelDifference(std::uint32_t a, std::uint32_t b)
{
    // The result is the largest single difference, not a sum. For 0x00FF0010 and 0x00F00030 the
    // channels differ by 32, 0, 15 and 0, so the result is 32. The top byte counts like the
    // others, so two colours that differ only there are different too.
    int largest = 0;
    for (int shift : {0, 8, 16, 24})
    {
        // Both bytes are made signed before the subtraction, because an unsigned difference would
        // wrap around when the second colour is the larger one.
        largest = std::max(
            largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    return largest;
}

// Below this difference in every channel two colours read as one at a glance.
constexpr int kVisible = 32;

// Works on the device view either in the program's own skin, through Start, or in a small skin put
// together by SkinWithout and loaded through MakeApplication and MakeMain. Tests that need several
// skins or installations call TearDown and SetUp between passes.
class DeviceViewTest : public PanelFixture
{
protected:
    // Dereferences the main object's view directly, so it may be used only after Start or MakeMain
    // has succeeded.
    OV::LDeviceView& View() { return *m_Main->GetDeviceView(); }

    // A view with the named parts, each a label unless it is a button, the properties panel holding
    // the sample-rate caption.
    std::string SkinWithout(const std::vector<std::string>& parts)
    {
        // A part is missing simply because the caller didn't list it. The listed parts become
        // siblings under the view, in the order given.
        std::string view;
        for (const std::string& part : parts)
        {
            if (part == "panelDriverStandardProperties")
            {
                // This part brings its own labelSampleRate inside it, so a caller who also lists
                // labelSampleRate gets two controls of that name.
                view +=
                    R"(<SubControl Class="ControlPanel.Panel.DriverStandardProperties" Name="panelDriverStandardProperties">)"
                    R"(<SubControl Class="Framework.Label" Name="labelSampleRate"/></SubControl>)";
            }
            else if (part.rfind("button", 0) == 0)
            {
                // The control's class follows from its name: a name starting with "button" becomes
                // a button, and anything else that reaches this chain becomes a label.
                view += "<SubControl Class=\"Framework.Button\" Name=\"" + part + "\"/>";
            }
            else
            {
                view += "<SubControl Class=\"Framework.Label\" Name=\"" + part + "\"/>";
            }
        }
        return R"(<R><Application Name="App"><Skins><Skin Name="Default">
            <SubControl Class="ControlPanel.MainControl" Name="mainControl" XSizeAbs="400" YSizeAbs="300">
            <SubControl Class="ControlPanel.View.Device" Name="viewDevice">)" +
               view + "</SubControl></SubControl></Skin></Skins></Application></R>";
    }
};

TEST_F(DeviceViewTest, ShowsAttachedAndStreamingFromTheApplicationsTextsAndTakesNoClicks)
{
    Start();
    OV::RCPtr<OV::LControl> attached = Find<OV::LControl>(u"labelAttachedState");
    OV::RCPtr<OV::LControl> streaming = Find<OV::LControl>(u"labelStreamingStatus");
    ASSERT_TRUE(attached && streaming);
    EXPECT_FALSE(attached->IsEnabled(false));
    EXPECT_FALSE(streaming->IsEnabled(false));
    EXPECT_EQ(TextOf(u"labelSampleRate"), "ASIO Sample Rate");

    View().SetAttached(true);
    EXPECT_EQ(Narrow(attached->GetText()), "Hardware Connected");
    EXPECT_EQ(attached->GetValue(), 1.0);
    View().SetAttached(false);
    EXPECT_EQ(Narrow(attached->GetText()), "Hardware Not Connected");
    EXPECT_EQ(attached->GetValue(), 0.0);

    // One streaming value changes two places: the status text with its value, and the caption of
    // the sample rate in the properties panel.
    Post(OV::ParamIDs::Streaming, Bool(true));
    EXPECT_EQ(Narrow(streaming->GetText()), "Streaming");
    EXPECT_EQ(streaming->GetValue(), 1.0);
    EXPECT_EQ(TextOf(u"labelSampleRate"), "Streaming Sample Rate");
    // The other values of the view's own modules show nothing.
    for (OV::ParamID id :
         {OV::ParamIDs::VersionValue0, OV::ParamIDs::VersionValue1, OV::ParamIDs::AudioStatusValue1})
    {
        // False is posted while the view shows "Streaming", so an id wrongly taken for the
        // streaming state would turn the text to "Not Streaming".
        Post(id, Bool(false));
    }
    EXPECT_EQ(Narrow(streaming->GetText()), "Streaming");
    Post(OV::ParamIDs::Streaming, Bool(false));
    EXPECT_EQ(Narrow(streaming->GetText()), "Not Streaming");
    EXPECT_EQ(TextOf(u"labelSampleRate"), "ASIO Sample Rate");

    OV::ParamDescriptor foreign(OV::ParamIDs::BufferSize);
    OV::Variant value = Int(64);
    // Caught by hand because the message itself is compared. ADD_FAILURE covers the case where the
    // call returns normally.
    try
    {
        View().SetParamValue(&foreign, &value, true);
        ADD_FAILURE() << "no logic error";
    }
    catch (const std::logic_error& error)
    {
        EXPECT_STREQ(error.what(),
                     "Logic Error : OV::LDeviceView::SetParamValueChild : UI\\DeviceView : Line 188");
    }
}

// Each state of the two status controls, the hover on a combo box and the buffer size's step marks
// as the skin draws them: the colours of the text and of the state's dot, of a combo box's edge
// and ground, and the length and contrast of a mark.
TEST_F(DeviceViewTest, StatesHoverAndStepMarksStandOutAtAGlance)
{
    // The dots and marks are images.
    sim::StartGdiplus();
    // GDI+ calls fail until the library has been started, so that has to happen before the skin
    // with its images is built.
    Start();
    struct Sample
    {
        std::uint32_t text;
        std::uint32_t dot;
    };
    // The text's colour and the colour at the dot, at the right end of the control.
    const auto sample = [](const OV::LControl& control) {
        // Look -1 follows the control's current state, which is why the same call gives different
        // colours after the state changes. The combo boxes and buttons below name a look by number
        // instead.
        const OV::RCPtr<OV::LLook>& look = control.GetLook(-1);
        const OV::ConstRCPtr<OV::LVisualPart>& ink = look ? look->GetTextForegroundPart() : nullptr;
        const int w = static_cast<int>(control.GetWidth());
        const int h = static_cast<int>(control.GetHeight());
        // Without a look or a text part the text colour is 0 in both states. Their difference is
        // then 0 as well, and the check fails with a clear result instead of a crash.
        return Sample{ink ? ink->GetColorAtPoint(OV::PointT<LONG>{0, 0}) : 0u,
                      control.GetLookColorAt({w - 3, h / 2}, -1)};
    };
    OV::RCPtr<OV::LControl> attached = Find<OV::LControl>(u"labelAttachedState");
    OV::RCPtr<OV::LControl> streaming = Find<OV::LControl>(u"labelStreamingStatus");
    ASSERT_TRUE(attached && streaming);
    View().SetAttached(true);
    // Each state is sampled right after it is set, because the same control draws both and the
    // next call replaces what it shows.
    const Sample connected = sample(*attached);
    View().SetAttached(false);
    const Sample notConnected = sample(*attached);
    Post(OV::ParamIDs::Streaming, Bool(true));
    const Sample streamingOn = sample(*streaming);
    Post(OV::ParamIDs::Streaming, Bool(false));
    const Sample streamingOff = sample(*streaming);
    // Text and dot are checked separately, so a strong change in one can't hide a weak change in
    // the other.
    for (const auto& [name, on, off] : {std::tuple{"attached", connected, notConnected},
                                        std::tuple{"streaming", streamingOn, streamingOff}})
    {
        SCOPED_TRACE(name);
        EXPECT_GE(ChannelDifference(on.text, off.text), kVisible);
        EXPECT_GE(ChannelDifference(on.dot, off.dot), kVisible);
    }

    // Combo box looks: 0 closed, 2 hover; at the left edge or on the ground.
    for (const char16_t* name : {u"comboBoxSampleRate", u"comboBoxClockSource"})
    {
        OV::RCPtr<OV::LControl> combo = Find<OV::LControl>(name);
        ASSERT_TRUE(combo);
        SCOPED_TRACE(Narrow(combo->GetName()));
        const int h = static_cast<int>(combo->GetHeight());
        int hover = 0;
        // One point is on the left edge at half height, the other lies one control height further
        // in, on the ground. The larger difference counts, so a skin may mark the hover on either
        // of them.
        for (OV::PointT<int> at : {OV::PointT<int>{0, h / 2}, OV::PointT<int>{h, h / 2}})
        {
            hover = std::max(hover,
                             ChannelDifference(combo->GetLookColorAt(at, 0), combo->GetLookColorAt(at, 2)));
        }
        EXPECT_GE(hover, kVisible);
    }

    // Step buttons, look 0: the mark's bar across the middle row, in strong contrast to the ground.
    for (const char16_t* name : {u"buttonDec", u"buttonInc"})
    {
        OV::RCPtr<OV::LControl> button = Find<OV::LControl>(name);
        ASSERT_TRUE(button);
        SCOPED_TRACE(Narrow(button->GetName()));
        const int w = static_cast<int>(button->GetWidth());
        const int h = static_cast<int>(button->GetHeight());
        // The ground is read a fifth of the way in from the top left corner, above the middle row
        // where the mark's bar is expected.
        const std::uint32_t ground = button->GetLookColorAt({w / 5, h / 5}, 0);
        int mark = 0;
        for (int x = 0; x < w; ++x)
        {
            // The limit is 128, far above kVisible, so that pale pixels at the ends of the bar
            // don't count towards its length.
            mark += ChannelDifference(button->GetLookColorAt({x, h / 2}, 0), ground) >= 128 ? 1 : 0;
        }
        // Written without division, this asks for at least two fifths of the width: a button 20
        // pixels wide needs 8 marked pixels, since 8 * 5 = 40 = 20 * 2.
        EXPECT_GE(mark * 5, w * 2) << mark << " of " << w << " pixels";
    }
}

TEST_F(DeviceViewTest, ShowsTheInstalledVersionAndKeepsNotAvailableWithoutOne)
{
    // The second row applies no installation at all, so it also relies on the first row's version
    // being gone after TearDown and SetUp.
    struct Row
    {
        bool installed;
        std::u16string version;
        std::string shown;
    } rows[] = {{true, u"2.5.1", "2.5.1"}, {false, u"", "N/A"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.shown);
        if (row.installed)
        {
            sim::ProductInstall install;
            install.DisplayVersion = row.version;
            install.Apply();
        }
        Start();
        EXPECT_EQ(TextOf(u"labelVersionNumber"), row.shown);
        // The fixture is rebuilt by hand after each row. The closing SetUp leaves a fresh one
        // behind, which the framework's own TearDown then takes down.
        TearDown();
        SetUp();
    }
}

TEST_F(DeviceViewTest, TheSupportButtonOpensTheSupportAddressWithAHandCursor)
{
    Start();
    OV::RCPtr<OV::LButton> support = Find<OV::LButton>(u"buttonSupport");
    ASSERT_TRUE(support);
    // For a system cursor LoadCursorW returns a shared handle, so comparing handles is enough to
    // tell that the button uses the hand.
    EXPECT_EQ(support->GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    // A click on another control comes first and must open nothing, which shows that the view
    // tells the senders apart.
    Find<OV::LControl>(u"labelProductName")->Send(OV::LNotification::Create(u"NID_LEFT_CLICK", nullptr));
    EXPECT_TRUE(sim::ShellExecuteLog().empty());
    support->Send(OV::LNotification::Create(u"NID_LEFT_CLICK", nullptr));
    ASSERT_EQ(sim::ShellExecuteLog().size(), 1u);
    const sim::ShellExecuteCall& call = sim::ShellExecuteLog()[0];
    EXPECT_EQ(call.operation, u"open");
    EXPECT_EQ(call.file, u"https://www.example.com/support");
    EXPECT_EQ(call.show, SW_SHOWNORMAL);
    EXPECT_EQ(call.owner, nullptr);
}

TEST_F(DeviceViewTest, AMissingPartEndsTheLookupsAndTheRestStillRuns)
{
    const std::vector<std::string> all = {"panelDriverStandardProperties",
                                          "labelProductName",
                                          "labelStreamingStatus",
                                          "labelAttachedState",
                                          "labelVersionNumber",
                                          "buttonSupport"};
    // The tail of the message expected for each part. The two state parts are reported by a
    // general description instead of a control name, because either a label or a button can fill
    // that place. Every name in the list above needs an entry, since at() throws for an unknown
    // key.
    const std::map<std::string, std::string> texts = {
        {"panelDriverStandardProperties",
         "couldn't find panelDriverStandardProperties : OV::LDeviceView::Initialize : "
         "UI\\DeviceView : Line 37"},
        {"labelProductName",
         "couldn't find labelProductName : OV::LDeviceView::Initialize : UI\\DeviceView : Line 40"},
        {"labelStreamingStatus",
         "couldn't find StreamingStatus control : OV::LDeviceView::Initialize : UI\\DeviceView : "
         "Line 48"},
        {"labelAttachedState", "couldn't find HardwareAttachedState control : OV::LDeviceView::Initialize : "
                               "UI\\DeviceView : Line 57"},
        {"labelVersionNumber",
         "couldn't find labelVersionNumber : OV::LDeviceView::Initialize : UI\\DeviceView : "
         "Line 61"},
        {"buttonSupport",
         "couldn't find buttonSupport : OV::LDeviceView::Initialize : UI\\DeviceView : Line 64"},
    };
    for (const std::string& missing : all)
    {
        SCOPED_TRACE(missing);
        // Applied on every pass, because the fixture is rebuilt at the end of each one and the
        // version check below needs an installation to read.
        sim::ProductInstall().Apply();
        std::vector<std::string> parts;
        for (const std::string& part : all)
        {
            if (part != missing)
            {
                parts.push_back(part);
            }
        }
        MakeApplication(SkinWithout(parts));
        // The part lookups run while the main object is made, so the output is cleared just before
        // that.
        sim::DebugOutput::Clear();
        ASSERT_TRUE(MakeMain());
        EXPECT_NE(
            sim::DebugOutput::Text().find("Runtime Error : Null Pointer : LDeviceView " + texts.at(missing)),
            std::string::npos)
            << sim::DebugOutput::Text();
        // One absent part of any kind is enough: even without labelProductName or buttonSupport,
        // which show no state, the view counts its state parts as not found.
        EXPECT_FALSE(View().HasStateParts());
        // The modules are made and the version is read whatever was missing; it shows only once
        // its label was found before the lookups ended.
        EXPECT_TRUE(View().GetAudioStatus());
        // buttonSupport is the one part looked up after the version label, so only its absence
        // leaves the label found and filled. In the other rows the label exists but stays empty,
        // or is itself the missing part.
        EXPECT_EQ(TextOf(u"labelVersionNumber"), missing == "buttonSupport"        ? "1.0.0"
                                                 : missing == "labelVersionNumber" ? "<missing>"
                                                                                   : "");
        // The states need their parts: nothing shows, nothing breaks.
        Post(OV::ParamIDs::DevicePresent, Bool(true));
        // Both states are posted even though the view lacks a part, to show that the calls return
        // and leave the label's text as it was.
        Post(OV::ParamIDs::Streaming, Bool(true));
        EXPECT_EQ(TextOf(u"labelAttachedState"), missing == "labelAttachedState" ? "<missing>" : "");
        TearDown();
        SetUp();
    }
}

TEST_F(DeviceViewTest, ButtonVariantsWorkAndTwoSampleRateCaptionsAreRefused)
{
    sim::ProductInstall().Apply();
    // The two state parts are given here as buttons under their other names. The view must accept
    // them as it does the labels, and disable them against clicks too.
    MakeApplication(SkinWithout({"panelDriverStandardProperties", "labelProductName", "buttonStreamingStatus",
                                 "buttonHardwareAttachedState", "labelVersionNumber", "buttonSupport"}));
    ASSERT_TRUE(MakeMain());
    EXPECT_TRUE(View().HasStateParts());
    OV::RCPtr<OV::LButton> attached = Find<OV::LButton>(u"buttonHardwareAttachedState");
    ASSERT_TRUE(attached);
    EXPECT_FALSE(attached->IsEnabled(false));
    View().SetAttached(true);
    EXPECT_EQ(attached->GetValue(), 1.0);
    TearDown();
    SetUp();

    // Every required part is present, but labelSampleRate now exists twice, once inside the
    // properties panel and once directly under the view. The caption has to be unambiguous, so the
    // view reports it as not found.
    MakeApplication(
        SkinWithout({"panelDriverStandardProperties", "labelProductName", "labelStreamingStatus",
                     "labelAttachedState", "labelVersionNumber", "buttonSupport", "labelSampleRate"}));
    sim::DebugOutput::Clear();
    ASSERT_TRUE(MakeMain());
    EXPECT_NE(sim::DebugOutput::Text().find(
                  "LDeviceView couldn't find labelSampleRate : OV::LDeviceView::Initialize : "
                  "UI\\DeviceView : Line 76"),
              std::string::npos);
    // The caption is looked up after the state parts, yet its failure has the same effect: the
    // view acts as if its state parts were not there.
    EXPECT_FALSE(View().HasStateParts());
}
} // namespace
