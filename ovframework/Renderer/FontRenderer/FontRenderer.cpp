/*
 * Measures a text by running it through RenderText with the second processor and joining that
 * processor's bounds with the font's ascent and descent.
 */
#include "ovframework/Renderer/FontRenderer/FontRenderer.h"

#include <algorithm>

namespace OV
{
LFontRenderer::LFontRenderer(const RCPtr<LGlyphProcessor>& first, const RCPtr<LGlyphProcessor>& second)
    : m_First(first), m_Second(second)
{
}

LFontRenderer::~LFontRenderer() = default;

// A width limit of 0 never cuts the text, so 0 characters consumed from a non-empty text means
// nothing could be laid out.
RectT<float> LFontRenderer::MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font)
{
    const float ascent = static_cast<float>(font->GetAscent());
    const float descent = static_cast<float>(font->GetDescent());
    // Without a face the processor's bounds would describe an earlier text: an empty extent.
    if (RenderText(text, font, m_Second.GetMutable(), 0, 0.0f, LGlyphProcessor::kTextMeasure) == 0 &&
        !text.IsEmpty())
    {
        return {0.0f, ascent, 0.0f, descent - ascent};
    }
    float bounds[4] = {};
    GetTextBounds(bounds);
    // Ascent is negative, above the baseline: ascent -12, descent 3 and bounds from -14 to 2 give
    // y = -14 and height 17.
    const float y = std::min(bounds[1], ascent);
    return {bounds[0], y, bounds[2] + 1.0f - bounds[0], std::max(bounds[3], descent) - y};
}

void LFontRenderer::GetTextBounds(float bounds[4]) const
{
    bounds[0] = bounds[1] = bounds[2] = bounds[3] = 0.0f;
    if (m_Second)
    {
        m_Second->GetBounds(bounds);
    }
}
} // namespace OV
