#pragma once

// Stands between a control and the menus that show its commands: menus hold the updater, not
// the control, so the control's release can cut the link by clearing it. The control counts the
// updater's reference to it as internal. User-interface thread only.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"

namespace OV
{
class LControl;
class LMenuDescriptor;
struct LMenuItemState;

class LMenuItemUpdater : public virtual LRefCountedObject
{
public:
    explicit LMenuItemUpdater(LControl* control);
    ~LMenuItemUpdater() override;

    // Null once the control has been released.
    const RCPtr<LControl>& GetControl() const { return m_Control; }
    void ClearControl();
    // The control's LControl::QueryCommandState: 0 when it corrected state; 1 when it does not
    // know the command or is gone, state then unchanged.
    int QueryItemState(const ConstRCPtr<LMenuDescriptor>& menu, int index, const WCHAR* commandId,
                       LMenuItemState& state) const;

private:
    RCPtr<LControl> m_Control;
};
} // namespace OV
