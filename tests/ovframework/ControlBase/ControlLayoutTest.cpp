/*
 * Checks how a control gets its rectangle from its layout descriptor: on either axis a position, a
 * size and optional limits are combined, and the outcome is compared as text or as numbers. The
 * helpers build those parts; the tests put them into a descriptor, run UpdatePlacement or the two
 * Apply calls, and read the bounds back. CalculatePlacement is also called directly, with
 * hand-made references, for the case without a parent. Order matters throughout: whatever a rule
 * refers to, a sibling or a child, has to be placed before the control that refers to it. The last
 * test records how one change spreads.
 */
#include "ovframework/ControlBase/ControlLayout.h"

#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/Look.h"
#include "tests/ovframework/ControlBase/LayoutFixture.h"
#include "tests/support/ui/AppFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using namespace OV;
using layouttest::LayoutFixture;
using layouttest::TestControl;

// The point is the reference's origin plus rel times its extent plus abs. With the sibling "ref"
// at x 20, 50 wide, rel 1 and abs 5 give 20 + 50 + 5 = 75. The anchor then says which part of the
// control sits on that point: 0 the near edge, 0.5 the centre, 1 the far edge.
LayoutPosition Position(LONG kind, float rel, double abs, float anchor = 0.0f, const char16_t* name = u"")
{
    LayoutPosition position;
    position.kind = kind;
    position.rel = rel;
    position.abs = abs;
    position.anchor = anchor;
    position.name = name;
    return position;
}

// With kSelf, abs is the extent itself. With the other kinds used here the result is the place of
// the opposite edge, and the extent follows from its distance to the position: against "ref", rel
// 1 and abs 100 put that edge at 20 + 50 + 100 = 170, so a control at 75 becomes 95 wide.
LayoutSize Size(LONG kind, float rel, double abs, const char16_t* name = u"")
{
    LayoutSize size;
    size.kind = kind;
    size.rel = rel;
    size.abs = abs;
    size.name = name;
    return size;
}

// Without a name the limit is the fixed extent abs, and 0 then means no limit. With a name it is
// an edge measured on that child, or on the clipped children together for "Children", and rel and
// abs pick the edge as they do for a position.
LayoutSizeLimit Limit(double abs, const char16_t* name = nullptr, float rel = 0.0f)
{
    LayoutSizeLimit limit;
    limit.toControl = name != nullptr;
    limit.name = name != nullptr ? name : u"";
    limit.rel = rel;
    limit.abs = abs;
    return limit;
}

std::string Describe(const LControl& control)
{
    // %g prints whole numbers without decimals, so expected strings read "(0, 0, 16, 40)". It also
    // rounds to six significant digits, which hides smaller differences. Four such numbers with
    // their punctuation stay well below 96 characters.
    char text[96];
    std::snprintf(text, sizeof(text), "(%g, %g, %g, %g)", control.GetX(), control.GetY(), control.GetWidth(),
                  control.GetHeight());
    return text;
}

