/*
 * Checks how LFontText breaks a text into lines, places them, and measures no more than it has to.
 * A block measures through the application's measurement renderer, so the fixtures and tests
 * install one there: a counting renderer with fixed widths, a proportional one, or real FreeType
 * and GDI+ renderers. Exact lines and costs are checked with the counting renderer, while the
 * broader tests compare a block with ReferenceWrap, a slow and plain statement of the rule, over
 * many widths. The counters only add up, so a test reads or resets them just before the calls it
 * judges.
 */
#include "ovframework/ControlBase/FontText.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/Renderer/Renderer.h"
#include "tests/ovframework/ControlBase/LayoutFixture.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/graphics/GLFixture.h"
#include "tests/support/graphics/RecordingRenderer.h"
#include "tests/support/ui/TestApplication.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace
{
using namespace OV;
using layouttest::LayoutFixture;

// Fixed metrics, counting every measurement and the characters measured; a width override
// replaces what a non-empty text measures (with the x offset the renderer may report in front of
// it).
class MeasuringRenderer : public LRecordingRenderer
{
public:
    RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const override
    {
        // Counted before the text is looked at, so measuring an empty text costs one measurement
        // and no characters.
        ++m_Measured;
        m_Characters += text.GetLength();
        RectT<float> rect = LRecordingRenderer::MeasureText(text, font);
        if (m_Width > 0.0f && !text.IsEmpty())
        {
            rect.x = m_Offset;
            rect.width = m_Width;
        }
        return rect;
    }

    // Mutable because MeasureText is const. Each test has its own fixture and renderer, so the
    // counts start at zero.
    mutable int m_Measured = 0;
    mutable long m_Characters = 0;
    float m_Width = 0.0f;
    float m_Offset = 0.0f;
};

// Proportional metrics that do not add up, as real renderers' do not: advances in fractions of a
// pixel by character, a kerning pair, ink left of the origin for a leading "j", and the sum rounded
// up with a margin for any text that is not empty.
class ProportionalRenderer : public LRecordingRenderer
{
public:
    // The parts of a text measure more than the whole. At 12 points "AV" is 9.1 - 1.9 + 9.1 =
    // 16.3, rounded up to 17 plus 3, so 20; "A" and "V" apart measure 13 each, 26 together. A wrap
    // that adds up the widths of pieces therefore goes wrong here.
    RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const override
    {
        RectT<float> rect = LRecordingRenderer::MeasureText(text, font);
        const WCHAR* chars = text.GetString();
        float pen = 0.0f;
        for (int i = 0; i < text.GetLength(); ++i)
        {
            if (i > 0 && chars[i - 1] == u'A' && chars[i] == u'V')
            {
                pen -= 1.9f;
            }
            pen += Advance(chars[i]) * font->GetSize() / 12.0f;
        }
        if (!text.IsEmpty())
        {
            // The margin and the offset are left out for an empty text, which has no first
            // character to look at.
            rect.x = chars[0] == u'j' ? -1.5f : 0.0f;
            rect.width = std::ceil(pen) + 3.0f;
        }
        return rect;
    }

private:
    // Advances in pixels at 12 points; MeasureText scales them by the font's size.
    static float Advance(WCHAR c)
    {
        switch (c)
        {
        case u' ':
            return 3.3f;
        case u'-':
            return 4.6f;
        case u'i':
        case u'l':
        case u'j':
            return 2.8f;
        case u'm':
        case u'w':
        case u'M':
            return 11.2f;
        default:
            return c >= u'A' && c <= u'Z' ? 9.1f : 6.7f;
        }
    }
};

// Widths measured through the application's measurement renderer as the block measures them,
// each text once.
using Measured = std::map<std::u16string, float>;

// The wrap as plainly stated: each paragraph broken greedily, every prefix ending at a space tried
// from the longest down.
std::vector<std::u16string> ReferenceWrap(const std::u16string& text, int width,
                                          const ConstRCPtr<LFont>& font, Measured& measured)
{
    using Text = std::u16string;
    const ConstRCPtr<LMeasurementRenderer> renderer = LFrameworkApp::GetApp()->GetMeasurementRenderer();
    // The cache is keyed by the text alone, so one map may serve only one font and one renderer.
    // ExpectWrapsAsTheReference starts a new one at each call.
    auto measure = [&](const Text& t) {
        auto known = measured.find(t);
        if (known == measured.end())
        {
            RectT<float> rect = renderer->MeasureText(StringT<WCHAR, char>(t.c_str()), font);
            // The offset counts towards the width: a "j" of the proportional renderer at 12 points
            // is 6 wide at -1.5, so it takes 4.5.
            known = measured.emplace(t, rect.width + rect.x).first;
        }
        return known->second;
    };
    const float limit = static_cast<float>(width);
    auto fitLength = [&](const Text& t) -> size_t {
        // A whole text must be narrower than the limit, while a piece cut off below may equal it.
        // The two comparisons differ on purpose: the cases in
        // BreaksLinesAtLineFeedsSpacesAndHyphens depend on it.
        if (measure(t) < limit)
        {
            return t.size();
        }
        Text candidate = t;
        for (;;)
        {
            const size_t space = candidate.rfind(u' ');
            // A space at index 0 is no break, as it would give an empty line and the wrap would
            // not move on.
            if (space != Text::npos && space >= 1)
            {
                const Text before = candidate.substr(0, space);
                if (measure(before) <= limit)
                {
                    // The candidate still holds the word after the space, so a hyphen there can
                    // put part of that word on the line. "ab cd-ef" at 48 pixels: "ab" fits, and
                    // so does "ab cd-" at exactly 48, so six characters are taken. Only the last
                    // hyphen is tried; if the text up to it is too wide, the line ends at the
                    // space.
                    const size_t hyphen = candidate.rfind(u'-');
                    const bool atHyphen = hyphen != Text::npos && hyphen > space &&
                                          measure(candidate.substr(0, hyphen + 1)) <= limit;
                    return atHyphen ? hyphen + 1 : space;
                }
                // Too wide even without its last word: drop that word and look for the space
                // before it.
                candidate = before;
                continue;
            }
            // A hyphen that ends the candidate is no break.
            const size_t hyphen =
                candidate.size() < 2 ? Text::npos : candidate.rfind(u'-', candidate.size() - 2);
            if (hyphen == Text::npos)
            {
                // Nothing is left to break at, so the first word stays whole and overflows:
                // "abcdef" at 16 pixels is one line.
                return candidate.size();
            }
            // The hyphen stays on the line it ends. If the piece is still too wide, the next round
            // looks for an earlier one, and the candidate gets shorter each time, so the loop
            // ends.
            candidate = candidate.substr(0, hyphen + 1);
            if (measure(candidate) <= limit)
            {
                return candidate.size();
            }
        }
    };
    std::vector<Text> paragraphs;
    size_t from = 0;
    for (size_t feed = text.find(u'\n'); feed != Text::npos; feed = text.find(u'\n', from))
    {
        paragraphs.push_back(text.substr(from, feed - from));
        from = feed + 1;
    }
    // A line feed at the end opens no further paragraph, so "a\n" is one line, but an empty text
    // still counts as one empty paragraph.
    if (from < text.size() || text.empty())
    {
        paragraphs.push_back(text.substr(from));
    }
    std::vector<Text> lines;
    for (const Text& paragraph : paragraphs)
    {
        Text remaining = paragraph;
        size_t taken = fitLength(remaining);
        // For a text that is not empty fitLength takes at least one character, and for an empty
        // one it returns 0, its size, so the loop ends at any width, 0 included.
        while (taken < remaining.size())
        {
            lines.push_back(remaining.substr(0, taken));
            remaining = remaining.substr(taken);
            const size_t first = remaining.find_first_not_of(u" \t\r\n");
            // Blanks at the start of the rest are dropped, unless the rest is blanks alone. "ab  "
            // at 24 pixels takes "ab " (24), and the space left over is kept as a line of its own.
            remaining = first == Text::npos ? remaining : remaining.substr(first);
            taken = fitLength(remaining);
        }
        lines.push_back(remaining);
    }
    return lines;
}

// The texts the wrap is checked on: its edge cases, then the texts all the real renderers, slow to
// measure, are given: long words broken after their hyphens, with and without spaces, and ordinary
// text.
const char16_t* const kWrapTexts[] = {
    u"",
    u"a",
    u"abcdefghijklmnopqrstuvwxyz",
    u"ab    cd   ef",
    u"   ab cd  ",
    u"      ",
    u" abcdefgh",
    u"ab\n\ncd ef\n",
    u"ab cd\r\nef gh\r\n\r\n",
    u"ab\tcd ef\t gh\t",
    u"a-b-c-d-e-f-g-h-i-j-k",
    u"-lead trail- - --x x-- ab--",
    u"------------------------------------------------",
    u"thelongestwordwithoutanyplacetobreakitthatrunson",
    u"x thelongestwordwithoutanyplacetobreakit y z",
    u"over-the-counter-top-down-left-to-right-hand-side-",
    u"a b overthecountertopdownleft-oftheroad-glass c d",
    u"well-known self-evident co-op",
    u"AVATAR jam Wave Toy-Box Mill",
    u"Smaller buffers lower the latency but need a faster computer; larger ones are safer.",
};
// Counted from the end of kWrapTexts, so a text appended there pushes another out of the real
// renderers' share unless this number grows with it.
constexpr int kRealRendererTexts = 5;

// Every width from 0 to a little past the widest paragraph, in steps from 24 on.
void ExpectWrapsAsTheReference(const ConstRCPtr<LFont>& font, int step, int firstText)
{
    // Counted over all the texts: after five mismatches no further width is tried, which keeps the
    // output of a broken wrap short.
    int mismatches = 0;
    Measured measured;
    for (const char16_t* text : std::span(kWrapTexts).subspan(static_cast<size_t>(firstText)))
    {
        // One block serves all the widths of a text, so a wrap it keeps from one width must not
        // show up at the next.
        RCPtr<LFontText> block = LFontText::Create(text, font);
        block->SetWordWrap(true);
        const int widest = block->GetNaturalWidth();
        // Going 4 pixels past the natural width leaves room for the widths at which the widest
        // paragraph fits whole.
        for (int width = 0; width <= widest + 4 && mismatches < 5; width += width < 24 ? 1 : step)
        {
            const std::vector<std::u16string> expected = ReferenceWrap(text, width, font, measured);
            // The height at a width first, then the area's lines at it, as the layout rules ask.
            const int height = block->GetTextHeight(width);
            block->SetAreaSize(width, 100);
            std::vector<std::u16string> lines;
            for (int i = 0; i < block->Layout(); ++i)
            {
                lines.push_back(block->GetLine(i).GetString());
            }
            if (lines != expected || height != static_cast<int>(expected.size()) * font->GetHeight())
            {
                ++mismatches;
                ADD_FAILURE() << "text \"" << StringT<WCHAR, char>(text).ToUTF8().GetString() << "\" width "
                              << width << ": " << lines.size() << " lines, height " << height << "; expected "
                              << expected.size();
            }
        }
    }
}

class FontTextTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        m_App = uitest::TestApplication::Create();
        // Installed before any block is made, as the blocks measure through the application. Tests
        // put another renderer, or none, in the same place.
        m_App->measurementRenderer = m_Renderer;
    }
    void TearDown() override
    {
        m_App = nullptr;
        sim::MachineFixture::TearDown();
    }


    // 12 points: each character 8 pixels wide, lines 16 pixels high.
    RCPtr<LFontText> Make(const char16_t* text)
    {
        return LFontText::Create(text, LFont::GetFont(u"Text Sans", 12, 0));
    }

    // Joins the lines with bars, so an empty line shows as two bars in a row ("a||b"). Layout is
    // called first, because the setters may have changed what the lines are.
    static std::string Lines(LFontText& block)
    {
        std::string joined;
        int count = block.Layout();
        for (int i = 0; i < count; ++i)
        {
            joined += (i > 0 ? "|" : "") + std::string(block.GetLine(i).ToUTF8().GetString());
        }
        return joined;
    }

    RCPtr<MeasuringRenderer> m_Renderer = new MeasuringRenderer();
    RCPtr<uitest::TestApplication> m_App;
};

