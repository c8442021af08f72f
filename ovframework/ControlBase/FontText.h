#pragma once

// The laid-out label text of a look: lines broken at line feeds (and, with word wrap, at spaces
// and after hyphens to fit the text area), measured through the application's measurement
// renderer and placed by the alignments. Lines and their rectangles are rebuilt lazily after any
// change; wraps and the natural width are kept until the text or the font changes, so the layout
// rules asking again measure nothing. User-interface thread only.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringArray.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <cstdint>

namespace OV
{
class LFontText : public virtual LRefCountedObject
{
public:
    static RCPtr<LFontText> Create(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font);

    // Each answers true when the value changed; a change drops the laid-out lines.
    bool SetText(const StringT<WCHAR, char>& text);
    bool SetFont(const ConstRCPtr<LFont>& font);
    bool SetWordWrap(bool wordWrap);
    // An alignment change keeps the lines but drops their rectangles.
    void SetHorizontalAlignment(float alignment);
    void SetVerticalAlignment(float alignment);
    void SetAreaSize(std::int32_t width, std::int32_t height);

    const StringT<WCHAR, char>& GetText() const { return m_Text; }
    const ConstRCPtr<LFont>& GetFont() const { return m_Font; }
    bool GetWordWrap() const { return m_WordWrap; }
    float GetHorizontalAlignment() const { return m_HAlign; }
    float GetVerticalAlignment() const { return m_VAlign; }
    std::int32_t GetAreaWidth() const { return m_AreaWidth; }
    std::int32_t GetAreaHeight() const { return m_AreaHeight; }

    // Lays the text out when needed; answers the number of line rectangles.
    int Layout();
    // Width and height of the laid-out block, origin included.
    PointT<std::int32_t> GetExtent();
    // The widest line at line feeds only, rounded up to whole pixels.
    std::int32_t GetNaturalWidth() const;
    // The height the text would take at that width; the stored lines stay as they are.
    std::int32_t GetTextHeight(std::int32_t width) const;
    // All zero for an index past the last line.
    RectT<float> GetLineRect(int index);
    // The laid-out line's text; empty for an index past the last line.
    StringT<WCHAR, char> GetLine(int index);

private:
    // Ascending positions of a paragraph's spaces and hyphens, where its lines may break.
    struct BreakCandidates;
    struct Wrap
    {
        std::int32_t width = 0;
        StringArrayT<WCHAR, char> lines;
    };

    LFontText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font);

    void ClearLines();
    // Drops what was measured with the previous text or font.
    void ClearMeasured();
    bool CanMeasure() const;
    // Measured width, counting a rectangle's x offset as part of it, and height.
    RectT<float> Measure(const StringT<WCHAR, char>& text) const;
    float MeasureWidth(const StringT<WCHAR, char>& text) const { return Measure(text).width; }
    std::int32_t LineHeight() const;
    StringArrayT<WCHAR, char> SplitLines() const;
    // The kept wrap at that width, or a new one (kept when the text could be measured).
    StringArrayT<WCHAR, char> WrappedLines(std::int32_t width) const;
    StringArrayT<WCHAR, char> WrapLines(std::int32_t width) const;
    // The characters of the paragraph from start on that its next line takes.
    int FitLength(const StringT<WCHAR, char>& paragraph, int start, const BreakCandidates& candidates,
                  std::int32_t width) const;
    void MeasureLines();

    StringT<WCHAR, char> m_Text;
    ConstRCPtr<LFont> m_Font;
    float m_HAlign = 0.0f;
    float m_VAlign = 0.0f;
    bool m_WordWrap = false;
    std::int32_t m_AreaWidth = 0;
    std::int32_t m_AreaHeight = 0;
    StringArrayT<WCHAR, char> m_Lines;
    Array<RectT<float>> m_LineRects;
    // The layout rules ask at the width they try while the area keeps its own (the two differ
    // by rounding), so the two latest wraps are kept, the latest first.
    mutable Wrap m_Wraps[2];
    mutable int m_WrapCount = 0;
    mutable std::int32_t m_NaturalWidth = 0;
    mutable bool m_HasNaturalWidth = false;
};
} // namespace OV
