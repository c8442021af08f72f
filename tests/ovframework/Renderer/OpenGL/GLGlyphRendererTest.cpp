/*
 * Checks how LGLGlyphRenderer packs glyph bitmaps into one atlas per font, grows and uploads those
 * atlases, and draws text from them. A test opens a text with BeginText, offers each glyph through
 * LookupGlyph and AddGlyph, and closes it with EndText. It then reads the cached font's state, the
 * atlas bytes or the drawn pixels. The last test drives the same calls through a font renderer
 * instead of by hand. The GL surface is shared by the whole suite, while the glyph renderer and
 * its atlases are new for each test.
 */
#include "ovframework/Renderer/OpenGL/GLGlyphRenderer.h"

#include "ovframework/Renderer/FontRenderer/FreetypeFontRenderer.h"
#include "tests/support/graphics/GLFixture.h"
#include "tests/support/graphics/RecordingGlyphProcessor.h"
#include "tests/support/graphics/RecordingRenderer.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace OV;
using Glyphs = LGLGlyphRenderer;

class GLGlyphRendererTest : public sim::GLFixture
{
protected:
    // One GL context for the suite: making one is the slow part of these tests.
    static void SetUpTestSuite() { s_GL = std::make_unique<sim::OffscreenGL>(32, 24); }
    static void TearDownTestSuite() { s_GL.reset(); }
    // Wipes the shared surface on each call, so a test calls it once before drawing and keeps the
    // reference; a second call would erase what the test has drawn.
    static sim::OffscreenGL& Gl()
    {
        s_GL->Clear();
        return *s_GL;
    }

    void SetUp() override
    {
        GLFixture::SetUp();
        // Needed before text is begun, because font metrics such as the ascent come from this
        // renderer; the drawing test relies on the -12 it gives for a 12-point font.
        App().measurement = new LRecordingRenderer();
        m_Glyphs = new LGLGlyphRenderer();
    }
    void TearDown() override
    {
        // The fixture object is destroyed only after TearDown has returned, so without this the
        // glyph renderer could outlive what GLFixture::TearDown takes down.
        m_Glyphs = nullptr;
        GLFixture::TearDown();
    }

    // A font no other test has used.
    static ConstRCPtr<LFont> NewFont(float size)
    {
        // The counter runs on through the whole process, giving "Atlas 1", "Atlas 2" and so on, so
        // two calls never ask for the same name even with equal sizes.
        static int serial = 0;
        return LFont::GetFont(StringT<WCHAR, char>(u"Atlas ") +
                                  StringT<WCHAR, char>(std::to_string(++serial).c_str()),
                              size, 0);
    }

    // A glyph of width x height pixels of coverage value, its box on the baseline from the pen.
    void Add(int character, int width, int height, unsigned char value = 200, float penX = 0.0f)
    {
        LGlyphProcessor::SGlyphRecord record;
        record.character = character;
        record.penX = penX;
        // A nonzero answer means the glyph is not held yet and its bitmap is wanted. Call this
        // once per character and font, between BeginText and EndText; a failure here leaves only
        // this helper, not the test.
        ASSERT_NE(m_Glyphs->LookupGlyph(record), 0);
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), value);
        record.bitmap = new LPixelBuffer<unsigned char>(width, height, width, pixels.data());
        // Y grows downward from the baseline, so a glyph 9 pixels high has top -9 and bottom 0.
        record.box = {0, -height, width, 0};
        // Advances count 64 units to the pixel: a glyph 5 wide advances (5 + 1) * 64 = 384 units,
        // or 6 pixels.
        record.advance = LGlyphProcessor::PackAdvance((width + 1) * 64, 0);
        record.glyphIndex = character;
        m_Glyphs->AddGlyph(record);
    }
    const Glyphs::LCachedFont& Atlas(const ConstRCPtr<LFont>& font) const
    {
        const Glyphs::LCachedFont* cached = m_Glyphs->FindCachedFont(LFont::GetUniqueID(font));
        EXPECT_NE(cached, nullptr);
        return *cached;
    }
    const LGlyphProcessor::SCachedGlyph& Glyph(const ConstRCPtr<LFont>& font, int character)
    {
        // Stands in for a character the atlas does not hold, so the caller compares against
        // default values instead of following a null pointer. It is static because a reference to
        // it is returned.
        static const LGlyphProcessor::SCachedGlyph none;
        // The cast is there only to reach GetGlyphs from the const font that Atlas returns; the
        // glyphs are read, not changed.
        auto& glyphs = const_cast<Glyphs::LCachedFont&>(Atlas(font)).GetGlyphs();
        const LGlyphProcessor::SCachedGlyph* glyph = glyphs.Find(character, nullptr);
        return glyph != nullptr ? *glyph : none;
    }
    static unsigned char AtlasByte(const Glyphs::LCachedFont& atlas, int x, int y)
    {
        return *atlas.GetAtlas()->GetPixelAddress(x, y);
    }

    RCPtr<LGLGlyphRenderer> m_Glyphs;
    // Outlives the single tests, so pixels and GL state left by one are still there for the next
    // unless they are cleared or set again.
    static std::unique_ptr<sim::OffscreenGL> s_GL;
};

