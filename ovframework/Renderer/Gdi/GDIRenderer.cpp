/*
 * Draws text, lines, shapes and bitmaps through GDI+ into the front surface of the render context
 * whose frame is open. RenderStart makes that context current and fits its surfaces; RenderFinish
 * presents it and returns to the enclosing frame, if there is one. Position and clip live in the
 * context's state and are mirrored into the target by Translate and SetClipRect. Built paths and
 * resized bitmaps are cached between frames; the bitmap cache works to a pixel budget, and its
 * hidden parts are retired when the outermost frame ends.
 */
#include "ovframework/Renderer/Gdi/GDIRenderer.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "win32/MMSystem.h"
#include "win32/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace OV
{
namespace
{
using namespace Gdiplus;

constexpr LANGID kLangNeutral = 0;
constexpr double kCoordinateLimit = 4503599627370496.0; // 2^52

WorkCounter g_PixelsRendered;
// The pixels of cached renderings made and destroyed: what is held is the difference.
WorkCounter g_PixelsCached;
WorkCounter g_PixelsFreed;

// The pixels of a width x height area, neither negative.
std::uint64_t PixelCount(std::int64_t width, std::int64_t height)
{
    // The product is formed in 64 bits: 65536 x 65536 gives 4294967296, which 32 bits could not
    // hold. Each factor is cut to 32 bits first, hence the demand that neither is negative.
    return std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
}

// Rounds half away from zero, truncating towards zero, in floats.
LONG RoundFloat(float value)
{
    // 2.5 becomes 3 and -2.5 becomes -3. The cast is undefined beyond the 32-bit range, so values
    // that may be that large belong in RoundSaturated.
    return static_cast<LONG>(value >= 0.0f ? value + 0.5f : value - 0.5f);
}

// Rounds half away from zero and saturates to the 32-bit range.
LONG RoundSaturated(double value)
{
    // Written as a negated comparison so that NaN, for which > is false, also ends here and does
    // not reach the cast.
    if (!(value > -2147483648.5))
    {
        return INT32_MIN;
    }
    if (value >= 2147483647.5)
    {
        return INT32_MAX;
    }
    return static_cast<LONG>(value >= 0 ? value + 0.5 : value - 0.5);
}

// Bounds a path offset to plus or minus 2^52. An infinite offset becomes finite, so DrawPath can
// translate by it and back without forming infinity minus infinity.
double ClampCoordinate(float value)
{
    return std::clamp(static_cast<double>(value), -kCoordinateLimit, kCoordinateLimit);
}

// The family of the font's name; GDI+'s generic sans-serif family when it is not installed.
GpFontFamily* MakeFamily(const ConstRCPtr<LFont>& font)
{
    // The caller deletes the family, which is still null if the generic one is refused as well.
    GpFontFamily* family = nullptr;
    if (GdipCreateFontFamilyFromName(font->GetName().GetString(), nullptr, &family) != Ok ||
        family == nullptr)
    {
        family = nullptr;
        GdipGetGenericFontFamilySansSerif(&family);
    }
    return family;
}

// A GDI+ font in points; falls back to the sans-serif family when the font cannot be made in
// the requested one.
GpFont* MakeFont(const ConstRCPtr<LFont>& font, float size, Unit unit)
{
    GpFontFamily* family = MakeFamily(font);
    GpFont* made = nullptr;
    // Creation can fail although the family exists, for instance when it lacks the requested
    // style; the sans-serif family is then tried with the same size, style and unit.
    if (family != nullptr && GdipCreateFont(family, size, font->GetStyle(), unit, &made) != Ok)
    {
        made = nullptr;
        GdipDeleteFontFamily(family);
        family = nullptr;
        if (GdipGetGenericFontFamilySansSerif(&family) == Ok && family != nullptr)
        {
            GdipCreateFont(family, size, font->GetStyle(), unit, &made);
        }
    }
    if (family != nullptr)
    {
        GdipDeleteFontFamily(family);
    }
    return made;
}

// Holds a GDI+ pen for a scope. Paths are scaled by their points while the world is merely
// translated, so a scaled path keeps the pen's nominal width.
class Pen
{
public:
    Pen(const ColorT<float>& color, float width) { GdipCreatePen1(color.ToARGB(), width, UnitWorld, &m_Pen); }
    ~Pen() { GdipDeletePen(m_Pen); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    GpPen* Get() const { return m_Pen; }

private:
    GpPen* m_Pen = nullptr;
};

class SolidBrush
{
public:
    explicit SolidBrush(const ColorT<float>& color) { GdipCreateSolidFill(color.ToARGB(), &m_Brush); }
    ~SolidBrush() { GdipDeleteBrush(m_Brush); }
    SolidBrush(const SolidBrush&) = delete;
    SolidBrush& operator=(const SolidBrush&) = delete;
    GpBrush* Get() const { return m_Brush; }

private:
    GpSolidFill* m_Brush = nullptr;
};

// The fastest quality settings, for the target only.
void SetFastModes(Graphics& graphics)
{
    GpGraphics* native = graphics.GetNativeGraphics();
    graphics.SetStatus(GdipSetSmoothingMode(native, SmoothingModeHighSpeed));
    graphics.SetStatus(GdipSetInterpolationMode(native, InterpolationModeNearestNeighbor));
    graphics.SetStatus(GdipSetPixelOffsetMode(native, PixelOffsetModeHighSpeed));
    graphics.SetStatus(GdipSetCompositingMode(native, CompositingModeSourceOver));
}
} // namespace

// Hashes a cache key by the address of its native bitmap alone: the low four bits are dropped and
// the next eight give 0 to 255, so 0x12345670 becomes 0x67. Different sizes and parts of one
// bitmap therefore share a hash value, and a null bitmap hashes to 0.
template <>
unsigned LGDIRenderer::CashableBitmapDescriptor<8>::GetHashBits(const CashableBitmapDescriptor<8>& key)
{
    auto address = reinterpret_cast<std::uintptr_t>(key.bitmap ? key.bitmap->GetGdiplusBitmap() : nullptr);
    return static_cast<unsigned>((address >> 4) & 0xFF);
}

// Makes a device-ready copy suited to target. The source bitmap is not needed afterwards, so
// DrawBitmap deletes it straight away.
LGDIRenderer::LCachedBitmap::LCachedBitmap(Gdiplus::Bitmap* bitmap, Gdiplus::Graphics* target)
    : m_PixelCount(std::uint64_t{bitmap->GetWidth()} * bitmap->GetHeight())
{
    target->SetStatus(
        GdipCreateCachedBitmap(bitmap->GetNativeBitmap(), target->GetNativeGraphics(), &m_Cached));
    g_PixelsCached.Add(m_PixelCount);
}

// Makes an ordinary bitmap, because a part is drawn into after construction and may later be
// cleared and filled again as a spare.
LGDIRenderer::LCachedBitmap::LCachedBitmap(LONG width, LONG height, Gdiplus::Graphics* target)
    : m_Part(new Gdiplus::Bitmap(width, height, target)),
      m_PixelCount(PixelCount(width, height))
{
    g_PixelsCached.Add(m_PixelCount);
}

LGDIRenderer::LCachedBitmap::~LCachedBitmap()
{
    if (m_Cached != nullptr)
    {
        GdipDeleteCachedBitmap(m_Cached);
    }
    delete m_Part;
    g_PixelsFreed.Add(m_PixelCount);
}

// Draws at x, y in the translated coordinates of target. GDI+ places a device-ready copy itself
// but accepts no scaling or rotation for it, so the world transform must hold nothing but a
// translation.
void LGDIRenderer::LCachedBitmap::Draw(Gdiplus::Graphics* target, const PointT<double>& origin, LONG x,
                                       LONG y) const
{
    GpGraphics* native = target->GetNativeGraphics();
    if (m_Part == nullptr)
    {
        target->SetStatus(GdipDrawCachedBitmap(native, m_Cached, x, y));
        return;
    }
    // Drawn without the world transform at the translation it holds, rounded as for a
    // device-ready copy, so a part shows the same pixels as a whole rendering at any origin.
    const auto originX = static_cast<REAL>(origin.x);
    const auto originY = static_cast<REAL>(origin.y);
    const auto width = static_cast<REAL>(m_Part->GetWidth());
    const auto height = static_cast<REAL>(m_Part->GetHeight());
    // The rounded origin is already in the coordinates below: origin 10.6 and x 5 give 5 + 11 =
    // 16. Left in place, the transform would add it a second time.
    target->SetStatus(GdipResetWorldTransform(native));
    target->SetStatus(GdipDrawImageRectRect(native, m_Part->GetNativeImage(),
                                            static_cast<REAL>(x + RoundFloat(originX)),
                                            static_cast<REAL>(y + RoundFloat(originY)), width, height, 0.0f,
                                            0.0f, width, height, UnitPixel, nullptr, nullptr, nullptr));
    target->SetStatus(GdipTranslateWorldTransform(native, originX, originY, MatrixOrderPrepend));
}

LGDIRenderer::LGraphicsPath::LGraphicsPath()
{
    // Alternate fill mode: an area enclosed twice, as in the middle of a self-crossing star, stays
    // unfilled.
    GdipCreatePath(FillModeAlternate, &m_Path);
}

LGDIRenderer::LGraphicsPath::~LGraphicsPath()
{
    if (m_Path != nullptr)
    {
        GdipDeletePath(m_Path);
    }
}

// A matrix is applied to a clone, so the cached path keeps its unscaled points for the next call.
// If cloning fails, nothing is drawn.
void LGDIRenderer::LGraphicsPath::Fill(Gdiplus::Graphics* target, GpBrush* brush, GpMatrix* matrix) const
{
    if (matrix == nullptr)
    {
        target->SetStatus(GdipFillPath(target->GetNativeGraphics(), brush, m_Path));
        return;
    }
    GpPath* clone = nullptr;
    if (GdipClonePath(m_Path, &clone) == Ok)
    {
        GdipTransformPath(clone, matrix);
        target->SetStatus(GdipFillPath(target->GetNativeGraphics(), brush, clone));
        GdipDeletePath(clone);
    }
}

// Scales through a clone, as Fill does. At scale 2 the outline is twice as large, but its stroke
// is no thicker.
void LGDIRenderer::LGraphicsPath::Draw(Gdiplus::Graphics* target, GpPen* pen, GpMatrix* matrix) const
{
    if (matrix == nullptr)
    {
        target->SetStatus(GdipDrawPath(target->GetNativeGraphics(), pen, m_Path));
        return;
    }
    GpPath* clone = nullptr;
    if (GdipClonePath(m_Path, &clone) == Ok)
    {
        GdipTransformPath(clone, matrix);
        target->SetStatus(GdipDrawPath(target->GetNativeGraphics(), pen, clone));
        GdipDeletePath(clone);
    }
}

// The measuring bitmap gives MeasureText a Graphics outside a frame, for which one pixel is
// enough. The part lists are reserved to the cache's capacity, the largest number of entries that
// can be parts.
LGDIRenderer::LGDIRenderer()
    : m_MeasuringBitmap(new Gdiplus::Bitmap(1, 1, PixelFormat32bppARGB)), m_BitmapCache(256),
      m_PathCache(256), m_LastPurge(Now())
{
    // A frame's end allocates nothing.
    m_SpareParts.reserve(static_cast<size_t>(m_BitmapCache.GetCapacity()));
    m_PartEntries.reserve(static_cast<size_t>(m_BitmapCache.GetCapacity()));
    HDC screen = GetDC(nullptr);
    m_ScreenDpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // Text is measured at the screen's resolution, as on a bitmap made for the screen.
    m_MeasuringBitmap->SetResolution(static_cast<REAL>(m_ScreenDpi), static_cast<REAL>(m_ScreenDpi));
}

LGDIRenderer::~LGDIRenderer()
{
    delete m_MeasuringBitmap;
}

// Milliseconds in 32 bits, which wrap after about 49.7 days; compare times by their difference, as
// RenderFinish does.
DWORD LGDIRenderer::Now()
{
    // Without an application the multimedia timer is what it would answer.
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetSystemMilliseconds() : timeGetTime();
}

// Null outside a frame, which the drawing methods test first. The pointer belongs to the current
// front surface, so it must be fetched again after the surfaces are resized or swapped.
Gdiplus::Graphics* LGDIRenderer::Target() const
{
    return m_Current ? m_Current->GetTarget() : nullptr;
}

// Gives line height, ascent and descent in pixels at 96 dpi, rounded away from zero. Ascent is
// negative, as it lies above the baseline in a y-down system; MeasureText uses it as the top of
// its rectangle.
OVRESULT LGDIRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                                      LONG* descent) const
{
    GpFontFamily* family = MakeFamily(font);
    GpFont* made = nullptr;
    GdipCreateFont(family, font->GetSize(), font->GetStyle(), UnitPixel, &made);
    REAL lineHeight = 0.0f;
    REAL size = 0.0f;
    UINT16 cellAscent = 0;
    UINT16 cellDescent = 0;
    UINT16 emHeight = 0;
    // Asked at 72 dpi, so the height is multiplied by 96 / 72 below: 12.1 becomes 16.13, and with
    // 0.499 added it rounds to 17, while an exact 16 stays 16.
    GdipGetFontHeightGivenDPI(made, 72.0f, &lineHeight);
    GdipGetFontSize(made, &size);
    GdipGetCellAscent(family, font->GetStyle(), &cellAscent);
    GdipGetCellDescent(family, font->GetStyle(), &cellDescent);
    GdipGetEmHeight(family, font->GetStyle(), &emHeight);

    // Cell values are in design units, emHeight of them to the em. With ascent 1854, descent 434,
    // em 2048 and size 12, the results are -14.48 and 3.39, which end as -15 and 4.
    float em = static_cast<float>(emHeight) * 72.0f;
    *height = RoundFloat(lineHeight * 96.0f / 72.0f + 0.499f);
    // Without an em height there is nothing to divide by, and ascent and descent keep the values
    // the caller put there; MeasureText starts them at 0.
    if (em > 0.0f)
    {
        *ascent = RoundFloat(static_cast<float>(cellAscent) * size * -96.0f / em - 0.499f);
        *descent = RoundFloat(static_cast<float>(cellDescent) * size * 96.0f / em + 0.499f);
    }
    if (made != nullptr)
    {
        GdipDeleteFont(made);
    }
    if (family != nullptr)
    {
        GdipDeleteFontFamily(family);
    }
    return 0;
}

RectT<float> LGDIRenderer::MeasureText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font) const
{
    if (text.IsEmpty())
    {
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
    GpFont* made = MakeFont(font, font->GetSize(), UnitPoint);
    LONG height = 0;
    LONG ascent = 0;
    LONG descent = 0;
    GetFontMetrics(font, &height, &ascent, &descent);

    Graphics graphics(m_MeasuringBitmap);
    const RectF layout{0.0f, 0.0f, 9999.0f, 9999.0f};
    RectF measured{};
    graphics.SetStatus(GdipMeasureString(graphics.GetNativeGraphics(), text.GetString(), -1, made, &layout,
                                         nullptr, &measured, nullptr, nullptr));

    GpStringFormat* format = nullptr;
    GdipCreateStringFormat(0, kLangNeutral, &format);
    const INT length = text.GetLength();
    const CharacterRange range{0, length};
    GdipSetStringFormatMeasurableCharacterRanges(format, 1, &range);
    GdipSetStringFormatTrimming(format, StringTrimmingNone);
    // Without this flag GDI+ leaves trailing spaces out, and text ending in a blank would measure
    // too narrow.
    GdipSetStringFormatFlags(format, StringFormatFlagsMeasureTrailingSpaces);
    INT count = 0;
    GdipGetStringFormatMeasurableCharacterRangeCount(format, &count);
    std::vector<GpRegion*> regions(static_cast<size_t>(std::max(count, 0)), nullptr);
    for (GpRegion*& region : regions)
    {
        GdipCreateRegion(&region);
    }
    RectF bounds{};
    if (!regions.empty() && GdipMeasureCharacterRanges(graphics.GetNativeGraphics(), text.GetString(), length,
                                                       made, &layout, format, count, regions.data()) == Ok)
    {
        GdipGetRegionBounds(regions[0], graphics.GetNativeGraphics(), &bounds);
    }
    for (GpRegion* region : regions)
    {
        GdipDeleteRegion(region);
    }

    float extent = bounds.X + bounds.Width;
    // Converts from screen to 96 dpi: an extent of 150 at 144 dpi gives 9600 / 144 * 150 / 100 =
    // 100.
    float width96 = m_ScreenDpi == 96 ? extent : 9600.0f / static_cast<float>(m_ScreenDpi) * extent / 100.0f;
    // Adding 0.9999 before cutting rounds up: 100.4 becomes 101 and 100 stays 100. Text with any
    // width then gets three more pixels of room, giving 104 and 103.
    float width = std::trunc(width96 + 0.9999f);
    if (width > 0.0f)
    {
        width += 3.0f;
    }
    GdipDeleteStringFormat(format);
    if (made != nullptr)
    {
        GdipDeleteFont(made);
    }
    return {0.0f, static_cast<float>(ascent), width, static_cast<float>(height)};
}

OVRESULT LGDIRenderer::InitRenderContextInfo(const RectT<LONG>& viewport, HWND window, bool offscreen,
                                             ConstRCPtr<LRenderContextInfo>* out)
{
    *out = new LGDIRenderContextInfo(viewport, window, offscreen);
    return *out ? 0 : E_FAIL;
}

// Opens a frame, possibly inside another one. The base class call comes first, since
// GetContextCount below must already include this context. A context of another kind leaves
// m_Current null, and the drawing methods then find no target.
OVRESULT LGDIRenderer::RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
{
    LRenderer::RenderStart(context);
    if (GetContextCount() == 1)
    {
        // Taken for the outermost frame alone: entries with a later use were drawn in this frame
        // or a nested one, which RetireHiddenParts relies on.
        m_FrameStartUse = m_BitmapCache.GetUseCounter();
    }
    m_Current = ConstRCPtr<LGDIRenderContextInfo>(context);
    if (!m_Current)
    {
        return 0;
    }
    // May rebuild the surfaces, so the target is fetched afterwards.
    m_Current.GetMutable()->PrepareSurfaces();
    Graphics* target = Target();
    REAL dpi = target->GetDpiX();
    // Points grow with the target's resolution. At 144 dpi the factor is 0.667, so a 12 point font
    // is made with 8 points and covers 16 pixels, as 12 points do at 96 dpi.
    m_Scale = dpi > 0.0f ? 96.0f / dpi : 1.0f;
    SetFastModes(*target);
    const PointT<double>& origin = m_Current->GetState().origin;
    if (GetContextCount() == 1 && (origin.x != 0.0 || origin.y != 0.0))
    {
        target->SetStatus(GdipTranslateWorldTransform(target->GetNativeGraphics(),
                                                      static_cast<REAL>(origin.x),
                                                      static_cast<REAL>(origin.y), MatrixOrderAppend));
    }
    return 0;
}

OVRESULT LGDIRenderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
{
    // Outside a frame (or on a context of another kind) there is nothing to present.
    if (m_Current)
    {
        m_Current.GetMutable()->Present();
    }
    m_Current = nullptr;
    try
    {
        LRenderer::RenderFinish(context);
    }
    catch (...)
    {
        // The frame that is still open goes on drawing into its context.
        m_Current = ConstRCPtr<LGDIRenderContextInfo>(ConstRCPtr<LRenderContextInfo>(GetCurrentContext()));
        throw;
    }
    if (GetContextCount() > 0)
    {
        m_Current = ConstRCPtr<LGDIRenderContextInfo>(ConstRCPtr<LRenderContextInfo>(GetCurrentContext()));
    }
    else
    {
        // Waits for the outermost frame, because a nested frame's end says nothing yet about which
        // parts the enclosing one will still draw.
        RetireHiddenParts();
    }
    DWORD now = Now();
    if (static_cast<LONG>(now - m_LastPurge) > kPurgePeriodMs)
    {
        // The mark is the use counter as it stood at the last purge, so an entry is judged by a
        // whole period of use and not by a single frame.
        m_BitmapCache.PurgeOlderThan(m_BitmapCache.GetPurgeMark());
        m_BitmapCache.SetPurgeMark(m_BitmapCache.GetUseCounter());
        m_LastPurge = now;
    }
    return 0;
}

void LGDIRenderer::DrawText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                            const PointT<LONG>& position, const ColorT<float>& color)
{
    Graphics* target = Target();
    if (target == nullptr)
    {
        return;
    }
    GpFont* made = MakeFont(font, font->GetSize() * m_Scale, UnitPoint);
    SolidBrush brush(color);
    // A layout box of zero size sets no limit, so the text is neither wrapped nor cut off. It
    // starts one unit above position.
    const RectF layout{static_cast<REAL>(position.x), static_cast<REAL>(position.y) - 1.0f, 0.0f, 0.0f};
    target->SetStatus(GdipDrawString(target->GetNativeGraphics(), text.GetString(), -1, made, &layout,
                                     nullptr, brush.Get()));
    if (made != nullptr)
    {
        GdipDeleteFont(made);
    }
}

