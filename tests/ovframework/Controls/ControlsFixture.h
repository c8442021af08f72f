#pragma once

// Fixture of the standard controls' tests: an application whose start-up registered the
// framework's control types, a skin given as XML text, a root window without an OS window
// whose idle passes the test sends itself after moving the machine clock, and a log of the
// notifications a control raised with the virtual time they came at.

#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/notification/NotificationClient.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/AppFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace controlstest
{
using Text = OV::StringT<WCHAR, char>;

struct Heard
{
    std::string sender;
    std::string id;
    LONGLONG atMs;
};

class Listener : public OV::LNotificationClient
{
public:
    explicit Listener(const std::function<LONGLONG()>& clock) : m_Clock(clock) {}

    void Listen(const OV::RCPtr<OV::LControl>& control, const WCHAR* id)
    {
        Register(OV::RCPtr<OV::LNotificationDistributor>(control), id);
    }
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>& sender,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        const auto* control = dynamic_cast<const OV::LControl*>(sender.Get());
        heard.push_back({control != nullptr ? control->GetName().ToUTF8().GetString() : std::string(),
                         Text(notification->GetID()).ToUTF8().GetString(), m_Clock()});
        if (const auto* value = dynamic_cast<const OV::LValueParam*>(notification->GetParameter().Get()))
        {
            values.push_back(value->GetScaled());
        }
    }
    std::vector<std::string> Ids() const
    {
        std::vector<std::string> ids;
        for (const Heard& entry : heard)
        {
            ids.push_back(entry.id);
        }
        return ids;
    }

    std::vector<Heard> heard;
    std::vector<double> values;

private:
    std::function<LONGLONG()> m_Clock;
};

// The control at a "/"-separated path of child names below top; null when a step is missing or
// the control is not a C.
template <class C> OV::RCPtr<C> FindByPath(OV::RCPtr<OV::LControl> control, const char16_t* path)
{
    std::u16string text(path);
    size_t start = 0;
    while (control && start <= text.size())
    {
        size_t end = text.find(u'/', start);
        if (end == std::u16string::npos)
        {
            end = text.size();
        }
        control = control->FindChild(Text(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return OV::RCPtr<C>(dynamic_cast<C*>(control.Get()));
}

class ControlsFixture : public uitest::AppFixture
{
protected:
    void TearDown() override
    {
        if (m_Listener)
        {
            m_Listener->UnregisterAll();
            m_Listener = nullptr;
        }
        m_Root->SetMainControl(nullptr);
        m_Top = nullptr;
        m_Root = nullptr;
        uitest::AppFixture::TearDown();
    }

    // Loads skinXml (a top control named "top"), runs the application's start-up and attaches
    // the top control to the root window.
    OV::RCPtr<OV::LControl> Load(const std::string& skinXml)
    {
        m_Factory = OV::LControlFactory::Create(Text(u"App"));
        EXPECT_EQ(0, m_Factory->ParseXml(skinXml.c_str(), skinXml.size()));
        MakeApp(m_Factory, m_FrameworkStrings);
        App().measurementRenderer = m_Renderer;
        EXPECT_EQ(0, App().RunApplicationStartup());
        EXPECT_EQ(
            0, m_Factory->RegisterControlType(Text(u"Test.Panel"), &OV::CreateControlOfClass<OV::LControl>));
        if (m_RegisterExtra)
        {
            m_RegisterExtra(*m_Factory);
        }
        m_Top = m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(Text(u"top")), nullptr);
        EXPECT_TRUE(m_Top);
        if (m_Top)
        {
            EXPECT_EQ(0, m_Root->SetMainControl(m_Top));
            // The size a window would give it; without one the top control has none.
            m_Top->SetBounds({0.0, 0.0}, {400.0, 300.0});
        }
        return m_Top;
    }

    template <class C> OV::RCPtr<C> Find(const char16_t* path) { return FindByPath<C>(m_Top, path); }

    Listener& Log()
    {
        if (!m_Listener)
        {
            m_Listener = new Listener([this] { return NowMs() - m_StartMs; });
        }
        return *m_Listener;
    }
    void StartClock() { m_StartMs = NowMs(); }
    void IdleStep() { m_Root->Send(OV::LNotification::Create(u"NID_IDLE", nullptr)); }
    // Moves the clock by stepMs and runs one idle pass, count times.
    void IdleEvery(LONGLONG stepMs, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            RunForMs(stepMs);
            IdleStep();
        }
    }

    // The framework's string table the application gets, none when empty.
    OV::ConstRCPtr<OV::LStringTable> m_FrameworkStrings;
    // Registers the test's own control types after the framework's.
    std::function<void(OV::LControlFactory&)> m_RegisterExtra;
    OV::RCPtr<OV::LControlFactory> m_Factory;
    OV::RCPtr<OV::LRecordingRenderer> m_Renderer{new OV::LRecordingRenderer()};
    OV::RCPtr<OV::LRootWindow> m_Root{new OV::LRootWindow(nullptr, nullptr)};
    OV::RCPtr<OV::LControl> m_Top;
    OV::RCPtr<Listener> m_Listener;
    LONGLONG m_StartMs = 0;
};

// The fourteen-entry look list "buttonLooks" every button of a fixture skin uses, and a panel
// look, inside an application named "App". A top control with a look (topLook) lets the pointer
// reach the controls inside it.
inline std::string SkinWith(const std::string& controls, bool topLook = false)
{
    std::string looks;
    for (int i = 0; i < 14; ++i)
    {
        looks += "<Look Name=\"plain\" Index=\"" + std::to_string(i) + "\"/>";
    }
    return R"(<R><Application Name="App"><Colorizers><Colorizer Name="fill" ColorType="SolidFill" Color="0xFF808080"/>
        </Colorizers><Parts><Part Name="fillPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="fill"/></Parts>
        <Looks><Look Name="plain"><ClientPart Name="fillPart" OffsetLeft="0" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/>
        <TextProperties TextLeftRel="0" TextLeftAbs="0" TextRightRel="1" TextRightAbs="0" TextHAlign="0"
            TextTopRel="0" TextTopAbs="0" TextBottomRel="1" TextBottomAbs="0" TextVAlign="0.5"
            TextForegroundPart="fillPart"/></Look></Looks>
        <LookLists><LookList Name="buttonLooks" NumLooks="14">)" +
           looks + R"(</LookList><LookList Name="oneLook" NumLooks="3"><Look Name="plain" Index="0"/>
        <Look Name="plain" Index="1"/><Look Name="plain" Index="2"/></LookList></LookLists>
        <Skins><Skin Name="Default" FontName="Fixture Sans" FontSize="10" FontStyle="0">
        <SubControl Class="Test.Panel" Name="top" XSizeAbs="400" YSizeAbs="300">)" +
           (topLook ? R"(<Skin Name="topSkin" LookList="oneLook"/>)" : "") + controls + R"(</SubControl></Skin></Skins></Application></R>)";
}
} // namespace controlstest
