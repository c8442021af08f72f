#pragma once

// A control's appearance in one state: a client part filling the client rectangle, non-client
// parts docked to the edges, an optional icon over the client part, and the label text laid out
// in a text area and drawn in the text foreground part's colour. Sized by its control; drawn
// per dirty rectangle, and only inside its draw region when that is not empty. User-interface
// thread only.

#include "common/WinTypes.h"
#include "ovframework/ControlBase/FontText.h"
#include "ovframework/ControlBase/LookDescriptor.h"
#include "ovframework/ControlBase/VisualPart.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"

#include <cstdint>
#include <vector>

namespace OV
{
class LRenderer;

class LLook : public virtual LRefCountedObject
{
public:
    // wordWrap: the control's text overflows on X by wrapping.
    static RCPtr<LLook> Create(const ConstRCPtr<LLookDescriptor>& descriptor, bool wordWrap);

    OVRESULT SetDescriptor(const ConstRCPtr<LLookDescriptor>& descriptor, bool wordWrap);
    // Always 1; the same size again changes nothing.
    OVRESULT SetSize(LONG width, LONG height);
    // Forwarded to the text block; 1 without one.
    OVRESULT SetText(const StringT<WCHAR, char>& text);
    OVRESULT SetFont(const ConstRCPtr<LFont>& font);
    // E_INVALIDARG for none; kept until the next SetDescriptor.
    OVRESULT SetTextForegroundPart(const ConstRCPtr<LVisualPart>& part);
    // Without a bitmap the icon is dropped (1 when there was none); the flag then stays.
    OVRESULT SetIcon(const ConstRCPtr<LBitmap>& bitmap, LONG resizeType, bool replacesClient);

    // Each answers 1 when a part's drawing did, else 0; the dirty region is in window
    // coordinates, the renderer's origin at the look's top left.
    virtual OVRESULT DrawNonClientParts(LRenderer& renderer, const RectRegion& dirty);
    virtual OVRESULT DrawClientPart(LRenderer& renderer, const RectRegion& dirty);
    // offset: how far the text is scrolled. 1 without a text block.
    virtual OVRESULT DrawLabelText(LRenderer& renderer, const RectRegion& dirty,
                                   const PointT<double>& offset);

    // Packed colour at a point in control coordinates: the first non-client part not
    // transparent there, else the icon, else the client part.
    std::uint32_t GetColorAt(const PointT<LONG>& point) const;

    const ConstRCPtr<LLookDescriptor>& GetDescriptor() const { return m_Descriptor; }
    LONG GetWidth() const { return m_Width; }
    LONG GetHeight() const { return m_Height; }
    const RectT<LONG>& GetClientRect() const { return m_ClientRect; }
    int GetNonClientPartCount() const { return static_cast<int>(m_NonClientRects.size()); }
    const RectT<LONG>& GetNonClientRect(int index) const
    {
        return m_NonClientRects.at(static_cast<size_t>(index));
    }
    const ConstRCPtr<LVisualPart>& GetClientPart() const { return m_ClientPart; }
    const ConstRCPtr<LVisualPart>& GetIconPart() const { return m_IconPart; }
    bool GetIconReplacesClient() const { return m_IconReplacesClient; }
    const ConstRCPtr<LVisualPart>& GetTextForegroundPart() const { return m_TextForegroundPart; }
    // Null when the descriptor has no text properties.
    const RCPtr<LFontText>& GetTextBlock() const { return m_Text; }
    PointT<LONG> GetTextPosition() const { return m_TextPosition; }
    RectRegion& GetDrawRegion() { return m_DrawRegion; }
    const RectRegion& GetDrawRegion() const { return m_DrawRegion; }

private:
    LLook() = default;

    void UpdateClientRect();
    void UpdateNonClientParts();
    void UpdateTextArea();
    // The region to draw in window coordinates.
    RectRegion RegionToDraw(const LRenderer& renderer, const RectRegion& dirty) const;
    // Calls draw(clip) for every rectangle of region that meets piece and the current clip, with
    // the renderer's origin pushed to origin and its clip to that rectangle (look coordinates).
    template <class Draw>
    OVRESULT ForEachPiece(LRenderer& renderer, const RectRegion& region, const RectT<double>& piece,
                          const RectT<double>& origin, Draw draw) const;

    ConstRCPtr<LLookDescriptor> m_Descriptor;
    ConstRCPtr<LVisualPart> m_TextForegroundPart;
    LONG m_Width = 0;
    LONG m_Height = 0;
    RectT<LONG> m_ClientRect{};
    std::vector<RectT<LONG>> m_NonClientRects;
    std::vector<ConstRCPtr<LVisualPart>> m_NonClientParts;
    ConstRCPtr<LVisualPart> m_ClientPart;
    ConstRCPtr<LVisualPart> m_IconPart;
    bool m_IconReplacesClient = false;
    RCPtr<LFontText> m_Text;
    PointT<LONG> m_TextPosition{};
    RectRegion m_DrawRegion;
};
} // namespace OV
