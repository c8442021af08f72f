/*
 * Builds a complete colorizer in one call, as the constructor is private and the class has no
 * setters.
 */
#include "ovframework/Utilities/Graphics/Colorizer.h"

namespace OV
{
// The type is stored as given; IsTrueGradient is false for a value other than the two gradient
// types.
ConstRCPtr<LColorizer> LColorizer::Create(const StringT<WCHAR, char>& name, LONG type,
                                          const ColorT<float>& color, const ColorT<float>& endColor,
                                          float startX, float startY, float endX, float endY)
{
    RCPtr<LColorizer> colorizer(new LColorizer());
    colorizer->m_Name = name;
    colorizer->m_Type = type;
    colorizer->m_Color = color;
    colorizer->m_EndColor = endColor;
    colorizer->m_StartX = startX;
    colorizer->m_StartY = startY;
    colorizer->m_EndX = endX;
    colorizer->m_EndY = endY;
    return colorizer;
}
} // namespace OV
