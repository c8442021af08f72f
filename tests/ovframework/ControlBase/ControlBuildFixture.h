#pragma once

// The fixture of the control build tests: a factory that has read the test program's string tables
// and skins, with the fixture skin's control classes registered.

#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlCreator.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "tests/support/ui/AppFixture.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace controlbuild
{
using OV::LControl;
using OV::LControlFactory;
using Text = OV::StringT<WCHAR, char>;

// Controls of the fixture skin; the panel counts its builds and the ends of the passes over its
// children, and offers to move its window.
class TestPanel : public LControl
{
public:
    TestPanel(const OV::ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

    int OnCreated() override
    {
        ++createdCalls;
        return LControl::OnCreated();
    }
    void OnChildrenPlaced() override
    {
        ++childrenPlacedCalls;
        LControl::OnChildrenPlaced();
    }
    int AdjustInitialWindowRect(OV::RectT<double>& rect) override
    {
        offered.push_back(rect);
        if (!moveTo)
        {
            return 0;
        }
        rect = *moveTo;
        return 1;
    }

    int createdCalls = 0;
    int childrenPlacedCalls = 0;
    std::vector<OV::RectT<double>> offered;
    std::optional<OV::RectT<double>> moveTo;
};

class TestLabel : public LControl
{
public:
    TestLabel(const OV::ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

    void OnTimer() override { ++idleSteps; }

    int idleSteps = 0;
};

class ControlBuildTest : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        m_Factory = LControlFactory::Create(Text(u"App"));
        ASSERT_EQ(0, m_Factory->LoadStringTablesAndSkins(Text(u"::"), 0x0409));
        Register(*m_Factory);
        MakeApp(m_Factory);
    }

    static void Register(LControlFactory& factory)
    {
        EXPECT_EQ(0, factory.RegisterControlType(Text(u"Test.Panel"), &OV::CreateControlOfClass<TestPanel>));
        EXPECT_EQ(0, factory.RegisterControlType(Text(u"Test.Label"), &OV::CreateControlOfClass<TestLabel>));
    }

    // A factory of the skins given, in order, under the application, started: what a test of its
    // own skins builds with.
    OV::RCPtr<LControlFactory> StartWithSkins(std::initializer_list<std::string> skins)
    {
        OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
        for (const std::string& skin : skins)
        {
            EXPECT_EQ(0, factory->ParseXml(skin.c_str(), skin.size()));
        }
        MakeApp(factory);
        EXPECT_EQ(0, App().RunApplicationStartup());
        Register(*factory);
        return factory;
    }

    OV::RCPtr<LControl> CreateMain()
    {
        return m_Factory->CreateControl(m_Factory->FindTopLevelDescriptor(Text(u"mainControl")), nullptr);
    }

    // The main window with the skin's main control in it.
    void OpenMainWindow(OV::RCPtr<OV::LRootWindow>& root)
    {
        ASSERT_EQ(0, App().CreateMainWindow(2));
        root = App().GetRootWindow(0);
        ASSERT_TRUE(root);
        if (!root->GetMainControl())
        {
            ASSERT_EQ(0, root->CreateMainControl(Text(u"mainControl")));
        }
    }

    static Text ChildNames(const LControl& control)
    {
        Text names;
        for (int i = 0; i < control.GetChildCount(); ++i)
        {
            names += control.GetChildren().GetAt(static_cast<unsigned>(i), LControl::InsertionOrder)->GetName();
            names += Text(u";");
        }
        return names;
    }

    OV::RCPtr<LControlFactory> m_Factory;
};
} // namespace controlbuild
