/*
 * Checks how LLook places its parts, draws them and its text, and answers colour lookups.
 * Descriptors are built from solid fills and offsets, turned into a look and sized; the tests then
 * read the rectangles back or draw into a recording renderer. The fixture opens a render pass
 * whose origin is moved to (10, 5), so dirty regions in window coordinates differ from look
 * coordinates by that amount. Drawn() turns the recorded calls into text and empties the record,
 * so each comparison covers the drawing since the last one.
 */
#include "ovframework/ControlBase/Look.h"

#include "tests/support/graphics/GdiplusSession.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/TestApplication.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using namespace OV;

ConstRCPtr<LColorizer> Solid(std::uint32_t argb)
{
    return LColorizer::Create(u"fill", LColorizer::kSolidFill, ColorT<float>(argb), {}, 0, 0, 0, 0);
}

// Width and height are the part's natural size, which a docked part takes on an axis where it is
// neither stretched between two edges nor given a size of its own.
ConstRCPtr<LVisualPartDescriptor> Fill(std::uint32_t argb, LONG width, LONG height, LONG resizeType = 0)
{
    return LVisualPartDescriptor::CreateFromColorizer(u"fill", Solid(argb), width, height, resizeType, 1.0f, {});
}

// The mask names the edges that count. Right and bottom are added to the far edge, so negative
// values move inwards.
DockedPartOffsets Offsets(LONG mask, LONG left, LONG top, LONG right, LONG bottom)
{
    DockedPartOffsets offsets;
    offsets.mask = mask;
    offsets.left = left;
    offsets.top = top;
    offsets.right = right;
    offsets.bottom = bottom;
    return offsets;
}

// Returns a fixed text when nothing is thrown, so a missing exception shows up as a readable
// mismatch. Anything not derived from std::exception passes through.
std::string ExceptionText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "nothing thrown";
}

class Look : public sim::GdiplusFixture
{
protected:
    void SetUp() override
    {
        sim::GdiplusFixture::SetUp();
        m_App = uitest::TestApplication::Create();
        m_App->measurementRenderer = new LRecordingRenderer();
        m_Renderer->InitRenderContextInfo({0, 0, 200, 100}, nullptr, false, &m_Context);
        m_Renderer->RenderStart(m_Context);
        // The control sits at (10, 5) of the window.
        m_Renderer->PushState();
        m_Renderer->PushTranslation({10, 5});
        // Drops the calls made while setting up, so they can't appear in what a test reads back.
        m_Renderer->ClearCalls();
    }
    void TearDown() override
    {
        // The pass opened in SetUp is closed while the renderer, the application and the base
        // fixture's session are still there.
        m_Renderer->RenderFinish(m_Context);
        m_App = nullptr;
        sim::GdiplusFixture::TearDown();
    }

    // A 10 x 10 green corner at the top left, a blue client inset by 2 and "ab" in white, centred
    // vertically in a text area inset by 4 and 2.
    static ConstRCPtr<LLookDescriptor> Labelled()
    {
        RCPtr<LLookDescriptor> descriptor = LLookDescriptor::Create(u"normal");
        descriptor->SetClientPart(
            LDockedPart::Create(Fill(0xFF0000FFu, 1, 1), Offsets(DockedPartOffsets::kAll, 2, 2, -2, -2)));
        descriptor->AddNonClientPart(
            LDockedPart::Create(Fill(0xFF00FF00u, 10, 10),
                                Offsets(DockedPartOffsets::kLeft | DockedPartOffsets::kTop, 0, 0, 0, 0)));
        LookTextProperties text;
        text.leftAbs = 4;
        text.rightRel = 1;
        text.rightAbs = -4;
        text.topAbs = 2;
        text.bottomRel = 1;
        text.bottomAbs = -2;
        text.vAlign = 0.5f;
        descriptor->SetTextProperties(text, Fill(0xFFFFFFFFu, 0, 0));
        return descriptor;
    }

    // Takes a size, while RectRegion::Rect takes edges: Region(16, 11, 4, 4) covers 16 to 20
    // across and 11 to 15 down.
    static RectRegion Region(LONG x, LONG y, LONG width, LONG height)
    {
        RectRegion region;
        region.AddRect(RectRegion::Rect{x, y, x + width, y + height});
        return region;
    }