// Parent 201 x 101 with the client rectangle (10, 5, 181, 91), scrolled by (0,
// 30), and the sibling "ref" at (20, 30, 50, 40); the control under test is
// placed after it.
TEST_F(LayoutFixture, PlacesEachAxisFromItsReferences)
{
    struct Case
    {
        const char* name;
        LayoutPosition x;
        LayoutSize width;
        LayoutPosition y;
        LayoutSize height;
        // Index 0 and 1 are two limits for X and Y, not a range; an empty initializer leaves both
        // axes with default limits.
        LayoutSizeLimit minimum[2];
        LayoutSizeLimit maximum[2];
        const char* rect;
    };
    const LayoutPosition client0 = Position(LayoutPosition::kClient, 0, 0);
    const LayoutSize self16 = Size(LayoutSize::kSelf, 0, 16);
    const LayoutSize self40 = Size(LayoutSize::kSelf, 0, 40);
    // Only the docked case uses this. The parent is scrolled by 30, so the offset of 10 must come
    // out as y = 40, while the undocked controls stay at their plain client coordinates.
    LayoutPosition docked = Position(LayoutPosition::kClient, 0, 10);
    docked.isDocked = true;
    // Some of the sums: half of the client width 181 is 90.5 and becomes 91, and minus half of 91
    // is -45.5 and becomes -46. With anchor 0.5 at 100 and the edge at 110, the half width is 10,
    // so the box runs from 90 to 110. A height up to the parent's far edge is 101 - 5 = 96,
    // because positions count from the client origin. An edge on the wrong side of the anchor
    // gives extent 0, not a negative one.
    const Case cases[] = {
        {"defaults", client0, self16, client0, self40, {}, {}, "(0, 0, 16, 40)"},
        {"parent's outer edge",
         Position(LayoutPosition::kParent, 0, 0),
         self16,
         Position(LayoutPosition::kParent, 0, 0),
         self40,
         {},
         {},
         "(-10, -5, 16, 40)"},
        {"half of an odd size rounds away from zero",
         Position(LayoutPosition::kClient, 0.5f, 0),
         self16,
         Position(LayoutPosition::kClient, -0.5f, 0),
         self40,
         {},
         {},
         "(91, -46, 16, 40)"},
        {"anchor 1, far edge before",
         Position(LayoutPosition::kClient, 0, 100, 1.0f),
         Size(LayoutSize::kClient, 0, 60),
         client0,
         self40,
         {},
         {},
         "(60, 0, 40, 40)"},
        {"anchor 1, far edge after",
         Position(LayoutPosition::kClient, 0, 100, 1.0f),
         Size(LayoutSize::kClient, 0, 150),
         client0,
         self40,
         {},
         {},
         "(100, 0, 0, 40)"},
        {"anchor 0.5 centres on the anchor",
         Position(LayoutPosition::kClient, 0, 100, 0.5f),
         Size(LayoutSize::kClient, 0, 110),
         client0,
         self40,
         {},
         {},
         "(90, 0, 20, 40)"},
        {"far edge at the client's",
         client0,
         Size(LayoutSize::kClient, 1, -1),
         client0,
         Size(LayoutSize::kParent, 1, 0),
         {},
         {},
         "(0, 0, 180, 96)"},
        {"named sibling",
         Position(LayoutPosition::kControl, 1, 5, 0, u"ref"),
         Size(LayoutSize::kControl, 1, 100, u"ref"),
         Position(LayoutPosition::kControl, 0.5f, 0, 0, u"ref"),
         self40,
         {},
         {},
         "(75, 50, 95, 40)"},
        {"unknown name is point and size 0",
         Position(LayoutPosition::kControl, 1, 7, 0, u"nobody"),
         Size(LayoutSize::kControl, 1, 9, u"nobody"),
         client0,
         self40,
         {},
         {},
         "(7, 0, 2, 40)"},
        {"negative fixed size",
         client0,
         Size(LayoutSize::kSelf, 0, -5),
         client0,
         self40,
         {},
         {},
         "(0, 0, 0, 40)"},
        {"docked axis follows the scroll", client0, self16, docked, self40, {}, {}, "(0, 40, 16, 40)"},
        {"minimum and maximum 0 change nothing",
         client0,
         self16,
         client0,
         self40,
         {Limit(0), Limit(0)},
         {Limit(0), Limit(0)},
         "(0, 0, 16, 40)"},
        {"minimum grows around the anchor",
         Position(LayoutPosition::kClient, 0, 50, 0.5f),
         self16,
         client0,
         self40,
         {Limit(50), Limit(0)},
         {},
         "(25, 0, 50, 40)"},
        {"maximum shrinks towards the anchor",
         Position(LayoutPosition::kClient, 0, 50, 1.0f),
         self16,
         client0,
         self40,
         {},
         {Limit(0), Limit(30)},
         "(34, 0, 16, 30)"},
    };
    char16_t name[] = u"subject-a";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The letter is advanced before its first use, so the first control is "subject-b". The
        // children of earlier cases get different names from this one.
        ++name[8];
        RCPtr<TestControl> control = AddChild(*m_Parent, name);
        LLayoutDescriptor& layout = *control->GetLayout().GetMutable();
        layout.SetAxisLayout(0, c.x, c.width);
        layout.SetAxisLayout(1, c.y, c.height);
        layout.SetAxisSizeLimits(0, c.minimum[0], c.maximum[0]);
        layout.SetAxisSizeLimits(1, c.minimum[1], c.maximum[1]);
        // 1 means that the placement came out as it was, which is no failure, so only negative
        // results are refused. The rectangle is checked on the next line.
        EXPECT_GE(control->UpdatePlacement(), 0);
        EXPECT_EQ(Describe(*control), c.rect);
    }
}