TEST_F(FontTextTest, BreaksLinesAtLineFeedsSpacesAndHyphens)
{
    struct Case
    {
        const char* name;
        const char16_t* text;
        bool wrap;
        int width;
        const char* lines;
    };
    // At 8 pixels a character "ab cd" measures 40, so it fits at 41 and breaks at 40, whereas the
    // piece "ab-" may fill its 24 pixels exactly. In "ab-cd ef" at 24 the text before the space is
    // 40 wide, so the break moves back to the hyphen; "cd" and "ef" then take a line each.
    const Case cases[] = {
        {"empty text", u"", false, 100, ""},
        {"empty line between", u"a\n\nb", false, 100, "a||b"},
        {"trailing line feed", u"a\n", false, 100, "a"},
        {"no wrap ignores width", u"ab cd", false, 8, "ab cd"},
        {"fits whole", u"ab cd", true, 41, "ab cd"},
        {"exactly the width breaks", u"ab cd", true, 40, "ab|cd"},
        {"space dropped", u"ab cd", true, 24, "ab|cd"},
        {"hyphen kept", u"ab-cd ef", true, 24, "ab-|cd|ef"},
        {"hyphen after the last space", u"ab cd-ef", true, 48, "ab cd-|ef"},
        {"hyphen at the end is no break", u"abcd- ef", true, 24, "abcd-|ef"},
        {"long word overflows", u"abcdef", true, 16, "abcdef"},
        {"blanks remainder is a line", u"ab  ", true, 24, "ab | "},
        {"leading blanks of the rest dropped", u"ab \t cd", true, 24, "ab|cd"},
        {"paragraphs wrap apart", u"ab cd\nef", true, 24, "ab|cd|ef"},
        {"zero width", u"ab cd", true, 0, "ab|cd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LFontText> block = Make(c.text);
        block->SetWordWrap(c.wrap);
        block->SetAreaSize(c.width, 100);
        EXPECT_EQ(Lines(*block), c.lines);
    }
}

TEST_F(FontTextTest, PlacesLinesByAlignment)
{
    RCPtr<LFontText> block = Make(u"abc\na");
    block->SetAreaSize(40, 40);
    block->SetHorizontalAlignment(1.0f);
    block->SetVerticalAlignment(0.5f);
    ASSERT_EQ(block->Layout(), 2);
    // Aligned right, "abc" (24 wide) starts at 40 - 24 = 16 and "a" at 40 - 8 = 32. Two lines take
    // 32 of the 40 pixels of height, and half of the 8 left over puts the first at 4 and the
    // second at 20.
    EXPECT_EQ(block->GetLineRect(0), (RectT<float>{16, 4, 24, 16}));
    EXPECT_EQ(block->GetLineRect(1), (RectT<float>{32, 20, 8, 16}));
    // An index past the last line gives an empty rectangle.
    EXPECT_EQ(block->GetLineRect(2), (RectT<float>{}));
    // The extent reaches to the right and bottom edges of the placed lines (32 + 8 and 20 + 16),
    // so it includes the room that alignment leaves before them.
    EXPECT_EQ(block->GetExtent(), (PointT<std::int32_t>{40, 36}));

    // An empty text is one line of an empty string's height.
    RCPtr<LFontText> empty = Make(u"");
    ASSERT_EQ(empty->Layout(), 1);
    EXPECT_EQ(empty->GetLineRect(0), (RectT<float>{}));
    EXPECT_EQ(empty->GetExtent(), (PointT<std::int32_t>{0, 0}));
}

TEST_F(FontTextTest, MeasuresOnlyAfterAChange)
{
    MeasuringRenderer& renderer = *m_Renderer;
    RCPtr<LFontText> block = Make(u"ab cd");
    block->SetWordWrap(true);
    block->SetAreaSize(24, 32);
    EXPECT_EQ(Lines(*block), "ab|cd");
    // Read after Lines has laid the block out; from here on a higher count means new work.
    int measured = renderer.m_Measured;
    block->GetLineRect(1);
    block->GetExtent();
    EXPECT_EQ(renderer.m_Measured, measured);

    // An alignment change measures the same lines again, without breaking them anew.
    block->SetVerticalAlignment(1.0f);
    // Two lines of 16 fill the height of 32, so aligning to the bottom moves nothing, yet the
    // rectangles are measured again.
    EXPECT_EQ(block->GetLineRect(0).y, 0.0f);
    EXPECT_EQ(renderer.m_Measured, measured + 2);

    // Setting what is already set returns false and keeps the layout. A font asked for again with
    // the same values counts as the same font.
    EXPECT_FALSE(block->SetWordWrap(true));
    EXPECT_FALSE(block->SetText(u"ab cd"));
    EXPECT_FALSE(block->SetFont(LFont::GetFont(u"Text Sans", 12, 0)));
    EXPECT_EQ(Lines(*block), "ab|cd");
    EXPECT_EQ(renderer.m_Measured, measured + 2);

    block->SetAreaSize(48, 32);
    EXPECT_EQ(Lines(*block), "ab cd");
    // At 24 points a character is 15 pixels wide, so "ab cd" needs 75 and no longer fits in 48.
    EXPECT_TRUE(block->SetFont(LFont::GetFont(u"Text Sans", 24, 0)));
    EXPECT_EQ(Lines(*block), "ab|cd");
    // Without a font nothing is measured, so the text stays on one line however narrow the area.
    EXPECT_TRUE(block->SetFont(nullptr));
    EXPECT_EQ(Lines(*block), "ab cd");
    EXPECT_TRUE(block->SetText(u"x"));
    EXPECT_EQ(Lines(*block), "x");
}

TEST_F(FontTextTest, NaturalWidthAndHeightAtAWidth)
{
    MeasuringRenderer& renderer = *m_Renderer;
    RCPtr<LFontText> block = Make(u"ab cd ef\nabcd");
    block->SetWordWrap(true);
    block->SetAreaSize(24, 32);
    EXPECT_EQ(Lines(*block), "ab|cd|ef|abcd");
    // Line feeds only, whatever the wrap setting.
    EXPECT_EQ(block->GetNaturalWidth(), 64);
    // "ab cd" is exactly 40 wide and may fill the line, "ef" follows, and "abcd" is a paragraph of
    // its own. At 100 both paragraphs fit whole.
    EXPECT_EQ(block->GetTextHeight(40), 3 * 16);
    EXPECT_EQ(block->GetTextHeight(100), 2 * 16);
    // The stored lines stay those of the area.
    EXPECT_EQ(Lines(*block), "ab|cd|ef|abcd");
    block->SetWordWrap(false);
    // Without wrapping the width plays no part: the two paragraphs are two lines even at 8 pixels.
    EXPECT_EQ(block->GetTextHeight(8), 2 * 16);

    struct Case
    {
        float offset;
        float width;
        std::int32_t natural;
    };
    // Offset and width are added and rounded up, so 10.01 becomes 11, but an excess as small as
    // that of 9.001 adds no pixel.
    const Case cases[] = {{0.0f, 10.0f, 10}, {0.0f, 10.01f, 11}, {2.0f, 8.0f, 10}, {0.0f, 9.001f, 9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        renderer.m_Offset = c.offset;
        renderer.m_Width = c.width;
        // A new block for each case, since a block that has measured may answer from what it keeps
        // and miss the renderer's new width.
        EXPECT_EQ(Make(u"w")->GetNaturalWidth(), c.natural);
    }
}

TEST_F(FontTextTest, WrapsAsTheReferenceRule)
{
    RCPtr<ProportionalRenderer> proportional = new ProportionalRenderer();
    struct Case
    {
        const char* name;
        ConstRCPtr<LMeasurementRenderer> renderer;
        float size;
    };
    const Case cases[] = {
        {"fixed 8 pixels", m_Renderer, 12.0f},
        {"proportional", proportional, 12.0f},
        {"proportional larger", proportional, 17.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The check makes its own blocks and its own cache, so no width measured by one renderer
        // is used with the next.
        m_App->measurementRenderer = c.renderer;
        ExpectWrapsAsTheReference(LFont::GetFont(u"Text Sans", c.size, 0), 3, 0);
    }
}

TEST_F(FontTextTest, AWrapMeasuresInLinearTimeAndOnce)
{
    MeasuringRenderer& renderer = *m_Renderer;
    // Words of 1 to 9 letters, 20 characters to a line.
    auto paragraph = [](int words) {
        std::u16string text;
        for (int i = 0; i < words; ++i)
        {
            // The lengths run 1, 8, 6, 4, 2, 9, 7, 5, 3 and start again: 45 letters in nine words.
            text += (i > 0 ? u" " : u"") +
                    std::u16string(static_cast<size_t>(1 + i * 7 % 9), static_cast<char16_t>(u'a' + i % 26));
        }
        return text;
    };
    struct Cost
    {
        int measured;
        long characters;
        int lines;
    };
    auto wrap = [&](int words) {
        RCPtr<LFontText> block = Make(paragraph(words).c_str());
        block->SetWordWrap(true);
        block->SetAreaSize(160, 16);
        // Reset after the setters, so that the cost is that of finding the lines in GetTextHeight
        // alone.
        renderer.m_Measured = 0;
        renderer.m_Characters = 0;
        const int height = block->GetTextHeight(160);
        const Cost cost{renderer.m_Measured, renderer.m_Characters, height / 16};

        // Asked again, and laid out in the area of that width: only the lines' rectangles.
        EXPECT_EQ(block->GetTextHeight(160), height);
        EXPECT_EQ(block->Layout(), cost.lines);
        // The repeated question costs nothing, and Layout takes over the breaks already found,
        // measuring each line once for its rectangle.
        EXPECT_EQ(renderer.m_Measured, cost.measured + cost.lines);
        // The first call may measure the paragraph. The second must not, and it must not have
        // pushed out the wrap kept for 160 pixels.
        block->GetNaturalWidth();
        const int measured = renderer.m_Measured;
        block->GetNaturalWidth();
        EXPECT_EQ(block->GetTextHeight(160), height);
        EXPECT_EQ(renderer.m_Measured, measured);
        return cost;
    };
    const Cost small = wrap(100);
    const Cost large = wrap(400);
    // 100 words are 496 letters and 99 spaces, about 30 lines of 20 characters. Far fewer lines
    // would mean there was hardly a wrap to judge.
    ASSERT_GE(small.lines, 20);
    // The short text may end in a line that is partly filled, so the long one can need slightly
    // fewer than four times its lines.
    EXPECT_GE(large.lines, 4 * small.lines - 1);
    // Four times the text: four times the lines, each found with as many measurements.
    EXPECT_LT(large.measured, 9 * small.measured / 2) << small.measured << " " << large.measured;
    // Characters are bounded as well as calls: one call per line that measured all the remaining
    // text would be linear in calls and quadratic in characters.
    EXPECT_LT(large.characters, 9 * small.characters / 2) << small.characters << " " << large.characters;
}

// Runs of 1 to 9 letters, each followed by the separator.
std::u16string LetterRuns(int count, const char16_t* separator)
{
    std::u16string text;
    for (int i = 0; i < count; ++i)
    {
        // The separator follows the last run too, and an empty one joins the runs into a single
        // word.
        text += std::u16string(static_cast<size_t>(1 + i * 7 % 9), static_cast<char16_t>(u'a' + i % 26)) +
                separator;
    }
    return text;
}

// However far a line's next space, or the paragraph's end, lies, finding the line measures about
// the line: hyphenated text without a space, a long hyphenated word among short ones, hyphens only,
// words too long for a line, and a single word that nothing breaks.
TEST_F(FontTextTest, AWrapMeasuresAboutEachLineHoweverFarTheNextSpace)
{
    MeasuringRenderer& renderer = *m_Renderer;
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The size sets
        // how much text is made, so four times the size is about four times the text.
        std::u16string (*text)(int size);
    };
    const Case cases[] = {
        {"hyphenated without a space", [](int size) { return LetterRuns(size, u"-"); }},
        {"a long hyphenated word among short ones",
         [](int size) { return u"a b " + LetterRuns(size, u"-") + u" c d"; }},
        {"hyphens only", [](int size) { return std::u16string(static_cast<size_t>(5 * size), u'-'); }},
        {"words too long for a line",
         [](int size) { return LetterRuns(size / 5, u"abcdefghijklmnopqrstuvwxyz "); }},
        {"one word without a break", [](int size) { return LetterRuns(size, u""); }},
    };
    struct Cost
    {
        int measured;
        long characters;
        int lines;
    };
    auto wrap = [&](const Case& c, int size) {
        RCPtr<LFontText> block = Make(c.text(size).c_str());
        block->SetWordWrap(true);
        renderer.m_Measured = 0;
        renderer.m_Characters = 0;
        // No area is set: GetTextHeight takes the width to wrap at, and the number of lines
        // follows from 16 pixels a line.
        const int lines = block->GetTextHeight(160) / 16;
        return Cost{renderer.m_Measured, renderer.m_Characters, lines};
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both sizes divide by 5, so the case that uses size / 5 also grows exactly fourfold, from
        // 25 words to 100.
        const Cost small = wrap(c, 125);
        const Cost large = wrap(c, 500);
        // Four times the text: about four times the lines and what they cost, not sixteen times.
        EXPECT_LT(large.measured, 9 * small.measured / 2) << small.measured << " " << large.measured;
        EXPECT_LT(large.characters, 9 * small.characters / 2) << small.characters << " " << large.characters;
        // The word without a break is one line at both sizes, and passes because 9 * 1 / 2 is 4 in
        // integers.
        EXPECT_LT(large.lines, 9 * small.lines / 2) << small.lines << " " << large.lines;
    }
}

TEST_F(FontTextTest, AKeptWrapFollowsTheTextTheFontAndTheWidth)
{
    MeasuringRenderer& renderer = *m_Renderer;
    RCPtr<LFontText> block = Make(u"ab cd ef");
    block->SetWordWrap(true);
    EXPECT_EQ(block->GetTextHeight(24), 3 * 16);
    EXPECT_EQ(block->GetTextHeight(48), 2 * 16);
    // Taken once two widths have been asked for. Both are then asked again at no cost, so the wrap
    // of one must not replace that of the other.
    const int measured = renderer.m_Measured;
    EXPECT_EQ(block->GetTextHeight(24), 3 * 16);
    EXPECT_EQ(block->GetTextHeight(48), 2 * 16);
    EXPECT_EQ(renderer.m_Measured, measured);
    EXPECT_EQ(block->GetTextHeight(72), 1 * 16);

    EXPECT_TRUE(block->SetText(u"ab cd ef gh"));
    // The widths are those asked before the change, so a wrap kept past SetText would answer one
    // line and three instead of two and four.
    EXPECT_EQ(block->GetTextHeight(72), 2 * 16);
    EXPECT_EQ(block->GetTextHeight(24), 4 * 16);
    EXPECT_EQ(block->GetNaturalWidth(), 88);
    // 24 points: 15 pixels a character, 32-pixel lines.
    EXPECT_TRUE(block->SetFont(LFont::GetFont(u"Text Sans", 24, 0)));
    // At 15 pixels a character "ab cd" is 75 wide, just over 72, so each word takes its own line.
    EXPECT_EQ(block->GetTextHeight(72), 4 * 32);
    EXPECT_EQ(block->GetNaturalWidth(), 165);
    block->SetAreaSize(72, 100);
    EXPECT_EQ(Lines(*block), "ab|cd|ef|gh");
    block->SetAreaSize(170, 100);
    EXPECT_EQ(Lines(*block), "ab cd ef gh");

    // Without a renderer nothing was measured, and nothing is kept.
    m_App->measurementRenderer = nullptr;
    RCPtr<LFontText> early = Make(u"ab cd");
    early->SetWordWrap(true);
    // The height of one line comes from the font, so it is there even when nothing can be
    // measured.
    EXPECT_EQ(early->GetTextHeight(24), 16);
    EXPECT_EQ(early->GetNaturalWidth(), 0);
    m_App->measurementRenderer = m_Renderer;
    // The same block at the same width must now see the renderer: 40 pixels do not fit in 24, so
    // there are two lines.
    EXPECT_EQ(early->GetTextHeight(24), 2 * 16);
    EXPECT_EQ(early->GetNaturalWidth(), 40);
}

TEST_F(FontTextTest, WithoutRendererOrFontTextTakesNoRoom)
{
    RCPtr<LFontText> unfonted = LFontText::Create(u"ab cd", nullptr);
    unfonted->SetWordWrap(true);
    unfonted->SetAreaSize(8, 8);
    EXPECT_EQ(Lines(*unfonted), "ab cd");
    // The height is 0 here because the line height comes from the font; a block with a font but no
    // renderer still has one line's height.
    EXPECT_EQ(unfonted->GetTextHeight(8), 0);

    m_App->measurementRenderer = nullptr;
    RCPtr<LFontText> block = Make(u"abc");
    EXPECT_EQ(block->GetNaturalWidth(), 0);
    EXPECT_EQ(block->GetExtent().x, 0);
}

// Real renderers measure with real fonts: FreeType's glyph boxes with kerning and ink left of
// the origin, GDI+'s rounded layout boxes with a margin.
class FontTextRenderersTest : public sim::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // The renderers in the test are created for this window, so it has to exist before them.
        m_Window = CreateWindow(64, 48);
    }

    HWND m_Window = nullptr;
};

