#pragma once

// Fixture of the list tests: the skin's top control in the main window (client area 400 x 300),
// so pointer and keys arrive as the user makes them, and a log of the list's notifications with
// the item each one names.

#include "ovframework/Application/OSWindow.h"
#include "ovframework/Controls/ItemConditionsParam.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/Controls/ListBoxItem.h"
#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "tests/ovframework/Controls/ControlsFixture.h"
#include "tests/support/ui/UiHarness.h"

#include <string>
#include <vector>

namespace listtest
{
using Text = OV::StringT<WCHAR, char>;

// "id" or "id item" for the notifications that name an item.
class ListLog : public OV::LNotificationClient
{
public:
    void Listen(const OV::RCPtr<OV::LControl>& control, std::initializer_list<const WCHAR*> ids)
    {
        for (const WCHAR* id : ids)
        {
            Register(OV::RCPtr<OV::LNotificationDistributor>(control), id);
        }
    }
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        std::string entry = Text(notification->GetID()).ToUTF8().GetString();
        const OV::LRefCountedObject* param = notification->GetParameter().Get();
        if (const auto* holder = dynamic_cast<const OV::LHolder<std::int32_t>*>(param))
        {
            entry += " " + std::to_string(holder->GetValue());
        }
        else if (const auto* item = dynamic_cast<const OV::LItemConditionsParam*>(param))
        {
            entry += " " + std::to_string(item->GetItem());
        }
        entries.push_back(entry);
    }

    std::vector<std::string> entries;
};

// A list "list" of 100 x 80 pixels at (10, 10) whose rows are 20 pixels high (rowSize): four rows
// show.
inline std::string ListSkin(const std::string& listExtra = std::string(),
                            const std::string& siblings = std::string(),
                            const std::string& rowSize = R"(YSizeAbs="20")")
{
    // The top control's look lets the pointer reach its children.
    return controlstest::SkinWith(
        R"(<Skin Name="topSkin" LookList="oneLook"/><SubControl Class="Framework.ListBox" Name="list" XPositionAbs="10" YPositionAbs="10" XSizeAbs="100"
            YSizeAbs="80"><Skin Name="listSkin" LookList="oneLook"/>
            <SubControl Class="Framework.ListBoxItem" Name="templateItem" XSizeToControl="Client" XSizeRel="1"
            )" + rowSize + R"(><Skin Name="itemSkin" LookList="buttonLooks"/></SubControl>)" +
        listExtra + "</SubControl>" + siblings);
}

class ListBoxFixture : public controlstest::ControlsFixture
{
protected:
    void TearDown() override
    {
        if (m_Log)
        {
            m_Log->UnregisterAll();
            m_Log = nullptr;
        }
        m_List = nullptr;
        if (m_Window != nullptr)
        {
            m_Window->GetRootWindow().GetMutable()->SetMainControl(nullptr);
        }
        controlstest::ControlsFixture::TearDown();
    }