std::unique_ptr<sim::OffscreenGL> GLGlyphRendererTest::s_GL;

TEST_F(GLGlyphRendererTest, PacksCellsRowByRowWithABorder)
{
    ConstRCPtr<LFont> font = NewFont(12.0f);
    m_Glyphs->BeginText(font, LGlyphProcessor::kTextMeasure);
    // Atlases are 512 wide from the start, and a 12-point font begins with 16 rows.
    EXPECT_EQ(Atlas(font).GetAtlas()->GetWidth(), 512);
    EXPECT_EQ(Atlas(font).GetAtlas()->GetHeight(), 16);
    Add('a', 5, 7, 11);
    Add('b', 4, 9, 22);
    // A cell is the bitmap plus one pixel on each side. The 5 x 7 glyph takes columns 0 to 6 with
    // its pixels from (1, 1), and the next cell starts at column 7, which puts that glyph's pixels
    // at 8.
    EXPECT_EQ(Glyph(font, 'a').atlasX, 1);
    EXPECT_EQ(Glyph(font, 'a').atlasY, 1);
    EXPECT_EQ(Glyph(font, 'b').atlasX, 5 + 3);
    EXPECT_EQ(Glyph(font, 'b').atlasY, 1);
    EXPECT_EQ(AtlasByte(Atlas(font), 1, 1), 11);
    EXPECT_EQ(AtlasByte(Atlas(font), 5, 7), 11);
    EXPECT_EQ(AtlasByte(Atlas(font), 6, 1), 0) << "border";
    EXPECT_EQ(AtlasByte(Atlas(font), 8, 9), 22);

    // Cells 100 wide: the sixth would end at 612 and opens a row below the 12-row first one.
    for (int c = 'c'; c < 'c' + 4; ++c)
    {
        Add(c, 98, 5);
    }
    // Cells of 7, 6 and four times 100 pixels fill the row up to 413. One more would end at 513,
    // past the 512 available, so the next glyph opens the row at y 12 and its pixels start at (1,
    // 13).
    EXPECT_EQ(Atlas(font).GetX(), 7 + 6 + 400);
    Add('x', 98, 5);
    EXPECT_EQ(Glyph(font, 'x').atlasX, 1);
    EXPECT_EQ(Glyph(font, 'x').atlasY, 13);

    // A tall cell that opens a row counts toward it: the next row starts below it.
    Add('T', 20, 40, 33);
    // The row at y 12 is filled to 100 + 22 = 122, and 402 more would pass 512, so this glyph
    // opens a row at 12 + 42 = 54. The 102-wide cell after it still fits from 402 to 504, with its
    // pixels one below the row's top.
    Add('w', 400, 5, 44);
    Add('y', 100, 5);
    EXPECT_EQ(Glyph(font, 'y').atlasY, 12 + 42 + 1);
    // The last of the tall glyph's 40 pixel rows, 13 + 39 = 52, still holds its value after later
    // rows were added beneath it.
    EXPECT_EQ(AtlasByte(Atlas(font), Glyph(font, 'T').atlasX, 13 + 39), 33);
    m_Glyphs->EndText();
}

