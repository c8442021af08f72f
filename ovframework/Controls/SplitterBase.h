#pragma once

// A bar between sibling panes that the user drags along one axis. It works through the layout:
// its position on the moving axis names the leading pane, later panes name the splitter. A drag
// changes the leading pane's size and the layout moves the bar and the trailing panes; the
// panes' minimum and maximum sizes bound the drag. User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LSplitterBase : public LControl
{
public:
    // orientation 0: a horizontal bar moving vertically; 1: a vertical bar moving horizontally.
    LSplitterBase(const ConstRCPtr<LControl>& parent, const Text& name, int orientation);

    int BeginDragMove() override;
    void OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>& param) override;
    int EndDragMove() override;
    void GetDragRange(RectT<double>& range) override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int Initialize() override;
    int OnWindowSize(int width, int height) override;

    int GetOrientation() const { return m_Orientation; }
    // 1 (Y) for a horizontal bar, 0 (X) for a vertical one.
    int GetMovingAxis() const { return m_Orientation == 0 ? 1 : 0; }
    double GetDragMinimum() const { return m_DragMinimum; }
    double GetDragMaximum() const { return m_DragMaximum; }

private:
    struct Bounds
    {
        double minimum;
        double maximum;
    };

    double GetCoordinate() const;
    RCPtr<LControl> FindLeadingPane() const;
    void NarrowByLeadingPane(const LControl& pane, Bounds& bounds) const;
    // limitedOnly: only panes whose size their minimum or maximum holds right now.
    void NarrowByTrailingPanes(Bounds& bounds, bool limitedOnly) const;
    void UpdateLook();

    int m_Orientation;
    double m_DragMinimum = 0.0;
    double m_DragMaximum = 4503599627370496.0;
    double m_SavedPositionAbs = 0.0;
    float m_SavedPositionRel = 0.0f;
    RCPtr<LControl> m_LeadingPane;
    double m_LeadingPaneSizeAtStart = 0.0;
};

class LSplitterH : public LSplitterBase
{
public:
    LSplitterH(const ConstRCPtr<LControl>& parent, const Text& name) : LSplitterBase(parent, name, 0) {}
};

class LSplitterV : public LSplitterBase
{
public:
    LSplitterV(const ConstRCPtr<LControl>& parent, const Text& name) : LSplitterBase(parent, name, 1) {}
};
} // namespace OV
