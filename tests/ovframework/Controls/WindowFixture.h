#pragma once

// The standard controls' fixture with the top control in a main window of 400 x 300, so that
// tests drive it with sim::Input as the user would; points are in the window's client
// coordinates.

#include "ovframework/Application/OSWindow.h"
#include "tests/ovframework/Controls/ControlsFixture.h"
#include "win32/UserHarness.h"

namespace controlstest
{
class WindowFixture : public ControlsFixture
{
protected:
    void TearDown() override
    {
        if (m_Window != nullptr)
        {
            m_Window->GetRootWindow().GetMutable()->SetMainControl(nullptr);
        }
        ControlsFixture::TearDown();
    }

    OV::RCPtr<OV::LControl> Show(const std::string& skinXml)
    {
        Load(skinXml);
        if (!m_Top)
        {
            return m_Top;
        }
        // Moved from the plain root window, which closes (hides) it, into the window's.
        m_Root->SetMainControl(nullptr);
        m_Top->SetRootWindow(nullptr);
        m_Top->SetVisible(true);
        m_Window = App().CreateMainWindowWith(m_Renderer);
        EXPECT_NE(m_Window, nullptr);
        if (m_Window == nullptr)
        {
            return nullptr;
        }
        m_Handle = m_Window->GetWindowHandle();
        EXPECT_EQ(0, m_Window->GetRootWindow().GetMutable()->SetMainControl(m_Top));
        m_Top->SetBounds({0.0, 0.0}, {400.0, 300.0});
        sim::Input::Activate(m_Handle);
        sim::PumpUntilIdle();
        return m_Top;
    }

    OV::LRootWindow& WindowRoot() { return *m_Window->GetRootWindow().GetMutable(); }

    void MoveTo(LONG x, LONG y)
    {
        POINT point = {x, y};
        ClientToScreen(m_Handle, &point);
        sim::Input::MoveTo(point);
        sim::PumpUntilIdle();
    }
    void Press(LONG x, LONG y)
    {
        MoveTo(x, y);
        sim::Input::Press(VK_LBUTTON);
        sim::PumpUntilIdle();
    }
    void Release()
    {
        sim::Input::Release(VK_LBUTTON);
        sim::PumpUntilIdle();
    }
    void Click(LONG x, LONG y)
    {
        Press(x, y);
        Release();
    }
    void Key(int virtualKey)
    {
        sim::Input::KeyDown(virtualKey);
        sim::Input::KeyUp(virtualKey);
        sim::PumpUntilIdle();
    }
    // One idle pass of the window's root window.
    void WindowIdle() { WindowRoot().Send(OV::LNotification::Create(u"NID_IDLE", nullptr)); }

    OV::OSWindow* m_Window = nullptr;
    HWND m_Handle = nullptr;
};
} // namespace controlstest
