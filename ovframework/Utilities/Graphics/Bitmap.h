#pragma once

// The framework's image: a GDI+ bitmap loaded from a file or from a "GDIPLUS" resource, or a
// rectangle of another bitmap sharing its pixels. Loaded images sit in one process-wide cache
// keyed by their normalised name while anyone outside holds them. LBitmapData exposes the
// locked 32-bit ARGB pixels of a pixel owner. User-interface thread only.

#include "common/WinTypes.h"
#include "gdiplus/gdiplusflat.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Color.h"
#include "ovframework/Utilities/Graphics/Colorizer.h"
#include "ovframework/Utilities/Graphics/PixelBuffer.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <cstdint>

namespace OV
{
class LBitmapData;

class LBitmap : public virtual LRefCountedObject
{
public:
    LBitmap();
    // A path beginning with "::" names a resource of type "GDIPLUS"; a failed load leaves the
    // bitmap without pixels.
    LBitmap(const StringT<WCHAR, char>& path, const StringT<WCHAR, char>& cacheKey);
    ~LBitmap() override;

    // The shared bitmap of that name, decoded on the first request; null when it cannot be
    // loaded.
    static ConstRCPtr<LBitmap> LoadCached(const StringT<WCHAR, char>& path);

    // A view sharing the pixels; a width or height that is not positive means the whole bitmap.
    // The rectangle is clipped to the pixel owner's image; a view of none of it is empty at the
    // image's corner.
    ConstRCPtr<LBitmap> CreateSubBitmap(LONG x, LONG y, LONG width, LONG height) const;
    // A bitmap owning a copy of this bitmap's rectangle.
    ConstRCPtr<LBitmap> CloneArea() const;
    // The GDI+ bitmap holding the pixels: this bitmap's own, else its owner's.
    Gdiplus::Bitmap* GetGdiplusBitmap() const;
    // The identity of the GDI+ bitmap holding the pixels, shared by a bitmap and its
    // sub-bitmaps; 0 without pixels.
    std::uintptr_t GetHandle() const { return reinterpret_cast<std::uintptr_t>(GetGdiplusBitmap()); }
    // The locked pixels of the whole pixel owner.
    ConstRCPtr<LBitmapData> GetBitmapData() const;
    // Transparent black when GDI+ fails or the point lies outside the pixel owner's image.
    ColorT<float> GetPixel(LONG x, LONG y) const;

    LONG GetX() const { return m_Rect.x; }
    LONG GetY() const { return m_Rect.y; }
    LONG GetWidth() const { return m_Rect.width; }
    LONG GetHeight() const { return m_Rect.height; }
    const RectT<LONG>& GetRect() const { return m_Rect; }
    const ConstRCPtr<LBitmap>& GetOwner() const { return m_Owner; }
    const StringT<WCHAR, char>& GetPath() const { return m_Path; }
    const StringT<WCHAR, char>& GetCacheKey() const { return m_CacheKey; }
    bool HasPixels() const { return GetGdiplusBitmap() != nullptr; }

    // Tints the bitmap's rectangle in place.
    static void ApplyColorizer(const ConstRCPtr<LBitmap>& bitmap, const ConstRCPtr<LColorizer>& colorizer,
                               float alphaModifier);
    static ConstRCPtr<LBitmap> CreateColorizedBitmap(const ConstRCPtr<LColorizer>& colorizer,
                                                     float alphaModifier, const PointT<LONG>& size);
    static ConstRCPtr<LBitmap> CreateFilledBitmap(const PointT<LONG>& size, const ColorT<float>& color);
    // Gradient fills are not provided: always raises the domain error.
    [[noreturn]] static ConstRCPtr<LBitmap> CreateGradientFilledBitmap(
        const PointT<LONG>& size, const ConstRCPtr<LColorizer>& colorizer, bool radial);
    static ConstRCPtr<LBitmap> CreatePartBitmap(const ConstRCPtr<LColorizer>& colorizer, float alphaModifier,
                                                const PointT<LONG>& size, const ConstRCPtr<LBitmap>& image,
                                                const ConstRCPtr<LBitmap>& mask);

    // The pixels of every bitmap made here with memory of its own (fills and copies), counted as
    // they are asked of GDI+, whether or not it can provide them.
    static std::uint64_t GetPixelsRequested();

    // Leaves the cache when only the cache's reference remains.
    OVRESULT ReleaseInternalReferences() override;

private:
    // Owns the GDI+ bitmap.
    explicit LBitmap(Gdiplus::Bitmap* pixels);

    void LoadFromResource(const StringT<WCHAR, char>& name);

    RectT<LONG> m_Rect{};
    ConstRCPtr<LBitmap> m_Owner;
    StringT<WCHAR, char> m_Path;
    StringT<WCHAR, char> m_CacheKey;
    Gdiplus::Bitmap* m_Pixels = nullptr;
    // The stream a resource image was decoded from, kept while the bitmap lives.
    IStream* m_Stream = nullptr;
};

class LBitmapData : public IPixelBuffer<LONG>, public virtual LRefCountedObject
{
public:
    // The owner's pixels locked as 32-bit ARGB; a lock failure is kept on the GDI+ bitmap and
    // leaves no pixels. A delegate is refused.
    LBitmapData(const ConstRCPtr<LBitmap>& bitmap, UINT lockMode, IPixelBuffer<LONG>* delegate);
    ~LBitmapData() override;

    LONG GetWidth() const override { return static_cast<LONG>(m_Data.Width); }
    LONG GetHeight() const override { return static_cast<LONG>(m_Data.Height); }
    LONG GetStride() const override { return m_Data.Stride; }
    // First-row address + y rows + x pixels; null when nothing is locked.
    const LONG* GetPixelAddress(LONG x, LONG y) const override;
    LONG* GetPixelAddress(LONG x, LONG y) override;
    bool IsLocked() const { return m_Locked; }

private:
    ConstRCPtr<LBitmap> m_Bitmap;
    Gdiplus::BitmapData m_Data{};
    bool m_Locked = false;
};

// The long form of a path; the path as given when that fails or needs more than 260 characters.
StringT<WCHAR, char> ToLongPathName(const StringT<WCHAR, char>& path);
} // namespace OV
