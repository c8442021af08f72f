#pragma once

// Fixture of the control panel's view tests: the panel's application over the program's own
// skin and string tables (or a skin given as XML), a fake engine in place of the parameter
// engine, and the main control in a root window without an OS window. Control types the
// framework does not offer yet are filled in by plain panels, so the skin's tree is complete.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Panel/Application.h"
#include "Panel/UI/Common/MainControl.h"
#include "Panel/UI/DeviceView.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/Panel.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/VariantValues.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/AppFixture.h"
#include "win32/Win32Process.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace paneltest
{
using Text = OV::StringT<WCHAR, char>;
using sim::Bool;
using sim::Int;

inline std::string Narrow(const Text& text)
{
    return text.ToUTF8().GetString();
}

// The engine's services the views use, answered by the test.
class FakeEngine : public LRootModuleEngine
{
public:
    struct Write
    {
        OV::ParamID id;
        OV::Variant value;
    };

    OV::OVRESULT SetSpecialParamValue(OV::ParamDescriptor* descriptor, OV::Variant* value) override
    {
        writes.push_back({descriptor->id, *value});
        return writeResult;
    }
    OV::OVRESULT GetSpecialParamValue(OV::ParamDescriptor*, OV::Variant* out) override
    {
        out->Clear();
        return 0;
    }
    OV::OVRESULT GetDeviceList(OV::IArray<OV::Variant>*) override
    {
        ++deviceListReads;
        return deviceListResult;
    }
    OV::OVRESULT SetDiscoveryEnabled(bool on) override
    {
        discovery.push_back(on);
        return 0;
    }

    std::vector<Write> writes;
    OV::OVRESULT writeResult = 0;
    OV::OVRESULT deviceListResult = 0;
    int deviceListReads = 0;
    std::vector<bool> discovery;
};

// A properties panel that records what the main control routes to it and, like the real one's
// clock combo box, writes the clock source back while one is applied.
class FakePropertiesPanel : public OV::LPanel, public OV::IDriverStandardProperties
{
public:
    FakePropertiesPanel(const OV::ConstRCPtr<OV::LControl>& parent, const Text& name)
        : OV::LPanel(parent, name)
    {
    }

    int SetParamValueLocal(OV::ParamDescriptor* descriptor, OV::Variant* value, bool fromDevice) override
    {
        routed.push_back(descriptor->id);
        EXPECT_TRUE(fromDevice);
        if (descriptor->id == OV::ParamIDs::ClockSource)
        {
            auto* main = dynamic_cast<OV::LMainControl*>(GetTopControl().Get());
            OV::ParamDescriptor write(OV::ParamIDs::ClockSource);
            echoAnswers.push_back(main != nullptr ? main->SendParamValue(&write, value, 0) : -100);
        }
        return 0;
    }

    std::vector<OV::ParamID> routed;
    std::vector<int> echoAnswers;
};

class PanelFixture : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        sim::Win32Process::Current().SetWordSizeBits(32);
        // The engine's thread belongs to the machine: made after the boot.
        m_Engine = new FakeEngine();
        m_WinApp = std::make_unique<uitest::BridgeWinApp>();
        ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW));
    }

    void TearDown() override
    {
        if (m_Root)
        {
            m_Root->SetMainControl(nullptr);
        }
        m_Main = nullptr;
        if (m_App)
        {
            if (m_Root)
            {
                m_App->RemoveRootWindow(m_Root);
            }
            m_App->Shutdown();
            m_App = nullptr;
        }
        m_Root = nullptr;
        m_Engine = nullptr;
        EXPECT_EQ(OV::LFrameworkApp::GetApp(), nullptr);
        AfxWinTerm();
        m_WinApp.reset();
        OV::LNotificationCenterManager::ReleaseInstance();
        sim::MachineFixture::TearDown();
    }

    // The application over the program's resources (skinXml empty) or over skinXml, its
    // framework start-up and the panel's control types, the fake engine in place.
    void MakeApplication(const std::string& skinXml = std::string())
    {
        m_Factory = OV::LControlFactory::Create(Text(u"Pexlo Q6M"));
        if (skinXml.empty())
        {
            ASSERT_EQ(0, m_Factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409));
        }
        else
        {
            ASSERT_EQ(0, m_Factory->ParseXml(skinXml.c_str(), skinXml.size()));
        }
        m_App = OV::LApplication::Create(m_Factory, m_Factory->GetStringTable(Text(u"Framework")),
                                         OV::StringT<char, WCHAR>());
        ASSERT_EQ(0, m_App->OV::LApplicationBase::RunApplicationStartup());
        if (m_FakeProperties)
        {
            m_Factory->RegisterControlType(Text(u"ControlPanel.Panel.DriverStandardProperties"),
                                           &OV::CreateControlOfClass<FakePropertiesPanel>);
        }
        OV::LApplication::RegisterControlTypes(*m_Factory);
        for (const char16_t* type :
             {u"ControlPanel.Panel.DriverStandardProperties", u"ControlPanel.Panel.SampleRate",
              u"ControlPanel.Panel.BufferSize", u"Framework.ComboBox", u"Framework.ListBox",
              u"Framework.ListBoxItem", u"Framework.Slider"})
        {
            m_Factory->RegisterControlType(Text(type), &OV::CreateControlOfClass<OV::LPanel>);
        }
        m_App->SetEngine(m_Engine);
        m_Root = new OV::LRootWindow(m_Renderer, nullptr);
        m_App->AddRootWindow(m_Root);
    }

    // The main control from the skin, in the root window.
    OV::RCPtr<OV::LMainControl> MakeMain(const char16_t* name = u"mainControl")
    {
        OV::RCPtr<OV::LControl> top =
            m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(Text(name)), nullptr);
        m_Main = OV::RCPtr<OV::LMainControl>(dynamic_cast<OV::LMainControl*>(top.Get()));
        if (top)
        {
            EXPECT_EQ(0, m_Root->SetMainControl(top));
            top->SetBounds({0.0, 0.0}, {480.0, 360.0});
        }
        return m_Main;
    }

    // The whole program's tree over its own resources.
    void Start()
    {
        MakeApplication();
        ASSERT_TRUE(MakeMain());
        ASSERT_TRUE(m_Main->GetDeviceView());
    }

    // Posts one value as the engine does and lets idle processing deliver it.
    void Post(OV::ParamID id, const OV::Variant& value)
    {
        OV::GetApplicationNotificationCenter()->PostNotification(
            u"NID_PARAM_MODULE_STATE_CHANGE",
            OV::RCPtr<OV::LRefCountedObject>(
                new LRootModuleEngine::ParamChange(OV::ParamDescriptor(id), value)));
        Deliver();
    }
    void Deliver() { m_App->OnIdle(true); }

    template <class C> OV::RCPtr<C> Find(const char16_t* name) const
    {
        OV::RCPtrArray<OV::LControl, 4, 0> found;
        m_Main->FindDescendants(Text(name), found);
        return found.GetCount() == 1 ? OV::RCPtr<C>(dynamic_cast<C*>(found.ElementAt(0).Get()))
                                     : OV::RCPtr<C>();
    }
    std::string TextOf(const char16_t* name) const
    {
        OV::RCPtr<OV::LControl> control = Find<OV::LControl>(name);
        return control ? Narrow(control->GetText()) : std::string("<missing>");
    }
    FakePropertiesPanel* Properties() const
    {
        return Find<FakePropertiesPanel>(u"panelDriverStandardProperties").Get();
    }

    bool m_FakeProperties = true;
    OV::RCPtr<FakeEngine> m_Engine;
    OV::RCPtr<OV::LControlFactory> m_Factory;
    OV::RCPtr<OV::LApplication> m_App;
    OV::RCPtr<OV::LRecordingRenderer> m_Renderer{new OV::LRecordingRenderer()};
    OV::RCPtr<OV::LRootWindow> m_Root;
    OV::RCPtr<OV::LMainControl> m_Main;

private:
    std::unique_ptr<uitest::BridgeWinApp> m_WinApp;
};
} // namespace paneltest