void LGDIRenderer::FrameRect(const RectT<LONG>& rect, const ColorT<float>& color, float penWidth)
{
    Graphics* target = Target();
    if (target == nullptr)
    {
        return;
    }
    Pen pen(color, penWidth);
    target->SetStatus(
        GdipDrawRectangleI(target->GetNativeGraphics(), pen.Get(), rect.x, rect.y, rect.width, rect.height));
}

// With blend the colour is mixed over the target, translated and clipped. Without it rect is in
// surface pixels, neither translation nor clip applies, and the colour including its alpha
// replaces what was there.
void LGDIRenderer::FillRect(const RectT<LONG>& rect, const ColorT<float>& color, bool blend)
{
    Graphics* target = Target();
    if (target == nullptr)
    {
        return;
    }
    if (blend)
    {
        SolidBrush brush(color);
        target->SetStatus(GdipFillRectangleI(target->GetNativeGraphics(), brush.Get(), rect.x, rect.y,
                                             rect.width, rect.height));
        return;
    }
    // Surface pixels, row by row; pixels outside the surface would only fail one by one.
    Gdiplus::Bitmap* surface = m_Current->GetFrontSurface()->GetBitmap();
    PointT<LONG> size = m_Current->GetFrontSurface()->GetSize();
    // GDI+ may still hold back earlier drawing; it has to land before pixels are written directly,
    // or it could cover them.
    target->Flush(FlushIntentionSync);
    const ARGB argb = color.ToARGB();
    // Summed in 64 bits: x 2147483000 plus width 1000 would overflow a LONG. A negative width or
    // height gives no passes.
    const std::int64_t right = std::min<std::int64_t>(static_cast<std::int64_t>(rect.x) + rect.width, size.x);
    const std::int64_t bottom =
        std::min<std::int64_t>(static_cast<std::int64_t>(rect.y) + rect.height, size.y);
    for (std::int64_t y = std::max<LONG>(rect.y, 0); y < bottom; ++y)
    {
        for (std::int64_t x = std::max<LONG>(rect.x, 0); x < right; ++x)
        {
            surface->SetPixel(static_cast<INT>(x), static_cast<INT>(y), argb);
        }
    }
}

