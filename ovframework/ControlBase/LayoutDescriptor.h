#pragma once

// The layout attributes of one control as the skin gives them: flags, orders and, per axis
// (0 X, 1 Y), a position, a size and a minimum and a maximum size record. A control builds
// from its own clone, so changes at run time never reach the skin. User-interface thread.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/include/OVResult.h"

namespace OV
{
// Where an axis starts: the anchor position is Rel times the reference's size plus Abs, and
// the anchor is the fraction of the control's size that lies before that position.
struct LayoutPosition
{
    enum Kind : LONG
    {
        kParent = 0, // also "Screen" for a top control
        kClient = 1, // also "Active Window"
        kControl = 2,
    };

    float anchor = 0.0f;
    LONG kind = kClient;
    // The sibling named by kControl.
    StringT<WCHAR, char> name;
    float rel = 0.0f;
    double abs = 0.0;
    bool isDocked = false;

    bool operator==(const LayoutPosition& other) const;
    bool operator!=(const LayoutPosition& other) const { return !(*this == other); }
};

// The far edge of an axis, or a fixed size for kSelf.
struct LayoutSize
{
    enum Kind : LONG
    {
        kParent = 0,
        kClient = 1,
        kSelf = 2,
        kControl = 3,
    };

    LONG kind = kSelf;
    StringT<WCHAR, char> name;
    float rel = 0.0f;
    double abs = 0.0;

    bool operator==(const LayoutSize& other) const;
    bool operator!=(const LayoutSize& other) const { return !(*this == other); }
};

// A minimum or maximum size rule: against the control itself (only abs counts), or against a
// named child or "Children".
struct LayoutSizeLimit
{
    bool toControl = false;
    StringT<WCHAR, char> name;
    float rel = 0.0f;
    double abs = 0.0;

    bool operator==(const LayoutSizeLimit& other) const;
    bool operator!=(const LayoutSizeLimit& other) const { return !(*this == other); }
};

class LLayoutDescriptor : public virtual LRefCountedObject
{
public:
    enum TextOverflow : LONG
    {
        kClip = 0,
        kExpand = 1,
        kWrap = 2,
    };

    // A 16 x 40 control at the top left of the parent's client area, visible and clipped.
    static RCPtr<LLayoutDescriptor> Create();
    // A new descriptor holding a copy of every field.
    RCPtr<LLayoutDescriptor> Clone() const;

    bool GetClipToParent() const { return m_ClipToParent; }
    void SetClipToParent(bool clip) { m_ClipToParent = clip; }
    LONG GetZOrder() const { return m_ZOrder; }
    void SetZOrder(LONG order) { m_ZOrder = order; }
    LONG GetTabStop() const { return m_TabStop; }
    void SetTabStop(LONG tabStop) { m_TabStop = tabStop; }
    bool GetIsVisible() const { return m_IsVisible; }
    void SetIsVisible(bool visible) { m_IsVisible = visible; }
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    const StringT<WCHAR, char>& GetTextDecoration() const { return m_TextDecoration; }
    void SetTextDecoration(const StringT<WCHAR, char>& decoration) { m_TextDecoration = decoration; }
    LONG GetTextOverflowXType() const { return m_TextOverflowX; }
    void SetTextOverflowXType(LONG type) { m_TextOverflowX = type; }
    LONG GetTextOverflowYType() const { return m_TextOverflowY; }
    void SetTextOverflowYType(LONG type) { m_TextOverflowY = type; }
    LONG GetLayoutOrder() const { return m_LayoutOrder; }
    void SetLayoutOrder(LONG order) { m_LayoutOrder = order; }

    // Axis 0 is X, 1 is Y. The accessors copy whole records; an axis outside 0..1 answers
    // E_INVALIDARG (the references then name records that stay unchanged).
    OVRESULT GetAxisLayout(int axis, LayoutPosition& position, LayoutSize& size) const;
    OVRESULT SetAxisLayout(int axis, const LayoutPosition& position, const LayoutSize& size);
    OVRESULT GetAxisSizeLimits(int axis, LayoutSizeLimit& minimum, LayoutSizeLimit& maximum) const;
    OVRESULT SetAxisSizeLimits(int axis, const LayoutSizeLimit& minimum, const LayoutSizeLimit& maximum);

    // Direct access for the reader and the layout code; axis must be 0 or 1.
    LayoutPosition& Position(int axis) { return m_Position[axis & 1]; }
    const LayoutPosition& Position(int axis) const { return m_Position[axis & 1]; }
    LayoutSize& Size(int axis) { return m_Size[axis & 1]; }
    const LayoutSize& Size(int axis) const { return m_Size[axis & 1]; }
    LayoutSizeLimit& MinimumSize(int axis) { return m_MinimumSize[axis & 1]; }
    const LayoutSizeLimit& MinimumSize(int axis) const { return m_MinimumSize[axis & 1]; }
    LayoutSizeLimit& MaximumSize(int axis) { return m_MaximumSize[axis & 1]; }
    const LayoutSizeLimit& MaximumSize(int axis) const { return m_MaximumSize[axis & 1]; }

private:
    LLayoutDescriptor();
    LLayoutDescriptor(const LLayoutDescriptor& other);

    bool m_ClipToParent = true;
    LONG m_ZOrder = 0;
    LONG m_TabStop = 0;
    bool m_IsVisible = true;
    bool m_Enabled = true;
    LayoutPosition m_Position[2];
    LayoutSize m_Size[2];
    LayoutSizeLimit m_MinimumSize[2];
    LayoutSizeLimit m_MaximumSize[2];
    StringT<WCHAR, char> m_TextDecoration;
    LONG m_TextOverflowX = kClip;
    LONG m_TextOverflowY = kClip;
    LONG m_LayoutOrder = 0;
};
} // namespace OV
