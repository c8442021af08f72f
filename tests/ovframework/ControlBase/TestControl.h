/*
 * Subclasses LControl so that a test can see which of its virtual hooks are called, with what
 * arguments and in what order. The overridden hooks turn their arguments into one line of text and
 * hand it to Record, which appends it to a vector the test owns. Controls given the same vector
 * mix their lines in call order. The vector and the destruction counter are held as raw pointers,
 * so both must outlive the control; either may be null, which turns that recording off.
 */
#pragma once

// A bare control for the control-base tests: a layout of its own and a size, built at once,
// with its flags reachable, recording its hooks into a shared log.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "tests/support/notification/RecordingClient.h"

#include <string>
#include <vector>

namespace controltest
{
using Text = OV::StringT<WCHAR, char>;

class TestControl : public OV::LControl
{
public:
    TestControl(const OV::ConstRCPtr<OV::LControl>& parent, const char16_t* name,
                std::vector<std::string>* hooks = nullptr, int* destroyed = nullptr)
        : OV::LControl(parent, Text(name)), m_Hooks(hooks), m_Destroyed(destroyed)
    {
        m_Layout = OV::LLayoutDescriptor::Create();
        m_Width = 100.0;
        m_Height = 50.0;
        GetOrCreateHandlers();
        SetBuilt(true);
    }
    ~TestControl() override
    {
        if (m_Destroyed != nullptr)
        {
            ++*m_Destroyed;
        }
    }

    using OV::LControl::m_Cursor;
    using OV::LControl::m_Descriptor;
    using OV::LControl::m_ForcedHover;
    using OV::LControl::m_HasCapture;
    using OV::LControl::m_Height;
    using OV::LControl::m_LeftPressed;
    using OV::LControl::m_MouseOver;
    using OV::LControl::m_Width;

    void OnChildRemoved(const OV::RCPtr<OV::LControl>& child, int index) override
    {
        Record("removed " + Narrow(child->GetName()) + " at " + std::to_string(index));
    }
    // The line is logged before the base runs, so whatever the base sets off in turn is logged
    // after it.
    void OnWindowClosing() override
    {
        Record("closing " + Narrow(GetName()));
        OV::LControl::OnWindowClosing();
    }
    // Like the remaining hooks that only record, this one does not call the base, so the base's
    // own handling is replaced.
    void OnTimer() override { Record("timer " + Narrow(GetName())); }
    void OnConditionsChanged(const OV::ConstRCPtr<OV::LConditionsParam>& param) override
    {
        Record("conditions " + Narrow(GetName()) + " " + std::to_string(param->GetOldConditions()) + "->" +
               std::to_string(param->GetNewConditions()));
    }
    void OnValueChanged() override { Record("value " + Narrow(GetName())); }

    // Converts to UTF-8, so that tests can compare names with plain string literals.
    static std::string Narrow(const Text& text) { return std::string(text.ToUTF8().GetString()); }

private:
    void Record(const std::string& entry)
    {
        if (m_Hooks != nullptr)
        {
            m_Hooks->push_back(entry);
        }
    }

    std::vector<std::string>* m_Hooks;
    int* m_Destroyed;
};

inline OV::RCPtr<TestControl> Make(const OV::ConstRCPtr<OV::LControl>& parent, const char16_t* name,
                                   std::vector<std::string>* hooks = nullptr, int* destroyed = nullptr)
{
    return OV::RCPtr<TestControl>(new TestControl(parent, name, hooks, destroyed));
}
} // namespace controltest
