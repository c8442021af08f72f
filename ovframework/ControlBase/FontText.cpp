#include "ovframework/ControlBase/FontText.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <algorithm>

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

// The text without its leading blanks, or unchanged when it holds nothing else.
StringT<WCHAR, char> DropLeadingBlanks(const StringT<WCHAR, char>& text)
{
    const WCHAR* chars = text.GetString();
    int length = text.GetLength();
    int first = 0;
    while (first < length && IsBlank(chars[first]))
    {
        ++first;
    }
    return first == length ? text : text.Mid(first);
}

int LastIndexOf(const StringT<WCHAR, char>& text, int length, WCHAR c)
{
    const WCHAR* chars = text.GetString();
    for (int i = length - 1; i >= 0; --i)
    {
        if (chars[i] == c)
        {
            return i;
        }
    }
    return -1;
}
} // namespace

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

bool LFontText::SetText(const StringT<WCHAR, char>& text)
{
    if (text == m_Text)
    {
        return false;
    }
    m_Text = text;
    ClearLines();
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
        ClearLines();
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

int LFontText::FitLength(const StringT<WCHAR, char>& text, std::int32_t width) const
{
    const float limit = static_cast<float>(width);
    if (MeasureWidth(text) < limit)
    {
        return text.GetLength();
    }
    StringT<WCHAR, char> candidate = text;
    int answer = 0;
    for (;;)
    {
        int length = candidate.GetLength();
        int space = LastIndexOf(candidate, length, u' ');
        if (space >= 1)
        {
            StringT<WCHAR, char> before = candidate.Left(space);
            if (MeasureWidth(before) <= limit)
            {
                int hyphen = LastIndexOf(candidate, length, u'-');
                answer = (hyphen > space && MeasureWidth(candidate.Left(hyphen + 1)) <= limit) ? hyphen + 1
                                                                                               : space;
                break;
            }
            candidate = before;
            continue;
        }
        // A hyphen that ends the candidate is no break point.
        int hyphen = LastIndexOf(candidate, length - 1, u'-');
        if (hyphen < 0)
        {
            // A word wider than the width stays whole and overflows.
            answer = length;
            break;
        }
        StringT<WCHAR, char> upToHyphen = candidate.Left(hyphen + 1);
        if (MeasureWidth(upToHyphen) <= limit)
        {
            answer = hyphen + 1;
            break;
        }
        candidate = upToHyphen;
    }
    return answer < 1 ? candidate.GetLength() : answer;
}

StringArrayT<WCHAR, char> LFontText::WrapLines(std::int32_t width) const
{
    StringArrayT<WCHAR, char> lines;
    StringArrayT<WCHAR, char> paragraphs = SplitLines();
    for (int i = 0; i < paragraphs.GetCount(); ++i)
    {
        StringT<WCHAR, char> remaining = paragraphs.ElementAt(static_cast<unsigned>(i));
        int taken = FitLength(remaining, width);
        StringT<WCHAR, char> line = remaining.Left(taken);
        while (line.GetLength() < remaining.GetLength())
        {
            remaining = DropLeadingBlanks(remaining.Mid(taken));
            lines.PushBack(line);
            taken = FitLength(remaining, width);
            line = remaining.Left(taken);
        }
        lines.PushBack(line);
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
        m_Lines = m_WordWrap ? WrapLines(m_AreaWidth) : SplitLines();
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
    StringArrayT<WCHAR, char> lines = SplitLines();
    float widest = 0.0f;
    for (int i = 0; i < lines.GetCount(); ++i)
    {
        widest = std::max(widest, MeasureWidth(lines.ElementAt(static_cast<unsigned>(i))));
    }
    return RoundToInt(std::trunc(static_cast<double>(widest) + 0.99));
}

std::int32_t LFontText::GetTextHeight(std::int32_t width) const
{
    int count = m_WordWrap ? WrapLines(width).GetCount() : SplitLines().GetCount();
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
