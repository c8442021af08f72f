#pragma once

// The OpenGL glyph processor: per font one atlas, 8-bit coverage 512 pixels wide packed row by
// row with the glyph bitmaps and uploaded as a GL_ALPHA texture, with the glyphs it holds. A
// glyph is rasterised once per atlas; drawing a text then costs one lookup and one textured quad
// per glyph, the quads of a text sent as one batch while the atlas does not change. It also
// accumulates the bounds of a text, which is how texts are measured. GL calls only for texts
// begun with the upload or draw flags, inside a frame. User-interface thread.

#include "ovframework/Renderer/FontRenderer/GlyphProcessor.h"
#include "ovframework/Renderer/HashedList.h"
#include "ovframework/Renderer/OpenGL/GLTexture.h"
#include "ovframework/Renderer/PurgableObjectCache.h"
#include "ovframework/Utilities/Graphics/Rect.h"

namespace OV
{
class LGLGlyphRenderer : public LGlyphProcessor
{
public:
    static constexpr int kAtlasWidth = 512;
    static constexpr int kFontCacheSize = 16;
    // Atlas x of a glyph too wide for a row: it keeps its metrics and draws nothing.
    static constexpr std::uint16_t kNoCell = 0xFFFF;

    class LCachedFont : public LGLTexture
    {
    public:
        using GlyphList = HashedList<SCachedGlyph, std::int32_t, &SCachedGlyph::GetUniqueID>;

        explicit LCachedFont(const ConstRCPtr<LFont>& font);

        // Makes room for a cell at (x, y), starting a new row when it does not end left of the
        // atlas's right edge; grows the atlas to a power of two of rows when needed.
        void Reserve(int width, int height);
        // Copies the bitmap's rows to (x, y) and marks the cell with its border dirty.
        void Blit(const LPixelBuffer<unsigned char>& bitmap, int x, int y);
        // Uploads the whole atlas when anything in it changed.
        void UploadAtlas();

        const ConstRCPtr<LFont>& GetFont() const { return m_Font; }
        GlyphList& GetGlyphs() { return m_Glyphs; }
        const LPixelBuffer<unsigned char>* GetAtlas() const { return m_Atlas.Get(); }
        int GetX() const { return m_X; }
        int GetY() const { return m_Y; }
        void AdvanceX(int cellWidth) { m_X += cellWidth; }
        int GetRowHeight() const { return m_RowHeight; }
        const RectT<float>& GetDirty() const { return m_Dirty; }

    private:
        ConstRCPtr<LFont> m_Font;
        GlyphList m_Glyphs;
        int m_X = 0;
        int m_Y = 0;
        int m_RowHeight = 0;
        RCPtr<LPixelBuffer<unsigned char>> m_Atlas;
        RectT<float> m_Dirty{};
    };

    LGLGlyphRenderer();
    ~LGLGlyphRenderer() override;

    void BeginText(const ConstRCPtr<LFont>& font, LONG flags) override;
    void EndText() override;
    std::uint16_t LookupGlyph(SGlyphRecord& record) override;
    void AddGlyph(SGlyphRecord& record) override;
    void GetBounds(float bounds[4]) const override;

    // The atlas of a font while the cache holds it, else null; does not count as a use.
    const LCachedFont* FindCachedFont(LONG fontID) const;

private:
    static LONG FontKey(const ConstRCPtr<LFont>& font) { return LFont::GetUniqueID(font); }

    void AddGlyphToAtlas(const LPixelBuffer<unsigned char>* bitmap);
    // Ends the open batch of glyph quads, before an upload and at the end of a text.
    void EndQuads();

    PurgableObjectCache<LCachedFont, LONG, GetBits<8, 4, LONG>> m_Fonts;
    RCPtr<LCachedFont> m_CurrentFont;
    SCachedGlyph m_CurrentGlyph;
    float m_Bounds[4] = {};
    LONG m_Flags = 0;
    // The current font's quads drawn so far form one batch (glBegin without its glEnd yet).
    bool m_QuadsOpen = false;
};
} // namespace OV
