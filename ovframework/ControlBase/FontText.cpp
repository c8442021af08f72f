#include "ovframework/ControlBase/FontText.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace OV
{
namespace
{
const StringT<WCHAR, char>& LineFeed()
{
    static const StringT<WCHAR, char> set(u"\n");
    return set;
}

bool IsBlank(WCHAR c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Of the ascending candidate line ends, how many from the first on fit: steps doubling from the
// first, then halving between the last that fits and the first that does not. Exact as long as a
// longer prefix of a line never measures narrower than a shorter one; a line of k candidates
// costs about 2 log2 k measurements.
template <class Fits> int CountFitting(const int* ends, int count, const Fits& fits)
{
    if (count == 0 || !fits(ends[0]))
    {
        return 0;
    }
    // ends[0, fitting) fit; ends[bound, count) do not.
    int fitting = 1;
    int bound = count;
    for (int step = 1; fitting < bound; step *= 2)
    {
        const int probe = std::min(fitting - 1 + step, bound - 1);
        if (!fits(ends[probe]))
        {
            bound = probe;
            break;
        }
        fitting = probe + 1;
    }
    while (fitting < bound)
    {
        const int middle = fitting + (bound - fitting) / 2;
        if (fits(ends[middle]))
        {
            fitting = middle + 1;
        }
        else
        {
            bound = middle;
        }
    }
    return fitting;
}

// Which prefixes of a line fit the width, each length measured once. A prefix much longer than the
// longest known to fit is approached through shorter ones, each at most twice that and a word's
// slack, so no measurement reaches far past the line, however far its next break or the
// paragraph's end lies. Exact under the same assumption as above.
template <class Measure> class LinePrefixes
{
public:
    LinePrefixes(const Measure& measure, int rest, float limit)
        : m_Measure(measure), m_Rest(rest), m_Limit(limit)
    {
    }

    // Whether the first length characters measure at most the width.
    bool Fits(int length)
    {
        while (length > m_Fitting && length < m_Unfit)
        {
            const int probe = length - m_Fitting <= m_Fitting + kSlack ? length : 2 * m_Fitting + kSlack;
            const float width = m_Measure(probe);
            if (width <= m_Limit)
            {
                m_Fitting = probe;
                m_FittingWidth = width;
            }
            else
            {
                m_Unfit = probe;
            }
        }
        return length <= m_Fitting;
    }

    // Whether the whole rest of the paragraph measures narrower than the width.
    bool RestIsNarrower() { return Fits(m_Rest) && m_FittingWidth < m_Limit; }

private:
    // More than most words, so that ordinary text measures only at its spaces.
    static constexpr int kSlack = 32;

    const Measure& m_Measure;
    const int m_Rest;
    const float m_Limit;
    // Prefixes up to m_Fitting characters fit (the longest measured m_FittingWidth); none from m_Unfit on.
    int m_Fitting = 0;
    float m_FittingWidth = 0.0f;
    int m_Unfit = std::numeric_limits<int>::max();
};
} // namespace

struct LFontText::BreakCandidates
{
    explicit BreakCandidates(const StringT<WCHAR, char>& paragraph)
    {
        const WCHAR* chars = paragraph.GetString();
        const int length = paragraph.GetLength();
        for (int i = 0; i < length; ++i)
        {
            if (chars[i] == u' ')
            {
                spaces.push_back(i);
            }
            else if (chars[i] == u'-')
            {
                hyphens.push_back(i);
            }
        }
    }

    std::vector<int> spaces;
    std::vector<int> hyphens;
};

RCPtr<LFontText> LFontText::Create(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font)
{
    return RCPtr<LFontText>(new LFontText(text, font));
}

LFontText::LFontText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font)
    : m_Text(text), m_Font(font)
{
}

void LFontText::ClearLines()
{
    m_Lines.Clear();
    m_LineRects.Clear();
}

void LFontText::ClearMeasured()
{
    ClearLines();
    for (Wrap& wrap : m_Wraps)
    {
        wrap.lines.Clear();
    }
    m_WrapCount = 0;
    m_HasNaturalWidth = false;
}

bool LFontText::SetText(const StringT<WCHAR, char>& text)
{
    if (text == m_Text)
    {
        return false;
    }
    m_Text = text;
    ClearMeasured();
    return true;
}

bool LFontText::SetFont(const ConstRCPtr<LFont>& font)
{
    bool same = font.IsEmpty() == m_Font.IsEmpty();
    if (same && !font.IsEmpty())
    {
        same = font->GetName() == m_Font->GetName() && font->GetSize() == m_Font->GetSize() &&
               font->GetStyle() == m_Font->GetStyle();
    }
    m_Font = font;
    if (!same)
    {
        ClearMeasured();
    }
    return !same;
}

bool LFontText::SetWordWrap(bool wordWrap)
{
    if (wordWrap == m_WordWrap)
    {
        return false;
    }
    m_WordWrap = wordWrap;
    ClearLines();
    return true;
}

void LFontText::SetHorizontalAlignment(float alignment)
{
    if (alignment != m_HAlign)
    {
        m_HAlign = alignment;
        m_LineRects.Clear();
    }
}

void LFontText::SetVerticalAlignment(float alignment)
{
    if (alignment != m_VAlign)
    {
        m_VAlign = alignment;
        m_LineRects.Clear();
    }
}

void LFontText::SetAreaSize(std::int32_t width, std::int32_t height)
{
    if (width != m_AreaWidth || height != m_AreaHeight)
    {
        m_AreaWidth = width;
        m_AreaHeight = height;
        ClearLines();
    }
}

bool LFontText::CanMeasure() const
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr && !app->GetMeasurementRenderer().IsEmpty();
}

