#pragma once

// The default back end: draws with GDI+ into the front surface of a GDI+ render context, keeps
// device-ready renderings of scaled, tiled and centred bitmaps and the paths built from
// polylines in two caches, and keeps text the same size in pixels at any display DPI.

#include "gdiplus/gdiplusflat.h"
#include "ovframework/Renderer/Gdi/GDIRenderContextInfo.h"
#include "ovframework/Renderer/PurgableObjectCache.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "ovframework/Utilities/Graphics/Rect.h"

#include <cstdint>
#include <vector>

namespace OV
{
class LGDIRenderer : public LRenderer
{
public:
    // Key of the bitmap cache: the bitmap, the destination size and how the bitmap fills it, so
    // one bitmap tiled and stretched to one size keeps a rendering of each, and for a destination
    // larger than the viewport the part of it that shows, relative to the destination, with the
    // context it shows in (empty and null for a whole rendering, so the two never meet). The
    // bitmap holds the rest a rendering depends on: its source rectangle is fixed and a tinted
    // copy is a bitmap of its own. The bucket comes from bits 4 to 11 of the GDI+ bitmap owning
    // the pixels, so all views of one image share a bucket.
    template <int Bits> struct CashableBitmapDescriptor
    {
        ConstRCPtr<LBitmap> bitmap;
        LONG width = 0;
        LONG height = 0;
        LONG resizeType = 0;
        RectT<LONG> part;
        // Tells the destinations of two contexts apart and is never followed: a part's pixels do
        // not depend on it, so a context made later at the same address may draw what is kept.
        const LRenderContextInfo* context = nullptr;

        bool operator==(const CashableBitmapDescriptor& other) const
        {
            return IsSameDestination(other) && part == other.part;
        }
        // One bitmap filling one destination size the same way in one context: a scroll over it
        // shows other parts of the same destination.
        bool IsSameDestination(const CashableBitmapDescriptor& other) const
        {
            return bitmap.Get() == other.bitmap.Get() && width == other.width && height == other.height &&
                   resizeType == other.resizeType && context == other.context;
        }
        static unsigned GetHashBits(const CashableBitmapDescriptor& key);
        static unsigned Get(const CashableBitmapDescriptor& key) { return GetHashBits(key); }
    };

    // A rendering the bitmap cache keeps; its pixels count among those held from its making until
    // it is destroyed. A whole rendering is a device-ready copy, drawn with one
    // GdipDrawCachedBitmap. What shows of a destination larger than the window stays in the bitmap
    // it was rendered into, as a device-ready copy cannot be rendered into again: a scroll replaces
    // its part every frame, and the next part of the same size takes the pixels of the one it
    // replaced rather than new ones.
    class LCachedBitmap : public virtual LRefCountedObject
    {
    public:
        // A device-ready copy of bitmap for the target.
        LCachedBitmap(Gdiplus::Bitmap* bitmap, Gdiplus::Graphics* target);
        // A transparent part of the size, at the target's resolution.
        LCachedBitmap(LONG width, LONG height, Gdiplus::Graphics* target);
        ~LCachedBitmap() override;
        LCachedBitmap(const LCachedBitmap&) = delete;
        LCachedBitmap& operator=(const LCachedBitmap&) = delete;
        Gdiplus::GpCachedBitmap* Get() const { return m_Cached; }
        // What a part is rendered into; null for a whole rendering.
        Gdiplus::Bitmap* GetPart() const { return m_Part; }
        std::uint64_t GetPixelCount() const { return m_PixelCount; }
        // 1:1 with its top left corner at (x, y), moved by the target's translation rounded to
        // whole pixels (origin, which the target's world transform holds), as a device-ready copy
        // is drawn.
        void Draw(Gdiplus::Graphics* target, const PointT<double>& origin, LONG x, LONG y) const;
        // Where a part's destination lay on its surface when the part was last drawn.
        const PointT<double>& GetShownAt() const { return m_ShownAt; }
        void SetShownAt(const PointT<double>& shownAt) { m_ShownAt = shownAt; }

    private:
        Gdiplus::GpCachedBitmap* m_Cached = nullptr;
        Gdiplus::Bitmap* m_Part = nullptr;
        std::uint64_t m_PixelCount = 0;
        PointT<double> m_ShownAt;
    };

    // A path in the alternate fill mode; with a matrix it draws a transformed copy.
    class LGraphicsPath : public virtual LRefCountedObject
    {
    public:
        LGraphicsPath();
        ~LGraphicsPath() override;
        Gdiplus::GpPath* Get() const { return m_Path; }
        void Fill(Gdiplus::Graphics* target, Gdiplus::GpBrush* brush, Gdiplus::GpMatrix* matrix) const;
        void Draw(Gdiplus::Graphics* target, Gdiplus::GpPen* pen, Gdiplus::GpMatrix* matrix) const;

    private:
        Gdiplus::GpPath* m_Path = nullptr;
    };

    using BitmapKey = CashableBitmapDescriptor<8>;
    using BitmapCache = PurgableObjectCache<LCachedBitmap, BitmapKey, BitmapKey>;
    using PathCache = PurgableObjectCache<LGraphicsPath, int, GetBits<8, 4, int>>;

    // The bitmap cache is purged at most this often, in system milliseconds.
    static constexpr LONG kPurgePeriodMs = 300000;
    // The renderings in the bitmap cache hold at most this many pixels together, two of the
    // largest viewport's: each is of a destination's size or of what shows of it, up to the
    // viewport's, so many large controls would otherwise keep gigabytes. The least recently drawn
    // make room for a new one.
    static constexpr std::uint64_t kCachedPixels = 2 * 4096 * 4096;