void LGDIRenderer::FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool)
{
    if (Target() == nullptr)
    {
        return;
    }
    Translate(offset);
    const PointT<float>& scale = list.GetScale();
    // Runs from the last entry to the first, so where rectangles overlap, the one with the lower
    // index lies on top.
    for (int i = list.GetCount() - 1; i >= 0; --i)
    {
        const RectT<float>& r = list.GetRects().ElementAt(static_cast<unsigned>(i));
        // Position and size are scaled and rounded separately: x 10 and width 5 at scale 1.5 give
        // 15 and 8.
        RectT<LONG> scaled{RoundSaturated(static_cast<double>(r.x * scale.x)),
                           RoundSaturated(static_cast<double>(r.y * scale.y)),
                           RoundSaturated(static_cast<double>(r.width * scale.x)),
                           RoundSaturated(static_cast<double>(r.height * scale.y))};
        FillRect(scaled, ColorT<float>(list.GetColors().ElementAt(static_cast<unsigned>(i))), true);
    }
    Translate({-offset.x, -offset.y});
}

void LGDIRenderer::DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                            float penWidth)
{
    Graphics* target = Target();
    if (target == nullptr)
    {
        return;
    }
    Pen pen(color, penWidth);
    target->SetStatus(GdipDrawLine(target->GetNativeGraphics(), pen.Get(), from.x, from.y, to.x, to.y));
}

