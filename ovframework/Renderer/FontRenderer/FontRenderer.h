#pragma once

// Turns a text and a font into glyph records for a glyph processor, which caches, draws and
// measures them; the OpenGL renderer draws and measures its text through one. User-interface
// thread only.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Renderer/FontRenderer/GlyphProcessor.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/include/OVResult.h"

namespace OV
{
class LFontRenderer : public virtual LRefCountedObject
{
public:
    LFontRenderer(const RCPtr<LGlyphProcessor>& first, const RCPtr<LGlyphProcessor>& second);
    ~LFontRenderer() override;

    // The text's extent relative to the pen origin on the baseline.
    virtual RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font);
    // Same contract as the measurement renderer's: E_FAIL, outputs untouched, without a face.
    virtual OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                                    LONG* descent) = 0;
    // Feeds the glyphs of text to processor; answers the number of characters consumed. A
    // positive widthLimit ends the text before the first glyph whose right edge passes it.
    virtual LONG RenderText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                            LGlyphProcessor* processor, LONG start, float widthLimit, LONG flags) = 0;
    // Left, top, right, bottom of the second processor's last text; zero without one.
    virtual void GetTextBounds(float bounds[4]) const;

    LGlyphProcessor* GetSecondGlyphProcessor() const { return m_Second.GetMutable(); }

private:
    RCPtr<LGlyphProcessor> m_First;
    RCPtr<LGlyphProcessor> m_Second;
};
} // namespace OV
