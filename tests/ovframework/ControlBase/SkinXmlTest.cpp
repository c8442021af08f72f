/*
 * Feeds small skin documents, written inline as raw strings, to LControlFactory::ParseXml and
 * checks the objects that can then be looked up: colorizers, parts, looks, look lists, skins and
 * the tree of control descriptors. Parse builds a fresh factory for each document, so the tests
 * share no state, and Child walks from a skin's root descriptor into its sub-controls. Many
 * documents mix complete elements with incomplete, repeated or misplaced ones, and the assertions
 * pin which are kept, which are dropped and which end the parse. The first two tests also call the
 * attribute getters directly, without a document.
 */
#include "ovframework/ControlBase/ControlFactory.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{
using OV::LControlFactory;
using Text = OV::StringT<WCHAR, char>;

// An unexpected result is recorded by EXPECT_EQ without leaving the function, so the caller gets
// the factory either way and can look at what a failed parse left in it. The resource base is set
// before parsing and ends up in front of file names: "Knob.PNG" under the base "::" is later read
// back as "::knob.png".
OV::RCPtr<LControlFactory> Parse(const char* document, OV::OVRESULT expected = 0, const WCHAR* base = u"::")
{
    OV::RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"App"));
    factory->SetResourceBase(Text(base));
    EXPECT_EQ(expected, factory->ParseXml(document, std::strlen(document))) << document;
    return factory;
}

// The only child of the first top-level skin, or of the given descriptor.
OV::ConstRCPtr<OV::LControlDescriptor> Child(const OV::ConstRCPtr<OV::LControlDescriptor>& parent, int index)
{
    // Indexes start at 0 and follow the sorted order of the children, which can differ from the
    // order in the document.
    EXPECT_GT(parent->GetChildCount(), index);
    return parent->GetChild(index);
}

TEST(SkinXml, NumberTextAndFlagKinds)
{
    // Each text is read three ways. Integers take at most four hex digits after a lower-case "0x"
    // (0x12345 gives 0x1234) and otherwise stop at the first character that is no digit, so "5.9"
    // gives 5 and "0X10" gives 0. A leading zero doesn't mean octal: "010" is 10. The digits of
    // "0x:;" count by their distance from '0', 10 and 11, which makes 0xAB. Decimals know no hex
    // but do take an exponent, so " 12.7e1x" is 12 as an integer and 127 as a decimal. Only the
    // exact spelling "True" sets a flag.
    const struct
    {
        const char16_t* text;
        LONG number;
        float decimal;
        bool flag;
    } cases[] = {
        {u"0x0009", 9, 0.0f, false},     {u"0x7c04", 0x7C04, 0.0f, false}, {u"010", 10, 10.0f, false},
        {u"0x10", 16, 0.0f, false},      {u"5.9", 5, 5.9f, false},         {u"-21", -21, -21.0f, false},
        {u"0x12345", 0x1234, 0.0f, false}, {u"0x:;", 0xAB, 0.0f, false},   {u"0xg1", 0, 0.0f, false},
        {u"0X10", 0, 0.0f, false},       {u" 12.7e1x", 12, 127.0f, false}, {u"abc", 0, 0.0f, false},
        {u"True", 0, 0.0f, true},        {u"true", 0, 0.0f, false},        {u"1", 1, 1.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Text(c.text).ToUTF8().GetString());
        LControlFactory::AttributeMap attributes{{Text(u"V"), Text(c.text)}};
        // The two numbers start at 77, which no row expects, so a getter that reports success
        // without writing would show. The flag starts true, which proves the write in the rows
        // that expect false.
        LONG number = 77;
        float decimal = 77.0f;
        bool flag = true;
        // An attribute that is present counts as found even when its text is no number: "abc"
        // returns true and gives 0.
        EXPECT_TRUE(LControlFactory::GetIntAttribute(attributes, u"V", number));
        EXPECT_TRUE(LControlFactory::GetFloatAttribute(attributes, u"V", decimal));
        EXPECT_TRUE(LControlFactory::GetBoolAttribute(attributes, u"V", flag));
        EXPECT_EQ(c.number, number);
        EXPECT_FLOAT_EQ(c.decimal, decimal);
        EXPECT_EQ(c.flag, flag);
    }
    LONG untouched = 5;
    Text text(u"kept");
    // With the attribute missing, the getter returns false and leaves the variable alone, so a
    // caller can preset a default.
    EXPECT_FALSE(LControlFactory::GetIntAttribute({}, u"V", untouched));
    EXPECT_FALSE(LControlFactory::GetStringAttribute({}, u"V", text));
    EXPECT_EQ(5, untouched);
    EXPECT_TRUE(text == u"kept");
}

