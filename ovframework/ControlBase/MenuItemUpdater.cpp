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
} // namespace OV