RectT<float> LFontText::Measure(const StringT<WCHAR, char>& text) const
{
    // Renderers need a font to measure with; without one (or before the first root window
    // exists) a text takes no room.
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (m_Font.IsEmpty() || app == nullptr)
    {
        return {};
    }
    ConstRCPtr<LMeasurementRenderer> renderer = app->GetMeasurementRenderer();
    if (renderer.IsEmpty())
    {
        return {};
    }
    RectT<float> measured = renderer->MeasureText(text, m_Font);
    if (measured.x != 0.0f)
    {
        measured.width += measured.x;
        measured.x = 0.0f;
    }
    return measured;
}

std::int32_t LFontText::LineHeight() const
{
    // An unmeasured font answers -1.
    return m_Font.IsEmpty() ? 0 : std::max<LONG>(m_Font->GetHeight(), 0);
}

StringArrayT<WCHAR, char> LFontText::SplitLines() const
{
    return m_Text.Split(LineFeed());
}

int LFontText::FitLength(const StringT<WCHAR, char>& paragraph, int start, const BreakCandidates& candidates,
                         std::int32_t width) const
{
    const int length = paragraph.GetLength();
    if (start >= length)
    {
        return 0;
    }
    const auto measure = [&](int count) { return MeasureWidth(paragraph.Mid(start, count)); };
    LinePrefixes<decltype(measure)> prefixes(measure, length - start, static_cast<float>(width));
    auto fits = [&](int end) { return prefixes.Fits(end - start); };

    // A space that begins the line is no break.
    const std::vector<int>& allSpaces = candidates.spaces;
    const auto firstSpace = std::upper_bound(allSpaces.begin(), allSpaces.end(), start);
    const int* spaces = allSpaces.data() + (firstSpace - allSpaces.begin());
    const int spaceCount = static_cast<int>(allSpaces.end() - firstSpace);
    const int fitting = CountFitting(spaces, spaceCount, fits);
    // Unless every break fits, one measured wider than the width, and the whole rest is no narrower.
    if (fitting == spaceCount && prefixes.RestIsNarrower())
    {
        return length - start;
    }

    const std::vector<int>& hyphens = candidates.hyphens;
    if (fitting > 0)
    {
        // The line ends at the last space that fits, or after the last hyphen of the word that
        // follows it when that fits too.
        const int space = spaces[fitting - 1];
        const int wordEnd = fitting < spaceCount ? spaces[fitting] : length;
        const auto after = std::lower_bound(hyphens.begin(), hyphens.end(), wordEnd);
        const int hyphen = after == hyphens.begin() ? -1 : *(after - 1);
        return (hyphen > space && fits(hyphen + 1) ? hyphen + 1 : space) - start;
    }

    // The first word alone is too wide: it breaks after the last of its hyphens that fits (a
    // hyphen that ends it is no break), after its first hyphen when none fits, and stays whole
    // and overflows without one.
    const int wordEnd = spaceCount > 0 ? spaces[0] : length;
    const auto first = std::lower_bound(hyphens.begin(), hyphens.end(), start);
    const auto last = std::lower_bound(first, hyphens.end(), wordEnd - 1);
    if (first == last)
    {
        return wordEnd - start;
    }
    const int fittingHyphens =
        CountFitting(&*first, static_cast<int>(last - first), [&](int hyphen) { return fits(hyphen + 1); });
    return first[fittingHyphens > 0 ? fittingHyphens - 1 : 0] + 1 - start;
}

