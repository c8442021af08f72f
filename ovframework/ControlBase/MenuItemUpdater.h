#pragma once

// Stands between a control and the menus that show its commands: menus hold the updater, not
// the control, so the control's release can cut the link by clearing it. The control counts the
// updater's reference to it as internal. User-interface thread only.
//
// A control answers for a command with one number, LControl::QueryCommandState's state: non-zero
// when the command can run. Menus keep the enabled, checked and label state of an item; the
// updater carries the enabled flag between the two and leaves the check mark and the label as the
// menu has them.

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
    // 0 when the control answered for the command and state took its answer; 1 when it does not
    // know the command or is gone, state then unchanged.
    int QueryItemState(const ConstRCPtr<LMenuDescriptor>& menu, int index, const WCHAR* commandId,
                       LMenuItemState& state) const;

private:
    RCPtr<LControl> m_Control;
};
} // namespace OV