// A decimal that can't be held as a finite float is treated as if the attribute were missing,
// first at the getter and then inside whole documents. This differs from unreadable text such as
// "abc", which counts as present with the value 0.
TEST(SkinXml, DecimalsThatAreNotFiniteFloatsCountAsAbsent)
{
    // 1e39 still fits a double but is above the largest float, about 3.4e38, while 1e400 is too
    // large even for a double; both have to be refused. The special values are tried in mixed case
    // and with a sign.
    for (const char16_t* text : {u"nan", u"-NaN", u"inf", u"-Infinity", u"1e39", u"-1e39", u"1e400"})
    {
        SCOPED_TRACE(Text(text).ToUTF8().GetString());
        float decimal = 7.0f;
        EXPECT_FALSE(LControlFactory::GetFloatAttribute({{Text(u"V"), Text(text)}}, u"V", decimal));
        EXPECT_EQ(7.0f, decimal);
    }
    // -3.4e38 lies just inside the float range, so it shows that the refusal doesn't start too
    // early.
    float largest = 0.0f;
    EXPECT_TRUE(LControlFactory::GetFloatAttribute({{Text(u"V"), Text(u"-3.4e38")}}, u"V", largest));
    EXPECT_EQ(-3.4e38f, largest);

    // In a document each such value leaves what the attribute's absence leaves.
    const char* kDocument = R"(<Root><Colorizers><Colorizer Name="ramp" ColorType="LinearGradient" Color="0xFF000000"
        GradientEndColor="0xFFFFFFFF" GradientStartX="0" GradientStartY="0" GradientEndX="1" %s/>
        </Colorizers><Skins><Skin Name="S" %s><SubControl Class="C" Name="c" %s/></Skin></Skins></Root>)";
    // Each row puts bad decimals into three places at once: the last coordinate of a gradient, the
    // font size of the skin and the layout of the sub-control.
    const struct
    {
        const char* colorizer;
        const char* skin;
        const char* control;
    } rows[] = {
        {"GradientEndY=\"nan\"", "FontSize=\"inf\"", "XPositionRel=\"nan\" XPlacementAnchor=\"-inf\""},
        {"GradientEndY=\"1e39\"", "FontSize=\"-1e39\"", "XSizeRel=\"1e39\" YSizeRel=\"-infinity\""},
        {"GradientEndY=\"-INF\"", "FontSize=\"NaN\"",
         "XMinSizeRel=\"nan\" YMaxSizeRel=\"inf\" YPlacementAnchor=\"1e300\" YPositionRel=\"NAN\""},
    };
    // The document serves as a printf format with three %s, filled in the order colorizer, skin,
    // control, so it may hold no other percent sign. The filled text has to fit 1024 characters
    // with its terminator, since snprintf cuts off what is longer.
    auto read = [&](const char* colorizer, const char* skin, const char* control) {
        char text[1024];
        std::snprintf(text, sizeof text, kDocument, colorizer, skin, control);
        return Parse(text);
    };
    // The baseline leaves the attributes out altogether. Comparing against it keeps the default
    // values out of this test.
    OV::RCPtr<LControlFactory> absent = read("", "", "");
    Text name;
    float plainSize = 0.0f;
    LONG style = 0;
    absent->GetSkinFont(name, plainSize, style);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.control);
        OV::RCPtr<LControlFactory> given = read(row.colorizer, row.skin, row.control);
        // A gradient without a usable GradientEndY falls back to a solid fill, so equal types show
        // that the bad coordinate was not taken as a number.
        EXPECT_EQ(absent->FindColorizer(Text(u"ramp"))->GetType(), given->FindColorizer(Text(u"ramp"))->GetType());
        float size = 0.0f;
        given->GetSkinFont(name, size, style);
        EXPECT_EQ(plainSize, size);
        const OV::LLayoutDescriptor& layout = *Child(given->GetRootDescriptor(0), 0)->GetLayoutDescriptor();
        const OV::LLayoutDescriptor& plain = *Child(absent->GetRootDescriptor(0), 0)->GetLayoutDescriptor();
        // Axis 0 is X and axis 1 is Y: XPositionRel is read back through Position(0), YPositionRel
        // through Position(1).
        for (int axis = 0; axis < 2; ++axis)
        {
            EXPECT_EQ(plain.Position(axis).anchor, layout.Position(axis).anchor);
            EXPECT_EQ(plain.Position(axis).rel, layout.Position(axis).rel);
            EXPECT_EQ(plain.Size(axis).rel, layout.Size(axis).rel);
            EXPECT_EQ(plain.MinimumSize(axis).rel, layout.MinimumSize(axis).rel);
            EXPECT_EQ(plain.MaximumSize(axis).rel, layout.MaximumSize(axis).rel);
        }
    }
}

