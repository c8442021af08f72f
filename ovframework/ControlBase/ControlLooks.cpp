/*
 * Keeps a control's looks in step with its weights, text, font and draw regions. Looks and weights
 * are parallel lists joined by index, and a look counts as visible while its weight is above 0.
 * Changes of text or font are pushed into the looks first and only then lead to a new placement,
 * because the size can depend on them. SetFont works out the final font from the given values and
 * a base font, ApplyFont spreads it to the looks and, through UpdateInheritedFont, down the tree.
 * Changes that show on screen end by invalidating the control's whole rectangle.
 */
#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Application/WindowOSServices.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"

#include <cmath>

namespace OV
{
namespace
{
// Compares by value, since two font objects can describe the same font.
bool SameFont(const LFont& a, const LFont& b)
{
    return a.GetName() == b.GetName() && a.GetSize() == b.GetSize() && a.GetStyle() == b.GetStyle();
}
} // namespace

// An index in range returns that entry, even a null one. Any other index, such as -1, means the
// first visible look, then the first look that is not null, then the shared null pointer. Callers
// must therefore test the result.
const RCPtr<LLook>& LControl::GetLook(int index) const
{
    const int count = m_Looks.GetCount();
    if (index >= 0 && index < count)
    {
        return m_Looks.ElementAt(static_cast<unsigned>(index));
    }
    const int visible = GetVisibleLookIndex();
    if (visible >= 0)
    {
        return m_Looks.ElementAt(static_cast<unsigned>(visible));
    }
    for (int i = 0; i < count; ++i)
    {
        if (m_Looks.ElementAt(static_cast<unsigned>(i)))
        {
            return m_Looks.ElementAt(static_cast<unsigned>(i));
        }
    }
    return RCPtr<LLook>::Null();
}

RectT<double> LControl::GetLookClientRect(int index) const
{
    const RCPtr<LLook>& look = GetLook(index);
    // Without a look the client area is the control's whole rectangle in its own coordinates.
    return look ? ClampRectToDouble(look->GetClientRect()) : RectT<double>{0, 0, m_Width, m_Height};
}

float LControl::GetLookWeight(int index) const
{
    return index >= 0 && index < m_LookWeights.GetCount()
               ? m_LookWeights.ElementAt(static_cast<unsigned>(index))
               : 0.0f;
}

// With several visible looks the lowest index wins. The result is -1 when there is none, so it
// must be tested before it is used as an index.
int LControl::GetVisibleLookIndex() const
{
    for (int i = 0; i < m_Looks.GetCount(); ++i)
    {
        if (m_Looks.ElementAt(static_cast<unsigned>(i)) && GetLookWeight(i) > 0.0f)
        {
            return i;
        }
    }
    return -1;
}

int LControl::SetLookWeight(int index, float weight, bool exclusive)
{
    const int count = m_LookWeights.GetCount();
    if (index < 0 || index >= count)
    {
        return E_INVALIDARG;
    }
    bool changed = false;
    // A weight outside 0 to 1 leaves the stored one alone, yet the exclusive pass below still
    // runs: weights 0.5 and 0.5 with index 0, weight -1 and exclusive set become 0.5 and 0.
    if (weight >= 0.0f && weight <= 1.0f)
    {
        float& stored = m_LookWeights.ElementAt(static_cast<unsigned>(index));
        changed = stored != weight;
        stored = weight;
    }
    if (exclusive)
    {
        for (int i = count - 1; i >= 0; --i)
        {
            float& other = m_LookWeights.ElementAt(static_cast<unsigned>(i));
            if (i != index && other != 0.0f)
            {
                other = 0.0f;
                changed = true;
            }
        }
    }
    // Selecting the look that is already shown changes no weight and so causes no repaint.
    if (changed)
    {
        InvalidateRect({0, 0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
    }
    return 0;
}

int LControl::SetLookRegion(int index, const RectRegion& region)
{
    const RCPtr<LLook>& look = GetLook(index);
    if (!look)
    {
        return E_INVALIDARG;
    }
    RectRegion& own = look.GetMutable()->GetDrawRegion();
    // The region is replaced, not extended: without the Clear the earlier rectangles would stay in
    // it.
    own.Clear();
    own.Append(region);
    InvalidateRect({0, 0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
    return 0;
}

// Asks for no repaint, unlike SetLookRegion.
void LControl::ClearLookRegion(int index)
{
    if (const RCPtr<LLook>& look = GetLook(index))
    {
        look.GetMutable()->GetDrawRegion().Clear();
    }
}

void LControl::ClearLookRegions()
{
    for (int i = 0; i < m_Looks.GetCount(); ++i)
    {
        if (const RCPtr<LLook>& look = m_Looks.ElementAt(static_cast<unsigned>(i)))
        {
            look.GetMutable()->GetDrawRegion().Clear();
        }
    }
}

// Gives the look the control's whole rectangle minus the draw region of the other look, so that
// the two do not cover the same pixels twice.
int LControl::SetLookRegionExcluding(int index, int excludedIndex)
{
    const RCPtr<LLook>& look = GetLook(index);
    const RCPtr<LLook>& excluded = GetLook(excludedIndex);
    if (!look || !excluded)
    {
        return E_INVALIDARG;
    }
    // Copied first: both indices may name the same look.
    const RectRegion subtracted(excluded->GetDrawRegion());
    RectRegion& region = look.GetMutable()->GetDrawRegion();
    region.Clear();
    // The size is rounded half up to whole pixels: a width of 10.4 gives 10, 10.5 gives 11.
    region.AddRect(RectRegion::Rect{0, 0, RoundToInt(std::floor(m_Width + 0.5)),
                                    RoundToInt(std::floor(m_Height + 0.5))});
    region.SubtractRegion(subtracted);
    region.Optimize();
    InvalidateRect({0, 0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
    return 0;
}

int LControl::SetLookIcon(const ConstRCPtr<LBitmap>& bitmap, LONG resizeType, int index, bool replacesClient)
{
    const RCPtr<LLook>& look = GetLook(index);
    if (!look)
    {
        return E_FAIL;
    }
    // A result of 1 from the look is passed on without a repaint.
    if (look.GetMutable()->SetIcon(bitmap, resizeType, replacesClient) == 1)
    {
        return 1;
    }
    if (index == GetVisibleLookIndex())
    {
        InvalidateRect({0, 0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
    }
    return 0;
}

int LControl::SetLookTextForegroundPart(const ConstRCPtr<LVisualPart>& part, int index)
{
    const RCPtr<LLook>& look = GetLook(index);
    if (!look)
    {
        return E_FAIL;
    }
    return look.GetMutable()->SetTextForegroundPart(part);
}

// Returns whether the text changed; an equal text touches neither the looks nor the placement.
bool LControl::SetText(const Text& text, bool relayout)
{
    if (text.GetString() == m_Text.GetString() || text == m_Text)
    {
        return false;
    }
    // Only a top control whose window exists carries its text over to the window title.
    if (!m_Parent && m_RootWindow && m_RootWindow->GetOSWindow() != nullptr)
    {
        m_RootWindow->GetOSWindow()->SetTitle(text);
    }
    m_Text = text;
    for (int i = m_Looks.GetCount() - 1; i >= 0; --i)
    {
        if (const RCPtr<LLook>& look = m_Looks.ElementAt(static_cast<unsigned>(i)))
        {
            look.GetMutable()->SetText(text);
        }
    }
    // A new placement is needed only where the text can affect the size: on an axis whose minimum
    // has toControl off and whose overflow type is not kClip. One such axis is enough.
    if (relayout && m_Layout &&
        ((!m_Layout->MinimumSize(0).toControl &&
          m_Layout->GetTextOverflowXType() != LLayoutDescriptor::kClip) ||
         (!m_Layout->MinimumSize(1).toControl &&
          m_Layout->GetTextOverflowYType() != LLayoutDescriptor::kClip)))
    {
        UpdatePlacement();
    }
    InvalidateRect({0, 0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
    return true;
}

// Compares the width of the first text line with the width of the text area in the look that
// GetLook(-1) finds. Without text properties the area is 0, so a line of any positive width counts
// as clipped.
bool LControl::IsTextClipped() const
{
    const RCPtr<LLook>& look = GetLook(-1);
    if (!look)
    {
        return false;
    }
    const float width = ClampPointToFloat({m_Width, 0.0}).x;
    float areaWidth = 0.0f;
    const ConstRCPtr<LLookDescriptor>& descriptor = look->GetDescriptor();
    if (descriptor && descriptor->HasTextProperties())
    {
        const LookTextProperties& text = descriptor->GetTextProperties();
        // Each edge is a share of the control's width plus an offset: at width 100, a right edge
        // of 1 and -4 and a left edge of 0 and 4 leave 96 - 4 = 92.
        areaWidth = (text.rightRel * width + static_cast<float>(text.rightAbs)) -
                    (text.leftRel * width + static_cast<float>(text.leftAbs));
    }
    float textWidth = 0.0f;
    if (const RCPtr<LFontText>& block = look->GetTextBlock())
    {
        textWidth = block.GetMutable()->Layout() > 0 ? block.GetMutable()->GetLineRect(0).width : 0.0f;
    }
    else if (!m_Text.IsEmpty())
    {
        // Text without a text block has no line to measure and counts as clipped.
        return true;
    }
    return textWidth > areaWidth;
}

// An empty name, a size of 0 or less and a style of -1 each ask for the value of the base font.
// The base is the parent's font if the control inherits and has a parent, else the application's
// default font.
int LControl::SetFont(const Text& name, float size, LONG style, bool sizeIsRelative)
{
    ConstRCPtr<LFont> base;
    if (m_InheritFont && m_Parent)
    {
        base = m_Parent->GetFont();
    }
    else if (LFrameworkApp* app = LFrameworkApp::GetApp())
    {
        base = app->GetDefaultFont();
    }
    const bool nameFromBase = name.IsEmpty();
    const bool sizeFromBase = size <= 0 || m_FontSizeIsRelative;
    const bool styleFromBase = style == -1;
    // Whatever comes from the base needs one.
    if (!base && (nameFromBase || sizeFromBase || styleFromBase))
    {
        return E_FAIL;
    }
    Text fontName = nameFromBase ? base->GetName() : name;
    float factor = 1.0f;
    float fontSize = size;
    if (sizeFromBase)
    {
        factor = sizeIsRelative && size > 0 ? size : 1.0f;
        fontSize = base->GetSize() * factor;
    }
    const LONG fontStyle = styleFromBase ? base->GetStyle() : style;
    ConstRCPtr<LFont> font;
    // When all three values match the base, its font object is shared and no lookup is needed.
    if (base && fontName == base->GetName() && fontSize == base->GetSize() && fontStyle == base->GetStyle())
    {
        font = base;
    }
    else
    {
        font = LFont::GetFont(fontName, fontSize, fontStyle);
    }
    if (!font)
    {
        return E_FAIL;
    }
    const int result = ApplyFont(font);
    if (result >= 0)
    {
        // ApplyFont clears the three FromBase flags when it takes a new font, so they must be
        // written after it. They are also recorded for result 1 (same font), because the origin of
        // the values can change while the font does not.
        m_FontNameFromBase = nameFromBase;
        m_FontSizeFromBase = sizeFromBase;
        m_FontStyleFromBase = styleFromBase;
        m_FontSizeIsRelative = sizeIsRelative;
        m_FontSizeFactor = factor;
    }
    return result;
}

int LControl::ApplyFont(const ConstRCPtr<LFont>& font)
{
    if (!font)
    {
        return E_INVALIDARG;
    }
    // The looks get the font before the test for an equal one, so a look added since the last
    // change still receives it.
    for (int i = m_Looks.GetCount() - 1; i >= 0; --i)
    {
        if (const RCPtr<LLook>& look = m_Looks.ElementAt(static_cast<unsigned>(i)))
        {
            look.GetMutable()->SetFont(font);
        }
    }
    if (m_Font && SameFont(*m_Font, *font))
    {
        return 1;
    }
    m_Font = font;
    m_FontNameFromBase = false;
    m_FontSizeFromBase = false;
    m_FontStyleFromBase = false;
    OnFontChanged();
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        // The children follow only after m_Font is set, since a child that inherits asks this
        // control for its base font. A child whose font changes goes on to its own children in the
        // same way.
        RCPtr<LControl> child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        child->UpdateInheritedFont();
    }
    // Placing comes after the children have their fonts, so that sizes depending on text are
    // worked out with the new ones.
    UpdatePlacement();
    InvalidateRect({0, 0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
    return 0;
}
} // namespace OV
