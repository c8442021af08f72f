#include "ovframework/Renderer/Font.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Renderer/MeasurementRenderer.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"

namespace OV
{
namespace
{
using FontList = RCPtrArray<LFont, 16, 16>;

FontList& Fonts()
{
    static FontList fonts;
    return fonts;
}

LONG g_LastUniqueID = 0;

// The run-time library's case-insensitive wide comparison in the "C" locale: A-Z fold.
bool EqualNoCase(const StringT<WCHAR, char>& a, const StringT<WCHAR, char>& b)
{
    const WCHAR* p = a.GetString();
    const WCHAR* q = b.GetString();
    if (p == q)
    {
        return true;
    }
    auto fold = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + (u'a' - u'A')) : c; };
    for (; *p != 0 && *q != 0; ++p, ++q)
    {
        if (fold(*p) != fold(*q))
        {
            return false;
        }
    }
    return *p == *q;
}

float Bounded(float size)
{
    return size > LFont::kMaxSize ? LFont::kMaxSize : size;
}
} // namespace

LFont::LFont(const StringT<WCHAR, char>& name, float size, LONG style)
    : m_Name(name), m_Size(size), m_Style(style), m_UniqueID(++g_LastUniqueID)
{
}

ConstRCPtr<LFont> LFont::GetFont(const StringT<WCHAR, char>& name, float size, LONG style)
{
    size = Bounded(size);
    LONG index = FindFont(name, size, style);
    if (index >= 0)
    {
        return Fonts().ElementAt(static_cast<unsigned>(index));
    }
    RCPtr<LFont> font(new LFont(name, size, style));
    Fonts().PushBack(font);
    return font;
}

LONG LFont::FindFont(const StringT<WCHAR, char>& name, float size, LONG style)
{
    size = Bounded(size);
    const FontList& fonts = Fonts();
    for (int i = fonts.GetCount() - 1; i >= 0; --i)
    {
        const LFont* font = fonts.ElementAt(static_cast<unsigned>(i)).Get();
        if (font->m_Size == size && font->m_Style == style && EqualNoCase(font->m_Name, name))
        {
            return i;
        }
    }
    return -1;
}

LONG LFont::GetUniqueID(const ConstRCPtr<LFont>& font)
{
    return font->m_UniqueID;
}

void LFont::MeasureIfNeeded() const
{
    if (m_Height >= 0)
    {
        return;
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr)
    {
        return;
    }
    ConstRCPtr<LFont> self(const_cast<LFont*>(this));
    ConstRCPtr<LMeasurementRenderer> renderer = app->GetMeasurementRenderer();
    if (renderer)
    {
        renderer->GetFontMetrics(self, &m_Height, &m_Ascent, &m_Descent);
    }
}

LONG LFont::GetHeight() const
{
    MeasureIfNeeded();
    return m_Height;
}

LONG LFont::GetAscent() const
{
    MeasureIfNeeded();
    return m_Ascent;
}

LONG LFont::GetDescent() const
{
    MeasureIfNeeded();
    return m_Descent;
}

OVRESULT LFont::ReleaseInternalReferences()
{
    LONG index = FindFont(m_Name, m_Size, m_Style);
    if (index < 0 || Fonts().ElementAt(static_cast<unsigned>(index)).Get() != this)
    {
        return E_FAIL;
    }
    Fonts().RemoveRange(static_cast<unsigned>(index), 1);
    return 0;
}
} // namespace OV
