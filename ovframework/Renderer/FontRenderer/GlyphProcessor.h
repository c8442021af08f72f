#pragma once

// The receiver of a laid-out text: a font renderer hands it one glyph record per glyph between
// BeginText and EndText; the processor caches, draws and measures them. User-interface thread.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Utilities/Graphics/PixelBuffer.h"

#include <cstdint>

namespace OV
{
class LGlyphProcessor : public virtual LRefCountedObject
{
public:
    // Flags of a text.
    enum TextFlags : LONG
    {
        kTextBounds = 0x2,
        kTextUpload = 0x4,
        kTextDraw = 0x8,
        kTextMeasure = 0x3,
        kTextRender = 0xF,
    };
    // What LookupGlyph asks the font renderer to fill in; 0 when the processor holds the glyph.
    enum NeedFlags : std::uint16_t
    {
        kNeedIndex = 0x1,
        kNeedBox = 0x2,
        kNeedBitmap = 0x4,
    };

    // Pixel bounding box in a y-down system: left xMin, top -yMax, right xMax, bottom -yMin.
    // Kept wider than the pixel sizes of large glyphs can reach.
    struct SBox
    {
        std::int32_t left = 0;
        std::int32_t top = 0;
        std::int32_t right = 0;
        std::int32_t bottom = 0;
    };

    // Low 16 bits the horizontal, high 16 bits the vertical advance, each signed 26.6.
    static std::uint32_t PackAdvance(long x26_6, long y26_6);
    static std::int16_t AdvanceX(std::uint32_t advance)
    {
        return static_cast<std::int16_t>(advance & 0xFFFF);
    }
    static std::int16_t AdvanceY(std::uint32_t advance) { return static_cast<std::int16_t>(advance >> 16); }

    struct SGlyphRecord
    {
        std::int32_t position = 0;
        std::int32_t character = 0;
        float penX = 0.0f;
        float penY = 0.0f;
        SBox box;
        std::uint32_t advance = 0;
        std::int32_t glyphIndex = 0;
        ConstRCPtr<LPixelBuffer<unsigned char>> bitmap;
    };

    struct SCachedGlyph
    {
        static std::int32_t GetUniqueID(const SCachedGlyph& glyph) { return glyph.character; }

        std::int32_t character = 0;
        std::int32_t glyphIndex = 0;
        SBox box;
        std::uint32_t advance = 0;
        std::uint16_t atlasX = 0;
        std::uint16_t atlasY = 0;
    };

    virtual void BeginText(const ConstRCPtr<LFont>& font, LONG flags) = 0;
    virtual void EndText() = 0;
    virtual std::uint16_t LookupGlyph(SGlyphRecord& record) = 0;
    virtual void AddGlyph(SGlyphRecord& record) = 0;
    // Left, top, right, bottom.
    virtual void GetBounds(float bounds[4]) const = 0;
};

inline std::uint32_t LGlyphProcessor::PackAdvance(long x26_6, long y26_6)
{
    auto clamp16 = [](long v) {
        return static_cast<std::uint16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    };
    return static_cast<std::uint32_t>(clamp16(x26_6)) | static_cast<std::uint32_t>(clamp16(y26_6)) << 16;
}
} // namespace OV