TEST_F(LayoutFixture, TopControlsNeedThePlacementReferences)
{
    RCPtr<LLayoutDescriptor> layout = LLayoutDescriptor::Create();
    layout->Position(0) = Position(LayoutPosition::kParent, 0.5f, 0, 0.5f);
    layout->Size(0) = Size(LayoutSize::kParent, 0.5f, 0);
    // "pointer" stands for the point passed as the fifth argument, {40, 60}: y is 60 + 3 = 63. The
    // height is not set here and stays at the descriptor's 40.
    layout->Position(1) = Position(LayoutPosition::kControl, 0, 3, 0, u"pointer");
    RectT<double> rect;
    EXPECT_EQ(CalculatePlacement(layout, nullptr, {-100, -50, 800, 600}, {300, 200}, {40, 60}, rect), 0);
    // X: anchor at -100 + 400 = 300, far edge at -100 + 400 = 300 after it: size
    // 0 is centred.
    EXPECT_EQ(rect, (RectT<double>{300, 63, 0, 40}));
    EXPECT_EQ(CalculatePlacement(nullptr, nullptr, {}, {}, {}, rect), E_INVALIDARG);

    // This control has no parent and the call fails. In the next test an equally parentless
    // control can be placed once the application has a main window.
    RCPtr<TestControl> bare = new TestControl(nullptr, u"bare");
    EXPECT_EQ(bare->UpdatePlacement(), E_FAIL);

    // The largest factors a skin may give, against references that earlier ones made huge: the
    // products leave the range of doubles, the placement stays finite.
    const struct
    {
        LayoutPosition position;
        LayoutSize size;
    } rows[] = {
        {Position(LayoutPosition::kParent, 3.4e38f, 0), Size(LayoutSize::kParent, 1, 0)},
        {Position(LayoutPosition::kParent, 3.4e38f, 0, 0.5f), Size(LayoutSize::kParent, 3.4e38f, 0)},
        {Position(LayoutPosition::kParent, -3.4e38f, 0, 1), Size(LayoutSize::kParent, 3.4e38f, 0)},
    };
    // A reference extent of 1e300 times a factor of 3.4e38 is about 3.4e338, beyond the largest
    // double of about 1.8e308. Two such infinities subtracted would give NaN, so x and width are
    // both tested. Only the X axis carries the huge values.
    for (const auto& row : rows)
    {
        layout->Position(0) = row.position;
        layout->Size(0) = row.size;
        EXPECT_EQ(CalculatePlacement(layout, nullptr, {-1e300, 0, 1e300, 600}, {300, 200}, {40, 60}, rect), 0);
        EXPECT_TRUE(std::isfinite(rect.x) && std::isfinite(rect.width)) << rect.x << " " << rect.width;
    }
}

class TopLayout : public uitest::AppFixture
{
};

TEST_F(TopLayout, TopControlsFollowTheirWindow)
{
    RCPtr<LRecordingRenderer> renderer = new LRecordingRenderer();
    m_App->CreateMainWindowWith(renderer);
    RCPtr<LRootWindow> root = m_App->GetRootWindow(0);
    ASSERT_TRUE(root);
    // Read before either control is placed, so the comparison at the end also notices a window
    // that moved while it was resized.
    const RectT<LONG> bounds = root->GetScreenBounds();
    const RectT<LONG> workArea = m_App->GetWorkArea();

    // "Screen" is the work area from the screen's origin, in client coordinates.
    RCPtr<TestControl> top = new TestControl(nullptr, u"top");
    LLayoutDescriptor& layout = *top->GetLayout().GetMutable();
    // The two axes use different references on purpose: X measures against the screen, whose
    // origin lies at -bounds.x in client coordinates, and Y against the window's own client area,
    // which gives the window's height.
    layout.SetAxisLayout(0, Position(LayoutPosition::kParent, 0, 0), Size(LayoutSize::kParent, 1, 0));
    layout.SetAxisLayout(1, Position(LayoutPosition::kClient, 0, 0), Size(LayoutSize::kClient, 1, 0));
    EXPECT_EQ(top->UpdatePlacement(), 0);
    EXPECT_EQ(top->GetX(), -bounds.x);
    EXPECT_EQ(top->GetWidth(), workArea.width);
    EXPECT_EQ(top->GetHeight(), bounds.height);

    // A control of the window resizes it, its client origin kept.
    RCPtr<TestControl> attached = new TestControl(nullptr, u"attached");
    // Attaching comes before placing. With a root window set, the 300 by 200 of the layout becomes
    // the size of the window itself.
    ASSERT_EQ(attached->SetRootWindow(root), 0);
    attached->GetLayout().GetMutable()->Size(0).abs = 300;
    attached->GetLayout().GetMutable()->Size(1).abs = 200;
    EXPECT_EQ(attached->UpdatePlacement(), 0);
    EXPECT_EQ(root->GetScreenBounds(), (RectT<LONG>{bounds.x, bounds.y, 300, 200}));
}

