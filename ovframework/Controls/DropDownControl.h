#pragma once

// Base of the controls that open a drop-down part when pressed (combo boxes and their kin). It
// owns the open and close protocol only: a left press opens, a press while open closes without
// reopening, and a focus change or the loss of the window focus closes. Subclasses say whether
// the part is shown and show or hide it. User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LDropDownControl : public LControl
{
public:
    LDropDownControl(const ConstRCPtr<LControl>& parent, const Text& name);

    // Any focus change closes an open drop-down and remembers that it did, so the press that
    // caused it does not reopen it.
    int SetFocus(bool forward) override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int Initialize() override;

    virtual bool IsDroppedDown() const = 0;
    virtual int ShowDropDown(bool show) = 0;

    int OnWindowFocusLost() override;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    bool IsClosedByFocus() const { return m_ClosedByFocus; }

private:
    int OnOwnMouseDown(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LDropDownControl>> m_DropDownHandlers;
    bool m_ClosedByFocus = false;
    bool m_IgnoreNextPress = false;
};
} // namespace OV