TEST_F(FontTextRenderersTest, WrapsAsTheReferenceRule)
{
    struct Case
    {
        const char* name;
        LONG kind;
        const char16_t* family;
        float size;
        int step;
    };
    // GDI+ measures slowest.
    const Case cases[] = {
        {"FreeType, kerning", LRenderer::kOpenGL, u"Fixture Kern", 12.0f, 3},
        {"FreeType", LRenderer::kOpenGL, u"DejaVu Sans", 9.0f, 3},
        {"GDI+", LRenderer::kGdiPlus, u"DejaVu Sans", 12.0f, 13},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RCPtr<LRenderer> renderer = LRenderer::Create(c.kind, {0, 0, 64, 48}, m_Window);
        ConstRCPtr<LRenderContextInfo> context;
        // A renderer without its context ends the test here, before it is handed to the
        // application.
        ASSERT_EQ(renderer->InitRenderContextInfo({0, 0, 64, 48}, m_Window, false, &context), 0);
        App().measurement = renderer;
        // Starts at the first of the last kRealRendererTexts texts: index 15 of the 20.
        ExpectWrapsAsTheReference(LFont::GetFont(c.family, c.size, 0), c.step,
                                  static_cast<int>(std::size(kWrapTexts)) - kRealRendererTexts);
        // Taken out of the application before the next round creates another renderer, so that
        // none is left installed after the loop.
        App().measurement = nullptr;
    }
}

