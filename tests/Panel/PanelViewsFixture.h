#pragma once

// Fixture of the three setting panels' tests: the whole panel program's tree over its own skin
// with the fake engine, which here also answers the device values the panels read directly,
// a log of the panels' own notifications and the panels built again with one skin part left out.

#include "Panel/UI/Common/BufferSizePanel.h"
#include "Panel/UI/Common/DriverStandardPropertiesPanel.h"
#include "Panel/UI/Common/SampleRatePanel.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/Controls/ComboBox.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/ObjectBase/Holder.h"
#include "platform/win32/DebugOutput.h"
#include "tests/Panel/PanelFixture.h"
#include "tests/support/VariantValues.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace panelviewstest
{
using paneltest::Text;

// Answers the device values read straight from the engine (clock status, latencies).
class ValuesEngine : public paneltest::FakeEngine
{
public:
    OV::OVRESULT GetSpecialParamValue(OV::ParamDescriptor* descriptor, OV::Variant* out) override
    {
        out->Clear();
        reads.push_back(descriptor->id);
        auto found = values.find(descriptor->id);
        if (found == values.end())
        {
            return E_FAIL;
        }
        *out = found->second;
        return 0;
    }

    std::map<OV::ParamID, OV::Variant> values;
    std::vector<OV::ParamID> reads;
};

// The sizes and rates a panel announced, in order.
class NotificationLog : public OV::LNotificationClient
{
public:
    void Listen(const OV::RCPtr<OV::LControl>& control, const WCHAR* id)
    {
        Register(OV::RCPtr<OV::LNotificationDistributor>(control), id);
    }
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        const OV::LRefCountedObject* parameter = notification->GetParameter().Get();
        if (const auto* size = dynamic_cast<const OV::LHolder<long>*>(parameter))
        {
            values.push_back(static_cast<double>(size->GetValue()));
        }
        else if (const auto* rate = dynamic_cast<const OV::LHolder<double>*>(parameter))
        {
            values.push_back(rate->GetValue());
        }
        else
        {
            values.push_back(-1.0);
        }
    }

    std::vector<double> values;
};

using sim::Double;
using sim::Int;
using sim::List;

inline OV::Variant IntList(std::initializer_list<int> items)
{
    std::vector<OV::Variant> values;
    for (int item : items)
    {
        values.push_back(Int(item));
    }
    return List(values);
}

// [current index, locked index, rates...]
inline OV::Variant RateList(int current, int locked, std::initializer_list<double> rates)
{
    std::vector<OV::Variant> values = {Int(current), Int(locked)};
    for (double rate : rates)
    {
        values.push_back(Double(rate));
    }
    return List(values);
}

inline std::vector<std::string> Entries(const OV::RCPtr<OV::LComboBox>& combo)
{
    std::vector<std::string> entries;
    const OV::RCPtr<OV::LListBox>& list = combo->GetListBox();
    for (int i = 0; list && i < list->GetItemCount(); ++i)
    {
        entries.push_back(paneltest::Narrow(list->GetItemDisplayText(i)));
    }
    return entries;
}

class PanelViewsFixture : public paneltest::PanelFixture
{
protected:
    void SetUp() override
    {
        paneltest::PanelFixture::SetUp();
        m_FakeProperties = false;
        // Made on the booted machine, whose scheduler runs the engine's thread.
        m_Values = new ValuesEngine();
        m_Engine = m_Values;
        sim::DebugOutput::Clear();
    }
    void TearDown() override
    {
        if (m_Log)
        {
            m_Log->UnregisterAll();
            m_Log = nullptr;
        }
        m_Built.clear();
        // The engine's thread object must go while the machine is still there.
        m_Values = nullptr;
        paneltest::PanelFixture::TearDown();
    }

    OV::RCPtr<OV::LDriverStandardPropertiesPanel> PropertiesPanel() const
    {
        return Find<OV::LDriverStandardPropertiesPanel>(u"panelDriverStandardProperties");
    }
    OV::RCPtr<OV::LBufferSizePanel> BufferPanel() const
    {
        return Find<OV::LBufferSizePanel>(u"panelBufferSize");
    }
    OV::RCPtr<OV::LSampleRatePanel> RatePanel() const
    {
        return Find<OV::LSampleRatePanel>(u"panelSampleRate");
    }
    template <class C> OV::RCPtr<C> Part(const OV::RCPtr<OV::LControl>& owner, const char16_t* name) const
    {
        return OV::RCPtr<C>(dynamic_cast<C*>(owner->FindChild(Text(name)).Get()));
    }

    NotificationLog& Log()
    {
        if (!m_Log)
        {
            m_Log = new NotificationLog();
        }
        return *m_Log;
    }

    // The skin's descriptor at path below "mainControl" ("viewDevice/panelDriverStandardProperties").
    OV::ConstRCPtr<OV::LControlDescriptor> Descriptor(const std::u16string& path) const
    {
        OV::ConstRCPtr<OV::LControlDescriptor> node = m_Factory->FindTopLevelDescriptor(Text(u"mainControl"));
        size_t start = 0;
        while (node && start <= path.size())
        {
            size_t end = path.find(u'/', start);
            end = end == std::u16string::npos ? path.size() : end;
            const Text name(path.substr(start, end - start).c_str());
            OV::ConstRCPtr<OV::LControlDescriptor> next;
            for (int i = 0; i < node->GetChildCount(); ++i)
            {
                if (node->GetChild(i)->GetName() == name)
                {
                    next = node->GetChild(i);
                }
            }
            node = next;
            start = end + 1;
        }
        return node;
    }

    // A panel of class C made as the factory makes it, from the skin's descriptor at path, but
    // without its part named omitted; placed under the main control.
    template <class C> OV::RCPtr<C> BuildWithout(const std::u16string& path, const char16_t* omitted)
    {
        OV::ConstRCPtr<OV::LControlDescriptor> descriptor = Descriptor(path);
        EXPECT_TRUE(descriptor);
        if (!descriptor)
        {
            return nullptr;
        }
        const std::u16string name =
            u"rebuilt" + std::u16string(1, static_cast<char16_t>(u'a' + m_Built.size()));
        OV::RCPtr<C> panel(new C(OV::RCPtr<OV::LControl>(m_Main), Text(name.c_str())));
        panel->BuildFromDescriptor(descriptor);
        for (int i = 0; i < descriptor->GetChildCount(); ++i)
        {
            if (descriptor->GetChild(i)->GetName() != Text(omitted))
            {
                m_Factory->CreateControl(descriptor->GetChild(i), OV::RCPtr<OV::LControl>(panel));
            }
        }
        panel->Initialize();
        panel->OnCreated();
        panel->SetBuilt(true);
        m_Built.push_back(OV::RCPtr<OV::LControl>(panel));
        return panel;
    }

    OV::RCPtr<ValuesEngine> m_Values;
    OV::RCPtr<NotificationLog> m_Log;
    std::vector<OV::RCPtr<OV::LControl>> m_Built;
};
} // namespace panelviewstest
