/*
 * Checks how a scroll view turns the extent of its content into a scroll range, when it announces
 * a change, and how it can derive the extent from its children. Each test gets a fresh 200 x 100
 * view, with a recording client registered on it before the test body sets an extent. Explicit
 * extents go in through SetClientExtent; automatic ones are computed from the children's
 * rectangles once a mode is set, by a call or by creation attributes.
 */
#include "ovframework/ControlBase/ScrollView.h"

#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/notification/RecordingClient.h"

#include <gtest/gtest.h>

namespace scrollviewtest
{
namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;

// A view of 200 x 100 without looks, so its view rectangle is its whole area; no bars.
class View : public LScrollView
{
public:
    View() : LScrollView(nullptr, Text(u"view"))
    {
        m_Layout = LLayoutDescriptor::Create();
        // The size is written straight into the fields; the ranges in the tests are the extent
        // minus these two values.
        m_Width = 200.0;
        m_Height = 100.0;
        GetOrCreateHandlers();
    }
    using LControl::m_Descriptor;
};

// A child whose rectangle is written directly instead of being computed from its layout record.
// The record carries the docked flag, on both axes, which decides whether the automatic extent
// counts the child.
class Child : public LControl
{
public:
    Child(const RCPtr<LControl>& parent, const WCHAR* name, RectT<double> rect, bool docked = false)
        : LControl(parent, Text(name))
    {
        m_Layout = LLayoutDescriptor::Create();
        m_Layout->Position(0).isDocked = docked;
        m_Layout->Position(1).isDocked = docked;
        m_X = rect.x;
        m_Y = rect.y;
        m_Width = rect.width;
        m_Height = rect.height;
    }
};

class ScrollViewTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        m_View = new View();
        ASSERT_EQ(m_View->Initialize(), 0);
        m_View->SetBuilt(true);
        m_Listener = new notifytest::RecordingClient("client", &m_Log);
        // Registered for the extent notification alone, so the size of m_Log is the number of
        // announced changes.
        m_Listener->Register(RCPtr<LNotificationDistributor>(m_View.Get()), u"NID_CLIENT_EXTENT_CHANGE");
    }
    void TearDown() override
    {
        // The listener lets go while the view it listens to still exists.
        m_Listener->UnregisterAll();
        m_View->ReleaseInternalReferences();
        m_View = nullptr;
        m_Listener = nullptr;
        sim::MachineFixture::TearDown();
    }
    // Passing the view as parent is enough to make the child count, so a caller may drop the
    // returned reference.
    RCPtr<Child> AddChild(const WCHAR* name, RectT<double> rect, bool docked = false)
    {
        RCPtr<Child> child(new Child(RCPtr<LControl>(m_View.Get()), name, rect, docked));
        return child;
    }

    RCPtr<View> m_View;
    std::vector<notifytest::Delivery> m_Log;
    RCPtr<notifytest::RecordingClient> m_Listener;
};

TEST_F(ScrollViewTest, EmptyExtentLeavesTheRangeUnbounded)
{
    // A new view already has this extent, so the call answers 1 for no change and nothing is
    // announced.
    EXPECT_EQ(m_View->SetClientExtent(0.0, 0.0), 1);
    const RectT<double> range = m_View->GetScrollRange();
    // An axis with an extent of 0 gets 2 to the power of 52 as its range, not 0.
    EXPECT_EQ(range.width, 4503599627370496.0);
    EXPECT_EQ(range.height, 4503599627370496.0);
    EXPECT_TRUE(m_Log.empty());
}

