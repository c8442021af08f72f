#pragma once

// Fixture of the controls' tests that take input as the user gives it: the skin's top control
// "top" in the main window of a started application (client area 400 x 300, recording
// renderer), the pointer and keys through the window's messages, and idle passes the test runs
// itself after moving the machine clock.

#include "ovframework/Application/OSWindow.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "tests/ovframework/Controls/ControlsFixture.h"
#include "tests/support/ui/UiHarness.h"

#include <initializer_list>

namespace controlstest
{
// SkinWith whose top control has a look, so the pointer reaches its children.
inline std::string WindowSkinWith(const std::string& controls)
{
    return SkinWith("<Skin Name=\"topSkin\" LookList=\"oneLook\"/>" + controls);
}

class WindowInputFixture : public uitest::AppFixture
{
protected:
    void TearDown() override
    {
        if (m_Listener)
        {
            m_Listener->UnregisterAll();
            m_Listener = nullptr;
        }
        m_Top = nullptr;
        uitest::AppFixture::TearDown();
    }

    // stringTables: the application's "StringTable" elements (the controls' attributes), in
    // English. A renderer kind of 0 or more draws into the window's pixels instead of the log.
    OV::RCPtr<OV::LControl> Load(const std::string& skinXml, const std::string& stringTables = std::string(),
                                 int rendererKind = -1)
    {
        m_Factory = OV::LControlFactory::Create(Text(u"App"));
        if (!stringTables.empty())
        {
            WriteDocument(u"framework.xml", "<Root></Root>");
            WriteDocument(u"app.xml",
                          "<Root><Application Name=\"App\">" + stringTables + "</Application></Root>");
            EXPECT_EQ(0, m_Factory->LoadStringTables(Text(u"C:\\Strings\\framework.xml"),
                                                     Text(u"C:\\Strings\\app.xml"), 0x0409));
        }
        EXPECT_EQ(0, m_Factory->ParseXml(skinXml.c_str(), skinXml.size()));
        MakeApp(m_Factory);
        App().measurementRenderer = m_Renderer;
        EXPECT_EQ(0, App().RunApplicationStartup());
        m_Factory->RegisterControlType(Text(u"Test.Panel"), &OV::CreateControlOfClass<OV::LControl>);
        RegisterTypes(*m_Factory);
        if (rendererKind >= 0)
        {
            EXPECT_EQ(0, App().CreateMainWindow(rendererKind));
            m_Window = App().WindowAt(0);
        }
        else
        {
            m_Window = App().CreateMainWindowWith(m_Renderer);
        }
        EXPECT_NE(m_Window, nullptr);
        if (m_Window == nullptr)
        {
            return nullptr;
        }
        m_Handle = m_Window->GetWindowHandle();
        // The frame takes its share of the window: grow it until the client area is 400 x 300.
        RECT outer = {};
        RECT client = {};
        GetWindowRect(m_Handle, &outer);
        GetClientRect(m_Handle, &client);
        SetWindowPos(m_Handle, nullptr, 0, 0, outer.right - outer.left + 400 - client.right,
                     outer.bottom - outer.top + 300 - client.bottom, SWP_NOMOVE | SWP_NOZORDER);
        m_Top = m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(Text(u"top")), nullptr);
        EXPECT_TRUE(m_Top);
        if (m_Top)
        {
            m_Window->GetRootWindow().GetMutable()->SetMainControl(m_Top);
            m_Top->SetBounds({0.0, 0.0}, {400.0, 300.0});
            m_Top->SelectLook(0, true);
        }
        sim::Input::Activate(m_Handle);
        Pump();
        return m_Top;
    }

    static void WriteDocument(const char16_t* name, const std::string& xml)
    {
        const Text folder(u"C:\\Strings");
        ASSERT_GE(OV::EnsureDirectory(folder), 0);
        OV::File file(folder, Text(name), OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
        ASSERT_TRUE(file.IsOpen());
        file.Write(xml.c_str(), static_cast<std::uint32_t>(xml.size()));
    }

    // The test's own control types, registered after the framework's.
    virtual void RegisterTypes(OV::LControlFactory&) {}

    template <class C> OV::RCPtr<C> Find(const char16_t* path) { return FindByPath<C>(m_Top, path); }

    const OV::ConstRCPtr<OV::LRootWindow>& Root() const { return m_Window->GetRootWindow(); }

    // Delivers what the input queued, then one idle pass (queued keys reach the focus there).
    void Pump()
    {
        sim::PumpUntilIdle();
        App().OnIdle(true);
    }
    // Moves the clock by stepMs and runs one idle pass, count times.
    void IdleEvery(LONGLONG stepMs, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            RunForMs(stepMs);
            Pump();
        }
    }

    // Pointer positions are in the window's client coordinates.
    void MoveTo(LONG x, LONG y)
    {
        POINT point = {x, y};
        ClientToScreen(m_Handle, &point);
        sim::Input::MoveTo(point);
        Pump();
    }
    void Press(LONG x, LONG y)
    {
        MoveTo(x, y);
        sim::Input::Press(VK_LBUTTON);
        Pump();
    }
    void Release()
    {
        sim::Input::Release(VK_LBUTTON);
        Pump();
    }
    void Click(LONG x, LONG y)
    {
        Press(x, y);
        Release();
    }
    void Drag(LONG fromX, LONG fromY, LONG toX, LONG toY)
    {
        Press(fromX, fromY);
        MoveTo(toX, toY);
        Release();
    }
    // Presses the keys in order and lets them go in reverse.
    void Keys(std::initializer_list<int> keys)
    {
        for (int key : keys)
        {
            sim::Input::KeyDown(key);
        }
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        {
            sim::Input::KeyUp(*it);
        }
        Pump();
    }
    void KeyDown(int key)
    {
        sim::Input::KeyDown(key);
        Pump();
    }
    void KeyUp(int key)
    {
        sim::Input::KeyUp(key);
        Pump();
    }

    Listener& Log()
    {
        if (!m_Listener)
        {
            m_Listener = new Listener([this] { return NowMs() - m_StartMs; });
        }
        return *m_Listener;
    }
    void StartClock() { m_StartMs = NowMs(); }

    OV::RCPtr<OV::LControlFactory> m_Factory;
    OV::RCPtr<OV::LRecordingRenderer> m_Renderer{new OV::LRecordingRenderer()};
    OV::OSWindow* m_Window = nullptr;
    HWND m_Handle = nullptr;
    OV::RCPtr<OV::LControl> m_Top;
    OV::RCPtr<Listener> m_Listener;
    LONGLONG m_StartMs = 0;
};
} // namespace controlstest