// Takes the points in pairs, each a line of its own; a last point without a partner is left out.
void LGDIRenderer::DrawLineSegments(const PolylineT<float>& points, const ColorT<float>& color,
                                    const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawPath(PathKind::kSegments, points, color, offset, scale, cacheable);
}

void LGDIRenderer::DrawPolyline(const PolylineT<float>& points, const ColorT<float>& color,
                                const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawPath(PathKind::kPolyline, points, color, offset, scale, cacheable);
}

void LGDIRenderer::DrawPolygon(const PolylineT<float>& points, const ColorT<float>& color,
                               const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawPath(PathKind::kPolygon, points, color, offset, scale, cacheable);
}

void LGDIRenderer::FillPolygon(const PolylineT<float>& points, const ColorT<float>& color,
                               const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    DrawPath(PathKind::kFill, points, color, offset, scale, cacheable);
}

// Draws one kind of figure from a point list. The path is built from the raw points and cached
// under the list's handle; scale and offset are applied at each draw, so changing them causes no
// rebuild. Offset is not scaled: x 10 with scale 2 and offset 5 lands at 25.
void LGDIRenderer::DrawPath(PathKind kind, const PolylineT<float>& points, const ColorT<float>& color,
                            const PointT<float>& offset, const PointT<float>& scale, bool cacheable)
{
    Graphics* target = Target();
    if (target == nullptr)
    {
        return;
    }
    RCPtr<LGraphicsPath>& path = m_PathCache.Lookup(points.GetHandle(), false);
    // Edited points make the cached path stale. The flag is cleared here because the rebuild below
    // takes in the edit.
    if (points.IsChanged())
    {
        points.ClearChanged();
        path = nullptr;
    }
    if (!path)
    {
        path = new LGraphicsPath();
        const std::vector<PointT<float>>& list = points.GetPoints().Items();
        static_assert(sizeof(PointF) == sizeof(PointT<float>), "points pass as GDI+ points");
        const auto* gdiPoints = reinterpret_cast<const PointF*>(list.data());
        const INT count = static_cast<INT>(list.size());
        switch (kind)
        {
        case PathKind::kSegments:
            for (INT i = 0; i + 1 < count; i += 2)
            {
                // A new figure for each pair; otherwise GDI+ would connect the end of one segment
                // to the start of the next.
                GdipStartPathFigure(path->Get());
                GdipAddPathLine(path->Get(), gdiPoints[i].X, gdiPoints[i].Y, gdiPoints[i + 1].X,
                                gdiPoints[i + 1].Y);
            }
            break;
        case PathKind::kPolyline:
            GdipAddPathLine2(path->Get(), gdiPoints, count);
            break;
        case PathKind::kPolygon:
        case PathKind::kFill:
            GdipAddPathPolygon(path->Get(), gdiPoints, count);
            break;
        }
    }

    GpMatrix* matrix = nullptr;
    if (std::fabs(scale.x - 1.0f) >= 1.1920929e-6f || std::fabs(scale.y - 1.0f) >= 1.1920929e-6f)
    {
        GdipCreateMatrix(&matrix);
        GdipScaleMatrix(matrix, scale.x, scale.y, MatrixOrderPrepend);
    }
    Translate({ClampCoordinate(offset.x), ClampCoordinate(offset.y)});
    if (kind == PathKind::kFill)
    {
        SolidBrush brush(color);
        path->Fill(target, brush.Get(), matrix);
    }
    else
    {
        Pen pen(color, points.GetPenWidth());
        path->Draw(target, pen.Get(), matrix);
    }
    Translate({-ClampCoordinate(offset.x), -ClampCoordinate(offset.y)});
    if (matrix != nullptr)
    {
        GdipDeleteMatrix(matrix);
    }
    // path refers to the cache's own slot, so this drops the cached object and the next call
    // builds it again.
    if (!cacheable)
    {
        path = nullptr;
    }
}