// Follows the limits that depend on children. With anchor 1 the box ends at 16 and starts at 16 -
// 20 = -4; growing to 60 moves only the near edge, to 16 - 60 = -44. A minimum that needs the far
// edge to move is refused and leaves the pair as it was. For the maximum, 60 - 50 = 10 lies inside
// the box and shrinks it, while half of 60 is 30, beyond the 20, and does nothing.
TEST_F(LayoutFixture, ChildrenRulesGrowAndShrinkAroundTheAnchor)
{
    struct Case
    {
        const char* name;
        float anchor;
        LayoutSizeLimit minimum;
        LayoutSizeLimit maximum;
        int result;
        const char* x;
    };
    // A 20-wide box (anchor a at 16a) over a clipped child 60 wide and an
    // unclipped one, "wide", 90 wide. Results as (position, size) on X.
    const Case cases[] = {
        {"grows to the clipped children", 0.0f, Limit(0, u"Children", 1.0f), Limit(0), 1, "(0, 60)"},
        {"a named child counts alone", 0.0f, Limit(0, u"wide", 1.0f), Limit(0), 1, "(0, 90)"},
        {"anchor 1 grows the near edge", 1.0f, Limit(0, u"Children", 0.0f), Limit(0), 1, "(-44, 60)"},
        {"anchor 1 cannot grow the far edge", 1.0f, Limit(10, u"Children", 1.0f), Limit(0), E_FAIL,
         "(-4, 20)"},
        {"unknown child changes nothing", 0.0f, Limit(0, u"nobody", 1.0f), Limit(0), 0, "(0, 20)"},
        {"maximum beyond the box changes nothing", 0.0f, Limit(0), Limit(0, u"Children", 0.5f), 0, "(0, 20)"},
        {"maximum inside the box shrinks it", 0.0f, Limit(0), Limit(-50, u"Children", 1.0f), 1, "(0, 10)"},
    };
    char16_t name[] = u"box-a";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++name[4];
        RCPtr<TestControl> box = AddChild(*m_Parent, name);
        LLayoutDescriptor& layout = *box->GetLayout().GetMutable();
        // Scaling the offset with the anchor starts the box at 0 for anchor 0 and at -4 for anchor
        // 1.
        layout.Position(0) = Position(LayoutPosition::kClient, 0, c.anchor * 16, c.anchor);
        layout.Size(0) = Size(LayoutSize::kSelf, 0, 20);
        RCPtr<TestControl> inner = AddChild(*box, u"inner");
        inner->GetLayout().GetMutable()->Size(0) = Size(LayoutSize::kSelf, 0, 60);
        RCPtr<TestControl> wide = AddChild(*box, u"wide");
        // Not being clipped takes this child out of "Children", so that rule stops at 60 rather
        // than 90. It can still be asked for by name.
        wide->GetLayout().GetMutable()->SetClipToParent(false);
        wide->GetLayout().GetMutable()->Size(0) = Size(LayoutSize::kSelf, 0, 90);
        // The children go first because the limits below read their bounds.
        inner->UpdatePlacement();
        wide->UpdatePlacement();
        box->UpdatePlacement();
        PointT<double> position{box->GetX(), box->GetY()};
        PointT<double> size{box->GetWidth(), box->GetHeight()};
        // The limits are set only after the box has been placed, so position and size start from
        // the plain 20-wide box. Both calls below change the pair in place, the maximum working on
        // what the minimum left.
        layout.SetAxisSizeLimits(0, c.minimum, c.maximum);
        const int minimum = box->ApplyMinimumSize(position, size);
        const int maximum = box->ApplyMaximumSize(position, size);
        // These calls answer 1 when they changed something and 0 when not, the reverse of
        // UpdatePlacement. A failed minimum is reported as it is; otherwise the OR gives 1 if
        // either call made a change.
        EXPECT_EQ(minimum < 0 ? minimum : minimum | maximum, c.result);
        char x[64];
        std::snprintf(x, sizeof(x), "(%g, %g)", position.x, size.x);
        EXPECT_STREQ(x, c.x);
    }
}