// A wrapped label placed again, unchanged, measures nothing: neither its wrap nor its lines.
TEST_F(LayoutFixture, AWrappedLabelPlacedAgainMeasuresNothing)
{
    RCPtr<MeasuringRenderer> renderer = new MeasuringRenderer();
    m_App->measurementRenderer = renderer;
    RCPtr<layouttest::TestControl> label = AddChild(*m_Parent, u"help");
    LLayoutDescriptor& layout = *label->GetLayout().GetMutable();
    layout.SetTextOverflowXType(LLayoutDescriptor::kExpand);
    layout.SetTextOverflowYType(LLayoutDescriptor::kExpand);
    // The 100 words are 499 characters, 3992 pixels on one line, so the label stops at its maximum
    // and wraps. Of the 164 pixels 4 are not for the text; four words are 19 characters (152
    // pixels) and a fifth would make 192.
    layout.MaximumSize(0).abs = 164;
    label->AddLook(LLook::Create(layouttest::LabelLook(), false));
    label->SelectLook(0, true);
    label->SetFont(u"Label Sans", 12, 0, false);

    std::u16string help = u"word";
    for (int i = 1; i < 100; ++i)
    {
        help += u" word";
    }
    label->SetText(help.c_str());
    LFontText& block = *label->GetLook(0)->GetTextBlock().GetMutable();
    // 160 pixels of text: 20 characters, four words to a line.
    EXPECT_EQ(label->GetWidth(), 164);
    ASSERT_EQ(block.Layout(), 25);
    EXPECT_EQ(label->GetHeight(), 25 * 16 + 4);
    // Read after Layout has measured the lines' rectangles, so what is compared below is the
    // second placement alone.
    const int measured = renderer->m_Measured;
    label->UpdatePlacement();
    EXPECT_EQ(block.Layout(), 25);
    EXPECT_EQ(renderer->m_Measured, measured);
}
} // namespace