// "top" sits directly under the skin, "child" and "other" one level deeper. "top" and "child" are
// given the same TabStop and IsVisible, because only the nested one takes them.
TEST(SkinXml, LayoutAttributesOfSubControls)
{
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Root><Skins><Skin Name="S">
        <SubControl Class="C" Name="top" TabStop="-3" IsVisible="False" ClipToParent="true" Z_Order="4">
          <SubControl Class="C" Name="child" TabStop="-3" IsVisible="False" ClipToParent="True"
              XPositionAbs="5.9" XPositionRel="0.5" XPlacementAnchor="1" XIsDocked="True" YPositionToControl="Screen"
              XSizeToControl="corner" XSizeAbs="12" YSizeToControl="Active Window" YSizeRel="1"
              XMinSizeToControl="Children" XMinSizeAbs="3" XMaxSizeToControl="Self" XMaxSizeAbs="90"
              TextOverflowXType="Wrap" TextOverflowYType="Wrap" TextDecoration="underline" LayoutOrder="0x10"/>
          <SubControl Class="C" Name="other" LayoutOrder="010" TextOverflowXType="wrap" TextOverflowYType="Expand"
              XPositionToControl="child"/>
        </SubControl></Skin></Skins></Root>)");
    ASSERT_EQ(1, factory->GetSkinCount());
    OV::ConstRCPtr<OV::LControlDescriptor> root = factory->GetRootDescriptor(0);
    // The root has no SubControl element behind it: it has the class name "Application", the name
    // that was given to Create, and no layout.
    EXPECT_TRUE(root->GetClassName() == u"Application");
    EXPECT_TRUE(root->GetName() == u"App");
    EXPECT_FALSE(root->GetLayoutDescriptor());

    OV::ConstRCPtr<OV::LControlDescriptor> top = Child(root, 0);
    const OV::LLayoutDescriptor& topLayout = *top->GetLayoutDescriptor();
    // TabStop="-3" and IsVisible="False" have no effect directly under the skin; the layout stays
    // at 0 and visible. ClipToParent is false for another reason: "true" in lower case isn't the
    // accepted spelling.
    EXPECT_EQ(0, topLayout.GetTabStop());
    EXPECT_TRUE(topLayout.GetIsVisible());
    EXPECT_FALSE(topLayout.GetClipToParent());
    EXPECT_EQ(4, topLayout.GetZOrder());

    ASSERT_EQ(2, top->GetChildCount());
    // "other" comes second in the document but first here: its LayoutOrder "010" reads as 10,
    // below the 16 that "0x10" gives "child".
    OV::ConstRCPtr<OV::LControlDescriptor> other = Child(top, 0);
    OV::ConstRCPtr<OV::LControlDescriptor> child = Child(top, 1);
    ASSERT_TRUE(child->GetName() == u"child");
    EXPECT_EQ(top.Get(), child->GetParent());
    const OV::LLayoutDescriptor& layout = *child->GetLayoutDescriptor();
    EXPECT_EQ(-3, layout.GetTabStop());
    EXPECT_FALSE(layout.GetIsVisible());
    EXPECT_TRUE(layout.GetClipToParent());
    // The absolute position is read as an integer, so "5.9" arrives as 5, while the relative one
    // keeps its fraction.
    EXPECT_EQ(5.0, layout.Position(0).abs);
    EXPECT_EQ(0.5f, layout.Position(0).rel);
    EXPECT_EQ(1.0f, layout.Position(0).anchor);
    EXPECT_TRUE(layout.Position(0).isDocked);
    // The kind of a position follows from the control it names: none gives kClient, "Screen" gives
    // kParent, and a name such as the "child" used by "other" gives kControl with the name kept.
    EXPECT_EQ(OV::LayoutPosition::kClient, layout.Position(0).kind);
    EXPECT_EQ(OV::LayoutPosition::kParent, layout.Position(1).kind);
    EXPECT_EQ(OV::LayoutSize::kControl, layout.Size(0).kind);
    EXPECT_TRUE(layout.Size(0).name == u"corner");
    EXPECT_EQ(12.0, layout.Size(0).abs);
    // "Active Window" gives a size of kind kClient, while "corner" above is taken as the name of a
    // control. No YSizeAbs is given, and the absolute height still reads 40.
    EXPECT_EQ(OV::LayoutSize::kClient, layout.Size(1).kind);
    EXPECT_EQ(1.0f, layout.Size(1).rel);
    EXPECT_EQ(40.0, layout.Size(1).abs);
    // For size limits "Children" counts as a reference to a control, but "Self" doesn't, and
    // neither does an axis without any limit attributes.
    EXPECT_TRUE(layout.MinimumSize(0).toControl);
    EXPECT_TRUE(layout.MinimumSize(0).name == u"Children");
    EXPECT_EQ(3.0, layout.MinimumSize(0).abs);
    EXPECT_FALSE(layout.MaximumSize(0).toControl);
    EXPECT_EQ(90.0, layout.MaximumSize(0).abs);
    EXPECT_FALSE(layout.MinimumSize(1).toControl);
    EXPECT_EQ(OV::LLayoutDescriptor::kWrap, layout.GetTextOverflowXType());
    // "Wrap" works for X but ends as kClip on Y, and so does the lower-case "wrap" that "other"
    // gives for X. "Expand" is accepted on Y.
    EXPECT_EQ(OV::LLayoutDescriptor::kClip, layout.GetTextOverflowYType());
    EXPECT_TRUE(layout.GetTextDecoration() == u"underline");
    EXPECT_EQ(16, layout.GetLayoutOrder());

    const OV::LLayoutDescriptor& otherLayout = *other->GetLayoutDescriptor();
    EXPECT_EQ(10, otherLayout.GetLayoutOrder());
    EXPECT_EQ(OV::LLayoutDescriptor::kClip, otherLayout.GetTextOverflowXType());
    EXPECT_EQ(OV::LLayoutDescriptor::kExpand, otherLayout.GetTextOverflowYType());
    EXPECT_EQ(OV::LayoutPosition::kControl, otherLayout.Position(0).kind);
    EXPECT_TRUE(otherLayout.Position(0).name == u"child");
}

