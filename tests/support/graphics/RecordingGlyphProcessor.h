#pragma once

// A glyph processor that records what a font renderer hands it: the calls in order and a copy of
// every looked-up and added glyph record. In front of another processor it forwards each call
// and records that one's answers; alone it asks for everything and holds nothing.

#include "ovframework/Renderer/FontRenderer/GlyphProcessor.h"

#include <string>
#include <vector>

namespace sim
{
class RecordingGlyphProcessor : public OV::LGlyphProcessor
{
public:
    explicit RecordingGlyphProcessor(OV::LGlyphProcessor* next = nullptr) : m_Next(next) {}

    void BeginText(const OV::ConstRCPtr<OV::LFont>& font, LONG flags) override;
    void EndText() override;
    std::uint16_t LookupGlyph(SGlyphRecord& record) override;
    void AddGlyph(SGlyphRecord& record) override;
    void GetBounds(float bounds[4]) const override;

    void Clear();

    // "begin", "lookup", "add", "end".
    std::vector<std::string> calls;
    std::vector<std::uint16_t> answers;
    std::vector<SGlyphRecord> added;

private:
    OV::RCPtr<OV::LGlyphProcessor> m_Next;
};
} // namespace sim
