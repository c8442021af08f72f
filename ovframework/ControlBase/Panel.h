#pragma once

// The ordinary container control: a scroll view whose Tab moves leave it at its ends (a panel
// without parent wraps around), whose children take the keys its siblings leave as local hot
// keys, and whose unhandled keys go on to the parent, or for a top panel to the window's and the
// application's hot keys. User-interface thread only.

#include "ovframework/ControlBase/ScrollView.h"

namespace OV
{
class LPanel : public LScrollView
{
public:
    LPanel(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LPanel() override;

    const RCPtr<LControl>& GetNextFocusChild(const ConstRCPtr<LControl>& from, bool backward) override;
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    void OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key) override;
    void MoveFocus(const ConstRCPtr<LKeyParam>& key) override;
    int Initialize() override;
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    // The parent's "NID_SIBLING_KEY": offered to this panel's children.
    int OnParentSiblingKey(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LPanel>> m_PanelHandlers;
};
} // namespace OV
