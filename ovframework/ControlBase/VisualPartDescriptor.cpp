/*
 * Builds part descriptors from an image or from a colorizer alone. Neither factory loads or draws
 * anything: the descriptor only records the values, and GetVisualPart later makes the part from
 * them and caches it.
 */
#include "ovframework/ControlBase/VisualPartDescriptor.h"

namespace OV
{
ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateFromImage(const StringT<WCHAR, char>& name,
                                                                         const PartImage& image,
                                                                         LONG resizeType,
                                                                         const ConstRCPtr<LColorizer>& colorizer,
                                                                         float alphaModifier,
                                                                         const PartImage& mask)
{
    // An image part needs its image even when a colorizer is given, since the colorizer only tints
    // it.
    if (image.IsEmpty())
    {
        return nullptr;
    }
    RCPtr<LVisualPartDescriptor> part(new LVisualPartDescriptor());
    part->m_Name = name;
    part->m_Image = image;
    part->m_Width = image.width;
    part->m_Height = image.height;
    part->m_ResizeType = resizeType;
    part->m_Colorizer = colorizer;
    part->m_AlphaModifier = alphaModifier;
    part->m_Mask = mask;
    return part;
}

ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateFromColorizer(
    const StringT<WCHAR, char>& name, const ConstRCPtr<LColorizer>& colorizer, LONG width, LONG height,
    LONG resizeType, float alphaModifier, const PartImage& mask)
{
    // With no image, the colorizer is the sole source of colour, so null leaves nothing to draw.
    if (!colorizer)
    {
        return nullptr;
    }
    RCPtr<LVisualPartDescriptor> part(new LVisualPartDescriptor());
    part->m_Name = name;
    // Kept in full for an unmasked fill: a gradient 10000 wide gets a 4096-wide bitmap, but its
    // part still reports 10000.
    part->m_Width = width;
    part->m_Height = height;
    part->m_ResizeType = resizeType;
    part->m_Colorizer = colorizer;
    part->m_AlphaModifier = alphaModifier;
    part->m_Mask = mask;
    return part;
}

LVisualPartDescriptor::~LVisualPartDescriptor() = default;
} // namespace OV
