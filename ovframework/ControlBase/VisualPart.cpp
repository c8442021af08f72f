#include "ovframework/ControlBase/VisualPart.h"

#include "ovframework/ControlBase/DockedPart.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "win32/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace OV
{
namespace
{
constexpr std::uint32_t kTransparent = 0x00FFFFFFu;
constexpr const char* kSource = "ControlBase\\VisualPart";
// The largest bitmap made for a fill on either axis: the largest viewport (GDI+'s). A fill is
// one colour throughout, and shrunk, tiled or centred into a destination no larger than its
// bitmap it draws exactly the pixels the whole fill would. A smaller bitmap could not stand in
// for it: stretched beyond its size, a bitmap's edges are blended by the renderers' filters.
constexpr LONG kLargestFill = 4096;

std::uint64_t g_PixelsHeld = 0;

// Halved in 64 bits: a skin's part size may lie anywhere in the int32 range.
LONG CentredAt(LONG drawn, LONG part)
{
    return static_cast<LONG>((std::int64_t{drawn} - part) / 2);
}

std::uint64_t Area(LONG width, LONG height)
{
    return width > 0 && height > 0
               ? std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height)
               : 0;
}

// What the bitmap a part of these makes of its own would hold: a copy of its image, else of its
// mask, else a fill of its size up to the bound; nothing for a part that makes none.
std::uint64_t PixelsToMake(const ConstRCPtr<LBitmap>& image, const ConstRCPtr<LBitmap>& mask, LONG width,
                           LONG height, const ConstRCPtr<LColorizer>& colorizer)
{
    if (!colorizer || (!image && !mask && colorizer->GetType() == LColorizer::kSolidFill))
    {
        return 0;
    }
    if (const ConstRCPtr<LBitmap>& copied = image ? image : mask)
    {
        return Area(copied->GetWidth(), copied->GetHeight());
    }
    return Area(std::min(width, kLargestFill), std::min(height, kLargestFill));
}

ConstRCPtr<LBitmap> LoadRect(const PartImage& image)
{
    ConstRCPtr<LBitmap> whole = LBitmap::LoadCached(image.path);
    if (!whole)
    {
        return nullptr;
    }
    return whole->CreateSubBitmap(image.x, image.y, image.width, image.height);
}
} // namespace

LVisualPart::LVisualPart(const StringT<WCHAR, char>& name, const ConstRCPtr<LBitmap>& bitmap, LONG width,
                         LONG height, LONG resizeType, const ConstRCPtr<LColorizer>& colorizer,
                         float alphaModifier, const ConstRCPtr<LBitmap>& mask,
                         const ConstRCPtr<LVisualPartDescriptor>& descriptor)
    : m_Name(name), m_Bitmap(bitmap), m_Width(width), m_Height(height), m_ResizeType(resizeType),
      m_Colorizer(colorizer), m_AlphaModifier(alphaModifier), m_Mask(mask), m_Descriptor(descriptor)
{
    if (m_Colorizer && (m_Bitmap || m_Mask || m_Colorizer->GetType() != LColorizer::kSolidFill))
    {
        // A fill keeps the skin's size, whatever size of bitmap stands for it.
        m_IsFill = !m_Bitmap && !m_Mask;
        const PointT<LONG> size =
            m_IsFill ? PointT<LONG>{std::min(width, kLargestFill), std::min(height, kLargestFill)}
                     : PointT<LONG>{width, height};
        m_Bitmap = LBitmap::CreatePartBitmap(m_Colorizer, m_AlphaModifier, size, m_Bitmap, m_Mask);
        if (m_Bitmap)
        {
            m_PixelsMade = Area(m_Bitmap->GetWidth(), m_Bitmap->GetHeight());
            g_PixelsHeld += m_PixelsMade;
        }
    }
    if (m_Bitmap && !m_IsFill)
    {
        m_Width = m_Bitmap->GetWidth();
        m_Height = m_Bitmap->GetHeight();
    }
}

LVisualPart::~LVisualPart()
{
    g_PixelsHeld -= m_PixelsMade;
}

std::uint64_t LVisualPart::GetPixelsHeld()
{
    return g_PixelsHeld;
}

OVRESULT LVisualPart::ReleaseInternalReferences()
{
    if (m_Descriptor && m_Descriptor->GetCachedVisualPart().Get() == this)
    {
        // The count goes down before the slot lets go, so that release is not taken for the
        // last outside one.
        AddInternalReferences(-1);
        m_Descriptor->SetCachedVisualPart(nullptr);
    }
    return LRefCountedObject::ReleaseInternalReferences();
}