    // Loads the skin and shows its top control in the main window.
    void LoadInWindow(const std::string& skinXml)
    {
        m_Factory = OV::LControlFactory::Create(Text(u"App"));
        ASSERT_EQ(0, m_Factory->ParseXml(skinXml.c_str(), skinXml.size()));
        MakeApp(m_Factory);
        App().measurementRenderer = m_Renderer;
        ASSERT_EQ(0, App().RunApplicationStartup());
        ASSERT_EQ(
            0, m_Factory->RegisterControlType(Text(u"Test.Panel"), &OV::CreateControlOfClass<OV::LControl>));
        if (m_RegisterExtra)
        {
            m_RegisterExtra(*m_Factory);
        }
        m_Window = App().CreateMainWindowWith(m_Renderer);
        ASSERT_NE(m_Window, nullptr);
        m_Handle = m_Window->GetWindowHandle();
        m_Top = m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(Text(u"top")), nullptr);
        ASSERT_TRUE(m_Top);
        m_Window->GetRootWindow().GetMutable()->SetMainControl(m_Top);
        m_Top->SetBounds({0.0, 0.0}, {400.0, 300.0});
        m_List = Find<OV::LListBox>(u"list");
        sim::Input::Activate(m_Handle);
        sim::PumpUntilIdle();
    }

    ListLog& Log(const OV::RCPtr<OV::LControl>& control, std::initializer_list<const WCHAR*> ids)
    {
        if (!m_Log)
        {
            m_Log = new ListLog();
        }
        m_Log->Listen(control, ids);
        return *m_Log;
    }

    void Fill(std::initializer_list<const char16_t*> texts)
    {
        for (const char16_t* text : texts)
        {
            m_List->InsertItem(m_List->GetItemCount(), OV::MakeStringTag(Text(text)));
        }
    }
    void FillNumbered(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_List->InsertItem(i, OV::MakeStringTag(Text::Format(u"i%d", i)));
        }
    }

    // The screen point of (x, y) inside control.
    POINT ScreenPoint(const OV::RCPtr<OV::LControl>& control, int x, int y) const
    {
        const OV::PointT<double> corner = control->GetRootRect();
        POINT point = {static_cast<LONG>(corner.x) + x, static_cast<LONG>(corner.y) + y};
        ClientToScreen(m_Handle, &point);
        return point;
    }
    void MoveOver(const OV::RCPtr<OV::LControl>& control, int x = 5, int y = 5)
    {
        sim::Input::MoveTo(ScreenPoint(control, x, y));
        sim::PumpUntilIdle();
    }
    void Click(const OV::RCPtr<OV::LControl>& control, int button = VK_LBUTTON)
    {
        MoveOver(control);
        sim::Input::Press(button);
        sim::Input::Release(button);
        sim::PumpUntilIdle();
    }
    void Key(int virtualKey)
    {
        sim::Input::KeyDown(virtualKey);
        sim::Input::KeyUp(virtualKey);
        sim::PumpUntilIdle();
    }

    // Each text starting with prefix that a repaint of the whole window draws, in order, with
    // where it was drawn in the window: "i2 10,30".
    std::vector<std::string> DrawnTexts(const std::string& prefix)
    {
        m_Renderer->ClearCalls();
        InvalidateRect(m_Handle, nullptr, FALSE);
        UpdateWindow(m_Handle);
        std::vector<std::string> drawn;
        for (const OV::RecordedCall& call : m_Renderer->GetCalls())
        {
            if (call.operation != "DrawText" || call.arguments.rfind("\"" + prefix, 0) != 0)
            {
                continue;
            }
            drawn.push_back(call.arguments.substr(1, call.arguments.find('"', 1) - 1) + " " +
                            std::to_string(static_cast<int>(call.origin.x)) + "," +
                            std::to_string(static_cast<int>(call.origin.y)));
        }
        return drawn;
    }
    // A press and release at (x, y) in the window's client area, as the user gives them.
    void PressAt(int x, int y)
    {
        POINT point = {x, y};
        ClientToScreen(m_Handle, &point);
        sim::Input::MoveTo(point);
        sim::Input::Press(VK_LBUTTON);
        sim::Input::Release(VK_LBUTTON);
        sim::PumpUntilIdle();
    }

    // The texts the item controls show, slot by slot.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> texts;
        for (int slot = 0; slot < m_List->GetItemControlCount(); ++slot)
        {
            texts.push_back(m_List->GetItemControl(slot)->GetText().ToUTF8().GetString());
        }
        return texts;
    }
    std::vector<int> Selected() const
    {
        std::vector<int> indices;
        const OV::Array<std::uint32_t>& selected = m_List->GetSelectedIndices();
        for (int i = 0; i < selected.GetCount(); ++i)
        {
            indices.push_back(static_cast<int>(selected.ElementAt(static_cast<unsigned>(i))));
        }
        return indices;
    }

    OV::OSWindow* m_Window = nullptr;
    HWND m_Handle = nullptr;
    OV::RCPtr<OV::LListBox> m_List;
    OV::RCPtr<ListLog> m_Log;
};
} // namespace listtest