TEST_F(GLGlyphRendererTest, AtlasesGrowToPowersOfTwoAndMarkThemselvesDirty)
{
    Gl();
    struct Case
    {
        const char* name;
        float size;
        std::vector<std::pair<int, int>> glyphs; // width, height
        int rows;
        // The area expected to await upload: just the new cell while the atlas has room, the whole
        // atlas once room had to be made.
        RectT<float> dirty;
    };
    // Cell heights include the border: 14 pixel rows need 16, and 15 need 17, which rounds up to
    // 32. A cell that ends exactly on the last row keeps the height at 16 and yet marks the whole
    // atlas dirty.
    const Case cases[] = {
        {"fits", 12.0f, {{4, 3}}, 16, {0, 0, 6, 5}},
        {"ends at the last row", 12.0f, {{4, 14}}, 16, {0, 0, 512, 16}},
        {"one row past", 12.0f, {{4, 15}}, 32, {0, 0, 512, 32}},
        // Rows of 14: the break at 404 + 202 needs 14 + 14 + 14 rows.
        {"row break", 14.0f, {{200, 12}, {200, 12}, {200, 12}}, 64, {0, 0, 512, 64}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConstRCPtr<LFont> font = NewFont(c.size);
        // The first text uploads the new atlas; the measured ones after it only mark it dirty.
        m_Glyphs->BeginText(font, LGlyphProcessor::kTextUpload);
        m_Glyphs->EndText();
        // Starting from an empty dirty area means that whatever is found after the second text
        // comes from the glyphs added in it.
        EXPECT_EQ(Atlas(font).GetDirty(), (RectT<float>{}));
        m_Glyphs->BeginText(font, LGlyphProcessor::kTextMeasure);
        int character = 'a';
        for (auto [width, height] : c.glyphs)
        {
            Add(character++, width, height);
        }
        m_Glyphs->EndText();
        EXPECT_EQ(Atlas(font).GetAtlas()->GetHeight(), c.rows);
        EXPECT_EQ(Atlas(font).GetDirty(), c.dirty);
        // This pixel belongs to the first glyph. In the row break case the atlas grows only at the
        // third, so the old rows must have been carried over into the larger one.
        EXPECT_EQ(AtlasByte(Atlas(font), 1, 1), 200) << "rows kept";
    }
}

TEST_F(GLGlyphRendererTest, DrawsOneQuadPerGlyphBelowTheLineTop)
{
    sim::OffscreenGL& gl = Gl();
    glColor4f(1, 1, 1, 1);
    ConstRCPtr<LFont> font = NewFont(12.0f);
    // The recording measurement puts the baseline of a 12-point font 12 pixels below the top.
    ASSERT_EQ(font->GetAscent(), -12);
    m_Glyphs->BeginText(font, LGlyphProcessor::kTextRender);
    Add('q', 4, 3, 255, 10.0f);
    m_Glyphs->EndText();
    EXPECT_NE(Atlas(font).GetName(), LGLTexture::kNoName);
    // With the pen at 10 and the baseline at 12, the box {0, -3, 4, 0} covers columns 10 to 13 and
    // rows 9 to 11. The pixels just outside must stay 0, which also shows that the cell's border
    // adds nothing visible.
    for (int y : {9, 11})
    {
        EXPECT_EQ(gl.Pixel(10, y), 0xFFFFFFFFu) << y;
        EXPECT_EQ(gl.Pixel(13, y), 0xFFFFFFFFu) << y;
        EXPECT_EQ(gl.Pixel(9, y), 0u) << y;
        EXPECT_EQ(gl.Pixel(14, y), 0u) << y;
    }
    EXPECT_EQ(gl.Pixel(10, 8), 0u);
    EXPECT_EQ(gl.Pixel(10, 12), 0u);
}

TEST_F(GLGlyphRendererTest, GlyphsNewToTheAtlasMidTextAreDrawnAsWhenHeld)
{
    sim::OffscreenGL& gl = Gl();
    glColor4f(1, 1, 1, 1);
    ConstRCPtr<LFont> font = NewFont(12.0f);
    // Each new glyph uploads the atlas while the text's earlier quads are already sent.
    auto text = [this, &font](LONG flags) {
        m_Glyphs->BeginText(font, flags);
        for (const auto& [character, penX] :
             {std::pair{'a', 2.0f}, std::pair{'b', 10.0f}, std::pair{'c', 18.0f}})
        {
            LGlyphProcessor::SGlyphRecord record;
            record.character = character;
            record.penX = penX;
            // On a held glyph the bitmap stays null and LookupGlyph supplies the box, so the
            // second run of this lambda draws from the atlas alone. AddGlyph is called either way,
            // as it also places the quad.
            if (m_Glyphs->LookupGlyph(record) != 0)
            {
                const std::vector<unsigned char> pixels(12, 255);
                record.bitmap = new LPixelBuffer<unsigned char>(4, 3, 4, pixels.data());
                record.box = {0, -3, 4, 0};
            }
            m_Glyphs->AddGlyph(record);
        }
        m_Glyphs->EndText();
    };
    auto picture = [&gl] {
        std::vector<std::uint32_t> pixels;
        // Takes one row above and one below the glyph rows 9 to 11, so a quad shifted vertically
        // changes the picture too.
        for (int y = 8; y < 13; ++y)
        {
            for (int x = 0; x < 24; ++x)
            {
                pixels.push_back(gl.Pixel(x, y));
            }
        }
        return pixels;
    };
    text(LGlyphProcessor::kTextRender);
    // The first and last column of each glyph, which are 4 wide from pens 2, 10 and 18.
    for (int x : {2, 5, 10, 13, 18, 21})
    {
        EXPECT_EQ(gl.Pixel(x, 10), 0xFFFFFFFFu) << x;
    }
    const std::vector<std::uint32_t> cold = picture();
    // Without clearing, the first run's pixels would remain and the comparison would pass even if
    // the second run drew nothing.
    gl.Clear();
    glColor4f(1, 1, 1, 1);
    text(LGlyphProcessor::kTextRender);
    EXPECT_EQ(picture(), cold);
}

TEST_F(GLGlyphRendererTest, BoundsStartAtThePenOriginAndOversizedGlyphsKeepTheirBoxWithoutACell)
{
    ConstRCPtr<LFont> font = NewFont(12.0f);
    m_Glyphs->BeginText(font, LGlyphProcessor::kTextMeasure);
    LGlyphProcessor::SGlyphRecord record;
    record.character = 'r';
    m_Glyphs->LookupGlyph(record);
    record.box = {2, 3, 6, 8};
    // 7 * 64 + 63 is one unit short of 8 pixels; the right bound of 7 shows that the fraction is
    // dropped. It also exceeds the box's right edge of 6, so the advance decides the bound.
    record.advance = LGlyphProcessor::PackAdvance(7 * 64 + 63, 0);
    record.bitmap = new LPixelBuffer<unsigned char>(4, 5, 0, nullptr);
    m_Glyphs->AddGlyph(record);
    float bounds[4];
    m_Glyphs->GetBounds(bounds);
    // The box starts at (2, 3), but the pen origin is part of the bounds and holds the left and
    // top at 0.
    EXPECT_EQ(bounds[0], 0.0f);
    EXPECT_EQ(bounds[1], 0.0f);
    EXPECT_EQ(bounds[2], 7.0f);
    EXPECT_EQ(bounds[3], 8.0f);

    // 600 pixels do not fit a 512-pixel row; the box keeps values past a signed byte.
    const int x = Atlas(font).GetX();
    Add('W', 600, 200);
    EXPECT_EQ(Glyph(font, 'W').atlasX, LGLGlyphRenderer::kNoCell);
    EXPECT_EQ(Atlas(font).GetX(), x);
    LGlyphProcessor::SGlyphRecord again;
    again.character = 'W';
    // 0 means held: a glyph without a cell is still remembered, so its bitmap is not asked for
    // again.
    EXPECT_EQ(m_Glyphs->LookupGlyph(again), 0);
    EXPECT_EQ(again.box.right, 600);
    EXPECT_EQ(again.box.top, -200);
    m_Glyphs->EndText();
}

TEST_F(GLGlyphRendererTest, SixteenFontsKeepAtlasesAndASeventeenthRecyclesTheLeastRecentlyBegun)
{
    std::vector<ConstRCPtr<LFont>> fonts;
    for (int i = 0; i < 17; ++i)
    {
        fonts.push_back(NewFont(9.0f));
        m_Glyphs->BeginText(fonts.back(), LGlyphProcessor::kTextMeasure);
        Add('a', 3, 3);
        m_Glyphs->EndText();
    }
    // Sixteen atlases are kept, so beginning the seventeenth font took the place of the first.
    // Beginning the first again below gives it an empty glyph table and pushes out the second, by
    // then the oldest.
    EXPECT_EQ(m_Glyphs->FindCachedFont(LFont::GetUniqueID(fonts[0])), nullptr);
    for (int i = 1; i < 17; ++i)
    {
        EXPECT_NE(m_Glyphs->FindCachedFont(LFont::GetUniqueID(fonts[static_cast<size_t>(i)])), nullptr) << i;
    }
    m_Glyphs->BeginText(fonts[0], LGlyphProcessor::kTextMeasure);
    EXPECT_EQ(const_cast<Glyphs::LCachedFont&>(Atlas(fonts[0])).GetGlyphs().GetCount(), 0);
    m_Glyphs->EndText();
    EXPECT_EQ(m_Glyphs->FindCachedFont(LFont::GetUniqueID(fonts[1])), nullptr);
}

TEST_F(GLGlyphRendererTest, MeasuredGlyphsUploadAtTheNextDrawAndADrawnTextIsRasterisedOnce)
{
    Gl();
    // Passes glyph calls on to m_Glyphs and keeps the lookup answers and added records, which show
    // whether a glyph had to be rasterised.
    RCPtr<sim::RecordingGlyphProcessor> recorder(new sim::RecordingGlyphProcessor(m_Glyphs.GetMutable()));
    RCPtr<LFreetypeFontRenderer> fonts(new LFreetypeFontRenderer(m_Glyphs, recorder));
    ConstRCPtr<LFont> font = LFont::GetFont(u"Fixture Flat", 12.0f, 0);

    fonts->MeasureText(u"A", font);
    const Glyphs::LCachedFont& atlas = Atlas(font);
    // Measuring stores the glyph in the atlas but uploads nothing, hence a dirty area while there
    // is no texture name.
    EXPECT_GT(atlas.GetDirty().width, 0.0f);
    EXPECT_EQ(atlas.GetName(), LGLTexture::kNoName);

    recorder->Clear();
    EXPECT_EQ(fonts->RenderText(u"AB", font, recorder.GetMutable(), 0, 0.0f, LGlyphProcessor::kTextRender),
              2);
    EXPECT_NE(atlas.GetName(), LGLTexture::kNoName);
    EXPECT_EQ(atlas.GetDirty(), (RectT<float>{}));
    // The first glyph was stored by the measurement and answers 0; the second is new and gets a
    // nonzero answer.
    EXPECT_EQ(recorder->answers, (std::vector<std::uint16_t>{0, 7}));
    const int held = const_cast<Glyphs::LCachedFont&>(atlas).GetGlyphs().GetCount();

    recorder->Clear();
    fonts->RenderText(u"AB", font, recorder.GetMutable(), 0, 0.0f, LGlyphProcessor::kTextRender);
    EXPECT_EQ(recorder->answers, (std::vector<std::uint16_t>{0, 0}));
    // Held glyphs arrive without a bitmap, so nothing was rasterised for the repeated text; the
    // unchanged count and empty dirty area below confirm that the atlas was not touched.
    EXPECT_FALSE(recorder->added[0].bitmap);
    EXPECT_FALSE(recorder->added[1].bitmap);
    EXPECT_EQ(const_cast<Glyphs::LCachedFont&>(atlas).GetGlyphs().GetCount(), held);
    EXPECT_EQ(atlas.GetDirty(), (RectT<float>{}));

    // Measured from the pen origin on the baseline: A's cell rises 12 px and advances 9, B's
    // rises 10 from x 9; the height reaches the font's descent (4) below the baseline.
    EXPECT_EQ(fonts->MeasureText(u"AB", font), (RectT<float>{0, -12, 19, 16}));
    // Without a face the extent is empty, from the font's ascent to its descent.
    ConstRCPtr<LFont> sizeless = LFont::GetFont(u"Fixture Flat", -1.0f, 0);
    const RectT<float> empty = fonts->MeasureText(u"AB", sizeless);
    EXPECT_EQ(empty.width, 0.0f);
    EXPECT_EQ(empty.y, static_cast<float>(sizeless->GetAscent()));
}
} // namespace
