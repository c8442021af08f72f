/*
 * Paints small control trees into a recording renderer and checks which hooks run, where, with
 * what clip and opacity, and in what order. The fixture keeps a render context open for the length
 * of each test, and DrawTop starts a clipped pass from the top control with a fresh hook log and
 * call record. Painting leaves its traces in three places: the hook log, the recorded fills, and
 * the list of controls that do not clip to their parent, which a pass hands over instead of
 * painting. The later tests leave painting aside and compare the dirty rectangles and log entries
 * that invalidation, new text and scrolling produce.
 */
#include "ovframework/ControlBase/DockedPart.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/LookDescriptor.h"
#include "ovframework/ControlBase/VisualPartDescriptor.h"
#include "ovframework/Utilities/Graphics/Colorizer.h"
#include "tests/ovframework/ControlBase/ProbeControl.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace controlinput
{
namespace
{
using namespace OV;

// Turns x, y, width, height into the edge form the region stores: {100, 100, 50, 50} is added as
// 100, 100, 150, 150.
RectRegion Region(std::initializer_list<RectT<LONG>> rects)
{
    RectRegion region;
    for (const RectT<LONG>& r : rects)
    {
        region.AddRect(RectRegion::Rect{r.x, r.y, r.x + r.width, r.y + r.height});
    }
    return region;
}

// A look of size width x height: a client part inset by the given margin, filled with client,
// and a 4 x 4 non-client corner at the top left filled with corner.
RCPtr<LLook> MakeLook(std::uint32_t client, std::uint32_t corner, LONG width, LONG height, LONG inset = 0)
{
    // Both parts of a look are solid fills that differ only in colour and nominal size, so a
    // recorded fill can be traced back to its look by its colour.
    auto fill = [](std::uint32_t argb, LONG w, LONG h) {
        return LVisualPartDescriptor::CreateFromColorizer(
            u"fill", LColorizer::Create(u"fill", LColorizer::kSolidFill, ColorT<float>(argb), {}, 0, 0, 0, 0),
            w, h, 0, 1.0f, {});
    };
    // Docked on all four sides, the client part is stretched to the look, whatever its nominal 1 x
    // 1 size. The right and bottom offsets count from the far edges and are therefore negative:
    // with inset 2 a 40 x 20 look leaves a client part from 2,2 to 38,18, which is 36 x 16.
    DockedPartOffsets all;
    all.mask = DockedPartOffsets::kAll;
    all.left = inset;
    all.top = inset;
    all.right = -inset;
    all.bottom = -inset;
    // Held at the left and top only, the corner keeps its own 4 x 4 size however large the look
    // becomes.
    DockedPartOffsets topLeft;
    topLeft.mask = DockedPartOffsets::kLeft | DockedPartOffsets::kTop;
    RCPtr<LLookDescriptor> descriptor = LLookDescriptor::Create(u"look");
    descriptor->SetClientPart(LDockedPart::Create(fill(client, 1, 1), all));
    descriptor->AddNonClientPart(LDockedPart::Create(fill(corner, 4, 4), topLeft));
    RCPtr<LLook> look = LLook::Create(descriptor, false);
    look->SetSize(width, height);
    return look;
}

class ControlDrawing : public ControlTreeFixture
{
protected:
    void SetUp() override
    {
        ControlTreeFixture::SetUp();
        // The context has to be filled in first, because RenderStart here and RenderFinish in
        // TearDown both work on it.
        m_Renderer->InitRenderContextInfo({0, 0, 400, 300}, nullptr, false, &m_Context);
        m_Renderer->RenderStart(m_Context);
    }
    void TearDown() override
    {
        m_Renderer->RenderFinish(m_Context);
        // The list holds counted references to controls of the test's tree, so they are let go
        // before the base fixture takes its own things down.
        m_Floating.Clear();
        ControlTreeFixture::TearDown();
    }

    // Returns what Draw returns. The final false selects the pass for controls that clip to their
    // parent. The log and the recorded calls start empty, but m_Floating is not cleared: a test
    // that draws twice and compares the list must clear it in between.
    OVRESULT DrawTop(const RectRegion& region)
    {
        m_Log.clear();
        m_Renderer->ClearCalls();
        return m_Top->Draw(RCPtr<LRenderer>(m_Renderer.Get()), region, m_Floating, false);
    }

    // Names in the order of collection, which the tests compare as well as the membership.
    std::vector<std::string> FloatingNames() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < m_Floating.GetCount(); ++i)
        {
            names.push_back(Narrow(m_Floating.ElementAt(static_cast<unsigned>(i))->GetName()));
        }
        return names;
    }

    // FillRect calls as "(rect) colour at x,y opacity o".
    std::vector<std::string> Fills() const
    {
        std::vector<std::string> fills;
        for (const RecordedCall& call : m_Renderer->GetCalls())
        {
            if (call.operation == "FillRect")
            {
                // The last space-separated argument of the call is cut off. The origin and opacity
                // are those recorded with the call, so they already include the offsets and
                // weights of the enclosing controls.
                fills.push_back(call.arguments.substr(0, call.arguments.rfind(' ')) + " at " +
                                Number(call.origin.x) + "," + Number(call.origin.y) + " opacity " +
                                Number(call.opacity));
            }
        }
        return fills;
    }

    ConstRCPtr<LRenderContextInfo> m_Context;
    // Filled by Draw with the controls it leaves to the unclipped pass; it keeps growing over
    // several calls.
    RCPtrArray<LControl, 4, 0> m_Floating;
};