// References are resolved while the document is read, so a name must be defined above its use.
// What is left out decides how much is lost: some gaps cost the whole element, others only turn it
// into a plainer one.
TEST(SkinXml, ColorizersAndPartsResolveOnlyEarlierNamesAndKeepTheFirstDefinition)
{
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Root><Application Name="Skinned">
        <Parts><Part Name="early" Width="4" Height="4" ResizeType="Tile" ColorizerName="red"/></Parts>
        <Colorizers>
          <Colorizer Name="red" ColorType="SolidFill" Color="0xFFFF0000"/>
          <Colorizer Name="red" ColorType="SolidFill" Color="0xFF00FF00"/>
          <Colorizer Name="linear" ColorType="LinearGradient" Color="0xFF000000" GradientEndColor="0x80FFFFFF"
              GradientStartX="1" GradientStartY="2" GradientEndX="3" GradientEndY="4"/>
          <Colorizer Name="cut" ColorType="RadialGradient" Color="0xFF000000" GradientEndColor="0xFFFFFFFF"
              GradientStartX="1" GradientStartY="2" GradientEndX="3"/>
          <Colorizer Name="other" ColorType="Plaid" Color="0x20102030"/>
          <Colorizer Name="noColor" ColorType="SolidFill"/>
        </Colorizers>
        <Parts>
          <Part Name="knob" Width="20" Height="30" ResizeType="Center" ImageFile="Knob.PNG" ImageLocX="0x10"
              ImageLocY="2" ColorizerName="red" ColorizerAlphaMod="0.5" ColorizerMaskFile="Mask Big.PNG"
              MaskLocX="1" MaskLocY="2"/>
          <Part Name="knob" Width="1" Height="1" ResizeType="Stretch" ColorizerName="linear"/>
          <Part Name="fill" Width="7" Height="9" ResizeType="Odd" ColorizerName="red" ImageFile=""
              ImageLocX="0" ImageLocY="0"/>
          <Part Name="noLoc" Width="7" Height="9" ResizeType="Tile" ImageFile="a.png" ImageLocX="0"/>
          <Part Name="noSize" Height="9" ResizeType="Tile" ColorizerName="red"/>
        </Parts></Application></Root>)");
    EXPECT_TRUE(factory->GetApplicationName() == u"Skinned");
    // "early" names the colorizer "red" before it exists and has no image either, so it is
    // dropped. "noLoc" gives ImageLocX without ImageLocY and has no colorizer to fall back on, and
    // "noSize" lacks its width.
    EXPECT_FALSE(factory->FindPart(Text(u"early")));
    EXPECT_FALSE(factory->FindPart(Text(u"noLoc")));
    EXPECT_FALSE(factory->FindPart(Text(u"noSize")));
    EXPECT_FALSE(factory->FindColorizer(Text(u"noColor")));

    ASSERT_TRUE(factory->FindColorizer(Text(u"red")));
    // The first "red" stays; the later one with the same name would have given 0xFF00FF00.
    EXPECT_EQ(0xFFFF0000u, factory->FindColorizer(Text(u"red"))->GetColor().ToARGB());
    OV::ConstRCPtr<OV::LColorizer> linear = factory->FindColorizer(Text(u"linear"));
    EXPECT_EQ(OV::LColorizer::kLinearGradient, linear->GetType());
    EXPECT_EQ(0x80FFFFFFu, linear->GetEndColor().ToARGB());
    // "cut" lacks GradientEndY and "other" names an unknown ColorType; both remain usable as solid
    // fills. A missing Color, as in "noColor", loses the colorizer instead.
    EXPECT_EQ(OV::LColorizer::kSolidFill, factory->FindColorizer(Text(u"cut"))->GetType());
    EXPECT_EQ(OV::LColorizer::kSolidFill, factory->FindColorizer(Text(u"other"))->GetType());

    OV::ConstRCPtr<OV::LVisualPartDescriptor> knob = factory->FindPart(Text(u"knob"));
    ASSERT_TRUE(knob);
    // The image name is lower-cased, "Knob.PNG" to "knob.png", while the mask below keeps its
    // spelling. Code that compares the two paths must allow for that.
    EXPECT_TRUE(knob->GetImage().path == u"::knob.png");
    EXPECT_EQ(16, knob->GetImage().x);
    EXPECT_EQ(2, knob->GetImage().y);
    EXPECT_EQ(20, knob->GetWidth());
    // Image and mask have no size attributes of their own; both take the 30 of the part as their
    // height.
    EXPECT_EQ(30, knob->GetImage().height);
    EXPECT_EQ(OV::LVisualPartDescriptor::kCenter, knob->GetResizeType());
    EXPECT_TRUE(knob->GetColorizer() == factory->FindColorizer(Text(u"red")));
    EXPECT_EQ(0.5f, knob->GetColorizerAlphaModifier());
    EXPECT_TRUE(knob->GetMask().path == u"::Mask Big.PNG");
    EXPECT_EQ(1, knob->GetMask().x);
    EXPECT_EQ(30, knob->GetMask().height);

    OV::ConstRCPtr<OV::LVisualPartDescriptor> fill = factory->FindPart(Text(u"fill"));
    ASSERT_TRUE(fill);
    // An empty ImageFile counts as no image even with both locations given, and the part survives
    // through its colorizer. The unknown ResizeType becomes kStretch, and the alpha modifier is 1
    // when it isn't given.
    EXPECT_TRUE(fill->GetImage().IsEmpty());
    EXPECT_TRUE(fill->GetMask().IsEmpty());
    EXPECT_EQ(7, fill->GetWidth());
    EXPECT_EQ(OV::LVisualPartDescriptor::kStretch, fill->GetResizeType());
    EXPECT_EQ(1.0f, fill->GetColorizerAlphaModifier());
}