ColorT<float> LVisualPart::GetFillColor() const
{
    ColorT<float> color = m_Colorizer->GetColor();
    color.a *= m_AlphaModifier;
    return color;
}

OVRESULT LVisualPart::Draw(LRenderer& renderer, const PointT<float>& size) const
{
    const LONG w = RoundToInt(size.x);
    const LONG h = RoundToInt(size.y);
    if (m_Bitmap && m_IsFill &&
        ((w > m_Bitmap->GetWidth() && m_Bitmap->GetWidth() < m_Width) ||
         (h > m_Bitmap->GetHeight() && m_Bitmap->GetHeight() < m_Height)))
    {
        return DrawBeyondItsBitmap(renderer, w, h);
    }
    if (m_Bitmap)
    {
        return renderer.DrawBitmap(m_Bitmap, {0, 0, w, h}, m_ResizeType);
    }
    if (!m_Colorizer)
    {
        ThrowException<std::runtime_error>("OV::LVisualPart::Draw", kSource, 218);
    }
    ColorT<float> color = GetFillColor();
    if (color.a <= 0.0f)
    {
        return 0;
    }
    if (m_ResizeType == LVisualPartDescriptor::kCenter)
    {
        renderer.FillRect({CentredAt(w, m_Width), CentredAt(h, m_Height), m_Width, m_Height}, color, true);
    }
    else
    {
        renderer.FillRect({0, 0, w, h}, color, true);
    }
    return 0;
}

OVRESULT LVisualPart::DrawBeyondItsBitmap(LRenderer& renderer, LONG w, LONG h) const
{
    // The renderer would centre only the bitmap: the whole fill covers its own size about the
    // centre, and a stretch that does not enlarge it covers the drawn size in its one colour.
    // Tiles of the bitmap draw that colour without a filter blending any edge. A fill enlarged
    // by a stretch is blended at its edges however large its bitmap, so it stays a stretch.
    switch (m_ResizeType)
    {
    case LVisualPartDescriptor::kCenter:
        return renderer.DrawBitmap(m_Bitmap,
                                   {CentredAt(w, m_Width), CentredAt(h, m_Height), m_Width, m_Height},
                                   LVisualPartDescriptor::kTile);
    case LVisualPartDescriptor::kStretch:
        if (w > m_Width || h > m_Height)
        {
            return renderer.DrawBitmap(m_Bitmap, {0, 0, w, h}, m_ResizeType);
        }
        return renderer.DrawBitmap(m_Bitmap, {0, 0, w, h}, LVisualPartDescriptor::kTile);
    default:
        return renderer.DrawBitmap(m_Bitmap, {0, 0, w, h}, m_ResizeType);
    }
}

std::uint32_t LVisualPart::GetColorAtPoint(const PointT<LONG>& point) const
{
    if (point.x < 0 || point.x >= m_Width || point.y < 0 || point.y >= m_Height)
    {
        return kTransparent;
    }
    if (m_Bitmap)
    {
        // A fill's bitmap may be smaller than the fill, which is one colour throughout.
        return m_Bitmap
            ->GetPixel(std::min(point.x, m_Bitmap->GetWidth() - 1),
                       std::min(point.y, m_Bitmap->GetHeight() - 1))
            .ToARGB();
    }
    if (!m_Colorizer)
    {
        ThrowException<std::runtime_error>("OV::LVisualPart::GetColorAtPoint", kSource, 91);
    }
    if (m_Colorizer->GetType() == LColorizer::kLinearGradient)
    {
        ThrowException<std::runtime_error>("OV::LVisualPart::GetColorAtPoint", kSource, 76);
    }
    if (m_Colorizer->GetType() == LColorizer::kRadialGradient)
    {
        ThrowException<std::runtime_error>("OV::LVisualPart::GetColorAtPoint", kSource, 81);
    }
    return GetFillColor().ToARGB();
}