// Renders the whole destination into a new bitmap, which the caller deletes. Destinations too
// large for the viewport go through RenderShownPart instead.
Gdiplus::Bitmap* LGDIRenderer::RenderBitmap(const LBitmap& bitmap, const RectT<LONG>& destination,
                                            LONG resizeType) const
{
    Gdiplus::Bitmap* image = bitmap.GetGdiplusBitmap();
    auto* scratch = new Gdiplus::Bitmap(destination.width, destination.height, Target());
    // GDI+'s own defaults here: only the target takes the fast settings, so a stretched
    // bitmap is filtered once when it is cached.
    Graphics graphics(scratch);
    GpGraphics* native = graphics.GetNativeGraphics();
    const RectT<LONG>& source = bitmap.GetRect();
    const auto sx = static_cast<REAL>(source.x);
    const auto sy = static_cast<REAL>(source.y);
    const auto sw = static_cast<REAL>(source.width);
    const auto sh = static_cast<REAL>(source.height);
    const auto dw = static_cast<REAL>(destination.width);
    const auto dh = static_cast<REAL>(destination.height);
    g_PixelsRendered.Add(PixelCount(destination.width, destination.height));
    switch (resizeType)
    {
    case kStretch:
        graphics.SetStatus(GdipDrawImageRectRect(native, image->GetNativeImage(), 0.0f, 0.0f, dw, dh, sx, sy,
                                                 sw, sh, UnitPixel, nullptr, nullptr, nullptr));
        break;
    // Source pixels keep their size. In a destination 100 wide, a source of 40 starts at 30, and
    // one of 140 starts at -20 and loses 20 on each side.
    case kCenter:
        graphics.SetStatus(GdipDrawImageRectRect(native, image->GetNativeImage(), (dw - sw) * 0.5f,
                                                 (dh - sh) * 0.5f, sw, sh, sx, sy, sw, sh, UnitPixel, nullptr,
                                                 nullptr, nullptr));
        break;
    case kTile:
        // A source without pixels would never advance.
        if (sw <= 0.0f || sh <= 0.0f)
        {
            break;
        }
        // At ordinary sizes this means at most nine draws: 250 over 100 is 2.5 and starts tiles at
        // 0, 100 and 200. Beyond that a texture brush does the repeating in one fill.
        if (dw / sw < 3.0f && dh / sh < 3.0f)
        {
            const REAL stepX = std::min(sw, 8388608.0f);
            const REAL stepY = std::min(sh, 8388608.0f);
            for (REAL x = 0.0f; x < dw; x += stepX)
            {
                for (REAL y = 0.0f; y < dh; y += stepY)
                {
                    graphics.SetStatus(GdipDrawImageRectRect(native, image->GetNativeImage(), x, y, sw, sh,
                                                             sx, sy, sw, sh, UnitPixel, nullptr, nullptr,
                                                             nullptr));
                }
            }
        }
        else
        {
            g_PixelsRendered.Add(PixelCount(destination.width, destination.height));
            Gdiplus::Bitmap tiles(destination.width, destination.height, PixelFormat32bppARGB);
            {
                Graphics tileGraphics(&tiles);
                GpTexture* texture = nullptr;
                if (GdipCreateTextureIA(image->GetNativeImage(), nullptr, sx, sy, sw, sh, &texture) == Ok)
                {
                    tileGraphics.SetStatus(
                        GdipFillRectangle(tileGraphics.GetNativeGraphics(), texture, 0.0f, 0.0f, dw, dh));
                    GdipDeleteBrush(texture);
                }
            }
            graphics.DrawImage(&tiles, 0, 0);
        }
        break;
    default:
        delete scratch;
        ThrowException<std::invalid_argument>("Invalid ResizeType passed to DrawBitmap.",
                                              "OV::LGDIRenderer::DrawBitmap", "Renderer\\Gdi\\GDIRenderer",
                                              559);
    }
    return scratch;
}