TEST_F(ControlDrawing, HooksRunInLocalCoordinatesClippedToTheParentAndChildrenInDrawOrder)
{
    // Keeps the top control's own hooks out of the log, so that only the controls under test
    // appear in it.
    m_Top->logDrawing = false;
    RCPtr<Probe> a = Make(m_Top, "a", 10, 20, 50, 40);
    RCPtr<Probe> b = Make(m_Top, "b", 380, 290, 50, 40);
    RCPtr<Probe> inner = Make(a, "inner", 40, 30, 20, 20);
    b->SetOpacity(0.5f);

    // The origins are window positions while the clips are local. The inner control starts at
    // 40,30 in a parent of 50 x 40, so 10 x 10 of its 20 x 20 remains; b starts at 380,290 in an
    // area of 400 x 300, which leaves 20 x 10.
    EXPECT_EQ(DrawTop(Region({{0, 0, 400, 300}})), 0);
    EXPECT_EQ(
        m_Log,
        (Log{"a looks at 10,20 clip 0,0 50x40 opacity 1", "inner looks at 50,50 clip 0,0 10x10 opacity 1",
             "inner children at 50,50 clip 0,0 10x10 opacity 1",
             "a children at 10,20 clip 0,0 50x40 opacity 1", "b looks at 380,290 clip 0,0 20x10 opacity 0.5",
             "b children at 380,290 clip 0,0 20x10 opacity 0.5"}));
    // Each state saved on the way down has been restored by the time Draw returns.
    EXPECT_EQ(m_Context->GetSavedStateCount(), 0);
}

