#pragma once

// The window's one-line message area around the label "label1". A text set at once is drawn
// with the whole window at once; posted texts (from any thread) wait in the bar's own queue
// until the next idle pass, where only the newest is shown. Everything but posting runs on the
// user-interface thread.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LLabel;
class LNotificationQueue;

class LStatusBar : public LControl
{
public:
    LStatusBar(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LStatusBar() override;

    void OnTimer() override;
    int Initialize() override;
    int ApplyAttributes() override;
    OVRESULT ReleaseInternalReferences() override;

    // The label's skin text, whatever was set or posted since.
    Text GetStatusText() const;
    int SetStatusText(const Text& text);
    // Any thread. E_FAIL before Initialize and after release.
    int PostStatusText(const Text& text);

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    int OnSetStatusText(const ConstRCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationQueue> m_Queue;
    RCPtr<LNotificationHandler<LStatusBar>> m_StatusHandlers;
    RCPtr<LLabel> m_Label;
    Text m_DefaultText;
    bool m_QueueBound = false;
};
} // namespace OV