// Finds which part of destination can be seen, in destination's coordinates, rounded outward to
// whole pixels. An empty rectangle means nothing shows.
RectT<LONG> LGDIRenderer::ShownPart(const RectT<LONG>& destination) const
{
    const RenderState& state = m_Current->GetState();
    const PointT<LONG> size = m_Current->GetFrontSurface()->GetSize();
    // The surface seen from the translated coordinates: with origin.x -1000.5 and a width of 800
    // it reaches from 1000.5 to 1800.5. A wide destination from 0 then shows 1000 to 1801, a width
    // of 801, if the clip allows.
    const RectT<double> surface{-state.origin.x, -state.origin.y, static_cast<double>(size.x),
                                static_cast<double>(size.y)};
    RectT<double> shown{static_cast<double>(destination.x), static_cast<double>(destination.y),
                        static_cast<double>(destination.width), static_cast<double>(destination.height)};
    if (!IntersectRect(shown, shown, state.clip) || !IntersectRect(shown, shown, surface))
    {
        return {};
    }
    // Whole pixels covering it; inside the destination, so every edge is an int32.
    const auto left = static_cast<LONG>(std::floor(shown.x));
    const auto top = static_cast<LONG>(std::floor(shown.y));
    const auto right = static_cast<LONG>(std::ceil(shown.Right()));
    const auto bottom = static_cast<LONG>(std::ceil(shown.Bottom()));
    return {left, top, right - left, bottom - top};
}

// Renders just the area shown, into a spare of that size if there is one. Each resize type shifts
// its coordinates by where shown begins in destination, so the part lines up with a rendering of
// the whole.
RCPtr<LGDIRenderer::LCachedBitmap> LGDIRenderer::RenderShownPart(const LBitmap& bitmap,
                                                                 const RectT<LONG>& destination,
                                                                 const RectT<LONG>& shown, LONG resizeType)
{
    RCPtr<LCachedBitmap> part;
    for (RCPtr<LCachedBitmap>& spare : m_SpareParts)
    {
        if (static_cast<LONG>(spare->GetPart()->GetWidth()) == shown.width &&
            static_cast<LONG>(spare->GetPart()->GetHeight()) == shown.height)
        {
            part = spare;
            spare = m_SpareParts.back();
            m_SpareParts.pop_back();
            break;
        }
    }
    const bool reused = static_cast<bool>(part);
    if (!reused)
    {
        // Room is made for new pixels alone; a spare was already counted in the budget.
        MakeRoomInBitmapCache(PixelCount(shown.width, shown.height));
        part = new LCachedBitmap(shown.width, shown.height, Target());
    }
    Gdiplus::Bitmap* image = bitmap.GetGdiplusBitmap();
    Graphics graphics(part->GetPart());
    GpGraphics* native = graphics.GetNativeGraphics();
    // A spare still holds the picture of its former use, which would show through wherever the new
    // one is transparent or does not reach.
    if (reused)
    {
        graphics.SetStatus(GdipGraphicsClear(native, 0x00000000));
    }
    const RectT<LONG>& source = bitmap.GetRect();
    const auto sx = static_cast<REAL>(source.x);
    const auto sy = static_cast<REAL>(source.y);
    const auto sw = static_cast<REAL>(source.width);
    const auto sh = static_cast<REAL>(source.height);
    // Where shown starts in the destination. Everything below is placed relative to shown, so
    // GDI+ sees coordinates of about its size however far the destination reaches.
    const double intoX = static_cast<double>(shown.x) - destination.x;
    const double intoY = static_cast<double>(shown.y) - destination.y;
    const double dw = destination.width;
    const double dh = destination.height;
    g_PixelsRendered.Add(PixelCount(shown.width, shown.height));
    switch (resizeType)
    {
    // A source 100 wide over a destination 1000 wide, shown from 250 with width 200, is read from
    // 25 with width 20.
    case kStretch:
        // The source area that stretches over shown.
        graphics.SetStatus(GdipDrawImageRectRect(
            native, image->GetNativeImage(), 0.0f, 0.0f, static_cast<REAL>(shown.width),
            static_cast<REAL>(shown.height), static_cast<REAL>(sx + intoX * sw / dw),
            static_cast<REAL>(sy + intoY * sh / dh), static_cast<REAL>(shown.width * sw / dw),
            static_cast<REAL>(shown.height * sh / dh), UnitPixel, nullptr, nullptr, nullptr));
        break;
    // The centred position in the whole destination, moved back by the start of shown: 1000 wide,
    // source 400 and shown from 250 give 300 - 250 = 50.
    case kCenter:
        graphics.SetStatus(GdipDrawImageRectRect(native, image->GetNativeImage(),
                                                 static_cast<REAL>((dw - sw) * 0.5 - intoX),
                                                 static_cast<REAL>((dh - sh) * 0.5 - intoY), sw, sh, sx, sy,
                                                 sw, sh, UnitPixel, nullptr, nullptr, nullptr));
        break;
    case kTile: {
        // Without source pixels there is no tile to take a remainder by; the part stays
        // transparent.
        if (sw <= 0.0f || sh <= 0.0f)
        {
            break;
        }
        // The texture repeats from the world origin: moved back by how far shown starts into
        // its tile, the tiles fall where the destination's own would.
        const auto phaseX = static_cast<REAL>(std::fmod(intoX, static_cast<double>(sw)));
        // With tiles 64 wide and shown starting at 200, the phase is 200 - 192 = 8: the first 8
        // pixels of a tile are cut off.
        const auto phaseY = static_cast<REAL>(std::fmod(intoY, static_cast<double>(sh)));
        GpTexture* texture = nullptr;
        if (GdipCreateTextureIA(image->GetNativeImage(), nullptr, sx, sy, sw, sh, &texture) == Ok)
        {
            graphics.SetStatus(GdipTranslateWorldTransform(native, -phaseX, -phaseY, MatrixOrderPrepend));
            // The fill is larger by the phase, because the shift moves its left and top edges out
            // of the part by that much.
            graphics.SetStatus(GdipFillRectangle(native, texture, 0.0f, 0.0f,
                                                 static_cast<REAL>(shown.width) + phaseX,
                                                 static_cast<REAL>(shown.height) + phaseY));
            GdipDeleteBrush(texture);
        }
        break;
    }
    default:
        ThrowException<std::invalid_argument>("Invalid ResizeType passed to DrawBitmap.",
                                              "OV::LGDIRenderer::DrawBitmap", "Renderer\\Gdi\\GDIRenderer",
                                              559);
    }
    return part;
}

