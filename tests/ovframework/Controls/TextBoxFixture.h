#pragma once

// A text box in a real main window, driven by input as the user makes it. The box "box" (100 x 20
// at (20, 40) of the top control) lays its text out in (4, 2, 92, 16) with a 10-point fixture
// font: characters 6 pixels wide, lines 14 high and centred, so the text's first line starts at
// (4, 3). Its looks: 0, 1 and 2 light, 3 dark (focused), 4 light (focused with the pointer over
// it), 9 the prompt (grey) and 10/11 the selection overlays (blue). A second box "other" at (20, 100) takes the
// focus away; its string table gives it the "LABEL" "Search". The framework string table holds
// the edit menu's labels. Both tables are read from documents as the program reads its own.

#include "ovframework/Application/OSWindow.h"
#include "ovframework/Controls/TextBox.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "tests/ovframework/Controls/ControlsFixture.h"
#include "tests/support/ui/UiHarness.h"

#include <string>
#include <vector>

namespace textboxtest
{
using Text = OV::StringT<WCHAR, char>;

inline std::string TextBoxSkin(const std::string& boxAttributes = {})
{
    auto look = [](const char* name, const char* fill) {
        return std::string("<Look Name=\"") + name + "\"><ClientPart Name=\"" + fill +
               R"(" OffsetLeft="0" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/>
            <TextProperties TextLeftRel="0" TextLeftAbs="4" TextRightRel="1" TextRightAbs="-4" TextHAlign="0"
            TextTopRel="0" TextTopAbs="2" TextBottomRel="1" TextBottomAbs="-2" TextVAlign="0.5"
            TextForegroundPart="inkPart"/></Look>)";
    };
    const char* lists[] = {"light", "light", "light", "dark", "light", "light", "light",
                           "light", "light", "prompt", "selection", "selection"};
    std::string entries;
    for (int i = 0; i < 12; ++i)
    {
        entries += "<Look Name=\"" + std::string(lists[i]) + "\" Index=\"" + std::to_string(i) + "\"/>";
    }
    auto box = [&](const char* name, int y, const std::string& extra) {
        return std::string(R"(<SubControl Class="Framework.TextBox" Name=")") + name +
               R"(" XPositionAbs="20" YPositionAbs=")" + std::to_string(y) + R"(" XSizeAbs="100" YSizeAbs="20" )" +
               extra + R"(><Skin Name="boxSkin" LookList="boxLooks"/></SubControl>)";
    };
    return R"(<R><Application Name="App"><Colorizers>
        <Colorizer Name="lightFill" ColorType="SolidFill" Color="0xFFE0E0E0"/>
        <Colorizer Name="darkFill" ColorType="SolidFill" Color="0xFF202020"/>
        <Colorizer Name="selectionFill" ColorType="SolidFill" Color="0xFF3060C0"/>
        <Colorizer Name="promptFill" ColorType="SolidFill" Color="0xFFC0C0C0"/>
        <Colorizer Name="ink" ColorType="SolidFill" Color="0xFF000000"/></Colorizers><Parts>
        <Part Name="lightPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="lightFill"/>
        <Part Name="darkPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="darkFill"/>
        <Part Name="selectionPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="selectionFill"/>
        <Part Name="promptPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="promptFill"/>
        <Part Name="inkPart" Width="4" Height="4" ResizeType="Stretch" ColorizerName="ink"/></Parts><Looks>)" +
           look("light", "lightPart") + look("dark", "darkPart") + look("prompt", "promptPart") +
           look("selection", "selectionPart") + R"(</Looks><LookLists><LookList Name="boxLooks" NumLooks="12">)" +
           entries + R"(</LookList><LookList Name="panelLooks" NumLooks="1"><Look Name="light" Index="0"/></LookList></LookLists>
        <Skins><Skin Name="Default" FontName="Fixture Sans" FontSize="10" FontStyle="0">
        <SubControl Class="Test.Panel" Name="top" XSizeAbs="400" YSizeAbs="300">
        <Skin Name="topSkin" LookList="panelLooks"/>)" +
           box("box", 40, boxAttributes) + box("other", 100, {}) + R"(</SubControl></Skin></Skins></Application></R>)";
}

class TextBoxWindowFixture : public controlstest::ControlsFixture
{
protected:
    void SetUp() override
    {
        controlstest::ControlsFixture::SetUp();
        LoadInWindow(TextBoxSkin());
    }
    void TearDown() override
    {
        box = nullptr;
        other = nullptr;
        if (m_Window != nullptr)
        {
            m_Window->GetRootWindow().GetMutable()->SetMainControl(nullptr);
        }
        controlstest::ControlsFixture::TearDown();
    }

