#pragma once

// The texts the views show of their own (clock names, message boxes) live in the application's
// string table, not in the views' control tables, which hold only their skin attributes.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
// The entry of the control's own string table, else of the application's; empty when neither
// has the id.
LControl::Text GetViewString(const LControl& control, const LControl::Text& id);
} // namespace OV
