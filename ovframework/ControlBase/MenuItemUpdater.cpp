/*
 * Passes a menu's question about a command on to the control, as long as the link to it has not
 * been cleared.
 */
#include "ovframework/ControlBase/MenuItemUpdater.h"

#include "ovframework/ControlBase/Control.h"
#include "ovframework/Controls/MenuDescriptor.h"

namespace OV
{
LMenuItemUpdater::LMenuItemUpdater(LControl* control) : m_Control(control) {}

LMenuItemUpdater::~LMenuItemUpdater() = default;

void LMenuItemUpdater::ClearControl()
{
    m_Control = nullptr;
}

int LMenuItemUpdater::QueryItemState(const ConstRCPtr<LMenuDescriptor>& menu, int index,
                                     const WCHAR* commandId, LMenuItemState& state) const
{
    if (!m_Control)
    {
        return 1;
    }
    // The control works on an int seeded with the menu's own flag; the flag is written back only
    // after the control has answered 0.
    int enabled = state.enabled ? 1 : 0;
    if (m_Control.GetMutable()->QueryCommandState(menu, index, commandId, enabled) != 0)
    {
        return 1;
    }
    state.enabled = enabled != 0;
    return 0;
}
} // namespace OV
