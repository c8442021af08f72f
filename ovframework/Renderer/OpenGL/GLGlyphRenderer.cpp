/*
 * Packs glyph bitmaps into one texture atlas per font and turns glyphs into textured quads, text
 * bounds or both, as the flags given to BeginText ask. For each glyph LookupGlyph must run before
 * AddGlyph, which works from the m_CurrentGlyph that the lookup leaves behind. On a miss the
 * returned flags tell the caller what to fill into the record, and AddGlyph then stores it. Quads
 * collect in an open batch until an upload, the next BeginText or EndText closes it.
 */
#include "ovframework/Renderer/OpenGL/GLGlyphRenderer.h"

#include <algorithm>
#include <cstring>

namespace OV
{
LGLGlyphRenderer::LCachedFont::LCachedFont(const ConstRCPtr<LFont>& font) : m_Font(font)
{
    // The zero-width cell takes no columns; it sets the first row's height from the font size and
    // creates the atlas, marked dirty as a whole.
    Reserve(0, static_cast<int>(font->GetSize()));
}

void LGLGlyphRenderer::LCachedFont::Reserve(int width, int height)
{
    // A cell that opens a row counts toward that row, so the next row starts below it.
    int endedRow = 0;
    // A 12-wide cell at x = 500 would end at 512 and so opens a new row.
    if (m_X + width >= kAtlasWidth)
    {
        endedRow = m_RowHeight;
        m_X = 0;
        m_Y += m_RowHeight;
        m_RowHeight = 0;
    }
    m_RowHeight = std::max(m_RowHeight, height);
    if (!m_Atlas)
    {
        m_Atlas = new LPixelBuffer<unsigned char>(kAtlasWidth, m_RowHeight, kAtlasWidth, nullptr);
    }
    const int needed = m_Y + height + endedRow;
    if (needed < m_Atlas->GetHeight())
    {
        return;
    }
    // The nearest power may lie below the need: 64 for 70 rows is doubled to 128. Starting from at
    // least 1 keeps the doubling from sticking at 0.
    int rows = std::max(NearestPowerOfTwo(needed), needed > 0 ? 1 : 0);
    while (rows < needed)
    {
        rows *= 2;
    }
    m_Atlas->SetHeight(rows);
    // The atlas has changed size, so it needs an upload even if no bitmap is copied into it.
    m_Dirty = {0.0f, 0.0f, static_cast<float>(kAtlasWidth), static_cast<float>(rows)};
}

void LGLGlyphRenderer::LCachedFont::Blit(const LPixelBuffer<unsigned char>& bitmap, int x, int y)
{
    const LONG height = bitmap.GetHeight();
    if (height == 0)
    {
        return;
    }
    const LONG width = bitmap.GetWidth();
    for (LONG row = 0; row < height; ++row)
    {
        std::memcpy(m_Atlas->GetPixelAddress(x, y + row), bitmap.GetPixelAddress(0, row),
                    static_cast<size_t>(width));
    }
    // The cell reaches one pixel beyond the bitmap on each side, matching the 2 that
    // AddGlyphToAtlas adds to width and height.
    const RectT<float> cell{static_cast<float>(x - 1), static_cast<float>(y - 1),
                            static_cast<float>(width + 2), static_cast<float>(height + 2)};
    RectT<float>::Union(m_Dirty, m_Dirty, cell);
}

void LGLGlyphRenderer::LCachedFont::UploadAtlas()
{
    constexpr float kEpsilon = 1.1920929e-7f;
    if (!(m_Dirty.width > kEpsilon) || !(m_Dirty.height > kEpsilon) || !m_Atlas)
    {
        return;
    }
    SImage image;
    image.Set(m_Atlas->GetPixelAddress(0, 0), kAtlasWidth, 1, kAtlasWidth, m_Atlas->GetHeight(), GL_ALPHA,
              GL_UNSIGNED_BYTE);
    SetImage(image, GL_ALPHA, kNearest);
    m_Dirty = {};
}

LGLGlyphRenderer::LGLGlyphRenderer() : m_Fonts(kFontCacheSize) {}

LGLGlyphRenderer::~LGLGlyphRenderer() = default;

void LGLGlyphRenderer::BeginText(const ConstRCPtr<LFont>& font, LONG flags)
{
    // An open batch belongs to the previous font's atlas and must end before m_CurrentFont
    // changes.
    EndQuads();
    m_Flags = flags;
    m_Bounds[0] = m_Bounds[1] = m_Bounds[2] = m_Bounds[3] = 0.0f;
    RCPtr<LCachedFont>& entry = m_Fonts.Lookup(FontKey(font), false);
    if (!entry)
    {
        entry = new LCachedFont(font);
    }
    // This reference keeps the atlas alive for the whole text, even if the cache lets go of its
    // entry.
    m_CurrentFont = entry;
    if ((flags & kTextUpload) != 0)
    {
        // A text begun without the upload flag may have left new glyphs in the atlas; they go up
        // now, before a quad opens a batch.
        m_CurrentFont->UploadAtlas();
    }
}

void LGLGlyphRenderer::EndText()
{
    EndQuads();
    m_CurrentFont = nullptr;
}

void LGLGlyphRenderer::EndQuads()
{
    if (m_QuadsOpen)
    {
        m_CurrentFont->EndQuads();
        m_QuadsOpen = false;
    }
}

std::uint16_t LGLGlyphRenderer::LookupGlyph(SGlyphRecord& record)
{
    if (!m_CurrentFont)
    {
        return 0;
    }
    const SCachedGlyph* held = m_CurrentFont->GetGlyphs().Find(record.character, nullptr);
    // Character 0 marks an empty glyph, both here for a miss and in AddGlyph as the sign that it
    // has to store one.
    m_CurrentGlyph = held != nullptr ? *held : SCachedGlyph();
    if (m_CurrentGlyph.character == 0)
    {
        return kNeedIndex | kNeedBox | kNeedBitmap;
    }
    record.box = m_CurrentGlyph.box;
    record.advance = m_CurrentGlyph.advance;
    record.glyphIndex = m_CurrentGlyph.glyphIndex;
    return 0;
}

void LGLGlyphRenderer::AddGlyph(SGlyphRecord& record)
{
    if (!m_CurrentFont)
    {
        return;
    }
    if (m_CurrentGlyph.character == 0)
    {
        m_CurrentGlyph.character = record.character;
        m_CurrentGlyph.glyphIndex = record.glyphIndex;
        m_CurrentGlyph.box = record.box;
        m_CurrentGlyph.advance = record.advance;
        // Must precede Add: it writes the atlas position into m_CurrentGlyph, and the list is
        // given the finished glyph.
        AddGlyphToAtlas(record.bitmap.Get());
        m_CurrentFont->GetGlyphs().Add(m_CurrentGlyph);
    }
    if ((m_Flags & (kTextBounds | kTextDraw)) == 0)
    {
        return;
    }
    const SBox& box = m_CurrentGlyph.box;
    const auto l = static_cast<float>(box.left);
    const auto t = static_cast<float>(box.top);
    const auto r = static_cast<float>(box.right);
    const auto b = static_cast<float>(box.bottom);
    if ((m_Flags & kTextDraw) != 0 && m_CurrentGlyph.atlasX != kNoCell)
    {
        const auto ax = static_cast<float>(m_CurrentGlyph.atlasX);
        const auto ay = static_cast<float>(m_CurrentGlyph.atlasY);
        // The line box's top is at y = 0 and its baseline at y = -ascent.
        const auto ascent = static_cast<float>(m_CurrentFont->GetFont()->GetAscent());
        if (!m_QuadsOpen)
        {
            m_CurrentFont->BeginQuads();
            m_QuadsOpen = true;
        }
        // With an ascent of -12, a box top of -9 lands at y = 3, measured from the top of the
        // line.
        m_CurrentFont->AddQuad(
            {ax, ay, ax + (r - l), ay + (b - t)},
            {l + record.penX, t - ascent - record.penY, r + record.penX, b - ascent - record.penY});
    }
    if ((m_Flags & kTextBounds) != 0)
    {
        // The bounds are kept as edges, while Union works on position and size, so they are
        // converted here and back below. The glyph's width is its advance without the six fraction
        // bits: 704 gives 11.
        RectT<float> bounds{m_Bounds[0], m_Bounds[1], m_Bounds[2] - m_Bounds[0], m_Bounds[3] - m_Bounds[1]};
        const RectT<float> cell{record.penX, t + record.penY,
                                static_cast<float>(AdvanceX(m_CurrentGlyph.advance) >> 6), b - t};
        RectT<float>::Union(bounds, bounds, cell);
        m_Bounds[0] = bounds.x;
        m_Bounds[1] = bounds.y;
        m_Bounds[2] = bounds.Right();
        m_Bounds[3] = bounds.Bottom();
    }
}

void LGLGlyphRenderer::GetBounds(float bounds[4]) const
{
    std::copy(m_Bounds, m_Bounds + 4, bounds);
}

const LGLGlyphRenderer::LCachedFont* LGLGlyphRenderer::FindCachedFont(LONG fontID) const
{
    for (int i = 0; i < m_Fonts.GetCapacity(); ++i)
    {
        const auto& entry = m_Fonts.GetEntry(i);
        if (entry.handedOut && entry.id == fontID && entry.object)
        {
            return entry.object.Get();
        }
    }
    return nullptr;
}

void LGLGlyphRenderer::AddGlyphToAtlas(const LPixelBuffer<unsigned char>* bitmap)
{
    const int width = bitmap != nullptr ? static_cast<int>(bitmap->GetWidth()) : 0;
    const int height = bitmap != nullptr ? static_cast<int>(bitmap->GetHeight()) : 0;
    // A cell wider than a row, or one placed past the 16-bit atlas positions, is never written.
    if (width + 2 > kAtlasWidth ||
        m_CurrentFont->GetY() + m_CurrentFont->GetRowHeight() + height + 2 > 0xFFFF)
    {
        m_CurrentGlyph.atlasX = kNoCell;
        m_CurrentGlyph.atlasY = 0;
        return;
    }
    m_CurrentFont->Reserve(width + 2, height + 2);
    // Read after Reserve, which may have moved on to a new row. The 1 steps over the cell's
    // border.
    m_CurrentGlyph.atlasX = static_cast<std::uint16_t>(m_CurrentFont->GetX() + 1);
    m_CurrentGlyph.atlasY = static_cast<std::uint16_t>(m_CurrentFont->GetY() + 1);
    if (bitmap != nullptr)
    {
        m_CurrentFont->Blit(*bitmap, m_CurrentGlyph.atlasX, m_CurrentGlyph.atlasY);
    }
    m_CurrentFont->AdvanceX(width + 2);
    if ((m_Flags & kTextUpload) != 0)
    {
        // The quads already sent sample the atlas as it was; a texture may not change inside a batch.
        EndQuads();
        m_CurrentFont->UploadAtlas();
    }
}
} // namespace OV