    // Drawing calls with the origin and clip they ran under.
    std::vector<std::string> Drawn() const
    {
        // Only the three drawing operations are kept; state changes such as clips show up through
        // the origin and clip of the call that ran under them. The clip is given relative to that
        // origin. A bitmap call is reduced to its name, without its arguments.
        std::vector<std::string> drawn;
        for (const RecordedCall& call : m_Renderer->GetCalls())
        {
            if (call.operation == "FillRect" || call.operation == "DrawText" ||
                call.operation == "DrawBitmap")
            {
                char state[96];
                std::snprintf(state, sizeof(state), " @(%g, %g) clip (%g, %g, %g, %g)", call.origin.x,
                              call.origin.y, call.clip.x, call.clip.y, call.clip.width, call.clip.height);
                drawn.push_back(call.operation == "DrawBitmap" ? "DrawBitmap" + std::string(state)
                                                               : call.Text() + state);
            }
        }
        m_Renderer->ClearCalls();
        return drawn;
    }

    // The order matters where parts overlap: the client part is painted over the docked parts, and
    // the text over both.
    void DrawAll(LLook& look, const RectRegion& dirty, const PointT<double>& offset = {})
    {
        look.DrawNonClientParts(*m_Renderer, dirty);
        look.DrawClientPart(*m_Renderer, dirty);
        look.DrawLabelText(*m_Renderer, dirty, offset);
    }

    RCPtr<uitest::TestApplication> m_App;
    RCPtr<LRecordingRenderer> m_Renderer = new LRecordingRenderer();
    ConstRCPtr<LRenderContextInfo> m_Context;
};