// A client part needs all four offsets, while a non-client part may be docked by just some of its
// sides. The ClientPart in front of the looks belongs to none of them and must not reach the first
// look that follows.
TEST(SkinXml, LooksAndLookLists)
{
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Root><Colorizers>
          <Colorizer Name="c" ColorType="SolidFill" Color="0xFF000000"/></Colorizers>
        <Parts><Part Name="p" Width="21" Height="5" ResizeType="Stretch" ColorizerName="c"/></Parts>
        <ClientPart Name="p" OffsetLeft="1" OffsetTop="1" OffsetRight="1" OffsetBottom="1"/>
        <Looks>
          <Look Name="a">
            <ClientPart Name="p" OffsetLeft="6" OffsetTop="0" OffsetRight="-21" OffsetBottom="0x0"/>
            <NonClientParts Name="ignored">
              <NonClientPart Name="p" OffsetRight="0" Width="9"/>
              <NonClientPart Name="p" OffsetLeft="-2" OffsetTop="3" OffsetBottom="-1" Height="-4"/>
              <NonClientPart Name="missing" OffsetLeft="0"/>
            </NonClientParts>
            <TextProperties TextLeftRel="0" TextLeftAbs="6" TextRightRel="1" TextRightAbs="-21" TextHAlign="0.5"
                TextTopRel="0" TextTopAbs="0" TextBottomRel="1" TextBottomAbs="0" TextVAlign="0.5"
                TextForegroundPart="p"/>
          </Look>
          <Look Name="b"><ClientPart Name="p" OffsetLeft="1" OffsetTop="1" OffsetRight="1"/>
            <TextProperties TextLeftRel="0" TextLeftAbs="6" TextForegroundPart="p"/></Look>
          <Look Name="a"><ClientPart Name="p" OffsetLeft="9" OffsetTop="9" OffsetRight="9" OffsetBottom="9"/></Look>
        </Looks>
        <LookLists>
          <LookList Name="seven" NumLooks="7">
            <Look Name="a" Index="0"/><Look Name="b" Index="6"/><Look Name="b" Index="7"/>
            <Look Name="b" Index="-1"/><Look Name="unknown" Index="1"/><Look Name="a" Index="x"/>
          </LookList>
          <LookList Name="seven" NumLooks="2"><Look Name="b" Index="1"/></LookList>
          <LookList Name="negative" NumLooks="-1"><Look Name="a" Index="0"/></LookList>
          <LookList Name="huge" NumLooks="2147483647"/>
        </LookLists></Root>)");
    OV::ConstRCPtr<OV::LLookDescriptor> a = factory->FindLook(Text(u"a"));
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->GetClientPart());
    const OV::DockedPartOffsets& client = a->GetClientPart()->GetOffsets();
    // The mask has one bit for each offset given, so 15 means that all four were present, the
    // "0x0" at the bottom included. The second look named "a", with 9 on each side, must not
    // replace these values.
    EXPECT_EQ(15, client.mask);
    EXPECT_EQ(6, client.left);
    EXPECT_EQ(-21, client.right);
    EXPECT_FALSE(client.hasWidth);
    EXPECT_FALSE(client.hasHeight);

    // Three parts are listed, but "missing" names no known part and is left out.
    ASSERT_EQ(2, a->GetNonClientParts().GetCount());
    const OV::DockedPartOffsets& first = a->GetNonClientParts().ElementAt(0)->GetOffsets();
    // OffsetRight="0" still sets its bit: the mask records that an offset was given, not that it
    // differs from 0.
    EXPECT_EQ(OV::DockedPartOffsets::kRight, first.mask);
    EXPECT_TRUE(first.hasWidth);
    EXPECT_EQ(9, first.width);
    const OV::DockedPartOffsets& second = a->GetNonClientParts().ElementAt(1)->GetOffsets();
    EXPECT_EQ(OV::DockedPartOffsets::kLeft | OV::DockedPartOffsets::kTop | OV::DockedPartOffsets::kBottom,
              second.mask);
    EXPECT_EQ(-2, second.left);
    // Height="-4", given along with both top and bottom, leaves no height behind.
    EXPECT_FALSE(second.hasHeight);

    ASSERT_TRUE(a->HasTextProperties());
    EXPECT_EQ(-21, a->GetTextProperties().rightAbs);
    EXPECT_EQ(0.5f, a->GetTextProperties().vAlign);
    EXPECT_TRUE(a->GetTextForegroundPart() == factory->FindPart(Text(u"p")));

    OV::ConstRCPtr<OV::LLookDescriptor> b = factory->FindLook(Text(u"b"));
    // "b" has no OffsetBottom and only three of the text attributes, so it loses its client part
    // and its text properties but remains a look that lists can refer to.
    EXPECT_FALSE(b->GetClientPart());
    EXPECT_FALSE(b->HasTextProperties());

    OV::ConstRCPtr<OV::LookList> seven = factory->FindLookList(Text(u"seven"));
    ASSERT_TRUE(seven);
    // NumLooks fixes the number of slots and Index chooses one. Indexes 7 and -1 fall outside and
    // the look "unknown" doesn't exist, so slots 1 to 5 stay empty. The index "x" reads as 0 and
    // can only hit the slot that already holds "a". The second list named "seven" is ignored;
    // otherwise the count would be 2.
    ASSERT_EQ(7, seven->GetCount());
    EXPECT_EQ(a.Get(), seven->ElementAt(0).Get());
    for (unsigned i = 1; i < 6; ++i)
    {
        EXPECT_FALSE(seven->ElementAt(i)) << i;
    }
    EXPECT_EQ(b.Get(), seven->ElementAt(6).Get());
    // A negative count gives no list, and neither does 2147483647, which has to be refused rather
    // than turned into that many slots.
    EXPECT_FALSE(factory->FindLookList(Text(u"negative")));
    EXPECT_FALSE(factory->FindLookList(Text(u"huge")));
}