TEST_F(ControlDrawing, HiddenEmptyAndClippedOutControlsDrawNothingButHandOverUnclippedDescendants)
{
    m_Top->logDrawing = false;
    // Outside the top control's client area: skipped, its floating grandchild still collected.
    RCPtr<Probe> outside = Make(m_Top, "outside", 500, 10, 50, 50);
    RCPtr<Probe> floatingInOutside = Make(outside, "floatingInOutside", 0, 0, 30, 30);
    floatingInOutside->SetClipToParent(false);
    // Zero width, and hidden: their whole subtree stays unpainted and is not collected.
    RCPtr<Probe> empty = Make(m_Top, "empty", 10, 10, 0, 50);
    RCPtr<Probe> floatingInEmpty = Make(empty, "floatingInEmpty", 0, 0, 30, 30);
    floatingInEmpty->SetClipToParent(false);
    RCPtr<Probe> hidden = Make(m_Top, "hidden", 10, 10, 50, 50);
    RCPtr<Probe> floatingInHidden = Make(hidden, "floatingInHidden", 0, 0, 30, 30);
    floatingInHidden->SetClipToParent(false);
    hidden->SetVisible(false);
    // A direct floating child is handed over after its parent's children.
    RCPtr<Probe> floating = Make(m_Top, "floating", 0, 0, 30, 30);
    floating->SetClipToParent(false);

    // Painting nothing is still a success, so the result is 0 and only the log and the list tell
    // the cases apart.
    EXPECT_EQ(DrawTop(Region({{0, 0, 400, 300}})), 0);
    EXPECT_EQ(m_Log, Log{});
    EXPECT_EQ(FloatingNames(), (std::vector<std::string>{"floatingInOutside", "floating"}));

    // A region that misses the control draws nothing and still collects.
    m_Floating.Clear();
    // A clipped child joins the floating one, so the empty log below also covers an ordinary
    // descendant of a control that the region misses.
    RCPtr<Probe> a = Make(outside, "a", 0, 0, 10, 10);
    // Now inside the top control's area, at 10 to 60 on both axes; the region from 200 to 210
    // still misses it. What keeps it unpainted is the region this time, no longer its position.
    outside->Place(10, 10, 50, 50);
    EXPECT_EQ(DrawTop(Region({{200, 200, 10, 10}})), 0);
    EXPECT_EQ(m_Log, Log{});
    EXPECT_EQ(FloatingNames(), (std::vector<std::string>{"floatingInOutside", "floating"}));
}

TEST_F(ControlDrawing, EachPassMustMatchTheClipFlag)
{
    RCPtr<Probe> floating = Make(m_Top, "floating", 0, 0, 30, 30);
    floating->SetClipToParent(false);
    RCPtr<Probe> clipped = Make(m_Top, "clipped", 0, 0, 30, 30);
    const RCPtr<LRenderer> renderer(m_Renderer.Get());
    // The last argument names the pass. A control that does not clip to its parent is refused in
    // the clipped pass, and a clipped one in the unclipped pass; the control on which Draw is
    // called is checked too, as the top control shows below. A refused call runs no hook.
    EXPECT_EQ(floating->Draw(renderer, Region({{0, 0, 400, 300}}), m_Floating, false), E_INVALIDARG);
    EXPECT_EQ(clipped->Draw(renderer, Region({{0, 0, 400, 300}}), m_Floating, true), E_INVALIDARG);
    m_Top->SetClipToParent(false);
    EXPECT_EQ(DrawTop(Region({{0, 0, 400, 300}})), E_INVALIDARG);
    EXPECT_EQ(m_Log, Log{});
}

