/*
 * Checks the FreeType renderer from font metrics through layout to the coverage bitmaps. Text is
 * rendered into a recording processor, and the tests then read the glyphs it was given: pen
 * positions, boxes, advances and bitmaps. The fixture's GL environment must be set up before the
 * renderer is made. MakeCoverage() is tested without it, on hand-made bitmaps.
 */
#include "ovframework/Renderer/FontRenderer/FreetypeFontRenderer.h"

#include "tests/support/graphics/GLFixture.h"
#include "tests/support/graphics/RecordingGlyphProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace OV;
using sim::RecordingGlyphProcessor;

class FreetypeFontRendererTest : public sim::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        m_Recorder = new RecordingGlyphProcessor();
        // The recorder fills both constructor arguments, and Render() passes it once more as the
        // target of each text.
        m_Renderer = new LFreetypeFontRenderer(m_Recorder, m_Recorder);
    }
    void TearDown() override
    {
        // Released in the reverse order of SetUp(), with the renderer going before the recorder it
        // was built with and both before the base fixture.
        m_Renderer = nullptr;
        m_Recorder = nullptr;
        GLFixture::TearDown();
    }

    LONG Render(const char16_t* text, const char16_t* family, float size)
    {
        // Without this the records of the previous text would stay in front of the new ones.
        m_Recorder->Clear();
        return m_Renderer->RenderText(text, LFont::GetFont(family, size, 0), m_Recorder.GetMutable(), 0, 0.0f,
                                      LGlyphProcessor::kTextRender);
    }

    RCPtr<RecordingGlyphProcessor> m_Recorder;
    RCPtr<LFreetypeFontRenderer> m_Renderer;
};

TEST_F(FreetypeFontRendererTest, MetricsFollowTheSizeAndNeverFallBelowTheNominalHeight)
{
    struct Case
    {
        const char16_t* family;
        float size;
        // In each case this is descent minus ascent, as in 4 - (-12) = 16.
        LONG height;
        // Negative because y grows downwards from the baseline: 0.75 of 16 pixels above it is -12.
        LONG ascent;
        LONG descent;
    };
    // The fixture fonts rise 0.75 em and fall 0.25 em; 12 points are 16 pixels at 96 DPI.
    const Case cases[] = {
        {u"Fixture Flat", 12.0f, 16, -12, 4},
        {u"Fixture Flat", 6.0f, 8, -6, 2},
        {u"DejaVu Sans", 12.0f, 19, -15, 4},
        {u"DejaVu Sans", 9.0f, 15, -12, 3},
        // Past the largest size: measured at it, 4096 pixels to the em.
        {u"Fixture Flat", 1e30f, 4096, -3072, 1024},
    };
    for (const Case& c : cases)
    {
        // None of the starting values is an expected result, so an output left unwritten fails the
        // test.
        LONG height = -1;
        LONG ascent = 0;
        LONG descent = 0;
        EXPECT_EQ(m_Renderer->GetFontMetrics(LFont::GetFont(c.family, c.size, 0), &height, &ascent, &descent),
                  0);
        EXPECT_EQ(height, c.height) << c.size;
        EXPECT_EQ(ascent, c.ascent) << c.size;
        EXPECT_EQ(descent, c.descent) << c.size;
    }
    // One variable serves all three outputs, so a write to any of them on failure would show.
    LONG untouched = 77;
    EXPECT_EQ(m_Renderer->GetFontMetrics(LFont::GetFont(u"Fixture Flat", -3.0f, 0), &untouched, &untouched,
                                         &untouched),
              E_FAIL);
    EXPECT_EQ(untouched, 77);
}