// Draws bitmap from the cache, rendering it first when no entry matches. Success is also returned
// when nothing would show; a missing bitmap gives E_INVALIDARG, and a call outside a frame throws.
OVRESULT LGDIRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<LONG>& destination,
                                  LONG resizeType)
{
    if (!bitmap)
    {
        return E_INVALIDARG;
    }
    Graphics* target = Target();
    if (target == nullptr)
    {
        ThrowException<std::runtime_error>("OV::LGDIRenderer::DrawBitmap", "Renderer\\Gdi\\GDIRenderer", 568);
    }
    // Nothing of a bitmap without pixels or of an empty destination can show.
    if (!bitmap->HasPixels() || destination.width <= 0 || destination.height <= 0)
    {
        return 0;
    }
    // A bitmap of the destination's size needs no resizing, whatever the type.
    if (bitmap->GetWidth() == destination.width && bitmap->GetHeight() == destination.height)
    {
        // With one type for all, calls that would look alike share a cache entry.
        resizeType = kStretch;
    }
    // A destination larger than the viewport never shows whole: only the part inside the clip
    // and the surface is rendered, so a paint costs what shows however large the
    // controls are (forty stacked panels nearly as large as the largest viewport in a small
    // window each took a rendering of their size, and thrashed the cache). Tiles and a centred
    // bitmap are copied pixel for pixel, so the part holds what the whole rendering holds there;
    // a stretch is sampled in the rasterizer's fixed point, where a part's samples may land up to
    // two levels away from the whole's. A destination the viewport holds is rendered whole.
    const RectT<LONG>& viewport = m_Current->GetViewport();
    const PointT<LONG> largest = m_Current->GetMaxViewportSize();
    RectT<LONG> drawn = destination;
    RectT<LONG> part;
    if (destination.width > std::min(largest.x, viewport.width) ||
        destination.height > std::min(largest.y, viewport.height))
    {
        drawn = ShownPart(destination);
        if (drawn.width <= 0 || drawn.height <= 0)
        {
            return 0;
        }
        // The part is kept by where it lies in the destination, which is all its pixels depend
        // on besides the whole key's: a still picture repaints from the cache, and a scroll, a
        // move, a resize or a new window size that changes what shows renders anew.
        part = {drawn.x - destination.x, drawn.y - destination.y, drawn.width, drawn.height};
    }
    const bool isPart = part.width > 0;
    // Parts carry their context in the key, as what shows depends on it; whole renderings leave it
    // null and are shared between contexts.
    const LRenderContextInfo* shownIn = isPart ? m_Current.Get() : nullptr;
    RCPtr<LCachedBitmap>& entry = m_BitmapCache.Lookup(
        BitmapKey{bitmap, destination.width, destination.height, resizeType, part, shownIn}, false);
    if (!entry && isPart)
    {
        entry = RenderShownPart(*bitmap, destination, drawn, resizeType);
    }
    else if (!entry)
    {
        MakeRoomInBitmapCache(PixelCount(drawn.width, drawn.height));
        Gdiplus::Bitmap* scratch = RenderBitmap(*bitmap, destination, resizeType);
        entry = new LCachedBitmap(scratch, target);
        delete scratch;
    }
    const PointT<double>& origin = m_Current->GetState().origin;
    if (isPart)
    {
        // Records the destination's place on the surface. RetireHiddenParts compares these places
        // to tell a repaint in the same spot from a scroll.
        entry->SetShownAt({destination.x + origin.x, destination.y + origin.y});
        m_PartsDrawn = true;
    }
    entry->Draw(target, origin, drawn.x, drawn.y);
    return 0;
}

std::uint64_t LGDIRenderer::GetPixelsRendered()
{
    return g_PixelsRendered.Get();
}

std::uint64_t LGDIRenderer::GetPixelsHeld()
{
    return g_PixelsCached.Get() - g_PixelsFreed.Get();
}

// Grows with each cached rendering made and does not fall when one is destroyed; a spare used
// again adds nothing.
std::uint64_t LGDIRenderer::GetPixelsMade()
{
    return g_PixelsCached.Get();
}