TEST_F(ControlDrawing, WeightedLooksDrawClientPartsThenNonClientPartsAndTheChildrenOncePerLook)
{
    m_Top->logDrawing = false;
    RCPtr<Probe> a = Make(m_Top, "a", 10, 10, 40, 20);
    RCPtr<Probe> child = Make(a, "child", 0, 0, 10, 10);
    child->SetOpacity(0.5f);
    // Index 0 holds the probe's empty look; the two real ones follow it.
    a->AddLook(MakeLook(0xFF0000FFu, 0xFF00FF00u, 40, 20));
    a->AddLook(MakeLook(0xFFFF0000u, 0xFFFFFF00u, 40, 20, 2));
    // With weight 0 the probe's own look adds neither a fill nor a pass over the children, so
    // exactly two passes are left to check.
    ASSERT_EQ(a->SetLookWeight(0, 0.0f, false), 0);
    ASSERT_EQ(a->SetLookWeight(1, 0.25f, false), 0);
    ASSERT_EQ(a->SetLookWeight(2, 0.75f, false), 0);

    EXPECT_EQ(DrawTop(Region({{0, 0, 400, 300}})), 0);
    // All client parts come before any corner, so the corner of the first look is not covered by
    // the client part of the second. The inset of 2 moves the second client part from 10,10 to
    // 12,12 and takes 4 off each dimension.
    EXPECT_EQ(Fills(), (std::vector<std::string>{"(0, 0, 40, 20) 0xff0000ff at 10,10 opacity 0.25",
                                                 "(0, 0, 36, 16) 0xffff0000 at 12,12 opacity 0.75",
                                                 "(0, 0, 4, 4) 0xff00ff00 at 10,10 opacity 0.25",
                                                 "(0, 0, 4, 4) 0xffffff00 at 10,10 opacity 0.75"}));
    // Children at each look's weight times their own opacity, inside that look's client area.
    EXPECT_EQ(m_Log, (Log{"a looks at 10,10 clip 0,0 40x20 opacity 1",
                          "child looks at 10,10 clip 0,0 10x10 opacity 0.125",
                          "child children at 10,10 clip 0,0 10x10 opacity 0.125",
                          "child looks at 12,12 clip 0,0 10x10 opacity 0.375",
                          "child children at 12,12 clip 0,0 10x10 opacity 0.375",
                          "a children at 10,10 clip 0,0 40x20 opacity 1"}));
}

TEST_F(ControlDrawing, HooksRunOncePerDirtyRectangleThatReachesTheControl)
{
    m_Top->logDrawing = false;
    RCPtr<Probe> a = Make(m_Top, "a", 10, 10, 100, 100);
    // The control spans 10 to 110. The first rectangle overlaps it from 10 to 20, local 0,0 10x10;
    // the second from 100 to 110, local 90,90 10x10. The looks hook runs for both rectangles
    // before the children hook runs for either.
    EXPECT_EQ(DrawTop(Region({{0, 0, 20, 20}, {100, 100, 50, 50}, {300, 10, 10, 10}})), 0);
    // Region order is newest first; the third rectangle misses a.
    EXPECT_EQ(m_Log,
              (Log{"a looks at 10,10 clip 90,90 10x10 opacity 1", "a looks at 10,10 clip 0,0 10x10 opacity 1",
                   "a children at 10,10 clip 90,90 10x10 opacity 1",
                   "a children at 10,10 clip 0,0 10x10 opacity 1"}));
}

TEST_F(ControlDrawing, AThrowingHookLeavesTheRendererStatesAsItFoundThem)
{
    class Throwing : public Probe
    {
    public:
        using Probe::Probe;
        // Throws from a hook that runs inside nested Draw calls, when the states of the enclosing
        // controls are still saved.
        int DrawOverChildren(const RCPtr<LRenderer>&) override { throw std::runtime_error("cannot draw"); }
    };
    RCPtr<Probe> a = Make(m_Top, "a", 10, 10, 100, 100);
    // Built by hand because Make yields a plain Probe. As a child of a it lies two levels below
    // the control being drawn, so the exception has to pass through the drawing of both a and the
    // top control.
    RCPtr<Throwing> thrower(new Throwing(ConstRCPtr<LControl>(a.Get()), "thrower", m_Log));
    thrower->Place(0, 0, 10, 10);
    EXPECT_THROW(DrawTop(Region({{0, 0, 400, 300}})), std::runtime_error);
    // Unwinding must restore the states just as a normal return does; TearDown still finishes
    // rendering on this same context.
    EXPECT_EQ(m_Context->GetSavedStateCount(), 0);
}