// Font names pass through the FontXLat entries of their own skin. Of the entries for "Serif", the
// one in front of FontLocale has no effect and the first one after it wins, so the name becomes
// "Mincho" and not "Early" or "Later".
TEST(SkinXml, SkinsFontsAndSubstitutions)
{
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Skins>
        <LookLists><LookList Name="list" NumLooks="1"/></LookLists>
        <Skin Name="First" FontName="Base" FontSize="0.5" FontStyle="0x0002">
          <FontXLat Name="Serif" XLat="Early"/>
          <FontLocale LCID="0"/>
          <FontXLat Name="Serif" XLat="Mincho"/>
          <FontXLat Name="Serif" XLat="Later"/>
          <FontXLat Name="Base" XLat="Gothic"/>
          <SubControl Class="C" Name="main" FontName="Serif" FontSize="12" FontSizeIsRelative="True"
              FontInheritsFromParent="True" FontStyle="1">
            <Skin Name="mainSkin" LookList="list"/>
            <SubControl Class="C" Name="inner" FontSizeIsRelative="True">
              <Skin Name="innerSkin" LookList="none"/>
            </SubControl>
          </SubControl>
        </Skin>
        <Skin Name="Second"><SubControl Class="C" Name="main" FontName="Serif"><Skin Name="s"/></SubControl></Skin>
        </Skins>)");
    // A Skin element inside a sub-control describes that control, so only the two outer ones count
    // as skins to choose from.
    ASSERT_EQ(2, factory->GetSkinCount());
    OV::ConstRCPtr<OV::LSkinDescriptor> topSkin = factory->GetRootDescriptor(0)->GetSkin();
    EXPECT_TRUE(topSkin->GetName() == u"First");
    // The skin names its font "Base" before the entry for "Base" is read, yet "Gothic" comes out,
    // so the translation can't be finished when the Skin element opens.
    EXPECT_TRUE(topSkin->GetFontName() == u"Gothic");
    EXPECT_EQ(0.5f, topSkin->GetFontSize());
    EXPECT_EQ(2, topSkin->GetFontStyle());

    OV::ConstRCPtr<OV::LControlDescriptor> main = Child(factory->GetRootDescriptor(0), 0);
    OV::ConstRCPtr<OV::LSkinDescriptor> mainSkin = main->GetSkin();
    ASSERT_TRUE(mainSkin);
    EXPECT_TRUE(mainSkin->GetFontName() == u"Mincho");
    EXPECT_EQ(12.0f, mainSkin->GetFontSize());
    EXPECT_TRUE(mainSkin->GetFontSizeIsRelative());
    EXPECT_TRUE(mainSkin->GetFontInheritsFromParent());
    EXPECT_EQ(1, mainSkin->GetFontStyle());
    EXPECT_TRUE(mainSkin->GetLookList() == factory->FindLookList(Text(u"list")));

    OV::ConstRCPtr<OV::LSkinDescriptor> innerSkin = Child(main, 0)->GetSkin();
    // "inner" sets FontSizeIsRelative but neither a font name nor a size, and the flag isn't kept.
    // A style that wasn't given reads -1, and the name of an unknown look list leaves no list.
    EXPECT_TRUE(innerSkin->GetFontName().IsEmpty());
    EXPECT_EQ(0.0f, innerSkin->GetFontSize());
    EXPECT_FALSE(innerSkin->GetFontSizeIsRelative());
    EXPECT_EQ(-1, innerSkin->GetFontStyle());
    EXPECT_FALSE(innerSkin->GetLookList());

    // A new top-level skin starts without substitutions.
    EXPECT_TRUE(Child(factory->GetRootDescriptor(1), 0)->GetSkin()->GetFontName() == u"Serif");

    Text name(u"unchanged");
    float size = 3.0f;
    LONG style = 7;
    // The result is 0 when the current skin has a font. Name and style are written, but the skin's
    // size of 0.5 isn't handed out: size keeps the 3 it came with.
    EXPECT_EQ(0, factory->GetSkinFont(name, size, style));
    EXPECT_TRUE(name == u"Gothic");
    EXPECT_EQ(3.0f, size);
    EXPECT_EQ(2, style);
    factory->SetCurrentSkinIndex(1);
    // The second skin sets no font, so the result is 1. Both skins have a "main", and the lookup
    // must return the one of the current skin.
    EXPECT_EQ(1, factory->GetSkinFont(name, size, style));
    EXPECT_TRUE(factory->FindTopLevelDescriptor(Text(u"main")) == Child(factory->GetRootDescriptor(1), 0));
    // An index outside the loaded skins finds nothing.
    for (LONG index : {2, -1})
    {
        factory->SetCurrentSkinIndex(index);
        EXPECT_EQ(1, factory->GetSkinFont(name, size, style));
        EXPECT_FALSE(factory->FindTopLevelDescriptor(Text(u"main")));
        EXPECT_FALSE(factory->GetRootDescriptor(index));
    }
    // The three calls that returned 1 left the name as the first call had set it.
    EXPECT_TRUE(name == u"Gothic");
}

