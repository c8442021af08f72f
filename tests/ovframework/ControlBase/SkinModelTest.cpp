/*
 * Checks the records a skin is described by: layouts, visual parts, looks and the tree of control
 * descriptors. The tests build them in memory through their Create functions and read them back,
 * with no control or renderer involved. They fix the defaults, what the factories refuse, and how
 * equality treats fields that are not in use. They also fix the difference between two kinds of
 * copy: a cloned layout is independent of its source, while a cloned control descriptor goes on
 * sharing its layout and children with it.
 */
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/LookDescriptor.h"
#include "ovframework/ControlBase/VisualPartDescriptor.h"

#include <gtest/gtest.h>

namespace
{
using Text = OV::StringT<WCHAR, char>;

TEST(LayoutDescriptor, DefaultsDescribeA16By40ControlAtTheClientOrigin)
{
    OV::RCPtr<OV::LLayoutDescriptor> layout = OV::LLayoutDescriptor::Create();
    EXPECT_TRUE(layout->GetClipToParent());
    EXPECT_TRUE(layout->GetIsVisible());
    EXPECT_TRUE(layout->GetEnabled());
    OV::LayoutPosition position;
    OV::LayoutSize size;
    // Axis 0 is horizontal and axis 1 vertical, so the default sizes read here are 16 across and
    // 40 down.
    ASSERT_EQ(0, layout->GetAxisLayout(0, position, size));
    EXPECT_EQ(OV::LayoutPosition::kClient, position.kind);
    EXPECT_EQ(0.0, position.abs);
    EXPECT_EQ(OV::LayoutSize::kSelf, size.kind);
    EXPECT_EQ(16.0, size.abs);
    ASSERT_EQ(0, layout->GetAxisLayout(1, position, size));
    EXPECT_EQ(40.0, size.abs);
    // Only 0 and 1 name an axis. An index outside them, above or below, is answered with an error
    // code by the getter and the setter alike.
    EXPECT_EQ(E_INVALIDARG, layout->GetAxisLayout(2, position, size));
    OV::LayoutSizeLimit minimum;
    EXPECT_EQ(E_INVALIDARG, layout->SetAxisSizeLimits(-1, minimum, minimum));
}

TEST(LayoutDescriptor, CloneCopiesEveryFieldAndStaysApart)
{
    OV::RCPtr<OV::LLayoutDescriptor> layout = OV::LLayoutDescriptor::Create();
    // The flags are set against their defaults of true, so a clone that merely started from a new
    // layout would fail the checks below.
    layout->SetClipToParent(false);
    layout->SetZOrder(3);
    layout->SetTabStop(-2);
    layout->SetEnabled(false);
    layout->SetLayoutOrder(7);
    layout->SetTextDecoration(Text(u"underline"));
    layout->SetTextOverflowXType(OV::LLayoutDescriptor::kWrap);
    layout->Position(1) = {0.5f, OV::LayoutPosition::kControl, Text(u"corner"), 0.25f, 8.0, true};
    layout->MaximumSize(0) = {true, Text(u"Children"), 1.0f, 4.0};

    OV::RCPtr<OV::LLayoutDescriptor> clone = layout->Clone();
    // Changing the source after the copy shows that the records are not shared: the clone must
    // still read 8.0.
    layout->Position(1).abs = 99.0;
    EXPECT_FALSE(clone->GetClipToParent());
    EXPECT_EQ(3, clone->GetZOrder());
    EXPECT_EQ(-2, clone->GetTabStop());
    EXPECT_FALSE(clone->GetEnabled());
    EXPECT_EQ(7, clone->GetLayoutOrder());
    EXPECT_TRUE(clone->GetTextDecoration() == u"underline");
    EXPECT_EQ(OV::LLayoutDescriptor::kWrap, clone->GetTextOverflowXType());
    EXPECT_TRUE(clone->Position(1).name == u"corner");
    EXPECT_EQ(8.0, clone->Position(1).abs);
    EXPECT_TRUE(clone->MaximumSize(0) == layout->MaximumSize(0));
}

// A name left over in a record that does not refer to another control must not make two equal
// records differ. Each pair below differs in its name alone.
TEST(LayoutDescriptor, RecordsCompareNamesOnlyWhereTheKindUsesThem)
{
    OV::LayoutPosition a{0.0f, OV::LayoutPosition::kClient, Text(u"x"), 0.0f, 1.0, false};
    OV::LayoutPosition b{0.0f, OV::LayoutPosition::kClient, Text(u"y"), 0.0f, 1.0, false};
    EXPECT_TRUE(a == b);
    // With kControl the name selects the control to measure against, so the same two records are
    // now different.
    a.kind = b.kind = OV::LayoutPosition::kControl;
    EXPECT_FALSE(a == b);
    OV::LayoutSize s{OV::LayoutSize::kSelf, Text(u"x"), 0.0f, 5.0};
    OV::LayoutSize t{OV::LayoutSize::kSelf, Text(u"y"), 0.0f, 5.0};
    EXPECT_TRUE(s == t);
    OV::LayoutSizeLimit m{false, Text(u"x"), 0.0f, 1.0};
    OV::LayoutSizeLimit n{false, Text(u"y"), 0.0f, 1.0};
    EXPECT_TRUE(m == n);
    // Limits have no kind; this flag decides whether the name counts.
    m.toControl = n.toControl = true;
    EXPECT_FALSE(m == n);
}

TEST(SkinModel, PartsNeedAnImageOrAColorizer)
{
    OV::ConstRCPtr<OV::LColorizer> colorizer =
        OV::LColorizer::Create(Text(u"red"), 0, OV::ColorT<float>(0xFFFF0000u), {}, 0, 0, 0, 0);
    // The last two numbers are the width and height, which the part takes as its own size.
    OV::PartImage image{Text(u"::knob.png"), 4, 5, 20, 30};
    OV::ConstRCPtr<OV::LVisualPartDescriptor> both =
        OV::LVisualPartDescriptor::CreateFromImage(Text(u"p"), image, 1, colorizer, 0.5f, {});
    ASSERT_TRUE(both);
    EXPECT_EQ(20, both->GetWidth());
    EXPECT_EQ(30, both->GetHeight());
    EXPECT_TRUE(both->GetColorizer() == colorizer);
    EXPECT_TRUE(both->ToString() == u"p");

    // An empty image gives a null part even though a colorizer is passed; this factory does not
    // fall back on a plain fill.
    EXPECT_FALSE(OV::LVisualPartDescriptor::CreateFromImage(Text(u"p"), {}, 0, colorizer, 1.0f, {}));
    EXPECT_FALSE(OV::LVisualPartDescriptor::CreateFromColorizer(Text(u"p"), nullptr, 4, 4, 0, 1.0f, {}));
    // Without an image there is nothing to take a size from, so the caller passes it: 7 x 9.
    OV::ConstRCPtr<OV::LVisualPartDescriptor> fill =
        OV::LVisualPartDescriptor::CreateFromColorizer(Text(u"f"), colorizer, 7, 9, 2, 1.0f, {});
    ASSERT_TRUE(fill);
    EXPECT_TRUE(fill->GetImage().IsEmpty());
    EXPECT_EQ(7, fill->GetWidth());
    EXPECT_EQ(9, fill->GetHeight());
}

TEST(SkinModel, LookListsStartEmptyAndLooksGiveTheirTextRect)
{
    OV::RCPtr<OV::LookList> list = OV::CreateLookList(Text(u"list"), 7);
    ASSERT_EQ(7, list->GetCount());
    for (int i = 0; i < 7; ++i)
    {
        // The list has its full length from the start, but its entries are null until they are
        // set, so code that walks a list has to expect null looks.
        EXPECT_FALSE(list->ElementAt(static_cast<unsigned>(i)));
    }
    // A negative count gives an empty list, not a null one.
    EXPECT_EQ(0, OV::CreateLookList(Text(u"bad"), -3)->GetCount());

    OV::RCPtr<OV::LLookDescriptor> look = OV::LLookDescriptor::Create(Text(u"look"));
    // Before text properties are set, the rectangle is empty whatever size is asked for.
    EXPECT_TRUE(look->GetTextRect(100.0f, 20.0f) == OV::RectT<float>{});
    // Each edge is a fraction of the size plus a pixel offset. Across 100 pixels the left edge is
    // 0 * 100 + 6 = 6 and the right edge 1 * 100 - 21 = 79, so the width is 73. Down, the edges
    // are 0 and 20.
    OV::LookTextProperties text{0.0f, 6, 1.0f, -21, 0.5f, 0.0f, 0, 1.0f, 0, 0.5f};
    look->SetTextProperties(text, nullptr);
    EXPECT_TRUE(look->HasTextProperties());
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((look->GetTextRect(100.0f, 20.0f) == OV::RectT<float>{6.0f, 0.0f, 73.0f, 20.0f}));
}

TEST(SkinModel, CloneSharesChildrenUnderANewName)
{
    OV::RCPtr<OV::LControlDescriptor> root =
        OV::LControlDescriptor::Create(Text(u"Application"), Text(u"App"), nullptr);
    OV::RCPtr<OV::LControlDescriptor> item =
        OV::LControlDescriptor::Create(Text(u"Framework.ListBoxItem"), Text(u"templateItem"), root.Get());
    OV::RCPtr<OV::LControlDescriptor> label =
        OV::LControlDescriptor::Create(Text(u"Framework.Label"), Text(u"label"), item.Get());
    item->AddChild(label);
    item->SetLayoutDescriptor(OV::LLayoutDescriptor::Create());

    OV::RCPtr<OV::LControlDescriptor> clone = item->Clone(Text(u"item3"));
    EXPECT_TRUE(clone->GetName() == u"item3");
    EXPECT_TRUE(clone->GetClassName() == u"Framework.ListBoxItem");
    // The clone names the same parent as its source.
    EXPECT_EQ(root.Get(), clone->GetParent());
    ASSERT_EQ(1, clone->GetChildCount());
    // The child is the same object, not a copy, so a change made to it through either descriptor
    // shows in both.
    EXPECT_EQ(label.Get(), clone->GetChild(0).Get());
    // The layout is shared as well; giving the clone a layout of its own takes a Clone of the
    // layout descriptor.
    EXPECT_TRUE(clone->GetLayoutDescriptor() == item->GetLayoutDescriptor());
    // An empty name means that the clone keeps the name of its source.
    EXPECT_TRUE(item->Clone(Text())->GetName() == u"templateItem");
}

TEST(SkinModel, ChildrenSortByLayoutOrderKeepingDocumentOrderOfTies)
{
    OV::RCPtr<OV::LControlDescriptor> parent = OV::LControlDescriptor::Create(Text(u"P"), Text(u"p"), nullptr);
    // Added as c, a, d, b, e. The orders 1 and 2 each occur twice, with other children between the
    // two, so a sort that does not keep ties in place could swap them.
    const struct
    {
        const char16_t* name;
        LONG order;
    } children[] = {{u"c", 2}, {u"a", 1}, {u"d", 2}, {u"b", 1}, {u"e", -5}};
    for (const auto& child : children)
    {
        OV::RCPtr<OV::LControlDescriptor> descriptor =
            OV::LControlDescriptor::Create(Text(u"C"), Text(child.name), parent.Get());
        OV::RCPtr<OV::LLayoutDescriptor> layout = OV::LLayoutDescriptor::Create();
        layout->SetLayoutOrder(child.order);
        descriptor->SetLayoutDescriptor(layout);
        parent->AddChild(descriptor);
    }
    parent->SortChildrenByLayoutOrder();
    Text order;
    for (int i = 0; i < parent->GetChildCount(); ++i)
    {
        order += parent->GetChild(i)->GetName();
    }
    // The negative order puts e first; then a before b at 1, and c before d at 2, as they were
    // added.
    EXPECT_TRUE(order == u"eabcd");
}
} // namespace
