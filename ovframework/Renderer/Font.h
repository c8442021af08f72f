#pragma once

// A font request (family name, size in points, style bits 1 bold, 2 italic, 4 underline,
// 8 strikeout) shared through one process-wide list, with its metrics measured once, on first
// demand, through the application's measurement renderer. User-interface thread only.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
class LFont : public virtual LRefCountedObject
{
public:
    // The largest size in points, an em as tall as the largest drawing surface (4096 pixels at
    // 96 dpi); a larger request, a product of relative sizes included, is taken as this one.
    // Metrics in pixels then stay far inside 32 bits, even summed over a long text's lines.
    static constexpr float kMaxSize = 3072.0f;

    // The shared font of that name (any letter case), size (exactly) and style, made and
    // listed when there is none.
    static ConstRCPtr<LFont> GetFont(const StringT<WCHAR, char>& name, float size, LONG style);
    // Index in the list, -1 when absent.
    static LONG FindFont(const StringT<WCHAR, char>& name, float size, LONG style);
    static LONG GetUniqueID(const ConstRCPtr<LFont>& font);

    // Each measures first while the height is negative (unmeasured). Without a measurement
    // renderer the font stays unmeasured: height -1, ascent and descent 0.
    LONG GetHeight() const;
    LONG GetAscent() const;
    LONG GetDescent() const;

    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    float GetSize() const { return m_Size; }
    LONG GetStyle() const { return m_Style; }

    // Takes the font out of the list; E_FAIL when it is not listed.
    OVRESULT ReleaseInternalReferences() override;

private:
    LFont(const StringT<WCHAR, char>& name, float size, LONG style);

    void MeasureIfNeeded() const;

    StringT<WCHAR, char> m_Name;
    float m_Size;
    LONG m_Style;
    mutable LONG m_Height = -1;
    mutable LONG m_Ascent = 0;
    mutable LONG m_Descent = 0;
    LONG m_UniqueID;
};
} // namespace OV
