#include "ovframework/ControlBase/MenuItemUpdater.h"

#include "ovframework/ControlBase/Control.h"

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
    return m_Control.GetMutable()->QueryCommandState(menu, index, commandId, state) != 0 ? 1 : 0;
}
} // namespace OV