TEST(SkinXml, CreationParametersKeepTheLastTextRun)
{
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Root><Skin Name="S">
        <SubControl Class="C" Name="a">
          <CreateParamList>
            <CreateParam ID="PLAIN">text</CreateParam>
            <CreateParam ID="SPLIT">one&amp;two</CreateParam>
            <CreateParam>orphan</CreateParam>
            <CreateParam ID="EMPTY"></CreateParam>
          </CreateParamList>
        </SubControl>
        <SubControl Class="C" Name="b"/></Skin></Root>)");
    OV::ConstRCPtr<OV::LControlDescriptor> root = factory->GetRootDescriptor(0);
    OV::ConstRCPtr<OV::LControlDescriptor> a = Child(root, 0);
    ASSERT_TRUE(a->GetCreateParameters());
    Text text;
    EXPECT_TRUE(a->GetCreateParameter(Text(u"PLAIN"), text));
    EXPECT_TRUE(text == u"text");
    EXPECT_TRUE(a->GetCreateParameter(Text(u"SPLIT"), text));
    // The text is delivered in runs around the entity, and each run replaces the one before it, so
    // only "two" remains. Texts in string tables behave differently and join their runs.
    EXPECT_TRUE(text == u"two");
    EXPECT_FALSE(a->GetCreateParameter(Text(u"EMPTY"), text));
    // The parameter without an ID is dropped and the empty one has no text run to store, which
    // leaves PLAIN and SPLIT.
    EXPECT_EQ(2, a->GetCreateParameters()->GetCount());
    // A control without a CreateParamList has no list at all, rather than an empty one.
    EXPECT_FALSE(Child(root, 1)->GetCreateParameters());
}

