#pragma once

// The font renderer over FreeType 2 and its cache manager: finds each font's file through the
// font file table and hands the glyphs, with 8-bit coverage bitmaps, to a glyph processor. The
// FreeType library, the cache manager and the font file table are shared by the whole process:
// made with the first renderer and released with the last. User-interface thread only.

#include "ovframework/Renderer/FontRenderer/FontRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

namespace OV
{
class LFreetypeFontRenderer : public LFontRenderer
{
public:
    LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& first, const RCPtr<LGlyphProcessor>& second);
    ~LFreetypeFontRenderer() override;

    OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                            LONG* descent) override;
    LONG RenderText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                    LGlyphProcessor* processor, LONG start, float widthLimit, LONG flags) override;

    // The cache manager's face requester: opens the file of the file id behind faceID (face 0 of
    // a collection) through the framework's files.
    static FT_Error RequestFace(FTC_FaceID faceID, FT_Library library, FT_Pointer requestData, FT_Face* face);
    // An 8-bit coverage copy of a rendered bitmap, top row first, stride = width: monochrome bits
    // become 0 or 255; rows of an upward (negative) pitch are turned over. Null for other pixel
    // modes.
    static RCPtr<LPixelBuffer<unsigned char>> MakeCoverage(const FT_Bitmap& bitmap);

private:
    // The sized face for the font at 96 DPI; false without a manager, file or face.
    static bool LookupSize(const ConstRCPtr<LFont>& font, FT_Size* size);
};
} // namespace OV