TEST_F(LayoutFixture, MaximumAgainstChildrenKeepsTheAnchorPoint)
{
    RCPtr<TestControl> box = AddChild(*m_Parent, u"box");
    RCPtr<TestControl> inner = AddChild(*box, u"inner");
    inner->GetLayout().GetMutable()->Size(0) = Size(LayoutSize::kSelf, 0, 30);
    inner->UpdatePlacement();
    struct Case
    {
        float anchor;
        float rel;
        const char* x;
    };
    // A box 100 wide at 0 over a 30-wide child: the limit is an edge of a 30-wide
    // box around the anchor point (its far edge for Rel 1, its near edge for Rel
    // 0).
    for (const Case& c : {Case{0.0f, 1.0f, "(0, 30)"}, Case{0.5f, 0.0f, "(35, 30)"},
                          Case{1.0f, 0.0f, "(70, 30)"}, Case{0.5f, 0.5f, "(50, 0)"}})
    {
        SCOPED_TRACE(c.anchor);
        LLayoutDescriptor& layout = *box->GetLayout().GetMutable();
        layout.Position(0).anchor = c.anchor;
        layout.MaximumSize(0) = Limit(0, u"Children", c.rel);
        // A fresh 100-wide box for each case; the box control itself is never placed. Anchor 0.5
        // puts the anchor point at 50 and the 30-wide box around it at 35 to 65, so rel 0 starts
        // the result at 35. With rel 0.5 the limit falls on the anchor point and nothing is left:
        // (50, 0).
        PointT<double> position{0, 0};
        PointT<double> size{100, 40};
        EXPECT_EQ(box->ApplyMaximumSize(position, size), 1);
        char x[64];
        std::snprintf(x, sizeof(x), "(%g, %g)", position.x, size.x);
        EXPECT_STREQ(x, c.x);
    }
}

TEST_F(LayoutFixture, ChangesRippleThroughChildrenSiblingsAndParent)
{
    // a (its child a1 follows a's width), b after a, c after b, d on its own.
    RCPtr<TestControl> a = AddChild(*m_Parent, u"a");
    RCPtr<TestControl> a1 = AddChild(*a, u"a1");
    a1->GetLayout().GetMutable()->Size(0) = Size(LayoutSize::kParent, 1, 0);
    RCPtr<TestControl> b = AddChild(*m_Parent, u"b");
    b->GetLayout().GetMutable()->Position(0) = Position(LayoutPosition::kControl, 1, 0, 0, u"a");
    RCPtr<TestControl> c = AddChild(*m_Parent, u"c");
    c->GetLayout().GetMutable()->Position(0) = Position(LayoutPosition::kControl, 1, 0, 0, u"b");
    RCPtr<TestControl> d = AddChild(*m_Parent, u"d");
    // Placed in the order of their references, so the single change below starts from a settled
    // layout and the log holds nothing but its effects.
    for (TestControl* control : {a.Get(), a1.Get(), b.Get(), c.Get(), d.Get()})
    {
        control->UpdatePlacement();
    }
    m_Log.clear();

    // Passing the current position back leaves the width as the only change. SetAxisLayout places
    // the control itself, with no call to UpdatePlacement.
    LayoutPosition x = a->GetLayout()->Position(0);
    EXPECT_EQ(a->SetAxisLayout(0, x, Size(LayoutSize::kSelf, 0, 30)), 0);
    // Children follow first, then the siblings that refer to the changed control, one inside the
    // other: a leads to b and b to c. The parent hears of them as the calls return, so c is
    // reported before b and b before a. Nothing refers to a from d, and it is absent.
    EXPECT_EQ(m_Log,
              (std::vector<std::string>{"place a", "place a1", "child a1 of a", "place b", "place c",
                                        "child c of parent", "child b of parent", "child a of parent"}));
    EXPECT_EQ(Describe(*a1), "(0, 0, 30, 40)");
    // a is now 30 wide and b 16, which puts c at 46.
    EXPECT_EQ(Describe(*c), "(46, 0, 16, 40)");

    // The same bounds again change nothing and invalidate nothing.
    m_Log.clear();
    m_Invalidations = 0;
    // Here 1 means unchanged. Without this early end, every repeated placement would run through
    // the siblings and the parent again.
    EXPECT_EQ(a->SetBounds({a->GetX(), a->GetY()}, {a->GetWidth(), a->GetHeight()}), 1);
    EXPECT_EQ(a->UpdatePlacement(), 1);
    EXPECT_TRUE(m_Log.empty());
    EXPECT_EQ(m_Invalidations, 0);
}
} // namespace
