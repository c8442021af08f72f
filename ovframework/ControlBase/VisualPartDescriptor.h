#pragma once

// A named part of the skin: a rectangle of an image, tinted and masked by an optional
// colorizer, or a colorizer fill of a given size. Shared by every look that uses it; the
// drawable part is built from it on first use and cached here. User-interface thread.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Colorizer.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
class LVisualPart;

// A rectangle of an image file or resource; an empty path means no image.
struct PartImage
{
    StringT<WCHAR, char> path;
    LONG x = 0;
    LONG y = 0;
    LONG width = 0;
    LONG height = 0;

    bool IsEmpty() const { return path.IsEmpty(); }
};

class LVisualPartDescriptor : public virtual LRefCountedObject
{
public:
    enum ResizeType : LONG
    {
        kStretch = 0,
        kTile = 1,
        kCenter = 2,
    };

    // Null for an empty image path; the natural size is the image rectangle's.
    static ConstRCPtr<LVisualPartDescriptor> CreateFromImage(const StringT<WCHAR, char>& name,
                                                             const PartImage& image, LONG resizeType,
                                                             const ConstRCPtr<LColorizer>& colorizer,
                                                             float alphaModifier, const PartImage& mask);
    // Null without a colorizer.
    static ConstRCPtr<LVisualPartDescriptor> CreateFromColorizer(const StringT<WCHAR, char>& name,
                                                                 const ConstRCPtr<LColorizer>& colorizer,
                                                                 LONG width, LONG height, LONG resizeType,
                                                                 float alphaModifier, const PartImage& mask);
    ~LVisualPartDescriptor() override;

    StringT<WCHAR, char> ToString() const override { return m_Name; }

    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    const PartImage& GetImage() const { return m_Image; }
    LONG GetWidth() const { return m_Width; }
    LONG GetHeight() const { return m_Height; }
    LONG GetResizeType() const { return m_ResizeType; }
    const ConstRCPtr<LColorizer>& GetColorizer() const { return m_Colorizer; }
    float GetColorizerAlphaModifier() const { return m_AlphaModifier; }
    const PartImage& GetMask() const { return m_Mask; }

    // The drawable part, built on first use (defined beside LVisualPart).
    ConstRCPtr<LVisualPart> GetVisualPart() const;
    // The cache slot behind GetVisualPart: the built part holds this descriptor back as an
    // internal reference and empties the slot when only that cycle is left.
    const ConstRCPtr<LRefCountedObject>& GetCachedVisualPart() const { return m_VisualPart; }
    void SetCachedVisualPart(const ConstRCPtr<LRefCountedObject>& part) const { m_VisualPart = part; }

private:
    LVisualPartDescriptor() = default;

    StringT<WCHAR, char> m_Name;
    PartImage m_Image;
    LONG m_Width = 0;
    LONG m_Height = 0;
    LONG m_ResizeType = kStretch;
    ConstRCPtr<LColorizer> m_Colorizer;
    float m_AlphaModifier = 1.0f;
    PartImage m_Mask;
    mutable ConstRCPtr<LRefCountedObject> m_VisualPart;
    // A part refused for the pixels it would hold is reported once.
    mutable bool m_RefusalReported = false;
};
} // namespace OV