    LGDIRenderer();
    ~LGDIRenderer() override;

    OVRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                            LONG* descent) const override;
    // x 0, y the ascent, the width at 96 DPI with trailing blanks and 3 pixels added, the height.
    RectT<float> MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const override;
    LONG GetRendererType() const override { return kGdiPlus; }
    OVRESULT InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                   ConstRCPtr<LRenderContextInfo>* out) override;
    OVRESULT RenderStart(const ConstRCPtr<LRenderContextInfo>& context) override;
    OVRESULT RenderFinish(const ConstRCPtr<LRenderContextInfo>& context) override;
    void DrawText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                  const PointT<LONG>& position, const ColorT<float>& color) override;
    void FrameRect(const RectT<LONG>& rect, const ColorT<float>& color, float penWidth) override;
    // blend false sets the surface pixels themselves: neither origin nor clip applies.
    void FillRect(const RectT<LONG>& rect, const ColorT<float>& color, bool blend) override;
    void FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset,
                           bool cacheable) override;
    void DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                  float penWidth) override;
    void DrawLineSegments(const PolylineT<float>& points, const ColorT<float>& color,
                          const PointT<float>& offset, const PointT<float>& scale, bool cacheable) override;
    void DrawPolyline(const PolylineT<float>& points, const ColorT<float>& color, const PointT<float>& offset,
                      const PointT<float>& scale, bool cacheable) override;
    void DrawPolygon(const PolylineT<float>& points, const ColorT<float>& color, const PointT<float>& offset,
                     const PointT<float>& scale, bool cacheable) override;
    void FillPolygon(const PolylineT<float>& points, const ColorT<float>& color, const PointT<float>& offset,
                     const PointT<float>& scale, bool cacheable) override;
    // E_INVALIDARG for a null bitmap; throws outside a frame and for an invalid type that needs
    // a new rendering.
    OVRESULT DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<LONG>& destination,
                        LONG resizeType) override;
    OVRESULT DrawRenderContext(const ConstRCPtr<LRenderContextInfo>& source, const PointT<LONG>& destination,
                               const RectT<LONG>& sourceRect) override;
    OVRESULT ScrollRenderContext(const ConstRCPtr<LRenderContextInfo>& context,
                                 const PointT<LONG>& offset) override;
    void SetClipRect(const RectT<double>& clip) override;
    void Translate(const PointT<double>& delta) override;

    const BitmapCache& GetBitmapCache() const { return m_BitmapCache; }
    // The pixels of the scratch bitmaps that bitmaps are rendered into, whole or what shows of
    // them, counted as they are made, by every GDI+ renderer together.
    static std::uint64_t GetPixelsRendered();
    // The pixels of the renderings alive in every GDI+ renderer together, kept in a bitmap cache
    // or waiting to be rendered into again.
    static std::uint64_t GetPixelsHeld();
    // The pixels of the renderings made by every GDI+ renderer together, counted as they are made:
    // a part rendered into the pixels of one it replaced adds none.
    static std::uint64_t GetPixelsMade();
    LONG GetScreenDpi() const { return m_ScreenDpi; }
    float GetScale() const { return m_Scale; }

private:
    enum class PathKind
    {
        kSegments,
        kPolyline,
        kPolygon,
        kFill,
    };

    void DrawPath(PathKind kind, const PolylineT<float>& points, const ColorT<float>& color,
                  const PointT<float>& offset, const PointT<float>& scale, bool cacheable);
    // Renders the bitmap into a scratch bitmap of the destination size; throws for a bad type.
    Gdiplus::Bitmap* RenderBitmap(const LBitmap& bitmap, const RectT<LONG>& destination,
                                  LONG resizeType) const;
    // A part of shown's size holding what of the bitmap drawn into destination falls on shown,
    // rendered into the pixels of a part that went at the end of the last frame when one has
    // that size; throws for a bad type.
    RCPtr<LCachedBitmap> RenderShownPart(const LBitmap& bitmap, const RectT<LONG>& destination,
                                         const RectT<LONG>& shown, LONG resizeType);
    // The whole pixels of destination inside the current clip and the front surface; empty
    // when none are.
    RectT<LONG> ShownPart(const RectT<LONG>& destination) const;
    // At the end of the outermost frame: takes out of the bitmap cache the parts of the
    // destinations the frame drew that no longer show, for the next frame to render into.
    void RetireHiddenParts();
    // Frees the parts waiting to be rendered into, then empties the least recently used
    // renderings of the bitmap cache, until one of pixels more fits in kCachedPixels or none is
    // left.
    void MakeRoomInBitmapCache(std::uint64_t pixels);
    Gdiplus::Graphics* Target() const;
    static DWORD Now();

    float m_Scale = 1.0f;
    ConstRCPtr<LGDIRenderContextInfo> m_Current;
    Gdiplus::Bitmap* m_MeasuringBitmap;
    LONG m_ScreenDpi = 96;
    BitmapCache m_BitmapCache;
    // The bitmap cache's use counter when the outermost frame started: later uses are this frame's.
    std::uint32_t m_FrameStartUse = 0;
    // Whether the current outermost frame drew a part.
    bool m_PartsDrawn = false;
    // Parts the last frame's end took out of the cache, lent to the new parts of their size until
    // the end of the next frame, which frees the rest.
    std::vector<RCPtr<LCachedBitmap>> m_SpareParts;
    // The bitmap cache's entries holding parts, gathered at each frame's end.
    std::vector<int> m_PartEntries;
    PathCache m_PathCache;
    DWORD m_LastPurge;
};
} // namespace OV
