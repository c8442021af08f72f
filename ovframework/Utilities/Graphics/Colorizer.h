#pragma once

// A named fill of the skin: a solid colour, or a linear or radial gradient between two colours
// and two points.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Color.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
class LColorizer : public virtual LRefCountedObject
{
public:
    enum Type : LONG
    {
        kSolidFill = 0,
        kLinearGradient = 1,
        kRadialGradient = 2,
    };

    static ConstRCPtr<LColorizer> Create(const StringT<WCHAR, char>& name, LONG type,
                                         const ColorT<float>& color, const ColorT<float>& endColor,
                                         float startX, float startY, float endX, float endY);

    StringT<WCHAR, char> ToString() const override { return m_Name; }

    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    LONG GetType() const { return m_Type; }
    const ColorT<float>& GetColor() const { return m_Color; }
    const ColorT<float>& GetEndColor() const { return m_EndColor; }
    // A gradient whose two colours differ: one that cannot be drawn as a solid fill.
    bool IsTrueGradient() const
    {
        return (m_Type == kLinearGradient || m_Type == kRadialGradient) && !(m_EndColor == m_Color);
    }

private:
    LColorizer() = default;

    StringT<WCHAR, char> m_Name;
    LONG m_Type = kSolidFill;
    ColorT<float> m_Color;
    ColorT<float> m_EndColor;
    float m_StartX = 0.0f;
    float m_StartY = 0.0f;
    float m_EndX = 0.0f;
    float m_EndY = 0.0f;
};
} // namespace OV