TEST_F(FreetypeFontRendererTest, LaysGlyphsOutWithAdvancesKerningAndNoGapForUnmappedCharacters)
{
    // An empty text: begin and end only.
    EXPECT_EQ(Render(u"", u"Fixture Kern", 12.0f), 0);
    EXPECT_EQ(m_Recorder->calls, (std::vector<std::string>{"begin", "end"}));

    struct Case
    {
        const char16_t* text;
        const char16_t* family;
        // Expected pen x for each glyph added. Z has no glyph, so AZB gives two pens and B stays
        // at 9. In the kerned font AB starts at 2 to make room for A's overhang, and B lands at 2
        // + 9 - 2 = 9.
        std::vector<float> pens;
    };
    // A advances 9 px and reaches 2 px left of its origin; the kerning pair A-B is -2 px.
    const Case cases[] = {
        {u"AB", u"Fixture Flat", {0.0f, 9.0f}},
        {u"AZB", u"Fixture Flat", {0.0f, 9.0f}},
        {u"AB", u"Fixture Kern", {2.0f, 9.0f}},
        {u"BA", u"Fixture Kern", {0.0f, 9.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((StringT<WCHAR, char>(c.text).ToUTF8().GetString()));
        // The result counts characters of the text, not glyphs: AZB returns 3 although only two
        // are added.
        EXPECT_EQ(Render(c.text, c.family, 12.0f),
                  static_cast<LONG>(std::char_traits<char16_t>::length(c.text)));
        // An assertion, because the loop below indexes added by the expected size.
        ASSERT_EQ(m_Recorder->added.size(), c.pens.size());
        for (size_t i = 0; i < c.pens.size(); ++i)
        {
            EXPECT_EQ(m_Recorder->added[i].penX, c.pens[i]) << i;
        }
    }
    // The recorder still holds the last case, BA, so the second glyph is A at text position 1.
    const auto& a = m_Recorder->added[1];
    EXPECT_EQ(a.character, u'A');
    EXPECT_EQ(a.position, 1);
    EXPECT_EQ(a.box.left, -2);
    EXPECT_EQ(a.box.top, -12);
    EXPECT_EQ(a.box.right, 6);
    EXPECT_EQ(a.box.bottom, 0);
    // Advances are packed in 64ths of a pixel, so 9 pixels are 576.
    EXPECT_EQ(LGlyphProcessor::AdvanceX(a.advance), 9 * 64);
    ASSERT_TRUE(a.bitmap);
    // The bitmap matches the box: 6 - (-2) = 8 wide and 0 - (-12) = 12 high.
    EXPECT_EQ(a.bitmap->GetWidth(), 8);
    EXPECT_EQ(a.bitmap->GetHeight(), 12);
}

TEST_F(FreetypeFontRendererTest, SmallSizesRenderMonochromeAndLargerOnesAntiAliased)
{
    struct Case
    {
        float size;
        bool graded;
    };
    // At 96 DPI 7.5 points are 10 pixels and 8 points about 10.7, so the switch to anti-aliasing
    // lies between these two sizes.
    for (const Case c : {Case{7.5f, false}, Case{8.0f, true}})
    {
        Render(u"A", u"Fixture Flat", c.size);
        ASSERT_EQ(m_Recorder->added.size(), 1u);
        const LPixelBuffer<unsigned char>& bitmap = *m_Recorder->added[0].bitmap;
        bool graded = false;
        bool full = false;
        for (LONG y = 0; y < bitmap.GetHeight(); ++y)
        {
            for (LONG x = 0; x < bitmap.GetWidth(); ++x)
            {
                const unsigned char v = *bitmap.GetPixelAddress(x, y);
                // Monochrome coverage holds 0 and 255 alone; any value between them means
                // anti-aliasing.
                graded = graded || (v != 0 && v != 255);
                full = full || v == 255;
            }
        }
        EXPECT_EQ(graded, c.graded) << c.size;
        // Guards the monochrome case, which a blank bitmap would otherwise pass.
        EXPECT_TRUE(full) << c.size;
    }
}

TEST_F(FreetypeFontRendererTest, CachedGlyphsCostNoFreetypeWorkAndSharedStateOutlivesOneRenderer)
{
    // A second renderer comes and goes; the first still draws.
    RCPtr<LFreetypeFontRenderer> other(new LFreetypeFontRenderer(m_Recorder, m_Recorder));
    other = nullptr;
    EXPECT_EQ(Render(u"AB", u"Fixture Kern", 12.0f), 2);
    EXPECT_EQ(m_Recorder->added.size(), 2u);

    // A processor that holds every glyph: the records carry its values and no bitmap.
    class HoldingProcessor : public RecordingGlyphProcessor
    {
    public:
        // Answers each lookup from fixed values and returns 0, so the renderer has the box and
        // advance without drawing a bitmap.
        std::uint16_t LookupGlyph(SGlyphRecord& record) override
        {
            record.glyphIndex = record.character == u'A' ? 2 : 3;
            record.box = {0, -5, 4, 0};
            record.advance = PackAdvance(5 * 64, 0);
            return 0;
        }
    };
    RCPtr<HoldingProcessor> holding(new HoldingProcessor());
    // Called directly because Render() would pass m_Recorder as the target.
    m_Renderer->RenderText(u"BB", LFont::GetFont(u"Fixture Flat", 12.0f, 0), holding.GetMutable(), 0, 0.0f,
                           15);
    ASSERT_EQ(holding->added.size(), 2u);
    EXPECT_FALSE(holding->added[0].bitmap);
    // The second B stands at the 5 pixels given by the processor, not at the 9 that the font's own
    // B advances.
    EXPECT_EQ(holding->added[1].penX, 5.0f);
    EXPECT_EQ(holding->added[1].box.top, -5);
}

TEST(FreetypeCoverage, ExpandsMonochromeAndTurnsUpwardRowsOver)
{
    // Two rows of 10 pixels: the first 1000 0000 11, the second 0000 0001 01.
    unsigned char mono[] = {0x80, 0xC0, 0x01, 0x40};
    // Two rows of two pixels, each followed by a padding byte, which is why the pitch is 3 for a
    // width of 2.
    unsigned char gray[] = {1, 2, 0, 3, 4, 0};
    struct Case
    {
        const char* name;
        unsigned char* buffer;
        unsigned width;
        // Bytes from one row to the next. When it is negative the rows lie bottom first, so the
        // top row of "gray up" is the second in memory, {3, 4}.
        int pitch;
        unsigned char mode;
        std::vector<unsigned char> top;
        std::vector<unsigned char> bottom;
    };
    const Case cases[] = {
        {"mono down",
         mono,
         10,
         2,
         FT_PIXEL_MODE_MONO,
         {255, 0, 0, 0, 0, 0, 0, 0, 255, 255},
         {0, 0, 0, 0, 0, 0, 0, 255, 0, 255}},
        {"mono up",
         mono,
         10,
         -2,
         FT_PIXEL_MODE_MONO,
         {0, 0, 0, 0, 0, 0, 0, 255, 0, 255},
         {255, 0, 0, 0, 0, 0, 0, 0, 255, 255}},
        {"gray up", gray, 2, -3, FT_PIXEL_MODE_GRAY, {3, 4}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Value-initialised so that the fields not set below are zero.
        FT_Bitmap bitmap{};
        bitmap.rows = 2;
        bitmap.width = c.width;
        bitmap.pitch = c.pitch;
        bitmap.buffer = c.buffer;
        bitmap.pixel_mode = c.mode;
        RCPtr<LPixelBuffer<unsigned char>> coverage = LFreetypeFontRenderer::MakeCoverage(bitmap);
        ASSERT_TRUE(coverage);
        // Rows are packed to the width, so the padding is gone: the gray pitch of 3 becomes a
        // stride of 2, and a monochrome row of 2 bytes becomes 10.
        EXPECT_EQ(coverage->GetStride(), static_cast<LONG>(c.width));
        EXPECT_EQ(std::vector<unsigned char>(coverage->GetPixelAddress(0, 0),
                                             coverage->GetPixelAddress(0, 0) + c.width),
                  c.top);
        EXPECT_EQ(std::vector<unsigned char>(coverage->GetPixelAddress(0, 1),
                                             coverage->GetPixelAddress(0, 1) + c.width),
                  c.bottom);
    }
    FT_Bitmap lcd{};
    lcd.pixel_mode = FT_PIXEL_MODE_LCD;
    // The answer here is an empty reference and not an exception, so callers have to test it
    // before use.
    EXPECT_FALSE(LFreetypeFontRenderer::MakeCoverage(lcd));
}
} // namespace
