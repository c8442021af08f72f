#include "ovframework/Controls/SplitterBase.h"

#include "ovframework/Application/FrameworkApp.h"
#include "tests/ovframework/Controls/WindowFixture.h"

#include <gtest/gtest.h>
#include <ostream>

namespace
{
using OV::LSplitterBase;
using OV::RCPtr;
using Text = OV::StringT<WCHAR, char>;

struct Orientation
{
    const char* name;
    const char* type;
    const char* along;
    const char* across;
    const char16_t* cursor;
};

void PrintTo(const Orientation& orientation, std::ostream* out)
{
    *out << orientation.name;
}

const Orientation kVertical{"vertical", "Framework.SplitterV", "X", "Y", u"UI_CURSOR_SIZE_WE"};
const Orientation kHorizontal{"horizontal", "Framework.SplitterH", "Y", "X", u"UI_CURSOR_SIZE_NS"};

// A leading pane 200 long (at least 100, at most leadMax), the 4-pixel bar after it and a
// trailing pane from the bar to the far edge (at least 50).
std::string Panes(const Orientation& o, int leadMax)
{
    const std::string a = o.along;
    const std::string b = o.across;
    return controlstest::SkinWith(
        "<SubControl Class=\"Framework.Panel\" Name=\"lead\" LayoutOrder=\"0\" " + a + "SizeAbs=\"200\" " + a +
            "MinSizeAbs=\"100\" " + (leadMax > 0 ? a + "MaxSizeAbs=\"" + std::to_string(leadMax) + "\" " : "") +
            b + R"(SizeAbs="100"><Skin Name="leadSkin" LookList="oneLook"/></SubControl>)" +
            "<SubControl Class=\"" + o.type + "\" Name=\"bar\" LayoutOrder=\"1\" " + a +
            "PositionToControl=\"lead\" " + a + "PositionRel=\"1\" " + a + "SizeAbs=\"4\" " + b +
            R"(SizeAbs="100"><Skin Name="barSkin" LookList="buttonLooks"/></SubControl>)" +
            "<SubControl Class=\"Framework.Panel\" Name=\"trail\" LayoutOrder=\"2\" " + a +
            "PositionToControl=\"bar\" " + a + "PositionRel=\"1\" " + a + "SizeToControl=\"Parent\" " + a +
            "SizeRel=\"1\" " + a + "MinSizeAbs=\"50\" " + b +
            R"(SizeAbs="100"><Skin Name="trailSkin" LookList="oneLook"/></SubControl>)",
        true);
}

class SplitterTest : public controlstest::WindowFixture, public ::testing::WithParamInterface<Orientation>
{
protected:
    void ShowPanes(const Orientation& o, int leadMax)
    {
        m_Along = std::string(o.along) == "X" ? 0 : 1;
        Show(Panes(o, leadMax));
        bar = Find<LSplitterBase>(u"bar");
        lead = Find<OV::LControl>(u"lead");
        trail = Find<OV::LControl>(u"trail");
        ASSERT_TRUE(bar && lead && trail);
    }
    void TearDown() override
    {
        bar = nullptr;
        lead = trail = nullptr;
        WindowFixture::TearDown();
    }
    // A point at along on the moving axis and across on the other, in window coordinates.
    void MoveAlong(double along, double across)
    {
        const LONG a = static_cast<LONG>(along);
        const LONG b = static_cast<LONG>(across);
        m_Along == 0 ? MoveTo(a, b) : MoveTo(b, a);
    }
    double At(const RCPtr<OV::LControl>& control) const { return m_Along == 0 ? control->GetX() : control->GetY(); }
    double Across(const RCPtr<OV::LControl>& control) const
    {
        return m_Along == 0 ? control->GetY() : control->GetX();
    }
    double Length(const RCPtr<OV::LControl>& control) const
    {
        return m_Along == 0 ? control->GetWidth() : control->GetHeight();
    }
    // Drags the bar by its middle to to on its axis, 30 pixels off across, then lets go.
    void DragBar(double to)
    {
        MoveAlong(At(bar) + 2, 50);
        sim::Input::Press(VK_LBUTTON);
        sim::PumpUntilIdle();
        MoveAlong(At(bar) + 10, 80);
        MoveAlong(to + 2, 80);
        Release();
    }

    int m_Along = 0;
    RCPtr<LSplitterBase> bar;
    RCPtr<OV::LControl> lead, trail;
};

TEST_P(SplitterTest, TheBarMovesOnItsAxisWithinThePanesLimitsAndFollowsTheLeadingPaneAfterwards)
{
    const Orientation& o = GetParam();
    ShowPanes(o, 0);
    EXPECT_EQ(bar->GetCursor(), OV::GetApplicationCursor(Text(o.cursor)));
    ASSERT_EQ(At(bar), 200.0);
    // The trailing pane reaches the parent's far edge, wherever the window puts it.
    const double farEdge = At(trail) + Length(trail);

    // Back: the leading pane shrinks to its minimum of 100.
    DragBar(0);
    EXPECT_EQ(At(bar), 100.0);
    EXPECT_EQ(Length(lead), 100.0);
    EXPECT_EQ(Across(bar), 0.0);

    // Forward: until the trailing pane is down to its 50.
    DragBar(farEdge);
    const double furthest = farEdge - 4 - 50;
    EXPECT_EQ(At(bar), furthest);
    EXPECT_EQ(Length(lead), furthest);
    EXPECT_EQ(Length(trail), 50.0);
    EXPECT_EQ(Across(bar), 0.0);

    // Dropped where it was, the bar follows the pane again.
    OV::LayoutPosition position;
    OV::LayoutSize size;
    lead->GetLayout()->GetAxisLayout(m_Along, position, size);
    size.abs = 150;
    lead->SetAxisLayout(m_Along, position, size);
    EXPECT_EQ(At(bar), 150.0);
    EXPECT_EQ(At(trail), 154.0);
}

INSTANTIATE_TEST_SUITE_P(Orientations, SplitterTest, ::testing::Values(kVertical, kHorizontal),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SplitterTest, ALeadingPaneWithAMaximumStopsTheBarThere)
{
    ShowPanes(kVertical, 250);
    DragBar(400);
    EXPECT_EQ(At(bar), 250.0);
    EXPECT_EQ(Length(lead), 250.0);
}
TEST_F(SplitterTest, TheLookShowsHoverDragAndDisabledStates)
{
    ShowPanes(kVertical, 0);
    // The focused looks are three higher.
    const auto look = [this](int unfocused) { return unfocused + (bar->HasFocus() ? 3 : 0); };
    MoveTo(202, 50);
    EXPECT_EQ(bar->GetVisibleLookIndex(), look(1));
    MoveTo(50, 50);
    EXPECT_EQ(bar->GetVisibleLookIndex(), look(0));

    Press(202, 50);
    // Hover is hit-tested before each drag step: a small step finds the bar under the pointer.
    MoveTo(210, 50);
    MoveTo(211, 50);
    EXPECT_EQ(bar->GetVisibleLookIndex(), look(2)) << "dragging under the pointer";
    // The leading pane's minimum holds the bar at 100, away from the pointer.
    MoveTo(20, 50);
    EXPECT_EQ(At(bar), 100.0);
    EXPECT_EQ(bar->GetVisibleLookIndex(), look(1)) << "dragging, pointer elsewhere";
    Release();
    EXPECT_EQ(bar->GetVisibleLookIndex(), look(0));

    bar->SetEnabled(false);
    EXPECT_EQ(bar->GetVisibleLookIndex(), 6);
}
} // namespace