StringArrayT<WCHAR, char> LFontText::WrapLines(std::int32_t width) const
{
    StringArrayT<WCHAR, char> lines;
    StringArrayT<WCHAR, char> paragraphs = SplitLines();
    for (int i = 0; i < paragraphs.GetCount(); ++i)
    {
        const StringT<WCHAR, char>& paragraph = paragraphs.ElementAt(static_cast<unsigned>(i));
        const BreakCandidates candidates(paragraph);
        const WCHAR* chars = paragraph.GetString();
        const int length = paragraph.GetLength();
        int start = 0;
        for (;;)
        {
            const int end = start + FitLength(paragraph, start, candidates, width);
            if (end >= length)
            {
                lines.PushBack(paragraph.Mid(start));
                break;
            }
            lines.PushBack(paragraph.Mid(start, end - start));
            // The next line starts after the blanks, unless only blanks remain.
            int next = end;
            while (next < length && IsBlank(chars[next]))
            {
                ++next;
            }
            start = next < length ? next : end;
        }
    }
    return lines;
}

StringArrayT<WCHAR, char> LFontText::WrappedLines(std::int32_t width) const
{
    for (int i = 0; i < m_WrapCount; ++i)
    {
        if (m_Wraps[i].width == width)
        {
            if (i > 0)
            {
                std::swap(m_Wraps[0], m_Wraps[i]);
            }
            return m_Wraps[0].lines;
        }
    }
    StringArrayT<WCHAR, char> lines = WrapLines(width);
    // Without a renderer the text measured nothing: not worth keeping.
    if (CanMeasure())
    {
        m_Wraps[1] = std::move(m_Wraps[0]);
        m_Wraps[0] = Wrap{width, lines};
        m_WrapCount = std::min(m_WrapCount + 1, 2);
    }
    return lines;
}

void LFontText::MeasureLines()
{
    if (m_Lines.GetCount() == 0)
    {
        m_Lines.PushBack(StringT<WCHAR, char>());
    }
    const float lineHeight = static_cast<float>(LineHeight());
    const int count = m_Lines.GetCount();
    const float top = (static_cast<float>(m_AreaHeight) - lineHeight * static_cast<float>(count)) * m_VAlign;
    for (int i = 0; i < count; ++i)
    {
        RectT<float> measured = Measure(m_Lines.ElementAt(static_cast<unsigned>(i)));
        float x = (static_cast<float>(m_AreaWidth) - measured.width) * m_HAlign;
        float y = lineHeight * static_cast<float>(i) + top;
        m_LineRects.PushBack({x, y, measured.width, measured.height});
    }
}

int LFontText::Layout()
{
    if (m_Lines.GetCount() == 0)
    {
        m_LineRects.Clear();
        m_Lines = m_WordWrap ? WrappedLines(m_AreaWidth) : SplitLines();
    }
    if (m_LineRects.GetCount() == 0)
    {
        MeasureLines();
    }
    return m_LineRects.GetCount();
}

PointT<std::int32_t> LFontText::GetExtent()
{
    int count = Layout();
    RectT<float> bounds{};
    for (int i = 0; i < count; ++i)
    {
        RectT<float>::Union(bounds, bounds, m_LineRects.ElementAt(static_cast<unsigned>(i)));
    }
    PointT<float> size = ClampPointToFloat({bounds.width, bounds.height});
    return RoundPointToLong(size);
}

std::int32_t LFontText::GetNaturalWidth() const
{
    if (m_HasNaturalWidth)
    {
        return m_NaturalWidth;
    }
    StringArrayT<WCHAR, char> lines = SplitLines();
    float widest = 0.0f;
    for (int i = 0; i < lines.GetCount(); ++i)
    {
        widest = std::max(widest, MeasureWidth(lines.ElementAt(static_cast<unsigned>(i))));
    }
    const std::int32_t natural = RoundToInt(std::trunc(static_cast<double>(widest) + 0.99));
    if (CanMeasure())
    {
        m_NaturalWidth = natural;
        m_HasNaturalWidth = true;
    }
    return natural;
}

std::int32_t LFontText::GetTextHeight(std::int32_t width) const
{
    int count = m_WordWrap ? WrappedLines(width).GetCount() : SplitLines().GetCount();
    return count * LineHeight();
}

RectT<float> LFontText::GetLineRect(int index)
{
    int count = Layout();
    if (index < 0 || index >= count)
    {
        return {};
    }
    return m_LineRects.ElementAt(static_cast<unsigned>(index));
}

StringT<WCHAR, char> LFontText::GetLine(int index)
{
    int count = Layout();
    if (index < 0 || index >= count)
    {
        return {};
    }
    return m_Lines.ElementAt(static_cast<unsigned>(index));
}
} // namespace OV