std::uint32_t LVisualPart::GetColorAtPoint(const PointT<float>& point, const PointT<float>& drawnSize) const
{
    const double x = point.x;
    const double y = point.y;
    const double dw = drawnSize.x;
    const double dh = drawnSize.y;
    const double pw = m_Width;
    const double ph = m_Height;
    if (std::fabs(dw - pw) <= 1.1920929e-6 && std::fabs(dh - ph) <= 1.1920929e-6)
    {
        return PixelAt(RoundToInt(x), RoundToInt(y));
    }
    if (!(x >= 0 && x < dw && y >= 0 && y < dh))
    {
        return kTransparent;
    }
    switch (m_ResizeType)
    {
    case LVisualPartDescriptor::kTile:
        // A part without pixels has nothing to repeat.
        if (m_Width <= 0 || m_Height <= 0)
        {
            return kTransparent;
        }
        return PixelAt(RoundToInt(x) % m_Width, RoundToInt(y) % m_Height);
    case LVisualPartDescriptor::kCenter:
        return PixelAt(RoundToInt(x - (dw - pw) / 2), RoundToInt(y - (dh - ph) / 2));
    case LVisualPartDescriptor::kStretch: {
        const double sx = pw / dw;
        const double sy = ph / dh;
        const double sourceX = x * sx;
        const double sourceY = y * sy;
        if (sx <= 1 && sy <= 1)
        {
            return PixelAt(static_cast<LONG>(sourceX), static_cast<LONG>(sourceY));
        }
        // Shrunk: the first opaque pixel of the source block the destination pixel covers. The
        // block is cut to the part's pixels (those outside are transparent) before it becomes
        // integers, and a colour part or a fill, the same colour everywhere, is asked once.
        const auto edge = [](double value, double limit) {
            return static_cast<LONG>(std::clamp(std::floor(value), 0.0, std::max(limit, 0.0)));
        };
        const LONG left = edge(sourceX, pw);
        const LONG top = edge(sourceY, ph);
        const LONG right = edge(sourceX + std::max(sx, 1.0), pw);
        const LONG bottom = edge(sourceY + std::max(sy, 1.0), ph);
        for (LONG column = left; column < right; ++column)
        {
            for (LONG row = top; row < bottom; ++row)
            {
                std::uint32_t color = PixelAt(column, row);
                if ((color >> 24) != 0 || !m_Bitmap || m_IsFill)
                {
                    return (color >> 24) != 0 ? color : kTransparent;
                }
            }
        }
        return kTransparent;
    }
    default:
        ThrowException<std::runtime_error>("OV::LVisualPart::GetColorAtPoint", kSource, 165);
    }
}

ConstRCPtr<LVisualPart> LVisualPartDescriptor::GetVisualPart() const
{
    if (m_VisualPart)
    {
        return ConstRCPtr<LVisualPart>(m_VisualPart);
    }
    ConstRCPtr<LBitmap> mask;
    if (!m_Mask.IsEmpty())
    {
        mask = LoadRect(m_Mask);
    }
    ConstRCPtr<LBitmap> image;
    if (!m_Image.IsEmpty())
    {
        image = LoadRect(m_Image);
        if (!image)
        {
            return nullptr;
        }
    }
    else if (!m_Colorizer)
    {
        return nullptr;
    }
    // Refused like a missing image: the piece is not drawn. Another try may fit once parts go.
    const std::uint64_t pixels = PixelsToMake(image, mask, m_Width, m_Height, m_Colorizer);
    if (g_PixelsHeld + pixels > LVisualPart::kMaxPixelsHeld)
    {
        if (!std::exchange(m_RefusalReported, true))
        {
            OutputDebugStringW(StringT<WCHAR, char>::Format(
                                   u"LVisualPartDescriptor: part \"%s\" is not made: "
                                   u"the bitmaps of the parts alive hold %llu "
                                   u"pixels, and its own would take them past %llu\n",
                                   m_Name.GetString(), static_cast<unsigned long long>(g_PixelsHeld),
                                   static_cast<unsigned long long>(LVisualPart::kMaxPixelsHeld))
                                   .GetString());
        }
        return nullptr;
    }
    RCPtr<LVisualPart> part(
        new LVisualPart(m_Name, image, m_Width, m_Height, m_ResizeType, m_Colorizer, m_AlphaModifier, mask,
                        ConstRCPtr<LVisualPartDescriptor>(const_cast<LVisualPartDescriptor*>(this))));
    m_VisualPart = part;
    part->AddInternalReferences(1);
    return part;
}

ConstRCPtr<LVisualPart> LDockedPart::GetVisualPart() const
{
    return m_Part ? m_Part->GetVisualPart() : nullptr;
}
} // namespace OV
