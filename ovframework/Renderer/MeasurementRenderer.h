#pragma once

// What the application hands out for measuring fonts and texts: the first root window's
// renderer.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
class LMeasurementRenderer : public virtual LRefCountedObject
{
public:
    // Line height in pixels, ascent as a negative offset from the baseline, descent positive.
    virtual OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                                    LONG* descent) const = 0;
    // The extent of the text drawn as one line, relative to its baseline.
    virtual RectT<float> MeasureText(const StringT<WCHAR, char>& text,
                                     const ConstRCPtr<LFont>& font) const = 0;
};
} // namespace OV