    static void WriteDocument(const WCHAR* name, const char* xml)
    {
        const Text folder(u"C:\\Strings");
        ASSERT_GE(OV::EnsureDirectory(folder), 0);
        OV::File file(folder, Text(name), OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
        ASSERT_TRUE(file.IsOpen());
        file.Write(xml, static_cast<std::uint32_t>(std::string(xml).size()));
    }

    void LoadInWindow(const std::string& skin)
    {
        m_Factory = OV::LControlFactory::Create(Text(u"App"));
        WriteDocument(u"framework.xml", R"(<Root><StringTable ID="Framework">
            <String ID="EDIT_CUT"><Locale LCID="9">Cut</Locale></String>
            <String ID="EDIT_COPY"><Locale LCID="9">Copy</Locale></String>
            <String ID="EDIT_PASTE"><Locale LCID="9">Paste</Locale></String>
            <String ID="EDIT_DELETE"><Locale LCID="9">Delete</Locale></String></StringTable></Root>)");
        WriteDocument(u"app.xml", R"(<Root><Application Name="App"><StringTable ID="Test.Panel|other">
            <String ID="LABEL"><Locale LCID="9">Search</Locale></String></StringTable></Application></Root>)");
        ASSERT_EQ(0, m_Factory->LoadStringTables(Text(u"C:\\Strings\\framework.xml"),
                                                 Text(u"C:\\Strings\\app.xml"), 0x0409));
        ASSERT_EQ(0, m_Factory->ParseXml(skin.c_str(), skin.size()));
        MakeApp(m_Factory, m_Factory->GetFrameworkStringTable());
        App().measurementRenderer = m_Renderer;
        ASSERT_EQ(0, App().RunApplicationStartup());
        ASSERT_EQ(0, m_Factory->RegisterControlType(Text(u"Test.Panel"),
                                                    &OV::CreateControlOfClass<OV::LControl>));
        m_Top = m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(Text(u"top")), nullptr);
        ASSERT_TRUE(m_Top);
        m_Window = App().CreateMainWindowWith(m_Renderer);
        ASSERT_NE(m_Window, nullptr);
        m_Handle = m_Window->GetWindowHandle();
        ASSERT_EQ(0, WindowRoot()->SetMainControl(m_Top));
        m_Top->SetBounds({0.0, 0.0}, {400.0, 300.0});
        box = Find<OV::LTextBox>(u"box");
        other = Find<OV::LTextBox>(u"other");
        ASSERT_TRUE(box);
        ASSERT_TRUE(other);
        sim::Input::Activate(m_Handle);
        sim::PumpUntilIdle();
    }

    OV::LRootWindow* WindowRoot() const { return m_Window->GetRootWindow().GetMutable(); }

    // A point of the box (its own coordinates) on the screen.
    POINT OnScreen(int x, int y) const
    {
        POINT point = {20 + x, 40 + y};
        ClientToScreen(m_Handle, &point);
        return point;
    }
    void MoveTo(int x, int y)
    {
        sim::Input::MoveTo(OnScreen(x, y));
        sim::PumpUntilIdle();
    }
    void Click(int x, int y)
    {
        sim::Input::MoveTo(OnScreen(x, y));
        sim::Input::Press(VK_LBUTTON);
        sim::Input::Release(VK_LBUTTON);
        sim::PumpUntilIdle();
    }
    void Type(const char16_t* text)
    {
        for (const char16_t* p = text; *p != 0; ++p)
        {
            sim::Input::Character(*p);
        }
        sim::PumpUntilIdle();
    }
    // Moves the clock by stepMs and lets the window send its idle notification, count times.
    void IdleInWindow(LONGLONG stepMs, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            sim::PumpForMs(stepMs);
            WindowRoot()->Send(OV::LNotification::Create(u"NID_IDLE", nullptr));
        }
    }
    // Where fills of a colour reach, as the clip they are drawn in (the box's coordinates).
    std::vector<OV::RectT<double>> FillsIn(const std::string& colour) const
    {
        std::vector<OV::RectT<double>> fills;
        for (const OV::RecordedCall& call : m_Renderer->GetCalls())
        {
            if (call.operation == "FillRect" && call.arguments.find(colour) != std::string::npos)
            {
                fills.push_back(call.clip);
            }
        }
        return fills;
    }
    // The calls of one paint of the whole window.
    void Paint()
    {
        m_Renderer->ClearCalls();
        WindowRoot()->InvalidateRect({0, 0, 400, 300});
        UpdateWindow(m_Handle);
    }

    OV::OSWindow* m_Window = nullptr;
    HWND m_Handle = nullptr;
    OV::RCPtr<OV::LTextBox> box;
    OV::RCPtr<OV::LTextBox> other;
};
} // namespace textboxtest
