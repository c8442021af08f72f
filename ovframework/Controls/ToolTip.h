#pragma once

// The text of a control shown near the pointer after a short rest. Made afresh from the skin's
// top-level "toolTip" entry as a child of the control it explains (LControl::ShowToolTip), it
// waits, shows itself below the pointer, hides after a while and leaves its parent when hidden.
// User-interface thread only; the delays run in the application's milliseconds on idle passes.

#include "ovframework/ControlBase/Control.h"

#include <cstdint>

namespace OV
{
class LToolTip : public LControl
{
public:
    enum State
    {
        kHidden = 0,
        kWaiting = 1,
        kShown = 2,
    };

    LToolTip(const ConstRCPtr<LControl>& parent, const Text& name);

    bool IsTransparentAt(PointT<int> point) const override;
    void OnTimer() override;
    int ApplyAttributes() override;
    int OnCreated() override;

    // Waits before showing, unless another tooltip hid a moment ago. Answers 0.
    int Show();
    // Stops the delays and leaves the parent at its next idle pass. Answers 0.
    int Hide();
    // Below the pointer, kept inside the window's client area.
    void PlaceAtPointer();

    int GetState() const { return m_State; }
    // Clears the time the last visible tooltip of the process hid, as at start.
    static void ForgetLastHide();

private:
    int m_State = kHidden;
    std::uint32_t m_StateTime = 0;
};
} // namespace OV
