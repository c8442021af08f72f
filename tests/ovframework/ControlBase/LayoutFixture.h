/*
 * Builds a small control tree whose layout traffic can be read back as text. SetUp makes the
 * parent, gives it a look, bounds and a scroll offset, then adds and places "ref". Parent and
 * children write to one log and one counter owned by the fixture; SetUp resets both last, so a
 * test sees only what it causes itself. TearDown lets go of the parent before the application.
 */
#pragma once

// Controls for layout and look tests: each logs its re-placements and the child
// resizes it is told of, and counts invalidations; the parent is 201 x 101 with
// the client rectangle (10, 5, 181, 91), scrolled by (0, 30), and holds the
// sibling "ref" at (20, 30, 50, 40). Texts measure through a recording renderer
// (a character 8 pixels wide at 12 points).

#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/Look.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/TestApplication.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace layouttest
{
using namespace OV;

// Its overrides record first and then forward to LControl with the same arguments, so the real
// layout code still runs. Log and counter are borrowed pointers that must outlive the control;
// passing null switches that recording off.
class TestControl : public LControl
{
public:
    TestControl(const ConstRCPtr<LControl>& parent, const char16_t* name,
                std::vector<std::string>* log = nullptr, int* invalidations = nullptr)
        : LControl(parent, name), m_Log(log), m_Invalidations(invalidations)
    {
        m_Layout = LLayoutDescriptor::Create();
    }

    void BeginLookChange() override
    {
        // Logged before forwarding, so lines caused by the base call follow this one.
        Log("place " + Name());
        LControl::BeginLookChange();
    }
    int OnChildResized(const ConstRCPtr<LControl>& child) override
    {
        Log("child " + std::string(child->GetName().ToUTF8().GetString()) + " of " + Name());
        return LControl::OnChildResized(child);
    }
    int InvalidateRect(const RectT<double>& rect, bool clipToParent) override
    {
        if (m_Invalidations != nullptr)
        {
            ++*m_Invalidations;
        }
        return LControl::InvalidateRect(rect, clipToParent);
    }

    // Writes the offset and does nothing else: no placement or invalidation is started from here.
    void SetScroll(PointT<double> offset) { m_ScrollOffset = offset; }

private:
    std::string Name() const { return GetName().ToUTF8().GetString(); }
    void Log(const std::string& line)
    {
        if (m_Log != nullptr)
        {
            m_Log->push_back(line);
        }
    }

    std::vector<std::string>* m_Log;
    int* m_Invalidations;
};

inline ConstRCPtr<LVisualPartDescriptor> Fill(std::uint32_t argb, LONG width = 1, LONG height = 1)
{
    return LVisualPartDescriptor::CreateFromColorizer(
        u"fill", LColorizer::Create(u"fill", LColorizer::kSolidFill, ColorT<float>(argb), {}, 0, 0, 0, 0),
        width, height, 0, 1.0f, {});
}

// A look whose client part is inset by the given offsets.
inline RCPtr<LLookDescriptor> InsetLook(LONG left, LONG top, LONG right, LONG bottom,
                                        std::uint32_t argb = 0xFF000000u)
{
    RCPtr<LLookDescriptor> look = LLookDescriptor::Create(u"look");
    DockedPartOffsets offsets;
    // With kAll the four offsets all count, and right and bottom are added to the far edges, so an
    // inset there is negative. InsetLook(10, 5, -10, -5) on 201 x 101 leaves 201 - 10 - 10 = 181
    // by 101 - 5 - 5 = 91.
    offsets.mask = DockedPartOffsets::kAll;
    offsets.left = left;
    offsets.top = top;
    offsets.right = right;
    offsets.bottom = bottom;
    look->SetClientPart(LDockedPart::Create(Fill(argb), offsets));
    return look;
}

// A label: text area inset by 2 on each side, in white, on a black client part.
inline RCPtr<LLookDescriptor> LabelLook()
{
    RCPtr<LLookDescriptor> look = InsetLook(0, 0, 0, 0);
    LookTextProperties text;
    // Each edge is a share of the look's size plus pixels: at a width of 100 the text runs from 2
    // to 1 * 100 - 2 = 98.
    text.leftAbs = 2;
    text.rightRel = 1;
    text.rightAbs = -2;
    text.topAbs = 2;
    text.bottomRel = 1;
    text.bottomAbs = -2;
    look->SetTextProperties(text, Fill(0xFFFFFFFFu));
    return look;
}

class LayoutFixture : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        m_App = uitest::TestApplication::Create();
        m_App->measurementRenderer = m_Renderer;
        m_Parent = new TestControl(nullptr, u"parent", &m_Log, &m_Invalidations);
        m_Parent->AddLook(LLook::Create(InsetLook(10, 5, -10, -5), false));
        m_Parent->SelectLook(0, true);
        m_Parent->SetBounds({0, 0}, {201, 101});
        m_Parent->SetScroll({0, 30});
        RCPtr<TestControl> ref = AddChild(*m_Parent, u"ref");
        // Index 0 is horizontal and 1 vertical. The values are written straight into the
        // descriptor, so UpdatePlacement has to come after them.
        LLayoutDescriptor& layout = *ref->GetLayout().GetMutable();
        layout.Position(0).abs = 20;
        layout.Size(0).abs = 50;
        layout.Position(1).abs = 30;
        ref->UpdatePlacement();
        // Must stay last, as the steps above log and invalidate too.
        m_Log.clear();
        m_Invalidations = 0;
    }
    void TearDown() override
    {
        m_Parent = nullptr;
        m_App = nullptr;
        sim::MachineFixture::TearDown();
    }

    RCPtr<TestControl> AddChild(LControl& parent, const char16_t* name)
    {
        return RCPtr<TestControl>(
            new TestControl(ConstRCPtr<LControl>(&parent), name, &m_Log, &m_Invalidations));
    }

    // Declared before m_Parent and so destroyed after it, which keeps the controls' borrowed
    // pointers valid.
    std::vector<std::string> m_Log;
    int m_Invalidations = 0;
    RCPtr<LRecordingRenderer> m_Renderer = new LRecordingRenderer();
    RCPtr<uitest::TestApplication> m_App;
    RCPtr<TestControl> m_Parent;
};
} // namespace layouttest