TEST_F(ControlDrawing, ScrolledChildrenMoveWhileDockedOnesKeepTheirPlace)
{
    m_Top->logDrawing = false;
    RCPtr<Probe> view = Make(m_Top, "view", 10, 10, 100, 100);
    view->logDrawing = false;
    RCPtr<Probe> content = Make(view, "content", 0, 0, 300, 300);
    RCPtr<Probe> docked = Make(view, "docked", 0, 0, 20, 20);
    // Docking is set for each axis separately. The positions are read, changed and written back
    // together with the present sizes, so nothing but the docking differs from the scrolled
    // sibling.
    LayoutPosition x = docked->GetLayout()->Position(0);
    LayoutPosition y = docked->GetLayout()->Position(1);
    x.isDocked = true;
    y.isDocked = true;
    docked->SetLayout(x, docked->GetLayout()->Size(0), y, docked->GetLayout()->Size(1));

    // Each component is rounded to a whole pixel: 10.5 becomes 11 and 20.4 becomes 20. The
    // content's origin moves to 10 - 11 = -1 and 10 - 20 = -10, and its visible part starts at
    // 11,20 in its own coordinates, while the docked control stays at 10,10.
    ASSERT_EQ(view->SetScrollOffset({10.5, 20.4}), 0);
    EXPECT_EQ(view->GetScrollOffset(), (PointT<double>{11, 20}));
    EXPECT_EQ(DrawTop(Region({{0, 0, 400, 300}})), 0);
    EXPECT_EQ(m_Log, (Log{"content looks at -1,-10 clip 11,20 100x100 opacity 1",
                          "content children at -1,-10 clip 11,20 100x100 opacity 1",
                          "docked looks at 10,10 clip 0,0 20x20 opacity 1",
                          "docked children at 10,10 clip 0,0 20x20 opacity 1"}));
}
TEST_F(ControlDrawing, InvalidationIsClippedByEveryClippingAncestorButNotAboveAnUnclippedControl)
{
    RCPtr<Probe> a = Make(m_Top, "a", 10, 10, 100, 50);
    RCPtr<Probe> clipped = Make(a, "clipped", 80, 20, 40, 40);
    RCPtr<Probe> floating = Make(a, "floating", 80, 20, 40, 40);
    floating->SetClipToParent(false);
    // Discards what building the tree has already invalidated, so that the next call returns only
    // the rectangle under test.
    TakeDirty();

    // In a's coordinates the rectangle runs from 80,20 to 120,60 and a ends at 100,50, so 20 x 30
    // remains, at 90,30 in the window. The floating twin at the same place keeps its full 40 x 40.
    EXPECT_EQ(clipped->InvalidateRect({0, 0, 40, 40}, true), 0);
    EXPECT_EQ(TakeDirty(), (std::vector<std::string>{"90,30 20x30"}));
    EXPECT_EQ(floating->InvalidateRect({0, 0, 40, 40}, true), 0);
    EXPECT_EQ(TakeDirty(), (std::vector<std::string>{"90,30 40x40"}));
    // Half pixels are rounded once, at the window.
    EXPECT_EQ(a->InvalidateRect({0.5, 0.4, 10, 10}, true), 0);
    EXPECT_EQ(TakeDirty(), (std::vector<std::string>{"11,10 10x10"}));
    // Wholly outside the parent, hidden, or not in a window: nothing to add.
    EXPECT_EQ(clipped->InvalidateRect({30, 0, 10, 10}, true), 1);
    clipped->SetVisible(false);
    // Hiding a shown control may itself invalidate its area; that is dropped here.
    TakeDirty();
    EXPECT_EQ(clipped->InvalidateRect({0, 0, 40, 40}, true), 1);
    RCPtr<Probe> alone = Make(nullptr, "alone");
    alone->Set(0, 0, 50, 50);
    // A tree without a window reports 0, unlike the clipped-out and hidden cases with their 1,
    // although it adds no dirty rectangle either.
    EXPECT_EQ(alone->InvalidateRect({0, 0, 10, 10}, true), 0);
    EXPECT_EQ(TakeDirty(), std::vector<std::string>{});
}