// Runs at the end of the outermost frame and moves parts that no longer show from the cache to the
// spares, where the next frame can take their bitmaps for parts of the same size.
void LGDIRenderer::RetireHiddenParts()
{
    // Spares the frame did not take: nothing scrolls at their size.
    m_SpareParts.clear();
    if (!m_PartsDrawn)
    {
        return;
    }
    m_PartsDrawn = false;
    m_PartEntries.clear();
    for (int i = 0; i < m_BitmapCache.GetCapacity(); ++i)
    {
        const BitmapCache::Entry& entry = m_BitmapCache.GetEntry(i);
        if (!entry.IsEmpty() && entry.id.part.width > 0)
        {
            m_PartEntries.push_back(i);
        }
    }
    // A signed difference, as the use counter may wrap.
    const auto drawnThisFrame = [this](const BitmapCache::Entry& entry) {
        // Across a wrap, a last use of 3 against a start of 4294967290 gives 9, so it counts as
        // later.
        return static_cast<std::int32_t>(entry.lastUse - m_FrameStartUse) > 0;
    };
    // A part the frame did not draw still shows while its destination lies where the frame drew
    // it and no part the frame drew there covers it: a look draws its destination once per dirty
    // rectangle, and a repaint that takes several frames draws each rectangle's part in its own.
    // Once the destination has moved (a scroll) or a part drawn over it covers it, it almost never
    // shows again: kept, each step of a scroll left one behind until the pixel budget was full.
    for (const int index : m_PartEntries)
    {
        const BitmapCache::Entry& part = m_BitmapCache.GetEntry(index);
        if (drawnThisFrame(part))
        {
            continue;
        }
        bool destinationDrawn = false;
        bool shows = false;
        for (const int other : m_PartEntries)
        {
            // Parts taken out above are empty.
            const BitmapCache::Entry& drawn = m_BitmapCache.GetEntry(other);
            if (drawn.IsEmpty() || !drawnThisFrame(drawn) || !drawn.id.IsSameDestination(part.id))
            {
                continue;
            }
            destinationDrawn = true;
            if (drawn.object->GetShownAt() == part.object->GetShownAt())
            {
                const RectT<LONG>& over = drawn.id.part;
                const RectT<LONG>& under = part.id.part;
                // Covering means reaching at least as far on all four sides. One such part settles
                // the matter, whatever the earlier ones said.
                if (over.x <= under.x && over.y <= under.y && over.Right() >= under.Right() &&
                    over.Bottom() >= under.Bottom())
                {
                    shows = false;
                    break;
                }
                shows = true;
            }
        }
        // A destination the frame did not draw at all gives no evidence, so its parts stay.
        if (destinationDrawn && !shows)
        {
            // The spare list takes its reference before the cache lets go, or the bitmap would be
            // destroyed.
            m_SpareParts.push_back(part.object);
            m_BitmapCache.Purge(part.id);
        }
    }
}

// Releases renderings until the given number of new pixels fits under kCachedPixels. Spares count
// as well and go first, then the entries unused for longest. Everything is recounted after each
// release.
void LGDIRenderer::MakeRoomInBitmapCache(std::uint64_t pixels)
{
    for (;;)
    {
        std::uint64_t held = 0;
        for (const RCPtr<LCachedBitmap>& spare : m_SpareParts)
        {
            held += spare->GetPixelCount();
        }
        const BitmapCache::Entry* oldest = nullptr;
        for (int i = 0; i < m_BitmapCache.GetCapacity(); ++i)
        {
            const BitmapCache::Entry& entry = m_BitmapCache.GetEntry(i);
            if (entry.IsEmpty())
            {
                continue;
            }
            held += entry.object->GetPixelCount();
            // A signed difference, as the use counter may wrap.
            if (oldest == nullptr || static_cast<std::int32_t>(entry.lastUse - oldest->lastUse) < 0)
            {
                oldest = &entry;
            }
        }
        if (held + pixels <= kCachedPixels)
        {
            return;
        }
        if (!m_SpareParts.empty())
        {
            m_SpareParts.pop_back();
        }
        else if (oldest != nullptr)
        {
            m_BitmapCache.Purge(oldest->id);
        }
        else
        {
            // Nothing is left to release: a single rendering larger than the whole budget is still
            // let in.
            return;
        }
    }
}

OVRESULT LGDIRenderer::DrawRenderContext(const ConstRCPtr<LRenderContextInfo>& source,
                                         const PointT<LONG>& destination, const RectT<LONG>& sourceRect)
{
    ConstRCPtr<LGDIRenderContextInfo> offscreen(source);
    if (!offscreen || !offscreen->IsOffscreen())
    {
        return E_INVALIDARG;
    }
    Graphics* target = Target();
    if (target == nullptr)
    {
        return E_FAIL;
    }
    Status status = offscreen->GetFrontSurface()->DrawTo(target, destination, sourceRect);
    return status == Ok ? 0 : E_FAIL;
}

// Moves an off-screen context's picture by offset. The surfaces change roles and the old picture
// is drawn shifted into the new front, which avoids copying a bitmap onto itself where source and
// target overlap.
OVRESULT LGDIRenderer::ScrollRenderContext(const ConstRCPtr<LRenderContextInfo>& context,
                                           const PointT<LONG>& offset)
{
    ConstRCPtr<LGDIRenderContextInfo> offscreen(context);
    if (!offscreen || !offscreen->IsOffscreen())
    {
        return E_INVALIDARG;
    }
    ConstRCPtr<LGDIRendererOffscreenSurface> oldFront = offscreen->GetFrontSurface();
    offscreen.GetMutable()->SwapSurfaces();
    Graphics* front = offscreen->GetTarget();
    // The former back surface may hold an older picture, and the strip uncovered by the shift has
    // to be transparent.
    front->Clear(0x00000000);
    Gdiplus::Bitmap* old = oldFront->GetBitmap();
    // An offset of (0, -20) moves the picture up by 20 rows: the top 20 are lost and the bottom 20
    // stay clear.
    Status status = front->DrawImage(old, offset.x, offset.y, 0, 0, static_cast<INT>(old->GetWidth()),
                                     static_cast<INT>(old->GetHeight()), UnitPixel);
    return status == Ok ? 0 : E_FAIL;
}

// The base class updates the state first, and the target is given the clip stored there rather
// than the argument, so both agree even if they differ. Replace mode drops the target's former
// clip instead of narrowing it.
void LGDIRenderer::SetClipRect(const RectT<double>& clip)
{
    LRenderer::SetClipRect(clip);
    if (Graphics* target = Target())
    {
        const RectT<double>& stored = m_Current->GetState().clip;
        target->SetStatus(GdipSetClipRect(target->GetNativeGraphics(), static_cast<REAL>(stored.x),
                                          static_cast<REAL>(stored.y), static_cast<REAL>(stored.width),
                                          static_cast<REAL>(stored.height), CombineModeReplace));
    }
}

// The state keeps the origin in doubles. The target's transform is rebuilt from it each time, so
// repeated moves there and back do not pile up float rounding errors.
void LGDIRenderer::Translate(const PointT<double>& delta)
{
    LRenderer::Translate(delta);
    if (Graphics* target = Target())
    {
        const PointT<double>& origin = m_Current->GetState().origin;
        target->SetStatus(GdipResetWorldTransform(target->GetNativeGraphics()));
        target->SetStatus(GdipTranslateWorldTransform(target->GetNativeGraphics(),
                                                      static_cast<REAL>(origin.x),
                                                      static_cast<REAL>(origin.y), MatrixOrderPrepend));
    }
}
} // namespace OV