TEST(SkinXml, FailuresKeepWhatWasReadBefore)
{
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Root><Colorizers>
          <Colorizer Name="c" ColorType="SolidFill" Color="0xFF000000"/></Colorizers>
        <Skin Name="S"><SubControl Class="C" Name="kept"/><SubControl Class="C"/>
          <SubControl Class="C" Name="after"/></Skin></Root>)",
                                               E_FAIL);
    EXPECT_TRUE(factory->FindColorizer(Text(u"c")));
    // The sub-control without a Name ends the parse: "kept" was attached before it, and "after"
    // doesn't arrive any more.
    ASSERT_EQ(1, factory->GetRootDescriptor(0)->GetChildCount());
    EXPECT_TRUE(Child(factory->GetRootDescriptor(0), 0)->GetName() == u"kept");

    // A missing Class, tags that don't match, a root that isn't closed and text that is no XML
    // each make ParseXml return E_FAIL.
    const char* failing[] = {
        R"(<Root><Skin Name="S"><SubControl Name="x"/></Skin></Root>)",
        R"(<Root><Colorizers><Colorizer Name="c" ColorType="SolidFill" Color="0xFF000000"></Colorizers></Root>)",
        "<Root>",
        "not xml at all",
    };
    for (const char* document : failing)
    {
        Parse(document, E_FAIL);
    }
    EXPECT_TRUE(Parse("<Root>unclosed", E_FAIL)->GetSkinCount() == 0);
}

// Misplaced elements must neither fail the parse, which is expected to return 0, nor attach
// themselves to something unrelated.
TEST(SkinXml, DocumentsThatBreakTheLayoutAreReadWithoutHarm)
{
    // Elements out of place: no skin before the sub-control, parts of a look before any look,
    // a look list and a font substitution with no skin to take them.
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Root>
        <SubControl Class="C" Name="loose"><Skin Name="x"/><SubControl Class="C" Name="deeper"/></SubControl>
        <TextProperties TextLeftRel="0"/><NonClientPart Name="p"/>
        <FontLocale LCID="0"/><FontXLat Name="a" XLat="b"/>
        <Skin><SubControl Class="C" Name="noSkinName"/></Skin>
        <Skin Name="S"><SubControl Class="C" Name="a"><LookList Name="early" NumLooks="1"/>
          <Skin Name="late"/></SubControl></Skin>
        </Root>)");
    // The "x" skin outside any sub-control reads as a top-level skin; the nameless one is dropped.
    ASSERT_EQ(2, factory->GetSkinCount());
    // "deeper" comes after the skin "x" but stands inside "loose", and it isn't added to that
    // skin.
    EXPECT_EQ(0, factory->GetRootDescriptor(0)->GetChildCount());
    OV::ConstRCPtr<OV::LControlDescriptor> a = Child(factory->GetRootDescriptor(1), 0);
    EXPECT_TRUE(a->GetName() == u"a");
    // The look list stands in front of the skin "late" and isn't held back for it.
    EXPECT_FALSE(a->GetSkin()->GetLookList());
    // With no skin to take it, the substitution of "a" by "b" is lost and the name comes back as
    // it was.
    EXPECT_TRUE(factory->TranslateFontName(Text(u"a")) == u"a");
}

TEST(SkinXml, ChildrenSortByLayoutOrderAtTheEndOfTheirParent)
{
    OV::RCPtr<LControlFactory> factory = Parse(R"(<Root><Skin Name="S"><SubControl Class="C" Name="p">
        <SubControl Class="C" Name="c" LayoutOrder="3"/><SubControl Class="C" Name="a" LayoutOrder="1"/>
        <SubControl Class="C" Name="d" LayoutOrder="3"/><SubControl Class="C" Name="b"/>
        </SubControl></Skin></Root>)");
    OV::ConstRCPtr<OV::LControlDescriptor> parent = Child(factory->GetRootDescriptor(0), 0);
    Text order;
    for (int i = 0; i < parent->GetChildCount(); ++i)
    {
        order += parent->GetChild(i)->GetName();
    }
    // "b" has no LayoutOrder and sorts before the 1 of "a", so a missing order counts as less than
    // 1. "c" and "d" share 3 and keep their document order, which a sort that isn't stable would
    // not guarantee.
    EXPECT_TRUE(order == u"bacd");
}
} // namespace