// A shown control's new text is repainted; the same text again, or a hidden control's, adds nothing.
TEST_F(ControlDrawing, ANewTextRepaintsTheShownControl)
{
    RCPtr<Probe> label = Make(m_Top, "label", 10, 10, 100, 20);
    TakeDirty();
    EXPECT_EQ(label->SetText(StringT<WCHAR, char>(u"one")), 0);
    EXPECT_EQ(TakeDirty(), (std::vector<std::string>{"10,10 100x20"}));
    EXPECT_EQ(label->SetText(StringT<WCHAR, char>(u"one")), 1);
    EXPECT_EQ(TakeDirty(), std::vector<std::string>{});
    label->SetVisible(false);
    TakeDirty();
    // The result tells whether the text changed, not whether anything was repainted: 0 here
    // despite the empty dirty list, and 1 above for the repeated text.
    EXPECT_EQ(label->SetText(StringT<WCHAR, char>(u"two")), 0);
    EXPECT_EQ(TakeDirty(), std::vector<std::string>{});
}

TEST_F(ControlDrawing, TheScrollOffsetIsRoundedInvalidatesOnChangeOnlyAndMovesTheHover)
{
    RCPtr<Probe> view = Make(m_Top, "view", 10, 10, 100, 50);
    RCPtr<Probe> first = Make(view, "first", 0, 0, 100, 50);
    RCPtr<Probe> second = Make(view, "second", 0, 50, 100, 50);
    // The window's cursor is set along with the mouse move, since the scroll below has to find the
    // hover control without another move. In the view the pointer is at 40,20, over the first
    // child.
    m_Window.cursor = {50, 30};
    m_Root->OnMouseMove({50, 30}, 0, 0);
    ASSERT_TRUE(m_Root->GetHoverControl().Get() == first.Get());
    TakeDirty();
    m_Log.clear();

    // Halves round away from zero: 10.5 to 11 and -3.5 to -4. The later 11.2 and -4.4 round to the
    // same pair, so that call returns 1 and neither notifies nor invalidates.
    EXPECT_EQ(view->SetScrollOffset({10.5, -3.5}), 0);
    EXPECT_EQ(view->GetScrollOffset(), (PointT<double>{11, -4}));
    EXPECT_EQ(m_Log, Log{"view NID_SCROLL_OFFSET_CHANGE"});
    EXPECT_EQ(TakeDirty(), (std::vector<std::string>{"10,10 100x50"}));
    EXPECT_EQ(view->SetScrollOffset({11.2, -4.4}), 1);
    EXPECT_EQ(m_Log, Log{"view NID_SCROLL_OFFSET_CHANGE"});
    EXPECT_EQ(TakeDirty(), std::vector<std::string>{});

    // The pointer has not moved, yet the control now under it becomes the hover control.
    view->SetScrollOffset({0, 50});
    // The pointer's y of 20 in the view plus the offset of 50 gives 70 in the content, which lies
    // in the second child's range of 50 to 100.
    EXPECT_TRUE(m_Root->GetHoverControl().Get() == second.Get());
    EXPECT_TRUE(second->IsMouseOver());
    EXPECT_FALSE(first->IsMouseOver());

    // Coordinates through the scrolled view.
    EXPECT_EQ(second->GetRootPosition(), (PointT<double>{0, 0}));
    // The child's y of 50 less the scroll offset of 50 plus the view's 10 gives 10.
    EXPECT_EQ(second->GetRootRect(), (PointT<double>{10, 10}));
    PointT<double> point{5, 5};
    // Converts from the coordinates of the control passed in to those of the control it is called
    // on: y goes 5 + 50 - 50 + 10 = 15.
    m_Top->ConvertPoint(ConstRCPtr<LControl>(second.Get()), point);
    EXPECT_EQ(point, (PointT<double>{15, 15}));
    // The client rectangle moves with the scroll offset and starts at 0,50, while the view
    // rectangle stays at the origin with the same size.
    EXPECT_EQ(view->GetClientRect(), (RectT<double>{0, 50, 100, 50}));
    EXPECT_EQ(view->GetViewRect(), (RectT<double>{0, 0, 100, 50}));
}
} // namespace
} // namespace controlinput
