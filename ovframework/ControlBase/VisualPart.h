#pragma once

// One drawable piece of a look: a bitmap drawn stretched, tiled or centred, or a plain colour
// fill. Built from a part descriptor, which caches it; the cached reference is the part's
// internal one, so the part goes (and the descriptor forgets it) when no look holds it any
// more. Immutable after construction. User-interface thread only.

#include "common/WinTypes.h"
#include "ovframework/ControlBase/VisualPartDescriptor.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "ovframework/Utilities/Graphics/Colorizer.h"
#include "ovframework/Utilities/Graphics/Point.h"

#include <cstdint>

namespace OV
{
class LRenderer;

class LVisualPart : public virtual LRefCountedObject
{
public:
    // The bitmaps parts make of their own (tinted copies and fills) hold at most this many
    // pixels together, four of the largest fills: each part is bounded, but a skin may have any
    // number of parts. The control panel's own skin makes none.
    static constexpr std::uint64_t kMaxPixelsHeld = 4 * 4096 * 4096;

    // A colorizer with a bitmap, a mask or a gradient turns into a tinted bitmap at once
    // (throwing what the bitmap tinting throws); a solid colorizer alone stays a colour fill.
    // The part size is the bitmap's, else width x height. A fill, the bitmap a gradient colorizer
    // of one colour makes alone, is at most 4096 pixels on either axis and the part keeps width x
    // height.
    LVisualPart(const StringT<WCHAR, char>& name, const ConstRCPtr<LBitmap>& bitmap, LONG width, LONG height,
                LONG resizeType, const ConstRCPtr<LColorizer>& colorizer, float alphaModifier,
                const ConstRCPtr<LBitmap>& mask, const ConstRCPtr<LVisualPartDescriptor>& descriptor);
    ~LVisualPart() override;

    // Draws at the current origin into (0, 0, size rounded); throws for a part with nothing
    // to draw.
    virtual OVRESULT Draw(LRenderer& renderer, const PointT<float>& size) const;

    // Packed 0xAARRGGBB of the part's own pixel; transparent outside the part.
    std::uint32_t GetColorAtPoint(const PointT<LONG>& point) const;
    // The colour at a point of the part as drawn at drawnSize.
    std::uint32_t GetColorAtPoint(const PointT<float>& point, const PointT<float>& drawnSize) const;

    // The pixels of the bitmaps the parts alive have made of their own.
    static std::uint64_t GetPixelsHeld();

    // Makes the descriptor forget this part when only its cached reference is left.
    OVRESULT ReleaseInternalReferences() override;

    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    const ConstRCPtr<LBitmap>& GetBitmap() const { return m_Bitmap; }
    LONG GetWidth() const { return m_Width; }
    LONG GetHeight() const { return m_Height; }
    LONG GetResizeType() const { return m_ResizeType; }
    const ConstRCPtr<LColorizer>& GetColorizer() const { return m_Colorizer; }
    float GetAlphaModifier() const { return m_AlphaModifier; }
    // The colorizer's colour with its alpha scaled by the alpha modifier.
    ColorT<float> GetFillColor() const;

private:
    std::uint32_t PixelAt(LONG x, LONG y) const { return GetColorAtPoint(PointT<LONG>{x, y}); }
    // A fill drawn larger than its bitmap on an axis where the bitmap is smaller than the fill.
    OVRESULT DrawBeyondItsBitmap(LRenderer& renderer, LONG w, LONG h) const;

    StringT<WCHAR, char> m_Name;
    ConstRCPtr<LBitmap> m_Bitmap;
    LONG m_Width = 0;
    LONG m_Height = 0;
    LONG m_ResizeType = 0;
    ConstRCPtr<LColorizer> m_Colorizer;
    float m_AlphaModifier = 1.0f;
    ConstRCPtr<LBitmap> m_Mask;
    // The bitmap was made from the colorizer alone: one colour throughout.
    bool m_IsFill = false;
    // The pixels of the bitmap made for this part, counted in GetPixelsHeld.
    std::uint64_t m_PixelsMade = 0;
    ConstRCPtr<LVisualPartDescriptor> m_Descriptor;
};
} // namespace OV
