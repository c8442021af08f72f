#pragma once

// The control that shows one item of a list box: the list writes the item's text, selection
// value, highlight and separator flags, and the item picks one of fourteen looks from them and
// its pointer conditions (0 normal, 1 hover, 2 pressed, +3 highlighted, 6 disabled, +7
// selected, 13 selected and disabled or a separator). Never focusable: keys belong to the list.
// User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LListBoxItem : public LControl
{
public:
    LListBoxItem(const ConstRCPtr<LControl>& parent, const Text& name);

    void OnValueChanged() override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int OnCreated() override;
    Text GetToolTipText() const override;

    virtual int ComputeLookIndex() const;

    // In hover-tracking mode the capture goes to the owning list, so a drag across the rows
    // and the release land there.
    int BeginMouseCapture(int button, int x, int y) override;

    int UpdateLook();
    // Setting the flag clears the text; clearing it leaves the text to the list.
    void SetSeparator(bool separator);
    bool IsSeparator() const { return m_Separator; }
    // Written by the list, which then calls UpdateLook.
    void SetHighlight(bool highlight) { m_Highlight = highlight; }
    bool IsHighlighted() const { return m_Highlight; }
    void SetHoverTracking(bool hoverTracking) { m_HoverTracking = hoverTracking; }
    bool IsHoverTracking() const { return m_HoverTracking; }

private:
    friend class LListBox;

    // Its place in the owning list's item-control table, -1 outside it.
    int m_PlaceInList = -1;
    bool m_Highlight = false;
    bool m_HoverTracking = false;
    bool m_Separator = false;
};
} // namespace OV