TEST_F(ScrollViewTest, ExtentChangeIsAnnouncedOnceAndBoundsTheRange)
{
    EXPECT_EQ(m_View->SetClientExtent(210.0, 100.0), 0);
    EXPECT_EQ(m_View->SetClientExtent(210.0, 100.0), 1);
    EXPECT_EQ(m_Log.size(), 1u);
    RectT<double> range = m_View->GetScrollRange();
    // 210 - 200 leaves 10 hidden pixels across; 100 - 100 leaves none down.
    EXPECT_EQ(range.width, 10.0);
    EXPECT_EQ(range.height, 0.0);
    // Smaller than the view: nothing to scroll; only one axis without extent is unbounded.
    EXPECT_EQ(m_View->SetClientExtent(150.0, -1.0), 0);
    range = m_View->GetScrollRange();
    EXPECT_EQ(range.width, 0.0);
    EXPECT_EQ(range.height, 4503599627370496.0);
    EXPECT_EQ(m_Log.size(), 2u);
}

TEST_F(ScrollViewTest, AutomaticExtentFollowsTheChildrenNotDocked)
{
    AddChild(u"a", {0.0, 0.0, 50.0, 40.0});
    AddChild(u"overlay", {0.0, 0.0, 900.0, 900.0}, true);
    // Only the vertical axis is automatic, with a margin of 5: "a" ends at 0 + 40, which gives 45.
    // The docked overlay of 900 is skipped, and x keeps its 0.
    EXPECT_EQ(m_View->SetAutoClientExtent(LScrollView::kAutoExtentY, 0, 5), 0);
    EXPECT_EQ(m_View->GetClientExtent().y, 45.0);
    EXPECT_EQ(m_View->GetClientExtent().x, 0.0);

    // A child added below the others grows the extent once it is placed.
    RCPtr<Child> below = AddChild(u"below", {10.0, 60.0, 20.0, 70.4});
    // The constructor wrote the rectangle without telling the view; this call brings the extent up
    // to date.
    m_View->InvalidateChild(ConstRCPtr<LControl>(below.Get()));
    // The new child ends at 60 + 70.4 = 130.4; with the margin of 5 the extent comes out as the
    // whole number 135.
    EXPECT_EQ(m_View->GetClientExtent().y, 135.0);
    // The right edges are 50 and 10 + 20 = 30; the content size takes the larger, though the
    // horizontal extent is not automatic.
    EXPECT_EQ(m_View->GetContentSize().x, 50);
    EXPECT_EQ(m_View->GetScrollRange().height, 35.0);

    // Modes outside the two bits change nothing.
    EXPECT_EQ(m_View->SetAutoClientExtent(4, 0, 0), 0);
    EXPECT_EQ(m_View->ApplyAutoClientExtent(), 0);
    // With its margin of 0, a new computation would have given 130.
    EXPECT_EQ(m_View->GetClientExtent().y, 135.0);
}

TEST_F(ScrollViewTest, AutomaticExtentAttributesInAnyCase)
{
    struct Row
    {
        const WCHAR* x;
        const WCHAR* y;
        int mode;
    };
    // Surrounding spaces and letter case do not matter, "yes" does not count as true, and a null
    // leaves the attribute out of the table. The same view goes through the rows in turn, so the
    // second row, which expects no X bit, also shows that the mode is replaced and not added to.
    const Row rows[] = {
        {u" True ", nullptr, LScrollView::kAutoExtentX},
        {nullptr, u"TRUE", LScrollView::kAutoExtentY},
        {u"true", u"yes", LScrollView::kAutoExtentX},
        {u"false", nullptr, 0},
    };
    for (const Row& row : rows)
    {
        RCPtr<LStringTable> parameters = LStringTable::Create({});
        if (row.x != nullptr)
        {
            parameters->SetString(Text(u"AUTO_CLIENT_EXTENT_X"), Text(row.x));
        }
        if (row.y != nullptr)
        {
            parameters->SetString(Text(u"AUTO_CLIENT_EXTENT_Y"), Text(row.y));
        }
        RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(Text(u"Framework.Panel"), Text(u"view"), nullptr);
        descriptor->SetCreateParameters(parameters);
        // ApplyAttributes takes the parameters from the view's descriptor, so the descriptor has
        // to be in place first.
        m_View->m_Descriptor = descriptor;
        m_View->ApplyAttributes();
        EXPECT_EQ(m_View->GetAutoClientExtentMode(), row.mode);
    }
}
} // namespace
} // namespace scrollviewtest
