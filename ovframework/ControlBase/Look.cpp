/*
 * Turns a look descriptor and a size into rectangles and visual parts, then paints them and
 * answers colour queries from that stored geometry. SetDescriptor resolves the parts and sizes the
 * parallel non-client vectors; SetSize then fills in the client rectangle, the docked rectangles
 * and the text area, so drawing places nothing itself apart from the text block's lazy line
 * layout. The draw methods narrow the dirty region with RegionToDraw, shift it into look
 * coordinates in ForEachPiece and paint each overlap under a pushed clip. GetColorAt reads the
 * same rectangles and parts without a renderer.
 */
#include "ovframework/ControlBase/Look.h"

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace OV
{
namespace
{
// The top byte is zero, which Opaque treats as nothing there.
constexpr std::uint32_t kTransparent = 0x00FFFFFFu;

RectT<double> ToDouble(const RectT<LONG>& rect)
{
    return {static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
            static_cast<double>(rect.height)};
}

// Edges from the skin may lie anywhere in the int32 range: sums are taken in 64 bits and the
// edges kept within int32, so start + length stays representable.
LONG ClampToLong(std::int64_t value)
{
    return static_cast<LONG>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// One axis of a docked part: offsets given on either side pin that edge, a missing one follows
// from the part's size, and with neither the part is centred.
void PlaceAxis(bool hasNear, LONG nearOffset, bool hasFar, LONG farOffset, LONG extent, LONG size,
               LONG& start, LONG& length)
{
    // The far offset counts from the far end, so an inset is negative: extent 100 with offset -5
    // puts the far edge at 95, and a size of 20 then gives start 75. With both sides pinned, at 10
    // and -10, the length is 80 and the size is not used. Centred, the same part runs from 40 to
    // 60.
    std::int64_t nearEdge = hasNear ? nearOffset : 0;
    std::int64_t farEdge = hasFar ? std::int64_t{extent} + farOffset : 0;
    if (!hasNear && !hasFar)
    {
        nearEdge = (std::int64_t{extent} - size) / 2;
        farEdge = nearEdge + size;
    }
    else if (!hasNear)
    {
        nearEdge = farEdge - size;
    }
    else if (!hasFar)
    {
        farEdge = nearEdge + size;
    }
    // The length is taken from the clamped edges, not the raw ones, so that it agrees with the
    // start that is stored.
    start = ClampToLong(nearEdge);
    length = ClampToLong(std::int64_t{ClampToLong(farEdge)} - start);
}

// The bounds need not be ordered, unlike those of std::clamp, whose behaviour is undefined when
// low exceeds high.
std::int64_t Clamp(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// Any non-zero top byte is enough, so a colour such as 0x80FF0000 counts as a hit too.
bool Opaque(std::uint32_t color)
{
    return (color >> 24) != 0;
}
} // namespace

RCPtr<LLook> LLook::Create(const ConstRCPtr<LLookDescriptor>& descriptor, bool wordWrap)
{
    RCPtr<LLook> look(new LLook());
    // This lays the look out for a size of 0 x 0; the control's real size arrives later through
    // SetSize.
    look->SetDescriptor(descriptor, wordWrap);
    return look;
}

OVRESULT LLook::SetDescriptor(const ConstRCPtr<LLookDescriptor>& descriptor, bool wordWrap)
{
    m_Descriptor = descriptor;
    // Parts and vectors are emptied first, so a null descriptor leaves none of the previous one's
    // parts to draw. The icon and the draw region are not touched and carry over.
    m_TextForegroundPart = nullptr;
    m_ClientPart = nullptr;
    m_NonClientRects.clear();
    m_NonClientParts.clear();
    if (descriptor && descriptor->GetTextForegroundPart())
    {
        m_TextForegroundPart = descriptor->GetTextForegroundPart()->GetVisualPart();
    }
    if (descriptor && descriptor->HasTextProperties())
    {
        // An existing block is reused, which keeps its text and font across a change of
        // descriptor. After a descriptor without text properties has dropped the block, a new one
        // starts empty and needs SetText and SetFont again.
        if (!m_Text)
        {
            m_Text = LFontText::Create({}, nullptr);
        }
        const LookTextProperties& text = descriptor->GetTextProperties();
        m_Text->SetWordWrap(wordWrap);
        m_Text->SetHorizontalAlignment(text.hAlign);
        m_Text->SetVerticalAlignment(text.vAlign);
    }
    else
    {
        m_Text = nullptr;
    }
    if (descriptor)
    {
        if (descriptor->GetClientPart())
        {
            m_ClientPart = descriptor->GetClientPart()->GetVisualPart();
        }
        size_t count = static_cast<size_t>(descriptor->GetNonClientParts().GetCount());
        // Must happen before the SetSize call below, because UpdateNonClientParts fills existing
        // slots and does not grow the vectors.
        m_NonClientRects.assign(count, RectT<LONG>{});
        m_NonClientParts.assign(count, nullptr);
    }
    // A placeholder size, so the real one is laid out again.
    const LONG width = m_Width;
    const LONG height = m_Height;
    m_Width = -1;
    m_Height = -1;
    SetSize(width, height);
    return 0;
}

OVRESULT LLook::SetSize(LONG width, LONG height)
{
    if (width == m_Width && height == m_Height)
    {
        return 1;
    }
    m_Width = width;
    m_Height = height;
    UpdateClientRect();
    UpdateNonClientParts();
    UpdateTextArea();
    return 1;
}

void LLook::UpdateClientRect()
{
    DockedPartOffsets offsets;
    if (m_Descriptor && m_Descriptor->GetClientPart())
    {
        offsets = m_Descriptor->GetClientPart()->GetOffsets();
    }
    // Left and top are limited first, and the extents are then measured from the result. A width
    // of 100 with offsets 10 and -10 gives x 10 and width 80; a left offset of 120 gives x 100 and
    // width 0.
    const std::int64_t x = Clamp(offsets.left, 0, m_Width);
    const std::int64_t y = Clamp(offsets.top, 0, m_Height);
    const std::int64_t width = Clamp(std::int64_t{m_Width} + offsets.right - x, 0, m_Width - x);
    const std::int64_t height = Clamp(std::int64_t{m_Height} + offsets.bottom - y, 0, m_Height - y);
    m_ClientRect = {ClampToLong(x), ClampToLong(y), ClampToLong(width), ClampToLong(height)};
}

void LLook::UpdateNonClientParts()
{
    if (!m_Descriptor)
    {
        return;
    }
    const auto& parts = m_Descriptor->GetNonClientParts();
    for (int i = 0; i < parts.GetCount() && static_cast<size_t>(i) < m_NonClientRects.size(); ++i)
    {
        const ConstRCPtr<LDockedPart>& docked = parts.ElementAt(static_cast<unsigned>(i));
        RectT<LONG>& rect = m_NonClientRects[static_cast<size_t>(i)];
        if (!docked)
        {
            // The slot is cleared rather than removed, which keeps each index in step with the
            // descriptor's list; the drawing and colour code pass over null parts.
            rect = {};
            m_NonClientParts[static_cast<size_t>(i)] = nullptr;
            continue;
        }
        const DockedPartOffsets& offsets = docked->GetOffsets();
        const ConstRCPtr<LVisualPartDescriptor>& part = docked->GetPart();
        // A size given in the offsets wins over the part descriptor's own; with neither, 0 is
        // used.
        const LONG partWidth = offsets.hasWidth ? offsets.width : (part ? part->GetWidth() : 0);
        const LONG partHeight = offsets.hasHeight ? offsets.height : (part ? part->GetHeight() : 0);
        // The mask bits decide whether an edge is pinned: an offset of 0 with its bit set means
        // flush with that edge, while a clear bit leaves the edge to be derived.
        PlaceAxis((offsets.mask & DockedPartOffsets::kLeft) != 0, offsets.left,
                  (offsets.mask & DockedPartOffsets::kRight) != 0, offsets.right, m_Width, partWidth, rect.x,
                  rect.width);
        PlaceAxis((offsets.mask & DockedPartOffsets::kTop) != 0, offsets.top,
                  (offsets.mask & DockedPartOffsets::kBottom) != 0, offsets.bottom, m_Height, partHeight,
                  rect.y, rect.height);
        m_NonClientParts[static_cast<size_t>(i)] = docked->GetVisualPart();
    }
}

void LLook::UpdateTextArea()
{
    if (!m_Text || !m_Descriptor)
    {
        return;
    }
    const LookTextProperties& text = m_Descriptor->GetTextProperties();
    const float width = static_cast<float>(m_Width);
    const float height = static_cast<float>(m_Height);
    // Each edge is an absolute offset plus a fraction of the look's whole size, not of the client
    // rectangle. At width 200, a left of 4 + 0 * 200 and a right of -4 + 1 * 200 give 4 and 196,
    // so the area is 192 wide.
    const float left = static_cast<float>(text.leftAbs) + text.leftRel * width;
    const float top = static_cast<float>(text.topAbs) + text.topRel * height;
    const float areaWidth = static_cast<float>(text.rightAbs) + text.rightRel * width - left;
    const float areaHeight = static_cast<float>(text.bottomAbs) + text.bottomRel * height - top;
    m_Text->SetAreaSize(RoundToInt(areaWidth), RoundToInt(areaHeight));
    // The position drops its fraction toward zero, 4.7 becoming 4, while the area's size is
    // rounded; RoundToInt here only converts a value that is already whole.
    m_TextPosition = {RoundToInt(std::trunc(left)), RoundToInt(std::trunc(top))};
}

OVRESULT LLook::SetText(const StringT<WCHAR, char>& text)
{
    if (!m_Text)
    {
        return 1;
    }
    // The block's answer whether the text changed is dropped, so 0 means only that there was a
    // block to take it.
    m_Text->SetText(text);
    return 0;
}

OVRESULT LLook::SetFont(const ConstRCPtr<LFont>& font)
{
    if (!m_Text)
    {
        return 1;
    }
    m_Text->SetFont(font);
    return 0;
}

OVRESULT LLook::SetTextForegroundPart(const ConstRCPtr<LVisualPart>& part)
{
    if (!part)
    {
        return E_INVALIDARG;
    }
    m_TextForegroundPart = part;
    return 0;
}

OVRESULT LLook::SetIcon(const ConstRCPtr<LBitmap>& bitmap, LONG resizeType, bool replacesClient)
{
    if (bitmap)
    {
        m_IconPart = new LVisualPart({}, bitmap, bitmap->GetWidth(), bitmap->GetHeight(), resizeType, nullptr,
                                     1.0f, nullptr, nullptr);
        m_IconReplacesClient = replacesClient;
        return 0;
    }
    if (!m_IconPart)
    {
        return 1;
    }
    // The replace flag may stay set, since DrawClientPart heeds it only together with an icon
    // part.
    m_IconPart = nullptr;
    return 0;
}

RectRegion LLook::RegionToDraw(const LRenderer& renderer, const RectRegion& dirty) const
{
    // An empty draw region means no restriction, not nothing to draw.
    if (m_DrawRegion.GetCount() == 0)
    {
        return dirty;
    }
    // Works on a copy, because the member stays in look coordinates and must not move with the
    // origin: a rectangle at 5,5 under an origin of 100,50 becomes 105,55 in the window. If that
    // misses the dirty region the result is empty, and ForEachPiece then draws nothing.
    RectRegion region(m_DrawRegion);
    if (const LRenderContextInfo* context = renderer.GetCurrentContext())
    {
        PointT<std::int32_t> origin = RoundToIntPoint(context->GetState().origin);
        region.Offset(origin.x, origin.y);
    }
    region.Intersect(dirty);
    region.Optimize();
    return region;
}

template <class Draw>
OVRESULT LLook::ForEachPiece(LRenderer& renderer, const RectRegion& region, const RectT<double>& piece,
                             const RectT<double>& origin, Draw draw) const
{
    // Origin and clip are read once, before any push changes the current state. Without a context,
    // a zero origin and the default state's clip stand in.
    PointT<double> translation{};
    RectT<double> clip = RenderState().clip;
    if (const LRenderContextInfo* context = renderer.GetCurrentContext())
    {
        translation = context->GetState().origin;
        clip = context->GetState().clip;
    }
    Array<RectT<LONG>> rects;
    region.GetRects(rects);
    OVRESULT result = 0;
    for (int i = 0; i < rects.GetCount(); ++i)
    {
        RectT<double> rect = ToDouble(rects.ElementAt(static_cast<unsigned>(i)));
        // From window to look coordinates: a dirty x of 110 under an origin of 100 becomes 10.
        rect.x -= translation.x;
        rect.y -= translation.y;
        RectT<double> part;
        RectT<double> visible;
        // The current clip only decides whether there is anything to draw; the rectangle pushed
        // below is part, not visible.
        if (!IntersectRect(part, rect, piece) || !IntersectRect(visible, part, clip))
        {
            continue;
        }
        renderer.PushClip(origin, part, nullptr, true);
        // draw takes no arguments and relies on the state pushed above. It must undo its own
        // pushes, since the PopState below removes just one.
        if (draw() == 1)
        {
            result = 1;
        }
        renderer.PopState();
    }
    return result;
}

OVRESULT LLook::DrawNonClientParts(LRenderer& renderer, const RectRegion& dirty)
{
    RectRegion region = RegionToDraw(renderer, dirty);
    OVRESULT result = 0;
    // Parts are painted in index order, so a later one covers an earlier one where they overlap.
    for (size_t i = 0; i < m_NonClientParts.size(); ++i)
    {
        const ConstRCPtr<LVisualPart>& part = m_NonClientParts[i];
        if (!part)
        {
            continue;
        }
        const RectT<double> piece = ToDouble(m_NonClientRects[i]);
        // The full rectangle's size, not that of the dirty overlap, so the part is given the same
        // size however little is repainted.
        const PointT<float> size{static_cast<float>(piece.width), static_cast<float>(piece.height)};
        if (ForEachPiece(renderer, region, piece, piece, [&] { return part->Draw(renderer, size); }) == 1)
        {
            result = 1;
        }
    }
    return result;
}

OVRESULT LLook::DrawClientPart(LRenderer& renderer, const RectRegion& dirty)
{
    const bool drawClient = m_ClientPart && !(m_IconPart && m_IconReplacesClient);
    if (!drawClient && !m_IconPart)
    {
        return 0;
    }
    const RectT<double> piece = ToDouble(m_ClientRect);
    const PointT<float> size{static_cast<float>(piece.width), static_cast<float>(piece.height)};
    return ForEachPiece(renderer, RegionToDraw(renderer, dirty), piece, piece, [&] {
        OVRESULT result = 0;
        if (drawClient && m_ClientPart->Draw(renderer, size) == 1)
        {
            result = 1;
        }
        // The icon comes second so that it lies over the client part, and a 1 from the client part
        // does not keep it from being drawn.
        if (m_IconPart && m_IconPart->Draw(renderer, size) == 1)
        {
            result = 1;
        }
        return result;
    });
}

OVRESULT LLook::DrawLabelText(LRenderer& renderer, const RectRegion& dirty, const PointT<double>& offset)
{
    if (!m_Text)
    {
        return 1;
    }
    // Without a part, or without a colorizer below, there is no colour to draw with; that answers
    // 0, unlike a missing text block.
    if (!m_TextForegroundPart)
    {
        return 0;
    }
    // Checked before any clip is pushed, so a refusal leaves the renderer's state as it was.
    if (m_TextForegroundPart->GetBitmap())
    {
        ThrowException<std::domain_error>("Bitmap fill for text foreground part not yet implemented.",
                                          "OV::LLook::DrawLabelText", "ControlBase\\Look", 293);
    }
    const ConstRCPtr<LColorizer>& colorizer = m_TextForegroundPart->GetColorizer();
    if (!colorizer)
    {
        return 0;
    }
    if (colorizer->GetType() != LColorizer::kSolidFill)
    {
        ThrowException<std::domain_error>("Gradient fill for text foreground part not yet implemented.",
                                          "OV::LLook::DrawLabelText", "ControlBase\\Look", 302);
    }
    const ColorT<float> color = m_TextForegroundPart->GetFillColor();
    const RectT<double> area{static_cast<double>(m_TextPosition.x), static_cast<double>(m_TextPosition.y),
                             static_cast<double>(m_Text->GetAreaWidth()),
                             static_cast<double>(m_Text->GetAreaHeight())};
    const RectT<double> look{0.0, 0.0, static_cast<double>(m_Width), static_cast<double>(m_Height)};
    return ForEachPiece(renderer, RegionToDraw(renderer, dirty), area, look, [&] {
        // Nested in the look's origin that ForEachPiece pushed, this moves the origin to the text
        // area, so the line rectangles can be used as they are, and clips lines that run past the
        // area.
        renderer.PushClip(area, area, nullptr, true);
        const int count = m_Text->Layout();
        for (int i = 0; i < count; ++i)
        {
            const RectT<float> line = m_Text->GetLineRect(i);
            // The scroll offset is subtracted before rounding: a line at y 32 with an offset of 20
            // is drawn at 12.
            const PointT<LONG> position{RoundToInt(line.x - offset.x), RoundToInt(line.y - offset.y)};
            renderer.DrawText(m_Text->GetLine(i), m_Text->GetFont(), position, color);
        }
        renderer.PopState();
        // Text drawing reports no 1 of its own, so DrawLabelText answers 1 only when there is no
        // text block.
        return 0;
    });
}

std::uint32_t LLook::GetColorAt(const PointT<LONG>& point) const
{
    for (size_t i = 0; i < m_NonClientParts.size(); ++i)
    {
        const ConstRCPtr<LVisualPart>& part = m_NonClientParts[i];
        if (!part)
        {
            continue;
        }
        const RectT<LONG>& rect = m_NonClientRects[i];
        // The subtraction runs in 64 bits because a docked edge may lie near the int32 limits,
        // where a 32-bit difference could overflow.
        std::uint32_t color = part->GetColorAtPoint(
            PointT<float>{static_cast<float>(std::int64_t{point.x} - rect.x),
                          static_cast<float>(std::int64_t{point.y} - rect.y)},
            PointT<float>{static_cast<float>(rect.width), static_cast<float>(rect.height)});
        if (Opaque(color))
        {
            return color;
        }
    }
    const PointT<float> inClient{static_cast<float>(std::int64_t{point.x} - m_ClientRect.x),
                                 static_cast<float>(std::int64_t{point.y} - m_ClientRect.y)};
    const PointT<float> clientSize{static_cast<float>(m_ClientRect.width),
                                   static_cast<float>(m_ClientRect.height)};
    // Icon and client part share the client rectangle, so one relative point and size serve both.
    if (m_IconPart)
    {
        std::uint32_t color = m_IconPart->GetColorAtPoint(inClient, clientSize);
        if (Opaque(color))
        {
            return color;
        }
    }
    // The client part is the last candidate, so its colour is returned even when it is
    // transparent.
    return m_ClientPart ? m_ClientPart->GetColorAtPoint(inClient, clientSize) : kTransparent;
}
} // namespace OV
