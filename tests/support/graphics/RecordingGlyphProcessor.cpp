/*
 * Logs each text and glyph call before passing it to the next processor, if there is one. Without
 * one, it supplies the answers itself. Bounds queries are forwarded but not logged.
 */
#include "tests/support/graphics/RecordingGlyphProcessor.h"

namespace sim
{
void RecordingGlyphProcessor::BeginText(const OV::ConstRCPtr<OV::LFont>& font, LONG flags)
{
    calls.emplace_back("begin");
    if (m_Next)
    {
        m_Next->BeginText(font, flags);
    }
}

void RecordingGlyphProcessor::EndText()
{
    calls.emplace_back("end");
    if (m_Next)
    {
        m_Next->EndText();
    }
}

std::uint16_t RecordingGlyphProcessor::LookupGlyph(SGlyphRecord& record)
{
    calls.emplace_back("lookup");
    // Alone, it reports index, box and bitmap all as needed, whatever the record holds.
    const std::uint16_t need = m_Next ? m_Next->LookupGlyph(record) : kNeedIndex | kNeedBox | kNeedBitmap;
    answers.push_back(need);
    return need;
}

void RecordingGlyphProcessor::AddGlyph(SGlyphRecord& record)
{
    calls.emplace_back("add");
    // Copied before forwarding, so later changes by the next processor do not show.
    added.push_back(record);
    if (m_Next)
    {
        m_Next->AddGlyph(record);
    }
}

void RecordingGlyphProcessor::GetBounds(float bounds[4]) const
{
    if (m_Next)
    {
        m_Next->GetBounds(bounds);
        return;
    }
    bounds[0] = bounds[1] = bounds[2] = bounds[3] = 0.0f;
}

void RecordingGlyphProcessor::Clear()
{
    // Empties only the log; the next processor is not told.
    calls.clear();
    answers.clear();
    added.clear();
}
} // namespace sim