TEST_F(Look, PlacesClientAndDockedParts)
{
    struct Case
    {
        const char* name;
        DockedPartOffsets client;
        DockedPartOffsets docked;
        LONG width;
        RectT<LONG> clientRect;
        RectT<LONG> dockedRect;
    };
    const LONG right = DockedPartOffsets::kRight;
    const LONG both = DockedPartOffsets::kLeft | DockedPartOffsets::kRight;
    // Docked by its left edge with an own width of 5, which has to win over the natural width of
    // 21.
    DockedPartOffsets ownWidth = Offsets(DockedPartOffsets::kLeft, 1, 0, 0, 0);
    ownWidth.hasWidth = true;
    ownWidth.width = 5;
    // Case by case: the client ends at 100 - 21 = 79 and the docked part starts at 100 - 21 = 79.
    // At width 20 the client's right edge would be -1, left of its start at 6, so its width
    // becomes 0, while the docked part starts at 20 - 2 - 21 = -3 and is not clipped. Centring
    // gives (100 - 21) / 2 = 39, rounded down. A client reaching from -5 to 105 is cut to the
    // look, and a part held at both edges spans 2 to 97.
    const Case cases[] = {
        {"right offset only",
         Offsets(DockedPartOffsets::kAll, 6, 0, -21, 0),
         Offsets(right, 0, 0, 0, 0),
         100,
         {6, 0, 73, 20},
         {79, 0, 21, 20}},
        {"client narrower than its offsets",
         Offsets(DockedPartOffsets::kAll, 6, 0, -21, 0),
         Offsets(right, 0, 0, -2, 0),
         20,
         {6, 0, 0, 20},
         {-3, 0, 21, 20}},
        {"neither offset centres",
         Offsets(DockedPartOffsets::kAll, 0, 3, 0, -3),
         Offsets(0, 0, 0, 0, 0),
         100,
         {0, 3, 100, 14},
         {39, 0, 21, 20}},
        {"both offsets stretch",
         Offsets(DockedPartOffsets::kAll, -5, 0, 5, 0),
         Offsets(both, 2, 0, -3, 0),
         100,
         {0, 0, 100, 20},
         {2, 0, 95, 20}},
        {"own width",
         Offsets(DockedPartOffsets::kAll, 0, 0, 0, 0),
         ownWidth,
         100,
         {0, 0, 100, 20},
         {1, 0, 5, 20}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LLookDescriptor> descriptor = LLookDescriptor::Create(u"look");
        // The natural size of 0 x 0 has no influence here, because kAll ties all four edges.
        descriptor->SetClientPart(LDockedPart::Create(Fill(0xFF000000u, 0, 0), c.client));
        descriptor->AddNonClientPart(LDockedPart::Create(Fill(0xFF000000u, 21, 20), c.docked));
        RCPtr<LLook> look = LLook::Create(descriptor, false);
        EXPECT_EQ(look->SetSize(c.width, 20), 1);
        EXPECT_EQ(look->GetClientRect(), c.clientRect);
        ASSERT_EQ(look->GetNonClientPartCount(), 1);
        EXPECT_EQ(look->GetNonClientRect(0), c.dockedRect);
    }
}

TEST_F(Look, PartsFromTheEndsOfTheIntRangeArePlacedDrawnAndHitWithoutOverflow)
{
    struct Case
    {
        const char* name;
        DockedPartOffsets client;
        ConstRCPtr<LVisualPartDescriptor> clientPart;
        DockedPartOffsets docked;
        RectT<LONG> clientRect;
        RectT<LONG> dockedRect;
        std::uint32_t colourAt50x10;
    };
    const LONG all = DockedPartOffsets::kAll;
    // Works on its own copy of the offsets and gives it an explicit width or, when the flag is
    // false, an explicit height.
    const auto own = [](DockedPartOffsets offsets, bool width, LONG size) {
        (width ? offsets.hasWidth : offsets.hasHeight) = true;
        (width ? offsets.width : offsets.height) = size;
        return offsets;
    };
    const ConstRCPtr<LVisualPartDescriptor> blue = Fill(0xFF0000FFu, 1, 1);
    // Edges are held at the ends of the int range instead of wrapping. In the first case both
    // docked edges pass INT_MAX, leaving a width of 0 there. In the second, 1 + INT_MAX is held at
    // INT_MAX, so the width is INT_MAX - 1. In the third, centring gives (20 + 2147483648) / 2 =
    // 1073741834. In the fourth, the right edge is 100 + INT_MIN and the left is held at INT_MIN,
    // which leaves 100.
    const Case cases[] = {
        {"right offsets at the maximum",
         Offsets(all, 0, 0, INT_MAX, INT_MAX), blue,
         Offsets(DockedPartOffsets::kRight, 0, 0, INT_MAX, 0),
         {0, 0, 100, 20}, {INT_MAX, 0, 0, 20}, 0xFF0000FFu},
        {"an own width at the maximum from the left edge",
         Offsets(all, INT_MIN, INT_MIN, INT_MIN, INT_MIN), blue,
         own(Offsets(DockedPartOffsets::kLeft, 1, 0, 0, 0), true, INT_MAX),
         {0, 0, 0, 0}, {1, 0, INT_MAX - 1, 20}, 0xFF00FF00u},
        {"both edges at the ends and a centred minimum height",
         Offsets(all, 0, 0, 0, 0), blue,
         own(Offsets(DockedPartOffsets::kLeft | DockedPartOffsets::kRight, INT_MIN, 0, INT_MAX, 0), false, INT_MIN),
         {0, 0, 100, 20}, {INT_MIN, 1073741834, INT_MAX, INT_MIN}, 0xFF0000FFu},
        {"a centred client part of the minimum size",
         Offsets(all, 0, 0, 0, 0), Fill(0xFF0000FFu, INT_MIN, INT_MIN, LVisualPartDescriptor::kCenter),
         own(Offsets(DockedPartOffsets::kRight, 0, 0, INT_MIN, 0), true, INT_MAX),
         {0, 0, 100, 20}, {INT_MIN, 0, 100, 20}, 0x00FFFFFFu},
        {"a transparent client part of the maximum size shrunk into the look",
         Offsets(all, 0, 0, 0, 0), Fill(0x00FF0000u, INT_MAX, INT_MAX),
         Offsets(DockedPartOffsets::kLeft, 0, 0, 0, 0),
         {0, 0, 100, 20}, {0, 0, 21, 20}, 0x00FFFFFFu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LLookDescriptor> descriptor = LLookDescriptor::Create(u"look");
        descriptor->SetClientPart(LDockedPart::Create(c.clientPart, c.client));
        descriptor->AddNonClientPart(LDockedPart::Create(Fill(0xFF00FF00u, 21, 20), c.docked));
        RCPtr<LLook> look = LLook::Create(descriptor, false);
        look->SetSize(100, 20);
        EXPECT_EQ(look->GetClientRect(), c.clientRect);
        EXPECT_EQ(look->GetNonClientRect(0), c.dockedRect);
        // The recorded calls aren't compared; the point is that drawing copes with such rectangles
        // before the lookup below is made.
        DrawAll(*look, Region(0, 0, 200, 100));
        // The point is in look coordinates. 0x00FFFFFF is the answer where neither part supplies a
        // visible colour, as with the transparent client part.
        EXPECT_EQ(look->GetColorAt({50, 10}), c.colourAt50x10);
    }
}

TEST_F(Look, DrawsPartsAndTextInsideTheDirtyRegion)
{
    RCPtr<LLook> look = LLook::Create(Labelled(), false);
    look->SetSize(100, 30);
    look->SetFont(LFont::GetFont(u"Text Sans", 12, 0));
    look->SetText(u"ab");
    EXPECT_EQ(look->GetTextPosition(), (PointT<LONG>{4, 2}));

    // The text offset is subtracted: the text sits at (0, 5) in its area, so (3, -1) moves it to
    // (-3, 6). Each part draws from its own origin, for the client (10 + 2, 5 + 2) = (12, 7), with
    // a clip of 100 - 4 = 96 by 30 - 4 = 26.
    DrawAll(*look, Region(0, 0, 200, 100), {3, -1});
    EXPECT_EQ(Drawn(),
              (std::vector<std::string>{
                  "FillRect (0, 0, 10, 10) 0xff00ff00 1 @(10, 5) clip (0, 0, 10, 10)",
                  "FillRect (0, 0, 96, 26) 0xff0000ff 1 @(12, 7) clip (0, 0, 96, 26)",
                  "DrawText \"ab\" \"Text Sans\" 12 0 (-3, 6) 0xffffffff @(14, 7) clip (0, 0, 92, 26)",
              }));

    // Dirty rectangles are in window coordinates; one beside the control draws nothing.
    DrawAll(*look, Region(16, 11, 4, 4));
    // The fills keep their full size and only the clip shrinks. The dirty corner (16, 11) becomes
    // (6, 6) seen from the green corner at (10, 5), (4, 4) from the client at (12, 7) and (2, 4)
    // from the text area at (14, 7).
    EXPECT_EQ(Drawn(), (std::vector<std::string>{
                           "FillRect (0, 0, 10, 10) 0xff00ff00 1 @(10, 5) clip (6, 6, 4, 4)",
                           "FillRect (0, 0, 96, 26) 0xff0000ff 1 @(12, 7) clip (4, 4, 4, 4)",
                           "DrawText \"ab\" \"Text Sans\" 12 0 (0, 5) 0xffffffff @(14, 7) clip (2, 4, 4, 4)",
                       }));
    DrawAll(*look, Region(150, 50, 10, 10));
    EXPECT_TRUE(Drawn().empty());

    // A draw region (look coordinates) keeps the look to its left part.
    look->GetDrawRegion().AddRect(RectRegion::Rect{0, 0, 6, 30});
    // The draw region ends at x = 6 and the client part starts at 2, so 4 pixels of width remain.
    look->DrawClientPart(*m_Renderer, Region(0, 0, 200, 100));
    EXPECT_EQ(Drawn(),
              (std::vector<std::string>{"FillRect (0, 0, 96, 26) 0xff0000ff 1 @(12, 7) clip (0, 0, 4, 26)"}));
    // Drawing has popped all it pushed; 2 is the depth SetUp leaves behind.
    EXPECT_EQ(m_Context->GetSavedStateCount(), 2);
}

TEST_F(Look, TextNeedsASolidForeground)
{
    RCPtr<LLook> look = LLook::Create(Labelled(), true);
    look->SetSize(100, 30);
    look->SetText(u"ab");
    // The true given to LLook::Create arrives as word wrap on the text block.
    EXPECT_TRUE(look->GetTextBlock()->GetWordWrap());

    EXPECT_EQ(look->SetTextForegroundPart(nullptr), E_INVALIDARG);
    ConstRCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({2, 2}, ColorT<float>(0xFFFFFFFFu));
    look->SetTextForegroundPart(new LVisualPart(u"image", bitmap, 0, 0, 0, nullptr, 1.0f, nullptr, nullptr));
    // The whole message is compared, including the source location and line number inside it, so
    // the string must match the thrown text exactly.
    EXPECT_EQ(ExceptionText([&] { look->DrawLabelText(*m_Renderer, Region(0, 0, 200, 100), {}); }),
              "Domain Error : Bitmap fill for text foreground part not yet implemented. : "
              "OV::LLook::DrawLabelText : ControlBase\\Look : Line 293");
    // Refused before any clip was pushed.
    EXPECT_EQ(m_Context->GetSavedStateCount(), 2);

    // With neither a bitmap nor a colour to fill with, drawing the label succeeds and leaves no
    // call behind.
    look->SetTextForegroundPart(new LVisualPart(u"none", nullptr, 0, 0, 0, nullptr, 1.0f, nullptr, nullptr));
    EXPECT_EQ(look->DrawLabelText(*m_Renderer, Region(0, 0, 200, 100), {}), 0);
    EXPECT_TRUE(Drawn().empty());

    // A new descriptor brings its own foreground back; one without text drops the block.
    look->SetDescriptor(LLookDescriptor::Create(u"plain"), false);
    EXPECT_FALSE(look->GetTextBlock());
    EXPECT_FALSE(look->GetTextForegroundPart());
    // Without a text block, setting and drawing text both answer 1 rather than failing. The size
    // set earlier outlives the change of descriptor, and with no client part the client rectangle
    // is the whole look.
    EXPECT_EQ(look->SetText(u"x"), 1);
    EXPECT_EQ(look->DrawLabelText(*m_Renderer, Region(0, 0, 200, 100), {}), 1);
    EXPECT_EQ(look->GetClientRect(), (RectT<LONG>{0, 0, 100, 30}));
}

TEST_F(Look, IconAndColourLookups)
{
    RCPtr<LLook> look = LLook::Create(Labelled(), false);
    look->SetSize(100, 30);
    // The point lies in both the green corner and the client part, which starts at (2, 2). The
    // lookup prefers the docked corner, although DrawAll paints the client later.
    EXPECT_EQ(look->GetColorAt({5, 5}), 0xFF00FF00u);
    EXPECT_EQ(look->GetColorAt({50, 20}), 0xFF0000FFu);
    // The client ends at (98, 28), so this point hits no part and the alpha is 0.
    EXPECT_EQ(look->GetColorAt({99, 29}) >> 24, 0u);

    // Clearing an icon that was never set answers 1 and doesn't take over the flag.
    EXPECT_EQ(look->SetIcon(nullptr, 0, true), 1);
    EXPECT_FALSE(look->GetIconReplacesClient());
    ConstRCPtr<LBitmap> icon = LBitmap::CreateFilledBitmap({4, 4}, ColorT<float>(0xFFFF0000u));
    EXPECT_EQ(look->SetIcon(icon, LVisualPartDescriptor::kCenter, true), 0);
    // The bitmap is drawn instead of the blue fill, under the client's clip.
    look->DrawClientPart(*m_Renderer, Region(0, 0, 200, 100));
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"DrawBitmap @(12, 7) clip (0, 0, 96, 26)"}));
    // The centred icon covers the middle of the client area; the client part the rest.
    EXPECT_EQ(look->GetColorAt({50, 15}), 0xFFFF0000u);
    // The 4 x 4 icon starts at 2 + (96 - 4) / 2 = 48 across and 2 + (26 - 4) / 2 = 13 down, so x =
    // 20 misses it. The lookup then falls back to the client part, even though drawing left that
    // out.
    EXPECT_EQ(look->GetColorAt({20, 15}), 0xFF0000FFu);

    EXPECT_EQ(look->SetIcon(nullptr, 0, false), 0);
    // The flag now reads true, but with no icon left DrawClientPart still makes one drawing call.
    EXPECT_TRUE(look->GetIconReplacesClient());
    look->DrawClientPart(*m_Renderer, Region(0, 0, 200, 100));
    EXPECT_EQ(Drawn().size(), 1u);
}
} // namespace
